// The application shell: the page every light page merges itself into.

import { assembleBlockMetadata } from "./assembleBlockMetadata";
import { placedBlockIds } from "./articles";
import { resolveBlockType, templateFileForType } from "./blockType";
import type { SiteEnv } from "./env";
import { encodeSlugPath, escapeAttr, escapeHtml, replaceAll, replaceFirst, replaceTextPlaceholder } from "./escape";
import { renderLayoutBody } from "./layoutBody";
import { backgroundCss, fillShellLabels, insertAdsense } from "./pageHtml";
import { DEFAULT_DESCRIPTION, nonEmpty, type SiteData } from "./siteData";
import type { Article, LayoutConfig, Settings, TemplateStore } from "./types";

const CONTENT_SLOT = "{{ARTICLE_CONTENT_SLOT}}";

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

export async function renderAppShell(siteData: SiteData, layout: LayoutConfig, templates: TemplateStore, env: SiteEnv): Promise<string> {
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
