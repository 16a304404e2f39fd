// A small theme, a few block templates and a site to build pages from.
import { makeSiteEnv, type SiteEnv } from "../../src/site/env";
import type { Article, BlogData, LayoutConfig, TemplateStore } from "../../src/site/types";

export const THEME = `<!DOCTYPE html>
<html lang="ja">
<head>
<meta charset="UTF-8">
<meta name="viewport" content="width=device-width,initial-scale=1.0">
<title>{{page_title}}</title>
<meta name="description" content="{{page_description}}">
<link rel="icon" href="{{metadata.favicon}}">
{{og_tags}}
{{FONT_LOAD_LINK}}
<style>body{font-family:{{SITE_BODY_FONT}},sans-serif}body.loaded{ {{SITE_BACKGROUND_IMAGE_CSS}} }.site-wrap{max-width:{{site_max_width}}px}.fade{opacity:0}</style>
</head>
<body data-type="{{ARTICLE_TYPE}}" data-id="{{ARTICLE_ID}}" data-project="{{PROJECT_ID}}">
{{body}}
{{theme_engine}}
</body>
</html>`;

export const TEMPLATES: TemplateStore = {
  "article-body.html": `<!-- BLOCK_NAME: Article body -->
<article class="post-single"><h1 class="post-title">{{ARTICLE_TITLE_SLOT}}</h1><div class="post-body">{{ARTICLE_CONTENT_SLOT}}</div></article>`,
  "header-content.html": `<!-- BLOCK_NAME: Header -->
<div class="site-title"><a href="/">{{metadata.header_text||'My Site'}}</a></div>`,
  "comments.html": `<div class="tl-comments-block"><h3>{{LABEL_COMMENTS}}</h3><!-- IF_META_TRUE:show_email_field --><input type="email"><!-- /IF_META_TRUE:show_email_field --></div>`,
  "taxonomy.html": `<!-- BLOCK_TYPE: taxonomy -->
<div class="widget"><h2 class="widget__title">{{metadata.tags_title}}</h2><div class="widget__tags"><!-- LOOP_TAGS --><a href="/{{metadata.taxonomy_prefix||'tag'}}/{{tag.url_encoded}}" class="post-tag">{{tag.name}} ({{tag.count}})</a><!-- /LOOP_TAGS --></div></div>`,
  "recent-posts.html": `<!-- BLOCK_TYPE: recent-posts -->
<div class="widget"><h2 class="widget__title">{{metadata.widget_title}}</h2><ul><!-- LOOP_POSTS --><li><a href="/{{post.slug}}">{{post.title}}</a> <span>{{post.date}}</span></li><!-- /LOOP_POSTS --></ul></div>`,
  "content-block.html": `<footer-text>{{metadata.footer_text}}</footer-text>`,
  "wp-like.html": THEME,
};

export const SITE_LAYOUT: LayoutConfig = {
  id: "default",
  name: "Default",
  site_max_width: 1100,
  header_rows: [{ blocks: ["header-content-1", "nav-links-1"] }],
  footer_rows: [{ blocks: ["content-block-1"] }],
  columns: [
    { width: "1fr", blocks: [], rows: [{ blocks: ["article-body-1"] }, { blocks: ["comments-1"] }] },
    { width: "280px", blocks: [], rows: [{ blocks: ["taxonomy-1"] }, { blocks: ["recent-posts-1"] }] },
  ],
  blocks: [
    { id: "header-content-1", visible: true, design_html: null, metadata: { header_text: "Quiet Notes" } },
    { id: "nav-links-1", visible: true, design_html: null, metadata: {} },
    { id: "content-block-1", visible: true, design_html: null, metadata: { footer_text: "© 2026" } },
    {
      id: "article-body-1",
      visible: true,
      design_html: null,
      metadata: {
        block_layout_order: '["breadcrumbs","content","categories","tags","date"]',
        breadcrumbs_visible: "true",
        date_visible: "true",
        content_visible: "true",
        tags_visible: "true",
        categories_visible: "true",
      },
    },
    { id: "comments-1", visible: true, design_html: null, metadata: { show_email_field: "false" } },
    { id: "taxonomy-1", visible: true, design_html: null, metadata: { tags_title: "Tags", tags_limit: "10", taxonomy_id: "tag", taxonomy_prefix: "tag" } },
    { id: "recent-posts-1", visible: true, design_html: null, metadata: { widget_title: "Recent", recent_posts_limit: "5" } },
  ],
};

export function article(overrides: Partial<Article> & { id: number }): Article {
  return {
    slug: `post-${overrides.id}`,
    title: `Post ${overrides.id}`,
    content: `<p>Body ${overrides.id}</p>`,
    date: "2026-01-01",
    excerpt: "",
    status: 1,
    article_type: 1,
    taxonomies: {},
    use_custom_layout: 0,
    layout: null,
    ...overrides,
  };
}

export function makeSite(overrides: Partial<BlogData> = {}): BlogData {
  return {
    project_id: 1765000000,
    site_title: "Quiet Notes",
    site_description: "A small site",
    layout: structuredClone(SITE_LAYOUT),
    layouts: {},
    custom_site_data: { SITE_BODY_FONT: "system-ui", FONT_LOAD_LINK: "" },
    adsense_code: "",
    articles: [
      article({ id: 0, slug: "", title: "Welcome", article_type: 0, content: "<p>Home</p>", excerpt: "Home page" }),
      article({ id: 1, slug: "first", title: "First post", date: "2026-03-02", excerpt: "The first", taxonomies: { category: ["News"], tag: ["a", "b"] } }),
      article({ id: 2, slug: "second", title: "Second post", date: "2026-03-05", taxonomies: { tag: ["a"] } }),
      article({ id: 3, slug: "about", title: "About", article_type: 2 }),
      article({ id: 4, slug: "draft", title: "Draft", status: 0, taxonomies: { tag: ["hidden"] } }),
    ],
    ...overrides,
  };
}

export const TEXTS: Record<string, string> = {
  LABEL_BREADCRUMBS_HOME: "Home",
  LABEL_READ_THIS_POST: "Read More →",
  LABEL_TAG_POST_LIST_HEADER: "{tag}",
  LABEL_TAG_POST_LIST_HEADER_SIMPLE: "{tag}",
  LABEL_TAG_PAGE_DESCRIPTION: "Articles related to {tag}.",
  LABEL_TAG_INDEX_TITLE: "Posts tagged with: {}",
  LABEL_404_TITLE: "Page not found",
  LABEL_404_DESCRIPTION: "This article might be deleted or private.",
  BTN_404_GO_HOME: "Back to Home",
  COL_CATEGORY: "Category",
  LABEL_TAG_REASON: "Tag",
  BTN_LOAD_MORE_ARTICLES: "Load more",
  TOC_TITLE: "Table of Contents",
  RECENT_POSTS_DEFAULT_TITLE: "Recent Posts",
  HELLO: "Hello",
};

export function testEnv(overrides: Partial<SiteEnv> = {}): SiteEnv {
  return makeSiteEnv({
    t: (key) => TEXTS[key] ?? key,
    getDefaultMetadataValue: (name) => ({ toc_title: "TOC_TITLE", widget_title: "RECENT_POSTS_DEFAULT_TITLE", tags_title: "Tags", toc_depth: "h3" })[name] ?? "",
    ...overrides,
  });
}
