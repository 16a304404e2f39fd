// A site that places every built-in block, and its published pages built with
// the real page assembly: shared by the Node checks and the browser script.
import { getInitialBlogData } from "../../src/lib/defaults";
import { makeSiteEnv, type SiteEnv } from "../../src/site/env";
import { jsonForScript } from "../../src/site/escape";
import { buildPageHtml } from "../../src/site/pageHtml";
import { notFoundBlock, renderPreviewPage, TAG_PAGE_PREVIEW_ID } from "../../src/site/previewPage";
import type { Article, BlogData, LayoutConfig, TemplateStore } from "../../src/site/types";
import { builtinStore } from "./diskTemplates";

export const THEME_IDS = ["blog1", "blog2", "blog3", "blog4", "blog5", "blog6", "media1", "media2", "media3", "wp-like", "wp-like2"] as const;
export const BLOCK_IDS = [
  "article-body", "comments", "content-block", "custom-html", "form-block", "header-content", "nav-links",
  "nav-menu", "profile", "recent-posts", "share-buttons", "taxonomy", "toc",
] as const;

/** Code that breaks a script literal or a page placeholder if carried naively. */
export const TRICKY_CODE = '<p class="tl-test-custom">Tick ` ${x} \\ {{site_title}} </script> done</p>';
export const PROJECT_ID = 1765000000;
export const POST_COUNT = 23;

const POST_BODY =
  "<p>Intro.</p><h2>First heading</h2><p>a</p><h3>Inner heading</h3><p>b</p><h4>Deep heading</h4>" +
  '<h2 id="kept-id">Second heading</h2><p>c</p>';

function layoutWithEveryBlock(base: LayoutConfig): LayoutConfig {
  const layout: LayoutConfig = structuredClone(base);
  layout.site_max_width = 1100;
  layout.header_rows = [{ blocks: ["header-content-1"] }, { blocks: ["nav-links-1"] }];
  layout.footer_rows = [{ blocks: ["content-block-1"] }];
  layout.columns = [
    { width: "1fr", blocks: [], rows: ["toc-1", "article-body-1", "share-buttons-1", "comments-1", "form-block-1", "custom-html-1"].map((id) => ({ blocks: [id] })) },
    { width: "280px", blocks: [], rows: ["profile-1", "recent-posts-1", "taxonomy-1", "taxonomy-2", "nav-menu-1"].map((id) => ({ blocks: [id] })) },
  ];
  const patch = (id: string, settings: Record<string, string>) => {
    let entry = layout.blocks.find((b) => b.id === id);
    if (!entry) layout.blocks.push((entry = { id, visible: true, design_html: null, metadata: {} }));
    entry.metadata = { ...(entry.metadata ?? {}), ...settings };
  };
  patch("custom-html-1", { html_code: TRICKY_CODE, embed_mode: "direct" });
  patch("recent-posts-1", { recent_posts_limit: "30", display_page_size: "10", bottom_action: "pagination", thumbnail_position: "left" });
  patch("comments-1", { comments_load_trigger: "always", comments_initial_limit: "5", comments_next_limit: "5", show_email_field: "true" });
  patch("share-buttons-1", { enable_line: "false" });
  patch("nav-links-1", { nav_links_config_json: JSON.stringify({ about: { visible: false, label: "" }, contact: { visible: true, label: "Write to us" } }) });
  patch("form-block-1", { form_id: "abc", form_name: "Contact" });
  patch("toc-1", { toc_depth: "h3" });
  patch("taxonomy-1", { tags_limit: "10" });
  patch("taxonomy-2", { tags_limit: "10" });
  return layout;
}

export function blockSite(): BlogData {
  // The interface's record types are wider than the generator's; the generator reads what it declares.
  const site = getInitialBlogData("Quiet Notes", "en", new Date(Date.UTC(2026, 2, 1))) as unknown as BlogData;
  site.project_id = PROJECT_ID;
  site.layout = layoutWithEveryBlock(site.layout!);
  const post = (id: number, slug: string, day: number): Article => ({
    id, slug, title: `Post ${id}`, content: POST_BODY, date: `2026-02-${String(day).padStart(2, "0")}`, excerpt: `Excerpt ${id}`,
    status: 1, article_type: 1, taxonomies: { tag: ["alpha", id % 2 ? "odd" : "even"], category: ["Notes"] }, use_custom_layout: 0, layout: null,
  });
  const articles: Article[] = [
    { id: 0, slug: "", title: "Welcome", content: "<p>Home</p>", excerpt: "Home page", date: "2026-01-01", status: 1, article_type: 0, taxonomies: {}, use_custom_layout: 0, layout: null },
    { id: 2, slug: "about", title: "About", content: "<p>About us</p>", date: "2026-01-02", status: 1, article_type: 2, taxonomies: {}, use_custom_layout: 0, layout: null },
    { id: 3, slug: "contact", title: "Contact", content: "<p>Write</p>", date: "2026-01-03", status: 1, article_type: 2, taxonomies: {}, use_custom_layout: 0, layout: null },
  ];
  for (let i = 0; i < POST_COUNT; i++) articles.push(post(100 + i, `post-${100 + i}`, 1 + i));
  site.articles = articles;
  return site;
}

export function siteEnv(overrides: Partial<SiteEnv> = {}): SiteEnv {
  return makeSiteEnv({ lang: "en", target: "site", ...overrides });
}

/** The site build's loader scripts in place of the theme-engine placeholder. */
export function loaderScripts(projectId: number | string, articleId: number): string {
  return (
    `<script>window.SiteData=window.SiteData||{};window.SiteData.project_id=${jsonForScript(projectId)};window.SiteData.article=${jsonForScript({ id: articleId })};</script>` +
    `<script>window.addEventListener("load",function(){document.body.classList.add("loaded");});</script>`
  );
}

function withLoader(html: string, projectId: number | string, articleId: number): string {
  const at = html.indexOf("{{theme_engine}}");
  return at < 0 ? html : html.slice(0, at) + loaderScripts(projectId, articleId) + html.slice(at + "{{theme_engine}}".length);
}

export type PageKind = "home" | "post" | "page" | "tag" | "404";
export const PAGE_KINDS: PageKind[] = ["home", "post", "page", "tag", "404"];

function withTheme(site: BlogData, themeId: string): BlogData {
  const copy = structuredClone(site);
  copy.layout!.custom_theme = themeId;
  return copy;
}

/** One published page of a kind, under a theme. */
export async function pageOf(kind: PageKind, themeId: string, options: { site?: BlogData; templates?: TemplateStore; env?: SiteEnv; layout?: LayoutConfig } = {}): Promise<string> {
  const site = withTheme(options.site ?? blockSite(), themeId);
  const templates = options.templates ?? builtinStore();
  const env = options.env ?? siteEnv();
  const find = (slug: string) => site.articles.find((a) => a.slug === slug)!;
  const host = "quiet-notes.example.workers.dev";
  switch (kind) {
    case "home":
      return withLoader(await buildPageHtml(site, find(""), templates, options.layout, [], host, env), site.project_id, 0);
    case "post":
      return withLoader(await buildPageHtml(site, find("post-100"), templates, options.layout, [], host, env), site.project_id, 100);
    case "page":
      return withLoader(await buildPageHtml(site, find("about"), templates, options.layout, [], host, env), site.project_id, 2);
    case "tag":
      return withLoader(await renderPreviewPage(site, TAG_PAGE_PREVIEW_ID, templates, "preview", options.layout, 1, [], env), site.project_id, 0);
    case "404": {
      const record: Article = {
        id: 404, slug: "404", title: env.t("LABEL_404_TITLE"), excerpt: env.t("LABEL_404_DESCRIPTION"), date: "", status: 1, article_type: 2,
        content: notFoundBlock(env.t("LABEL_404_TITLE"), env.t("LABEL_404_DESCRIPTION"), env.t("BTN_404_GO_HOME")), taxonomies: {},
      };
      return withLoader(await buildPageHtml(site, record, templates, options.layout, [], host, env), site.project_id, 404);
    }
  }
}

/** A block's settings panel on a page of its own, with the host contract stubbed and window messages recorded. */
export function panelPage(blockId: string, settings: Record<string, string>, env: SiteEnv = siteEnv()): string {
  const type = blockId.replace(/-\d+$/, "");
  const text = builtinStore()[`${type}.html`] ?? "";
  const panel = text.match(/<!-- EDITOR_UI -->([\s\S]*?)<!-- \/EDITOR_UI -->/)?.[1] ?? "";
  const filled = panel.replace(/\{\{trans\.t\((['"])([A-Z0-9_]+)\1\)\}\}/g, (_all, _q, key: string) => env.t(key));
  const host =
    `<script>window.__CURRENT_BLOCK_ID__=${jsonForScript(blockId)};window.__CURRENT_BLOCK_METADATA__=${jsonForScript(settings)};` +
    `window.trans={t:function(k){return k;}};window.cms={activeTaxonomies:[{id:"tag",label:"Tags"},{id:"topic",label:"Topics"}]};` +
    `window.mediaService={resolvePreviewSrc:function(){return "";}};window.__messages=[];window.addEventListener("message",function(e){window.__messages.push(e.data);});</script>`;
  return `<!DOCTYPE html><html><head><meta charset="UTF-8"></head><body>${host}${filled}</body></html>`;
}
