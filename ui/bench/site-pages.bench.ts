// Pages per second for assembling article pages with a theme and a layout.
// Run: cd ui && npx esbuild bench/site-pages.bench.ts --bundle --platform=node --format=esm --log-level=warning | node --input-type=module
// Optional first argument: the number of pages (default 10000).
import { buildPageHtml } from "../src/site/pageHtml";
import { makeSiteEnv } from "../src/site/env";
import type { Article, BlogData, LayoutConfig, TemplateStore } from "../src/site/types";

const THEME = `<!DOCTYPE html><html lang="ja"><head><meta charset="UTF-8"><title>{{page_title}}</title>
<meta name="description" content="{{page_description}}"><link rel="icon" href="{{metadata.favicon}}">
{{og_tags}}
{{FONT_LOAD_LINK}}
<style>${"body{font-family:{{SITE_BODY_FONT}},sans-serif}.x{color:#333;padding:4px;margin:2px}".repeat(60)}body.loaded{ {{SITE_BACKGROUND_IMAGE_CSS}} }.site-wrap{max-width:{{site_max_width}}px}</style>
</head><body>{{body}}{{theme_engine}}</body></html>`;

const TEMPLATES: TemplateStore = {
  "wp-like.html": THEME,
  "article-body.html": `<!-- BLOCK_NAME: Body --><article class="post-single"><h1 class="post-title">{{ARTICLE_TITLE_SLOT}}</h1><div class="post-body">{{ARTICLE_CONTENT_SLOT}}</div></article>`,
  "header-content.html": `<!-- BLOCK_NAME: Header --><div class="site-title"><a href="/">{{metadata.header_text||'Site'}}</a><p>{{metadata.header_desc}}</p></div>`,
  "taxonomy.html": `<!-- BLOCK_TYPE: taxonomy --><div class="widget"><h2>{{metadata.tags_title}}</h2><!-- LOOP_TAGS --><a href="/tag/{{tag.url_encoded}}">{{tag.name}} ({{tag.count}})</a><!-- /LOOP_TAGS --></div>`,
  "recent-posts.html": `<!-- BLOCK_TYPE: recent-posts --><div class="widget"><h2>{{metadata.widget_title}}</h2><!-- LOOP_POSTS --><a href="/{{post.slug}}">{{post.title}}</a><!-- /LOOP_POSTS --></div>`,
  "comments.html": `<div class="tl-comments-block"><h3>{{LABEL_COMMENTS}}</h3><!-- IF_META_TRUE:show_email_field --><input type="email"><!-- /IF_META_TRUE:show_email_field --><!-- EDITOR_UI --><div>panel</div><!-- /EDITOR_UI --></div>`,
  "content-block.html": `<p>{{metadata.footer_text}}</p>`,
  "profile.html": `<div class="widget"><h2>{{metadata.profile_name||'Owner'}}</h2><p>{{metadata.profile_bio}}</p></div>`,
};

const LAYOUT: LayoutConfig = {
  site_max_width: 1200,
  header_rows: [{ blocks: ["header-content-1", "nav-links-1"] }],
  footer_rows: [{ blocks: ["content-block-1"] }],
  columns: [
    { width: "1fr", rows: [{ blocks: ["article-body-1"] }, { blocks: ["comments-1"] }] },
    { width: "280px", rows: [{ blocks: ["profile-1"] }, { blocks: ["taxonomy-1"] }, { blocks: ["recent-posts-1"] }] },
  ],
  blocks: [
    { id: "header-content-1", visible: true, metadata: { header_text: "Bench", header_desc: "Pages per second" } },
    { id: "article-body-1", visible: true, metadata: { block_layout_order: '["breadcrumbs","content","categories","tags","date"]' } },
    { id: "comments-1", visible: true, metadata: { show_email_field: "true" } },
    { id: "taxonomy-1", visible: true, metadata: { tags_limit: "20", taxonomy_id: "tag", tags_title: "Tags" } },
    { id: "recent-posts-1", visible: true, metadata: { recent_posts_limit: "5", widget_title: "Recent" } },
  ],
};

const count = Number(process.argv[2] ?? 10000);
const paragraph = "<p>" + "Lorem ipsum dolor sit amet, consectetur adipiscing elit. ".repeat(8) + "</p>";
const articles: Article[] = Array.from({ length: 200 }, (_, i) => ({
  id: i + 1,
  slug: `post-${i + 1}`,
  title: `Post number ${i + 1}`,
  content: paragraph.repeat(6) + `<img data-hash="0123456789abcdef">`,
  date: `2026-${String((i % 12) + 1).padStart(2, "0")}-${String((i % 28) + 1).padStart(2, "0")}`,
  excerpt: "An excerpt",
  status: 1,
  article_type: i % 10 === 0 ? 2 : 1,
  taxonomies: { tag: [`tag${i % 15}`, `tag${i % 7}`], category: [`cat${i % 4}`] },
}));
const site: BlogData = {
  project_id: 1765000000,
  site_title: "Bench",
  site_description: "A site for measuring",
  layout: LAYOUT,
  custom_site_data: { SITE_BODY_FONT: "system-ui", FONT_LOAD_LINK: "", LABEL_TAGS: "Tags" },
  articles,
};
const env = makeSiteEnv({ target: "site" });

async function run(n: number): Promise<number> {
  let bytes = 0;
  for (let i = 0; i < n; i++) bytes += (await buildPageHtml(site, articles[i % articles.length], TEMPLATES, null, null, "bench.example.workers.dev", env)).length;
  return bytes;
}

await run(200); // warm-up
const started = performance.now();
const bytes = await run(count);
const seconds = (performance.now() - started) / 1000;
console.log(`site-pages: ${count} pages in ${seconds.toFixed(2)} s = ${Math.round(count / seconds)} pages/s (${(bytes / count / 1024).toFixed(1)} KiB per page)`);
