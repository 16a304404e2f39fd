import { describe, expect, it } from "vitest";
import { columnPreset, previewAssetList, themeTextFor } from "../../src/preview/previewBuilders";
import { frameRequest } from "../../src/preview/frameMessages";
import { buildThemeEngineScript, withThemeEngine } from "../../src/preview/themeEngine";

describe("preview building parts", () => {
  it("turns resolved files into hashes and format codes by their last extension", () => {
    expect(previewAssetList([
      { file_name: "0123456789abcdef.png", absolute_path: "/a" },
      { file_name: "0123456789abcdef_large.webp" },
      { file_name: "photo.JPEG" },
      { file_name: "a.b.gif" },
      { file_name: "vector.svg" },
      { file_name: "x.avif" },
      { file_name: "odd.tiff" },
      { file_name: "" },
      {},
    ])).toEqual([
      { asset_hash: "0123456789abcdef", target_format: 2 },
      { asset_hash: "0123456789abcdef_large", target_format: 1 },
      { asset_hash: "photo", target_format: 3 },
      { asset_hash: "a.b", target_format: 4 },
      { asset_hash: "vector", target_format: 5 },
      { asset_hash: "x", target_format: 6 },
      { asset_hash: "odd", target_format: 1 },
    ]);
    expect(previewAssetList(null)).toEqual([]);
  });

  it("takes the column preset of the language, else English, else none at 1200 px", () => {
    const two = columnPreset("ja", 2);
    expect(two.site_max_width).toBe(1200);
    expect(two.columns).toHaveLength(2);
    two.columns.push(two.columns[0]);
    expect(columnPreset("ja", 2).columns).toHaveLength(2);
    expect(columnPreset("fr", 3).columns).toHaveLength(3);
    expect(columnPreset("en", 7)).toEqual({ columns: [], site_max_width: 1200 });
  });

  it.each([
    ["the stored theme", { "blog1.html": "B1", "wp-like.html": "WP" }, "blog1", "B1"],
    ["a theme without text falls back to the standard one", { "wp-like.html": "WP" }, "gone", "WP"],
    ["nothing at all", {}, "gone", ""],
  ])("theme text: %s", (_name, store, id, expected) => {
    expect(themeTextFor(store, id)).toBe(expected);
  });

  it.each<[string, unknown, unknown]>([
    ["an edit", { type: "preview-content-update", title: "T", content: "<p>x</p>" }, { type: "preview-content-update", title: "T", content: "<p>x</p>" }],
    ["a save request without texts", { type: "preview-request-save" }, { type: "preview-request-save", title: "", content: "" }],
    ["an unknown type", { type: "invoke", cmd: "delete_project" }, null],
    ["a title that is not text", { type: "preview-content-update", title: { toString: 1 } }, null],
    ["not an object", "preview-request-save", null],
    ["nothing", null, null],
  ])("frame messages: %s", (_name, data, expected) => {
    expect(frameRequest(data)).toEqual(expected);
  });

  it("puts one script in place of every placeholder, with no closing tag inside it", () => {
    const script = buildThemeEngineScript();
    expect(script.startsWith("<script>")).toBe(true);
    expect(script.indexOf("</script>")).toBe(script.length - "</script>".length);
    expect(withThemeEngine("a{{theme_engine}}b{{theme_engine}}").split(script)).toEqual(["a", "b", ""]);
  });
});

describe("a theme previewed over a site", () => {
  it.each(["generated", "blog1"])("keeps the page's body and data intact when the theme text travels in the page data (%s)", async (which) => {
    const { renderPreviewPage, openOpacity } = await import("../../src/site/previewPage");
    const { makeSite, TEMPLATES, testEnv } = await import("../site/fixtures");
    const { generateThemeHtml, DEFAULT_THEME_PARAMS } = await import("../../src/design/themeStyle");
    const fs = await import("node:fs");
    const path = await import("node:path");
    const theme = which === "generated"
      ? generateThemeHtml({ ...DEFAULT_THEME_PARAMS })
      : fs.readFileSync(path.resolve(__dirname, "../../src/templates/themes/blog1.html"), "utf8");
    const site = makeSite();
    const layout = { ...site.layout!, id: "simulated_layout", custom_template_html: theme };
    const html = withThemeEngine(await renderPreviewPage({ ...site, layout }, 1, TEMPLATES, "preview", layout, 1, [], testEnv()));
    const data = /<script>window\.__PREVIEW_SITE_DATA__ = (.*?);<\/script>/s.exec(html);
    expect(data).not.toBeNull();
    // (Previews open faded-in elements at once, the data's copy included.)
    expect(JSON.parse(data![1]).custom_theme_html).toBe(openOpacity(theme));
    expect(html).toContain('id="preview-article-body"');
    expect(html.slice(html.indexOf("<body"))).not.toMatch(/\{\{[A-Za-z_.]+\}\}/);
    expect(html.split(buildThemeEngineScript())).toHaveLength(2);
  });
});
