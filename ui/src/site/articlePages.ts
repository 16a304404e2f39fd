// An article's page: the owner's own document, a page of its own layout or
// a light page that merges itself into the application shell.

import { renderArticleBody } from "./articleBody";
import type { AssetIndex } from "./assetIndex";
import { resolveAssetFilename } from "./assetNames";
import type { SiteEnv } from "./env";
import { encodeSlugPath, escapeAttr, isAbsoluteAddress, isAssetHash, jsonForScript, replaceFirst } from "./escape";
import { buildPageHtml, openGraphBlock } from "./pageHtml";
import { renderShellPage } from "./shellPage";
import { DEFAULT_DESCRIPTION, nonEmpty, type SiteData } from "./siteData";
import type { Article, LayoutConfig, TemplateStore } from "./types";

const RAW_LAYOUT_MARKER = `<span id="raw-layout-type" style="display:none;">full</span>`;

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

export async function articlePage(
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
