// Preview pages: an article, the tag page (-100) or the 404 page (-101) built
// with the page builder, plus the preview data, with asset hashes turned into
// local preview addresses.

import { resolvePreviewHtmlAssets } from "./assetReferences";
import { layoutWithBodyDefaults, siteWithBodyDefaults } from "./blockDefaults";
import { makeSiteEnv, type SiteEnv } from "./env";
import { escapeHtml, jsonForScript } from "./escape";
import { fillTheme, openGraphBlock, planPage } from "./pageHtml";
import type { Article, ArticleAsset, BlogData, LayoutConfig, TemplateStore } from "./types";

const defaultEnv = makeSiteEnv();

export const TAG_PAGE_PREVIEW_ID = -100;
export const NOT_FOUND_PREVIEW_ID = -101;

export const LOADING_PAGE =
  `<!DOCTYPE html><html><head><meta charset="utf-8"><title>Loading...</title></head>` +
  `<body style="margin:0; display:flex; align-items:center; justify-content:center; min-height:100vh; background:#f8fafc; color:#64748b; font-family:sans-serif;">` +
  `<p>Loading preview...</p></body></html>`;

function pad2(n: number): string {
  return n < 10 ? `0${n}` : String(n);
}

/** A number of seconds or milliseconds as a local "YYYY-MM-DD"; other texts unchanged. */
export function previewDate(value: string | number | undefined | null): string {
  if (value === undefined || value === null) return "";
  const numeric = typeof value === "number" ? value : /^\s*-?\d+(\.\d+)?\s*$/.test(value) ? Number(value) : NaN;
  if (typeof value === "string" && Number.isNaN(numeric)) return value;
  if (!Number.isFinite(numeric) || numeric <= 0) return "";
  const date = new Date(numeric > 9999999999 ? numeric : numeric * 1000);
  if (Number.isNaN(date.getTime())) return "";
  return `${date.getFullYear()}-${pad2(date.getMonth() + 1)}-${pad2(date.getDate())}`;
}

function fillFirst(text: string, values: Record<string, string>): string {
  let out = text;
  for (const [name, value] of Object.entries(values)) out = out.replace(`{${name}}`, () => value);
  return out;
}

function tagPageRecord(siteData: BlogData, env: SiteEnv): Article | null {
  const articles = siteData.articles ?? [];
  let tag = "";
  for (const article of articles) {
    const tags = Array.isArray(article.taxonomies) ? article.taxonomies : article.taxonomies?.tag;
    const first = (tags ?? []).map((t) => String(t ?? "").trim()).find((t) => t !== "");
    if (first) {
      tag = first;
      break;
    }
  }
  if (tag === "") return null;
  const hasTag = (a: Article) => {
    const tags = Array.isArray(a.taxonomies) ? a.taxonomies : a.taxonomies?.tag;
    return (tags ?? []).some((t) => String(t ?? "").trim() === tag);
  };
  const badge =
    "font-size:0.75rem; font-weight:600; background:var(--accent-soft); color:var(--accent); border:1px solid var(--accent); " +
    "border-radius:var(--badge-radius); padding:2px 8px; margin-left:6px;";
  const posts = articles
    .filter((a) => a.article_type === 1 && a.status !== 0 && a.id !== 0 && hasTag(a))
    .map((a) => {
      const tags = (Array.isArray(a.taxonomies) ? a.taxonomies : a.taxonomies?.tag ?? []).filter((t) => String(t ?? "").trim() !== "");
      return (
        `<article class="post-card" style="padding:1.5rem; margin-bottom:1.25rem; background:var(--bg-card); border:1px solid var(--border); border-radius:8px; box-shadow:0 1px 3px rgba(0,0,0,0.06);">` +
        `<div class="post-card__meta"><span class="post-date">${escapeHtml(previewDate(a.date))}</span>` +
        tags.map((t) => `<span class="post-tag tl-post-tag" style="${badge}">${escapeHtml(t)}</span>`).join("") +
        `</div><h4 class="post-title"><a href="#">${escapeHtml(a.title ?? "")}</a></h4>` +
        `<p class="post-excerpt">${escapeHtml(a.excerpt ?? "")}</p>` +
        `<a href="#" class="read-more">${escapeHtml(env.t("LABEL_READ_THIS_POST"))}</a></article>`
      );
    })
    .join("");
  const heading = fillFirst(env.t("LABEL_TAG_POST_LIST_HEADER"), { tag: escapeHtml(tag), current: "1", total: "1" });
  const content = `<div class="post-list"><h2>${heading}</h2><div class="posts-container" style="display:flex; flex-direction:column; gap:1.5rem;">${posts}</div></div>`;
  return {
    id: TAG_PAGE_PREVIEW_ID,
    slug: `tag/${tag}`,
    title: `tag: ${tag}`,
    content,
    excerpt: env.t("LABEL_TAG_PAGE_DESCRIPTION").replace("{tag}", () => tag),
    date: "",
    status: 1,
    article_type: 2,
    layout: null,
    use_custom_layout: 0,
    show_header: true,
    show_sidebar: true,
    show_profile: true,
    show_tags: true,
    show_nav: true,
    comments_load_on_click: false,
    is_direct_html: false,
  };
}

/** The error block of a 404 page, with texts given. */
export function notFoundBlock(title: string, description: string, goHome: string): string {
  return (
    `<article class="post-single" style="text-align:center; padding:3rem 1rem;">` +
    `<h1 style="font-size:3rem; color:var(--ink-muted); margin:0;">404</h1>` +
    `<h2>${escapeHtml(title)}</h2><p>${escapeHtml(description)}</p>` +
    `<a href="/" class="btn-link" style="display:inline-block; margin-top:1rem; padding:10px 24px; background:var(--accent); color:var(--accent-ink, #fff); border-radius:6px; text-decoration:none; font-weight:bold;">${escapeHtml(goHome)}</a>` +
    `</article>`
  );
}

function notFoundRecord(env: SiteEnv): Article {
  const title = env.t("LABEL_404_TITLE");
  const description = env.t("LABEL_404_DESCRIPTION");
  return {
    id: NOT_FOUND_PREVIEW_ID,
    slug: "404",
    title,
    content: notFoundBlock(title, description, env.t("BTN_404_GO_HOME")),
    excerpt: description,
    date: "",
    status: 1,
    article_type: 2,
    show_header: true,
    show_sidebar: false,
    show_profile: true,
    show_tags: true,
    show_nav: true,
    comments_load_on_click: false,
    is_direct_html: false,
  };
}

function previewThumbnail(article: Article): string {
  if (article.thumbnail_file_name) return `https://localhost/assets/thumbnails/${article.thumbnail_file_name}`;
  const source = (article.thumbnail_source ?? "").trim();
  return source === "" ? "" : `https://localhost/assets/media/${source}.webp`;
}

function emptyToNull(text: string | null | undefined): string | null {
  return text ? text : null;
}

/** Opacity of a whole zero written as 1, so that faded-in elements show at once. */
export function openOpacity(html: string): string {
  return html.replace(/opacity:\s*0(?![.\d%])/g, "opacity: 1");
}

/**
 * A complete preview page. `mode` is accepted and not read. Throws what the
 * article body throws.
 */
export async function renderPreviewPage(
  storedSite: BlogData,
  articleId: number,
  templates: TemplateStore,
  _mode: string = "preview",
  layoutOverride?: LayoutConfig | null,
  articleType = 1,
  assets?: ArticleAsset[] | null,
  env: SiteEnv = defaultEnv,
): Promise<string> {
  // A body the layout left without settings previews as the standard body.
  const siteData = siteWithBodyDefaults(storedSite);
  const override = layoutWithBodyDefaults(layoutOverride);
  let record: Article | null;
  if (articleId === TAG_PAGE_PREVIEW_ID) {
    record = tagPageRecord(siteData, env);
    if (!record) return "";
  } else if (articleId === NOT_FOUND_PREVIEW_ID) {
    record = notFoundRecord(env);
  } else {
    record = (siteData.articles ?? []).find((a) => a.id === articleId && (a.article_type ?? 0) === articleType) ?? null;
    if (!record) return LOADING_PAGE;
  }
  if (record.is_direct_html) return record.direct_html ?? "";
  record = { ...record, date: previewDate(record.date), modified_date: previewDate(record.modified_date) };

  const plan = await planPage(siteData, record, templates, override, assets, env);
  const isHome = (record.slug ?? "") === "";
  const siteTitle = siteData.site_title ?? "";
  const og = openGraphBlock({
    title: isHome ? siteTitle : `${record.title ?? ""} - ${siteTitle}`,
    description: plan.texts.description,
    type: isHome ? "website" : "article",
    url: "#",
    image: previewThumbnail(record),
    noindex: !!record.noindex,
  });

  let presets: unknown[] = [];
  try {
    const answer = await env.getBlockPresets(siteTitle);
    presets = Array.isArray(answer) ? answer : [];
  } catch {
    presets = [];
  }

  const ownLayout = record.layout ?? null;
  const data = {
    project_id: siteData.project_id,
    site_info: { site_title: siteTitle, site_description: siteData.site_description ?? "" },
    tags_widget: "",
    nav_links: "",
    has_nav_links: false,
    custom: siteData.custom_site_data ?? {},
    layout: siteData.layout ?? null,
    layouts: siteData.layouts ?? {},
    custom_theme_html: emptyToNull(layoutOverride ? layoutOverride.custom_template_html : ownLayout?.custom_template_html),
    article: { id: record.id, article_type: record.article_type ?? 0, title: record.title ?? "", content: record.content ?? "" },
    article_use_custom_layout: record.use_custom_layout ?? 0,
    article_layout_override: layoutOverride ?? ownLayout ?? null,
    article_theme_id: ownLayout?.custom_theme || (layoutOverride ? layoutOverride.custom_theme : null) || siteData.layout?.custom_theme || null,
    default_theme_id: "wp-like",
    is_working_copy: !!layoutOverride,
    block_presets: presets,
  };
  const script = `<script>window.__PREVIEW_SITE_DATA__ = ${jsonForScript(data)};</script>`;
  const html = fillTheme(plan, siteData, record, `${og}\n${script}`, env);
  return resolvePreviewHtmlAssets(openOpacity(html), env.resolvePreviewSrc, env.log);
}
