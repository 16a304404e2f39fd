// The site build's commands over the local file system, for Node tests and
// benchmarks: each project's build folder under one root, writes confined to
// that root as the backend confines them to the application folders.
import { mkdirSync, readdirSync, rmdirSync, unlinkSync, writeFileSync } from "node:fs";
import { copyFile, mkdir, readFile, stat } from "node:fs/promises";
import { dirname, join, resolve, sep } from "node:path";
import type { SiteCommands } from "../../src/site/siteCommands";

export interface NodeSiteCommandsOptions {
  /** Folder holding every build folder ("<root>/<project>"). */
  root: string;
  minifyHtml?: (html: string) => Promise<string>;
  assetsDatabaseId?: (accountId: string) => Promise<string>;
  deploy?: (folder: string, accountId: string) => Promise<string>;
}

export interface RecordedCall {
  command: keyof SiteCommands;
  args: unknown[];
}

export interface NodeSiteCommands extends SiteCommands {
  calls: RecordedCall[];
}

export function nodeSiteCommands(options: NodeSiteCommandsOptions): NodeSiteCommands {
  const root = resolve(options.root);
  const calls: RecordedCall[] = [];
  const confined = (path: string): string => {
    const real = resolve(path);
    if (real !== root && !real.startsWith(root + sep)) throw `ERR_ACCESS_DENIED: ${path}`;
    return real;
  };
  // Folders made by this instance; a site writes thousands of files into few folders.
  const made = new Set<string>();
  const ensureFolder = (folder: string) => {
    if (made.has(folder)) return;
    mkdirSync(folder, { recursive: true });
    made.add(folder);
  };
  const record = (command: keyof SiteCommands, ...args: unknown[]) => calls.push({ command, args });
  return {
    calls,
    async minifyHtml(html) {
      record("minifyHtml");
      return options.minifyHtml ? options.minifyHtml(html) : html;
    },
    async assetsDatabaseId(accountId) {
      record("assetsDatabaseId", accountId);
      return options.assetsDatabaseId ? options.assetsDatabaseId(accountId) : "";
    },
    async buildFolder(name) {
      record("buildFolder", name);
      return join(root, name);
    },
    async writeTextFile(path, content) {
      record("writeTextFile", path);
      const real = confined(path);
      // Synchronous calls: thousands of small files go faster one by one than
      // through the thread pool, and the writer still sees one promise per file.
      ensureFolder(dirname(real));
      writeFileSync(real, content);
    },
    async readTextFile(path) {
      record("readTextFile", path);
      return readFile(confined(path), "utf8");
    },
    async removeStalePages(folder, keep) {
      record("removeStalePages", folder);
      const removed = removeStalePages(confined(folder), new Set(keep));
      made.clear();
      return removed;
    },
    async createFolder(path) {
      record("createFolder", path);
      await mkdir(confined(path), { recursive: true });
    },
    async fileExists(path) {
      record("fileExists", path);
      try {
        return (await stat(confined(path))).isFile();
      } catch {
        return false;
      }
    },
    async copyFile(src, dest) {
      record("copyFile", src, dest);
      const to = confined(dest);
      await mkdir(dirname(to), { recursive: true });
      await copyFile(confined(src), to);
    },
    async deploy(folder, accountId) {
      record("deploy", folder, accountId);
      return options.deploy ? options.deploy(folder, accountId) : "";
    },
  };
}

/**
 * The backend's removal of stale pages, over Node's file system: every file or
 * link named "index.html" under FOLDER (not under its ".wrangler") whose
 * relative path is not in KEEP, then the folders that leaves empty.
 */
function removeStalePages(folder: string, keep: ReadonlySet<string>): string[] {
  const removed: string[] = [];
  const walk = (dir: string, relative: string): boolean => {
    let any = false;
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const path = relative === "" ? entry.name : `${relative}/${entry.name}`;
      const full = join(dir, entry.name);
      if (entry.isDirectory()) {
        if (relative === "" && entry.name === ".wrangler") continue;
        if (!walk(full, path)) continue;
        any = true;
        if (readdirSync(full).length === 0) rmdirSync(full);
      } else if ((entry.isFile() || entry.isSymbolicLink()) && entry.name === "index.html" && !keep.has(path)) {
        unlinkSync(full);
        removed.push(path);
        any = true;
      }
    }
    return any;
  };
  try {
    walk(folder, "");
  } catch (error) {
    if ((error as NodeJS.ErrnoException).code !== "ENOENT") throw error;
  }
  return removed.sort();
}
