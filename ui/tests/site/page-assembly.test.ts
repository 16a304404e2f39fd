import { createHash } from "node:crypto";
import { describe, expect, it } from "vitest";
import { renderArticleBody } from "../../src/site/articleBody";
import { renderLayoutBody } from "../../src/site/layoutBody";
import { buildPageHtml, chooseLayout, insertAdsense } from "../../src/site/pageHtml";
import { previewDate, renderPreviewPage, LOADING_PAGE } from "../../src/site/previewPage";
import { sanitizeThemeTemplate } from "../../src/site/sanitizeThemeTemplate";
import type { LayoutConfig } from "../../src/site/types";
import { article, makeSite, SITE_LAYOUT, TEMPLATES, testEnv } from "./fixtures";

const env = testEnv();
const ORDER = { block_layout_order: '["breadcrumbs","content","categories","tags","date"]' };
const sha = (text: string) => createHash("sha256").update(text, "utf8").digest("hex");

describe("renderLayoutBody", () => {
  const layout = (columns: string[], extra: Partial<LayoutConfig> = {}): LayoutConfig => ({
    columns: columns.map((width, i) => ({ width, rows: [{ blocks: [`b${i}`] }] })),
    blocks: [],
    ...extra,
  });

  it("orders 1fr columns first on narrow screens", async () => {
    const html = await renderLayoutBody(layout(["1fr", "280px", "1fr", "200px"]), {}, env);
    expect(html).toContain(".content-grid .col-0 { order: 1; } .content-grid .col-1 { order: 2; } .content-grid .col-2 { order: 1; } .content-grid .col-3 { order: 3; }");
    expect(html).toContain('style="--grid-columns:1fr 280px 1fr 200px;"');
  });

  it("has no style element and empty columns without blocks", async () => {
    expect(await renderLayoutBody({ columns: [], blocks: [] }, {}, env)).toBe('<main class="site-wrap"><div class="content-grid" style="--grid-columns:;"></div></main>');
    const html = await renderLayoutBody(layout(["1fr"]), {}, env);
    expect(html).toContain('<div class="layout-column col-0" style="display:flex; flex-direction:column; gap:1.5rem;"></div>');
  });

  it("renders an id placed twice twice, skips hidden blocks and renders ids without entries", async () => {
    const l: LayoutConfig = {
      header_rows: [{ blocks: ["x", "hidden"] }],
      footer_blocks: ["x"],
      columns: [],
      blocks: [{ id: "hidden", visible: false, metadata: {} }],
    };
    const html = await renderLayoutBody(l, { x: "X", hidden: "H" }, env);
    // Both copies render; the second gets an id of its own.
    expect(html.match(/<div class="tl-block-wrapper" id="tl-block-x[^"]*"/g)).toEqual([
      '<div class="tl-block-wrapper" id="tl-block-x"',
      '<div class="tl-block-wrapper" id="tl-block-x-x"',
    ]);
    expect(html).not.toContain("tl-block-hidden");
    expect(html).toContain('<div class="site-header-container"><header class="site-header"><div class="site-wrap"><div class="layout-row"');
    expect(html).toContain('<div class="site-footer-container"><footer class="site-footer">');
  });

  it("checks the digest of blocks that carry a hash", async () => {
    const text = "<p>{{metadata.a}}</p>";
    const l = (hash: string): LayoutConfig => ({ header_rows: [{ blocks: ["b-1"] }], columns: [], blocks: [{ id: "b-1", visible: true, metadata: { a: "ok", hash } }] });
    expect(await renderLayoutBody(l(sha(text)), { "b-1": text }, env)).toContain("<p>ok</p>");
    const warned = await renderLayoutBody(l("0".repeat(64)), { "b-1": text }, env);
    expect(warned).toContain("⚠️ Integrity Verification Failed: Block [b-1] has been modified or corrupted!");
    expect(warned).not.toContain("<p>ok</p>");
  });

  it("passes the column count to the compile step", async () => {
    const html = await renderLayoutBody(layout(["1fr", "280px"]), { b0: "{{metadata.columns_count}}" }, env);
    expect(html).toContain('min-width:0;">2</div>');
  });
});

describe("renderArticleBody", () => {
  const body = (settings: Record<string, string>, taxonomies: Record<string, string[]> = {}, slug = "s") =>
    renderArticleBody("<h1>{{ARTICLE_TITLE}}</h1><div>{{ARTICLE_CONTENT}}</div>", "2026-01-01", "T", "<p>C</p>", slug, taxonomies, settings, undefined, env);

  it("renders taxonomies after the content in the default order", () => {
    const html = body(ORDER, { category: ["News"], tag: ["a", " "] });
    const content = html.indexOf("<p>C</p>");
    const categories = html.indexOf('<div class="post-categories tl-post-categories"');
    const tags = html.indexOf('<div class="post-tags tl-post-tags"');
    expect(content).toBeLessThan(categories);
    expect(categories).toBeLessThan(tags);
    expect(html).toContain('<a href="/category/News" class="post-category tl-post-category post-tag">News</a>');
    expect(html.match(/href="\/tag\//g)).toHaveLength(1);
    expect(html.indexOf("post-date")).toBeGreaterThan(tags);
    expect(html).toContain('<a href="/" style="color:inherit; text-decoration:none;">Home</a> ＞ <span style="color:var(--ink);">T</span>');
  });

  it("leaves out hidden parts", () => {
    const html = body({ ...ORDER, categories_visible: "false", breadcrumbs_visible: "false" }, { category: ["News"] });
    expect(html).not.toContain("post-categories");
    expect(html).not.toContain("breadcrumbs");
  });

  it("inserts an unknown taxonomy before the content", () => {
    const html = body(ORDER, { series: ["S1"] });
    expect(html.indexOf('class="post-seriess tl-post-seriess"')).toBeLessThan(html.indexOf("<p>C</p>"));
    expect(html).toContain('href="/series/S1"');
  });

  it("has no breadcrumbs without a slug", () => {
    expect(body(ORDER, {}, "")).not.toContain("breadcrumbs");
  });

  it.each([
    [{}, "Failed to load block_layout_order from database: metadata is missing."],
    [{ block_layout_order: "[oops" }, "Failed to parse block_layout_order from database: JSON parse error."],
  ])("throws on a bad order %#", (settings, message) => {
    expect(() => body(settings)).toThrow(message);
  });

  it("points content images of listed assets to their original files", () => {
    const html = renderArticleBody("{{ARTICLE_CONTENT}}", "", "T", '<img src="/assets/media/0123456789ABCDEF_large.webp"><img src="x.png">', "", {}, { block_layout_order: '["content"]' }, [
      { asset_hash: "0123456789abcdef", target_format: 3 },
    ]);
    expect(html).toBe('<img src="/assets/media/0123456789abcdef.jpg"><img src="x.png">\n');
  });

  it("removes editor-only elements, sections and name headers", () => {
    const template =
      '<!-- BLOCK_NAME: Body -->{{ARTICLE_CONTENT}}<!-- EDITOR_UI -->panel<!-- /EDITOR_UI --><!-- LAYOUT_PREVIEW -->mock<!-- /LAYOUT_PREVIEW -->';
    const content = '<p>keep</p><DIV class="box TL-EDITOR-ONLY"><div>inner</div>x</DIV><div data-editor-only="true">y</div><p>end</p>';
    expect(renderArticleBody(template, "", "T", content, "", {}, { block_layout_order: '["content"]' })).toBe("<p>keep</p><p>end</p>\n");
  });
});

describe("sanitizeThemeTemplate", () => {
  it.each([
    ["script element", "<head><script>alert(1)</script><SCRIPT src=x></SCRIPT></head>", "<head></head>"],
    ["unclosed script", "<p>a</p><script>evil", "<p>a</p>"],
    ["event attributes", `<button onclick="go()" ONMOUSEOVER='x' onload=y class="b">`, `<button class="b">`],
    ["script address", `<a href=" javascript:alert(1)">x</a><img src='JaVaScRiPt:1'>`, `<a href="#">x</a><img src="#">`],
    ["css url", `<div style="background:url( 'javascript:alert(1)')">`, `<div style="background:url("")">`],
    ["a plain theme unchanged", `<p class="on">{{body}}</p><a href="/x">y</a>`, `<p class="on">{{body}}</p><a href="/x">y</a>`],
    ["empty", "", ""],
  ])("%s", (_n, input, expected) => {
    expect(sanitizeThemeTemplate(input)).toBe(expected);
  });
});

describe("buildPageHtml", () => {
  it("throws when the article body has no order", async () => {
    const site = makeSite();
    site.layout!.blocks.find((b) => b.id === "article-body-1")!.metadata = {};
    await expect(buildPageHtml(site, site.articles[1], TEMPLATES, null, null, "example.test", env)).rejects.toThrow(
      "Failed to load block_layout_order from database: metadata is missing.",
    );
  });

  it("writes an apostrophe of the title as a reference in og:title and unchanged in the page title", async () => {
    const site = makeSite();
    site.articles[1].title = "It's here";
    const html = await buildPageHtml(site, site.articles[1], TEMPLATES, null, null, "example.test", env);
    expect(html).toContain("<meta property='og:title' content='It&#x27;s here | Quiet Notes' />");
    expect(html).toContain("<title>It's here | Quiet Notes</title>");
  });

  it("uses the visual-editor layout and the default theme in editor mode", async () => {
    const site = makeSite();
    site.custom_site_data!.EDITOR_MODE = "editor";
    site.articles[1].use_custom_layout = 1;
    site.articles[1].layout = { ...structuredClone(SITE_LAYOUT), custom_theme: "other" };
    const layout = chooseLayout(site, site.articles[1], null);
    expect(layout.site_max_width).toBe(800);
    const html = await buildPageHtml(site, site.articles[1], { ...TEMPLATES, "other.html": "OTHER {{body}}" }, null, null, "h", env);
    expect(html).toContain("max-width:800px");
    expect(html).not.toContain("OTHER");
    expect(html).not.toContain("tl-block-taxonomy-1");
    expect(html).toContain('id="tl-block-article-body"');
  });

  it.each([
    [{}, "<h3>Comments</h3>"],
    [{ LABEL_COMMENTS: "Talk" }, "<h3>Talk</h3>"],
  ])("fills labels, a site setting winning %#", async (settings, expected) => {
    const site = makeSite();
    Object.assign(site.custom_site_data!, settings);
    expect(await buildPageHtml(site, site.articles[1], TEMPLATES, null, null, "h", env)).toContain(expected);
  });

  it("inserts the AdSense code once after each charset spelling", () => {
    const html = insertAdsense(`<meta charset="UTF-8"><meta charset="UTF-8"><meta charset='utf-8'>`, "<ad>");
    expect(html).toBe(`<meta charset="UTF-8">\n<ad><meta charset="UTF-8"><meta charset='utf-8'>\n<ad>`);
    expect(insertAdsense(`<meta charset="latin1">`, "<ad>")).toBe(`<meta charset="latin1">`);
  });

  it("falls back to built-in blocks for page links and to the minimal theme", async () => {
    const site = makeSite();
    const html = await buildPageHtml(site, site.articles[1], { "article-body.html": TEMPLATES["article-body.html"] }, null, null, "h", env);
    expect(html.startsWith("<html><body>")).toBe(true);
    expect(html).toContain('<nav class="site-nav" aria-label="All Pages"><div class="site-nav__inner">');
    expect(html).toContain('<li><a href="/about">About</a></li>');
  });

  it("falls back to the tag cloud and share buttons for the ids without templates", async () => {
    const site = makeSite();
    site.layout!.columns[1].rows!.push({ blocks: ["tags"] }, { blocks: ["share-buttons-1"] }, { blocks: ["privacy-policy-1"] });
    const html = await buildPageHtml(site, site.articles[1], TEMPLATES, null, null, "h", env);
    expect(html).toContain('<div class="widget__tags"><a href="#" class="post-tag">a (2)</a><a href="#" class="post-tag">b (1)</a></div>');
    expect(html).toContain('<div class="widget share-widget"><h2 class="widget__title">Share this article</h2>');
    expect(html).not.toContain("tl-block-privacy-policy-1");
  });

  it("keeps hash settings as hashes in a site build and resolves them in previews", async () => {
    const site = makeSite();
    site.custom_site_data!.LOGO = "0123456789abcdef";
    const templates = { ...TEMPLATES, "wp-like.html": `<img src="{{LOGO}}">{{body}}` };
    const resolve = (h: string) => (h === "0123456789abcdef" ? "asset://localhost/logo.webp" : "");
    const built = await buildPageHtml(site, site.articles[1], templates, null, null, "h", testEnv({ target: "site", resolvePreviewSrc: resolve }));
    expect(built).toContain('<img src="0123456789abcdef">');
    const preview = await buildPageHtml(site, site.articles[1], templates, null, null, "h", testEnv({ resolvePreviewSrc: resolve }));
    expect(preview).toContain('<img src="asset://localhost/logo.webp">');
  });

  it("merges an article's own content column into the site layout", () => {
    const site = makeSite();
    const own: LayoutConfig = {
      columns: [{ width: "1fr", rows: [{ blocks: ["article-body-1"] }, { blocks: ["recent-posts-1"] }] }],
      blocks: [{ id: "taxonomy-1", visible: false }],
      bg_image: "fedcba9876543210",
    };
    const layout = chooseLayout(site, { ...site.articles[1], use_custom_layout: 2, layout: own }, null);
    expect(layout.header_rows).toEqual(SITE_LAYOUT.header_rows);
    expect(layout.columns[0].rows).toEqual(own.columns[0].rows);
    expect(layout.columns[1]).toEqual(SITE_LAYOUT.columns[1]);
    expect(layout.blocks.find((b) => b.id === "taxonomy-1")!.visible).toBe(false);
    expect(layout.bg_image).toBe("fedcba9876543210");
  });
});

describe("renderPreviewPage", () => {
  it("gives the same calendar date for seconds and milliseconds", () => {
    expect(previewDate(1700000000)).toBe(previewDate(1700000000000));
    expect(previewDate("1700000000")).toBe(previewDate(1700000000));
    expect(previewDate(0)).toBe("");
    expect(previewDate(-5)).toBe("");
    expect(previewDate("2026-01-01")).toBe("2026-01-01");
  });

  it("is empty for the tag page of a site without tags and the loading page for an unknown id", async () => {
    const site = makeSite({ articles: [article({ id: 1 })] });
    expect(await renderPreviewPage(site, -100, TEMPLATES, "preview", null, 1, null, env)).toBe("");
    expect(await renderPreviewPage(site, 99, TEMPLATES, "preview", null, 1, null, env)).toBe(LOADING_PAGE);
  });

  it("gives a direct-HTML page as it is", async () => {
    const site = makeSite({ articles: [article({ id: 5, is_direct_html: true, direct_html: "<p>raw {{body}}</p>" })] });
    expect(await renderPreviewPage(site, 5, TEMPLATES, "preview", null, 1, null, env)).toBe("<p>raw {{body}}</p>");
  });

  it("resolves images by data-hash or by the hash in src", async () => {
    const site = makeSite();
    site.articles[1].content = `<img src="/assets/media/0123456789abcdef_large.webp"><img data-hash="fedcba9876543210" src="other.png"><img src="1111111111111111">`;
    const known: Record<string, string> = { "0123456789abcdef": "asset://a.webp", fedcba9876543210: "asset://b.webp" };
    const html = await renderPreviewPage(site, 1, TEMPLATES, "preview", null, 1, null, testEnv({ resolvePreviewSrc: (h) => known[h] ?? "" }));
    expect(html).toContain('<img src="asset://a.webp">');
    expect(html).toContain('<img data-hash="fedcba9876543210" src="asset://b.webp">');
    expect(html).toContain('<img src="1111111111111111">');
  });

  it("opens faded elements and survives a failing preset command", async () => {
    const site = makeSite();
    const html = await renderPreviewPage(site, 1, TEMPLATES, "preview", null, 1, null, testEnv({ getBlockPresets: () => Promise.reject(new Error("x")) }));
    expect(html).toContain(".fade{opacity: 1}");
    expect(html).toContain('"block_presets":[]');
  });
});
