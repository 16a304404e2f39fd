// A site built from the fixture project, served on loopback by its own Worker
// under Miniflare (static files, D1, KV) and browsed in Debian's Chromium.
// Screenshots of the home page and a post go to SITE_ARTIFACT_DIR.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Miniflare } from "miniflare";
import type { BrowserContext, Page } from "playwright-core";
import sharp from "sharp";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { buildStaticSite, makeSiteEnv, resolveAssetFilename, writeSiteFiles } from "../../../src/site";
import { D1_DATABASE_STATEMENTS } from "../../../src/worker";
import { builtinStore } from "../../blocks/diskTemplates";
import { FIXTURE_ACCOUNT, FIXTURE_HOST, prepareSite } from "../buildDataFixture";
import { nodeSiteCommands } from "../nodeSiteCommands";
import { serveBuiltSite } from "../servedSite";
import { openLoopbackBrowser } from "./loopbackBrowser";

const artefacts = process.env.SITE_ARTIFACT_DIR || join(tmpdir(), "quorvane-site-browser");
const root = mkdtempSync(join(tmpdir(), "quorvane-site-served-"));
const folder = join(root, "harbour");
let mf: Miniflare;
let origin = "";
let context: BrowserContext;
let db: D1;
const pageErrors: string[] = [];

interface D1Statement {
  bind(...values: unknown[]): D1Statement;
  run(): Promise<unknown>;
  all<T>(): Promise<{ results: T[] }>;
}
interface D1 {
  prepare(sql: string): D1Statement;
  batch(statements: D1Statement[]): Promise<unknown>;
}

// The variant files the media pipeline would have put into the build folder.
async function writeMediaVariants(registered: { asset_hash: string; size: number; target_width: number; target_format: number }[]) {
  mkdirSync(join(folder, "assets", "media"), { recursive: true });
  for (const row of registered) {
    const bytes = await sharp({ create: { width: Math.max(8, row.target_width / 100), height: 8, channels: 3, background: "#3a7" } }).webp().toBuffer();
    writeFileSync(join(folder, "assets", "media", resolveAssetFilename(row.asset_hash, row.size, row.target_format)), bytes);
  }
}

beforeAll(async () => {
  mkdirSync(artefacts, { recursive: true });
  const prepared = prepareSite(undefined, ["old-post"]);
  const commands = nodeSiteCommands({ root });
  const output = await buildStaticSite(
    "harbour",
    prepared.siteData,
    "quorvane-db",
    "backup-kv",
    FIXTURE_HOST,
    builtinStore(),
    prepared.taxonomies,
    prepared.registeredAssets,
    "local",
    "",
    commands,
    makeSiteEnv({ target: "site" }),
  );
  await writeSiteFiles(folder, output, FIXTURE_ACCOUNT, commands);
  await writeMediaVariants(prepared.registeredAssets);

  ({ mf, origin } = await serveBuiltSite(folder, output));
  db = (await mf.getD1Database("DB", "harbour")) as unknown as D1;
  await db.batch(D1_DATABASE_STATEMENTS.map((statement) => db.prepare(statement)));

  // Loopback only: fonts, share links and anything else outside are refused.
  context = await openLoopbackBrowser(join(root, "profile"));
}, 60_000);

afterAll(async () => {
  await context?.close();
  await mf?.dispose();
  rmSync(root, { recursive: true, force: true });
});

/**
 * Opens a path and waits until its shell is merged (or, for complete documents,
 * until it has loaded). The wait polls on a timer: a page that draws no frames
 * (a busy machine, a page in the background) never runs frame callbacks. A
 * loader that gave up shows its fallback; that ends the wait too, and the
 * failure names the page and what its console said.
 */
async function open(path: string): Promise<{ page: Page; status: number }> {
  const page = await context.newPage();
  const consoleErrors: string[] = [];
  page.on("pageerror", (error) => pageErrors.push(`${path}: ${error.message}`));
  page.on("console", (message) => {
    if (message.type() === "error") consoleErrors.push(message.text());
  });
  const response = await page.goto(origin + path, { waitUntil: "load" });
  const settled = await page.waitForFunction(
    () => {
      if (document.body.classList.contains("loaded") || document.getElementById("raw-layout-type") || !document.getElementById("raw-content")) return "merged";
      return document.getElementById("fallback-noscript")?.style.display === "block" ? "fallback" : false;
    },
    undefined,
    { polling: 100, timeout: 30_000 },
  ).catch(async (error) => {
    const seen = await page.evaluate(() => `readyState ${document.readyState}, body "${document.body.className}"`).catch(() => "page gone");
    throw new Error(`${path}: neither merged nor fallen back (${seen}; ${consoleErrors.join("; ") || "no console error"}): ${error}`);
  });
  const state = await settled.jsonValue();
  if (state === "fallback") {
    throw new Error(`${path}: the shell was not merged (${consoleErrors.join("; ") || "no console error"})`);
  }
  return { page, status: response?.status() ?? 0 };
}

describe("the published site in a browser", () => {
  test("the home page merges into the shell with its navigation", async () => {
    const { page, status } = await open("/");
    expect(status).toBe(200);
    expect(await page.title()).toBe("Welcome aboard");
    await expect.poll(() => page.locator(".post-body h2").textContent()).toBe("Hello");
    const nav = await page.locator("a[href='/docs/intro/']").count();
    expect(nav).toBeGreaterThan(0);
    expect(await page.locator("#fallback-noscript").isVisible()).toBe(false);
    await page.screenshot({ path: join(artefacts, "home.png"), fullPage: true });
    await page.close();
  });

  test("a post shows its title, its image variants and its identity", async () => {
    const { page, status } = await open("/harbour-lights/");
    expect(status).toBe(200);
    expect(await page.locator("h1.post-title").textContent()).toBe("Harbour lights");
    const image = page.locator(".post-body img").first();
    await expect.poll(() => image.evaluate((img: HTMLImageElement) => img.complete && img.naturalWidth > 0), { timeout: 15_000 }).toBe(true);
    expect(await image.getAttribute("srcset")).toContain("0123456789abcdef_small.webp 400w");
    expect(await page.evaluate(() => (window as unknown as { SiteData: { article: { id: number } } }).SiteData.article.id)).toBe(1);
    expect(await page.locator("a[href='/tag/night/']").count()).toBeGreaterThan(0);
    await page.screenshot({ path: join(artefacts, "post.png"), fullPage: true });
    await page.close();
  });

  test.each([
    { path: "/tag/night/", posts: ["Tide tables", "Harbour lights"] },
    { path: "/tag/sea%20side/", posts: ["Tide tables"] },
    { path: "/tag/%E6%B8%AF/", posts: ["Hidden note"] },
    { path: "/category/Diary/", posts: ["Harbour lights"] },
  ])("the taxonomy page $path lists its posts newest first", async ({ path, posts }) => {
    const { page, status } = await open(path);
    expect(status).toBe(200);
    expect(await page.locator(".tl-taxonomy-posts-list .tl-post-card-title").allTextContents()).toEqual(posts);
    await page.close();
  });

  test("the error page of a removed article and an unknown address", async () => {
    const { page, status } = await open("/old-post/");
    expect(status).toBe(404);
    expect(await page.locator("article.post-single h1").textContent()).toBe("404");
    expect(await page.locator("article.post-single h2").textContent()).toBe("Page not found");
    await page.close();
    const missing = await fetch(`${origin}/no-such-page/`);
    expect(missing.status).toBe(404);
  });

  test("a cached shell is shown while the network fails; without one the page falls back to its own content", async () => {
    await (await open("/tide-tables/")).page.close();
    await context.route("**/app-shell", (route) => route.abort());
    try {
      const { page } = await open("/old-post/");
      expect(await page.locator(".site-header").count()).toBe(1);
      expect(await page.locator("article.post-single h1").textContent()).toBe("404");
      await page.evaluate(() => caches.delete("app-shell-cache"));
      await page.close();

      const uncached = await context.newPage();
      await uncached.goto(`${origin}/harbour-lights/`);
      await uncached.locator("#fallback-noscript").waitFor({ state: "visible" });
      expect(await uncached.locator("#fallback-noscript h1").textContent()).toBe("Harbour lights");
      expect(await uncached.locator(".site-header").count()).toBe(0);
      await uncached.close();
    } finally {
      await context.unroute("**/app-shell");
    }
  });

  test("a comment posted on a post and one on a page each appear on their own page only", async () => {
    const projectId = prepareSite().siteData.project_id;
    // Comments already stored under each article's own type, and one stored under
    // the page type for the post's id, which belongs to no page of this site.
    const seed = db.prepare(
      "INSERT INTO comments (project_id, article_id, article_type, author_name, content, created_at) VALUES (?, ?, ?, 'Seed', ?, 1765000000)",
    );
    await db.batch([seed.bind(projectId, 1, 1, "Stored on the post"), seed.bind(projectId, 3, 2, "Stored on the page"), seed.bind(projectId, 1, 2, "Stray")]);

    async function postComment(path: string, text: string): Promise<Page> {
      const { page } = await open(path);
      await page.locator("#tl-trigger-load-btn").click();
      await page.locator(".tl-comments-note, .tl-comment-parent-item").first().waitFor();
      await page.locator("#tl-comment-author").fill("Visitor");
      await page.locator("#tl-comment-content").fill(text);
      await page.locator("#tl-form-btn").click();
      await page.locator(".tl-comment-text", { hasText: text }).waitFor();
      return page;
    }
    const texts = (page: Page) => page.locator(".tl-comment-text").allTextContents();

    const post = await postComment("/harbour-lights/", "Lovely lights");
    expect((await texts(post)).sort()).toEqual(["Lovely lights", "Stored on the post"]);
    await post.screenshot({ path: join(artefacts, "post-comments.png"), fullPage: true });
    await post.close();
    const page = await postComment("/docs/intro/", "Clear intro");
    expect((await texts(page)).sort()).toEqual(["Clear intro", "Stored on the page"]);
    await page.screenshot({ path: join(artefacts, "page-comments.png"), fullPage: true });
    await page.close();

    const { results } = await db
      .prepare("SELECT article_id, article_type FROM comments WHERE author_name = 'Visitor' ORDER BY id")
      .all<{ article_id: number; article_type: number }>();
    expect(results).toEqual([
      { article_id: 1, article_type: 1 },
      { article_id: 3, article_type: 2 },
    ]);
  });

  test("the sitemap, the robots rules and the private files", async () => {
    const { page } = await open("/sitemap.xml");
    const sitemap = await page.evaluate(() => document.documentElement.outerHTML);
    expect(sitemap).toContain(`https://${FIXTURE_HOST}/docs/intro/`);
    await page.close();
    const robots = await fetch(`${origin}/robots.txt`);
    expect(await robots.text()).toBe(`User-agent: *\nAllow: /\nDisallow: /api/\n\nSitemap: https://${FIXTURE_HOST}/sitemap.xml`);
    for (const file of ["/index.js", "/wrangler.toml", "/.assetsignore"]) expect((await fetch(origin + file)).status, file).toBe(404);
  });

  test("a crawler following every internal link finds no broken one", async () => {
    const seen = new Set<string>(["/"]);
    const queue = ["/"];
    const broken: string[] = [];
    const resources = new Set<string>();
    while (queue.length > 0) {
      const path = queue.shift()!;
      const { page, status } = await open(path);
      if (status >= 400) broken.push(`${path} -> ${status}`);
      const found = await page.evaluate(() => ({
        links: Array.from(document.querySelectorAll("a[href]"), (a) => (a as HTMLAnchorElement).href),
        resources: Array.from(document.querySelectorAll("img[src], script[src], link[rel=stylesheet][href], link[rel=icon][href]"), (e) =>
          (e as HTMLImageElement).src || (e as HTMLLinkElement).href,
        ),
      }));
      await page.close();
      for (const link of found.links) {
        const url = new URL(link);
        if (url.origin !== origin) continue;
        const target = url.pathname + url.search;
        if (!seen.has(target)) {
          seen.add(target);
          queue.push(target);
        }
      }
      for (const resource of found.resources) if (resource.startsWith(origin)) resources.add(resource);
    }
    for (const resource of resources) {
      const response = await fetch(resource);
      if (response.status >= 400) broken.push(`${resource} -> ${response.status}`);
    }
    expect(broken).toEqual([]);
    for (const page of ["/harbour-lights/", "/docs/intro/", "/raw-page/", "/about/", "/tag/photo/", "/category/Notes/"]) expect([...seen]).toContain(page);
    expect(seen.size).toBeGreaterThan(12);
    expect(pageErrors).toEqual([]);
  });
});
