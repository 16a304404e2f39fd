// The command-line tool accepts the folders the site build writes, in both
// delivery modes, with the writers' deployment step running its dry run.
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, describe, expect, test } from "vitest";
import { buildStaticSite, deployR2WorkerSite, makeSiteEnv, writeSiteFiles } from "../../src/site";
import { builtinStore } from "../blocks/diskTemplates";
import { FIXTURE_ACCOUNT, FIXTURE_HOST, prepareSite } from "../site/buildDataFixture";
import { nodeSiteCommands } from "../site/nodeSiteCommands";
import { wranglerDryRun, type DryRun } from "./wranglerDryRun";

const root = mkdtempSync(join(tmpdir(), "quorvane-site-wrangler-"));
afterAll(() => rmSync(root, { recursive: true, force: true }));

const IDS = { d1: "11111111-2222-3333-4444-555555555555", kv: "0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f", assets: "66666666-7777-8888-9999-000000000000" };

async function deployed(mode: "local" | "r2"): Promise<{ run: DryRun; folder: string }> {
  let run: DryRun | null = null;
  let folder = "";
  const commands = nodeSiteCommands({
    root,
    assetsDatabaseId: async () => IDS.assets,
    deploy: async (dir) => {
      folder = dir;
      run = await wranglerDryRun(dir);
      if (run.code !== 0) throw run.output;
      return run.output;
    },
  });
  const project = `harbour-${mode}`;
  const prepared = prepareSite(undefined, ["old-post"]);
  const output = await buildStaticSite(
    project,
    prepared.siteData,
    IDS.d1,
    IDS.kv,
    FIXTURE_HOST,
    builtinStore(),
    prepared.taxonomies,
    prepared.registeredAssets,
    mode === "r2" ? "r2_custom" : "local",
    mode === "r2" ? "media.example.test" : "",
    commands,
    makeSiteEnv({ target: "site" }),
  );
  if (mode === "r2") await deployR2WorkerSite(project, output, { session: { selectedAccountId: FIXTURE_ACCOUNT } }, "media.example.test", commands);
  else await writeSiteFiles(join(root, project), output, FIXTURE_ACCOUNT, commands);
  return { run: run!, folder };
}

// Both runs start together: each costs the tool a few seconds of start-up.
const runs = { local: deployed("local"), r2: deployed("r2") };
for (const run of Object.values(runs)) run.catch(() => {}); // awaited by the tests

describe("wrangler deploy --dry-run of a built site", () => {
  test.each([
    { mode: "local" as const, bindings: ["env.DB (quorvane_db)", "env.BACKUP_KV", "env.AI", "env.ASSETS"], absent: ["env.ASSETS_DB", "env.ASSETS_BUCKET"] },
    { mode: "r2" as const, bindings: ["env.DB (quorvane_db)", "env.ASSETS_DB (quorvane_assets_db)", "env.ASSETS_BUCKET (quorvane-assets)", "env.BACKUP_KV", "env.AI"], absent: [] },
  ])("accepts the $mode folder with its bindings and serves only the site's files", async ({ mode, bindings, absent }) => {
    const { run, folder } = await runs[mode];
    expect(run.code, run.output).toBe(0);
    expect(folder.endsWith(mode === "r2" ? "harbour-r2_deploy_temp" : "harbour-local")).toBe(true);
    expect(run.output).toContain("--dry-run: exiting now.");
    for (const binding of bindings) expect(run.output).toContain(binding);
    for (const binding of absent) expect(run.output).not.toContain(binding);
    for (const file of ["index.js", "wrangler.toml", ".assetsignore"]) expect(run.output).toContain(`Ignoring asset: ${file}\n`);
    for (const file of ["index.html", "app-shell.html", "docs/intro/index.html", "tag/港/index.html"]) expect(run.output).not.toContain(`Ignoring asset: ${file}\n`);
    expect(readFileSync(join(run.outdir, "index.js"), "utf8")).toContain("/api/custom-comments");
  }, 120_000);
});
