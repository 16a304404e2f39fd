// The pages a build takes unchanged from the last one, and what it keeps of
// the others for the next.

import type { BuiltPages } from "./builtPages";
import { finishPages, pageBeforeMinifier, type FinishedPage, type Finisher } from "./finishPages";
import type { ImageDestination, SiteData } from "./siteData";
import type { SiteFile } from "./siteWriters";
import { listedArticles } from "./articles";
import type { Article, RegisteredAsset, TemplateStore } from "./types";

/** A page that shows many records (a list, the shell, an error page), at the file it is written to. */
export interface ListedPage {
  path: string;
  html: string;
}

/**
 * The listed pages finished: each whose rendered text and shared inputs are
 * the same as at the last build takes that build's bytes, the others go
 * through the steps before the minifier and the minifier with the rendered
 * article pages (ARTICLES, before the minifier).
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
  // A page is keyed first by its rendered text with the build's shared inputs,
  // which are everything the steps before the minifier read besides that
  // text: the same key takes the last build's bytes without those steps.
  // Otherwise the text those steps make can still be the last one (a shared
  // input the page does not show changed), which takes them without the minifier.
  const keys = lastBuild ? listed.map((page) => lastBuild.withSharedInputs(page.html)) : [];
  const rendered = lastBuild ? await Promise.all(keys.map((key, i) => lastBuild.renderedDigest(listed[i].path, key))) : [];
  const byRendered = listed.map((page, i) => lastBuild?.fileByRendered(page.path, rendered[i], !shared.has(page.path), keys[i]));
  const texts = listed.map((page, i) => (byRendered[i] === undefined ? pageBeforeMinifier(page.html, finisher, false) : ""));
  const sources = lastBuild ? await Promise.all(texts.map((text, i) => (byRendered[i] === undefined ? lastBuild.sourceDigest(listed[i].path, text) : ""))) : [];
  const taken = listed.map((page, i) => byRendered[i] ?? lastBuild?.fileOf(page.path, sources[i], !shared.has(page.path), texts[i]));
  for (const [i, page] of listed.entries()) if (byRendered[i] === undefined && taken[i] !== undefined) lastBuild!.keepRendered(page.path, rendered[i], keys[i]);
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
    if (lastBuild && done.minified) {
      lastBuild.keepFile(page.path, sources[i], done.html, texts[i]);
      lastBuild.keepRendered(page.path, rendered[i], keys[i]);
    }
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

/** Whether the page of ARTICLE shows only its own article and what every page shares, rather than a layout of its own with lists of the others. */
function showsOnlyItself(article: Article): boolean {
  return !(article.use_custom_layout && (article.published_layout ?? article.layout));
}

/** An article's stored record as text (for a page of its own layout, with the other articles' listing), and its digest: what its page may show. */
export interface RecordKey {
  id: string;
  text: string;
  record: string;
}

/**
 * For each published article, its record's key; null for the drafts. A page
 * of its own layout (the home page, as a rule) lists the other articles, but
 * reads no more of them than their listing, which its key holds after the
 * record: a change to another article's body leaves it, a change to what
 * its lists show makes it again. A digest rather than the record keeps the
 * file of kept pages small.
 */
export function recordKeys(articles: Article[], store: BuiltPages, listing = listedArticles(articles)): Promise<(RecordKey | null)[]> {
  let listingText: string | undefined;
  return Promise.all(
    articles.map(async (a) => {
      if (a.status === 0) return null;
      const id = String(a.id);
      let text = JSON.stringify(a);
      // JSON text holds no line break, so the record ends at the first one.
      if (!showsOnlyItself(a)) text += `\n${(listingText ??= JSON.stringify(listing))}`;
      return { id, text, record: await store.recordDigest(id, text) };
    }),
  );
}
