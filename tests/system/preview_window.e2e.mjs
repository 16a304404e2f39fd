// The preview window of the real program under Xvfb, driven by
// WebKitWebDriver: opened from the main window at its size and title, it shows
// the interface's page, receives events from the main window, and may call
// only its short list of commands.
//
//   node preview_window.e2e.mjs --program P --webdriver W --node-modules N

import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { pathToFileURL } from "node:url";

import { freePort, sleep, waitForPort } from "../e2e/webdriver_support.mjs";

const options = {};
for (let i = 2; i < process.argv.length; i += 2) options[process.argv[i].slice(2)] = process.argv[i + 1];

const hardStop = setTimeout(() => {
  console.error("e2e: time-out");
  cleanUp();
  process.exit(1);
}, 80_000);

const { remote } = await import(pathToFileURL(path.join(options["node-modules"], "webdriverio/build/node.js")));

const temp = fs.mkdtempSync(path.join(os.tmpdir(), "quorvane-preview-e2e-"));
fs.mkdirSync(path.join(temp, "data", "com.quorvane.app"), { recursive: true });
fs.mkdirSync(path.join(temp, "state", "com.quorvane.app"), { recursive: true });
const pidFile = path.join(temp, "program-pid");
const wrapper = path.join(temp, "run-program.sh");
fs.writeFileSync(
  wrapper,
  `#!/bin/sh\n"${options.program}" "$@" &\nchild=$!\necho $child > "${pidFile}"\n` +
    `trap 'kill $child' TERM INT\nwait $child\n`,
  { mode: 0o755 },
);
const env = {
  ...process.env,
  HOME: temp,
  XDG_DATA_HOME: path.join(temp, "data"),
  XDG_STATE_HOME: path.join(temp, "state"),
  XDG_CACHE_HOME: path.join(temp, "cache"),
  XDG_CONFIG_HOME: path.join(temp, "config"),
  NO_AT_BRIDGE: "1",
};

let driver = null;
function cleanUp() {
  if (driver) driver.kill("SIGTERM");
  try {
    process.kill(Number(fs.readFileSync(pidFile, "utf8")), "SIGKILL");
  } catch {}
}

const ready = (browser, what) =>
  browser.waitUntil(() => browser.execute(() => document.readyState === "complete" && !!window.__QUORVANE__), {
    timeout: 20_000,
    timeoutMsg: `${what} did not become ready`,
  });

async function invoke(browser, command, args) {
  return browser.execute(
    (command, args) =>
      window.__QUORVANE__.invoke(command, args).then(
        (value) => ({ ok: true, value }),
        (error) => ({ ok: false, rejection: String(error) }),
      ),
    command,
    args,
  );
}

let failed = false;
try {
  const port = await freePort();
  driver = spawn(options.webdriver, [`--port=${port}`, "--host=127.0.0.1"], {
    env,
    stdio: ["ignore", "inherit", "inherit"],
  });
  await waitForPort(port);
  const browser = await remote({
    hostname: "127.0.0.1",
    port,
    logLevel: "error",
    connectionRetryTimeout: 30_000,
    connectionRetryCount: 0,
    capabilities: { "webkitgtk:browserOptions": { binary: wrapper, args: ["--automation"] } },
  });
  await ready(browser, "the main window");
  const main = await browser.getWindowHandle();

  assert.deepEqual(await invoke(browser, "open_preview_window_command", {}), { ok: true, value: null });
  let handles = [];
  await browser.waitUntil(async () => (handles = await browser.getWindowHandles()).length === 2, {
    timeout: 10_000,
    timeoutMsg: "no preview window appeared",
  });
  const preview = handles.find((handle) => handle !== main);
  await browser.switchToWindow(preview);
  await ready(browser, "the preview window");
  assert.equal(await browser.execute(() => window.__QUORVANE__.label), "preview_window");
  assert.equal(await browser.execute(() => location.href), "app://localhost/index.html");
  assert.deepEqual(await browser.execute(() => [window.innerWidth, window.innerHeight]), [1400, 900]);

  // Its short list of commands, and nothing else.
  const paths = await invoke(browser, "get_app_paths", {});
  assert.equal(paths.ok, true, JSON.stringify(paths));
  // (Commands that would do no harm here even if the list let them through.)
  for (const command of ["write_preview_temp", "check_file_exists", "open_preview_window_command"]) {
    assert.deepEqual(await invoke(browser, command, { html: "", path: "/" }), {
      ok: false,
      rejection: `Command ${command} is not allowed in window preview_window`,
    });
  }

  // Events from the main window arrive; the preview document comes with one.
  await browser.execute(() => {
    window.__QUORVANE__.listen("editor-html-update", (event) =>
      localStorage.setItem("e2e-preview-html", JSON.stringify(event.payload)),
    );
  });
  await browser.switchToWindow(main);
  const document = "<!doctype html><title>e2e</title><p>preview</p>";
  assert.deepEqual(await invoke(browser, "open_preview_in_browser", { html: document }), { ok: true, value: null });
  await browser.switchToWindow(preview);
  await browser.waitUntil(() => browser.execute(() => localStorage.getItem("e2e-preview-html")), {
    timeout: 10_000,
    timeoutMsg: "the preview window got no editor-html-update",
  });
  assert.deepEqual(JSON.parse(await browser.execute(() => localStorage.getItem("e2e-preview-html"))), {
    html: document,
  });
  await browser.deleteSession().catch(() => {});
  console.log("e2e: preview window passed");
} catch (error) {
  failed = true;
  console.error("e2e: failed:", error);
} finally {
  clearTimeout(hardStop);
  cleanUp();
  // The web processes may still be writing their caches for a moment.
  if (!failed) {
    try {
      fs.rmSync(temp, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
    } catch (error) {
      console.error("e2e: could not remove", temp, String(error));
    }
  }
}
process.exit(failed ? 1 : 0);
