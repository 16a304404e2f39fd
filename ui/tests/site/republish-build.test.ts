// A publish sends only the files whose bytes changed (wrangler uploads by
// content hash), so the site build must give the same bytes for the same
// data, and a change to one article's body must reach only the files that
// show that body.
import { describe, expect, it } from "vitest";
import { buildStaticSite, fixedSiteFiles, pageSiteFiles, type SiteCommands } from "../../src/site";
import { builtinStore } from "../blocks/diskTemplates";
import { BUILD_DATA, FIXTURE_HOST, prepareSite, type ProjectBuildData } from "./buildDataFixture";
import { testEnv } from "./fixtures";

const commands = { minifyHtml: async (html: string) => html, assetsDatabaseId: async () => "assets-db-id" } as SiteCommands;

async function siteFiles(data: ProjectBuildData): Promise<Map<string, string>> {
  const prepared = prepareSite(data);
  const output = await buildStaticSite(
    "harbour", prepared.siteData, "d1-id", "kv-id", FIXTURE_HOST, builtinStore(), prepared.taxonomies,
    prepared.registeredAssets, "local", "", commands, testEnv({ target: "site" }),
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
