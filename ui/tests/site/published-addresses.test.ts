// The site's addresses as its own Worker serves them under Miniflare: the
// sitemap, robots.txt and og:url carry the host the publish was given, and
// every link to a post or page reaches it, also for slugs stored before slugs
// were cleaned (blanks, "!") and for slugs in other scripts. Two published
// articles with one slug are refused before anything is written.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Miniflare } from "miniflare";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { buildStaticSite, encodeSlugPath, makeSiteEnv, writeSiteFiles } from "../../src/site";
import { builtinStore } from "../blocks/diskTemplates";
import { BUILD_DATA, FIXTURE_ACCOUNT, prepareSite, type ProjectBuildData } from "./buildDataFixture";
import { nodeSiteCommands } from "./nodeSiteCommands";
import { serveSite } from "./servedSite";

const HOST = "harbour.harbour-team.workers.dev";
const SLUGS = { stored: "Morning Market!", japanese: "灯台へ-歩く", page: "港/案内" };

function dataWith(articles: ProjectBuildData["articles"]): ProjectBuildData {
  return { ...structuredClone(BUILD_DATA), articles };
}

const articles = structuredClone(BUILD_DATA.articles);
const post = (id: number) => articles.find((a) => a.id === id)!;
Object.assign(post(1), { slug: SLUGS.stored, title: "The Morning Market" });
Object.assign(post(2), { slug: SLUGS.japanese, title: "灯台まで歩く" });
Object.assign(post(3), { slug: SLUGS.page, title: "港の案内" });

const root = mkdtempSync(join(tmpdir(), "quorvane-site-addresses-"));
let mf: Miniflare;
let origin = "";
afterAll(async () => {
  await mf?.dispose();
  rmSync(root, { recursive: true, force: true });
});

async function build(data: ProjectBuildData) {
  const prepared = prepareSite(data);
  return buildStaticSite("harbour", prepared.siteData, "quorvane-db", "backup-kv", HOST, builtinStore(), prepared.taxonomies,
    prepared.registeredAssets, "local", "", nodeSiteCommands({ root }), makeSiteEnv({ target: "site" }));
}

beforeAll(async () => {
  const output = await build(dataWith(articles));
  const folder = join(root, "harbour");
  await writeSiteFiles(folder, output, FIXTURE_ACCOUNT, nodeSiteCommands({ root }));
  ({ mf, origin } = await serveSite(folder, output.indexJs));
}, 60_000);

async function served(path: string): Promise<{ status: number; text: string }> {
  const response = await fetch(origin + path);
  return { status: response.status, text: await response.text() };
}

const hrefs = (html: string) => [...html.matchAll(/\bhref=["']([^"']*)["']/g)].map((m) => m[1]);

describe("the published site's addresses", () => {
  test("the sitemap and robots.txt name the site's own host, and every listed address answers", async () => {
    const sitemap = await served("/sitemap.xml");
    const robots = await served("/robots.txt");
    expect(robots.text).toContain(`Sitemap: https://${HOST}/sitemap.xml`);
    const locations = [...sitemap.text.matchAll(/<loc>([^<]*)<\/loc>/g)].map((m) => new URL(m[1]));
    expect(locations.every((l) => l.host === HOST)).toBe(true);
    for (const slug of Object.values(SLUGS)) expect(sitemap.text).toContain(`<loc>https://${HOST}/${encodeSlugPath(slug)}/</loc>`);
    for (const location of locations) expect((await served(location.pathname)).status, location.pathname).toBe(200);
  });

  // The shell holds the navigation and the recent posts; a tag page holds its post cards.
  test.each([
    ["a slug stored with a blank and \"!\"", SLUGS.stored, "The Morning Market", ["/app-shell.html", "/tag/night/"]],
    ["a Japanese slug", SLUGS.japanese, "灯台まで歩く", ["/app-shell.html", "/tag/night/"]],
    ["a nested Japanese page", SLUGS.page, "港の案内", ["/app-shell.html"]],
  ])("%s is linked percent-encoded, reached, and its og:url is the real address", async (_case, slug, title, linkedFrom) => {
    for (const from of linkedFrom) {
      const links = hrefs((await served(from)).text).filter((h) => h.startsWith("/") && decodeURIComponent(h.replace(/\/$/, "")) === `/${slug}`);
      expect(links.length, `links to /${slug} in ${from}`).toBeGreaterThan(0);
      for (const link of links) expect(link).toBe(`/${encodeSlugPath(slug)}/`);
    }
    const page = await served(`/${encodeSlugPath(slug)}/`);
    expect(page.status).toBe(200);
    expect(page.text).toContain(title);
    expect(page.text).toContain(`<meta property='og:url' content='https://${HOST}/${encodeSlugPath(slug)}/' />`);
  });

  test.each([
    ["a page address", "/no-such-page/"],
    ["a nested address", "/2019/05/old-archive/"],
    ["an address ending in .html", "/gone.html"],
  ])("%s that names nothing answers 404 with the site's error page", async (_case, path) => {
    const page = await served(path);
    expect(page.status).toBe(404);
    expect(page.text).toContain('<meta name="robots" content="noindex">');
    expect(hrefs(page.text)).toContain("/");
  });

  test("a missing file that is no page keeps the plain 404", async () => {
    const image = await served("/assets/media/0000000000000000-640.webp");
    expect(image.status).toBe(404);
    expect(image.text).not.toContain("<html");
  });

  test("two published articles with one slug are refused, naming both titles", async () => {
    const twice = structuredClone(articles);
    Object.assign(twice.find((a) => a.id === 5)!, { slug: SLUGS.japanese, title: "岬の灯台" });
    await expect(build(dataWith(twice))).rejects.toThrow(
      `Not published: "灯台まで歩く" and "岬の灯台" both have the slug "${SLUGS.japanese}".`);
    // A draft may hold a taken slug: it has no page yet.
    Object.assign(twice.find((a) => a.id === 5)!, { status: 0 });
    await expect(build(dataWith(twice))).resolves.toBeTruthy();
  });
});
