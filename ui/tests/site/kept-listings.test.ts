// The pages that show other articles than their own are kept between builds
// too: a page of its own layout (the home page with its recent posts) by its
// record and the other articles' listing, the lists and the shell by their
// rendered text with the shared inputs. Whatever is kept, the build must
// give the bytes of a full build.
import { mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, relative } from "node:path";
import { afterEach, describe, expect, it, vi } from "vitest";
import { buildStaticSite, fixedSiteFiles, pageSiteFiles, writeSiteFiles, type SiteCommands } from "../../src/site";
import { AssetIndex } from "../../src/site/assetIndex";
import { BuiltPages } from "../../src/site/builtPages";
import { restoreBuiltPages } from "../../src/site/siteWriters";
import { getInitialBlogData } from "../../src/lib/defaults";
import { nodeSiteCommands } from "./nodeSiteCommands";
import { builtinStore } from "../blocks/diskTemplates";
import { BUILD_DATA, FIXTURE_ACCOUNT, FIXTURE_HOST, IMAGE_HASH, prepareSite, type ProjectBuildData } from "./buildDataFixture";
import { testEnv } from "./fixtures";

const OWNER = { site: "harbour", program: "1.4.0" };
// A thumbnail only the cards of the lists show: no page's body holds it.
const CARD_HASH = "fedcba9876543210";

/** The fixture whose home page has the layout a new site gives it (its body and the recent posts), and a post with a card-only thumbnail. */
function homeSite(change: (data: ProjectBuildData) => void = () => {}): ProjectBuildData {
  const data = structuredClone(BUILD_DATA);
  const initialHome = getInitialBlogData("Harbour Notes", "en", new Date("2026-03-01T00:00:00Z")).articles.find((a) => a.slug === "")!;
  Object.assign(post(data, ""), { use_custom_layout: 2, layouts_json: JSON.stringify(initialHome.layout) });
  post(data, "tide-tables").thumbnail_source = CARD_HASH;
  data.project_assets.push(...data.project_assets.filter((a) => a.asset_hash === IMAGE_HASH).map((a) => ({ ...a, asset_hash: CARD_HASH })));
  change(data);
  return data;
}

function post(data: ProjectBuildData, slug: string) {
  return data.articles.find((a) => a.slug === slug)!;
}

function countingMinifier(): Pick<SiteCommands, "minifyHtml" | "assetsDatabaseId"> & { given: string[] } {
  const minifier = {
    given: [] as string[],
    minifyHtml: async (html: string) => {
      minifier.given.push(html);
      return html.replace(/\s+/g, " ");
    },
    assetsDatabaseId: async () => "assets-db-id",
  };
  return minifier;
}

/** Builds DATA with STORE; answers its files, the article pages it kept, what the minifier was given and how often the card's image was looked up. */
async function built(store: BuiltPages | undefined, data: ProjectBuildData) {
  const minifier = countingMinifier();
  const prepared = prepareSite(data);
  const lookups = vi.spyOn(AssetIndex.prototype, "rowsOf");
  const output = await buildStaticSite(
    "harbour", prepared.siteData, "d1-id", "kv-id", FIXTURE_HOST, builtinStore(), prepared.taxonomies,
    prepared.registeredAssets, "local", "", minifier, testEnv({ target: "site" }), store,
  );
  const cardLookups = lookups.mock.calls.filter(([hash]) => hash.toLowerCase() === CARD_HASH).length;
  lookups.mockRestore();
  const files = new Map([...fixedSiteFiles(output), ...pageSiteFiles(output)].map((file) => [file.path, file.content]));
  return { output, files, kept: output.keptPages?.slugs ?? new Set<string>(), minified: minifier.given, cardLookups };
}

// The home page's own body, which no other page shows.
/** The files of FOLDER, by path. */
function folderFiles(folder: string): Map<string, string> {
  const out = new Map<string, string>();
  for (const entry of readdirSync(folder, { withFileTypes: true, recursive: true })) {
    const path = join(entry.parentPath, entry.name);
    if (entry.isFile() && !path.includes(".wrangler")) out.set(relative(folder, path), readFileSync(path, "utf8"));
  }
  return out;
}

const homeMinified = (minified: string[]) => minified.some((html) => html.includes("<h2>Hello</h2>"));

describe("a page of its own layout, which lists the other articles", () => {
  it("shows the other posts' titles, so that the cases below can change what it shows", async () => {
    const home = (await built(undefined, homeSite())).files.get("index.html")!;
    expect(home).toContain("Tide tables");
    expect(home).toContain("Harbour lights");
  });

  it.each([
    ["another post's body", (d: ProjectBuildData) => { post(d, "tide-tables").content += "<p>Later.</p>"; }, true],
    // A draft is in the listing though in no list: the page is built again, to the same bytes.
    ["a draft's title", (d: ProjectBuildData) => { post(d, "draft-plan").title = "Plan B"; }, false],
    ["another post's title", (d: ProjectBuildData) => { post(d, "tide-tables").title = "Tide tables, revised"; }, false],
    ["another post's date, which orders the recent posts", (d: ProjectBuildData) => { post(d, "tide-tables").date = post(d, "harbour-lights").date - 86_400; }, false],
    ["another post's thumbnail", (d: ProjectBuildData) => { post(d, "tide-tables").thumbnail_source = IMAGE_HASH; }, false],
    ["another post's address", (d: ProjectBuildData) => { post(d, "tide-tables").slug = "tides"; }, false],
    ["another post's terms", (d: ProjectBuildData) => { post(d, "tide-tables").taxonomies.tag = ["day"]; }, false],
    ["a post left out of the recent posts", (d: ProjectBuildData) => { post(d, "tide-tables").exclude_from_recent = true; }, false],
    ["a post taken back", (d: ProjectBuildData) => { post(d, "tide-tables").status = 0; }, false],
    ["a draft published", (d: ProjectBuildData) => { post(d, "draft-plan").status = 1; }, false],
    ["its own body", (d: ProjectBuildData) => { post(d, "").content += "<p>Welcome.</p>"; }, false],
  ])("after %s is built again exactly when it must, with the bytes of a full build", async (_name, change, keptHome) => {
    const store = new BuiltPages();
    await built(store, homeSite());
    const after = await built(store, homeSite(change));
    const full = await built(undefined, homeSite(change));
    expect([...after.files]).toEqual([...full.files]);
    expect(after.kept.has("")).toBe(keptHome);
    expect(homeMinified(after.minified)).toBe(!keptHome);
  });
});

describe("the lists and the shell, kept by their rendered text", () => {
  const roots: string[] = [];
  afterEach(() => {
    for (const root of roots.splice(0)) rmSync(root, { recursive: true, force: true });
  });

  it.each([false, true])("are taken unchanged without resolving their images again (new start between: %s)", async (restart) => {
    const root = mkdtempSync(join(tmpdir(), "kept-listings-"));
    roots.push(root);
    const folder = join(root, "harbour");
    let store = new BuiltPages(OWNER);
    const first = await built(store, homeSite());
    // The card's image is resolved on the lists that show the post (and on the shell's recent posts).
    expect(first.cardLookups).toBeGreaterThan(0);
    await writeSiteFiles(folder, first.output, FIXTURE_ACCOUNT, nodeSiteCommands({ root }));
    if (restart) {
      store = new BuiltPages(OWNER);
      expect(await restoreBuiltPages(store, folder, nodeSiteCommands({ root }))).toBe(true);
    }
    const changed = homeSite((d) => { post(d, "harbour-lights").content += "<p>Later.</p>"; });
    const after = await built(store, changed);
    expect(after.cardLookups).toBe(0);
    expect(after.minified).toHaveLength(1);
    const keptFiles = after.output.keptPages!.files;
    for (const path of ["app-shell.html", "tag/night/index.html", "tag/sea side/index.html", "category/Notes/index.html", "index.html"]) expect(keptFiles).toContain(path);
    // After a new start the kept pages' bytes are only in the folder: it then holds what a full build writes.
    await writeSiteFiles(folder, after.output, FIXTURE_ACCOUNT, nodeSiteCommands({ root }));
    const fullFolder = join(root, "full");
    await writeSiteFiles(fullFolder, (await built(undefined, changed)).output, FIXTURE_ACCOUNT, nodeSiteCommands({ root }));
    expect([...folderFiles(folder)].sort()).toEqual([...folderFiles(fullFolder)].sort());
  });

  it("go through the steps before the minifier again when a shared input changed, and take its last answer for the same text", async () => {
    const store = new BuiltPages();
    await built(store, homeSite());
    // A registered image no page shows: every shared input is read again, and no page's text changes.
    const changed = homeSite((d) => { d.project_assets.push({ ...d.project_assets[0], asset_hash: "00000000000000aa" }); });
    const after = await built(store, changed);
    expect(after.cardLookups).toBeGreaterThan(0);
    const keptFiles = after.output.keptPages!.files;
    for (const path of ["app-shell.html", "tag/night/index.html", "tag/sea side/index.html"]) expect(keptFiles).toContain(path);
    expect(after.minified.some((html) => html.includes("tl-taxonomy-title"))).toBe(false);
    expect([...after.files]).toEqual([...(await built(undefined, changed)).files]);
  });
});
