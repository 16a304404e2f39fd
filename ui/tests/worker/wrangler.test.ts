// The command-line tool accepts every generated site folder offline, and its
// asset upload leaves out the script, the configuration and its own folder.
import { spawn } from "node:child_process";
import { mkdtempSync, mkdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { afterAll, describe, expect, test } from "vitest";
import { buildWorkerScript, buildWranglerToml, type WorkerDelivery } from "../../src/worker";
import { writeSiteFolder } from "./harness";

const UI_DIR = fileURLToPath(new URL("../..", import.meta.url));
const scratch = mkdtempSync(join(tmpdir(), "quorvane-wrangler-"));
afterAll(() => rmSync(scratch, { recursive: true, force: true }));

interface Run {
  code: number | null;
  output: string;
}

// `npx --prefix` finds the pinned tool of the interface folder from any working
// folder without asking the registry; everything that could reach the network
// (metrics, the banner's update check, npm itself) is switched off or pointed
// at a closed loopback port.
function dryRun(folder: string): Promise<Run> {
  const home = join(folder, "..", `${folder.split("/").pop()}-home`);
  mkdirSync(home, { recursive: true });
  const env = {
    PATH: process.env.PATH ?? "/usr/bin:/bin",
    HOME: home,
    WRANGLER_SEND_METRICS: "false",
    WRANGLER_HIDE_BANNER: "true",
    WRANGLER_LOG: "debug",
    NO_COLOR: "1",
    CI: "true",
    npm_config_offline: "true",
    npm_config_update_notifier: "false",
    npm_config_registry: "http://127.0.0.1:9/",
  };
  const args = ["--prefix", UI_DIR, "wrangler", "deploy", "--dry-run", "--outdir", join(folder, "..", `${folder.split("/").pop()}-out`)];
  return new Promise((done, fail) => {
    const child = spawn("npx", args, { cwd: folder, env, stdio: ["ignore", "pipe", "pipe"] });
    let output = "";
    child.stdout.on("data", (chunk) => (output += chunk));
    child.stderr.on("data", (chunk) => (output += chunk));
    child.on("error", fail);
    child.on("close", (code) => done({ code, output }));
  });
}

const IDS = { d1DatabaseId: "11111111-2222-3333-4444-555555555555", kvNamespaceId: "0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f" };
const CONFIGURATIONS: { name: string; delivery: WorkerDelivery; bindings: string[]; workerFirst?: string[] }[] = [
  { name: "local", delivery: { mode: "local" }, bindings: ["env.DB (quorvane_db)", "env.BACKUP_KV", "env.AI", "env.ASSETS"] },
  { name: "local-with-error-pages", delivery: { mode: "local" }, bindings: ["env.ASSETS"], workerFirst: ["/old-post/*", "/docs/%E6%B8%AF/*"] },
  {
    name: "r2",
    delivery: { mode: "r2", assetsDatabaseId: "66666666-7777-8888-9999-000000000000" },
    bindings: ["env.DB (quorvane_db)", "env.ASSETS_DB (quorvane_assets_db)", "env.ASSETS_BUCKET (quorvane-assets)", "env.BACKUP_KV", "env.AI", "env.ASSETS"],
  },
  {
    name: "r2-without-asset-database-id",
    delivery: { mode: "r2", assetsDatabaseId: "" },
    bindings: ["env.ASSETS_DB (quorvane_assets_db)", "env.ASSETS_BUCKET (quorvane-assets)"],
  },
];

// All runs start together: each costs the tool a few seconds of start-up.
const runs = new Map(
  CONFIGURATIONS.map(({ name, delivery, workerFirst }) => {
    const folder = join(scratch, name);
    mkdirSync(folder);
    writeSiteFolder(folder, buildWorkerScript(""), buildWranglerToml({ projectName: `site-${name}`, ...IDS, delivery, workerFirst }));
    const run = dryRun(folder);
    run.catch(() => {}); // awaited by the tests; a spawn failure fails them there
    return [name, run] as const;
  }),
);

describe("wrangler deploy --dry-run", () => {
  test.each(CONFIGURATIONS)("accepts the $name configuration with its bindings", async ({ name, bindings }) => {
    const run = await runs.get(name)!;
    expect(run.code, run.output).toBe(0);
    expect(run.output).toContain("--dry-run: exiting now.");
    for (const binding of bindings) expect(run.output).toContain(binding);
    expect(run.output).not.toContain("will be installed");
    const bundled = readFileSync(join(scratch, `${name}-out`, "index.js"), "utf8");
    expect(bundled).toContain("/api/custom-comments");
  }, 120_000);

  test.each(CONFIGURATIONS)("leaves the private files of the $name folder out of the assets", async ({ name }) => {
    const { output } = await runs.get(name)!;
    for (const file of ["index.js", "wrangler.toml", ".assetsignore", ".wrangler"]) expect(output).toContain(`Ignoring asset: ${file}\n`);
    for (const file of ["index.html", "docs/intro/index.html", "files/code/index.js"]) expect(output).not.toContain(`Ignoring asset: ${file}\n`);
  }, 120_000);
});
