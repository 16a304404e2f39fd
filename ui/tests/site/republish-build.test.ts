// A publish sends only the files whose bytes changed (wrangler uploads by
// content hash), so the site build must give the same bytes for the same
// data, and a change to one article's body must reach only the files that
// show that body.
import { mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, relative } from "node:path";
import { describe, expect, it } from "vitest";
import { buildStaticSite, fixedSiteFiles, pageSiteFiles, writeSiteFiles, type SiteCommands, type StaticSiteOutput } from "../../src/site";
import { BuiltPages } from "../../src/site/builtPages";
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
    const minifiedFiles = [...after.files.keys()].filter((p) => p.endsWith(".html"));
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

/** Builds DATA handing the build LAST; answers its files and the article pages it took from the last build. */
async function builtWith(last: BuiltPages, data: ProjectBuildData, using = countingMinifier()): Promise<{ output: StaticSiteOutput; files: Map<string, string>; kept: string[] }> {
  const prepared = prepareSite(data);
  const output = await buildStaticSite(
    "harbour", prepared.siteData, "d1-id", "kv-id", FIXTURE_HOST, builtinStore(), prepared.taxonomies,
    prepared.registeredAssets, "local", "", using, testEnv({ target: "site" }), last,
  );
  const files = new Map([...fixedSiteFiles(output), ...pageSiteFiles(output)].map((file) => [file.path, file.content]));
  return { output, files, kept: [...(output.keptPages?.slugs ?? [])].sort() };
}

// The article pages that show only their own article; "about" has a layout of its own.
const ORDINARY_PAGES = ["", "docs/intro", "harbour-lights", "hidden-note", "raw-page", "tide-tables"];
const ALL_BUT_TIDE = ORDINARY_PAGES.filter((slug) => slug !== "tide-tables");

describe("a build that takes the article pages of the last one", () => {
  it.each([
    ["nothing changed", () => {}, ORDINARY_PAGES],
    ["one article's body", (d: ProjectBuildData) => { article(d, "tide-tables").content += "<p>Later.</p>"; }, ALL_BUT_TIDE],
    ["a title shown in lists", (d: ProjectBuildData) => { article(d, "tide-tables").title = "Tide tables, revised"; }, ALL_BUT_TIDE],
    ["a draft's body", (d: ProjectBuildData) => { article(d, "draft-plan").content = "<p>Still secret.</p>"; }, ORDINARY_PAGES],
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
    // A kept page is neither rendered nor minified again.
    expect(minifier.pages).toBe([...after.files.keys()].filter((p) => p.endsWith(".html")).length - expected.length);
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

describe("writing a build that kept pages of the last one", () => {
  const folderFiles = (folder: string): Map<string, string> => {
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
  };
  const writtenPages = (commands: NodeSiteCommands, folder: string): string[] =>
    commands.calls
      .filter((c) => c.command === "writeTextFile")
      .map((c) => relative(folder, String(c.args[0])))
      .filter((p) => p.endsWith("index.html") && !p.startsWith("tag/") && !p.startsWith("category/"))
      .sort();
  const body = (text: string) => (d: ProjectBuildData) => { article(d, "tide-tables").content += text; };

  it.each([
    // The page with a layout of its own is always built and written.
    ["the folder as the last write left it", (_folder: string) => {}, ["about/index.html", "tide-tables/index.html"]],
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
      expect([...folderFiles(folder)].sort()).toEqual([...folderFiles(full)].sort());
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
