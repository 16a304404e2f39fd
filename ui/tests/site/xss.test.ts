// Text the user typed never reaches a generated page as markup.
import { describe, expect, it } from "vitest";
import { buildPageHtml } from "../../src/site/pageHtml";
import { renderPreviewPage } from "../../src/site/previewPage";
import { renderTaxonomyPages } from "../../src/site/taxonomyPages";
import type { BlogData } from "../../src/site/types";
import { builtinStore } from "../blocks/diskTemplates";
import { article, makeSite, TEMPLATES, testEnv } from "./fixtures";

const PAYLOADS = [`<img src=x onerror=alert(1)>`, `"><script>alert(1)</script>`, `'><svg onload=alert(1)>`, `{{body}}`];

/** No live markup made from a payload: no tag with an event handler, no script element of ours. */
function assertInert(html: string, payload: string) {
  expect(html).not.toContain(payload);
  expect(html).not.toMatch(/<img src=x onerror/i);
  expect(html).not.toMatch(/<script>alert/i);
  expect(html).not.toMatch(/<svg onload/i);
  expect(html).not.toMatch(/["']\s*><script/i);
}

function siteWith(payload: string): BlogData {
  const site = makeSite({ site_title: `Site ${payload}`, site_description: `Desc ${payload}` });
  const post = site.articles[1];
  post.title = `Title ${payload}`;
  post.excerpt = `Excerpt ${payload}`;
  post.taxonomies = { tag: [`tag${payload}`], category: [`cat${payload}`] };
  post.slug = "first";
  site.articles[3].title = `Page ${payload}`;
  return site;
}

describe.each(PAYLOADS)("payload %s", (payload) => {
  it("stays text in an article page", async () => {
    const site = siteWith(payload);
    assertInert(await buildPageHtml(site, site.articles[1], TEMPLATES, null, null, "example.test", testEnv({ target: "site" })), payload);
  });

  it("stays text in the home page", async () => {
    const site = siteWith(payload);
    assertInert(await buildPageHtml(site, site.articles[0], TEMPLATES, null, null, "example.test", testEnv({ target: "site" })), payload);
  });

  it("stays text in previews of the article, the tag page and the 404 page", async () => {
    const site = siteWith(payload);
    const env = testEnv({ t: (k) => (k === "LABEL_404_TITLE" ? `Lost ${payload}` : k === "LABEL_TAG_POST_LIST_HEADER" ? "{tag}" : k) });
    for (const id of [1, -100, -101]) {
      const html = await renderPreviewPage(site, id, TEMPLATES, "preview", null, 1, null, env);
      const withoutData = html.replace(/<script>window\.__PREVIEW_SITE_DATA__[\s\S]*?<\/script>/, "");
      assertInert(withoutData, payload);
      expect(html).not.toMatch(/__PREVIEW_SITE_DATA__ = [^\n]*<\/script>[^\n]*<\/script>/);
    }
  });

  it("stays text in taxonomy pages", () => {
    const site = siteWith(payload);
    const term = `t${payload.replace(/\//g, "")}`;
    const layout = { columns: [], blocks: [{ id: "taxonomy-1", metadata: { taxonomy_id: "tag", show_post_tags: "true", show_date: "true" } }] };
    const pages = renderTaxonomyPages(site, { [term]: 1 }, "tag", "tag", layout, { 1: [term, `x${payload}`] }, testEnv());
    expect(pages).toHaveLength(1);
    assertInert(pages[0].html, payload);
  });
});

describe("the site name in the built-in header", () => {
  const name = `Harbour ☕ <b>Notes</b>`;
  const headerSite = (settings: Record<string, string>) => {
    const site = makeSite();
    site.layout!.blocks!.find((b) => b.id === "header-content-1")!.metadata = settings;
    return site;
  };

  it.each([
    ["the text header", { header_type: "text", header_text: name, header_desc: `Since 2020 <i>by</i> us` }],
    ["the logo's alternative text", { header_type: "logo", header_text: `${name}" onload="x`, header_logo: "/logo.png" }],
  ])("is shown as typed in %s", async (_case, settings) => {
    const site = headerSite(settings);
    const html = await buildPageHtml(site, site.articles[1], builtinStore(), null, null, "example.test", testEnv({ target: "site" }));
    expect(html).not.toContain("<b>Notes</b>");
    expect(html).not.toContain("<i>by</i>");
    expect(html).not.toMatch(/alt="[^"]*"\s*onload=/);
    expect(html).toContain("Harbour ☕ &lt;b&gt;Notes&lt;/b&gt;");
  });
});

describe("script-embedded JSON", () => {
  it("cannot close the preview data script", async () => {
    const site = makeSite({ articles: [article({ id: 1, content: "</script><script>alert(1)</script>\u2028" })] });
    const html = await renderPreviewPage(site, 1, TEMPLATES, "preview", null, 1, null, testEnv());
    const script = /<script>window\.__PREVIEW_SITE_DATA__ = ([^\n]*);<\/script>/.exec(html);
    expect(script).not.toBeNull();
    expect(script![1]).not.toContain("</script");
    expect(script![1]).not.toContain("\u2028");
    expect(JSON.parse(script![1]).article.content).toBe("</script><script>alert(1)</script>\u2028");
  });
});
