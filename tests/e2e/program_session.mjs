// One program under WebKitWebDriver with a fresh profile: the driver starts
// the program through a wrapper that records its pid and exit status, and a
// session can be ended and started again on the same profile (a restart).
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { execFile, spawn } from "node:child_process";
import { fileURLToPath, pathToFileURL } from "node:url";

import { scaled, timeScale } from "../time_scale.mjs";
import { freePort, sleep, waitForPort } from "./webdriver_support.mjs";

export function parseOptions(argv = process.argv) {
  const options = {};
  for (let i = 2; i < argv.length; i += 2) options[argv[i].slice(2)] = argv[i + 1];
  return options;
}

const run = (file, args, env, input) =>
  new Promise((resolve) => {
    const child = execFile(file, args, { env, timeout: scaled(2_000) }, (error) => resolve(!error));
    // A probe killed by its time-out before reading its input (a loaded
    // machine) closes the pipe: that is a failed probe, not a crash of the road.
    child.stdin.on("error", () => {});
    child.stdin.end(input);
  });

const secretsFolder = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../secrets");

/**
 * A session bus of the profile's own with gnome-keyring's Secret Service,
 * unlocked, so that the program's credential store works as on a desktop.
 * Both daemons run in the foreground as our children and end with `stop()`.
 *
 * The keyring starts unlocked every time with nothing to ask: its login
 * collection is a keyring file without a password in a folder of its own
 * (outside the profile), and
 * the bus starts no services (tests/secrets/session-bus.conf), so that no
 * prompter and no second, locked daemon can be reached through activation.
 */
export async function startKeyring(env) {
  fs.mkdirSync(env.XDG_RUNTIME_DIR, { recursive: true, mode: 0o700 });
  // Outside the profile: the keyring file holds its items as plain text, and
  // roads look through the profile for secrets.
  const keyringData = fs.mkdtempSync(path.join(os.tmpdir(), "qv-e2e-keyring-"));
  const keyrings = path.join(keyringData, "keyrings");
  fs.mkdirSync(keyrings, { recursive: true, mode: 0o700 });
  fs.copyFileSync(path.join(secretsFolder, "login.keyring"), path.join(keyrings, "login.keyring"));
  fs.writeFileSync(path.join(keyrings, "default"), "login");
  const bus = spawn("dbus-daemon", [`--config-file=${path.join(secretsFolder, "session-bus.conf")}`,
    "--nofork", "--nopidfile", "--print-address=1", `--address=unix:path=${path.join(env.XDG_RUNTIME_DIR, "bus")}`],
  { env, stdio: ["ignore", "pipe", "ignore"] });
  const address = await new Promise((resolve, reject) => {
    let text = "";
    bus.stdout.on("data", (chunk) => {
      text += chunk;
      if (text.includes("\n")) resolve(text.trim());
    });
    bus.on("exit", (code) => reject(new Error(`dbus-daemon ended with ${code}`)));
  });
  const busEnv = { ...env, DBUS_SESSION_BUS_ADDRESS: address };
  const keyring = spawn("gnome-keyring-daemon", ["--foreground", "--components=secrets"],
    { env: { ...busEnv, XDG_DATA_HOME: keyringData }, stdio: ["ignore", "ignore", "inherit"] });
  const stop = () => {
    keyring.kill("SIGTERM");
    bus.kill("SIGTERM");
    fs.rmSync(keyringData, { recursive: true, force: true });
  };
  // A road that gives up with process.exit must not leave the daemons behind.
  process.once("exit", stop);
  // Ready once a probe item can be stored and removed; the probes' own
  // time-out follows the machine's load.
  for (let attempt = 0; attempt < 100; ++attempt) {
    if (await run("secret-tool", ["store", "--label=probe", "qv-probe", "ready"], busEnv, "probe") &&
        await run("secret-tool", ["clear", "qv-probe", "ready"], busEnv, "")) {
      return { address, stop };
    }
    await sleep(100);
  }
  stop();
  throw new Error("the keyring did not become ready");
}

// A WebDriver request, or the page's start, that takes longer than this fails
// a road. A bench started `patient` waits up to PATIENT_MS instead and keeps
// every request that took longer in `session.slowRequests`: under a heavy load
// a slow answer is a figure to report, not a fault.
export const SLOW_REQUEST_MS = 30_000;
const PATIENT_MS = 600_000;

// The requests of BROWSER that take longer than SLOW_REQUEST_MS, as they end.
function recordSlowRequests(browser, slow) {
  const started = [];
  browser.on("request.start", (request) => started.push({ at: performance.now(), what: `${request.method ?? ""} ${request.endpoint ?? ""}`.trim() }));
  browser.on("request.end", () => {
    const request = started.shift();
    if (!request) return;
    const ms = performance.now() - request.at;
    if (ms > SLOW_REQUEST_MS) slow.push({ what: request.what, ms });
  });
}

/** How long a wait that names no time of its own may take on an idle machine. */
const DEFAULT_WAIT_MS = 5_000;

/**
 * Every wait of a road (`waitUntil` and the elements' `waitFor…`) follows the
 * machine's time scale as it is when the wait starts: a road's own numbers are
 * those of an idle machine, and a wait that names none gets the default's.
 */
function scaleWaits(browser) {
  const withScaledTimeout = (options) => {
    const given = options && typeof options.timeout === "number" ? options.timeout : DEFAULT_WAIT_MS;
    return { ...(options ?? {}), timeout: scaled(given) };
  };
  browser.overwriteCommand("waitUntil", (original, condition, options) => original(condition, withScaledTimeout(options)));
  for (const name of ["waitForDisplayed", "waitForExist", "waitForClickable", "waitForEnabled"]) {
    browser.overwriteCommand(name, (original, options) => original(withScaledTimeout(options)), true);
  }
}

// With `captureOutput` the driver's and the program's output is also kept in
// `session.output`, so that a road can check what the program wrote.
// `prepare(profile)` runs before the first start, to lay files into the fresh profile.
// `keyring: false` gives the program a session bus address where no bus
// listens, as on a desktop without a Secret Service.
export async function startProgramSession(options, { prefix, extraEnv = {}, captureOutput = false, prepare = null, keyring: withKeyring = true, patient = false }) {
  const { remote } = await import(pathToFileURL(path.join(options["node-modules"], "webdriverio/build/node.js")));
  const temp = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  const roaming = path.join(temp, "data", "com.quorvane.app");
  if (prepare) await prepare({ temp, roaming, local: path.join(temp, "state", "com.quorvane.app") });
  const pidFile = path.join(temp, "program-pid");
  const exitFile = path.join(temp, "exit-status");
  const wrapper = path.join(temp, "run-program.sh");
  fs.writeFileSync(
    wrapper,
    `#!/bin/sh\nrm -f "${exitFile}"\n"${options.program}" "$@" &\nchild=$!\necho $child > "${pidFile}"\n` +
      `trap 'kill $child' TERM INT\nwait $child\nstatus=$?\necho $status > "${exitFile}"\nexit $status\n`,
    { mode: 0o755 },
  );
  const env = {
    ...process.env,
    HOME: temp,
    XDG_DATA_HOME: path.join(temp, "data"),
    XDG_STATE_HOME: path.join(temp, "state"),
    XDG_CACHE_HOME: path.join(temp, "cache"),
    XDG_CONFIG_HOME: path.join(temp, "config"),
    XDG_RUNTIME_DIR: path.join(temp, "run"),
    NO_AT_BRIDGE: "1",
    ...extraEnv,
  };
  const keyring = withKeyring ? await startKeyring(env) : { address: `unix:path=${path.join(temp, "no-bus")}`, stop: () => {} };
  env.DBUS_SESSION_BUS_ADDRESS = keyring.address;
  const port = await freePort();
  const output = [];
  const lineListeners = new Set();
  const driver = spawn(options.webdriver, [`--port=${port}`, "--host=127.0.0.1"], {
    env, stdio: captureOutput ? ["ignore", "pipe", "pipe"] : ["ignore", "inherit", "inherit"],
  });
  if (captureOutput) {
    for (const [stream, sink] of [[driver.stdout, process.stdout], [driver.stderr, process.stderr]]) {
      let partial = "";
      stream.on("data", (chunk) => {
        output.push(chunk.toString());
        sink.write(chunk);
        const lines = (partial + chunk.toString()).split("\n");
        partial = lines.pop();
        for (const line of lines) for (const listener of lineListeners) listener(line);
      });
    }
  }
  await waitForPort(port);

  const slowRequests = [];
  const open = async () => {
    const browser = await remote({
      hostname: "127.0.0.1",
      port,
      logLevel: "error",
      connectionRetryTimeout: patient ? PATIENT_MS : scaled(SLOW_REQUEST_MS),
      connectionRetryCount: 0,
      waitforTimeout: scaled(DEFAULT_WAIT_MS),
      capabilities: { "webkitgtk:browserOptions": { binary: wrapper, args: ["--automation"] } },
    });
    if (patient) recordSlowRequests(browser, slowRequests);
    scaleWaits(browser);
    answerScreenshotsWhenIdle(browser);
    await pageReady(browser, patient ? PATIENT_MS : undefined);
    return browser;
  };

  const waitForExit = async () => {
    for (let i = 0; i < 100; ++i) {
      const text = fs.existsSync(exitFile) ? fs.readFileSync(exitFile, "utf8").trim() : "";
      if (text) return Number(text);
      await sleep(100);
    }
    throw new Error("the program did not exit after its window closed");
  };

  const session = {
    temp,
    roaming,
    /** With `patient`: the WebDriver requests that took longer than SLOW_REQUEST_MS, `{what, ms}`. */
    slowRequests,
    /** The environment the program runs in: its profile, bus and display. */
    env,
    /** What the driver and the program wrote so far (with `captureOutput`). */
    get output() {
      return output.join("");
    },
    browser: await open(),
    /** Closes the window, waits for the program's exit status and starts it again on the same profile. */
    async restart() {
      await session.browser.closeWindow().catch(() => {});
      const status = await waitForExit();
      await session.browser.deleteSession().catch(() => {});
      session.browser = await open();
      return status;
    },
    /** Calls `listener` with each whole line the program writes from now on (with `captureOutput`); answers the function that stops it. */
    onOutput(listener) {
      lineListeners.add(listener);
      return () => lineListeners.delete(listener);
    },
    /** The program's process id, as its wrapper recorded it. */
    programPid() {
      return Number(fs.readFileSync(pidFile, "utf8"));
    },
    /** Starts the program again on the same profile after it was killed. */
    async relaunch() {
      await session.browser.deleteSession().catch(() => {});
      session.browser = await open();
      return session.browser;
    },
    async close() {
      await session.browser.closeWindow().catch(() => {});
      const status = await waitForExit();
      await session.browser.deleteSession().catch(() => {});
      return status;
    },
    cleanUp(keepProfile) {
      driver.kill("SIGTERM");
      keyring.stop();
      try {
        process.kill(Number(fs.readFileSync(pidFile, "utf8")), "SIGKILL");
      } catch {}
      if (keepProfile) return;
      // A web process that outlives the driver may still write its shader
      // cache here; a profile left behind must not fail a passed road.
      try {
        fs.rmSync(temp, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
      } catch (error) {
        console.error("e2e: could not remove", temp, String(error));
      }
    },
  };
  return session;
}

// WebKit answers a screenshot with the view's contents after the web
// process's next drawn frame. When the page is drawn without compositing (the
// shared-memory path the program takes on a machine without a GPU) an
// unchanged page draws no frame, so the command would never answer. While it
// waits, a pixel in the corner changes between two fully transparent colours
// on every animation frame: a repaint that leaves every pixel as it was.
const startRepaint = () => {
  const pixel = document.createElement("div");
  pixel.setAttribute("data-e2e-repaint", "");
  Object.assign(pixel.style, {
    position: "fixed", left: "0", top: "0", width: "1px", height: "1px",
    pointerEvents: "none", zIndex: "2147483647", backgroundColor: "rgba(0, 0, 0, 0)",
  });
  document.documentElement.append(pixel);
  let odd = false;
  const step = () => {
    if (!pixel.isConnected) return;
    odd = !odd;
    pixel.style.backgroundColor = odd ? "rgba(255, 255, 255, 0)" : "rgba(0, 0, 0, 0)";
    requestAnimationFrame(step);
  };
  requestAnimationFrame(step);
};
const stopRepaint = () => {
  for (const pixel of document.querySelectorAll("[data-e2e-repaint]")) pixel.remove();
};

function answerScreenshotsWhenIdle(browser) {
  browser.overwriteCommand("takeScreenshot", async function (takeScreenshot) {
    // A page that cannot run script now (an open alert, a load) is shot as it is.
    const repainting = await this.execute(startRepaint).then(() => true, () => false);
    try {
      return await takeScreenshot();
    } finally {
      if (repainting) await this.execute(stopRepaint).catch(() => {});
    }
  });
}

/** The interface's English texts and initial site data, read from its sources through Vite. */
export async function loadInterfaceModules(options) {
  const { createServer } = await import(pathToFileURL(path.join(options["node-modules"], "vite/dist/node/index.js")));
  const server = await createServer({
    root: options.ui, configFile: false, logLevel: "error", appType: "custom",
    server: { middlewareMode: true, hmr: false, ws: false }, optimizeDeps: { noDiscovery: true },
  });
  try {
    const catalogue = await server.ssrLoadModule("/src/lib/i18n/catalogue.ts");
    const defaults = await server.ssrLoadModule("/src/lib/defaults.ts");
    return { en: catalogue.translations.en, ja: catalogue.translations.ja, getInitialBlogData: defaults.getInitialBlogData };
  } finally {
    await server.close();
  }
}

/** Waits for the page, after a start or a reload, to have loaded with the program's bridge. */
export async function pageReady(browser, timeout = 20_000) {
  await browser.waitUntil(
    () => browser.execute(() => document.readyState === "complete" && !!window.__QUORVANE__),
    { timeout, timeoutMsg: "the page did not become ready" },
  );
}

// Scripts answer through a returned promise, which WebDriver waits for.
export function invoke(browser, command, args) {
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

export const textOf = (browser, selector) => browser.execute((s) => document.querySelector(s)?.textContent?.trim() ?? null, selector);

/**
 * Waits until the dialog's card stands still for two frames. It moves while a
 * toast shown with it makes room at the bottom, and a click aimed where its
 * button stood before that lands beside the button.
 */
export async function dialogSettled(browser, timeout = 10_000) {
  await browser.waitUntil(
    () => browser.executeAsync((done) => {
      const card = document.querySelector(".modal-window-card");
      if (!card) return done(false);
      const where = () => JSON.stringify(card.getBoundingClientRect());
      const before = where();
      requestAnimationFrame(() => requestAnimationFrame(() => done(where() === before)));
    }),
    { timeout, timeoutMsg: "the dialog did not stand still" },
  );
}

/** Waits for the dialog titled TITLE to show and stand still; the failure names what shows instead. */
export async function waitForDialog(browser, title, timeout = 300_000) {
  const shown = () => textOf(browser, ".modal-window-card .tl-dialog-title");
  await browser.waitUntil(async () => (await shown()) === title, {
    timeout, interval: 250,
    timeoutMsg: `no dialog "${title}" (shown: ${JSON.stringify(await shown())}, ` +
      `status: ${JSON.stringify(await textOf(browser, ".tl-status-line, .tl-portal-status, .tl-dashboard-status"))})`,
  });
  await dialogSettled(browser);
}

export async function waitForText(browser, selector, expected, timeout = 10_000) {
  const matches = (text) => (expected instanceof RegExp ? expected.test(text ?? "") : text === expected);
  await browser.waitUntil(async () => matches(await textOf(browser, selector)), {
    timeout,
    timeoutMsg: `${selector} never showed ${String(expected)} (it shows ${JSON.stringify(await textOf(browser, selector))})`,
  });
}

/** Keeps every toast text that appears, so a road can ask for one that is already gone. */
export function recordToasts(browser) {
  return browser.execute(() => {
    window.__e2eToasts = [];
    new MutationObserver(() => {
      for (const el of document.querySelectorAll(".tl-toast-message")) {
        if (!window.__e2eToasts.includes(el.textContent)) window.__e2eToasts.push(el.textContent);
      }
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
}

export async function waitForToast(browser, text, timeout = 15_000) {
  const seen = () => browser.execute(() => window.__e2eToasts ?? []);
  await browser.waitUntil(async () => (await seen()).some((t) => t.includes(text)), {
    timeout, timeoutMsg: `no toast ${JSON.stringify(text)}: ${JSON.stringify(await seen())}`,
  });
}

/** Waits for the page's alert, confirm or prompt dialog and answers its text, leaving it open. */
export async function waitForAlert(browser, timeout = 15_000) {
  await browser.waitUntil(async () => {
    try { await browser.getAlertText(); return true; } catch { return false; }
  }, { timeout, timeoutMsg: "no dialog" });
  return browser.getAlertText();
}

/** Waits for the page's alert or confirm dialog, accepts it and answers its text. */
export async function acceptAlert(browser, timeout = 15_000) {
  const text = await waitForAlert(browser, timeout);
  await browser.acceptAlert();
  return text;
}

export async function typeInto(browser, selector, text) {
  const field = browser.$(selector);
  await field.waitForDisplayed({ timeout: 10_000 });
  // Select everything and delete it, as a person would: a cleared value
  // sends no input event, so the view would never see it.
  await field.click();
  await browser.keys(["Control", "a"]);
  await browser.keys("Backspace");
  if (text) await field.addValue(text);
}

/**
 * A hang must fail the road, not stall the run: after `ms` of an idle machine,
 * stretched by the largest time scale seen while the road runs, the road says
 * so, runs `onStop` (which ends what it started) and exits. Answers the disarm.
 */
export function startHardStop(ms, onStop = () => {}) {
  const started = performance.now();
  let stretch = timeScale();
  const timer = setInterval(() => {
    stretch = Math.max(stretch, timeScale());
    if (performance.now() - started < ms * stretch) return;
    clearInterval(timer);
    console.error("e2e: time-out");
    try {
      onStop();
    } finally {
      process.exit(1);
    }
  }, 1_000);
  return () => clearInterval(timer);
}

/** Screenshots numbered in the order taken: `<road>-01-<name>.png` in the artefact folder. */
export function screenshots(folder, road) {
  fs.mkdirSync(folder, { recursive: true });
  let step = 0;
  return (browser, name) => browser.saveScreenshot(path.join(folder, `${road}-${String(++step).padStart(2, "0")}-${name}.png`));
}

export const waitFor = (browser, condition, what, timeout = 15_000) => browser.waitUntil(condition, { timeout, timeoutMsg: what });

/** From the first start's language chooser to a new site, made by the backend, opened from the site list. */
export async function openNewSite(browser, { lang, site, blogData }) {
  await browser.$(`#tl-lang-${lang}`).waitForDisplayed({ timeout: 15_000 });
  await browser.$(`#tl-lang-${lang}`).click();
  await browser.$(".tl-portal").waitForDisplayed({ timeout: 10_000 });
  const created = await invoke(browser, "create_new_project_api", { projectName: site, blogData, lang });
  if (!created.ok) throw new Error(`the site ${site} was not created: ${created.rejection}`);
  await browser.refresh();
  await pageReady(browser);
  const manage = browser.$(`button[data-site="${site}"]`);
  await manage.waitForDisplayed({ timeout: 15_000 });
  await manage.click();
}

/** Puts the caret at the end of the rich-text editor's last paragraph, where a person would click to go on writing. */
export async function placeCaretAtEnd(browser) {
  await browser.execute(() => {
    const area = document.querySelector(".tl-classic-editor");
    area.focus();
    const last = [...area.children].reverse().find((el) => el.tagName === "P") ?? area;
    const range = document.createRange();
    range.selectNodeContents(last);
    range.collapse(false);
    const sel = document.getSelection();
    sel.removeAllRanges();
    sel.addRange(range);
  });
}

/** The AI services' keys stored through the settings page, as a person types them. */
export async function storeAiKeys(browser, en, { gemini, chatgpt }) {
  await browser.$('.tl-dashboard-sidebar [data-tab="settings"]').click();
  await browser.$('[data-subtab="ai_config"]').click();
  await typeInto(browser, "#tl-gemini-key", gemini);
  await typeInto(browser, "#tl-chatgpt-key", chatgpt);
  await browser.$("#tl-ai-keys-save").click();
  await waitForToast(browser, en.TOAST_SAVE_AI_KEYS_SUCCESS);
}

/** The site's article list, open on its posts. */
export async function openArticleList(browser) {
  await browser.$('.tl-dashboard-sidebar [data-tab="list"]').click();
  await browser.$('.tl-list-row[data-article-type="1"]').waitForDisplayed({ timeout: 15_000 });
}

export const postTitles = (browser) =>
  browser.execute(() => [...document.querySelectorAll('.tl-list-row[data-article-type="1"] .tl-row-title-link')].map((b) => b.textContent.trim()));

/** The first listed post renamed in the editor and saved, as a person does it. */
export async function renameFirstPost(browser, en, title) {
  await openArticleList(browser);
  await browser.$('.tl-list-row[data-article-type="1"] .tl-row-title-link').click();
  await browser.$("#tl-editor-title").waitForDisplayed({ timeout: 15_000 });
  await typeInto(browser, "#tl-editor-title", title);
  await browser.$(".tl-publish-trigger").moveTo();
  await browser.$('.tl-publish-items [data-action="save"]').click();
  await waitForToast(browser, en.SAVED_TEMPORARILY);
  await browser.$(".tl-editor-back").click();
  await browser.waitUntil(async () => (await postTitles(browser)).includes(title), { timeout: 10_000, timeoutMsg: "the renamed post is not listed" });
}

/** From the first start's language chooser to the account signed in through wrangler (with the token in the environment) and its site list loaded. */
export async function signInWithWrangler(browser, en) {
  await browser.$("#tl-lang-en").waitForDisplayed({ timeout: 20_000 });
  await browser.$("#tl-lang-en").click();
  await browser.$(".tl-login-card").waitForDisplayed({ timeout: 20_000 });
  await browser.$("#tl-login-wrangler").click();
  await waitForText(browser, ".tl-account-card .tl-portal-login", `✅ ${en.LOGIN_STATUS_OK}`, 60_000);
  await browser.waitUntil(() => browser.execute(() => !document.querySelector(".tl-site-loading")), { timeout: 120_000, timeoutMsg: "the site list never finished loading" });
}

/**
 * Signed in through wrangler, a site created from the portal as a person does
 * it (its first publish included), and the Workers subdomain typed into the
 * site's settings (a wrangler sign-in does not tell it); ends on the dashboard.
 */
export async function signInAndCreateSite(browser, en, { title, site, subdomain }) {
  await signInWithWrangler(browser, en);
  await browser.$("#tl-create-open").click();
  await browser.$(".tl-create-card #tl-setup-name").waitForDisplayed({ timeout: 20_000 });
  await browser.$(".tl-create-card #tl-setup-name").setValue(title);
  await browser.$(".tl-create-card #tl-setup-id").setValue(site);
  await browser.$(".tl-create-card #tl-setup-launch").click();
  await waitForDialog(browser, en.MODAL_TITLE_CREATE_SUCCESS, 600_000);
  await browser.$('.modal-window-card [data-role="confirm"]').click();
  await browser.$(".tl-dashboard-sidebar").waitForDisplayed({ timeout: 20_000 });
  await recordToasts(browser);
  await browser.$('.tl-dashboard-sidebar [data-tab="settings"]').click();
  await browser.$('[data-subtab="domain_config"]').click();
  await browser.$('[data-domain-section="subdomain"]').click();
  await typeInto(browser, "#tl-subdomain", subdomain);
  await browser.$("#tl-subdomain-confirm").click();
  await waitForToast(browser, en.TOAST_SUBDOMAIN_SAVED);
}

/** An image file pasted into the editing area, as the clipboard hands a copied picture to the web view. */
export const pasteImageFile = (browser, bytes, name, type = "image/jpeg") => browser.execute((payload, fileName, mediaType) => {
  const area = document.querySelector(".tl-classic-editor");
  area.focus();
  const data = new DataTransfer();
  data.items.add(new File([Uint8Array.from(atob(payload), (c) => c.charCodeAt(0))], fileName, { type: mediaType }));
  area.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
}, Buffer.from(bytes).toString("base64"), name, type);

/** The hashes of the images placed in the editing area, in their order. */
export const placedImageHashes = (browser) =>
  browser.execute(() => [...document.querySelectorAll(".tl-classic-editor img[data-hash]")].map((img) => img.dataset.hash));

/** The stored original `<hash>.<extension>` in a media folder below `root`; null when there is none. */
export function storedOriginalOf(root, hash, extension = "jpg") {
  for (const entry of fs.readdirSync(root, { withFileTypes: true, recursive: true })) {
    if (entry.isFile() && entry.name === `${hash}.${extension}` && entry.parentPath.endsWith(path.join("assets", "media"))) return path.join(entry.parentPath, entry.name);
  }
  return null;
}
