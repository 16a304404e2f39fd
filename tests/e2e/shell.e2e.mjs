// The real program under Xvfb, driven by WebKitWebDriver: the page loads from
// the compiled-in files, commands and events travel through the bridge, frames
// and other origins are refused, local files outside the application folders
// answer 404, and the window state survives a restart.
//
//   node shell.e2e.mjs --program P --webdriver W --node-modules N --artefacts A --dispatcher yes|no

import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { pathToFileURL } from "node:url";

import { freePort, sleep, waitForPort } from "./webdriver_support.mjs";

const options = {};
for (let i = 2; i < process.argv.length; i += 2) options[process.argv[i].slice(2)] = process.argv[i + 1];

// A hang must fail the test, not stall the run.
const hardStop = setTimeout(() => {
  console.error("e2e: time-out");
  cleanUp();
  process.exit(1);
}, 110_000);

const { remote } = await import(pathToFileURL(path.join(options["node-modules"], "webdriverio/build/node.js")));

const temp = fs.mkdtempSync(path.join(os.tmpdir(), "quorvane-e2e-"));
const roaming = path.join(temp, "data", "com.quorvane.app");
const local = path.join(temp, "state", "com.quorvane.app");
fs.mkdirSync(roaming, { recursive: true });
fs.mkdirSync(local, { recursive: true });
fs.mkdirSync(options.artefacts, { recursive: true });
const exitFile = path.join(temp, "exit-status");
const pidFile = path.join(temp, "program-pid");

// WebKitWebDriver starts the program itself; a small wrapper records its exit status.
const wrapper = path.join(temp, "run-program.sh");
fs.writeFileSync(
  wrapper,
  `#!/bin/sh\nrm -f "${exitFile}"\n"${options.program}" "$@" &\nchild=$!\necho $child > "${pidFile}"\n` +
    `trap 'kill $child' TERM INT\nwait $child\nstatus=$?\necho $status > "${exitFile}"\nexit $status\n`,
  { mode: 0o755 },
);

// A page of another origin (asset://localhost) that tries the bridge itself.
const probe = (frame) => `
  let reach = "none";
  try { reach = typeof parent.__QUORVANE__.invoke; } catch (error) { reach = "blocked"; }
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.quorvane;
  const own = typeof window.__QUORVANE__;
  const message = { kind: "invoke", cmd: "get_last_deployed_data", args: '{"name":"x"}', raw: false, token: "" };
  (handler ? handler.postMessage(message) : Promise.reject("no handler")).then(
    (answer) => parent.postMessage({ frame: "${frame}", reach, own, answer: String(answer) }, "*"),
    (error) => parent.postMessage({ frame: "${frame}", reach, own, refusal: String(error) }, "*"));`;
fs.writeFileSync(path.join(roaming, "frame.html"), `<!doctype html><script>${probe("asset")}</script>`);
fs.symlinkSync("/etc", path.join(roaming, "escape"));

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

// A load that committed before it could be stopped is replaced by the start
// page, so the page may be unloading when asked: ask again until it has settled.
async function settledOrigin(browser) {
  for (let attempt = 0; ; ++attempt) {
    try {
      const origin = await browser.execute(() => document.readyState === "complete" && location.origin);
      if (origin) return origin;
    } catch (error) {
      if (attempt >= 20) throw error;
    }
    if (attempt >= 20) return "page never settled";
    await sleep(250);
  }
}

async function waitForExit() {
  for (let i = 0; i < 100; ++i) {
    if (fs.existsSync(exitFile)) {
      const text = fs.readFileSync(exitFile, "utf8").trim();
      if (text) return Number(text);
    }
    await sleep(100);
  }
  throw new Error("the program did not exit after its window closed");
}

async function startSession(port) {
  const browser = await remote({
    hostname: "127.0.0.1",
    port,
    logLevel: "error",
    connectionRetryTimeout: 30_000,
    connectionRetryCount: 0,
    capabilities: { "webkitgtk:browserOptions": { binary: wrapper, args: ["--automation"] } },
  });
  await browser.waitUntil(
    () => browser.execute(() => document.readyState === "complete" && !!window.__QUORVANE__),
    { timeout: 20_000, timeoutMsg: "the page did not become ready" },
  );
  return browser;
}

async function closeProgram(browser) {
  await browser.closeWindow().catch(() => {});
  const status = await waitForExit();
  await browser.deleteSession().catch(() => {});
  return status;
}

// Scripts answer through a returned promise, which WebDriver waits for.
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

async function probeFrame(browser, kind, source) {
  return browser.executeAsync(
    (kind, source, done) => {
      const frame = document.createElement("iframe");
      if (kind === "sandbox") {
        frame.sandbox = "allow-scripts";
        frame.srcdoc = "<script>" + source + "<\/script>";
      } else {
        frame.src = source;
      }
      const timer = setTimeout(() => done({ timeout: true }), 8000);
      window.addEventListener("message", function answer(event) {
        if (!event.data || event.data.frame !== kind) return;
        window.removeEventListener("message", answer);
        clearTimeout(timer);
        frame.remove();
        done(event.data);
      });
      document.body.appendChild(frame);
    },
    kind,
    source,
  );
}

async function firstRun(browser) {
  assert.equal(await browser.execute(() => window.__QUORVANE__.label), "main");
  assert.deepEqual(await browser.execute(() => [window.innerWidth, window.innerHeight]), [1280, 800]);
  assert.equal(await browser.execute(() => location.href), "app://localhost/index.html");

  // Commands.
  const deployed = await invoke(browser, "get_last_deployed_data", { name: "x" });
  if (options.dispatcher === "yes") assert.deepEqual(deployed, { ok: true, value: null });
  else assert.deepEqual(deployed, { ok: false, rejection: "Command get_last_deployed_data not found" });
  assert.deepEqual(await invoke(browser, "nope", {}), { ok: false, rejection: "Command nope not found" });

  // Events, to every window and to one label.
  const received = await browser.executeAsync((done) => {
    const bridge = window.__QUORVANE__;
    const got = [];
    const stopAll = bridge.listen("e2e-ping", (event) => got.push(["all", event.event, event.payload]));
    const stopOne = bridge.listen("e2e-label", (event) => got.push(["label", event.payload]));
    bridge.emit("e2e-ping", { n: 1, text: "ü</script>" });
    bridge.emitTo("preview_window", "e2e-label", "not for main");
    bridge.emitTo("main", "e2e-label", 2);
    setTimeout(() => {
      stopAll();
      stopOne();
      bridge.emit("e2e-ping", "after unlisten");
      setTimeout(() => done(got), 300);
    }, 500);
  });
  assert.deepEqual(received, [
    ["all", "e2e-ping", { n: 1, text: "ü</script>" }],
    ["label", 2],
  ]);

  // Frames: a sandboxed frame and a page of another origin reach no command.
  const sandboxed = await probeFrame(browser, "sandbox", probe("sandbox"));
  assert.equal(sandboxed.timeout, undefined, "the sandboxed frame did not report");
  assert.equal(sandboxed.answer, undefined, `sandboxed frame got an answer: ${sandboxed.answer}`);
  assert.equal(sandboxed.own, "undefined");
  const foreign = await probeFrame(
    browser,
    "asset",
    await browser.execute((file) => window.__QUORVANE__.convertFileSrc(file), path.join(roaming, "frame.html")),
  );
  assert.equal(foreign.timeout, undefined, "the asset frame did not report");
  assert.equal(foreign.answer, undefined, `asset frame got an answer: ${foreign.answer}`);
  assert.equal(foreign.reach, "blocked");
  assert.equal(foreign.own, "undefined");

  // Local files: the application folders only.
  const statuses = await browser.executeAsync(
    (roaming, done) => {
      const status = (file) =>
        fetch(window.__QUORVANE__.convertFileSrc(file)).then(
          (response) => response.status,
          (error) => "error " + error,
        );
      Promise.all([
        status(roaming + "/frame.html"),
        status("/etc/passwd"),
        status(roaming + "/../../../../../../etc/passwd"),
        status(roaming + "/escape/passwd"),
      ]).then(done);
    },
    roaming,
  );
  assert.deepEqual(statuses, [200, 404, 404, 404]);

  // Navigation away from the program's pages is refused.
  const requests = [];
  const server = http.createServer((request, response) => {
    requests.push(request.url);
    response.end("<!doctype html><title>elsewhere</title>");
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const elsewhere = `http://127.0.0.1:${server.address().port}/`;
  await browser.execute((url) => setTimeout(() => (window.location.href = url), 0), elsewhere);
  await sleep(1500);
  server.close();
  assert.equal(await settledOrigin(browser), "app://localhost");

  await browser.saveScreenshot(path.join(options.artefacts, "main-window.png"));

  // A new size, kept for the next start.
  await browser.setWindowRect(40, 30, 1000, 700);
  await sleep(900);
  const size = await browser.execute(() => [window.innerWidth, window.innerHeight]);
  assert.deepEqual(size, [1000, 700]);
  return size;
}

let failed = false;
try {
  const port = await freePort();
  driver = spawn(options.webdriver, [`--port=${port}`, "--host=127.0.0.1"], {
    env,
    stdio: ["ignore", "inherit", "inherit"],
  });
  await waitForPort(port);

  const first = await startSession(port);
  const size = await firstRun(first);
  assert.equal(await closeProgram(first), 0, "closing the window ends the program with status 0");

  const state = JSON.parse(fs.readFileSync(path.join(roaming, ".window-state.json"), "utf8"));
  assert.deepEqual(Object.keys(state.main), [
    "width", "height", "x", "y", "prev_x", "prev_y", "maximized", "visible", "decorated", "fullscreen",
  ]);
  assert.deepEqual([state.main.width, state.main.height], size);

  const second = await startSession(port);
  assert.deepEqual(await second.execute(() => [window.innerWidth, window.innerHeight]), size);
  assert.equal(await closeProgram(second), 0);
  console.log("e2e: shell passed");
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
