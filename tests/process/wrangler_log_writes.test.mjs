// The preload that writes wrangler's log lines at once, with the real pinned
// wrangler deploying to the fake Cloudflare API: the deployment still
// succeeds, and its log holds the same lines as one written without it.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";

import { startFakeCloudflare } from "../fakes/cloudflare_api/fake_cloudflare.mjs";

const top = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const preload = path.join(top, "src/platform/process/wrangler-log-writes.cjs");
const wrangler = path.join(top, "ui/node_modules/wrangler/bin/wrangler.js");

let cloud;
let work;
before(async () => {
  cloud = await startFakeCloudflare();
  // A path with a blank and a quote, as a user's prefix may have: NODE_OPTIONS
  // must carry it whole.
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'wrangler log "writes" '));
});
after(async () => {
  await cloud?.stop();
  fs.rmSync(work, { recursive: true, force: true });
});

/** A small site: pages in folders, images, and the deployment's own files. */
function makeSite(name) {
  const folder = path.join(work, name);
  fs.mkdirSync(path.join(folder, "assets"), { recursive: true });
  fs.writeFileSync(path.join(folder, "wrangler.toml"),
    `name = "${name}"\nmain = "index.js"\ncompatibility_date = "2025-01-01"\n\n[assets]\ndirectory = "."\nbinding = "ASSETS"\n`);
  fs.writeFileSync(path.join(folder, ".assetsignore"), "/index.js\n/wrangler.toml\n/.wrangler\n");
  fs.writeFileSync(path.join(folder, "index.js"), "export default { fetch(r, env) { return env.ASSETS.fetch(r); } };\n");
  for (let i = 0; i < 40; i++) {
    fs.mkdirSync(path.join(folder, `post-${i}`));
    fs.writeFileSync(path.join(folder, `post-${i}`, "index.html"), `<p>${name}: post ${i}</p>`);
    fs.writeFileSync(path.join(folder, "assets", `photo-${i}.webp`), `${name}: photo ${i}`);
  }
  return folder;
}

function deploy(folder, logs, nodeOptions) {
  const env = { ...process.env, ...cloud.env(), CLOUDFLARE_ACCOUNT_ID: cloud.accountId,
    WRANGLER_HIDE_BANNER: "true", WRANGLER_LOG_PATH: logs };
  delete env.NODE_OPTIONS;
  if (nodeOptions) env.NODE_OPTIONS = nodeOptions;
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [wrangler, "deploy"], { cwd: folder, env, stdio: ["ignore", "pipe", "pipe"] });
    let output = "";
    child.stdout.on("data", (chunk) => (output += chunk));
    child.stderr.on("data", (chunk) => (output += chunk));
    child.on("error", reject);
    child.on("exit", (code) => resolve({ code, output }));
  });
}

/** The log's entries, each "level: message", with the run's own names, paths, times and ids made alike. */
function entries(logs, folder, name) {
  const [file] = fs.readdirSync(logs);
  const text = fs.readFileSync(path.join(logs, file), "utf8")
    .replaceAll(path.join(logs, file), "<log>").replaceAll(folder, "<site>").replaceAll(name, "<name>");
  return [...text.matchAll(/^--- \S+ (\w+)\n([\s\S]*?)\n---$/gm)]
    .map(([, level, message]) => `${level}: ${message.replace(/(bundle|deploy)-\w{6}/g, "$1-#").replace(/[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12}/g, "<id>").replace(/[0-9a-f]{8,}|[0-9]+/g, "#")}`)
    .sort();
}

test("a deployment with the preload logs every line that one without it logs", async () => {
  const quoted = `"${preload.replace(/["\\]/g, "\\$&")}"`;
  const runs = [];
  for (const [name, nodeOptions] of [["site-plain", null], ["site-preloaded", `--require ${quoted}`]]) {
    const folder = makeSite(name);
    const logs = path.join(work, `logs of ${name}`);
    const { code, output } = await deploy(folder, logs, nodeOptions);
    assert.equal(code, 0, output);
    assert.match(output, /Current Version ID/);
    runs.push(entries(logs, folder, name));
  }
  const [plain, preloaded] = runs;
  // Every page and image of the folder is listed, as wrangler lists them.
  assert.equal(preloaded.filter((line) => line === "debug: /post-#/index.html").length, 40);
  assert.equal(preloaded.filter((line) => line === "debug: /assets/photo-#.webp").length, 40);
  assert.deepEqual(preloaded, plain);
});

test("the preload writes a log line at once and leaves other files' appends as they are", async () => {
  const script = `
    const fs = require("node:fs");
    const [other, log] = process.argv.slice(1);
    fs.promises.appendFile(log, "now");
    const atOnce = fs.readFileSync(log, "utf8");
    fs.promises.appendFile(other, "later").then(() =>
      process.stdout.write(JSON.stringify([atOnce, fs.readFileSync(other, "utf8")])));`;
  const logs = path.join(work, "appends", "logs");
  const child = spawn(process.execPath, ["--require", preload, "-e", script,
    path.join(work, "other.txt"), path.join(logs, "wrangler-2026-01-01_00-00-00_000.log")], { stdio: ["ignore", "pipe", "inherit"] });
  let output = "";
  child.stdout.on("data", (chunk) => (output += chunk));
  const code = await new Promise((resolve) => child.on("exit", resolve));
  assert.equal(code, 0);
  // The log's folder did not exist: it is made, as wrangler's own mkdir would.
  assert.deepEqual(JSON.parse(output), ["now", "later"]);
});
