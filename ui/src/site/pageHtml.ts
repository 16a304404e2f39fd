// Whole pages: a theme filled with the body of a layout, the page's titles,
// the site settings and the Open Graph tags.

import { countTerms, deepCopy, listedArticles, placedBlockIds } from "./articles";
import { renderArticleBody } from "./articleBody";
import { assembleBlockMetadata } from "./assembleBlockMetadata";
import { resolveOriginalAssetFilename } from "./assetNames";
import { templateFileForType, resolveBlockType } from "./blockType";
import { makeSiteEnv, type SiteEnv } from "./env";
import { encodeSlugPath, escapeAttr, escapeHtml, isAbsoluteAddress, isAssetHash, replaceAll, replaceFirst, replaceTextPlaceholder } from "./escape";
import { renderLayoutBody } from "./layoutBody";
import { sanitizeThemeTemplate } from "./sanitizeThemeTemplate";
import type { Article, ArticleAsset, BlockConfig, BlogData, LayoutConfig, Settings, TemplateStore } from "./types";

const defaultEnv = makeSiteEnv();

export const FALLBACK_LAYOUT: LayoutConfig = {
  id: "default",
  name: "Default",
  site_max_width: 1200,
  header_rows: [{ blocks: ["header-content", "nav-links"] }],
  footer_rows: [{ blocks: ["content-block"] }],
  columns: [
    { width: "1fr", blocks: [], rows: [{ blocks: ["article-body"] }, { blocks: ["comments"] }] },
    { width: "280px", blocks: [], rows: [{ blocks: ["profile"] }, { blocks: ["taxonomy-2"] }, { blocks: ["taxonomy-1"] }, { blocks: ["nav-menu"] }] },
  ],
  blocks: [],
};

function siteArticleBody(site: LayoutConfig | null | undefined): BlockConfig | undefined {
  return (site?.blocks ?? []).find((b) => isArticleBodyId(b.id));
}

function visualEditorLayout(site: LayoutConfig | null | undefined): LayoutConfig {
  return {
    id: "visual-editor-focused",
    name: "Visual Editor",
    site_max_width: 800,
    header_rows: [],
    footer_rows: [],
    columns: [{ width: "1fr", blocks: [], rows: [{ blocks: ["article-body"] }] }],
    // The body settings of the site's own article body, so that editor mode
    // keeps the site's part order instead of failing for want of one.
    blocks: [{ id: "article-body", visible: true, design_html: null, metadata: { ...(siteArticleBody(site)?.metadata ?? {}) } }],
    bg_image: site?.bg_image ?? null,
    bg_size: site?.bg_size ?? null,
    bg_repeat: site?.bg_repeat ?? null,
    bg_attachment: site?.bg_attachment ?? null,
  };
}

/** The site layout with the article's content column, block visibility and background. */
export function mergeArticleLayout(site: LayoutConfig, own: LayoutConfig): LayoutConfig {
  const merged = deepCopy(site);
  merged.columns ??= [];
  merged.blocks ??= [];
  const ownContent = (own.columns ?? []).find((c) => c.width === "1fr");
  const target = merged.columns.find((c) => c.width === "1fr");
  if (ownContent && target) {
    target.blocks = deepCopy(ownContent.blocks ?? []);
    target.rows = deepCopy(ownContent.rows ?? []);
  }
  for (const entry of own.blocks ?? []) {
    const mine = merged.blocks.find((b) => b.id === entry.id);
    if (mine && entry.visible !== undefined) mine.visible = entry.visible;
  }
  for (const key of ["bg_image", "bg_size", "bg_repeat", "bg_attachment"] as const) {
    if (own[key] !== undefined && own[key] !== null) merged[key] = own[key];
  }
  return merged;
}

/** The layout a page uses, a fresh copy. */
export function chooseLayout(siteData: BlogData, article: Article, override?: LayoutConfig | null): LayoutConfig {
  const site = siteData.layout;
  if (siteData.custom_site_data?.EDITOR_MODE === "editor") return visualEditorLayout(site);
  if (override) return deepCopy(override);
  if (article.use_custom_layout && article.layout) return site ? mergeArticleLayout(site, article.layout) : deepCopy(article.layout);
  if (site) return deepCopy(site);
  return deepCopy(FALLBACK_LAYOUT);
}

function flag(value: boolean | undefined): string {
  return value === undefined || value === null ? "true" : value ? "true" : "false";
}

function integerText(value: unknown): string {
  const n = Number(value);
  return Number.isFinite(n) ? String(Math.trunc(n)) : "0";
}

function nonEmpty(value: string | null | undefined, fallback: string): string {
  return value !== undefined && value !== null && value !== "" ? value : fallback;
}

function cssUrlValue(value: string): string {
  return value.replace(/[\s'"()\\<>]/g, (c) => "%" + c.charCodeAt(0).toString(16).toUpperCase().padStart(2, "0"));
}

function cssKeyword(value: string): string {
  return value.replace(/[^a-zA-Z0-9 %.,-]/g, "");
}

export function backgroundCss(layout: LayoutConfig): string {
  const image = layout.bg_image ?? "";
  if (image === "") return "background-image: none;";
  return (
    `background-image: url('${cssUrlValue(image)}'); background-size: ${cssKeyword(nonEmpty(layout.bg_size, "cover"))}; ` +
    `background-repeat: ${cssKeyword(nonEmpty(layout.bg_repeat, "no-repeat"))}; background-attachment: ${cssKeyword(nonEmpty(layout.bg_attachment, "fixed"))}; ` +
    "background-position: center;"
  );
}

export interface PageTexts {
  title: string;
  description: string;
  isHome: boolean;
}

export function pageTexts(siteData: BlogData, article: Article): PageTexts {
  const slug = article.slug ?? "";
  const siteTitle = siteData.site_title ?? "";
  const siteDescription = siteData.site_description ?? "";
  const isHome = slug === "";
  const title = isHome ? (siteDescription !== "" ? `${siteTitle} | ${siteDescription}` : siteTitle) : `${article.title ?? ""} | ${siteTitle}`;
  const description = nonEmpty(article.excerpt, nonEmpty(siteDescription, "Welcome to our site."));
  return { title, description, isHome };
}

/** The thumbnail address of an article on `host`, or "". */
export function thumbnailAddress(article: Article, host: string): string {
  if (article.thumbnail_file_name) return `https://${host}/assets/thumbnails/${article.thumbnail_file_name}`;
  const source = (article.thumbnail_source ?? "").trim();
  if (source === "") return "";
  if (isAbsoluteAddress(source) && !isAssetHash(source)) return source;
  return `https://${host}/assets/media/${resolveOriginalAssetFilename(source, 1)}`;
}

export interface OgValues {
  title: string;
  description: string;
  type: string;
  url: string;
  image: string;
  noindex: boolean;
}

/**
 * Six meta lines (a seventh for noindex), values in single quotes. A page
 * without an image has no image line: an empty one names the page itself.
 */
export function openGraphBlock(values: OgValues): string {
  const lines = [
    `<meta property='og:title' content='${escapeAttr(values.title)}' />`,
    `<meta property='og:description' content='${escapeAttr(values.description)}' />`,
    `<meta property='og:type' content='${escapeAttr(values.type)}' />`,
    `<meta property='og:url' content='${escapeAttr(values.url)}' />`,
    ...(values.image.trim() === "" ? [] : [`<meta property='og:image' content='${escapeAttr(values.image)}' />`]),
    `<meta name='twitter:card' content='summary_large_image' />`,
  ];
  if (values.noindex) lines.push(`<meta name="robots" content="noindex, nofollow" />`);
  return lines.join("\n");
}

// The wording of a theme's comment, form and list labels; an article page and
// the application shell fill them alike.
const SHELL_LABEL_DEFAULTS: [string, string][] = [
  ["LABEL_COMMENTS", "Comments"],
  ["LABEL_NO_COMMENTS", "No comments yet."],
  ["LABEL_FORM_AUTHOR", "Name"],
  ["LABEL_FORM_EMAIL", "Email"],
  ["LABEL_FORM_CONTENT", "Content"],
  ["BTN_FORM_SUBMIT", "Submit"],
  ["LABEL_TAGS", "Tags"],
  ["LABEL_ALL_PAGES", "All Pages"],
  ["BTN_LOAD_MORE", "Load more"],
];

/** Fills every label placeholder of a theme with its default wording. */
export function fillShellLabels(html: string): string {
  for (const [key, text] of SHELL_LABEL_DEFAULTS) html = replaceAll(html, `{{${key}}}`, text);
  return html;
}

const CHARSET_SPELLINGS = [`<meta charset="utf-8">`, `<meta charset="UTF-8">`, `<meta charset='utf-8'>`, `<meta charset='UTF-8'>`];

/** AdSense code on a new line after the first charset declaration of each spelling. */
export function insertAdsense(html: string, code: string | null | undefined): string {
  if (!code) return html;
  for (const spelling of CHARSET_SPELLINGS) html = replaceFirst(html, spelling, `${spelling}\n${code}`);
  return html;
}

function tagCloud(articles: Article[]): string {
  return countTerms(articles.filter((a) => a.status === 1), "tag")
    .slice(0, 100)
    .map(({ term, count }) => `<a href="#" class="post-tag">${escapeHtml(term)} (${count})</a>`)
    .join("");
}

function pageLinks(articles: Article[]): string {
  return articles
    .filter((a) => a.status === 1 && a.article_type !== 1)
    .map((a) => `<li><a href="/${escapeAttr(encodeSlugPath(a.slug ?? ""))}">${escapeHtml(a.title ?? "")}</a></li>`)
    .join("");
}

interface Labels {
  allPages: string;
  tags: string;
  share: string;
}

function fallbackBlock(type: string, blockId: string, links: string, cloud: string, labels: Labels): string {
  switch (type) {
    case "nav-links":
      return links === ""
        ? ""
        : `<nav class="site-nav" aria-label="${escapeAttr(labels.allPages)}"><div class="site-nav__inner"><ul style="display:flex; flex-direction:row; gap:1.5rem; list-style:none; margin:0; padding:0;">${links}</ul></div></nav>`;
    case "nav-menu":
      return links === "" ? "" : `<div class="widget"><h2 class="widget__title">${escapeHtml(labels.allPages)}</h2><ul class="widget__list">${links}</ul></div>`;
    case "share-buttons": {
      const button = (label: string, colour: string) =>
        `<button type="button" style="background:${colour}; color:#fff; font-weight:bold; font-size:13px; padding:8px 16px; border:none; border-radius:6px;">${label}</button>`;
      return (
        `<div class="widget share-widget"><h2 class="widget__title">${escapeHtml(labels.share)}</h2><div style="display:flex; flex-wrap:wrap; gap:12px;">` +
        button("X", "#000") + button("Facebook", "#1877f2") + button("LINE", "#06c755") + button("Copy URL", "#64748b") + "</div></div>"
      );
    }
    case "tags":
      return blockId === "tags" && cloud !== ""
        ? `<div class="widget"><h2 class="widget__title">${escapeHtml(labels.tags)}</h2><div class="widget__tags">${cloud}</div></div>`
        : "";
    default:
      return "";
  }
}

function isArticleBodyId(id: string): boolean {
  return id === "article-body" || id.startsWith("article-body-");
}

/** Everything the page builder needs besides the Open Graph block. */
export interface PagePlan {
  layout: LayoutConfig;
  theme: string;
  body: string;
  texts: PageTexts;
}

/** Steps 1 to 12 of the page build: layout, blocks, theme and body. */
export async function planPage(
  siteData: BlogData,
  article: Article,
  templates: TemplateStore,
  override: LayoutConfig | null | undefined,
  assets: ArticleAsset[] | null | undefined,
  env: SiteEnv,
): Promise<PagePlan> {
  const settings: Settings = siteData.custom_site_data ?? {};
  // The other articles only as the lists show them: the site build keeps such
  // a page by this listing, so nothing else of them may reach the page.
  const articles = listedArticles(siteData.articles ?? []);
  let layout = chooseLayout(siteData, article, override);
  layout.blocks = Array.isArray(layout.blocks) ? layout.blocks : [];
  layout.columns = Array.isArray(layout.columns) ? layout.columns : [];

  const siteBlocks = siteData.layout?.blocks ?? [];
  if (siteBlocks.length > 0) {
    for (const entry of layout.blocks) {
      const site = siteBlocks.find((b) => b.id === entry.id);
      if (site?.metadata) entry.metadata = { ...(entry.metadata ?? {}), ...site.metadata };
    }
  }

  const cloud = tagCloud(articles);
  const links = pageLinks(articles);
  const labels: Labels = {
    allPages: nonEmpty(settings.LABEL_ALL_PAGES, "All Pages"),
    tags: nonEmpty(settings.LABEL_TAGS, "Tags"),
    share: nonEmpty(settings.LABEL_SHARE_TITLE, "Share this article"),
  };

  const placed = placedBlockIds(layout);
  for (const id of placed) {
    if (!layout.blocks.some((b) => b.id === id)) layout.blocks.push({ id, visible: true, design_html: null, metadata: {} } satisfies BlockConfig);
  }

  const blockHtml: Record<string, string> = {};
  for (const id of placed) {
    const type = resolveBlockType(id);
    const text = templates[templateFileForType(type)];
    blockHtml[id] = typeof text === "string" ? text : fallbackBlock(type, id, links, cloud, labels);
  }

  const bodySettings = layout.blocks.find((b) => isArticleBodyId(b.id))?.metadata ?? {};
  const bodyTemplate = templates["article-body.html"] ?? "<h1>{{ARTICLE_TITLE}}</h1><div>{{ARTICLE_CONTENT}}</div>";
  let articleBody =
    article.id === -1
      ? "{{ARTICLE_CONTENT_SLOT}}"
      : renderArticleBody(
          bodyTemplate,
          article.date === undefined || article.date === null ? "" : String(article.date),
          article.title ?? "",
          article.content ?? "",
          article.slug ?? "",
          article.taxonomies,
          bodySettings,
          assets ?? undefined,
          env,
        );
  articleBody = replaceFirst(articleBody, `<div class="post-body"`, `<div id="preview-article-body" class="post-body"`);
  const bodyIds = placed.filter((id) => resolveBlockType(id) === "article-body");
  for (const id of bodyIds.length > 0 ? bodyIds : ["article-body"]) blockHtml[id] = articleBody;

  layout = assembleBlockMetadata(layout, articles, settings, blockHtml, links, labels.allPages, labels.tags, labels.share);

  const themeId = layout.custom_theme || "wp-like";
  const themeText =
    (layout.custom_template_html || templates[`${themeId}.html`] || templates["wp-like.html"] || "<html><body>{{body}}</body></html>");
  const theme = sanitizeThemeTemplate(themeText);
  const body = await renderLayoutBody(layout, blockHtml, env);
  return { layout, theme, body, texts: pageTexts(siteData, article) };
}

/** Step 14 and 15: the theme's placeholders filled, the AdSense code inserted. */
export function fillTheme(plan: PagePlan, siteData: BlogData, article: Article, ogBlock: string, env: SiteEnv): string {
  const { layout, texts } = plan;
  const settings: Settings = siteData.custom_site_data ?? {};
  let html = plan.theme;
  html = replaceTextPlaceholder(html, "{{PAGE_TITLE}}", texts.title);
  html = replaceTextPlaceholder(html, "{{PAGE_DESCRIPTION}}", texts.description);
  html = replaceTextPlaceholder(html, "{{page_title}}", texts.title);
  html = replaceTextPlaceholder(html, "{{page_description}}", texts.description);
  html = replaceTextPlaceholder(html, "{{SITE_TITLE}}", siteData.site_title ?? "");
  html = replaceTextPlaceholder(html, "{{site_title}}", siteData.site_title ?? "");
  html = replaceAll(html, "{{BODY}}", plan.body);
  html = replaceAll(html, "{{body}}", plan.body);
  html = replaceTextPlaceholder(html, "{{PROJECT_ID}}", String(siteData.project_id ?? ""));
  html = replaceAll(html, "{{ARTICLE_ID}}", integerText(article.id));
  html = replaceAll(html, "{{ARTICLE_TYPE}}", integerText(article.article_type));
  html = replaceTextPlaceholder(html, "{{CUSTOM_COMMENT_ID}}", article.custom_comment_id ?? "");
  html = replaceAll(html, "{{SHOW_HEADER}}", flag(article.show_header));
  html = replaceAll(html, "{{SHOW_SIDEBAR}}", flag(article.show_sidebar));
  html = replaceAll(html, "{{SHOW_PROFILE}}", flag(article.show_profile));
  html = replaceAll(html, "{{SHOW_TAGS}}", flag(article.show_tags));
  html = replaceAll(html, "{{SHOW_NAV}}", flag(article.show_nav));
  html = replaceAll(html, "{{COMMENTS_LOAD_ON_CLICK}}", flag(article.comments_load_on_click));
  html = replaceAll(html, "{{COMMENTS_INITIAL_LIMIT}}", "50");
  html = replaceAll(html, "{{COMMENTS_NEXT_LIMIT}}", "50");
  html = replaceAll(html, "{{site_max_width}}", integerText(layout.site_max_width ?? 1200));
  html = replaceTextPlaceholder(html, "{{metadata.favicon}}", layout.favicon ?? "");
  for (const [key, raw] of Object.entries(settings)) {
    let value = raw === undefined || raw === null ? "" : String(raw);
    if (env.target === "preview" && isAssetHash(value)) value = env.resolvePreviewSrc(value) || "";
    html = replaceAll(html, `{{${key}}}`, value);
  }
  html = replaceAll(html, "{{SITE_BACKGROUND_IMAGE_CSS}}", backgroundCss(layout));
  html = fillShellLabels(html);
  html = replaceAll(html, "{{og_tags}}", ogBlock);
  return insertAdsense(html, siteData.adsense_code);
}

/**
 * A complete page for one article. Throws what `renderArticleBody` throws.
 * With `env.target` "site", site settings that hold asset hashes stay hashes
 * for the build's asset resolver.
 */
export async function buildPageHtml(
  siteData: BlogData,
  article: Article,
  templates: TemplateStore,
  layoutOverride?: LayoutConfig | null,
  assets?: ArticleAsset[] | null,
  host = "localhost",
  env: SiteEnv = defaultEnv,
): Promise<string> {
  const plan = await planPage(siteData, article, templates, layoutOverride, assets, env);
  const slug = article.slug ?? "";
  const og = openGraphBlock({
    title: plan.texts.title,
    description: plan.texts.description,
    type: plan.texts.isHome ? "website" : "article",
    url: `https://${host}/${encodeSlugPath(slug)}`,
    image: thumbnailAddress(article, host),
    noindex: !!article.noindex,
  });
  return fillTheme(plan, siteData, article, og, env);
}
