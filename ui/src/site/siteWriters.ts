// Puts a built site into its folder and deploys it: the build folder itself
// in local delivery, a folder beside it in R2 delivery mode (no media there,
// images come from R2).

import { ASSETS_IGNORE_FILE_NAME, ASSETS_IGNORE_TEXT } from "../worker";
import type { StaticSiteOutput } from "./buildStaticSite";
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

/** The configuration, script, ignore list, sitemap, robots rules and shell, in writing order. */
export function fixedSiteFiles(output: StaticSiteOutput): SiteFile[] {
  return [
    { path: "wrangler.toml", content: output.wranglerToml },
    { path: ASSETS_IGNORE_FILE_NAME, content: ASSETS_IGNORE_TEXT },
    { path: "index.js", content: output.indexJs },
    { path: "sitemap.xml", content: output.sitemapXml },
    { path: "robots.txt", content: output.robotsTxt },
    { path: "app-shell.html", content: output.appShellHtml },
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

async function writeSite(folder: string, output: StaticSiteOutput, commands: SiteCommands): Promise<void> {
  const pages = pageSiteFiles(output);
  for (const file of fixedSiteFiles(output)) await commands.writeTextFile(joinPath(folder, file.path), file.content);
  await writeTogether(folder, pages, commands);
}

/**
 * Local delivery: writes the site into FOLDER (the build folder, which also
 * holds the media) and deploys it for ACCOUNT_ID. Rejects with the first
 * failed write or the deployment's failure text; resolves with the
 * deployment's output.
 */
export async function writeSiteFiles(folder: string, output: StaticSiteOutput, accountId: string, commands: SiteCommands): Promise<string> {
  await writeSite(folder, output, commands);
  return commands.deploy(folder, accountId);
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
  const folder = buildFolder + R2_DEPLOY_FOLDER_SUFFIX;
  await commands.createFolder(folder);
  const pages = pageSiteFiles(output);
  for (const file of fixedSiteFiles(output)) await commands.writeTextFile(joinPath(folder, file.path), file.content);
  try {
    const icon = joinPath(buildFolder, "favicon.ico");
    if (await commands.fileExists(icon)) await commands.copyFile(icon, joinPath(folder, "favicon.ico"));
  } catch {
    // A site without its icon still deploys.
  }
  await writeTogether(folder, pages, commands);
  return commands.deploy(folder, cms.session.selectedAccountId);
}
