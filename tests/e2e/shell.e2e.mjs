// The real program under Xvfb, driven by WebKitWebDriver: the page loads from
// the compiled-in files, commands and events travel through the bridge, frames
// and other origins are refused, local files outside the application folders
// answer 404, and the window state survives a restart.
//
//   node shell.e2e.mjs --program P --webdriver W --node-modules N --artefacts A --dispatcher yes|no

import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";

import { invoke, parseOptions, startHardStop, startProgramSession } from "./program_session.mjs";
import { sleep } from "./webdriver_support.mjs";

const options = parseOptions();
let session = null;
const disarm = startHardStop(110_000, () => session?.cleanUp(true));
fs.mkdirSync(options.artefacts, { recursive: true });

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
// The profile holds the foreign page and a link out of the application folder.
function prepareProfile({ roaming, local }) {
  fs.mkdirSync(roaming, { recursive: true });
  fs.mkdirSync(local, { recursive: true });
  fs.writeFileSync(path.join(roaming, "frame.html"), `<!doctype html><script>${probe("asset")}</script>`);
  fs.symlinkSync("/etc", path.join(roaming, "escape"));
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

function storedSize(roaming) {
  try {
    const { main } = JSON.parse(fs.readFileSync(path.join(roaming, ".window-state.json"), "utf8"));
    return [main.width, main.height];
  } catch {
    return [];
  }
}

async function probeFrame(browser, kind, source) {
  return browser.executeAsync(
    (kind, source, done) => {
      const frame = document.createElement("iframe");
      // Documents with scripts of their own are handed to the frame scheme's
      // loader, sandboxed or not: at that origin they are never the program's page.
      if (kind === "sandbox" || kind === "frame") {
        if (kind === "sandbox") frame.sandbox = "allow-scripts";
        frame.src = "frame://localhost/frame.html";
      } else {
        frame.src = source;
      }
      const timer = setTimeout(() => done({ timeout: true }), 8000);
      window.addEventListener("message", function answer(event) {
        if (event.source !== frame.contentWindow || !event.data) return;
        if (event.data.type === "tl-frame-waiting") {
          frame.contentWindow.postMessage({ type: "tl-frame-document", html: "<script>" + source + "<\/script>" }, "*");
          return;
        }
        if (event.data.frame !== kind) return;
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

async function firstRun(browser, roaming) {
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
  const framed = await probeFrame(browser, "frame", probe("frame"));
  assert.equal(framed.timeout, undefined, "the frame scheme's document did not report");
  assert.equal(framed.answer, undefined, `the frame scheme's document got an answer: ${framed.answer}`);
  assert.deepEqual([framed.reach, framed.own], ["blocked", "undefined"]);
  const foreign = await probeFrame(
    browser,
    "asset",
    await browser.execute((file) => window.__QUORVANE__.convertFileSrc(file), path.join(roaming, "frame.html")),
  );
  assert.equal(foreign.timeout, undefined, "the asset frame did not report");
  assert.equal(foreign.answer, undefined, `asset frame got an answer: ${foreign.answer}`);
  assert.equal(foreign.reach, "blocked");
  assert.equal(foreign.own, "undefined");

  // The page runs an inline script only when it carries the page's nonce,
  // which only the interface's own script elements are given.
  const inline = await browser.execute(() => {
    const run = (nonce) => {
      const script = document.createElement("script");
      script.nonce = nonce;
      script.textContent = "window.__inlineRuns = (window.__inlineRuns || 0) + 1";
      document.body.append(script);
      script.remove();
    };
    const nonce = document.querySelector('meta[property="csp-nonce"]')?.nonce ?? "";
    run("");
    run("0123456789abcdef0123456789abcdef");
    const without = window.__inlineRuns ?? 0;
    run(nonce);
    return { nonce, without, with: window.__inlineRuns ?? 0 };
  });
  assert.match(inline.nonce, /^[0-9a-f]{32}$/);
  assert.deepEqual([inline.without, inline.with], [0, 1]);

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

  // A new size, kept for the next start: the shell stores it a moment after the last change.
  await browser.setWindowRect(40, 30, 1000, 700);
  const size = [1000, 700];
  const shown = () => browser.execute(() => [window.innerWidth, window.innerHeight]);
  await browser.waitUntil(async () => (await shown()).join() === size.join() && storedSize(roaming).join() === size.join(), {
    timeout: 10_000, timeoutMsg: "the new size was not shown and stored",
  });
  return size;
}

let failed = false;
try {
  session = await startProgramSession(options, { prefix: "quorvane-e2e-shell-", prepare: prepareProfile });
  const size = await firstRun(session.browser, session.roaming);
  assert.equal(await session.restart(), 0, "closing the window ends the program with status 0");

  const state = JSON.parse(fs.readFileSync(path.join(session.roaming, ".window-state.json"), "utf8"));
  assert.deepEqual(Object.keys(state.main), [
    "width", "height", "x", "y", "prev_x", "prev_y", "maximized", "visible", "decorated", "fullscreen",
  ]);
  assert.deepEqual([state.main.width, state.main.height], size);

  assert.deepEqual(await session.browser.execute(() => [window.innerWidth, window.innerHeight]), size);
  assert.equal(await session.close(), 0);
  console.log("e2e: shell passed");
} catch (error) {
  failed = true;
  console.error("e2e: failed:", error);
} finally {
  disarm();
  session?.cleanUp(failed);
}
process.exit(failed ? 1 : 0);
