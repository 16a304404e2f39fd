// Whole pages compared with stored copies. Regenerate with UPDATE_GOLDEN=1.
process.env.TZ = "Asia/Tokyo";

import { readFileSync, writeFileSync, existsSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { buildPageHtml } from "../../src/site/pageHtml";
import { renderPreviewPage } from "../../src/site/previewPage";
import { renderTaxonomyPages } from "../../src/site/taxonomyPages";
import type { LayoutConfig } from "../../src/site/types";
import { makeSite, TEMPLATES, testEnv } from "./fixtures";

const GOLDEN = join(__dirname, "golden");
const HOST = "quiet-notes.example.workers.dev";

function matchGolden(name: string, html: string) {
  const file = join(GOLDEN, name);
  if (process.env.UPDATE_GOLDEN === "1" || !existsSync(file)) {
    if (process.env.UPDATE_GOLDEN !== "1") throw new Error(`missing golden file ${name}; run with UPDATE_GOLDEN=1`);
    writeFileSync(file, html);
    return;
  }
  expect(html).toBe(readFileSync(file, "utf8"));
}

beforeAll(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date("2026-12-15T03:00:00Z"));
});
afterAll(() => vi.useRealTimers());

const site = () => {
  const s = makeSite();
  s.adsense_code = `<script async src="https://ads.example/ad.js"></script>`;
  s.articles[1].thumbnail_source = "0123456789abcdef";
  s.articles[1].date = 1765000000;
  return s;
};
const siteEnv = testEnv({ target: "site" });
const previewEnv = testEnv({ resolvePreviewSrc: (h) => (h === "0123456789abcdef" ? "asset://localhost/thumb.webp" : "") });

describe("golden pages", () => {
  it("home page", async () => {
    const s = site();
    matchGolden("home.html", await buildPageHtml(s, s.articles[0], TEMPLATES, null, null, HOST, siteEnv));
  });

  it("post preview", async () => {
    matchGolden("post-preview.html", await renderPreviewPage(site(), 1, TEMPLATES, "preview", null, 1, null, previewEnv));
  });

  it("fixed page", async () => {
    const s = site();
    matchGolden("fixed-page.html", await buildPageHtml(s, s.articles[3], TEMPLATES, null, null, HOST, siteEnv));
  });

  it("tag page", () => {
    const pages = renderTaxonomyPages(site(), { a: 2 }, "tag", "tag", site().layout, { 1: ["a", "b"], 2: ["a"] }, testEnv());
    matchGolden("tag-a.html", pages[0].html);
  });

  it("404 preview", async () => {
    matchGolden("404-preview.html", await renderPreviewPage(site(), -101, TEMPLATES, "preview", null, 1, null, previewEnv));
  });

  it("per-article layout merge", async () => {
    const s = site();
    const own: LayoutConfig = {
      columns: [{ width: "1fr", rows: [{ blocks: ["article-body-1"] }, { blocks: ["recent-posts-1"] }] }],
      blocks: [{ id: "comments-1", visible: false }],
      bg_image: "fedcba9876543210",
    };
    s.articles[2].use_custom_layout = 2;
    s.articles[2].layout = own;
    matchGolden("article-layout.html", await buildPageHtml(s, s.articles[2], TEMPLATES, null, null, HOST, siteEnv));
  });
});
