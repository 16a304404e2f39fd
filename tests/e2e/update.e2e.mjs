// The self-updater's road in the real window: the built program installed
// into a prefix of its own by the project's install rules, an update feed on loopback offering a newer and an
// older release (archives made and signed here), Portal → Update → Apply in
// Japanese, then → Restore in English after the restart. Each time the
// program ends, its launcher swaps the installation and starts the program
// again; the road checks which release is installed and that the restarted
// program runs from it.
//
//   node update.e2e.mjs --program P --webdriver W --node-modules N --ui U --artefacts A

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";

import {
  acceptAlert, invoke, loadInterfaceModules, parseOptions, screenshots, startHardStop, startProgramSession, waitForText,
} from "./program_session.mjs";

const options = parseOptions();
fs.mkdirSync(options.artefacts, { recursive: true });
const shot = screenshots(options.artefacts, "update");
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

let session = null;
const work = fs.mkdtempSync(path.join(os.tmpdir(), "qv-update-road-"));
const disarm = startHardStop(280_000, () => session?.cleanUp(true));

// The build the program comes from: the folder above it that holds CMakeCache.txt.
function buildFolder() {
  for (let folder = path.dirname(options.program); folder !== path.dirname(folder); folder = path.dirname(folder)) {
    if (fs.existsSync(path.join(folder, "CMakeCache.txt"))) return folder;
  }
  throw new Error(`no build folder above ${options.program}`);
}

// An installation as the README makes it (cmake --install of the build into a
// prefix), told apart by lib/quorvane/release, which the updater takes for
// part of the program's own folder.
function tree(folder, release) {
  execFileSync("cmake", ["--install", buildFolder(), "--prefix", folder], { stdio: "ignore" });
  fs.writeFileSync(path.join(folder, "lib", "quorvane", "release"), release);
  return folder;
}
const installedRelease = () => fs.readFileSync(path.join(prefix, "lib", "quorvane", "release"), "utf8");

const current = execFileSync(options.program, ["--version"], { encoding: "utf8" }).trim().split(" ")[1];
const newer = `${Number(current.split(".")[0]) + 1}.0.0`;
const older = "0.0.1";

const prefix = tree(path.join(work, "opt", "quorvane"), "installed");
const { privateKey, publicKey } = crypto.generateKeyPairSync("ed25519");
const keyFile = path.join(work, "release-key.pem");
fs.writeFileSync(keyFile, publicKey.export({ type: "spki", format: "pem" }));
const files = new Map();
for (const [version, release] of [[newer, "newer"], [older, "older"]]) {
  const archive = path.join(work, `quorvane-${version}.tar.gz`);
  execFileSync("tar", ["-czf", archive, "-C", tree(path.join(work, release), release), "."]);
  const bytes = fs.readFileSync(archive);
  files.set(`/releases/quorvane-${version}.tar.gz`, bytes);
  files.set(`/releases/quorvane-${version}.tar.gz.sig`, crypto.sign(null, bytes, privateKey));
}

const asked = [];
const server = http.createServer((request, response) => {
  const url = new URL(request.url, "http://127.0.0.1");
  asked.push(url.pathname + url.search);
  if (url.pathname === "/versions.json") {
    response.writeHead(200, { "content-type": "application/json" });
    response.end(JSON.stringify({ releases: [
      { version: newer, date: "2026-12-20", url: `${origin}/releases/quorvane-${newer}.tar.gz`, note: "A newer release." },
      { version: current, date: "2026-12-01", url: `${origin}/releases/quorvane-${current}.tar.gz`, note: "This release." },
      { version: older, date: "2026-01-01", url: `${origin}/releases/quorvane-${older}.tar.gz`, note: "An older release." },
    ] }));
    return;
  }
  const body = files.get(url.pathname);
  response.writeHead(body ? 200 : 404);
  response.end(body ?? "");
});
await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
const origin = `http://127.0.0.1:${server.address().port}`;

const logFile = () => path.join(session.temp, "state", "com.quorvane.app", "updater.log");
const readLog = () => (fs.existsSync(logFile()) ? fs.readFileSync(logFile(), "utf8") : "");

// Waits for the launcher to finish after the program ended; answers the
// process id of the program it started again.
async function restartedProgram(before) {
  for (let i = 0; i < 1200; ++i) {
    const log = readLog().slice(before);
    if (log.includes("the new release is installed")) {
      const pid = Number([...log.matchAll(/the program runs \(pid (\d+)\)/g)].at(-1)[1]);
      assert.equal(fs.realpathSync(`/proc/${pid}/exe`), path.join(prefix, "bin", "quorvane"), "the restarted program runs from the installation");
      return pid;
    }
    if (log.includes("stays as it was") || log.includes("does not run")) break;
    await sleep(200);
  }
  throw new Error(`the launcher did not install the release:\n${readLog()}`);
}

async function stopProgram(pid) {
  process.kill(pid, "SIGTERM");
  for (let i = 0; i < 100 && fs.existsSync(`/proc/${pid}`); ++i) await sleep(100);
}

async function openUpdateDialog(browser, texts, lang) {
  await browser.$("#tl-update-open").waitForDisplayed({ timeout: 15_000 });
  await waitForText(browser, "#tl-update-open", texts.LABEL_APP_UPDATE);
  await browser.$("#tl-update-open").click();
  await browser.$(".tl-release").waitForDisplayed({ timeout: 15_000 });
  await waitForText(browser, ".tl-latest-version", texts.LABEL_LATEST_RELEASE_VERSION.replace("{ver}", newer));
  const rows = await browser.execute(() => [...document.querySelectorAll(".tl-release")].map((row) =>
    [row.dataset.version, row.querySelector("[data-release-action]")?.textContent.trim() ?? null]));
  assert.deepEqual(rows, [[newer, texts.ADMIN_UPDATE_APPLY_BTN], [current, null], [older, texts.ADMIN_UPDATE_RESTORE_BTN]]);
  await shot(browser, `dialog-${lang}`);
}

// Chooses a release's button and consents; the program ends and its launcher
// installs the release. Answers the restarted program's process id.
async function install(browser, texts, version) {
  const before = readLog().length;
  await browser.$(`[data-version="${version}"] [data-release-action]`).click();
  assert.equal(await acceptAlert(browser), texts.CONFIRM_APP_RESTART_FOR_UPDATE);
  const pid = await restartedProgram(before);
  // The launcher removes them once the new program has started, so a moment after.
  const leftover = path.join(prefix, "..", ".quorvane.update");
  for (let i = 0; i < 100 && fs.existsSync(leftover); ++i) await sleep(100);
  assert.equal(fs.existsSync(leftover), false, "the update's files are removed");
  return pid;
}

try {
  const { en, ja } = await loadInterfaceModules(options);
  session = await startProgramSession({ ...options, program: path.join(prefix, "bin", "quorvane") }, {
    prefix: "qv-update-",
    extraEnv: { QUORVANE_UPDATE_FEED_URL: `${origin}/versions.json`, QUORVANE_UPDATE_PUBLIC_KEY_FILE: keyFile },
    // Web storage an earlier version kept under the program's bare name.
    prepare: ({ temp }) => {
      fs.mkdirSync(path.join(temp, "data", "quorvane", "localstorage"), { recursive: true });
      fs.writeFileSync(path.join(temp, "data", "quorvane", "localstorage", "earlier"), "kept");
    },
  });
  let browser = session.browser;
  // Every folder of the program bears its application id; the earlier storage moved along.
  const data = path.join(session.temp, "data");
  assert.equal(fs.existsSync(path.join(data, "quorvane")), false, "WebKit's storage still lands in ~/.local/share/quorvane");
  assert.equal(fs.readFileSync(path.join(session.roaming, ".webkit", "localstorage", "earlier"), "utf8"), "kept");
  assert.equal(fs.existsSync(path.join(session.temp, "cache", "quorvane")), false, "WebKit's cache still lands in ~/.cache/quorvane");
  await browser.$("#tl-lang-ja").waitForDisplayed({ timeout: 15_000 });
  await browser.$("#tl-lang-ja").click();
  await browser.$(".tl-portal").waitForDisplayed({ timeout: 15_000 });
  const stored = await invoke(browser, "save_secure_key_api", { keyId: "update_feed_token", value: "feed-secret" });
  assert.equal(stored.ok, true, stored.rejection);
  await shot(browser, "portal-ja");

  await openUpdateDialog(browser, ja, "ja");
  let restarted = await install(browser, ja, newer);
  assert.equal(installedRelease(), "newer");
  assert.ok(asked.includes(`/releases/quorvane-${newer}.tar.gz.sig`), "the signature is fetched beside the archive");

  // The restarted program runs the new release; it is opened again under the
  // driver to go on.
  await stopProgram(restarted);
  browser = await session.relaunch();
  await browser.$(".tl-portal").waitForDisplayed({ timeout: 15_000 });
  await shot(browser, "portal-after-apply-ja");
  await browser.$("#tl-portal-lang").selectByAttribute("value", "en");
  await waitForText(browser, "#tl-update-open", en.LABEL_APP_UPDATE);
  await openUpdateDialog(browser, en, "en");
  restarted = await install(browser, en, older);
  assert.equal(installedRelease(), "older");
  await stopProgram(restarted);
  browser = await session.relaunch();
  await browser.$(".tl-portal").waitForDisplayed({ timeout: 15_000 });
  await shot(browser, "portal-after-restore-en");
  await session.close();
  session.cleanUp(false);
  session = null;
  console.log(`e2e update: applied ${newer} and restored ${older} from ${current}`);
} catch (error) {
  console.error(readLog());
  session?.cleanUp(true);
  throw error;
} finally {
  server.close();
  disarm();
  fs.rmSync(work, { recursive: true, force: true });
}
