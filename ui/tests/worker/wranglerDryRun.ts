// `wrangler deploy --dry-run` of a site folder, offline: `npx --prefix` finds
// the pinned tool of the interface folder from any working folder, and
// everything that could reach the network is switched off or pointed at a
// closed loopback port.
import { spawn } from "node:child_process";
import { mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const UI_DIR = fileURLToPath(new URL("../..", import.meta.url));

export interface DryRun {
  code: number | null;
  output: string;
  /** Where the bundled script was written. */
  outdir: string;
}

export function wranglerDryRun(folder: string): Promise<DryRun> {
  const base = join(dirname(folder), `${folder.split("/").pop()}-wrangler`);
  const home = join(base, "home");
  const outdir = join(base, "out");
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
  const args = ["--prefix", UI_DIR, "wrangler", "deploy", "--dry-run", "--outdir", outdir];
  return new Promise((done, fail) => {
    const child = spawn("npx", args, { cwd: folder, env, stdio: ["ignore", "pipe", "pipe"] });
    let output = "";
    child.stdout.on("data", (chunk) => (output += chunk));
    child.stderr.on("data", (chunk) => (output += chunk));
    child.on("error", fail);
    child.on("close", (code) => done({ code, output, outdir }));
  });
}
