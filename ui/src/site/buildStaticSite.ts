// The published site in memory: every page, the application shell that pages
// merge themselves into, the sitemap and robots rules, the Worker script and
// its deployment configuration.

import { buildWorkerScript, buildWranglerToml, DEFAULT_AI_MODEL, errorPageRoutes } from "../worker";
import { deepCopy, placedBlockIds } from "./articles";
import { renderArticleBody } from "./articleBody";
import { assembleBlockMetadata } from "./assembleBlockMetadata";
import type { BuiltPages } from "./builtPages";
import { resolveAssetFilename } from "./assetNames";
import { resolveLocalAssetReferences, resolveR2AssetReferences } from "./assetReferences";
import { resolveBlockType, templateFileForType } from "./blockType";
import { makeSiteEnv, type SiteEnv } from "./env";
import { fill } from "../lib/i18n/format";
import {
  encodeSlugPath,
  escapeAttr,
  escapeHtml,
  isAbsoluteAddress,
  isAssetHash,
  isSlugPath,
  jsonForScript,
  replaceAll,
  replaceFirst,
  replaceTextPlaceholder,
} from "./escape";
import { renderLayoutBody } from "./layoutBody";
import { backgroundCss, buildPageHtml, fillShellLabels, insertAdsense, openGraphBlock } from "./pageHtml";
import { dropEmptyAddresses, hoistBodyStyles, withPageAddresses } from "./pageMarkup";
import { renderShellPage } from "./shellPage";
import type { SiteCommands } from "./siteCommands";
import { APP_SHELL_PATH, fixedSiteFiles, NOT_FOUND_PAGE_PATH, pageFilePath, type SiteFile } from "./siteWriters";
import { renderTaxonomyPages, type TaxonomyPage } from "./taxonomyPages";
import type { Article, BlockConfig, BlogData, LayoutConfig, RegisteredAsset, Settings, TemplateStore } from "./types";

/** One stored block instance: its type, its number and its settings as stored JSON text. */
export interface BlockInstanceRow {
  block_id: string | number;
  instance_number: number;
  settings_json: string;
}

/** The prepared site record the publish workflow hands to the build. */
export interface SiteData extends BlogData {
  account_id?: string | null;
  pending_404_slugs?: string[] | null;
  published_layout?: LayoutConfig | null;
  block_instances?: BlockInstanceRow[] | null;
}

/** One taxonomy of the build: "tag" or "category", its term counts and each article's terms. */
export interface TaxonomyInput {
  key: string;
  prefix: string;
  counts: Record<string, number> | Map<string, number>;
  termsMap: Record<string | number, string[]> | Map<string | number, string[]>;
}

export type ImageDestination = "local" | "r2_custom" | string;

export interface SitePage {
  slug: string;
  html: string;
}

export interface StaticSiteOutput {
  wranglerToml: string;
  indexJs: string;
  sitemapXml: string;
  robotsTxt: string;
  articlePages: SitePage[];
  errorPages: Record<string, string>;
  tagPages: TaxonomyPage[];
  appShellHtml: string;
  /** The page an address that names nothing answers with, status 404. */
  notFoundHtml: string;
  /** Set when the build was given the last build's pages: which pages it took unchanged. */
  keptPages?: KeptPages;
}

/** The pages a build took from the last one: their bytes are that build's, unchanged. */
export interface KeptPages {
  /** The article pages taken. */
  slugs: ReadonlySet<string>;
  /** Every file path (pages and the files written as built) whose bytes are the last build's. */
  files: ReadonlySet<string>;
  /**
   * The page files among them whose bytes this output does not hold (its
   * page is empty): only the folder of the last complete write does, and a
   * write into any other folder must refuse them.
   */
  inFolder: ReadonlySet<string>;
  /** The number of the build they came from, and of this build. */
  since: number;
  build: number;
  store: BuiltPages;
}

export const DEFAULT_DESCRIPTION = "Welcome to our site.";
const CONTENT_SLOT = "{{ARTICLE_CONTENT_SLOT}}";
const RAW_LAYOUT_MARKER = `<span id="raw-layout-type" style="display:none;">full</span>`;
const PROJECT_NAME = /^[a-z0-9][a-z0-9-]*$/;

/** R2 delivery: images go to R2 and the account has a delivery domain. */
export function isR2Delivery(imageDest: ImageDestination, r2Domain: string | null | undefined): boolean {
  return imageDest === "r2_custom" && (r2Domain ?? "") !== "";
}

function isValidProjectName(name: string): boolean {
  return PROJECT_NAME.test(name) || name === "demo_page";
}

function nonEmpty(value: string | null | undefined, fallback: string): string {
  return value !== undefined && value !== null && value !== "" ? value : fallback;
}

function kindOf(value: unknown): string {
  if (value === null) return "null";
  if (Array.isArray(value)) return `array(${value.length})`;
  if (value instanceof Map) return `map(${value.size})`;
  return typeof value;
}

// ---------------------------------------------------------------------------
// Layout

function parsedSettings(text: string): Settings {
  try {
    const value: unknown = JSON.parse(text);
    return value && typeof value === "object" && !Array.isArray(value) ? (value as Settings) : {};
  } catch {
    return {};
  }
}

/** Settings of a placed block without an entry: its stored instance row, else none. */
function instanceSettings(blockId: string, rows: BlockInstanceRow[]): Settings {
  const dash = blockId.lastIndexOf("-");
  if (dash < 0) return {};
  const type = blockId.slice(0, dash);
  const last = blockId.slice(dash + 1);
  if (last !== "" && !/^[0-9]+$/.test(last)) return {};
  const number = last === "" ? 1 : Number(last);
  // The backend answers the type as its numeric id or its name; both compare as text.
  const row = rows.find((r) => r && String(r.block_id) === type && Number(r.instance_number) === number);
  return row && typeof row.settings_json === "string" ? parsedSettings(row.settings_json) : {};
}

/** The site layout of the build, every placed block given an entry. */
export function siteLayoutOf(siteData: SiteData): LayoutConfig {
  const source = siteData.published_layout ?? siteData.layout ?? { id: "default", columns: [], blocks: [] };
  const layout = deepCopy(source);
  layout.blocks = Array.isArray(layout.blocks) ? layout.blocks : [];
  layout.columns = Array.isArray(layout.columns) ? layout.columns : [];
  const rows = Array.isArray(siteData.block_instances) ? siteData.block_instances : [];
  for (const id of placedBlockIds(layout)) {
    if (layout.blocks.some((b) => b?.id === id)) continue;
    layout.blocks.push({ id, visible: true, design_html: null, metadata: instanceSettings(id, rows) } satisfies BlockConfig);
  }
  return layout;
}

// ---------------------------------------------------------------------------
// Application shell

function shellArticle(): Article {
  return {
    id: -1,
    slug: "",
    title: "{{ARTICLE_TITLE_SLOT}}",
    content: CONTENT_SLOT,
    layout: null,
    use_custom_layout: 0,
    show_header: false,
    show_sidebar: false,
    show_profile: false,
    show_tags: false,
    show_nav: false,
    article_type: 2,
    thumbnail_source: null,
    comments_load_on_click: false,
  };
}

function navigationList(articles: Article[]): string {
  return articles
    .filter((a) => a.status === 1 && (a.article_type === 2 || a.article_type === 0))
    .map((a) => `<li><a href="/${escapeAttr(encodeSlugPath(a.slug ?? ""))}">${escapeHtml(a.title ?? "")}</a></li>`)
    .join("");
}

async function renderAppShell(siteData: SiteData, layout: LayoutConfig, templates: TemplateStore, env: SiteEnv): Promise<string> {
  const settings: Settings = siteData.custom_site_data ?? {};
  const blockMap: Record<string, string> = {};
  for (const id of placedBlockIds(layout)) {
    const type = resolveBlockType(id);
    const text = templates[templateFileForType(type)];
    blockMap[id] = type === "article-body" ? CONTENT_SLOT : typeof text === "string" ? text : "";
  }
  const articles = [...(siteData.articles ?? []), shellArticle()];
  const assembled = assembleBlockMetadata(
    layout,
    articles,
    settings,
    blockMap,
    navigationList(articles),
    nonEmpty(settings.LABEL_ALL_PAGES, "All Pages"),
    nonEmpty(settings.LABEL_TAGS, "Tags"),
    nonEmpty(settings.LABEL_SHARE_TITLE, "Share this article"),
  );
  const themeId = layout.custom_theme || "wp-like";
  const theme = templates[`${themeId}.html`] || templates["wp-like.html"] || "<html><body>{{body}}</body></html>";
  const body = await renderLayoutBody(assembled, blockMap, env);

  const siteTitle = siteData.site_title ?? "";
  const description = nonEmpty(siteData.site_description, DEFAULT_DESCRIPTION);
  let html = theme;
  html = replaceTextPlaceholder(html, "{{PAGE_TITLE}}", siteTitle);
  html = replaceTextPlaceholder(html, "{{page_title}}", siteTitle);
  html = replaceTextPlaceholder(html, "{{PAGE_DESCRIPTION}}", description);
  html = replaceTextPlaceholder(html, "{{page_description}}", description);
  html = replaceTextPlaceholder(html, "{{SITE_TITLE}}", siteTitle);
  html = replaceTextPlaceholder(html, "{{site_title}}", siteTitle);
  html = replaceAll(html, "{{BODY}}", body);
  html = replaceAll(html, "{{body}}", body);
  html = replaceAll(html, "{{og_tags}}", "");
  html = replaceTextPlaceholder(html, "{{PROJECT_ID}}", String(siteData.project_id ?? ""));
  html = replaceAll(html, "{{ARTICLE_ID}}", "-1");
  html = replaceAll(html, "{{ARTICLE_TYPE}}", "2");
  html = replaceAll(html, "{{CUSTOM_COMMENT_ID}}", "");
  for (const flag of ["SHOW_HEADER", "SHOW_SIDEBAR", "SHOW_PROFILE", "SHOW_TAGS", "SHOW_NAV", "COMMENTS_LOAD_ON_CLICK"]) {
    html = replaceAll(html, `{{${flag}}}`, "false");
  }
  html = replaceAll(html, "{{COMMENTS_INITIAL_LIMIT}}", "50");
  html = replaceAll(html, "{{COMMENTS_NEXT_LIMIT}}", "50");
  const width = Number(layout.site_max_width);
  html = replaceAll(html, "{{site_max_width}}", layout.site_max_width !== undefined && Number.isFinite(width) ? String(Math.trunc(width)) : "1200");
  html = replaceTextPlaceholder(html, "{{metadata.favicon}}", layout.favicon ?? "");
  // Site settings are the owner's own texts, some of them HTML (fonts, code): raw.
  for (const [key, value] of Object.entries(settings)) html = replaceAll(html, `{{${key}}}`, value === undefined || value === null ? "" : String(value));
  // The shell is where the site's background lives for every light page.
  html = replaceAll(html, "{{SITE_BACKGROUND_IMAGE_CSS}}", backgroundCss(layout));
  html = fillShellLabels(html);
  html = replaceFirst(html, "{{theme_engine}}", "");
  return insertAdsense(html, siteData.adsense_code);
}

// ---------------------------------------------------------------------------
// Sitemap and robots

function xmlText(value: string): string {
  return value.replace(/[&<>]/g, (c) => (c === "&" ? "&amp;" : c === "<" ? "&lt;" : "&gt;"));
}

export function renderSitemap(host: string, articles: Article[]): string {
  const line = (address: string, priority: string) => `<url><loc>${xmlText(address)}</loc><priority>${priority}</priority></url>`;
  const lines = [`<?xml version="1.0" encoding="UTF-8"?>`, `<urlset xmlns="http://www.sitemaps.org/schemas/sitemap/0.9">`, line(`https://${host}/`, "1.0")];
  for (const article of articles) {
    const slug = article.slug ?? "";
    if (article.status !== 1 || slug === "" || article.noindex) continue;
    lines.push(line(`https://${host}/${encodeSlugPath(slug)}/`, "0.8"));
  }
  lines.push("</urlset>");
  return lines.join("\n");
}

export function renderRobots(host: string): string {
  return ["User-agent: *", "Allow: /", "Disallow: /api/", "", `Sitemap: https://${host}/sitemap.xml`].join("\n");
}

// ---------------------------------------------------------------------------
// Registered assets by hash

function isHexDigit(code: number): boolean {
  return (code >= 48 && code <= 57) || (code >= 97 && code <= 102) || (code >= 65 && code <= 70);
}

/**
 * The registered rows by lower-case hash. A page needs only the rows of the
 * hashes it contains: handing each page just those keeps a site of many
 * pages and many images from indexing every row once per page.
 */
class AssetIndex {
  private readonly byHash = new Map<string, RegisteredAsset[]>();
  private readonly position = new Map<RegisteredAsset, number>();

  constructor(rows: RegisteredAsset[]) {
    for (const row of rows) {
      if (!row || typeof row.asset_hash !== "string") continue;
      this.position.set(row, this.position.size);
      const key = row.asset_hash.toLowerCase();
      const list = this.byHash.get(key);
      if (list) list.push(row);
      else this.byHash.set(key, [row]);
    }
  }

  /** Every row whose hash is a 16-digit window of a hexadecimal run of TEXT, in registration order. */
  rowsIn(text: string): RegisteredAsset[] {
    if (this.byHash.size === 0) return [];
    const wanted = new Set<RegisteredAsset>();
    // A plain scan: pages are long and mostly not hexadecimal.
    let run = 0;
    for (let i = 0; i <= text.length; i++) {
      if (i < text.length && isHexDigit(text.charCodeAt(i))) {
        run++;
        continue;
      }
      for (let at = i - run; at + 16 <= i; at++) {
        for (const row of this.byHash.get(text.slice(at, at + 16).toLowerCase()) ?? []) wanted.add(row);
      }
      run = 0;
    }
    return [...wanted].sort((a, b) => this.position.get(a)! - this.position.get(b)!);
  }
}

// ---------------------------------------------------------------------------
// Article pages

function ogImage(article: Article, host: string): string {
  if (article.thumbnail_file_name) return `https://${host}/assets/thumbnails/${encodeURIComponent(article.thumbnail_file_name)}`;
  const source = (article.thumbnail_source ?? "").trim();
  if (source === "") return "";
  // An image chosen by address rather than from the media library is used as it is.
  if (isAbsoluteAddress(source) && !isAssetHash(source)) return source;
  return `https://${host}/assets/media/${resolveAssetFilename(source, 1, 1)}`;
}

function articleOgBlock(siteData: SiteData, article: Article, host: string): { title: string; description: string; block: string } {
  const slug = article.slug ?? "";
  const siteTitle = siteData.site_title ?? "";
  const siteDescription = siteData.site_description ?? "";
  const title = slug === "" ? (siteDescription !== "" ? `${siteTitle} | ${siteDescription}` : siteTitle) : `${article.title ?? ""} | ${siteTitle}`;
  const description = nonEmpty(article.excerpt, nonEmpty(siteDescription, DEFAULT_DESCRIPTION));
  const block = openGraphBlock({
    title,
    description,
    type: "article",
    url: slug === "" ? `https://${host}/` : `https://${host}/${encodeSlugPath(slug)}/`,
    image: ogImage(article, host),
    noindex: !!article.noindex,
  });
  return { title, description, block };
}

/** The marker of a complete document, inside its body (after everything else). */
function withRawLayoutMarker(html: string): string {
  const close = html.toLowerCase().lastIndexOf("</body>");
  return close < 0 ? `${html}\n${RAW_LAYOUT_MARKER}` : `${html.slice(0, close)}${RAW_LAYOUT_MARKER}\n${html.slice(close)}`;
}

function insertIntoHead(html: string, additions: string): string {
  if (additions === "") return html;
  const close = html.search(/<\/head>/i);
  if (close >= 0) return `${html.slice(0, close)}${additions}\n${html.slice(close)}`;
  const open = /<head(?:\s[^>]*)?>/i.exec(html);
  if (open) return `${html.slice(0, open.index + open[0].length)}\n${additions}${html.slice(open.index + open[0].length)}`;
  return `${additions}\n${html}`;
}

function directHtmlPage(siteData: SiteData, article: Article, layout: LayoutConfig, host: string): string {
  const html = article.direct_html ?? "";
  const additions: string[] = [];
  if (!html.includes(`property="og:image"`) && !html.includes(`property='og:image'`)) additions.push(articleOgBlock(siteData, article, host).block);
  const favicon = layout.favicon ?? "";
  if (favicon !== "" && !html.includes(`rel="icon"`) && !html.includes(`rel='icon'`)) additions.push(`<link rel="icon" href="${escapeAttr(favicon)}" />`);
  return withRawLayoutMarker(insertIntoHead(html, additions.join("\n")));
}

function customLayoutScripts(projectId: number | string, articleId: number, articleType: number): string {
  return (
    `<script>window.SiteData=window.SiteData||{};window.SiteData.project_id=${jsonForScript(projectId)};window.SiteData.article={id:${jsonForScript(articleId)},article_type:${jsonForScript(articleType)}};</script>\n` +
    `<script>window.addEventListener("load",function(){document.body.classList.add("loaded");` +
    `if(window.caches){var path=location.pathname;fetch(path).then(function(r){if(r.ok)return caches.open("custom-layout-pages-cache").then(function(c){return c.put(path,r);});}).catch(function(){});}});</script>`
  );
}

function isArticleBodyId(id: string): boolean {
  return id === "article-body" || id.startsWith("article-body-");
}

async function articlePage(
  siteData: SiteData,
  article: Article,
  layout: LayoutConfig,
  templates: TemplateStore,
  assets: AssetIndex,
  host: string,
  env: SiteEnv,
): Promise<string> {
  if (article.is_direct_html) return directHtmlPage(siteData, article, layout, host);
  const ownLayout = article.published_layout ?? article.layout;
  if (article.use_custom_layout && ownLayout) {
    const page = await buildPageHtml(siteData, article, templates, ownLayout, assets.rowsIn(article.content ?? ""), host, env);
    return withRawLayoutMarker(replaceFirst(page, "{{theme_engine}}", customLayoutScripts(siteData.project_id, article.id, Number(article.article_type ?? 0))));
  }
  const bodySettings = layout.blocks.find((b) => isArticleBodyId(b.id))?.metadata ?? {};
  const content = article.published_content ?? article.content ?? "";
  const date = article.date === undefined || article.date === null ? "" : String(article.date);
  const bodyHtml = renderArticleBody(
    templates["article-body.html"] ?? "",
    date,
    article.title ?? "",
    content,
    article.slug ?? "",
    article.taxonomies,
    bodySettings,
    assets.rowsIn(content),
    env,
  );
  const og = articleOgBlock(siteData, article, host);
  return renderShellPage({
    title: article.title ?? "",
    description: og.description,
    projectId: siteData.project_id,
    rawContent: bodyHtml,
    fallbackHeading: article.title ?? "",
    fallbackHtml: content,
    adsenseCode: siteData.adsense_code,
    ogBlock: og.block,
    article: { id: article.id, articleType: Number(article.article_type ?? 0) },
  });
}

// ---------------------------------------------------------------------------
// Error pages

function errorPage(siteData: SiteData): string {
  const settings: Settings = siteData.custom_site_data ?? {};
  const title = nonEmpty(settings.LABEL_404_TITLE, "Page not found");
  const description = nonEmpty(settings.LABEL_404_DESCRIPTION, "This article might be deleted or private.");
  const home = nonEmpty(settings.BTN_404_GO_HOME, "Back to Home");
  const block =
    `<article class="post-single" style="text-align:center; padding:60px 20px;">` +
    `<h1 style="font-size:4rem; margin:0 0 10px;">404</h1>` +
    `<h2 style="margin:0 0 16px;">${escapeHtml(title)}</h2>` +
    `<p style="color:var(--ink-muted); margin:0 0 24px;">${escapeHtml(description)}</p>` +
    `<a href="/" class="btn-link" style="display:inline-block; padding:10px 24px; background:var(--accent); color:var(--accent-ink, #fff); border-radius:6px; text-decoration:none;">${escapeHtml(home)}</a>` +
    `</article>`;
  return renderShellPage({
    title,
    description,
    projectId: siteData.project_id,
    rawContent: block,
    fallbackHeading: "Page not found",
    fallbackHtml: block,
    adsenseCode: siteData.adsense_code,
    errorPage: true,
  });
}

// ---------------------------------------------------------------------------
// Finishing

interface Finisher {
  resolve(html: string): string;
  /** Slugs of every page of the site, for the links to them. */
  pages: ReadonlySet<string>;
  lang: string;
  preconnectHost: string;
  minify(html: string): Promise<string>;
  /** Many pages in one call, when the commands offer it. */
  minifyPages?(pages: string[]): Promise<string[]>;
}

// A batch's text in characters: a site of thousands of pages crosses the
// bridge in a few calls while no single message holds the whole site.
const MINIFY_BATCH_CHARS = 2_000_000;

/**
 * The page with its language and the preconnect line, before the minifier;
 * pages the build wrote (not the owner's own documents) also get their
 * style sheets into the head, lose the elements of empty addresses and link
 * to the site's pages by the addresses the site serves them at.
 */
function pageBeforeMinifier(html: string, finisher: Finisher, ownDocument: boolean): string {
  let page = finisher.resolve(html);
  if (!ownDocument) page = withPageAddresses(dropEmptyAddresses(hoistBodyStyles(page)), finisher.pages);
  page = page.replace(/<html(?:\s[^>]*)?>/i, () => `<html lang="${escapeAttr(finisher.lang)}">`);
  return page.replace(/<head(?:\s[^>]*)?>/i, () => `<head>\n<link rel="preconnect" href="https://${escapeAttr(finisher.preconnectHost)}" crossorigin />`);
}

interface FinishedPage {
  html: string;
  /** False when the minifier failed and the page stayed as it was. */
  minified: boolean;
}

async function minifiedOrKept(page: string, finisher: Finisher): Promise<FinishedPage> {
  try {
    return { html: await finisher.minify(page), minified: true };
  } catch {
    return { html: page, minified: false };
  }
}

/** Consecutive runs of PAGES of at most MINIFY_BATCH_CHARS characters (a longer page alone). */
function batchesOf(pages: string[]): string[][] {
  const batches: string[][] = [];
  let size = Infinity;
  for (const page of pages) {
    if (size + page.length > MINIFY_BATCH_CHARS) {
      batches.push([]);
      size = 0;
    }
    batches[batches.length - 1].push(page);
    size += page.length;
  }
  return batches;
}

/**
 * Every page (its text before the minifier) through the minifier, in order:
 * in batches where the commands can, else one by one. A batch that fails goes
 * again page by page, and a page whose minifier fails stays as it is.
 */
async function finishPages(pages: string[], finisher: Finisher): Promise<FinishedPage[]> {
  const out: FinishedPage[] = [];
  for (const batch of finisher.minifyPages ? batchesOf(pages) : pages.map((page) => [page])) {
    const minified = batch.length > 1 ? await finisher.minifyPages!(batch).catch(() => null) : null;
    if (minified) out.push(...minified.map((html) => ({ html, minified: true })));
    else for (const page of batch) out.push(await minifiedOrKept(page, finisher));
  }
  return out;
}

/** A page that shows many records (a list, the shell, an error page), at the file it is written to. */
interface ListedPage {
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
async function finishWithKept(
  articles: string[],
  listed: ListedPage[],
  finisher: Finisher,
  lastBuild: BuiltPages | undefined,
  shared: ReadonlySet<string>,
  inFolder: Set<string>,
): Promise<{ articles: FinishedPage[]; listed: string[]; kept: Set<string> }> {
  const texts = listed.map((page) => pageBeforeMinifier(page.html, finisher, false));
  const sources = lastBuild ? await Promise.all(texts.map((text, i) => lastBuild.sourceDigest(listed[i].path, text))) : [];
  const taken = listed.map((page, i) => lastBuild?.fileOf(page.path, sources[i], !shared.has(page.path)));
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
async function unchangedFixedFiles(files: SiteFile[], lastBuild: BuiltPages): Promise<Set<string>> {
  const unchanged = new Set<string>();
  for (const file of files) {
    const source = await lastBuild.sourceDigest(file.path, file.content);
    if (lastBuild.fileOf(file.path, source, true)) unchanged.add(file.path);
    else lastBuild.keepFile(file.path, source, null, file.content);
  }
  return unchanged;
}

/**
 * The paths whose every file is unchanged from the last build. A path two
 * files of the build go to is never among them, and what is kept for it is
 * dropped: which of the two the folder holds is not known.
 */
function unchangedPaths(files: { path: string; kept: boolean }[], store: BuiltPages): Set<string> {
  const shared = sharedPagePaths(files.map((file) => file.path));
  const out = new Set<string>();
  for (const file of files) {
    if (shared.has(file.path)) store.dropFile(file.path);
    else if (file.kept) out.add(file.path);
  }
  return out;
}

/** The paths among PATHS that more than one page goes to. */
function sharedPagePaths(paths: string[]): Set<string> {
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
function sharedInputsText(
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
interface RecordKey {
  id: string;
  text: string;
  record: string;
}

/**
 * For each published article whose page may be kept, its record's key; null
 * for the others. A digest rather than the record keeps the file of kept
 * pages small.
 */
function recordKeys(articles: Article[], store: BuiltPages): Promise<(RecordKey | null)[]> {
  return Promise.all(
    articles.map(async (a) => {
      if (a.status === 0 || !showsOnlyItself(a)) return null;
      const id = String(a.id);
      const text = JSON.stringify(a);
      return { id, text, record: await store.recordDigest(id, text) };
    }),
  );
}

function slugError(slug: string, articleId: number): Error {
  return new Error(
    `ERR_INVALID_SLUG: article ${articleId} has the address "${slug}", which cannot be published: ` +
      `every part between "/" must be a non-empty name other than "." and "..", without "\\".`,
  );
}

// ---------------------------------------------------------------------------

/**
 * Builds every text file of the site. `commands` reaches the minifier and,
 * in R2 delivery mode, the asset database lookup; `env` gives the interface
 * texts, the language and the diagnostic lines. Rejects with the resolver
 * error of an unregistered image hash (local delivery), with
 * "ERR_INVALID_SLUG: …" when a published article's slug cannot be a path, or
 * with the text `ERR_DUPLICATE_SLUG` naming both titles when two published
 * articles share a slug (the second page would replace the first).
 */
export async function buildStaticSite(
  projectName: string,
  siteData: SiteData,
  d1DatabaseId: string,
  kvNamespaceId: string,
  host: string,
  templates: TemplateStore,
  taxonomies: TaxonomyInput[],
  registeredAssets: RegisteredAsset[],
  imageDest: ImageDestination,
  r2Domain: string,
  commands: Pick<SiteCommands, "minifyHtml" | "minifyHtmlPages" | "assetsDatabaseId">,
  env: SiteEnv = makeSiteEnv({ target: "site" }),
  lastBuild?: BuiltPages,
): Promise<StaticSiteOutput> {
  const siteEnv: SiteEnv = { ...env, target: "site" };
  siteEnv.log("[DEBUG_BUILDER_STATIC_SITE_START] Detailed Arguments:", {
    projectName: kindOf(projectName),
    siteData: kindOf(siteData),
    d1DatabaseId: kindOf(d1DatabaseId),
    kvNamespaceId: kindOf(kvNamespaceId),
    host: kindOf(host),
    templates: kindOf(templates),
    taxonomies: kindOf(taxonomies),
    registeredAssets: kindOf(registeredAssets),
    imageDest: kindOf(imageDest),
    r2Domain: kindOf(r2Domain),
  });
  for (const taxonomy of taxonomies ?? []) {
    siteEnv.log("[DEBUG_BUILDER_TAXONOMY]", { key: taxonomy?.key, prefix: taxonomy?.prefix, counts: kindOf(taxonomy?.counts), termsMap: kindOf(taxonomy?.termsMap) });
  }
  if (!isValidProjectName(projectName)) throw new Error(`ERR_INVALID_PROJECT_NAME: ${projectName}`);

  const r2 = isR2Delivery(imageDest, r2Domain);
  const assets = new AssetIndex(Array.isArray(registeredAssets) ? registeredAssets : []);
  const articles = siteData.articles ?? [];
  const published = new Map<string, Article>();
  for (const article of articles) {
    const slug = article.slug ?? "";
    if (article.status === 0 || slug === "") continue;
    if (!isSlugPath(slug)) throw slugError(slug, article.id);
    const key = slug.normalize("NFC");
    const first = published.get(key);
    if (first) throw new Error(fill(siteEnv.t("ERR_DUPLICATE_SLUG"), { first: first.title ?? "", second: article.title ?? "", slug }));
    published.set(key, article);
  }

  let assetsDatabaseId = "";
  if (r2) {
    try {
      assetsDatabaseId = await commands.assetsDatabaseId(siteData.account_id ?? "");
    } catch (error) {
      siteEnv.log("[DEBUG_BUILDER_STATIC_SITE] Asset database lookup failed:", String(error));
    }
  }

  const settings: Settings = siteData.custom_site_data ?? {};
  const model = (settings.CLOUDFLARE_AI_MODEL ?? "").trim() !== "" ? settings.CLOUDFLARE_AI_MODEL : DEFAULT_AI_MODEL;
  const indexJs = buildWorkerScript(model);

  const layout = siteLayoutOf(siteData);
  const site: SiteData = { ...siteData, layout };
  const appShell = await renderAppShell(site, layout, templates, siteEnv);
  const sitemapXml = renderSitemap(host, articles);
  const robotsTxt = renderRobots(host);

  const publishedSlugs = new Set<string>();
  for (const article of articles) if (article.status !== 0) publishedSlugs.add(article.slug ?? "");

  const errorPages: Record<string, string> = {};
  const errorHtml = errorPage(site);
  for (const raw of siteData.pending_404_slugs ?? []) {
    const slug = String(raw ?? "");
    if (slug === "") continue;
    if (!isSlugPath(slug)) {
      siteEnv.log("[DEBUG_BUILDER_STATIC_SITE] Skipped an error page whose slug is not a path:", JSON.stringify(slug));
      continue;
    }
    // A slug that is published again keeps its article page.
    if (publishedSlugs.has(slug)) continue;
    errorPages[slug] = errorHtml;
  }

  const wranglerToml = buildWranglerToml({
    projectName,
    d1DatabaseId,
    kvNamespaceId,
    delivery: r2 ? { mode: "r2", assetsDatabaseId } : { mode: "local" },
    workerFirst: errorPageRoutes(Object.keys(errorPages).map(encodeSlugPath)),
  });

  const tagPages: TaxonomyPage[] = [];
  for (const taxonomy of taxonomies ?? []) {
    if (!taxonomy) continue;
    tagPages.push(...renderTaxonomyPages(site, taxonomy.counts, taxonomy.key, taxonomy.prefix, layout, taxonomy.termsMap, siteEnv));
  }

  const finisher: Finisher = {
    resolve: r2
      ? (html) => resolveR2AssetReferences(html, assets.rowsIn(html), r2Domain, projectName)
      : (html) => resolveLocalAssetReferences(html, assets.rowsIn(html), host),
    pages: new Set([...publishedSlugs, ...Object.keys(errorPages), ...tagPages.map((p) => p.slug)].filter((slug) => slug !== "")),
    lang: siteEnv.lang || "ja",
    preconnectHost: r2 ? r2Domain : host,
    minify: (html) => commands.minifyHtml(html),
    minifyPages: commands.minifyHtmlPages ? (pages) => commands.minifyHtmlPages!(pages) : undefined,
  };

  const since = lastBuild?.lastBuild ?? 0;
  await lastBuild?.startBuild(
    sharedInputsText(site, { projectName, host, imageDest, r2Domain, lang: finisher.lang, templates }, Array.isArray(registeredAssets) ? registeredAssets : [], finisher.pages),
  );
  const articlePages: SitePage[] = [];
  const ownDocuments = new Set<number>();
  // For each page to finish: the article it shows and its record's text, when it may be kept.
  const keepable: (RecordKey | null)[] = [];
  const rendered: SitePage[] = [];
  const keptSlugs = new Set<string>();
  const inFolder = new Set<string>();
  const records = lastBuild ? await recordKeys(articles, lastBuild) : [];
  // The folder holds one file at a path two pages go to, so neither can be taken from it.
  const shared = sharedPagePaths([
    ...articles.filter((a) => a.status !== 0).map((a) => pageFilePath(a.slug ?? "")),
    ...Object.keys(errorPages).map(pageFilePath),
    ...tagPages.map((p) => pageFilePath(p.slug)),
  ]);
  for (const [i, article] of articles.entries()) {
    if (article.status === 0) continue;
    const slug = article.slug ?? "";
    const page: SitePage = { slug, html: "" };
    articlePages.push(page);
    const key = records[i] ?? null;
    const path = pageFilePath(slug);
    const kept = key ? lastBuild!.pageOf(key.id, key.record, !shared.has(path)) : undefined;
    if (kept !== undefined) {
      if (kept === null) inFolder.add(path);
      else page.html = kept;
      keptSlugs.add(slug);
      continue;
    }
    if (article.is_direct_html) ownDocuments.add(rendered.length);
    page.html = await articlePage(site, article, layout, templates, assets, host, siteEnv);
    rendered.push(page);
    keepable.push(key);
  }

  // Article pages, then error pages, then taxonomy pages, then the shell and the not-found page.
  const errorSlugs = Object.keys(errorPages);
  const listed: ListedPage[] = [
    ...errorSlugs.map((slug) => ({ path: pageFilePath(slug), html: errorPages[slug] })),
    ...tagPages.map((page) => ({ path: pageFilePath(page.slug), html: page.html })),
    { path: APP_SHELL_PATH, html: appShell },
    { path: NOT_FOUND_PAGE_PATH, html: errorHtml },
  ];
  const finished = await finishWithKept(
    rendered.map((p, i) => pageBeforeMinifier(p.html, finisher, ownDocuments.has(i))),
    listed,
    finisher,
    lastBuild,
    shared,
    inFolder,
  );
  for (const [i, page] of rendered.entries()) {
    const done = finished.articles[i];
    page.html = done.html;
    const key = keepable[i];
    if (key && done.minified) lastBuild!.keep(key.id, key.record, done.html, key.text);
  }
  let next = 0;
  for (const slug of errorSlugs) errorPages[slug] = finished.listed[next++];
  for (const page of tagPages) page.html = finished.listed[next++];
  const appShellHtml = finished.listed[next++];
  const notFoundHtml = finished.listed[next];

  const output: StaticSiteOutput = { wranglerToml, indexJs, sitemapXml, robotsTxt, articlePages, errorPages, tagPages, appShellHtml, notFoundHtml };
  if (!lastBuild) return output;
  const fixed = fixedSiteFiles(output).filter((file) => file.path !== APP_SHELL_PATH && file.path !== NOT_FOUND_PAGE_PATH);
  const unchanged = new Set([...finished.kept, ...(await unchangedFixedFiles(fixed, lastBuild))]);
  const files = [
    ...fixed.map((file) => ({ path: file.path, kept: unchanged.has(file.path) })),
    ...articlePages.map((page) => ({ path: pageFilePath(page.slug), kept: keptSlugs.has(page.slug) })),
    ...listed.map((page) => ({ path: page.path, kept: unchanged.has(page.path) })),
  ];
  const paths = unchangedPaths(files, lastBuild);
  output.keptPages = { slugs: keptSlugs, files: paths, inFolder, since, build: lastBuild.finishBuild(), store: lastBuild };
  return output;
}
