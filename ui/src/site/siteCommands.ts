// The backend commands the site build and its writers use, behind one small
// interface: the interface passes the bridge's `invoke`, Node scripts and
// tests pass a file-system implementation.

/** The shape of the bridge's `invoke`: resolves with the answer, rejects with the error text. */
export type Invoke = (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;

export interface SiteCommands {
  /** The minified page; rejects when the minifier fails. */
  minifyHtml(html: string): Promise<string>;
  /** Many pages minified in one call, in order; rejects as a whole. Without it each page is sent alone. */
  minifyHtmlPages?(pages: string[]): Promise<string[]>;
  /** Id of the account's asset database, created when missing; rejects on failure. */
  assetsDatabaseId(accountId: string): Promise<string>;
  /** The project's build folder (absolute, "/"-separated). */
  buildFolder(projectName: string): Promise<string>;
  /** Writes a whole text file, creating missing parent folders. */
  writeTextFile(path: string, content: string): Promise<void>;
  /** The whole text file; rejects when it cannot be read. Without it nothing is read back. */
  readTextFile?(path: string): Promise<string>;
  /**
   * Removes from the site folder FOLDER every page file ("…/index.html") whose
   * path relative to it is not in KEEP, but none under its `.wrangler`, and
   * the folders that leaves empty; links are removed, never followed. Resolves
   * with the removed paths; rejects when a listing or removal fails.
   */
  removeStalePages(folder: string, keep: string[]): Promise<string[]>;
  createFolder(path: string): Promise<void>;
  fileExists(path: string): Promise<boolean>;
  /** Copies a file over any file at `dest`. */
  copyFile(src: string, dest: string): Promise<void>;
  /** Deploys the folder with the command-line tool; resolves with its output, rejects with the failure text. */
  deploy(folder: string, accountId: string): Promise<string>;
}

/** The commands over the bridge's `invoke` (in the interface: `invoke` of `lib/bridge`). */
export function siteCommandsOverInvoke(invoke: Invoke): SiteCommands {
  return {
    minifyHtml: async (html) => String(await invoke("minify_html_api", { html })),
    minifyHtmlPages: async (pages) => {
      const answer = await invoke("minify_html_pages_api", { pages });
      if (!Array.isArray(answer) || answer.length !== pages.length) throw new Error("minify_html_pages_api: the answer does not match the pages");
      return answer.map(String);
    },
    assetsDatabaseId: async (accountId) => String((await invoke("get_or_create_d1_assets_db_command", { accountId })) ?? ""),
    buildFolder: async (name) => String(await invoke("get_project_build_dir_api", { name })),
    writeTextFile: async (path, content) => {
      await invoke("write_text_file_command", { path, content });
    },
    readTextFile: async (path) => String(await invoke("read_text_file", { path })),
    removeStalePages: async (folder, keep) => {
      const answer = await invoke("remove_stale_site_pages_api", { path: folder, keep });
      return Array.isArray(answer) ? answer.map(String) : [];
    },
    createFolder: async (path) => {
      await invoke("create_dir_all_command", { path });
    },
    fileExists: async (path) => (await invoke("check_file_exists", { path })) === true,
    copyFile: async (src, dest) => {
      await invoke("copy_file_command", { src, dest });
    },
    deploy: async (folder, accountId) => String((await invoke("deploy_wrangler_api", { currentDir: folder, accountId })) ?? ""),
  };
}
