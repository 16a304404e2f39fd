// Puts a built site into its folder and deploys it: the build folder itself
// in local delivery, a folder beside it in R2 delivery mode (no media there,
// images come from R2).

import { ASSETS_IGNORE_FILE_NAME, ASSETS_IGNORE_TEXT } from "../worker";
import type { StaticSiteOutput } from "./siteData";
import { KEPT_PAGES_PATH, WRITTEN_MARKER_PATH, type BuiltPages } from "./builtPages";
import { isSlugPath } from "./escape";
import type { SiteCommands } from "./siteCommands";

export interface SiteFile {
  /** Relative path inside the site folder, "/"-separated. */
  path: string;
  content: string;
}

/** What the R2 writer reads of the interface store: the selected account. */
export interface SelectedAccount {
  session: { selectedAccountId: string };
}

export const R2_DEPLOY_FOLDER_SUFFIX = "_deploy_temp";

// The backend handles each write on its own; a bounded number in flight keeps
// a site of thousands of pages from holding thousands of open requests.
const WRITES_IN_FLIGHT = 16;

/** The page file of a slug: "index.html" for the home page, else "<slug>/index.html". Throws for a slug that is not a path. */
export function pageFilePath(slug: string): string {
  if (slug === "") return "index.html";
  if (!isSlugPath(slug)) throw new Error(`ERR_INVALID_SLUG: "${slug}" cannot be written as a page of the site.`);
  return `${slug}/index.html`;
}

/** The application shell's file. */
export const APP_SHELL_PATH = "app-shell.html";

/** The site's error page for addresses that name nothing; the Worker answers them with it. */
export const NOT_FOUND_PAGE_PATH = "404.html";

/** The configuration, script, ignore list, sitemap, robots rules, shell and not-found page, in writing order. */
export function fixedSiteFiles(output: StaticSiteOutput): SiteFile[] {
  return [
    { path: "wrangler.toml", content: output.wranglerToml },
    { path: ASSETS_IGNORE_FILE_NAME, content: ASSETS_IGNORE_TEXT },
    { path: "index.js", content: output.indexJs },
    { path: "sitemap.xml", content: output.sitemapXml },
    { path: "robots.txt", content: output.robotsTxt },
    { path: APP_SHELL_PATH, content: output.appShellHtml },
    { path: NOT_FOUND_PAGE_PATH, content: output.notFoundHtml },
  ];
}

/** Every page file; all paths are checked before anything is written. */
export function pageSiteFiles(output: StaticSiteOutput): SiteFile[] {
  const files: SiteFile[] = [];
  for (const page of output.articlePages) files.push({ path: pageFilePath(page.slug), content: page.html });
  for (const [slug, html] of Object.entries(output.errorPages)) files.push({ path: pageFilePath(slug), content: html });
  for (const page of output.tagPages) files.push({ path: pageFilePath(page.slug), content: page.html });
  return files;
}

export function joinPath(folder: string, relative: string): string {
  return `${folder.replace(/[/\\]+$/, "")}/${relative}`;
}

/** Writes the files concurrently; the first failure rejects once the writes under way have ended. */
async function writeTogether(folder: string, files: SiteFile[], commands: SiteCommands): Promise<void> {
  let next = 0;
  let failure: { error: unknown } | null = null;
  const worker = async () => {
    while (failure === null && next < files.length) {
      const file = files[next++];
      try {
        await commands.writeTextFile(joinPath(folder, file.path), file.content);
      } catch (error) {
        failure ??= { error };
      }
    }
  };
  await Promise.all(Array.from({ length: Math.min(WRITES_IN_FLIGHT, files.length) }, worker));
  if (failure !== null) throw (failure as { error: unknown }).error;
}

function randomToken(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
}

/**
 * The files FOLDER already holds with the bytes of OUTPUT: those the build
 * kept from the last one, when the last complete write into this folder was
 * of that build and its marker is still there (a folder removed or made again
 * since has none). Else none: everything is written.
 */
async function filesAlreadyWritten(folder: string, output: StaticSiteOutput, commands: SiteCommands): Promise<ReadonlySet<string>> {
  const kept = output.keptPages;
  const written = kept?.store.written;
  if (!kept || !written || kept.files.size === 0 || !commands.readTextFile) return new Set();
  if (written.folder !== folder || written.build !== kept.since) return new Set();
  const marker = await commands.readTextFile(joinPath(folder, WRITTEN_MARKER_PATH)).catch(() => null);
  return marker === written.token ? kept.files : new Set();
}

/**
 * Throws when a page whose bytes only the folder of the last complete write
 * holds would have to be written (that folder changed since the build, or
 * this is another one), forgetting every such page: the next build makes them
 * again and writes everything.
 */
function refuseUnheldPages(folder: string, output: StaticSiteOutput, skipped: ReadonlySet<string>): void {
  const kept = output.keptPages;
  if (!kept || [...kept.inFolder].every((path) => skipped.has(path))) return;
  kept.store.dropFolderPages();
  kept.store.written = null;
  throw new Error(`ERR_SITE_FOLDER_CHANGED: ${folder} changed while the site was built; publish again to build every page.`);
}

/**
 * Writes the fixed files, then the pages (but the files the folder already
 * holds unchanged), then removes the pages of earlier builds that this one no
 * longer has. When the build keeps its pages, a completed write leaves a
 * marker for the next one; until then no write into the folder is trusted, in
 * this page session or after a new start. Resolves once the site is whole,
 * with the write of the kept pages beside the marker left to run beside the
 * deployment (wrangler never reads `.wrangler/`): that write never rejects,
 * and a later start that finds it cut short builds everything.
 */
async function writeSite(folder: string, output: StaticSiteOutput, commands: SiteCommands, beforePages?: () => Promise<void>): Promise<KeptWrite> {
  const skipped = await filesAlreadyWritten(folder, output, commands);
  refuseUnheldPages(folder, output, skipped);
  const changed = (file: SiteFile) => !skipped.has(file.path);
  const fixed = fixedSiteFiles(output);
  const allPages = pageSiteFiles(output);
  const pages = allPages.filter(changed);
  const store = output.keptPages?.store;
  if (store) {
    store.written = null;
    // The folder is about to change: the marker's old token must not vouch for it.
    await commands.writeTextFile(joinPath(folder, WRITTEN_MARKER_PATH), "");
  }
  for (const file of fixed.filter(changed)) await commands.writeTextFile(joinPath(folder, file.path), file.content);
  await beforePages?.();
  await writeTogether(folder, pages, commands);
  // The folder is not emptied between builds and wrangler uploads all of it:
  // a page this build no longer has would otherwise stay live.
  await commands.removeStalePages(folder, [...fixed, ...allPages].map((file) => file.path));
  if (!store) return async () => {};
  const token = randomToken();
  await commands.writeTextFile(joinPath(folder, WRITTEN_MARKER_PATH), token);
  store.written = { folder, build: output.keptPages!.build, token };
  // Only the pages of the build just written may stand for the folder.
  if (store.lastBuild !== output.keptPages!.build) return async () => {};
  const build = store.lastBuild;
  // The file's text (megabytes) is made once the deployment has started, not before it.
  return async () => {
    const kept = store.lastBuild === build ? store.keptText(folder, token) : null;
    if (kept === null) return;
    await commands.writeTextFile(joinPath(folder, KEPT_PAGES_PATH), kept).catch(() => {
      // Without the file a later start builds everything; the folder itself is whole.
    });
  };
}

/** The write of the kept pages, started once the deployment is under way. */
type KeptWrite = () => Promise<void>;

/** Deploys FOLDER, writing the kept pages beside it meanwhile; the deployment's answer or failure. */
async function deployBeside(writeKept: KeptWrite, folder: string, accountId: string, commands: SiteCommands): Promise<string> {
  const deployed = commands.deploy(folder, accountId);
  const [answer] = await Promise.all([deployed, writeKept()]);
  return answer;
}

/** The folder a site is written into and deployed from: the build folder, or the one beside it in R2 delivery. */
export function deployFolderOf(buildFolder: string, r2Delivery: boolean): string {
  const folder = buildFolder.replace(/[/\\]+$/, "");
  return r2Delivery ? folder + R2_DEPLOY_FOLDER_SUFFIX : folder;
}

/**
 * Readies STORE for a build to be written into FOLDER. When it has built
 * nothing yet, gives it the pages kept by the last complete write into FOLDER
 * (after a reload or a new start); anything missing, unreadable or not
 * matching leaves the store empty: the next build builds and writes
 * everything. When it has, and its last build is not what FOLDER holds, it
 * forgets the pages only another folder holds. Answers whether pages were
 * taken from the folder.
 */
export async function restoreBuiltPages(store: BuiltPages, folder: string, commands: Pick<SiteCommands, "readTextFile">): Promise<boolean> {
  if (store.lastBuild !== 0) {
    if (store.vouchedFolder !== folder) store.dropFolderPages();
    return false;
  }
  if (!store.owner || !commands.readTextFile) return false;
  const marker = await commands.readTextFile(joinPath(folder, WRITTEN_MARKER_PATH)).catch(() => null);
  if (marker === null) return false;
  const kept = await commands.readTextFile(joinPath(folder, KEPT_PAGES_PATH)).catch(() => null);
  return kept !== null && store.restore(kept, folder, marker);
}

/**
 * Local delivery: writes the site into FOLDER (the build folder, which also
 * holds the media) and deploys it for ACCOUNT_ID. Rejects with the first
 * failed write or the deployment's failure text; resolves with the
 * deployment's output.
 */
export async function writeSiteFiles(folder: string, output: StaticSiteOutput, accountId: string, commands: SiteCommands): Promise<string> {
  return deployBeside(await writeSite(folder, output, commands), folder, accountId, commands);
}

/**
 * R2 delivery mode: writes the site into "<build folder>_deploy_temp" with
 * the site icon copied from the build folder, and deploys that folder for the
 * selected account. The folder is kept: the next build overwrites its files.
 */
export async function deployR2WorkerSite(
  projectName: string,
  output: StaticSiteOutput,
  cms: SelectedAccount,
  _r2Domain: string,
  commands: SiteCommands,
): Promise<string> {
  const buildFolder = (await commands.buildFolder(projectName)).replace(/[/\\]+$/, "");
  const folder = deployFolderOf(buildFolder, true);
  await commands.createFolder(folder);
  const written = await writeSite(folder, output, commands, async () => {
    try {
      const icon = joinPath(buildFolder, "favicon.ico");
      if (await commands.fileExists(icon)) await commands.copyFile(icon, joinPath(folder, "favicon.ico"));
    } catch {
      // A site without its icon still deploys.
    }
  });
  return deployBeside(written, folder, cms.session.selectedAccountId, commands);
}
