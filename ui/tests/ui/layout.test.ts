import { describe, expect, it, vi } from "vitest";
import {
  SIZE_PRESETS, applyPreset, moveCrop, presetIndexFor, resizeCrop, sourceSizeText, stageBox, wheelZoom,
} from "../../src/media/imageGeometry";
import {
  canvasColumns, normalizeLayout, offeredLayoutNames, placeBlock, presetId, removeFromCanvas, removeInstanceEverywhere, resizedWidth,
  rowSwapTarget, sidewaysSwapTarget, switchColumnCount, instanceParts, isLockedArea, layoutForSave, setBlockSetting,
} from "../../src/layout/layoutOps";
import { buildCreationSettings, offeredTypes, previewLines, type BlockTypeEntry } from "../../src/layout/blockTypes";
import { fileSizeText, isEmbeddable, publicFileLink, siteHost, type FileAsset } from "../../src/layout/fileLinks";
import { FileLibraryState, type FileLibraryHost } from "../../src/components/layout/fileLibrary.svelte";
import { Trans } from "../../src/lib/trans.svelte";
import { editorSection, framePanelDocument, panelMetadata, readPanelRequest } from "../../src/layout/panelHost";
import { decodeDataImage } from "../../src/layout/panelImages";
import { bytesToBase64 } from "../../src/lib/base64";
import { getLayoutPreviewHtml, withoutStyleElements, type PreviewContext } from "../../src/layout/blockPreview";
import { fileStem } from "../../src/media/mediaService.svelte";
import { resolveOriginalAssetFilename } from "../../src/site/assetNames";
import { defaultLayout } from "../../src/lib/defaults";
import { BUILTIN_TEMPLATES } from "../../src/templates";
import type { LayoutConfig } from "../../src/lib/types";

const preset = (key: string) => SIZE_PRESETS.find((p) => p.key === key)!;
const whole = { x: 0, y: 0, width: 0, height: 0 };

describe("image editor geometry", () => {
  it.each([
    ["PRESET_BLOG_EYECATCH", 1000, 500, { x: 24, y: 0, width: 952, height: 500 }, [1200, 630]],
    ["PRESET_AVATAR", 600, 900, { x: 0, y: 150, width: 600, height: 600 }, [400, 400]],
    ["PRESET_BANNER", 1200, 600, { x: 0, y: 225, width: 1200, height: 150 }, [1200, 150]],
  ])("%s on %i x %i centres the largest crop of its aspect", (key, w, h, crop, size) => {
    const result = applyPreset({ width: w, height: h }, preset(key), { ...whole, width: w, height: h });
    expect(result.crop).toEqual(crop);
    expect([result.resizeW, result.resizeH]).toEqual(size);
    expect(result.lockAspect).toBe(true);
  });

  it("the free preset keeps the crop and unlocks the aspect", () => {
    const crop = { x: 3, y: 4, width: 50, height: 60 };
    expect(applyPreset({ width: 100, height: 100 }, preset("PRESET_CUSTOM"), crop)).toEqual({ crop, resizeW: 50, resizeH: 60, lockAspect: false });
    expect(presetIndexFor("", (k) => k)).toBe(0);
    expect(presetIndexFor("PRESET_AVATAR", (k) => k)).toBe(1);
  });

  it("places the box on the stage and keeps the crop inside the image when moved", () => {
    expect(stageBox({ x: 0, y: 0, width: 600, height: 600 })).toMatchObject({ left: 50, top: 25, width: 300, height: 300, scale: 0.5 });
    expect(stageBox({ x: 0, y: 0, width: 952, height: 500 }).width).toBe(350);
    const start = { x: 24, y: 0, width: 952, height: 500 };
    expect(moveCrop(start, 100, 0, 0.5, { width: 1000, height: 500 }).x).toBe(0);
    expect(moveCrop(start, -100, 0, 0.5, { width: 1000, height: 500 }).x).toBe(48);
  });

  it("stops every handle at 24 pixels and at the image edges", () => {
    const image = { width: 600, height: 600 };
    const start = { x: 100, y: 100, width: 200, height: 200 };
    expect(resizeCrop("e", start, -1000, 0, image, null).width).toBe(24);
    expect(resizeCrop("e", start, 1000, 0, image, null).width).toBe(500);
    expect(resizeCrop("w", start, 1000, 0, image, null)).toMatchObject({ x: 276, width: 24 });
    expect(resizeCrop("w", start, -1000, 0, image, null)).toMatchObject({ x: 0, width: 300 });
    expect(resizeCrop("n", start, 0, -1000, image, null)).toMatchObject({ y: 0, height: 300 });
    expect(resizeCrop("se", start, 50, 10, image, 1)).toMatchObject({ width: 250, height: 250 });
    expect(resizeCrop("s", start, 0, 1000, image, 2)).toMatchObject({ x: 100, width: 500, height: 250 });
  });

  it("zooms by 5 % per wheel step around the centre and refuses sides below 24", () => {
    const image = { width: 600, height: 600 };
    expect(wheelZoom({ x: 50, y: 50, width: 500, height: 500 }, 1, image, null)).toEqual({ x: 37, y: 37, width: 525, height: 525 });
    expect(wheelZoom({ x: 0, y: 0, width: 590, height: 590 }, 1, image, null)).toMatchObject({ width: 600, height: 600, x: 0, y: 0 });
    const tiny = { x: 10, y: 10, width: 25, height: 25 };
    expect(wheelZoom(tiny, -1, image, null)).toBe(tiny);
  });

  it("tells the size of a data text", () => {
    expect(sourceSizeText("")).toBe("0 KB");
    expect(sourceSizeText(`data:image/png;base64,${"A".repeat(4096)}`)).toBe("3 KB");
    expect(sourceSizeText("A".repeat(1_398_102))).toBe("1.00 MB");
  });

  it("names originals and reads stems", () => {
    expect(resolveOriginalAssetFilename("0123456789abcdef", 6)).toBe("0123456789abcdef.avif");
    expect(resolveOriginalAssetFilename("0123456789abcdef", 9)).toBe("0123456789abcdef.bin");
    expect(fileStem("C:\\x\\0123456789abcdef.large.webp")).toBe("0123456789abcdef");
  });
});

const base = () => normalizeLayout(JSON.parse(JSON.stringify(defaultLayout)));

describe("layout operations", () => {
  it("turns flat header blocks into rows and gives columns rows", () => {
    const layout = normalizeLayout({ header_blocks: ["a-1", "b-1"], footer_blocks: [], columns: [{ width: "1fr", blocks: ["c-1"] }], blocks: [] } as unknown as LayoutConfig);
    expect(layout.header_rows).toEqual([{ blocks: ["a-1"] }, { blocks: ["b-1"] }]);
    expect(layout.header_blocks).toEqual([]);
    expect(layout.columns[0]).toEqual({ width: "1fr", blocks: [], rows: [{ blocks: ["c-1"] }] });
    expect(layout.footer_rows).toEqual([]);
  });

  it("places at row, left and right points and removes rows left empty", () => {
    let layout = base();
    layout = placeBlock(layout, { area: 0, rowIndex: 0, position: 0, direction: "row" }, "toc-1");
    expect(layout.columns[0].rows[0].blocks).toEqual(["toc-1"]);
    layout = placeBlock(layout, { area: 0, rowIndex: 0, position: 0, direction: "left" }, "comments-1");
    layout = placeBlock(layout, { area: 0, rowIndex: 0, position: 1, direction: "right" }, "share-buttons-1");
    expect(layout.columns[0].rows[0].blocks).toEqual(["comments-1", "toc-1", "share-buttons-1"]);
    layout = placeBlock(layout, { area: "footer", rowIndex: 99, position: 0, direction: "row" }, "toc-2");
    expect(layout.footer_rows.at(-1)).toEqual({ blocks: ["toc-2"] });
    const removed = removeFromCanvas(layout, "footer", layout.footer_rows.length - 1, 0);
    expect(removed.footer_rows).toHaveLength(1);
    expect(removed.blocks.length).toBe(layout.blocks.length);
  });

  it("deleting an instance takes it from every row and keeps the rows", () => {
    let layout = placeBlock(base(), { area: "header", rowIndex: 0, position: 0, direction: "row" }, "profile-1");
    layout = removeInstanceEverywhere(layout, "profile-1");
    expect(layout.header_rows[0]).toEqual({ blocks: [] });
    expect(layout.columns[1].rows[0]).toEqual({ blocks: [] });
    expect(layout.blocks.some((b) => b.id === "profile-1")).toBe(false);
  });

  it("swaps sideways only past the midpoint, and rows likewise", () => {
    const rects = [{ left: 0, right: 100, top: 0, bottom: 50 }, { left: 100, right: 200, top: 0, bottom: 50 }];
    expect(sidewaysSwapTarget(rects.slice(0, 1), 0, 500)).toBe(-1);
    expect(sidewaysSwapTarget(rects, 0, 99)).toBe(-1);
    expect(sidewaysSwapTarget(rects, 0, 101)).toBe(1);
    expect(sidewaysSwapTarget(rects, 1, 99)).toBe(0);
    const rows = [{ left: 0, right: 1, top: 0, bottom: 40 }, { left: 0, right: 1, top: 50, bottom: 90 }];
    expect(rowSwapTarget(rows, 0, 44)).toBe(-1);
    expect(rowSwapTarget(rows, 0, 46)).toBe(1);
  });

  it("clamps grip widths to 150..600 pixels", () => {
    expect(resizedWidth(800, 0, "first")).toBe("600px");
    // Drawn at the pane's scale: fixed widths shrink alike down to a usable 150px (a narrower one stays as it is),
    // shares may shrink to nothing, other widths stay.
    expect(canvasColumns(["400px", "1fr", " 600px "], 0.5)).toBe("200px minmax(0, 1fr) 300px");
    expect(canvasColumns(["240px", "1fr", "280px"], 0.45)).toBe("200px minmax(0, 1fr) 200px");
    expect(canvasColumns(["100px", "2.5fr", "30%"], 0.4)).toBe("100px minmax(0, 2.5fr) 30%");
    expect(canvasColumns(["300px"], 1)).toBe("300px");
    expect(resizedWidth(300, -500, "first")).toBe("150px");
    expect(resizedWidth(280, -40, "last")).toBe("320px");
  });

  it("restores an edited column-count snapshot, not the preset", () => {
    let layout = base();
    layout.columns[1].width = "333px";
    const three = switchColumnCount(layout, 3, {}, "en");
    expect(three.layout.columns.map((c) => c.width)).toEqual(["240px", "1fr", "280px"]);
    expect(three.layout.site_max_width).toBe(1400);
    const back = switchColumnCount(three.layout, 2, three.snapshots, "en");
    expect(back.layout.columns[1].width).toBe("333px");
  });

  it("derives named-layout ids and hides reserved names", () => {
    expect(presetId("  My Layout! ")).toBe("my-layout");
    expect(presetId("!!!")).toBe("");
    const layouts = { default: base(), "wp-like": base(), mine: base(), cafe: base() };
    expect(offeredLayoutNames(layouts, ["cafe.html"])).toEqual(["mine"]);
  });

  it("locks all but the 1fr column of a layout limited to its content", () => {
    const layout = base();
    expect(isLockedArea(layout, "header", true)).toBe(true);
    expect(isLockedArea(layout, 1, true)).toBe(true);
    expect(isLockedArea(layout, 0, true)).toBe(false);
    expect(isLockedArea(layout, 1, false)).toBe(false);
  });

  it("splits instance ids and reduces the background to its hash", () => {
    expect(instanceParts("taxonomy-2")).toEqual({ blockType: "taxonomy", instanceNumber: 2 });
    expect(instanceParts("userblock-news-3")).toEqual({ blockType: "news", instanceNumber: 3 });
    expect(layoutForSave({ ...base(), bg_image: "asset://x/0123456789abcdef.png" }).bg_image).toBe("0123456789abcdef");
    const set = setBlockSetting(base(), "new-1", "k", "v");
    expect(set.blocks.at(-1)).toEqual({ id: "new-1", visible: true, design_html: null, metadata: { k: "v" } });
  });
});

const types: BlockTypeEntry[] = [
  { id: "nav-links", label: "Nav", allowed_area: "header, footer", instances: [1] },
  { id: "profile", label: "Profile", allowed_area: "body", instances: [] },
  { id: "content-block", label: "Free", allowed_area: "any", instances: [1, 2] },
  { id: "userblock-x", label: "X", allowed_area: "", instances: [] },
];

describe("block manager rules", () => {
  it("offers types by area; a type without an area never", () => {
    const ids = (area: "header" | "footer" | number) => offeredTypes(types, { area, rowIndex: 0, position: 0, direction: "row" }).map((t) => t.id);
    expect(ids("header")).toEqual(["nav-links", "content-block"]);
    expect(ids(1)).toEqual(["profile", "content-block"]);
    expect(offeredTypes(types, null)).toHaveLength(4);
  });

  it("builds creation settings with defaults, required properties and translated keys", () => {
    const recent = { id: "recent-posts", label: "R", instances: [], default_metadata: { widget_title: "LABEL_BLOCK_TAGS", limit: "5" } };
    expect(buildCreationSettings(recent, [], {}, "en")).toEqual({ settings: { widget_title: "Tags List", limit: "5" } });
    const tax = { id: "taxonomy", label: "T", instances: [] };
    expect(buildCreationSettings(tax, [{ key: "taxonomy_id", label: "Id" }], { taxonomy_id: " " }, "en")).toEqual({ missing: "Id" });
    expect(buildCreationSettings(tax, [{ key: "taxonomy_id", label: "Id" }], { taxonomy_id: " genre " }, "en")).toEqual({
      settings: { taxonomy_id: "genre", tags_title: "genre", taxonomy_prefix: "genre" },
    });
    expect(previewLines('{"a":"1","text_items_json":"[]","{{x}}":"y","n":2}')).toEqual([["a", "1"], ["n", "2"]]);
  });
});

describe("file library", () => {
  const file: FileAsset = { id: 1, project_id: 1, file_hash: "0123456789abcdef", original_name: "a.pdf", extension: "pdf", category: "documents", storage_type: "local", file_size: 1536, created_at: 0 };
  it("formats sizes", () => {
    expect([fileSizeText(0), fileSizeText(1536), fileSizeText(1048576), fileSizeText(1000)]).toEqual(["0 B", "1.5 KB", "1 MB", "1000 B"]);
  });
  it("builds public links and knows embeddable files", () => {
    const ctx = { site: "blog", mediaDomain: "media.example", customDomain: "", subdomain: "me" };
    expect(publicFileLink(file, ctx)).toBe("https://blog.me.workers.dev/files/documents/0123456789abcdef.pdf");
    expect(publicFileLink({ ...file, storage_type: "r2" }, ctx)).toBe("https://media.example/blog/files/documents/0123456789abcdef.pdf");
    expect(publicFileLink({ ...file, storage_type: "r2" }, { ...ctx, mediaDomain: "" })).toBe("");
    expect(siteHost("blog", " www.example ", "me")).toBe("www.example");
    expect(siteHost("blog", "", "")).toBe("");
    expect(siteHost("blog", "", "your-subdomain")).toBe("");
    expect([isEmbeddable("pdf"), isEmbeddable("HTM")]).toEqual([false, true]);
  });

  it.each([
    ["ja", "2026/12/16", "アップロード中..."],
    ["en", "12/16/2026", "Uploading..."],
  ])("in %s gives the upload day and the uploading button in that language", (lang, day, uploading) => {
    const trans = new Trans();
    trans.lang = lang;
    const library = new FileLibraryState({ trans } as unknown as FileLibraryHost);
    expect(library.dayOf({ ...file, created_at: new Date(2026, 11, 16, 9, 5).getTime() / 1000 })).toBe(day);
    library.uploading = true;
    expect(library.uploadLabel).toBe(uploading);
  });
});

describe("block panels", () => {
  it("accepts only the panel requests, with text fields", () => {
    expect(readPanelRequest({ type: "CMS_BLOCK_METADATA_UPDATE", blockId: "a-1", key: "k", value: 3 })).toEqual({ type: "CMS_BLOCK_METADATA_UPDATE", blockId: "a-1", key: "k", value: "3" });
    expect(readPanelRequest({ type: "CMS_IMAGE_EDIT_COMPLETE", blockId: "a-1" })).toBeNull();
    expect(readPanelRequest({ type: "CMS_BLOCK_METADATA_UPDATE", value: { toString: 1 } })).toBeNull();
    expect(readPanelRequest("CMS_REQUEST_ADD_TERM")).toBeNull();
  });

  it("keeps the frame document's data inside its script", () => {
    const doc = framePanelDocument("x-1", { v: "</script><script>alert(1)</script>\u2028" }, "<p>ui</p>");
    expect(doc).not.toContain("</script><script>alert(1)");
    expect(doc).toContain("\\u003c/script>");
    expect(editorSection("a<!-- EDITOR_UI -->B<!-- /EDITOR_UI -->c")).toBe("B");
    expect(editorSection("nothing")).toBeNull();
    expect(panelMetadata({ img: "0123456789abcdef", t: "x" }, (h) => `asset://${h}`)).toEqual({ img: "asset://0123456789abcdef", t: "x" });
    expect(decodeDataImage("data:image/png;base64,AAEC")).toEqual({ bytes: [0, 1, 2], ext: "png" });
    expect(decodeDataImage("data:text/html;base64,AAEC")).toBeNull();
  });

  // Pasted bytes travel as base64 text: every length's padding, every byte
  // value, and a photo larger than one slice of the encoder read back whole.
  it.each([0, 1, 2, 3, 256, 3 * 0x8000 + 2])("sends %i bytes as base64 that decodes to them", (length) => {
    const bytes = new Uint8Array(length);
    for (let i = 0; i < length; i++) bytes[i] = (i * 7919) % 256;
    const text = bytesToBase64(bytes);
    expect(text).toBe(Buffer.from(bytes).toString("base64"));
    expect(bytesToBase64(Array.from(bytes))).toBe(text);
  });
});

describe("canvas previews", () => {
  const ctx: PreviewContext = {
    templatesCache: {
      "nav-links.html": "<!-- BLOCK_NAME: Links -->\n<!-- LAYOUT_PREVIEW --><i><!-- LOOP_PAGES -->[{{page.title}}]<!-- /LOOP_PAGES -->{{metadata.note}}</i><img src=\"0123456789abcdef.png\"><!-- /LAYOUT_PREVIEW -->",
      "toc.html": "<!-- BLOCK_NAME: Contents -->",
    },
    pages: [{ title: "About", slug: "about" }, { title: "Hidden", slug: "hidden" }],
    siteTitle: "Site",
    siteDescription: "",
    taxonomies: [{ id: "genre", label: "Genre" }],
    t: (key, values) => (values ? `${key}:${JSON.stringify(values)}` : key),
    defaultValue: () => "",
    previewSrc: (hash) => `asset://localhost/${hash}`,
  };

  it("fills pages, escapes settings and resolves asset images", () => {
    const html = getLayoutPreviewHtml("nav-links-1", { nav_links_config_json: '{"hidden":{"visible":false}}', note: "<b>x</b>" }, ctx);
    expect(html).toContain("[About]");
    expect(html).not.toContain("Hidden");
    expect(html).toContain("&lt;b&gt;x&lt;/b&gt;");
    expect(html).toContain('<img data-hash="0123456789abcdef" src="asset://localhost/0123456789abcdef">');
    expect(getLayoutPreviewHtml("toc-1", {}, ctx)).toContain("Contents");
  });

  it("take the style elements out of an inline preview, leaving the rest as it was", () => {
    const cases: [string, string, { html: string; styles: string[] }][] = [
      ["no style", "<div class=\"a\">x</div>", { html: "<div class=\"a\">x</div>", styles: [] }],
      ["one, with attributes and lines", "<div>\n  <style media=\"all\">\n .a .b { display:none; }\n  </style>\n  <p>x</p></div>",
        { html: "<div>\n  \n  <p>x</p></div>", styles: ["\n .a .b { display:none; }\n  "] }],
      ["two, in order, any case", "<STYLE>.a{}</STYLE><b>x</b><style >.b{}</style >", { html: "<b>x</b>", styles: [".a{}", ".b{}"] }],
      ["nothing", "", { html: "", styles: [] }],
    ];
    for (const [name, html, expected] of cases) expect([name, withoutStyleElements(html)]).toEqual([name, expected]);
    // The shipped header block's preview: its rules leave, its markup stays.
    const header = getLayoutPreviewHtml("header-content-1", {}, { ...ctx, templatesCache: { "header-content.html": BUILTIN_TEMPLATES.blocks["header-content"] } });
    const { html, styles } = withoutStyleElements(header);
    expect(styles.join("")).toContain(".tl-header-preview .tl-header-preview-logo");
    expect(html).not.toMatch(/<style/i);
    expect(html).toContain('class="tl-header-preview"');
  });

  it("orders the article body's parts and reports a missing order", () => {
    expect(() => getLayoutPreviewHtml("article-body-1", {}, ctx)).toThrow("Failed to load block_layout_order from database in getLayoutPreviewHtml.");
    expect(() => getLayoutPreviewHtml("article-body-1", { block_layout_order: "{" }, ctx)).toThrow("Failed to parse block_layout_order JSON");
    const html = getLayoutPreviewHtml("article-body-1", { block_layout_order: '["date","content"]', date_visible: "false" }, ctx);
    expect(html).not.toContain("PREVIEW_DATE_SAMPLE");
    expect(html.indexOf("genres")).toBe(-1);
    expect(html.indexOf('LABEL_TAXONOMY_SAMPLE:{"label":"Genre"}')).toBeLessThan(html.indexOf("PREVIEW_CONTENT_SAMPLE"));
  });
});

describe("template texts of the layout editor", () => {
  it("are read in one call, leaving out what the backend does not find, and none when the call fails", async () => {
    const { installBridge } = await import("./fakes");
    const { readTemplateTexts } = await import("../../src/components/layout/layoutHosts.svelte");
    const bridge = installBridge().answer("load_template_files", { "toc.html": "<nav>", "profile.html": "<p>", "odd.html": 5 });
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    expect(await readTemplateTexts(new Set(["toc.html", "profile.html", "absent.html", "odd.html"]))).toEqual({ "toc.html": "<nav>", "profile.html": "<p>" });
    expect(bridge.calls.map((c) => [c.cmd, c.args])).toEqual([["load_template_files", { filenames: ["toc.html", "profile.html", "absent.html", "odd.html"] }]]);
    expect(warn.mock.calls.map((c) => String(c[0]))).toEqual(["[Layout] Template absent.html not loaded", "[Layout] Template odd.html not loaded"]);
    bridge.fail("load_template_files", "store locked");
    expect(await readTemplateTexts(["toc.html"])).toBeNull();
    expect(warn.mock.calls.at(-1)).toEqual(["[Layout] Templates not loaded:", "store locked"]);
    warn.mockRestore();
  });

  it("are kept from the last read until the store is written, so that an opening shows them at once", async () => {
    const { installBridge } = await import("./fakes");
    const { forgetTemplateTexts, keptTemplateTexts } = await import("../../src/commands/templateTexts");
    const { loadTemplateFile, loadTemplateFiles } = await import("../../src/commands/layout");
    const { deleteCustomTemplate, saveCustomTemplate } = await import("../../src/commands/themes");
    const { deleteCustomBlock, saveCustomBlock } = await import("../../src/commands/blocks");
    forgetTemplateTexts();
    const bridge = installBridge()
      .answer("load_template_files", { "toc.html": "<nav>", "profile.html": "<p>" })
      .answer("load_template_file", "<form>");
    expect(keptTemplateTexts(["toc.html"])).toBeNull();
    await loadTemplateFiles(["toc.html", "profile.html", "absent.html"]);
    // A file the store does not have is known to be absent; one never asked for is unknown.
    expect(keptTemplateTexts(["profile.html", "absent.html", "toc.html"])).toEqual({ "toc.html": "<nav>", "profile.html": "<p>" });
    expect(keptTemplateTexts(["toc.html", "form-block.html"])).toBeNull();
    await loadTemplateFile("form-block.html");
    expect(keptTemplateTexts(["toc.html", "form-block.html"])).toEqual({ "toc.html": "<nav>", "form-block.html": "<form>" });

    // Every write of the store forgets them, a failed one too.
    const writes: [string, () => Promise<void>][] = [
      ["save_custom_template", () => saveCustomTemplate("mine", "<html>")],
      ["delete_custom_template", () => deleteCustomTemplate("mine")],
      ["save_custom_block", () => saveCustomBlock({ blockId: "b", name: "B", html: "<b>", blockGroup: "design", allowedArea: "" })],
      ["delete_custom_block", () => deleteCustomBlock("b")],
    ];
    for (const [command, write] of writes) {
      for (const fails of [false, true]) {
        await loadTemplateFiles(["toc.html"]);
        expect(keptTemplateTexts(["toc.html"])).toEqual({ "toc.html": "<nav>" });
        if (fails) bridge.fail(command, "disk full");
        else bridge.answer(command, null);
        await write().catch(() => {});
        expect([command, fails, keptTemplateTexts(["toc.html"])]).toEqual([command, fails, null]);
      }
    }

    // A read under way while the store is written keeps nothing: its answer may be the old text.
    let answer: (texts: Record<string, string>) => void = () => {};
    bridge.answer("load_template_files", () => new Promise((resolve) => (answer = resolve)));
    bridge.answer("save_custom_template", null);
    const reading = loadTemplateFiles(["toc.html"]);
    await saveCustomTemplate("mine", "<html>");
    answer({ "toc.html": "<old nav>" });
    expect(await reading).toEqual({ "toc.html": "<old nav>" });
    expect(keptTemplateTexts(["toc.html"])).toBeNull();
  });

  it("read afresh at an opening are taken only where they differ from those shown, and a failed read keeps those shown", async () => {
    const { installBridge } = await import("./fakes");
    const { changedTemplateTexts } = await import("../../src/components/layout/layoutHosts.svelte");
    const shown = { "toc.html": "<nav>", "profile.html": "<p>" };
    const cases: [string, unknown, Record<string, string> | null][] = [
      ["the same texts", { "toc.html": "<nav>", "profile.html": "<p>" }, null],
      ["a changed text", { "toc.html": "<nav class=x>", "profile.html": "<p>" }, { "toc.html": "<nav class=x>", "profile.html": "<p>" }],
      ["a file gone", { "toc.html": "<nav>" }, { "toc.html": "<nav>" }],
      ["a file come", { "toc.html": "<nav>", "profile.html": "<p>", "custom-html.html": "<div>" }, { "toc.html": "<nav>", "profile.html": "<p>", "custom-html.html": "<div>" }],
    ];
    const bridge = installBridge();
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    for (const [name, answer, expected] of cases) {
      bridge.answer("load_template_files", answer);
      expect([name, await changedTemplateTexts(shown, ["toc.html", "profile.html", "custom-html.html"])]).toEqual([name, expected]);
    }
    bridge.fail("load_template_files", "store locked");
    expect(await changedTemplateTexts(shown, ["toc.html"])).toBeNull();
    warn.mockRestore();
  });
});

describe("published pages of the layout previews", () => {
  it("lists the published pages the database answers, keeps the last list per site, and forgets it on a failure", async () => {
    const { installBridge } = await import("./fakes");
    const { lastPublishedPages, readPublishedPages } = await import("../../src/layout/publishedPages");
    const bridge = installBridge().answer("get_published_pages_api", [
      { title: "Home", slug: "" }, { title: "About", slug: "about" }, { slug: "untitled" }, { title: 7, slug: null },
    ]);
    const pages = [{ title: "Home", slug: "" }, { title: "About", slug: "about" }, { title: "", slug: "untitled" }, { title: "7", slug: "" }];
    expect(lastPublishedPages("one")).toEqual([]);
    expect(await readPublishedPages("one")).toEqual(pages);
    // The posts stay in the database: no row of the article table is read here.
    expect(bridge.calls.map((c) => [c.cmd, c.args])).toEqual([["get_published_pages_api", { projectName: "one" }]]);
    expect(lastPublishedPages("one")).toEqual(pages);
    expect(lastPublishedPages("other")).toEqual([]);
    bridge.fail("get_published_pages_api", "database locked");
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    expect(await readPublishedPages("one")).toEqual([]);
    expect(lastPublishedPages("one")).toEqual([]);
    warn.mockRestore();
  });
});
