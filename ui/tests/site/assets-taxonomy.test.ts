import { describe, expect, it } from "vitest";
import { resolveAssetFilename, resolveOriginalAssetFilename } from "../../src/site/assetNames";
import { AssetIndex } from "../../src/site/assetIndex";
import { resolveLocalAssetReferences, resolveR2AssetReferences, type RegisteredAssets } from "../../src/site/assetReferences";
import { parseRatio, renderTaxonomyPages } from "../../src/site/taxonomyPages";
import type { LayoutConfig, RegisteredAsset } from "../../src/site/types";
import { article, makeSite, testEnv } from "./fixtures";

const H = "0123456789abcdef";
const ONLY_ORIGINAL = "aaaaaaaaaaaaaaaa";
const SMALL_AND_ORIGINAL = "bbbbbbbbbbbbbbbb";
const rows: RegisteredAsset[] = [
  { asset_hash: H, size: 1, target_width: 1200, target_format: 1 },
  { asset_hash: H, size: 2, target_width: 800, target_format: 1 },
  { asset_hash: H, size: 3, target_width: 400, target_format: 1 },
  { asset_hash: H, size: 4, target_width: 2000, target_format: 3 },
  { asset_hash: ONLY_ORIGINAL, size: 4, target_width: 640, target_format: 2 },
  { asset_hash: SMALL_AND_ORIGINAL, size: 3, target_width: 300, target_format: 1 },
  { asset_hash: SMALL_AND_ORIGINAL, size: 4, target_width: 900, target_format: 1 },
];
const local = (html: string) => resolveLocalAssetReferences(html, rows, "site.example.workers.dev");
const r2 = (html: string) => resolveR2AssetReferences(html, rows, "cdn.example.com", "blog");

describe("asset file names", () => {
  it.each([
    [H, 1, 1, `${H}_large.webp`],
    [H, 4, 3, `${H}_original.webp`],
    [H, 9, 1, `${H}.webp`],
    [H, 3, 9, `${H}_small.mp3`],
    [H, 2, 20, `${H}_medium.mp4`],
  ])("variant %s size %i format %i", (hash, size, format, expected) => {
    expect(resolveAssetFilename(hash, size, format)).toBe(expected);
  });
  it("names originals by their format", () => {
    expect(resolveOriginalAssetFilename(H, 6)).toBe(`${H}.avif`);
    expect(resolveOriginalAssetFilename(H, 9)).toBe(`${H}.bin`);
  });
});

describe("local asset references", () => {
  it("rewrites an image by data-hash with src, srcset and sizes", () => {
    expect(local(`<img data-hash="${H}" alt="x">`)).toBe(
      `<img data-hash="${H}" alt="x" src="/assets/media/${H}_original.webp" srcset="/assets/media/${H}_large.webp 1200w, /assets/media/${H}_medium.webp 800w, /assets/media/${H}_small.webp 400w, /assets/media/${H}_original.webp 2000w" sizes="(max-width: 768px) 100vw, 800px">`,
    );
  });

  it("keeps an existing srcset and still rewrites src", () => {
    expect(local(`<img src="/assets/media/${H}_large.webp" srcset="a 1w" />`)).toBe(`<img src="/assets/media/${H}_original.webp" srcset="a 1w" />`);
  });

  it.each([
    ["a data-hash that is not 16 digits", `<img data-hash="xyz" src="/assets/media/${H}.webp">`],
    ["an external address", `<img src="https://example.com/1111111111111111.png">`],
    ["an image without a hash", `<img src="/logo.png">`],
    ["an unregistered icon", `<link rel="icon" href="1111111111111111">`],
  ])("leaves %s unchanged", (_n, html) => {
    expect(local(html)).toBe(html);
  });

  it.each([
    ["<img> tag", `<img src="/assets/media/1111111111111111_large.webp">`],
    ["og:image", `<meta property="og:image" content="https://h/assets/media/1111111111111111.webp">`],
    ["background-image", `<div style="background-image: url('1111111111111111')">`],
  ])("leaves out a %s of an unregistered hash, in either delivery, and says which", (_what, html) => {
    for (const resolve of [resolveLocalAssetReferences, (h: string, r: RegisteredAsset[], _host: string, out?: (hash: string) => void) => resolveR2AssetReferences(h, r, "cdn.example.com", "blog", out)]) {
      const heard: string[] = [];
      expect(resolve(`<p>a</p>${html}<p>b</p>`, rows, "h", (hash) => heard.push(hash))).toBe(`<p>a</p>${html.replace(/<img[^>]*>|<meta[^>]*>|background-image[^)]*\)/, "")}<p>b</p>`);
      expect(heard).toEqual(["1111111111111111"]);
    }
  });

  it("resolves a page from a whole site's index as from the rows its text names", () => {
    // A build hands every page the site's index; the rows a page's text names are what it needs.
    const page =
      `<link rel="icon" href="${ONLY_ORIGINAL}"><meta property="og:image" content="https://h/assets/media/${SMALL_AND_ORIGINAL}.webp">` +
      `<img data-hash="${H.toUpperCase()}"><img src="/assets/media/${H}_large.webp" srcset="a 1w"><img data-hash="2222222222222222">` +
      `<div style="background-image: url('${SMALL_AND_ORIGINAL}')">x</div><div style="background-image: url('3333333333333333')">y</div>`;
    const site = new AssetIndex([...rows, { asset_hash: "4444444444444444", size: 4, target_width: 10, target_format: 1 }]);
    for (const resolve of [
      (given: RegisteredAssets, out: (hash: string) => void) => resolveLocalAssetReferences(page, given, "h", out),
      (given: RegisteredAssets, out: (hash: string) => void) => resolveR2AssetReferences(page, given, "cdn.example.com", "blog", out),
    ]) {
      const fromRows: string[] = [];
      const fromIndex: string[] = [];
      expect(resolve(site, (hash) => fromIndex.push(hash))).toBe(resolve(site.rowsIn(page), (hash) => fromRows.push(hash)));
      expect(fromIndex).toEqual(fromRows);
      expect(fromIndex).toEqual(["2222222222222222", "3333333333333333"]);
    }
  });

  it("points the icon to the small variant, else the original", () => {
    expect(local(`<link rel="icon" href="${H}">`)).toBe(`<link rel="icon" href="/assets/media/${H}_small.webp">`);
    expect(local(`<link rel='icon' href="${ONLY_ORIGINAL}">`)).toBe(`<link rel='icon' href="/assets/media/${ONLY_ORIGINAL}_original.webp">`);
  });

  it("picks the Open Graph image in the order large, original, medium, small", () => {
    expect(local(`<meta property='og:image' content='https://x/assets/media/${SMALL_AND_ORIGINAL}.webp' />`)).toBe(
      `<meta property="og:image" content="https://site.example.workers.dev/assets/media/${SMALL_AND_ORIGINAL}_original.webp" />`,
    );
    expect(local(`<meta property="og:image" content="">`)).toBe(`<meta property="og:image" content="">`);
  });

  it("switches background variants by width, falling back to the original", () => {
    expect(local(`<div style="background-image: url('/assets/media/${ONLY_ORIGINAL}_large.webp');">`)).toBe(
      `<div style="background-image: url('/assets/media/${ONLY_ORIGINAL}_original.webp'); @media (min-width: 768px) { background-image: url('/assets/media/${ONLY_ORIGINAL}_original.webp'); } @media (min-width: 1200px) { background-image: url('/assets/media/${ONLY_ORIGINAL}_original.webp'); }">`,
    );
  });
});

describe("image boxes", () => {
  // The same image with recorded heights (4:3), and one whose variants predate them.
  const sized: RegisteredAsset[] = [
    { asset_hash: H, size: 2, target_width: 800, target_height: 600, target_format: 1 },
    { asset_hash: H, size: 4, target_width: 2000, target_height: 1500, target_format: 1 },
    { asset_hash: ONLY_ORIGINAL, size: 4, target_width: 640, target_format: 2 },
  ];
  const box = (html: string) => {
    const out = resolveLocalAssetReferences(html, sized, "h");
    return [/\swidth="([^"]*)"/.exec(out)?.[1] ?? null, /\sheight="([^"]*)"/.exec(out)?.[1] ?? null];
  };
  it.each([
    ["a body image takes the width of its slot", `<img data-hash="${H}" alt="">`, ["800", "600"]],
    ["a card keeps its own box", `<img data-hash="${H}" sizes="(max-width: 768px) 100vw, 140px" alt="">`, ["140", "105"]],
    ["sizes in viewport units fall back to the file's width", `<img data-hash="${H}" sizes="100vw" alt="">`, ["2000", "1500"]],
    ["an image with its own srcset has the file's width", `<img src="${H}" srcset="a 1w" alt="">`, ["2000", "1500"]],
    ["the author's width stays", `<img data-hash="${H}" width="50" alt="">`, ["50", null]],
    ["variants without a height leave the image unsized", `<img data-hash="${ONLY_ORIGINAL}" alt="">`, [null, null]],
  ])("%s", (_name, html, expected) => {
    expect(box(html)).toEqual(expected);
  });
  it("writes the box once, after the candidates", () => {
    expect(resolveLocalAssetReferences(`<img data-hash="${H}" alt="x">`, sized, "h")).toBe(
      `<img data-hash="${H}" alt="x" src="/assets/media/${H}_original.webp" srcset="/assets/media/${H}_medium.webp 800w, /assets/media/${H}_original.webp 2000w" sizes="(max-width: 768px) 100vw, 800px" width="800" height="600">`,
    );
  });
});

describe("originals published as they are", () => {
  const G = "9999999999999999";
  const kept: RegisteredAsset[] = [{ asset_hash: G, size: 4, target_width: 0, target_height: null, target_format: 4, file_name: `${G}.gif` }];
  const keptLocal = (html: string) => resolveLocalAssetReferences(html, kept, "h");
  it("name their own file wherever the image is used, without width candidates", () => {
    expect(keptLocal(`<img data-hash="${G}" alt="x">`)).toBe(`<img data-hash="${G}" alt="x" src="/assets/media/${G}.gif">`);
    expect(keptLocal(`<meta property="og:image" content="https://h/assets/media/${G}_large.webp">`)).toBe(`<meta property="og:image" content="https://h/assets/media/${G}.gif" />`);
    expect(keptLocal(`<link rel="icon" href="${G}">`)).toBe(`<link rel="icon" href="/assets/media/${G}.gif">`);
    expect(keptLocal(`<div style="background-image: url(${G})">`).match(new RegExp(`${G}\\.gif`, "g"))).toHaveLength(3);
    expect(resolveR2AssetReferences(`<img src="${G}">`, kept, "cdn.example.com", "blog")).toBe(`<img src="https://cdn.example.com/blog/media/${G}.gif">`);
  });
});

describe("R2 asset references", () => {
  it("uses the delivery domain everywhere", () => {
    expect(r2(`<img src="${H}">`)).toContain(`src="https://cdn.example.com/blog/media/${H}_original.webp"`);
    expect(r2(`<meta property="og:image" content="${H}">`)).toBe(`<meta property="og:image" content="https://cdn.example.com/blog/media/${H}_large.webp" />`);
  });
  it("leaves out unregistered images rather than point at a file the bucket lacks", () => {
    const html = `<img src="/assets/media/1111111111111111.webp"><div style="background-image: url(1111111111111111)"><img src="${H}">`;
    expect(r2(html)).toBe(`<div style=""><img src="https://cdn.example.com/blog/media/${H}_original.webp"${r2(`<img src="${H}">`).slice(`<img src="https://cdn.example.com/blog/media/${H}_original.webp"`.length)}`);
  });
});

describe("taxonomy pages", () => {
  const layout: LayoutConfig = {
    columns: [],
    blocks: [{ id: "taxonomy-1", visible: true, metadata: { taxonomy_id: "tag", show_date: "true", show_post_tags: "true", taxonomy_cols: "2" } }],
  };
  const site = makeSite();
  const termsMap = { 1: ["a", "b"], 2: ["a"], 4: ["hidden"] };

  it("builds one page per term with posts, newest first", () => {
    const pages = renderTaxonomyPages(site, { a: 2, b: 1, hidden: 1 }, "tag", "tag", layout, termsMap, testEnv());
    expect(pages.map((p) => p.slug)).toEqual(["tag/a", "tag/b"]);
    const html = pages[0].html;
    expect(html.indexOf("Second post")).toBeLessThan(html.indexOf("First post"));
    expect(html).toContain("<title>Posts tagged with: a - Quiet Notes</title>");
    expect(html).toContain("<h2>Tag: a</h2>");
    expect(html).toContain('data-cols="2"');
    expect(html).toContain('<span class="post-date tl-post-card-date">2026-03-05</span>');
    expect(html).not.toContain("pagination-nav-container");
  });

  it("writes the Japanese separator", () => {
    const pages = renderTaxonomyPages(site, { News: 1 }, "category", "category", layout, { 1: ["News"] }, testEnv({ lang: "ja" }));
    expect(pages[0].html).toContain("<h2>Category：News</h2>");
  });

  it("splits 1001 posts into two pages with the pagination bar", () => {
    const many = makeSite({ articles: Array.from({ length: 1001 }, (_, i) => article({ id: i + 1, date: `2026-01-${String((i % 28) + 1).padStart(2, "0")}` })) });
    const map = Object.fromEntries(many.articles.map((a) => [a.id, ["t"]]));
    const pages = renderTaxonomyPages(many, { t: 1001 }, "tag", "tag", layout, map, testEnv());
    expect(pages.map((p) => p.slug)).toEqual(["tag/t", "tag/t/page/2"]);
    for (const page of pages) expect(page.html).toContain("pagination-nav-container");
    // The addresses the site serves the pages at, without a redirect.
    expect(pages[1].html).toContain('href="/tag/t/"');
    expect(pages[0].html).toContain('href="/tag/t/page/2/"');
  });

  it.each([["../up"], ["a/b"], ["."], [""]])("gives no page for the term %j", (term) => {
    expect(renderTaxonomyPages(site, { [term]: 1 }, "tag", "tag", layout, { 1: [term] }, testEnv())).toEqual([]);
  });

  it.each([
    ["4 / 3", 4 / 3],
    ["16/9", 16 / 9],
    ["1 / 0", 4 / 3],
    ["wide", 4 / 3],
  ])("reads the ratio %s", (text, value) => {
    expect(parseRatio(text)).toBeCloseTo(value);
  });
});
