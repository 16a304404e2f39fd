import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, relative } from "node:path";
import { fileURLToPath } from "node:url";
import { afterAll, describe, expect, it } from "vitest";
import {
  buildStaticSite,
  deployR2WorkerSite,
  pageFilePath,
  siteCommandsOverInvoke,
  siteLayoutOf,
  writeSiteFiles,
  type SiteCommands,
  type SiteData,
  type StaticSiteOutput,
  type TaxonomyInput,
} from "../../src/site";
import type { RegisteredAsset } from "../../src/site/types";
import { defaultBlockSettings } from "../../src/lib/defaults";
import { builtinStore } from "../blocks/diskTemplates";
import { imagesLeftOutOfBuildData } from "../../src/workflows/reviewLeftOut";
import type { BuildArticle } from "../../src/workflows/prepareSite";
import { BUILD_DATA, FIXTURE_ACCOUNT, FIXTURE_HOST, IMAGE_HASH, prepareSite, type ProjectBuildData } from "./buildDataFixture";
import { article, makeSite, TEMPLATES, testEnv } from "./fixtures";
import { nodeSiteCommands } from "./nodeSiteCommands";

const scratch = mkdtempSync(join(tmpdir(), "quorvane-site-build-"));
afterAll(() => rmSync(scratch, { recursive: true, force: true }));
let folderCount = 0;
const freshRoot = () => {
  const root = join(scratch, `root-${++folderCount}`);
  mkdirSync(root);
  return root;
};

const HOST = "quiet.example.workers.dev";
const env = testEnv({ target: "site", lang: "en" });
const identity: Pick<SiteCommands, "minifyHtml" | "assetsDatabaseId"> = { minifyHtml: async (html) => html, assetsDatabaseId: async () => "assets-db-id" };

const VARIANTS: RegisteredAsset[] = [
  { asset_hash: IMAGE_HASH, size: 3, target_width: 400, target_format: 1 },
  { asset_hash: IMAGE_HASH, size: 4, target_width: 1600, target_format: 1 },
];

interface BuildOptions {
  taxonomies?: TaxonomyInput[];
  assets?: RegisteredAsset[];
  dest?: string;
  r2Domain?: string;
  commands?: typeof identity;
}

function build(site: SiteData, options: BuildOptions = {}): Promise<StaticSiteOutput> {
  return buildStaticSite(
    "quiet",
    site,
    "d1-id",
    "kv-id",
    HOST,
    TEMPLATES,
    options.taxonomies ?? [],
    options.assets ?? VARIANTS,
    options.dest ?? "local",
    options.r2Domain ?? "",
    options.commands ?? identity,
    env,
  );
}

const pageOf = (output: StaticSiteOutput, slug: string) => output.articlePages.find((p) => p.slug === slug)?.html;

function filesUnder(folder: string): string[] {
  const out: string[] = [];
  const walk = (dir: string) => {
    for (const name of readdirSync(dir)) {
      const path = join(dir, name);
      if (statSync(path).isDirectory()) walk(path);
      else out.push(relative(folder, path));
    }
  };
  walk(folder);
  return out.sort();
}

describe("the fixture project, built and written for local delivery", async () => {
  const root = freshRoot();
  const prepared = prepareSite(undefined, ["old-post", "tide-tables", "../escape", ""]);
  const commands = nodeSiteCommands({ root, deploy: async () => "deployed" });
  const output = await buildStaticSite(
    "harbour",
    prepared.siteData,
    "d1-id",
    "kv-id",
    FIXTURE_HOST,
    builtinStore(),
    prepared.taxonomies,
    prepared.registeredAssets,
    "local",
    "",
    commands,
    testEnv({ target: "site" }),
  );
  const folder = join(root, "harbour");
  const answer = await writeSiteFiles(folder, output, FIXTURE_ACCOUNT, commands);

  it("writes every page, error page, taxonomy page and fixed file, and nothing for drafts", () => {
    expect(filesUnder(folder)).toEqual(
      [
        ".assetsignore",
        "404.html",
        "about/index.html",
        "app-shell.html",
        "category/Diary/index.html",
        "category/Notes/index.html",
        "docs/intro/index.html",
        "harbour-lights/index.html",
        "hidden-note/index.html",
        "index.html",
        "index.js",
        "old-post/index.html",
        "raw-page/index.html",
        "robots.txt",
        "sitemap.xml",
        "tag/night/index.html",
        "tag/photo/index.html",
        "tag/sea side/index.html",
        "tag/港/index.html",
        "tide-tables/index.html",
        "wrangler.toml",
      ].sort(),
    );
  });

  it("writes the fixed files first, in order, and deploys the folder last for the account", () => {
    const writes = commands.calls.filter((c) => c.command === "writeTextFile").map((c) => relative(folder, String(c.args[0])));
    expect(writes.slice(0, 6)).toEqual(["wrangler.toml", ".assetsignore", "index.js", "sitemap.xml", "robots.txt", "app-shell.html"]);
    const last = commands.calls[commands.calls.length - 1];
    expect(last).toEqual({ command: "deploy", args: [folder, FIXTURE_ACCOUNT] });
    expect(answer).toBe("deployed");
  });

  it("lists published, indexable pages in the sitemap, encoded, and points robots at it", () => {
    expect(output.sitemapXml).toBe(
      [
        `<?xml version="1.0" encoding="UTF-8"?>`,
        `<urlset xmlns="http://www.sitemaps.org/schemas/sitemap/0.9">`,
        `<url><loc>https://${FIXTURE_HOST}/</loc><priority>1.0</priority></url>`,
        `<url><loc>https://${FIXTURE_HOST}/harbour-lights/</loc><priority>0.8</priority></url>`,
        `<url><loc>https://${FIXTURE_HOST}/tide-tables/</loc><priority>0.8</priority></url>`,
        `<url><loc>https://${FIXTURE_HOST}/docs/intro/</loc><priority>0.8</priority></url>`,
        `<url><loc>https://${FIXTURE_HOST}/raw-page/</loc><priority>0.8</priority></url>`,
        `<url><loc>https://${FIXTURE_HOST}/about/</loc><priority>0.8</priority></url>`,
        `</urlset>`,
      ].join("\n"),
    );
    expect(output.robotsTxt).toBe(`User-agent: *\nAllow: /\nDisallow: /api/\n\nSitemap: https://${FIXTURE_HOST}/sitemap.xml`);
  });

  it("keeps the article page of a pending slug that is published again and skips slugs that are no path", () => {
    expect(Object.keys(output.errorPages)).toEqual(["old-post"]);
    expect(readFileSync(join(folder, "tide-tables", "index.html"), "utf8")).toContain("<title>Tide tables</title>");
    expect(existsSync(join(root, "escape"))).toBe(false);
  });

  it("leaves no placeholder of the shell unfilled except the content slot", () => {
    const shell = readFileSync(join(folder, "app-shell.html"), "utf8");
    expect(shell.match(/\{\{[A-Za-z_.]+\}\}/g)).toEqual(["{{ARTICLE_CONTENT_SLOT}}"]);
    expect(shell).toContain("<title>Harbour Notes</title>");
    expect(shell).toContain(`content="Boats, tides &amp; lights"`);
  });
});

describe("pages", () => {
  it("a site whose only page is the home page has its page, the shell and a one-address sitemap", async () => {
    const site = makeSite({ articles: [article({ id: 0, slug: "", article_type: 0, title: "Home" })] });
    const output = await build(site, { taxonomies: [{ key: "tag", prefix: "tag", counts: {}, termsMap: {} }] });
    expect(output.articlePages.map((p) => p.slug)).toEqual([""]);
    expect(output.tagPages).toEqual([]);
    expect(output.sitemapXml.split("\n").filter((l) => l.startsWith("<url>"))).toEqual([`<url><loc>https://${HOST}/</loc><priority>1.0</priority></url>`]);
    expect(output.appShellHtml).toContain("{{ARTICLE_CONTENT_SLOT}}");
  });

  it("gives drafts no page, noindex pages the robots tag, and nested slugs encoded addresses", async () => {
    const site = makeSite({
      articles: [
        article({ id: 1, slug: "draft", status: 0 }),
        article({ id: 2, slug: "quiet", noindex: true }),
        article({ id: 3, slug: "docs/intro ü", title: "Intro" }),
      ],
    });
    const output = await build(site);
    expect(output.articlePages.map((p) => p.slug)).toEqual(["quiet", "docs/intro ü"]);
    expect(pageOf(output, "quiet")).toContain(`<meta name="robots" content="noindex, nofollow" />`);
    expect(output.sitemapXml).not.toContain("/quiet/");
    expect(output.sitemapXml).not.toContain("/draft/");
    expect(output.sitemapXml).toContain(`<loc>https://${HOST}/docs/intro%20%C3%BC/</loc>`);
    expect(pageOf(output, "docs/intro ü")).toContain(`content='https://${HOST}/docs/intro%20%C3%BC/'`);
    expect(pageFilePath("docs/intro ü")).toBe("docs/intro ü/index.html");
  });

  it.each([
    {
      name: "a document that declares its image and icon gets only the marker, inside its body",
      html: `<html><head><meta property="og:image" content="x"><link rel='icon' href="/i.ico"></head><body>x</body></html>`,
      contains: [`<meta property="og:image" content="x"><link rel='icon' href="/i.ico"></head><body>x<span id="raw-layout-type" style="display:none;">full</span>\n</body></html>`],
      lacks: ["og:title", `href="/favicon.ico"`],
    },
    {
      name: "a document without them gets both before its head closes",
      html: `<html><head><title>R</title></head><body>x</body></html>`,
      contains: [`<meta property='og:title' content='Raw | Quiet Notes' />`, `<link rel="icon" href="/favicon.ico" />\n</head>`],
      lacks: [],
    },
    { name: "a fragment gets them in front", html: `<p>bare</p>`, contains: [`<meta name='twitter:card' content='summary_large_image' />\n<link rel="icon" href="/favicon.ico" />\n<p>bare</p>`], lacks: [] },
  ])("direct HTML: $name", async ({ html, contains, lacks }) => {
    const site = makeSite({ articles: [article({ id: 5, slug: "raw", title: "Raw", is_direct_html: true, direct_html: html })] });
    site.layout!.favicon = "/favicon.ico";
    const page = pageOf(await build(site), "raw")!;
    for (const text of contains) expect(page).toContain(text);
    for (const text of lacks) expect(page).not.toContain(text);
    // The marker is the body's last element (the end of a fragment without one).
    const marker = `<span id="raw-layout-type" style="display:none;">full</span>`;
    expect(page.split(marker)).toHaveLength(2);
    expect(html.includes("</body>") ? page.includes(`${marker}\n</body>`) : page.endsWith(`\n${marker}`)).toBe(true);
  });

  it("gives a page with its own layout the identity scripts in place of the theme engine", async () => {
    const own = structuredClone(makeSite().layout!);
    const site = makeSite({ articles: [article({ id: 9, slug: "own", use_custom_layout: 1, layout: own })] });
    const page = pageOf(await build(site), "own")!;
    expect(page).toContain(`window.SiteData.project_id=1765000000;window.SiteData.article={id:9,article_type:1};`);
    expect(page).toContain(`caches.open("custom-layout-pages-cache")`);
    expect(page).not.toContain("{{theme_engine}}");
    expect(page).toMatch(/<span id="raw-layout-type" style="display:none;">full<\/span>\n<\/body>\n<\/html>\s*$/);
  });

  it("makes a light page of the published content with its identity, escaped texts and the site's image addresses", async () => {
    const site = makeSite({
      articles: [
        article({
          id: 4,
          slug: "lights",
          title: `Lights <"night">`,
          excerpt: `Say "hi"`,
          content: "<p>old</p>",
          published_content: `<p>new</p><img data-hash="${IMAGE_HASH}">`,
          thumbnail_source: ` ${IMAGE_HASH} `,
          article_type: 1,
        }),
      ],
    });
    const page = pageOf(await build(site, { assets: [...VARIANTS, { asset_hash: IMAGE_HASH, size: 1, target_width: 1200, target_format: 1 }] }), "lights")!;
    expect(page).toContain(`<title>Lights &lt;"night"&gt;</title>`);
    expect(page).toContain(`<meta name="description" content="Say &quot;hi&quot;">`);
    expect(page).toContain(`data-comments-id="4" data-project-id="1765000000" data-article-type="1"`);
    expect(page).toContain("<p>new</p>");
    expect(page).not.toContain("<p>old</p>");
    expect(page).toContain(`src="/assets/media/${IMAGE_HASH}_original.webp"`);
    expect(page).toContain(`srcset="/assets/media/${IMAGE_HASH}_small.webp 400w, /assets/media/${IMAGE_HASH}_original.webp 1600w`);
    expect(page).toContain(`<meta property="og:image" content="https://${HOST}/assets/media/${IMAGE_HASH}_large.webp" />`);
  });

  it("uses an image chosen by address as the Open Graph image unchanged", async () => {
    const site = makeSite({ articles: [article({ id: 4, slug: "x", thumbnail_source: "https://cdn.example.test/pic.png" })] });
    expect(pageOf(await build(site), "x")).toContain(`<meta property='og:image' content='https://cdn.example.test/pic.png' />`);
  });

  it("finishes every page with the language, the preconnect line and the minifier, keeping a page the minifier refuses", async () => {
    const seen: string[] = [];
    const commands = {
      ...identity,
      minifyHtml: async (html: string) => {
        seen.push(html);
        if (html.includes("<title>Second post</title>")) throw "minifier failed";
        return `MIN:${html}`;
      },
    };
    const site = makeSite({ pending_404_slugs: ["gone"] } as Partial<SiteData>);
    const output = await build(site, { commands, taxonomies: [{ key: "tag", prefix: "tag", counts: { a: 2 }, termsMap: { 1: ["a", "b"], 2: ["a"] } }] });
    // Every article page, the error page, the tag pages, the shell and the not-found page.
    expect(seen.length).toBe(output.articlePages.length + 1 + output.tagPages.length + 2);
    expect(pageOf(output, "first")!.startsWith(`MIN:<!DOCTYPE html>\n<html lang="en">\n<head>\n<link rel="preconnect" href="https://${HOST}" crossorigin />\n<meta charset="utf-8">`)).toBe(true);
    expect(pageOf(output, "second")!.startsWith("<!DOCTYPE html>")).toBe(true);
    expect(output.errorPages.gone.startsWith("MIN:")).toBe(true);
    expect(output.appShellHtml).toMatch(/^MIN:<!DOCTYPE html>\n<html lang="en">\n<head>\n<link rel="preconnect"/);
    expect(output.notFoundHtml).toMatch(/^MIN:<!DOCTYPE html>/);
    const ja = await buildStaticSite("quiet", site, "d", "k", HOST, TEMPLATES, [], VARIANTS, "local", "", identity, testEnv({ target: "site", lang: "" }));
    expect(pageOf(ja, "first")).toContain(`<html lang="ja">`);
  });

  it("sends the pages to a batch minifier in their order, and page by page after a failed batch", async () => {
    const batches: string[][] = [];
    const single: string[] = [];
    const batchFails = { value: false };
    const commands = {
      ...identity,
      minifyHtml: async (html: string) => {
        single.push(html);
        if (html.includes("<title>Second post</title>")) throw "minifier failed";
        return `ONE:${html}`;
      },
      minifyHtmlPages: async (pages: string[]) => {
        batches.push(pages);
        if (batchFails.value) throw "bridge down";
        return pages.map((page) => `MANY:${page}`);
      },
    };
    const site = makeSite({ pending_404_slugs: ["gone"] } as Partial<SiteData>);
    const batched = await build(site, { commands });
    expect(batches).toHaveLength(1);
    expect(single).toEqual([]);
    const files = [...batched.articlePages.map((p) => p.html), batched.errorPages.gone, ...batched.tagPages.map((p) => p.html), batched.appShellHtml, batched.notFoundHtml];
    expect(files.map((html) => html.slice(5))).toEqual(batches[0]);
    expect(files.every((html) => html.startsWith("MANY:<!DOCTYPE html>\n<html lang=\"en\">"))).toBe(true);

    batchFails.value = true;
    const fallen = await build(site, { commands });
    expect(single).toEqual(batches[1]);
    expect(pageOf(fallen, "first")!.startsWith("ONE:")).toBe(true);
    expect(pageOf(fallen, "second")!.startsWith("<!DOCTYPE html>")).toBe(true);
  });

  it("builds the error page from the site's texts, without identity or Open Graph tags", async () => {
    const site = makeSite({ pending_404_slugs: ["gone/deep"] } as Partial<SiteData>);
    site.custom_site_data = { LABEL_404_TITLE: "Lost <here>", BTN_404_GO_HOME: "Home" };
    const page = (await build(site)).errorPages["gone/deep"];
    expect(page).toContain("<title>Lost &lt;here&gt;</title>");
    expect(page).toContain(`<meta name="description" content="This article might be deleted or private.">`);
    expect(page).toContain(`<h1 style="font-size:4rem; margin:0 0 10px;">404</h1>`);
    expect(page).toContain(`class="btn-link"`);
    expect(page).toContain(`<h1>Page not found</h1>`);
    expect(page).toContain(`<div id="raw-content">`);
    expect(page).not.toContain("og:title");
    expect(page).toContain("IS_ARTICLE=false");
  });
});

describe("the application shell", () => {
  it("fills the theme for the synthetic article: titles escaped, flags off, labels defaulted, settings raw, AdSense after the charset", async () => {
    const theme =
      `<html><head><meta charset="utf-8"><title>{{PAGE_TITLE}}</title>{{og_tags}}{{FONT_LOAD_LINK}}</head>` +
      `<body data-id="{{ARTICLE_ID}}" data-type="{{ARTICLE_TYPE}}" data-p="{{PROJECT_ID}}" data-h="{{SHOW_HEADER}}" data-w="{{site_max_width}}">` +
      `<p>{{page_description}}</p><b>{{LABEL_COMMENTS}}</b><i>{{BTN_LOAD_MORE}}</i><style>body{ {{SITE_BACKGROUND_IMAGE_CSS}} }</style>{{body}}{{theme_engine}}|{{theme_engine}}</body></html>`;
    const site = makeSite({ site_title: `A & <B>`, site_description: "", adsense_code: "<script>ads()</script>" });
    site.custom_site_data = { FONT_LOAD_LINK: `<link href="/f.css">`, LABEL_COMMENTS: "Talk" };
    site.layout!.bg_image = IMAGE_HASH;
    const shell = (await buildStaticSite("quiet", site, "d", "k", HOST, { ...TEMPLATES, "wp-like.html": theme, "nav-links.html": "<ul>{{metadata.nav_links_html}}</ul>" }, [], VARIANTS, "local", "", identity, env)).appShellHtml;
    expect(shell).toContain(`<meta charset="utf-8">\n<script>ads()</script><title>A &amp; &lt;B&gt;</title><link href="/f.css">`);
    expect(shell).toContain(`data-id="-1" data-type="2" data-p="1765000000" data-h="false" data-w="1100"`);
    expect(shell).toContain("<p>Welcome to our site.</p><b>Talk</b><i>Load more</i>");
    expect(shell).toContain(`background-image: url('/assets/media/${IMAGE_HASH}_small.webp')`);
    expect(shell).toContain("{{ARTICLE_CONTENT_SLOT}}");
    expect(shell.endsWith("|{{theme_engine}}</body></html>")).toBe(true);
    expect(shell).toContain(`<li><a href="/about/">About</a></li>`);
  });

  it("gives placed blocks without an entry the settings of their stored instance", () => {
    const layout = { columns: [{ width: "1fr", rows: [{ blocks: ["profile-2", "taxonomy-", "toc-x", "news-7", "nav-links-1"] }] }], blocks: [{ id: "nav-links-1", metadata: { kept: "yes" } }] };
    const rows = [
      { block_id: "profile", instance_number: 2, settings_json: `{"name":"Ann"}` },
      { block_id: "taxonomy", instance_number: 1, settings_json: `{"taxonomy_id":"tag"}` },
      { block_id: "toc", instance_number: 1, settings_json: `{"x":"1"}` },
      { block_id: "news", instance_number: 7, settings_json: "{not json" },
      { block_id: "nav-links", instance_number: 1, settings_json: `{"kept":"no"}` },
    ];
    const result = siteLayoutOf(makeSite({ layout, block_instances: rows } as Partial<SiteData>));
    expect(Object.fromEntries(result.blocks.map((b) => [b.id, b.metadata]))).toEqual({
      "nav-links-1": { kept: "yes" },
      "profile-2": { name: "Ann" },
      "taxonomy-": { taxonomy_id: "tag" },
      "toc-x": {},
      "news-7": {},
    });
    expect(siteLayoutOf(makeSite({ layout: null })).blocks).toEqual([]);
  });
});

describe("delivery modes and failures", () => {
  const withImage = () =>
    makeSite({ articles: [article({ id: 1, slug: "pic", content: `<img data-hash="${"f".repeat(16)}" src="/old.png">` })] });

  // A post whose image has no variants (an older post, a restored copy, a file
  // removed by hand, a picture that could not be converted) costs that image,
  // never the site: every other page is built, its own images too, and the
  // build names the post and the image it left out.
  it.each([
    { dest: "local", r2Domain: "", address: `/assets/media/${IMAGE_HASH}_original.webp` },
    { dest: "r2_custom", r2Domain: "media.example.test", address: `https://media.example.test/quiet/media/${IMAGE_HASH}_original.webp` },
  ])("leaves an image without variants out of its page and names it ($dest delivery)", async ({ dest, r2Domain, address }) => {
    const missing = "f".repeat(16);
    const site = makeSite({
      articles: [
        article({ id: 1, slug: "pic", title: "Harbour at dawn", content: `<p>before</p><figure><img data-hash="${missing}" src="/old.png"></figure><img data-hash="${IMAGE_HASH}"><div style="background-image: url('${missing}');">x</div><p>after</p>` }),
        article({ id: 2, slug: "other", title: "Lighthouse", content: `<p>fine</p><img data-hash="${IMAGE_HASH}">` }),
        article({ id: 3, slug: "draft", title: "Draft", status: 0, content: `<img data-hash="${"e".repeat(16)}">` }),
      ],
    });
    const output = await build(site, { dest, r2Domain });
    const page = pageOf(output, "pic")!;
    expect(page).not.toContain(missing);
    expect(page).not.toContain("/old.png");
    expect(page).toContain("<p>before</p>");
    expect(page).toContain("<p>after</p>");
    expect(page).toContain(`src="${address}"`);
    expect(pageOf(output, "other")).toContain(`src="${address}"`);
    expect(output.imagesLeftOut).toEqual([{ articleId: 1, title: "Harbour at dawn", slug: "pic", hash: missing }]);
    // The change review, which has the stored site and no pages, names the same ones before the publish.
    const stored = { project: null, articles: site.articles as BuildArticle[], block_instances: [], project_assets: VARIANTS, taxonomy_stats: [] };
    expect(imagesLeftOutOfBuildData(stored)).toEqual(output.imagesLeftOut);
  });

  it.each([
    { dest: "r2_custom", domain: "media.example.test", r2: true },
    { dest: "r2_custom", domain: "", r2: false },
    { dest: "local", domain: "media.example.test", r2: false },
  ])("image destination $dest with domain '$domain': R2 delivery $r2", async ({ dest, domain, r2 }) => {
    const site = makeSite({ articles: [article({ id: 1, slug: "pic", content: `<img data-hash="${IMAGE_HASH}">` })], account_id: "acc-9" } as Partial<SiteData>);
    const asked: string[] = [];
    const commands = { ...identity, assetsDatabaseId: async (id: string) => (asked.push(id), "assets-db-id") };
    const output = await build(site, { dest, r2Domain: domain, commands });
    const page = pageOf(output, "pic")!;
    if (r2) {
      expect(asked).toEqual(["acc-9"]);
      expect(output.wranglerToml).toContain(`binding = "ASSETS_DB"\ndatabase_name = "quorvane_assets_db"\ndatabase_id = "assets-db-id"`);
      expect(page).toContain(`src="https://media.example.test/quiet/media/${IMAGE_HASH}_original.webp"`);
      expect(page).toContain(`<link rel="preconnect" href="https://media.example.test" crossorigin />`);
    } else {
      expect(asked).toEqual([]);
      expect(output.wranglerToml).not.toContain("ASSETS_DB");
      expect(page).toContain(`src="/assets/media/${IMAGE_HASH}_original.webp"`);
      expect(page).toContain(`<link rel="preconnect" href="https://${HOST}" crossorigin />`);
    }
  });

  it("writes an empty asset database id when the lookup fails, and the configured AI model", async () => {
    const site = makeSite({ custom_site_data: { CLOUDFLARE_AI_MODEL: "@cf/test/model" } });
    const commands = { ...identity, assetsDatabaseId: async () => Promise.reject("ERR_D1: unreachable") };
    const output = await build(site, { dest: "r2_custom", r2Domain: "m.example.test", commands });
    expect(output.wranglerToml).toContain(`binding = "ASSETS_DB"\ndatabase_name = "quorvane_assets_db"\ndatabase_id = ""`);
    expect(output.indexJs).toContain(`const AI_MODEL = '@cf/test/model';`);
    expect((await build(makeSite())).indexJs).toContain(`const AI_MODEL = '@cf/meta/llama-3.1-8b-instruct-fast';`);
  });

  it.each(["../outside", "a//b", "./x", "a\\b", "docs/"])("rejects the published slug %j before anything is written", async (slug) => {
    const site = makeSite({ articles: [article({ id: 3, slug })] });
    await expect(build(site)).rejects.toThrow(/^ERR_INVALID_SLUG: article 3/);
    // A draft with such a slug is never a path and does not stop the build.
    await expect(build(makeSite({ articles: [article({ id: 3, slug, status: 0 })] }))).resolves.toBeTruthy();
  });

  it("rejects a project name that cannot name the Worker", async () => {
    await expect(buildStaticSite("Bad Name", makeSite(), "d", "k", HOST, TEMPLATES, [], [], "local", "", identity, env)).rejects.toThrow("ERR_INVALID_PROJECT_NAME: Bad Name");
  });

  it("a writer refuses a page path outside the folder, and a failed write or deployment rejects it", async () => {
    const output = await build(makeSite());
    const root = freshRoot();
    const folder = join(root, "quiet");
    const tampered = { ...output, tagPages: [{ slug: "tag/../../x", html: "x" }] };
    const commands = nodeSiteCommands({ root });
    await expect(writeSiteFiles(folder, tampered, "acc", commands)).rejects.toThrow("ERR_INVALID_SLUG");
    expect(commands.calls).toEqual([]);

    let writes = 0;
    const failing = nodeSiteCommands({ root });
    const write = failing.writeTextFile;
    failing.writeTextFile = async (path, content) => {
      if (++writes === 9) throw "ERR_IO: disk full";
      return write(path, content);
    };
    await expect(writeSiteFiles(folder, output, "acc", failing)).rejects.toBe("ERR_IO: disk full");
    expect(failing.calls.some((c) => c.command === "deploy")).toBe(false);

    const refused = nodeSiteCommands({ root, deploy: async () => Promise.reject("wrangler exited with 1") });
    await expect(writeSiteFiles(folder, output, "acc", refused)).rejects.toBe("wrangler exited with 1");
  });

  it.each([{ icon: true }, { icon: false }])("the R2 writer deploys a folder beside the build folder (site icon present: $icon)", async ({ icon }) => {
    const root = freshRoot();
    const buildFolder = join(root, "quiet");
    mkdirSync(join(buildFolder, "assets", "media"), { recursive: true });
    writeFileSync(join(buildFolder, "assets", "media", "a.webp"), "media");
    if (icon) writeFileSync(join(buildFolder, "favicon.ico"), "icon");
    const commands = nodeSiteCommands({ root });
    const output = await build(makeSite(), { dest: "r2_custom", r2Domain: "m.example.test" });
    await deployR2WorkerSite("quiet", output, { session: { selectedAccountId: "acc-7" } }, "m.example.test", commands);
    const temp = join(root, "quiet_deploy_temp");
    const files = filesUnder(temp);
    expect(files).toContain("first/index.html");
    expect(files).toContain(".assetsignore");
    expect(files.some((f) => f.startsWith("assets"))).toBe(false);
    expect(files.includes("favicon.ico")).toBe(icon);
    expect(commands.calls[commands.calls.length - 1]).toEqual({ command: "deploy", args: [temp, "acc-7"] });
  });
});

describe("the commands over the bridge", () => {
  // Argument names as the backend's command table declares them.
  const table = readFileSync(fileURLToPath(new URL("../../../src/main/command_table.cpp", import.meta.url)), "utf8");
  function declaredArguments(command: string): string[] {
    const start = table.indexOf(`"${command}"`);
    expect(start, command).toBeGreaterThan(0);
    const end = table.indexOf("command<", start);
    return [...table.slice(start, end < 0 ? undefined : end).matchAll(/argument<[^>]*>\("(\w+)"\)/g)].map((m) => m[1]);
  }

  it("reach existing commands with the argument names they declare", async () => {
    const calls: { cmd: string; args: Record<string, unknown> }[] = [];
    const answers: Record<string, unknown> = { get_project_build_dir_api: "/data/builds/quiet", check_file_exists: true, get_or_create_d1_assets_db_command: "db-1", deploy_wrangler_api: "ok" };
    const commands = siteCommandsOverInvoke(async (cmd, args = {}) => {
      calls.push({ cmd, args });
      if (cmd === "minify_html_pages_api") return args.pages;
      return cmd === "minify_html_api" ? String(args.html) : answers[cmd] ?? null;
    });
    const output = await buildStaticSite("quiet", makeSite(), "d", "k", HOST, TEMPLATES, [], VARIANTS, "r2_custom", "m.example.test", commands, env);
    await deployR2WorkerSite("quiet", output, { session: { selectedAccountId: "acc" } }, "m.example.test", commands);
    await writeSiteFiles("/data/builds/quiet", output, "acc", commands);
    const used = new Map(calls.map((c) => [c.cmd, Object.keys(c.args).sort()]));
    expect([...used.keys()].sort()).toEqual(
      ["check_file_exists", "copy_file_command", "create_dir_all_command", "deploy_wrangler_api", "get_or_create_d1_assets_db_command", "get_project_build_dir_api", "minify_html_pages_api", "remove_stale_site_pages_api", "write_text_file_command"].sort(),
    );
    for (const [cmd, keys] of used) expect(keys, cmd).toEqual(declaredArguments(cmd).sort());
    expect(calls.find((c) => c.cmd === "copy_file_command")!.args).toEqual({ src: "/data/builds/quiet/favicon.ico", dest: "/data/builds/quiet_deploy_temp/favicon.ico" });
    expect(calls.filter((c) => c.cmd === "deploy_wrangler_api").map((c) => c.args)).toEqual([
      { currentDir: "/data/builds/quiet_deploy_temp", accountId: "acc" },
      { currentDir: "/data/builds/quiet", accountId: "acc" },
    ]);
  });
});


describe("the fixture against the backend's recorded answer", () => {
  const golden = fileURLToPath(new URL("../../../tests/fixtures/build_data/project_build_data.golden.json", import.meta.url));
  const keys = (value: unknown) => Object.keys((value ?? {}) as object).sort();

  it.skipIf(!existsSync(golden))("has the same fields, and the recorded answer builds", async () => {
    const answer = JSON.parse(readFileSync(golden, "utf8")) as ProjectBuildData;
    expect(keys(BUILD_DATA)).toEqual(keys(answer));
    expect(keys(BUILD_DATA.project)).toEqual(keys(answer.project));
    for (const list of ["articles", "block_instances", "project_assets", "taxonomy_stats"] as const) {
      const recorded = answer[list] as unknown[];
      if (recorded.length > 0 && (BUILD_DATA[list] as unknown[]).length > 0) expect(keys(BUILD_DATA[list][0]), list).toEqual(keys(recorded[0]));
    }
    const prepared = prepareSite(answer);
    // The recorded layouts store no settings for an article body, which every
    // layout made by the editors carries.
    const bodySettings = defaultBlockSettings.en["article-body-1"];
    for (const layout of [prepared.siteData.layout!, ...prepared.siteData.articles.map((a) => a.layout)]) {
      if (!layout) continue;
      const body = layout.blocks.find((b) => b.id.startsWith("article-body"));
      if (body) body.metadata ??= { ...bodySettings };
      else layout.blocks.push({ id: "article-body-1", metadata: { ...bodySettings } });
    }
    const output = await buildStaticSite("golden", prepared.siteData, "d", "k", HOST, builtinStore(), prepared.taxonomies, prepared.registeredAssets, "local", "", identity, env);
    expect(output.articlePages.length).toBe(answer.articles.filter((a) => a.status !== 0).length);
  });
});
