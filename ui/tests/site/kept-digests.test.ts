// Within one page session a record or a page's text that is the same as at the
// last build takes that build's digest instead of being hashed again (some
// thousand digests for a large site). After a reload or a new start the kept
// pages come back as digests alone; once a build has taken them, the session
// must hash no more than one that never restarted.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterEach, describe, expect, it, vi } from "vitest";
import { buildStaticSite, writeSiteFiles, type SiteCommands } from "../../src/site";
import { BuiltPages } from "../../src/site/builtPages";
import { restoreBuiltPages } from "../../src/site/siteWriters";
import { nodeSiteCommands } from "./nodeSiteCommands";
import { builtinStore } from "../blocks/diskTemplates";
import { BUILD_DATA, FIXTURE_ACCOUNT, FIXTURE_HOST, prepareSite, type ProjectBuildData } from "./buildDataFixture";
import { testEnv } from "./fixtures";

const OWNER = { site: "harbour", program: "1.4.0" };
const minifier = { minifyHtml: async (html: string) => html.replace(/\s+/g, " "), assetsDatabaseId: async () => "assets-db-id" } as SiteCommands;

/** BUILD_DATA with the body of the article at SLUG edited COUNT times. */
function editedBody(slug: string, count: number): ProjectBuildData {
  const data = structuredClone(BUILD_DATA);
  data.articles.find((a) => a.slug === slug)!.content += "<p>Later.</p>".repeat(count);
  return data;
}

/** Builds DATA with STORE and writes it into FOLDER; answers how many digests the build took. */
async function buildAndWrite(store: BuiltPages, data: ProjectBuildData, folder: string, root: string): Promise<number> {
  const digest = vi.spyOn(globalThis.crypto.subtle, "digest");
  const prepared = prepareSite(data);
  const output = await buildStaticSite(
    "harbour", prepared.siteData, "d1-id", "kv-id", FIXTURE_HOST, builtinStore(), prepared.taxonomies,
    prepared.registeredAssets, "local", "", minifier, testEnv({ target: "site" }), store,
  );
  const digests = digest.mock.calls.length;
  digest.mockRestore();
  await writeSiteFiles(folder, output, FIXTURE_ACCOUNT, nodeSiteCommands({ root }));
  return digests;
}

describe("the digests of a page session's builds", () => {
  const roots: string[] = [];
  afterEach(() => {
    for (const root of roots.splice(0)) rmSync(root, { recursive: true, force: true });
  });

  /**
   * The digests of the third of three builds (each with one more edit of one
   * body), in one session or with a new start (a new store taking the kept
   * file) after the first.
   */
  async function thirdBuildDigests(restart: boolean): Promise<number> {
    const root = mkdtempSync(join(tmpdir(), "kept-digests-"));
    roots.push(root);
    const folder = join(root, "harbour");
    let store = new BuiltPages(OWNER);
    await buildAndWrite(store, editedBody("tide-tables", 0), folder, root);
    if (restart) {
      store = new BuiltPages(OWNER);
      expect(await restoreBuiltPages(store, folder, nodeSiteCommands({ root }))).toBe(true);
    }
    await buildAndWrite(store, editedBody("tide-tables", 1), folder, root);
    return buildAndWrite(store, editedBody("tide-tables", 2), folder, root);
  }

  it("are no more after a new start than in a session that never restarted", async () => {
    const withinSession = await thirdBuildDigests(false);
    // The shared inputs and the edited record: nothing else changed.
    expect(withinSession).toBeGreaterThan(0);
    expect(withinSession).toBeLessThan(BUILD_DATA.articles.length);
    expect(await thirdBuildDigests(true)).toBe(withinSession);
  });
});
