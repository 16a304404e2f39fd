// A publish sends only the files whose bytes changed (wrangler uploads by
// content hash), so the site build must give the same bytes for the same
// data, and a change to one article's body must reach only the files that
// show that body.
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, relative } from "node:path";
import { describe, expect, it } from "vitest";
import { buildStaticSite, fixedSiteFiles, pageSiteFiles, writeSiteFiles, type SiteCommands, type StaticSiteOutput } from "../../src/site";
import { BuiltPages, KEPT_PAGES_PATH, WRITTEN_MARKER_PATH } from "../../src/site/builtPages";
import { restoreBuiltPages } from "../../src/site/siteWriters";
import { nodeSiteCommands, type NodeSiteCommands } from "./nodeSiteCommands";
import { MinifiedPages, withMinifiedPages } from "../../src/site/minifiedPages";
import { builtinStore } from "../blocks/diskTemplates";
import { BUILD_DATA, FIXTURE_ACCOUNT, FIXTURE_HOST, prepareSite, type ProjectBuildData } from "./buildDataFixture";
import { testEnv } from "./fixtures";

const commands = { minifyHtml: async (html: string) => html, assetsDatabaseId: async () => "assets-db-id" } as SiteCommands;

async function siteFiles(data: ProjectBuildData, using: Pick<SiteCommands, "minifyHtml" | "assetsDatabaseId"> = commands): Promise<Map<string, string>> {
  const prepared = prepareSite(data);
  const output = await buildStaticSite(
    "harbour", prepared.siteData, "d1-id", "kv-id", FIXTURE_HOST, builtinStore(), prepared.taxonomies,
    prepared.registeredAssets, "local", "", using, testEnv({ target: "site" }),
  );
  return new Map([...fixedSiteFiles(output), ...pageSiteFiles(output)].map((file) => [file.path, file.content]));
}

function changedPaths(before: Map<string, string>, after: Map<string, string>): string[] {
  const paths = new Set([...before.keys(), ...after.keys()]);
  return [...paths].filter((path) => before.get(path) !== after.get(path)).sort();
}

/** The fixture with one article's body (not its title or excerpt) edited later. */
function withEditedBody(id: number): ProjectBuildData {
  const data = structuredClone(BUILD_DATA);
  const article = data.articles.find((a) => a.id === id)!;
  article.excerpt = article.excerpt ?? article.title;
  article.content = `${article.content}<p>A line added later.</p>`;
  article.modified_date = article.date + 86_400;
  return data;
}

describe("the site built again for the next publish", () => {
  it("is byte for byte the same when nothing changed", async () => {
    const first = await siteFiles(structuredClone(BUILD_DATA));
    const second = await siteFiles(structuredClone(BUILD_DATA));
    expect(changedPaths(first, second)).toEqual([]);
  });

  it("changes only the edited article's page when one body changed", async () => {
    const withExcerpt = structuredClone(BUILD_DATA);
    const tide = withExcerpt.articles.find((a) => a.slug === "tide-tables")!;
    tide.excerpt = tide.title;
    const before = await siteFiles(withExcerpt);
    const after = await siteFiles(withEditedBody(tide.id));
    expect(changedPaths(before, after)).toEqual(["tide-tables/index.html"]);
  });
});

// A minifier that visibly changes every page, counting the pages it was given.
function countingMinifier(): Pick<SiteCommands, "minifyHtml" | "assetsDatabaseId"> & { pages: number } {
  const minifier = {
    pages: 0,
    minifyHtml: async (html: string) => {
      minifier.pages++;
      return html.replace(/\s+/g, " ");
    },
    assetsDatabaseId: async () => "assets-db-id",
  };
  return minifier;
}

/** Builds DATA with the minified pages of an earlier build; the other minifier calls are counted. */
async function rebuilt(pages: MinifiedPages, data: ProjectBuildData): Promise<{ files: Map<string, string>; minified: number }> {
  const minifier = countingMinifier();
  const files = await siteFiles(data, withMinifiedPages(minifier, pages));
  pages.finishBuild();
  return { files, minified: minifier.pages };
}

function edited(change: (data: ProjectBuildData) => void): ProjectBuildData {
  const data = structuredClone(BUILD_DATA);
  change(data);
  return data;
}

function article(data: ProjectBuildData, slug: string) {
  return data.articles.find((a) => a.slug === slug)!;
}

function settings(data: ProjectBuildData, change: (settings: Record<string, unknown>, layout: Record<string, unknown>) => void): void {
  const stored = JSON.parse(data.project!.custom_site_data_json);
  const layout = JSON.parse(data.project!.global_layout_json!);
  change(stored, layout);
  data.project!.custom_site_data_json = JSON.stringify(stored);
  data.project!.global_layout_json = JSON.stringify(layout);
}

// The taxonomy pages that list the article "tide-tables" by its title.
const TAG_PAGES_OF_TIDE = ["category/Notes/index.html", "tag/night/index.html", "tag/sea side/index.html"];

describe("a build that takes the minified pages of the last one", () => {
  it.each([
    ["nothing changed", () => {}, []],
    ["one article's body", (d: ProjectBuildData) => { article(d, "tide-tables").content += "<p>Later.</p>"; }, ["tide-tables/index.html"]],
    ["a title shown in lists", (d: ProjectBuildData) => { article(d, "tide-tables").title = "Tide tables, revised"; },
      ["app-shell.html", ...TAG_PAGES_OF_TIDE, "tide-tables/index.html"]],
    ["the site title, which every page shows", (d: ProjectBuildData) => { d.project!.site_title = "Harbour Log"; }, "every page"],
    // The shell and the page with its own layout are whole documents of the theme.
    ["a setting the theme shows", (d: ProjectBuildData) => settings(d, (s) => { s.SITE_BODY_FONT = "Georgia"; }), ["about/index.html", "app-shell.html"]],
    // The page with its own layout keeps the theme its layout names.
    ["the site's theme", (d: ProjectBuildData) => settings(d, (_s, layout) => { layout.custom_theme = "blog1"; }), ["app-shell.html"]],
    ["a draft's body, which no page shows", (d: ProjectBuildData) => { article(d, "draft-plan").content = "<p>Still secret.</p>"; }, []],
  ])("after %s rebuilds what shows it, and nothing it keeps is stale", async (_name, change, expected) => {
    const pages = new MinifiedPages();
    const before = (await rebuilt(pages, structuredClone(BUILD_DATA))).files;
    const after = await rebuilt(pages, edited(change));
    const fresh = (await rebuilt(new MinifiedPages(), edited(change))).files;
    expect([...after.files]).toEqual([...fresh]);
    const changed = changedPaths(before, after.files);
    // The not-found page names no article and no site text: nothing here changes it.
    const minifiedFiles = [...after.files.keys()].filter((p) => p.endsWith(".html") && p !== "404.html");
    if (expected === "every page") expect(changed).toEqual(expect.arrayContaining(minifiedFiles));
    else expect(changed).toEqual([...expected].sort());
    // Only the pages that changed went through the minifier again.
    expect(after.minified).toBe(changed.filter((p) => p.endsWith(".html")).length);
  });

  it("keeps only the pages of the last build", async () => {
    const pages = new MinifiedPages();
    const first = await rebuilt(pages, structuredClone(BUILD_DATA));
    expect(pages.size).toBe(first.minified);
    await rebuilt(pages, edited((d) => { article(d, "tide-tables").content += "<p>Later.</p>"; }));
    expect(pages.size).toBe(first.minified);
  });

  it("minifies again a page whose minifier failed last time", async () => {
    const pages = new MinifiedPages();
    let failing = true;
    const flaky = { ...countingMinifier(), minifyHtml: async (html: string) => { if (failing) throw new Error("minifier down"); return html.trim(); } };
    const unminified = await siteFiles(structuredClone(BUILD_DATA), withMinifiedPages(flaky, pages));
    pages.finishBuild();
    failing = false;
    const minified = await siteFiles(structuredClone(BUILD_DATA), withMinifiedPages(flaky, pages));
    expect(minified.get("tide-tables/index.html")).toBe(unminified.get("tide-tables/index.html")!.trim());
    expect(pages.size).toBe(0);
  });
});

/** Builds DATA (with the error pages PENDING) handing the build LAST; answers its files and the article pages it took from the last build. */
async function builtWith(last: BuiltPages, data: ProjectBuildData, using = countingMinifier(), pending: string[] = []): Promise<{ output: StaticSiteOutput; files: Map<string, string>; kept: string[] }> {
  const prepared = prepareSite(data, pending);
  const output = await buildStaticSite(
    "harbour", prepared.siteData, "d1-id", "kv-id", FIXTURE_HOST, builtinStore(), prepared.taxonomies,
    prepared.registeredAssets, "local", "", using, testEnv({ target: "site" }), last,
  );
  const files = new Map([...fixedSiteFiles(output), ...pageSiteFiles(output)].map((file) => [file.path, file.content]));
  return { output, files, kept: [...(output.keptPages?.slugs ?? [])].sort() };
}

// The article pages that show only their own article; "about" has a layout of
// its own, which lists the other articles: it is kept while their listing is.
const ORDINARY_PAGES = ["", "docs/intro", "harbour-lights", "hidden-note", "raw-page", "tide-tables"];
const EVERY_PAGE = [...ORDINARY_PAGES, "about"].sort();
const ALL_BUT_TIDE = ORDINARY_PAGES.filter((slug) => slug !== "tide-tables");

describe("a build that takes the article pages of the last one", () => {
  it.each([
    ["nothing changed", () => {}, EVERY_PAGE],
    ["one article's body", (d: ProjectBuildData) => { article(d, "tide-tables").content += "<p>Later.</p>"; }, EVERY_PAGE.filter((slug) => slug !== "tide-tables")],
    ["a title shown in lists", (d: ProjectBuildData) => { article(d, "tide-tables").title = "Tide tables, revised"; }, ALL_BUT_TIDE],
    ["a draft's body", (d: ProjectBuildData) => { article(d, "draft-plan").content = "<p>Still secret.</p>"; }, EVERY_PAGE],
    ["the site title", (d: ProjectBuildData) => { d.project!.site_title = "Harbour Log"; }, []],
    ["a setting the theme shows", (d: ProjectBuildData) => settings(d, (s) => { s.SITE_BODY_FONT = "Georgia"; }), []],
    ["the site's theme", (d: ProjectBuildData) => settings(d, (_s, layout) => { layout.custom_theme = "blog1"; }), []],
    ["a newly registered image", (d: ProjectBuildData) => { d.project_assets!.push({ ...d.project_assets![0], asset_hash: "0123456789abcdef" }); }, []],
    ["a newly published page, which every page may link to", (d: ProjectBuildData) => { article(d, "draft-plan").status = 1; }, []],
  ])("after %s gives the bytes of a full build, keeping only what it may", async (_name, change, expected) => {
    const last = new BuiltPages();
    await builtWith(last, structuredClone(BUILD_DATA));
    const minifier = countingMinifier();
    const after = await builtWith(last, edited(change), minifier);
    const fresh = await siteFiles(edited(change), countingMinifier());
    expect([...after.files]).toEqual([...fresh]);
    expect(after.kept).toEqual(expected);
    // A kept page is neither rendered nor minified again; every other page is minified.
    const keptFiles = after.output.keptPages!.files;
    for (const slug of expected) expect(keptFiles).toContain(slug === "" ? "index.html" : `${slug}/index.html`);
    expect(minifier.pages).toBe([...after.files.keys()].filter((p) => p.endsWith(".html") && !keptFiles.has(p)).length);
  });

  it("keeps nothing of a first build, nor a page whose minifier failed", async () => {
    const last = new BuiltPages();
    const first = await builtWith(last, structuredClone(BUILD_DATA));
    expect(first.kept).toEqual([]);
    const failing = { ...countingMinifier(), minifyHtml: async () => { throw new Error("minifier down"); } };
    const last2 = new BuiltPages();
    await builtWith(last2, structuredClone(BUILD_DATA), failing);
    expect(last2.size).toBe(0);
    const again = await builtWith(last2, structuredClone(BUILD_DATA));
    expect(again.kept).toEqual([]);
    expect([...again.files]).toEqual([...(await siteFiles(structuredClone(BUILD_DATA), countingMinifier()))]);
  });
});

function writeFileAt(path: string, bytes: string): void {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, bytes);
}

/** The files of FOLDER but wrangler's own, by path. */
function folderFiles(folder: string): Map<string, string> {
  const out = new Map<string, string>();
  const walk = (dir: string) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const path = join(dir, entry.name);
      if (entry.isDirectory()) walk(path);
      else if (!path.includes(".wrangler")) out.set(relative(folder, path), readFileSync(path, "utf8"));
    }
  };
  walk(folder);
  return out;
}

/** Every file but wrangler's own COMMANDS wrote into FOLDER. */
function writtenFiles(commands: NodeSiteCommands, folder: string): string[] {
  return commands.calls
    .filter((c) => c.command === "writeTextFile")
    .map((c) => relative(folder, String(c.args[0])))
    .filter((p) => !p.startsWith(".wrangler"))
    .sort();
}

/** The article pages COMMANDS wrote into FOLDER. */
function writtenPages(commands: NodeSiteCommands, folder: string): string[] {
  return commands.calls
    .filter((c) => c.command === "writeTextFile")
    .map((c) => relative(folder, String(c.args[0])))
    .filter((p) => p.endsWith("index.html") && !p.startsWith("tag/") && !p.startsWith("category/"))
    .sort();
}

/** The fixture with a published article "night-watch" tagged "night", listed after the others. */
function withNightWatch(d: ProjectBuildData): void {
  d.articles.push({ ...article(d, "tide-tables"), id: 8, slug: "night-watch", title: "Night watch", date: article(d, "tide-tables").date + 86_400, taxonomies: { tag: ["night"] } });
  d.taxonomy_stats.find((s) => s.name === "night")!.count++;
}

function renameSeaSide(d: ProjectBuildData): void {
  article(d, "tide-tables").taxonomies.tag = ["night", "seaside"];
  d.taxonomy_stats.find((s) => s.name === "sea side")!.name = "seaside";
}

const LISTED_AND_FIXED = [
  "app-shell.html", "category/Diary/index.html", "category/Notes/index.html", "robots.txt", "sitemap.xml",
  "tag/night/index.html", "tag/photo/index.html", "tag/sea side/index.html", "tag/港/index.html", "wrangler.toml",
];

describe("a build that takes the taxonomy pages, error pages and fixed files of the last one", () => {
  type Case = [string, (d: ProjectBuildData) => void, string[], string[]?, string[]?];
  const cases: Case[] = [
    ["nothing changed", () => {}, []],
    ["one article's body, which no list shows", (d) => { article(d, "tide-tables").content += "<p>Later.</p>"; }, []],
    ["a title the lists and the shell show", (d) => { article(d, "tide-tables").title = "Tide tables, revised"; }, ["app-shell.html", ...TAG_PAGES_OF_TIDE]],
    ["an excerpt the cards show", (d) => { article(d, "tide-tables").excerpt = "When the water turns"; }, TAG_PAGES_OF_TIDE],
    // Older than "harbour-lights", the tide tables move down the list of "night".
    ["a date that orders a list", (d) => { article(d, "tide-tables").date = article(d, "harbour-lights").date - 86_400; }, ["app-shell.html", "tag/night/index.html"]],
    ["a post added to a tag", withNightWatch, ["app-shell.html", "sitemap.xml", "tag/night/index.html"]],
    ["a post taken back", (d) => { article(d, "tide-tables").status = 0; }, ["app-shell.html", "sitemap.xml", "tag/night/index.html"], ["category/Notes/index.html", "tag/sea side/index.html"]],
    ["a tag renamed", renameSeaSide, ["app-shell.html", "tag/seaside/index.html"], ["tag/sea side/index.html"]],
    ["a new error page", () => {}, ["old-page/index.html", "wrangler.toml"], [], ["old-page"]],
    ["the site title, which every page shows", (d) => { d.project!.site_title = "Harbour Log"; }, ["app-shell.html", ...LISTED_AND_FIXED.filter((p) => p.endsWith("/index.html"))]],
  ];

  it.each(cases)("after %s builds, minifies and writes exactly the pages that show it", async (_name, change, expected, gone = [], pending = []) => {
    const root = mkdtempSync(join(tmpdir(), "kept-lists-"));
    try {
      const folder = join(root, "harbour");
      const last = new BuiltPages();
      const before = await builtWith(last, structuredClone(BUILD_DATA));
      expect([...before.files.keys()]).toEqual(expect.arrayContaining(LISTED_AND_FIXED));
      await writeSiteFiles(folder, before.output, FIXTURE_ACCOUNT, nodeSiteCommands({ root }));
      const minifier = countingMinifier();
      const after = await builtWith(last, edited(change), minifier, pending);
      const fresh = await builtWith(new BuiltPages(), edited(change), countingMinifier(), pending);
      expect([...after.files]).toEqual([...fresh.files]);
      const articles = new Set(after.output.articlePages.map((p) => (p.slug === "" ? "index.html" : `${p.slug}/index.html`)));
      const kept = after.output.keptPages!.files;
      const rebuilt = [...after.files.keys()].filter((p) => !articles.has(p) && !kept.has(p) && p !== ".assetsignore" && p !== "index.js").sort();
      expect(rebuilt).toEqual([...expected].sort());
      expect(gone.filter((p) => after.files.has(p))).toEqual([]);
      expect(gone.filter((p) => before.files.has(p))).toEqual(gone);
      // Only the pages not taken went through the minifier.
      expect(minifier.pages).toBe([...after.files.keys()].filter((p) => p.endsWith(".html") && !kept.has(p)).length);
      // And only the files that changed are written; the folder then holds what a full build writes.
      const commands = nodeSiteCommands({ root });
      await writeSiteFiles(folder, after.output, FIXTURE_ACCOUNT, commands);
      expect(writtenFiles(commands, folder).filter((p) => !articles.has(p))).toEqual([...expected].sort());
      const full = join(root, "full");
      await writeSiteFiles(full, fresh.output, FIXTURE_ACCOUNT, nodeSiteCommands({ root }));
      expect([...folderFiles(folder).keys()].sort()).toEqual([...folderFiles(full).keys()].sort());
      const written = folderFiles(folder);
      expect([...folderFiles(full)].filter(([path, bytes]) => written.get(path) !== bytes)).toEqual([]);
    } finally {
      rmSync(root, { recursive: true, force: true });
    }
  });

  it("keeps a deleted term's pages no longer, so that the term back is built again", async () => {
    const last = new BuiltPages();
    await builtWith(last, structuredClone(BUILD_DATA));
    const renamed = await builtWith(last, edited(renameSeaSide));
    expect(renamed.files.has("tag/sea side/index.html")).toBe(false);
    const minifier = countingMinifier();
    const back = await builtWith(last, structuredClone(BUILD_DATA), minifier);
    expect(back.output.keptPages!.files.has("tag/sea side/index.html")).toBe(false);
    expect(back.output.keptPages!.files.has("tag/night/index.html")).toBe(true);
    expect([...back.files]).toEqual([...(await builtWith(new BuiltPages(), structuredClone(BUILD_DATA))).files]);
  });

  it("minifies again a listed page whose minifier failed last time", async () => {
    const last = new BuiltPages();
    const failing = { ...countingMinifier(), minifyHtml: async (html: string) => { if (html.includes("tl-taxonomy-title")) throw new Error("minifier down"); return html; } };
    await builtWith(last, structuredClone(BUILD_DATA), failing);
    const again = await builtWith(last, structuredClone(BUILD_DATA));
    expect([...again.output.keptPages!.files].filter((p) => p.startsWith("tag/") || p.startsWith("category/"))).toEqual([]);
    expect(again.output.keptPages!.files.has("app-shell.html")).toBe(true);
  });

  it("writes a path two pages of the build go to at every build", async () => {
    // An article at the address of a tag page: the folder holds the one written last.
    const clash = (d: ProjectBuildData) => { article(d, "docs/intro").slug = "tag/photo"; };
    const root = mkdtempSync(join(tmpdir(), "kept-lists-"));
    try {
      const folder = join(root, "harbour");
      const last = new BuiltPages();
      await writeSiteFiles(folder, (await builtWith(last, edited(clash))).output, FIXTURE_ACCOUNT, nodeSiteCommands({ root }));
      const commands = nodeSiteCommands({ root });
      const again = await builtWith(last, edited(clash));
      expect(again.output.keptPages!.files.has("tag/photo/index.html")).toBe(false);
      await writeSiteFiles(folder, again.output, FIXTURE_ACCOUNT, commands);
      expect(writtenFiles(commands, folder)).toContain("tag/photo/index.html");
    } finally {
      rmSync(root, { recursive: true, force: true });
    }
  });
});

/** The fixture without "tide-tables", the only post of "sea side" and of "Notes". */
function deleteTide(d: ProjectBuildData): void {
  d.articles = d.articles.filter((a) => a.slug !== "tide-tables");
  d.taxonomy_stats = d.taxonomy_stats.filter((s) => s.name !== "sea side" && s.name !== "Notes");
  d.taxonomy_stats.find((s) => s.name === "night")!.count--;
}

/** Drops the term NAME of TAXONOMY from every article and from the counts. */
function dropTerm(taxonomy: string, name: string) {
  return (d: ProjectBuildData) => {
    for (const a of d.articles) if (a.taxonomies[taxonomy]) a.taxonomies[taxonomy] = a.taxonomies[taxonomy].filter((t) => t !== name);
    d.taxonomy_stats = d.taxonomy_stats.filter((s) => !(s.key === taxonomy && s.name === name));
  };
}

/** One post a page in every taxonomy list, so that "night" has two pages. */
function onePostAPage(d: ProjectBuildData): void {
  settings(d, (_s, layout) => { (layout.blocks as unknown[]).push({ id: "tags-1", visible: true, design_html: null, metadata: { asset_item_limit: "1" } }); });
}

/** Every folder under FOLDER (but wrangler's own) that holds nothing. */
function emptyFolders(folder: string): string[] {
  const out: string[] = [];
  const walk = (dir: string) => {
    const entries = readdirSync(dir, { withFileTypes: true });
    if (entries.length === 0) out.push(relative(folder, dir));
    for (const entry of entries) if (entry.isDirectory() && entry.name !== ".wrangler") walk(join(dir, entry.name));
  };
  walk(folder);
  return out;
}

describe("a write after some of the last build's pages went away", () => {
  // What the media step and wrangler keep in the folder beside the site's files.
  const OTHERS: Record<string, string> = {
    [`assets/media/${"0123456789abcdef"}_small.webp`]: "webp",
    "assets/thumbnails/0123456789abcdef_thumb.webp": "thumb",
    "files/docs/4f3e2d1c0b0a0908070605040302010f.html": "<p>an uploaded file</p>",
    "favicon.ico": "icon",
  };
  const WRANGLER_OWN = [".wrangler/tmp/bundle/index.js", ".wrangler/tmp/index.html"];
  type Case = [string, (d: ProjectBuildData) => void, (d: ProjectBuildData) => void, string[], string[]];
  const none = () => {};
  const cases: Case[] = [
    ["a deleted post", none, deleteTide, [], ["tide-tables/index.html", "tag/sea side/index.html", "category/Notes/index.html"]],
    ["a deleted post's error page, once it is no longer due", deleteTide, deleteTide, ["tide-tables"], ["tide-tables/index.html"]],
    ["a post taken back to draft", none, (d) => { article(d, "tide-tables").status = 0; }, [], ["tide-tables/index.html", "tag/sea side/index.html", "category/Notes/index.html"]],
    ["a renamed slug", none, (d) => { article(d, "docs/intro").slug = "guide"; }, [], ["docs/intro/index.html"]],
    ["a deleted tag", none, dropTerm("tag", "photo"), [], ["tag/photo/index.html"]],
    ["a deleted category", none, dropTerm("category", "Diary"), [], ["category/Diary/index.html"]],
    ["a page number the pager no longer has", onePostAPage, (d) => { onePostAPage(d); article(d, "tide-tables").taxonomies.tag = ["sea side"]; d.taxonomy_stats.find((s) => s.name === "night")!.count--; }, [], ["tag/night/page/2/index.html"]],
  ];

  it.each(cases)("after %s leaves only the build's files, the media's and wrangler's", async (_name, before, after, pendingBefore, gone) => {
    const root = mkdtempSync(join(tmpdir(), "gone-pages-"));
    try {
      const folder = join(root, "harbour");
      const last = new BuiltPages({ site: "harbour", program: "1.4.0" });
      const first = await builtWith(last, edited(before), countingMinifier(), pendingBefore);
      expect(gone.filter((p) => !first.files.has(p))).toEqual([]);
      await writeSiteFiles(folder, first.output, FIXTURE_ACCOUNT, nodeSiteCommands({ root }));
      for (const [path, bytes] of Object.entries(OTHERS)) writeFileAt(join(folder, path), bytes);
      for (const path of WRANGLER_OWN) writeFileAt(join(folder, path), "wrangler's");
      const commands = nodeSiteCommands({ root });
      const next = await builtWith(last, edited(after));
      expect(next.output.keptPages!.files.size).toBeGreaterThan(0);
      await writeSiteFiles(folder, next.output, FIXTURE_ACCOUNT, commands);
      const full = join(root, "full");
      await writeSiteFiles(full, (await builtWith(new BuiltPages(), edited(after))).output, FIXTURE_ACCOUNT, nodeSiteCommands({ root }));
      const expected = new Map([...folderFiles(full), ...Object.entries(OTHERS)]);
      const held = folderFiles(folder);
      expect([...held.keys()].sort()).toEqual([...expected.keys()].sort());
      expect([...held].filter(([path, bytes]) => expected.get(path) !== bytes)).toEqual([]);
      for (const path of WRANGLER_OWN) expect(existsSync(join(folder, path))).toBe(true);
      expect(emptyFolders(folder)).toEqual([]);
      // The next write still trusts the folder: the marker names this write.
      expect(await restoreBuiltPages(new BuiltPages({ site: "harbour", program: "1.4.0" }), folder, nodeSiteCommands({ root }))).toBe(true);
    } finally {
      rmSync(root, { recursive: true, force: true });
    }
  });
});

describe("writing a build that kept pages of the last one", () => {
  const body = (text: string) => (d: ProjectBuildData) => { article(d, "tide-tables").content += text; };

  it.each([
    // The page with a layout of its own does not show the changed body: it is kept too.
    ["the folder as the last write left it", (_folder: string) => {}, ["tide-tables/index.html"]],
    ["the folder removed since", (folder: string) => rmSync(folder, { recursive: true, force: true }), ["about/index.html", ...ORDINARY_PAGES.map((s) => (s === "" ? "index.html" : `${s}/index.html`))].sort()],
  ])("with %s writes only what it must, and the folder then holds a full build", async (_name, between, expected) => {
    const root = mkdtempSync(join(tmpdir(), "kept-pages-"));
    try {
      const folder = join(root, "harbour");
      const last = new BuiltPages();
      await writeSiteFiles(folder, (await builtWith(last, structuredClone(BUILD_DATA))).output, FIXTURE_ACCOUNT, nodeSiteCommands({ root }));
      between(folder);
      const commands = nodeSiteCommands({ root });
      const changed = edited(body("<p>Later.</p>"));
      await writeSiteFiles(folder, (await builtWith(last, changed)).output, FIXTURE_ACCOUNT, commands);
      expect(writtenPages(commands, folder)).toEqual(expected);
      const full = join(root, "full");
      await writeSiteFiles(full, (await builtWith(new BuiltPages(), changed)).output, FIXTURE_ACCOUNT, nodeSiteCommands({ root }));
      expect([...folderFiles(folder).keys()].sort()).toEqual([...folderFiles(full).keys()].sort());
      const written = folderFiles(folder);
      expect([...folderFiles(full)].filter(([path, bytes]) => written.get(path) !== bytes)).toEqual([]);
    } finally {
      rmSync(root, { recursive: true, force: true });
    }
  });

  it("writes every page again after a build that was never written", async () => {
    const root = mkdtempSync(join(tmpdir(), "kept-pages-"));
    try {
      const folder = join(root, "harbour");
      const last = new BuiltPages();
      await writeSiteFiles(folder, (await builtWith(last, structuredClone(BUILD_DATA))).output, FIXTURE_ACCOUNT, nodeSiteCommands({ root }));
      // Built with the change, then the publish stopped before writing.
      await builtWith(last, edited(body("<p>Later.</p>")));
      const commands = nodeSiteCommands({ root });
      await writeSiteFiles(folder, (await builtWith(last, edited(body("<p>Later.</p>")))).output, FIXTURE_ACCOUNT, commands);
      expect(writtenPages(commands, folder)).toContain("tide-tables/index.html");
      expect(folderFiles(folder).get("tide-tables/index.html")).toContain("Later.");
    } finally {
      rmSync(root, { recursive: true, force: true });
    }
  });
});

describe("the kept pages after a reload or a new start", () => {
  const OWNER = { site: "harbour", program: "1.4.0" };
  const ALL_PAGES = ["about/index.html", ...ORDINARY_PAGES.map((s) => (s === "" ? "index.html" : `${s}/index.html`))].sort();
  const keptFile = (folder: string) => join(folder, KEPT_PAGES_PATH);
  const editKept = (change: (state: Record<string, unknown>) => void) => (folder: string) => {
    const state = JSON.parse(readFileSync(keptFile(folder), "utf8"));
    change(state);
    writeFileSync(keptFile(folder), JSON.stringify(state));
  };
  const changed = () => edited((d) => { article(d, "tide-tables").content += "<p>Later.</p>"; });

  /**
   * Writes a first build into "<root>/harbour" in one session, does BETWEEN,
   * then in a new session (a new store of OWNER) takes what the folder keeps,
   * builds with one body changed and writes. Answers what it took and wrote.
   */
  async function afterRestart(between: (folder: string, root: string) => void | Promise<void>, owner = OWNER) {
    const root = mkdtempSync(join(tmpdir(), "kept-pages-"));
    try {
      const folder = join(root, "harbour");
      const first = new BuiltPages(OWNER);
      await writeSiteFiles(folder, (await builtWith(first, structuredClone(BUILD_DATA))).output, FIXTURE_ACCOUNT, nodeSiteCommands({ root }));
      await between(folder, root);
      const keptText = existsSync(keptFile(folder)) ? readFileSync(keptFile(folder), "utf8") : "";
      const pagesInKeptFile = [...folderFiles(folder)].filter(([path, bytes]) => path.endsWith("index.html") && keptText.includes(bytes)).map(([path]) => path);
      const commands = nodeSiteCommands({ root });
      const restarted = new BuiltPages(owner);
      const restored = await restoreBuiltPages(restarted, folder, commands);
      const minifier = countingMinifier();
      const build = await builtWith(restarted, changed(), minifier);
      await writeSiteFiles(folder, build.output, FIXTURE_ACCOUNT, commands);
      const full = join(root, "full");
      await writeSiteFiles(full, (await builtWith(new BuiltPages(), changed())).output, FIXTURE_ACCOUNT, nodeSiteCommands({ root }));
      expect([...folderFiles(folder)].sort()).toEqual([...folderFiles(full)].sort());
      // The pages taken from the folder are not read back: the build holds every other file's bytes.
      const inFolder = build.output.keptPages?.inFolder ?? new Set<string>();
      const fresh = await siteFiles(changed(), countingMinifier());
      expect([...build.files].filter(([path]) => !inFolder.has(path))).toEqual([...fresh].filter(([path]) => !inFolder.has(path)));
      expect([...inFolder].filter((path) => build.files.get(path) !== "")).toEqual([]);
      const keptPagePaths = [...(build.output.keptPages?.files ?? [])].filter((path) => path.endsWith(".html")).sort();
      return { restored, kept: build.kept, inFolder: [...inFolder].sort(), keptPagePaths, minified: minifier.pages, written: writtenPages(commands, folder), everyWrite: writtenFiles(commands, folder), restarted, pagesInKeptFile };
    } finally {
      rmSync(root, { recursive: true, force: true });
    }
  }

  it("takes the unchanged pages and writes only the changed one, as within one session", async () => {
    const after = await afterRestart(() => {});
    expect(after.restored).toBe(true);
    const kept = EVERY_PAGE.filter((slug) => slug !== "tide-tables");
    expect(after.kept).toEqual(kept);
    // Their bytes are in the folder, as the lists' and the shell's: neither the kept file nor the build reads them.
    expect(after.inFolder).toEqual(after.keptPagePaths);
    expect(after.inFolder).toEqual(expect.arrayContaining([...kept.map((s) => (s === "" ? "index.html" : `${s}/index.html`)), "app-shell.html", "tag/night/index.html"]));
    expect(after.pagesInKeptFile.filter((path) => after.inFolder.includes(path))).toEqual([]);
    expect(after.written).toEqual(["tide-tables/index.html"]);
    // Nor are the taxonomy pages, the shell and the fixed files, which did not change.
    expect(after.everyWrite).toEqual(["tide-tables/index.html"]);
    // The kept pages were neither rendered nor minified.
    const htmlFiles = (await siteFiles(changed(), countingMinifier())).size;
    expect(after.minified).toBeLessThan(htmlFiles);
    // And the next start takes this write's pages in turn.
    expect(after.restarted.written?.token).toMatch(/^[0-9a-f]{32}$/);
  });

  it("takes the pages again after a second new start", async () => {
    const root = mkdtempSync(join(tmpdir(), "kept-pages-"));
    try {
      const folder = join(root, "harbour");
      let store = new BuiltPages(OWNER);
      for (const data of [structuredClone(BUILD_DATA), changed(), changed()]) {
        await restoreBuiltPages(store, folder, nodeSiteCommands({ root }));
        const build = await builtWith(store, data);
        await writeSiteFiles(folder, build.output, FIXTURE_ACCOUNT, nodeSiteCommands({ root }));
        store = new BuiltPages(OWNER);
      }
      const commands = nodeSiteCommands({ root });
      expect(await restoreBuiltPages(store, folder, commands)).toBe(true);
      expect((await builtWith(store, changed())).kept).toEqual(EVERY_PAGE);
    } finally {
      rmSync(root, { recursive: true, force: true });
    }
  });

  const failingAfter = (root: string, writes: number) => {
    const commands = nodeSiteCommands({ root });
    let left = writes;
    return { ...commands, writeTextFile: async (path: string, content: string) => {
      if (left-- <= 0) throw new Error("disk full");
      return commands.writeTextFile(path, content);
    } };
  };

  /** Writes a first build of DATA into "<root>/harbour" and takes its pages into a new store, as after a reload. */
  async function restoredAfterWrite(root: string, data: ProjectBuildData): Promise<{ folder: string; store: BuiltPages }> {
    const folder = join(root, "harbour");
    await writeSiteFiles(folder, (await builtWith(new BuiltPages(OWNER), data)).output, FIXTURE_ACCOUNT, nodeSiteCommands({ root }));
    const store = new BuiltPages(OWNER);
    expect(await restoreBuiltPages(store, folder, nodeSiteCommands({ root }))).toBe(true);
    return { folder, store };
  }

  /** Expects FOLDER to hold what a full build of DATA writes. */
  async function expectFullBuild(root: string, folder: string, data: ProjectBuildData): Promise<void> {
    const full = join(root, "full");
    await writeSiteFiles(full, (await builtWith(new BuiltPages(), data)).output, FIXTURE_ACCOUNT, nodeSiteCommands({ root }));
    expect([...folderFiles(folder)].sort()).toEqual([...folderFiles(full)].sort());
  }

  it.each([
    ["the kept file missing", (folder: string) => rmSync(keptFile(folder))],
    ["the kept file cut short", (folder: string) => writeFileSync(keptFile(folder), readFileSync(keptFile(folder), "utf8").slice(0, 200))],
    ["the kept file not an object", (folder: string) => writeFileSync(keptFile(folder), "[]")],
    ["the marker of another write", (folder: string) => writeFileSync(join(folder, WRITTEN_MARKER_PATH), "0123456789abcdef0123456789abcdef")],
    ["the marker missing", (folder: string) => rmSync(join(folder, WRITTEN_MARKER_PATH))],
    ["the kept file of an older format", editKept((s) => { s.format = (s.format as number) - 1; })],
    ["the kept file of a later format", editKept((s) => { s.format = (s.format as number) + 1; })],
    ["the kept file of another program", editKept((s) => { s.program = "1.3.9"; })],
    ["the kept file of another build of the interface", editKept((s) => { s.builder = "app://localhost/assets/index-other.js"; })],
    ["the kept file of another site", editKept((s) => { s.site = "lighthouse"; })],
    ["the kept file of another folder", editKept((s) => { s.folder = "/elsewhere/harbour"; })],
    ["a shared digest that does not parse", editKept((s) => { s.shared = "not a digest"; })],
    ["a page that does not parse", editKept((s) => { (s.pages as unknown[]).push(["9", 1, "<p>"]); })],
    ["a page kept twice", editKept((s) => { (s.pages as unknown[][]).push((s.pages as unknown[][])[0]); })],
    ["a page whose record digest does not parse", editKept((s) => { (s.pages as unknown[][])[0][1] = "{}"; })],
    ["pages that are not a list", editKept((s) => { s.pages = {}; })],
    ["kept files that are not a list", editKept((s) => { s.files = {}; })],
    ["kept files missing", editKept((s) => { delete s.files; })],
    ["a kept file whose digest does not parse", editKept((s) => { (s.files as unknown[][])[0][1] = "not a digest"; })],
    ["a kept file whose page is not text", editKept((s) => { (s.files as unknown[][])[0][2] = 7; })],
    ["a listed page whose key digest does not parse", editKept((s) => { (s.files as unknown[][]).find((f) => f.length === 4)![3] = "not a digest"; })],
    ["a file kept twice", editKept((s) => { (s.files as unknown[][]).push((s.files as unknown[][])[0]); })],
    // A publish that stopped half-way through its writes left some pages of another build.
    ["a later write that stopped half-way", async (folder: string, root: string) => {
      const other = edited((d) => { d.project!.site_title = "Harbour Log"; });
      const build = await builtWith(new BuiltPages(OWNER), other);
      await expect(writeSiteFiles(folder, build.output, FIXTURE_ACCOUNT, failingAfter(root, 10))).rejects.toThrow("disk full");
    }],
  ])("with %s builds and writes everything", async (_name, between) => {
    const after = await afterRestart(between);
    expect(after.restored).toBe(false);
    expect(after.kept).toEqual([]);
    expect(after.written).toEqual(ALL_PAGES);
  });

  it.each([
    ["another program", { site: "harbour", program: "1.5.0" }],
    ["another site's store", { site: "lighthouse", program: "1.4.0" }],
  ])("in %s builds and writes everything", async (_name, owner) => {
    const after = await afterRestart(() => {}, owner);
    expect(after.restored).toBe(false);
    expect(after.written).toEqual(ALL_PAGES);
  });

  // After a reload the kept pages' bytes are only in the folder: a write into
  // any folder that does not hold them as the marker vouches must not take them.
  it.each([
    ["into another folder (the delivery switched)", "other", async () => {}],
    ["after a write that stopped half-way", "harbour", async (_folder: string, root: string, store: BuiltPages) => {
      const build = await builtWith(store, changed());
      await expect(writeSiteFiles(join(root, "harbour"), build.output, FIXTURE_ACCOUNT, failingAfter(root, 1))).rejects.toThrow("disk full");
    }],
    ["after the folder changed between the build and its write", "harbour", async (folder: string, root: string, store: BuiltPages) => {
      await restoreBuiltPages(store, folder, nodeSiteCommands({ root }));
      const build = await builtWith(store, changed());
      writeFileSync(join(folder, WRITTEN_MARKER_PATH), "0123456789abcdef0123456789abcdef");
      await expect(writeSiteFiles(folder, build.output, FIXTURE_ACCOUNT, nodeSiteCommands({ root }))).rejects.toThrow("ERR_SITE_FOLDER_CHANGED");
    }],
  ])("a publish %s builds and writes every page again", async (_name, target, between) => {
    const root = mkdtempSync(join(tmpdir(), "kept-pages-"));
    try {
      const { folder, store } = await restoredAfterWrite(root, structuredClone(BUILD_DATA));
      await between(folder, root, store);
      const into = join(root, target);
      const commands = nodeSiteCommands({ root });
      await restoreBuiltPages(store, into, commands);
      const build = await builtWith(store, changed());
      expect([...build.output.keptPages!.inFolder]).toEqual([]);
      await writeSiteFiles(into, build.output, FIXTURE_ACCOUNT, commands);
      expect(writtenPages(commands, into)).toEqual(ALL_PAGES);
      await expectFullBuild(root, into, changed());
    } finally {
      rmSync(root, { recursive: true, force: true });
    }
  });

  it("makes again after a reload a page at a path another page goes to", async () => {
    // An article at the address of a tag page: the folder holds the one written last.
    const clash = (d: ProjectBuildData) => { article(d, "docs/intro").slug = "tag/photo"; };
    const root = mkdtempSync(join(tmpdir(), "kept-pages-"));
    try {
      const { folder, store } = await restoredAfterWrite(root, edited(clash));
      const build = await builtWith(store, edited(clash));
      expect(build.output.keptPages!.inFolder.has("tag/photo/index.html")).toBe(false);
      await writeSiteFiles(folder, build.output, FIXTURE_ACCOUNT, nodeSiteCommands({ root }));
      await expectFullBuild(root, folder, edited(clash));
    } finally {
      rmSync(root, { recursive: true, force: true });
    }
  });

  it("is not taken by a store that has already built, nor by one without an owner", async () => {
    const root = mkdtempSync(join(tmpdir(), "kept-pages-"));
    try {
      const folder = join(root, "harbour");
      await writeSiteFiles(folder, (await builtWith(new BuiltPages(OWNER), structuredClone(BUILD_DATA))).output, FIXTURE_ACCOUNT, nodeSiteCommands({ root }));
      const built = new BuiltPages(OWNER);
      await builtWith(built, changed());
      expect(await restoreBuiltPages(built, folder, nodeSiteCommands({ root }))).toBe(false);
      expect(await restoreBuiltPages(new BuiltPages(), folder, nodeSiteCommands({ root }))).toBe(false);
      // A store without an owner leaves no file for a later start.
      const anonymous = join(root, "anonymous");
      await writeSiteFiles(anonymous, (await builtWith(new BuiltPages(), structuredClone(BUILD_DATA))).output, FIXTURE_ACCOUNT, nodeSiteCommands({ root }));
      expect(existsSync(keptFile(anonymous))).toBe(false);
    } finally {
      rmSync(root, { recursive: true, force: true });
    }
  });
});
