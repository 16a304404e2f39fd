// The pages a build takes unchanged from the last one, and what it keeps of
// the others for the next.

import type { BuiltPages } from "./builtPages";
import { finishPages, pageBeforeMinifier, type FinishedPage, type Finisher } from "./finishPages";
import type { ImageDestination, SiteData } from "./siteData";
import type { SiteFile } from "./siteWriters";
import type { Article, RegisteredAsset, TemplateStore } from "./types";

/** A page that shows many records (a list, the shell, an error page), at the file it is written to. */
export interface ListedPage {
  path: string;
  html: string;
}

/**
 * The listed pages finished: each whose text before the minifier is the same
 * as at the last build takes that build's bytes, the others go through the
 * minifier with the rendered article pages (ARTICLES, before the minifier).
 * A page taken at a path of SHARED must have its bytes at hand. Answers the
 * finished articles and listed pages (empty for a page only the folder holds,
 * whose path goes into IN_FOLDER), and the paths of the listed pages taken
 * unchanged.
 */
export async function finishWithKept(
  articles: string[],
  listed: ListedPage[],
  finisher: Finisher,
  lastBuild: BuiltPages | undefined,
  shared: ReadonlySet<string>,
  inFolder: Set<string>,
): Promise<{ articles: FinishedPage[]; listed: string[]; kept: Set<string> }> {
  const texts = listed.map((page) => pageBeforeMinifier(page.html, finisher, false));
  const sources = lastBuild ? await Promise.all(texts.map((text, i) => lastBuild.sourceDigest(listed[i].path, text))) : [];
  const taken = listed.map((page, i) => lastBuild?.fileOf(page.path, sources[i], !shared.has(page.path), texts[i]));
  const fresh = await finishPages([...articles, ...texts.filter((_, i) => taken[i] === undefined)], finisher);
  let next = articles.length;
  const kept = new Set<string>();
  const html = listed.map((page, i) => {
    const known = taken[i];
    if (known !== undefined) {
      kept.add(page.path);
      if (typeof known.html === "string") return known.html;
      inFolder.add(page.path);
      return "";
    }
    const done = fresh[next++];
    if (lastBuild && done.minified) lastBuild.keepFile(page.path, sources[i], done.html, texts[i]);
    return done.html;
  });
  return { articles: fresh.slice(0, articles.length), listed: html, kept };
}

/**
 * The files written as built whose bytes are the same as at the last build;
 * every one is kept by its digest for the next build.
 */
export async function unchangedFixedFiles(files: SiteFile[], lastBuild: BuiltPages): Promise<Set<string>> {
  const unchanged = new Set<string>();
  for (const file of files) {
    const source = await lastBuild.sourceDigest(file.path, file.content);
    if (lastBuild.fileOf(file.path, source, true, file.content)) unchanged.add(file.path);
    else lastBuild.keepFile(file.path, source, null, file.content);
  }
  return unchanged;
}

/**
 * The paths whose every file is unchanged from the last build. A path two
 * files of the build go to is never among them, and what is kept for it is
 * dropped: which of the two the folder holds is not known.
 */
export function unchangedPaths(files: { path: string; kept: boolean }[], store: BuiltPages): Set<string> {
  const shared = sharedPagePaths(files.map((file) => file.path));
  const out = new Set<string>();
  for (const file of files) {
    if (shared.has(file.path)) store.dropFile(file.path);
    else if (file.kept) out.add(file.path);
  }
  return out;
}

/** The paths among PATHS that more than one page goes to. */
export function sharedPagePaths(paths: string[]): Set<string> {
  const seen = new Set<string>();
  const shared = new Set<string>();
  for (const path of paths) (seen.has(path) ? shared : seen).add(path);
  return shared;
}

/**
 * Everything an ordinary article page shows besides its own article, as one
 * text: when it is the same as at the last build, so is every such page whose
 * article is.
 */
export function sharedInputsText(
  site: SiteData,
  parts: { projectName: string; host: string; imageDest: ImageDestination; r2Domain: string; lang: string; templates: TemplateStore },
  registeredAssets: RegisteredAsset[],
  pages: ReadonlySet<string>,
): string {
  const { articles: _articles, ...shared } = site;
  return JSON.stringify([parts, shared, registeredAssets, [...pages]]);
}

/** Whether the page of ARTICLE shows only its own article and what every page shares. */
function showsOnlyItself(article: Article): boolean {
  return !(article.use_custom_layout && (article.published_layout ?? article.layout));
}

/** An article's stored record as text, and its digest: what its page may show. */
export interface RecordKey {
  id: string;
  text: string;
  record: string;
}

/**
 * For each published article whose page may be kept, its record's key; null
 * for the others. A digest rather than the record keeps the file of kept
 * pages small.
 */
export function recordKeys(articles: Article[], store: BuiltPages): Promise<(RecordKey | null)[]> {
  return Promise.all(
    articles.map(async (a) => {
      if (a.status === 0 || !showsOnlyItself(a)) return null;
      const id = String(a.id);
      const text = JSON.stringify(a);
      return { id, text, record: await store.recordDigest(id, text) };
    }),
  );
}
