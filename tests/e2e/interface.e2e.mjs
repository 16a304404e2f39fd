// The real program under Xvfb, driven by WebKitWebDriver, from an empty
// profile: the language chooser, the interface in English and in Japanese
// (a screenshot of each), and a site created through the real backend and
// then opened from the site list into its dashboard.
//
//   node interface.e2e.mjs --program P --webdriver W --node-modules N --ui U --artefacts A

import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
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
}, 90_000);

const moduleOf = (file) => import(pathToFileURL(path.join(options["node-modules"], file)));
const { remote } = await moduleOf("webdriverio/build/node.js");

// The interface's own catalogue and initial site data, read from its sources,
// so that the expected texts and the created site are exactly the interface's.
async function loadInterfaceModules() {
  const { createServer } = await moduleOf("vite/dist/node/index.js");
  const server = await createServer({
    root: options.ui,
    configFile: false,
    logLevel: "error",
    appType: "custom",
    server: { middlewareMode: true, hmr: false, ws: false },
    optimizeDeps: { noDiscovery: true },
  });
  try {
    const catalogue = await server.ssrLoadModule("/src/lib/i18n/catalogue.ts");
    const defaults = await server.ssrLoadModule("/src/lib/defaults.ts");
    return { texts: catalogue.translations, getInitialBlogData: defaults.getInitialBlogData };
  } finally {
    await server.close();
  }
}

const temp = fs.mkdtempSync(path.join(os.tmpdir(), "quorvane-e2e-interface-"));
const roaming = path.join(temp, "data", "com.quorvane.app");
fs.mkdirSync(options.artefacts, { recursive: true });
const pidFile = path.join(temp, "program-pid");
const exitFile = path.join(temp, "exit-status");

// WebKitWebDriver starts the program itself; the wrapper records its pid and exit status.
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
  NO_AT_BRIDGE: "1",
};

let driver = null;

function cleanUp() {
  if (driver) driver.kill("SIGTERM");
  try {
    process.kill(Number(fs.readFileSync(pidFile, "utf8")), "SIGKILL");
  } catch {}
}

async function waitForExit() {
  for (let i = 0; i < 100; ++i) {
    const text = fs.existsSync(exitFile) ? fs.readFileSync(exitFile, "utf8").trim() : "";
    if (text) return Number(text);
    await sleep(100);
  }
  throw new Error("the program did not exit after its window closed");
}

async function pageReady(browser) {
  await browser.waitUntil(
    () => browser.execute(() => document.readyState === "complete" && !!window.__QUORVANE__),
    { timeout: 20_000, timeoutMsg: "the page did not become ready" },
  );
}

// Scripts answer through a returned promise, which WebDriver waits for.
function invoke(browser, command, args) {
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

const textOf = (browser, selector) => browser.execute((s) => document.querySelector(s)?.textContent?.trim() ?? null, selector);

async function waitForText(browser, selector, expected) {
  await browser.waitUntil(async () => (await textOf(browser, selector)) === expected, {
    timeout: 10_000,
    timeoutMsg: `${selector} never showed ${JSON.stringify(expected)} (it shows ${JSON.stringify(await textOf(browser, selector))})`,
  });
}

const readConfig = () => JSON.parse(fs.readFileSync(path.join(roaming, "config.json"), "utf8"));

// The stylesheet really applies: the chooser's card is centred, not left at the page edge.
async function assertStyled(browser, selector) {
  const box = await browser.execute((s) => {
    const r = document.querySelector(s).getBoundingClientRect();
    return { left: r.left, right: window.innerWidth - r.right };
  }, selector);
  assert.ok(Math.abs(box.left - box.right) <= 2 && box.left > 100, `${selector} is not centred: ${JSON.stringify(box)}`);
}

// Every toast shown from now on, so that a toast that came and went is seen too.
function recordToasts(browser) {
  return browser.execute(() => {
    window.__e2eToasts = [];
    new MutationObserver(() => {
      for (const el of document.querySelectorAll(".tl-toast-message")) window.__e2eToasts.push(el.textContent);
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
}

async function chooseLanguage(browser, en) {
  await browser.$("#tl-lang-en").waitForDisplayed({ timeout: 15_000 });
  assert.equal(await browser.$(".tl-portal").isExisting(), false, "only the chooser is shown at first start");
  await waitForText(browser, ".tl-lang-card h2", en.LABEL_LANG_SELECT_TITLE);
  await assertStyled(browser, ".tl-lang-card");
  await browser.saveScreenshot(path.join(options.artefacts, "interface-chooser.png"));
  await browser.$("#tl-lang-en").click();
  await browser.$(".tl-portal").waitForDisplayed({ timeout: 10_000 });
  const config = readConfig();
  assert.deepEqual([config.lang, config.theme_color, config.button_radius, config.font_size], ["en", "wordpress", "soft", "normal"]);
}

async function showsLanguage(browser, lang, table) {
  await waitForText(browser, ".tl-portal-login", table.NOT_LOGGED_IN_STATUS);
  assert.equal(await textOf(browser, ".tl-portal h1"), table.APP_TITLE);
  const root = await browser.execute(() => [document.documentElement.className, document.documentElement.lang]);
  assert.deepEqual(root, [lang === "ja" ? "theme-jp" : "theme-en", lang]);
  // The start sequence synchronised the built-in templates without a complaint.
  assert.equal(await browser.$(".tl-portal-status").isExisting(), false, await textOf(browser, ".tl-portal-status"));
  await browser.saveScreenshot(path.join(options.artefacts, `interface-${lang}.png`));
}

async function openCreatedSite(browser, site, title, ja) {
  const blogData = interfaceModules.getInitialBlogData(title, "ja");
  const created = await invoke(browser, "create_new_project_api", { projectName: site, blogData, lang: "ja" });
  assert.equal(created.ok, true, created.rejection);
  assert.ok(Array.isArray(created.value) && created.value.length > 0, "creation answers its log lines");

  // A new start lists the site (no account yet, so among the local sites) and keeps Japanese.
  await browser.refresh();
  await pageReady(browser);
  const manage = browser.$(`button[data-site="${site}"]`);
  await manage.waitForDisplayed({ timeout: 15_000 });
  assert.equal(await browser.$("#tl-lang-en").isExisting(), false, "the chooser is not shown again");
  // With no account the site is a local copy, opened with "Manage & Publish".
  assert.equal(await manage.getText(), ja.BTN_MANAGE_REPUBLISH);
  await recordToasts(browser);
  await manage.click();

  await browser.$(".tl-dashboard-sidebar").waitForDisplayed({ timeout: 15_000 });
  await waitForText(browser, ".tl-sidebar-site", `🏡 ${title}`);
  await waitForText(browser, ".tl-dashboard-header h2", title);
  // No account yet, so the address carries the stand-in subdomain.
  assert.equal(await textOf(browser, ".tl-dashboard-url"), `https://${site}.your-subdomain.workers.dev`);
  assert.equal(await textOf(browser, '.tl-dashboard-sidebar [data-tab="list"]'), `✍️ ${ja.ARTICLE_LIST_TAB}`);
  await sleep(500);
  assert.equal(await browser.$(".tl-dashboard-status").isExisting(), false, `status: ${await textOf(browser, ".tl-dashboard-status")}`);
  assert.deepEqual(await browser.execute(() => window.__e2eToasts), [], "no toast while the site opened");
  assert.equal(await browser.execute(() => localStorage.getItem("cf_selected_project_name")), site);
  await browser.saveScreenshot(path.join(options.artefacts, "interface-dashboard.png"));

  // A new start reopens the remembered site, here in the dark dashboard frame.
  await browser.execute((site) => localStorage.setItem(`cf_dashboard_style_${site}`, "dark"), site);
  await browser.refresh();
  await pageReady(browser);
  await browser.$(".tl-dark-dashboard").waitForDisplayed({ timeout: 15_000 });
  await waitForText(browser, ".tl-sidebar-site", `🏡 ${title}`);
  const background = await browser.execute(() =>
    getComputedStyle(document.querySelector(".tl-dashboard-theme-container")).getPropertyValue("--pico-background-color").trim());
  assert.equal(background, "#0f172a");
  // The site's heading stays readable on the dark background.
  assert.equal(await browser.execute(() => getComputedStyle(document.querySelector(".tl-dashboard-header h2")).color), "rgb(241, 245, 249)");
  await browser.saveScreenshot(path.join(options.artefacts, "interface-dashboard-dark.png"));
}

let failed = false;
let interfaceModules = null;
try {
  const port = await freePort();
  driver = spawn(options.webdriver, [`--port=${port}`, "--host=127.0.0.1"], { env, stdio: ["ignore", "inherit", "inherit"] });
  const [modules] = await Promise.all([loadInterfaceModules(), waitForPort(port)]);
  interfaceModules = modules;
  const { en, ja } = modules.texts;

  const browser = await remote({
    hostname: "127.0.0.1",
    port,
    logLevel: "error",
    connectionRetryTimeout: 30_000,
    connectionRetryCount: 0,
    capabilities: { "webkitgtk:browserOptions": { binary: wrapper, args: ["--automation"] } },
  });
  await pageReady(browser);

  await chooseLanguage(browser, en);
  await showsLanguage(browser, "en", en);

  await browser.$("#tl-portal-lang").selectByAttribute("value", "ja");
  await showsLanguage(browser, "ja", ja);
  assert.equal(readConfig().lang, "ja", "the switch is stored in the configuration");

  await openCreatedSite(browser, "e2e-site", "E2E テストサイト", ja);

  await browser.closeWindow().catch(() => {});
  assert.equal(await waitForExit(), 0, "closing the window ends the program with status 0");
  await browser.deleteSession().catch(() => {});
  console.log("e2e: interface passed");
} catch (error) {
  failed = true;
  console.error("e2e: failed:", error);
} finally {
  clearTimeout(hardStop);
  cleanUp();
  if (!failed) {
    try {
      fs.rmSync(temp, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
    } catch (error) {
      console.error("e2e: could not remove", temp, String(error));
    }
  }
}
process.exit(failed ? 1 : 0);
