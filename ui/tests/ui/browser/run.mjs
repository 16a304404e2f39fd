// Browser tests of the interface shell in Debian's Chromium: the built page,
// served from loopback, with a recording fake bridge injected before the
// page scripts. Usage: node tests/ui/browser/run.mjs [artefact folder]
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { createServer } from "node:http";
import { mkdtempSync, mkdirSync, readFileSync, rmSync, existsSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, extname, join, resolve, normalize } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

import { followLoad, scaled } from "../../../../tests/time_scale.mjs";
import { CANVAS_LAYOUTS, canvasReadability } from "./layout-canvas.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const uiRoot = resolve(here, "../../..");
const artefacts = resolve(process.argv[2] || process.env.UI_ARTIFACT_DIR || join(uiRoot, "..", "build", "ui-browser"));
const distDir = join(artefacts, "dist");
const FAKE_BRIDGE = readFileSync(join(here, "fake-bridge.js"), "utf8");

const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml", ".png": "image/png", ".ico": "image/x-icon", ".json": "application/json" };
let server, baseUrl, context, profile;

before(async () => {
  mkdirSync(artefacts, { recursive: true });
  const build = spawnSync("npx", ["vite", "build", "--outDir", distDir, "--emptyOutDir", "--logLevel", "error"], { cwd: uiRoot, stdio: "inherit" });
  assert.equal(build.status, 0, "the interface builds");
  server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, "http://x").pathname);
    const file = normalize(join(distDir, path === "/" ? "index.html" : path));
    if (!file.startsWith(distDir) || !existsSync(file) || !statSync(file).isFile()) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { "content-type": TYPES[extname(file)] || "application/octet-stream" }).end(readFileSync(file));
  });
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  baseUrl = `http://127.0.0.1:${server.address().port}/`;
  profile = mkdtempSync(join(tmpdir(), "quorvane-ui-chromium-"));
  context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"],
    viewport: { width: 1200, height: 800 },
  });
  // Loopback only: anything else is refused.
  // The waits of an idle machine, on this one.
  followLoad(context, 30_000);
  await context.route(/^(?!http:\/\/127\.0\.0\.1)/, (route) => route.abort());
});

after(async () => {
  await context?.close();
  server?.close();
  if (profile) rmSync(profile, { recursive: true, force: true });
});

const EN_CONFIG = { lang: "en", theme_color: "wordpress", button_radius: "soft", font_size: "normal" };

async function open({ answers = {}, label = "main", storage = {}, prepare } = {}) {
  const page = await context.newPage();
  await prepare?.(page);
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.addInitScript(({ answers, label, storage }) => {
    if (window.top !== window) return;
    window.__fakeAnswers = answers;
    window.__fakeLabel = label;
    localStorage.clear();
    for (const [k, v] of Object.entries(storage)) localStorage.setItem(k, v);
  }, { answers, label, storage });
  await page.addInitScript({ content: FAKE_BRIDGE });
  await page.goto(baseUrl);
  page.errors = errors;
  return page;
}

// The theme-engine script as the builders put it in pages, from its source.
async function themeEngineScript() {
  const { createServer: viteServer } = await import("vite");
  const vite = await viteServer({ root: uiRoot, configFile: false, logLevel: "error", appType: "custom", server: { middlewareMode: true, hmr: false, ws: false }, optimizeDeps: { noDiscovery: true } });
  try {
    return (await vite.ssrLoadModule("/src/preview/themeEngine.ts")).buildThemeEngineScript();
  } finally {
    await vite.close();
  }
}

const calls = (page, cmd) => page.evaluate((cmd) => window.__calls.filter((c) => c.cmd === cmd), cmd);
const hook = (page, fn, arg) => page.evaluate(fn, arg);

test("first start shows only the language chooser; choosing Japanese stores the defaults", async () => {
  const page = await open({ answers: { load_system_config_command: { email: "x@example.invalid" } } });
  await page.waitForSelector("#tl-lang-ja");
  assert.equal(await page.locator(".tl-portal").count(), 0);
  assert.equal(await page.locator("h2").first().textContent(), "Language Selection / 言語選択");
  assert.equal(await page.locator("#tl-lang-ja").textContent(), "Japanese (JA)");
  await page.screenshot({ path: join(artefacts, "language-chooser.png") });
  await page.click("#tl-lang-ja");
  await page.waitForSelector(".tl-portal");
  const saved = await calls(page, "save_system_config_command");
  assert.deepEqual(saved.at(-1).args, { cfg: { email: "x@example.invalid", lang: "ja", theme_color: "wordpress", button_radius: "soft", font_size: "normal" } });
  assert.match(await page.getAttribute("html", "class"), /theme-jp/);
  assert.equal(await page.locator(".tl-portal h1").textContent(), "Quorvane");
  assert.match(await page.locator(".tl-portal-login").textContent(), /Cloudflare に接続されていません/);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("the start sequence reads the configuration, starts the session and syncs templates", async () => {
  const page = await open({ answers: { load_system_config_command: EN_CONFIG } });
  await page.waitForSelector(".tl-portal");
  const names = await page.evaluate(() => window.__calls.map((c) => c.cmd));
  // The media service resolves the application folders first; the configuration comes
  // before anything else.
  const first = names.indexOf("load_system_config_command");
  assert.ok(first >= 0, "the configuration is read");
  assert.deepEqual(names.slice(0, first).filter((cmd) => cmd !== "get_app_paths"), []);
  for (const cmd of ["get_local_projects", "get_custom_templates", "sync_internal_templates_to_db"]) assert.ok(names.includes(cmd), cmd);
  assert.match(await page.getAttribute("html", "class"), /theme-en/);
  await page.close();
});

test("switching the language redraws the texts; an unknown code shows English", async () => {
  const page = await open({ answers: { load_system_config_command: EN_CONFIG } });
  const status = page.locator(".tl-portal-login");
  await page.waitForSelector(".tl-portal");
  assert.match(await status.textContent(), /^Not connected to Cloudflare/);
  await hook(page, () => window.trans.setLanguage("ja"));
  await page.waitForFunction(() => document.querySelector(".tl-portal-login").textContent.startsWith("Cloudflare に"));
  assert.match(await page.getAttribute("html", "class"), /theme-jp/);
  assert.equal(await page.evaluate(() => window.trans_t.BACK_TO_LIST), "一覧に戻る");
  assert.equal((await calls(page, "save_system_config_command")).at(-1).args.cfg.lang, "ja");
  await hook(page, () => window.trans.setLanguage("fr"));
  await page.waitForFunction(() => document.querySelector(".tl-portal-login").textContent.startsWith("Not connected"));
  assert.match(await page.getAttribute("html", "class"), /theme-en/);
  await page.close();
});

test("a toast shows at the bottom right, a progress toast has a spinner, a plain toast hides after 3 s", async () => {
  const page = await open({ answers: { load_system_config_command: EN_CONFIG } });
  await page.waitForSelector(".tl-portal");
  await hook(page, () => window.__quorvane.toast.showProgress("Working\non it"));
  const toast = page.locator(".tl-toast");
  await toast.waitFor();
  assert.equal(await page.locator(".tl-toast-spinner").count(), 1);
  const box = await toast.boundingBox();
  assert.ok(1200 - (box.x + box.width) >= 23 && 800 - (box.y + box.height) >= 23 && box.width <= 380, JSON.stringify(box));
  assert.equal(await toast.evaluate((el) => getComputedStyle(el).zIndex), "11000");
  await hook(page, () => window.__quorvane.toast.show("Saved."));
  assert.equal(await page.locator(".tl-toast-message").textContent(), "Saved.");
  assert.equal(await page.locator(".tl-toast-spinner").count(), 0);
  await page.waitForSelector(".tl-toast", { state: "detached", timeout: scaled(4500) });
  await page.close();
});

// A toast never lies over a dialog beneath it: the dialog keeps out of the
// toast's strip while it shows, scrolling inside, and takes its place again after.
const DIALOGS_UNDER_TOASTS = [
  ["the site creation dialog", (page) => page.click("#tl-create-open"), ".tl-create-card"],
  ["the program settings", (page) => page.click("#tl-app-settings-open"), ".tl-app-settings-card"],
  ["a message dialog with a long report", (page) => hook(page, () => window.__quorvane.modal.show({
    title: "Report", message: `<pre>${Array.from({ length: 60 }, (_, i) => `line ${i}`).join("\n")}</pre>`, mode: "confirm",
  })), ".modal-window-card"],
];

test("a toast shown over an open dialog covers none of its buttons and stays in view", async () => {
  const page = await open({ answers: siteAnswers() });
  await page.setViewportSize({ width: 900, height: 650 });
  await page.waitForSelector("#tl-create-open");
  const rect = (selector) => page.locator(selector).evaluate((el) => { const r = el.getBoundingClientRect(); return { left: r.left, top: r.top, right: r.right, bottom: r.bottom }; });
  const meet = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
  for (const [lang, name, openDialog, card] of ["en", "ja"].flatMap((lang) => DIALOGS_UNDER_TOASTS.map((row) => [lang, ...row]))) {
    await hook(page, (lang) => window.trans.setLanguage(lang), lang);
    await openDialog(page);
    await page.waitForSelector(card);
    const alone = await rect(card);
    await hook(page, () => window.__quorvane.toast.showProgress(`${window.trans.t("DEPLOYING_STATUS")}\n${window.trans.t("DEPLOY_PROGRESS_TITLE")}`));
    await page.waitForSelector(".tl-toast");
    await page.waitForFunction((c) => document.querySelector(c).getBoundingClientRect().bottom < document.querySelector(".tl-toast").getBoundingClientRect().top, card, { timeout: scaled(5_000) });
    const toast = await rect(".tl-toast");
    const buttons = await page.locator(`${card} button`).all();
    assert.ok(buttons.length > 0, `${lang}: ${name}`);
    for (const button of buttons) {
      await button.scrollIntoViewIfNeeded();
      const shown = await button.evaluate((el) => { const r = el.getBoundingClientRect(); return { left: r.left, top: r.top, right: r.right, bottom: r.bottom }; });
      assert.ok(!meet(shown, toast), `${lang}: ${name}: a button lies under the toast: ${JSON.stringify([shown, toast])}`);
    }
    const onTop = await page.evaluate(({ left, top, right, bottom }) => document.elementFromPoint((left + right) / 2, (top + bottom) / 2)?.closest(".tl-toast") !== null, toast);
    assert.ok(onTop, `${lang}: ${name}: the toast is hidden`);
    if (name === "the site creation dialog") await page.screenshot({ path: join(artefacts, `toast-over-creation-dialog-${lang}.png`) });
    await hook(page, () => window.__quorvane.toast.hide());
    await page.waitForFunction(({ c, top }) => document.querySelector(c).getBoundingClientRect().top === top, { c: card, top: alone.top });
    assert.deepEqual(await rect(card), alone, `${lang}: ${name}: the dialog takes its place again`);
    // A click on the layer beside the card closes the dialog.
    await page.mouse.click(5, 645);
    await page.waitForSelector(card, { state: "detached" });
  }
  assert.deepEqual(page.errors, []);
  await page.close();
});

const MODES = [
  // mode, options, expected buttons (role: text), button to press, callback expected
  ["info", { copyLabel: "Copy" }, [["close", "Close"]], "close", "close"],
  ["deploy_choice", {}, [["close", "Close"], ["discard", "Apply later as a batch"], ["confirm", "Apply to site immediately"]], "discard", "discard"],
  ["create_success", {}, [["close", "Close"], ["discard", "Open Website"], ["confirm", "Manage Website"]], "confirm", "confirm"],
  ["confirm", { confirmLabel: "Update" }, [["close", "Close"], ["confirm", "Update"]], "confirm", "confirm"],
  ["confirm", {}, [["close", "Close"], ["confirm", "Confirm"]], "close", "close"],
  ["prompt", { placeholder: "Name" }, [["close", "Close"], ["confirm", "Confirm"]], "confirm", "confirm:typed"],
  ["other", {}, [["close", "Close"], ["confirm", "Save & Publish"]], "confirm", "confirm"],
];

test("every mode of the message dialog has its buttons, and every button closes it", async () => {
  const page = await open({ answers: { load_system_config_command: EN_CONFIG } });
  await page.waitForSelector(".tl-portal");
  for (const [mode, extra, buttons, press, expected] of MODES) {
    await hook(page, ({ mode, extra }) => {
      window.__cb = [];
      window.__quorvane.modal.show({
        title: `Mode ${mode}`, message: "Body", mode, ...extra,
        onConfirm: (text) => window.__cb.push(text === undefined ? "confirm" : `confirm:${text}`),
        onDiscard: () => window.__cb.push("discard"),
        onClose: () => window.__cb.push("close"),
      });
    }, { mode, extra });
    const dialog = page.locator(`[role=dialog][data-mode="${mode}"]`);
    await dialog.waitFor();
    const seen = await dialog.locator("footer button").evaluateAll((els) => els.map((b) => [b.dataset.role, b.textContent.trim()]));
    assert.deepEqual(seen, buttons, mode);
    const width = await dialog.evaluate((el) => getComputedStyle(el).maxWidth);
    assert.equal(width, mode === "deploy_choice" || mode === "confirm" ? "640px" : "500px", mode);
    if (mode === "prompt") {
      assert.equal(await dialog.locator("input").inputValue(), "", "the prompt opens empty");
      assert.equal(await dialog.locator("input").getAttribute("placeholder"), "Name");
      await dialog.locator("input").fill("typed");
    }
    await dialog.locator(`footer button[data-role=${press}]`).click();
    await dialog.waitFor({ state: "detached" });
    assert.deepEqual(await page.evaluate(() => window.__cb), [expected], mode);
  }
  // The prompt is empty again the next time it opens.
  await hook(page, () => window.__quorvane.modal.show({ title: "Again", message: "", mode: "prompt" }));
  assert.equal(await page.locator("[role=dialog] input").inputValue(), "");
  // A click beside the dialog closes it through onClose; the cross does too.
  await hook(page, () => { window.__cb = []; window.__quorvane.modal.show({ title: "T", message: "m", mode: "info", onClose: () => window.__cb.push("close") }); });
  await page.mouse.click(5, 5);
  await page.locator("[role=dialog]").waitFor({ state: "detached" });
  await hook(page, () => window.__quorvane.modal.show({ title: "T", message: "m", mode: "info", onClose: () => window.__cb.push("cross") }));
  await page.locator(".tl-dialog-cross").click();
  assert.deepEqual(await page.evaluate(() => window.__cb), ["close", "cross"]);
  await page.close();
});

test("the loading mode has no buttons and no cross, and a click beside it does not close it", async () => {
  const page = await open({ answers: { load_system_config_command: EN_CONFIG } });
  await page.waitForSelector(".tl-portal");
  await hook(page, () => window.__quorvane.modal.show({ title: "Please wait", message: "Publishing...", mode: "loading", onClose: () => (window.__closed = true) }));
  const dialog = page.locator("[role=dialog][data-mode=loading]");
  await dialog.waitFor();
  assert.equal(await dialog.locator("button").count(), 0);
  assert.equal(await dialog.locator("progress").count(), 1);
  await page.mouse.click(5, 5);
  await page.waitForTimeout(100);
  assert.equal(await dialog.count(), 1);
  assert.equal(await page.evaluate(() => window.__closed), undefined);
  await page.screenshot({ path: join(artefacts, "dialog-loading.png") });
  await page.close();
});

test("an error text holding markup is shown as text and runs nothing", async () => {
  const page = await open({ answers: { load_system_config_command: EN_CONFIG } });
  await page.waitForSelector(".tl-portal");
  const evil = '<img src=x onerror="window.__pwned=(window.__pwned||0)+1">';
  await hook(page, (evil) => window.__quorvane.modal.show({ title: "Error", message: `Failed: ${evil}`, mode: "info" }), evil);
  assert.equal(await page.locator(".tl-dialog-text").textContent(), `Failed: ${evil}`);
  assert.equal(await page.locator("[role=dialog] img").count(), 0);
  // The publish failure shows its error text in the error block, as text.
  await hook(page, (evil) => {
    const { cms, modal, SitePublisher } = window.__quorvane;
    modal.hide();
    cms.selectedProjectName = "";
    return new SitePublisher(cms, () => Promise.reject(evil)).deploy("blog").catch(() => {});
  }, evil);
  await page.locator(".tl-error-block").waitFor();
  assert.equal(await page.locator(".tl-error-block").textContent(), evil);
  // Catalogue HTML is sanitised: markup stays, handlers go.
  await hook(page, (evil) => window.__quorvane.modal.show({ title: "Help", message: `<b>bold</b>${evil}`, mode: "info", html: true }), evil);
  await page.locator("[role=dialog] b").waitFor();
  assert.equal(await page.locator("[role=dialog] img[onerror]").count(), 0);
  await page.waitForTimeout(300);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  await page.screenshot({ path: join(artefacts, "dialog-untrusted-text.png") });
  await page.close();
});

function siteAnswers() {
  return {
    load_system_config_command: { ...EN_CONFIG, access_token: "loggedIn", selected_account_id: "acc", accounts: [{ id: "acc", name: "Account" }] },
    get_local_projects: [{ name: "blog", site_title: "My Blog", account_id: "acc" }],
    get_cloudflare_workers: [{ id: "blog" }],
    load_project_metadata_api: { site_title: "My Blog", project_id: 7 },
    get_project_build_data_api: { articles: [], block_instances: [] },
    get_deployed_statuses_api: {},
  };
}

for (const [style, frameClass, kind, background] of [
  ["wordpress", "tl-standard-dashboard", "standard", "#f0f6fa"],
  ["blog", "tl-blog-dashboard", "blog", "#f0fdf4"],
  ["dark", "tl-dark-dashboard", "dark", "#0f172a"],
]) {
  test(`the dashboard frame for the style "${style}"`, async () => {
    const page = await open({ answers: siteAnswers(), storage: { cf_selected_project_name: "blog", [`cf_dashboard_style_blog`]: style } });
    const frame = page.locator(".tl-dashboard-frame");
    await frame.waitFor();
    assert.equal(await frame.getAttribute("data-frame"), kind);
    assert.ok((await frame.getAttribute("class")).includes(frameClass));
    const bg = await page.locator(".tl-dashboard-theme-container").evaluate((el) => getComputedStyle(el).getPropertyValue("--pico-background-color").trim());
    assert.equal(bg, background);
    const sidebar = page.locator(".tl-dashboard-sidebar");
    assert.equal(await sidebar.locator(".tl-sidebar-site").textContent(), "🏡 My Blog");
    assert.deepEqual(await sidebar.locator(".tl-sidebar-tabs button").allTextContents(), [
      "✍️ Articles & Pages", "🎨 Site Design", "⚙️ Site Settings", "📨 Inquiries", "🎨 Display Design Settings",
    ]);
    assert.equal(await sidebar.locator('[data-tab="list"]').getAttribute("class").then((c) => c.includes("active")), true);
    const blogButtons = await sidebar.locator("button.blog-style").count();
    assert.equal(blogButtons > 0, style === "blog");
    await page.screenshot({ path: join(artefacts, `dashboard-${style}.png`) });
    if (style === "wordpress") {
      page.once("dialog", (d) => d.accept());
      await sidebar.locator(".tl-sidebar-back").click();
      await page.waitForSelector(".tl-portal");
      assert.equal(await page.evaluate(() => localStorage.getItem("cf_selected_project_name")), null);
    }
    assert.deepEqual(page.errors, []);
    await page.close();
  });
}

test("the progress overlay shows the steps of a creation and steps aside for the result dialog at step 4", async () => {
  const page = await open({ answers: { load_system_config_command: EN_CONFIG } });
  await page.waitForSelector(".tl-portal");
  await hook(page, () => { const { cms } = window.__quorvane; cms.progress.createStep = 2; cms.status = "[3/3] Checking example.workers.dev"; cms.progress.creating = true; });
  const overlay = page.locator(".tl-loading-overlay");
  await overlay.waitFor();
  const steps = await overlay.locator("li").evaluateAll((els) => els.map((li) => li.textContent.trim()));
  assert.deepEqual(steps, ["✓ Initializing local database and templates...", "● Executing initial upload (deploy) to production server...", "○ Checking example.workers.dev"]);
  assert.equal(await overlay.locator(".tl-loading-btn").count(), 0);
  assert.equal(await overlay.locator("small").textContent(), "Do not reload or close...");
  // The result dialog that the last step opens is the one confirmation: the
  // card leaves by itself, though the creation is still marked as running
  // until that dialog is closed.
  await hook(page, () => { window.__quorvane.cms.progress.createStep = 4; });
  await overlay.waitFor({ state: "detached" });
  assert.equal(await page.evaluate(() => window.__quorvane.cms.progress.creating), true);
  // Likewise a deletion: shown while its steps run, gone at its last one.
  await hook(page, () => { const { cms } = window.__quorvane; cms.progress.creating = false; cms.progress.deleteStep = 2; cms.progress.deleting = true; });
  await overlay.waitFor();
  assert.equal(await overlay.locator(".tl-loading-btn").count(), 0);
  await hook(page, () => { window.__quorvane.cms.progress.deleteStep = 3; });
  await overlay.waitFor({ state: "detached" });
  await hook(page, () => { const { cms } = window.__quorvane; cms.progress.deleting = false; cms.progress.deleteStep = 1; });
  // Not for the demo account.
  await hook(page, () => { const { cms } = window.__quorvane; cms.session.selectedAccountId = "demo-user"; cms.progress.deleting = true; });
  await page.waitForTimeout(100);
  assert.equal(await overlay.count(), 0);
  await page.close();
});

test("the preview window shows only the preview view and replaces its page with the editor's HTML", async () => {
  const page = await open({ label: "preview_window", answers: { load_system_config_command: EN_CONFIG } });
  await page.waitForSelector(".tl-preview-workspace-wrapper");
  assert.equal(await page.locator(".tl-preview-workspace-wrapper p").textContent(), "Rendering design layout...");
  await page.waitForFunction(() => window.__emitted.some((e) => e.event === "preview-request-sync"));
  await page.evaluate(() => window.__fire("editor-html-update", { html: "" }));
  assert.equal(await page.locator(".tl-preview-workspace-wrapper").count(), 1);
  await page.evaluate(() => window.__fire("editor-html-update", { html: "<!doctype html><html><body><p id='pv'>Preview page</p></body></html>" }));
  // The page runs in a sandboxed frame of its own origin: it sees neither this window nor its bridge.
  const framed = page.frameLocator("iframe.tl-preview-frame");
  await framed.locator("#pv").waitFor();
  assert.equal(await page.locator(".tl-preview-workspace-wrapper").count(), 0);
  assert.equal(await page.locator("iframe.tl-preview-frame").getAttribute("sandbox"), "allow-scripts allow-modals");
  await page.evaluate(() => window.__fire("editor-html-update", { html: "<!doctype html><html><body><p id='pv2'>Second page</p></body></html>" }));
  await framed.locator("#pv2").waitFor();
  assert.equal(await framed.locator("#pv").count(), 0);
  await page.close();
});

test("a previewed page edits in place through its frame: reports, save key, image guard, and nothing else gets through", async () => {
  const page = await open({ label: "preview_window", answers: { load_system_config_command: EN_CONFIG } });
  await page.waitForFunction(() => window.__emitted.some((e) => e.event === "preview-request-sync"));
  // The page as the builders make it: title, body with its furniture, an image, and the engine script.
  const engine = await themeEngineScript();
  const doc = `<!doctype html><html><head></head><body><h1 class="post-title">Old title</h1><div id="preview-article-body" class="post-body">` +
    `<div class="breadcrumbs">Home</div><span class="post-date">2026-01-01</span><p id="first">Some text</p><p id="blank"><br></p><p id="pic"><img id="img" src="data:image/gif;base64,R0lGODlhAQABAAAAACw=" width="200" height="100"></p></div>` +
    `<script>window.parent.postMessage({ type: "invoke", cmd: "delete_project" }, "*"); window.parent.postMessage({ type: "preview-content-update", title: 5 }, "*");</script>${engine}</body></html>`;
  await page.evaluate((html) => window.__fire("editor-html-update", { html }), doc);
  const frame = page.frameLocator("iframe.tl-preview-frame");
  await frame.locator("#tl-preview-float-toolbar").waitFor();
  assert.deepEqual(await frame.locator(".tl-float-btn").allTextContents(), ["H2", "H3", "System Default", "B", "I", "U", "S"]);
  await frame.locator("#first").click();
  await page.keyboard.press("End");
  await page.keyboard.type(" more");
  await page.waitForFunction(() => window.__emitted.some((e) => e.event === "preview-content-update"));
  const update = await page.evaluate(() => window.__emitted.filter((e) => e.event === "preview-content-update").at(-1).payload);
  assert.equal(update.title, "Old title");
  assert.match(update.content, /Some text more/);
  assert.doesNotMatch(update.content, /breadcrumbs|post-date|tl-preview/);
  // Backspace in the empty paragraph before the image removes the paragraph and keeps the image.
  await frame.locator("#blank").click();
  await page.keyboard.press("Backspace");
  assert.equal(await frame.locator("#blank").count(), 0);
  assert.equal(await frame.locator("#img").count(), 1);
  // Backspace in the image's own block deletes nothing.
  await frame.locator("#pic").evaluate((p) => { const r = document.createRange(); r.setStart(p, 1); r.collapse(true); getSelection().removeAllRanges(); getSelection().addRange(r); p.closest("[contenteditable]").focus(); });
  await page.keyboard.press("Backspace");
  assert.equal(await frame.locator("#img").count(), 1);
  // The save key asks the editor to save.
  await page.keyboard.press("Control+s");
  await page.waitForFunction(() => window.__emitted.some((e) => e.event === "preview-request-save"));
  // The editor's text comes in place while the body has the focus only for the title; then for both.
  await page.evaluate(() => window.__fire("editor-content-update", { title: "Typed title", content: "<p id='early'>Early</p>" }));
  await frame.locator(".post-title").filter({ hasText: "Typed title" }).waitFor();
  assert.equal(await frame.locator("#early").count(), 0);
  await frame.locator("body").evaluate(() => document.activeElement.blur());
  await page.evaluate(() => window.__fire("editor-content-update", { title: "New title", content: "<p id='fresh'>Fresh</p>" }));
  await frame.locator("#fresh").waitFor();
  assert.equal(await frame.locator(".post-title").textContent(), "New title");
  assert.equal(await frame.locator(".breadcrumbs").count(), 1);
  assert.equal(await frame.locator("#first").count(), 0);
  // The page's probes and malformed messages went nowhere.
  const events = await page.evaluate(() => window.__emitted.map((e) => e.event));
  assert.deepEqual([...new Set(events)].sort(), ["preview-content-update", "preview-request-save", "preview-request-sync"]);
  assert.equal((await page.evaluate(() => window.__calls.map((c) => c.cmd))).includes("delete_project"), false);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("after a logout the portal lists the local sites as a start without login does, never an empty running list", async () => {
  const page = await open({ answers: siteAnswers() });
  await page.waitForSelector('.tl-site-list[data-group="running"] button[data-site="blog"]');
  page.once("dialog", (dialog) => dialog.accept());
  await page.click("#tl-logout");
  await page.waitForSelector("#tl-logout", { state: "detached" });
  await page.waitForFunction(() => !document.querySelector(".tl-toast"));
  const after = await page.locator(".tl-account-card").innerText();
  await page.screenshot({ path: join(artefacts, "portal-after-logout.png") });
  assert.equal(await page.locator('.tl-site-list[data-group="running"]').count(), 0, after);
  const fresh = await open({ answers: { load_system_config_command: EN_CONFIG, get_local_projects: siteAnswers().get_local_projects } });
  await fresh.waitForSelector(".tl-account-card .tl-site-list");
  assert.equal(after, await fresh.locator(".tl-account-card").innerText());
  assert.deepEqual([...page.errors, ...fresh.errors], []);
  await Promise.all([page.close(), fresh.close()]);
});

// The start's page holds only the portal's and the article list's code; the
// other views come in chunks of their own. Every chunk is held back here, so
// each view is opened before its code has arrived, then drawn when it comes.
const LATE_VIEWS = [
  { name: "site settings", site: true, open: '.tl-sidebar-tabs [data-tab="settings"]', chunk: /SiteSettingsTabs-/, shown: ".tl-settings-card" },
  { name: "site layout", site: true, open: '.tl-sidebar-tabs [data-tab="design"]', chunk: /SiteLayoutPage-/, shown: ".tl-site-layout-page" },
  { name: "inquiries", site: true, open: '.tl-sidebar-tabs [data-tab="contacts"]', chunk: /InquiryList-/, shown: ".tl-inquiries" },
  { name: "display design", site: true, open: '.tl-sidebar-tabs [data-tab="display"]', chunk: /DisplayDesignPanel-/, shown: ".dashboard-theme-selector-card" },
  { name: "application settings", site: false, open: "#tl-app-settings-open", chunk: /AppSettingsModal-/, shown: ".tl-app-settings-card" },
];

test("each view split from the start opens when its code arrives after the click", async () => {
  const entry = readFileSync(join(distDir, "index.html"), "utf8");
  for (const view of LATE_VIEWS) {
    const held = [];
    let holding = true;
    const page = await open({
      answers: siteAnswers(),
      storage: view.site ? { cf_selected_project_name: "blog" } : {},
      prepare: (page) => page.route(/\/assets\/[^/]+\.(js|css)$/, (route) => {
        const file = new URL(route.request().url()).pathname;
        if (!holding || entry.includes(file)) return route.continue();
        held.push(route);
      }),
    });
    await page.locator(view.site ? ".tl-list-tab" : ".tl-account-card").waitFor();
    await page.click(view.open);
    await page.waitForTimeout(200);
    const waiting = held.map((route) => route.request().url());
    assert.ok(waiting.some((url) => view.chunk.test(url)), `${view.name}: its code is not part of the start (${waiting.join(", ")})`);
    assert.equal(await page.locator(view.shown).count(), 0, `${view.name}: not drawn before its code`);
    holding = false;
    for (const route of held.splice(0)) await route.continue();
    await page.locator(view.shown).first().waitFor({ timeout: scaled(10_000) });
    assert.deepEqual(page.errors, [], view.name);
    await page.close();
  }
});

// axe-core over the main views: the portal with its site list, the site's
// dashboard, and a dialog open over the portal (what lies behind it is
// inert). Critical and serious findings fail the test.
const AXE_SOURCE = join(uiRoot, "node_modules", "axe-core", "axe.min.js");

async function axeFindings(page, view) {
  await page.addScriptTag({ path: AXE_SOURCE });
  const result = await page.evaluate(() => window.axe.run(document, { resultTypes: ["violations"] }));
  return result.violations
    .filter((v) => v.impact === "critical" || v.impact === "serious")
    .map((v) => `${view}: ${v.id} (${v.impact}): ${v.nodes.slice(0, 4).map((n) => n.target.join(" ")).join(", ")}`);
}

test("axe finds nothing critical or serious in the portal, the dashboard and an open dialog", async () => {
  const findings = [];
  // A site only in the cloud gives the list its groups.
  const portal = await open({ answers: { ...siteAnswers(), get_cloudflare_workers: [{ id: "blog" }, { id: "elsewhere" }] } });
  await portal.waitForSelector(".tl-portal");
  await portal.waitForSelector(".tl-site-groups");
  findings.push(...(await axeFindings(portal, "portal")));
  await portal.screenshot({ path: join(artefacts, "portal-site-groups.png") });
  await hook(portal, () => window.__quorvane.modal.show({ title: "Delete", message: "Sure?", mode: "confirm" }));
  await portal.locator("[role=dialog]").waitFor();
  findings.push(...(await axeFindings(portal, "dialog")));
  if (!(await portal.locator(".tl-portal").evaluate((el) => el.closest("[inert]") !== null))) findings.push("dialog: the portal behind it is not inert");
  await portal.close();

  const dashboard = await open({ answers: siteAnswers(), storage: { cf_selected_project_name: "blog" } });
  await dashboard.locator(".tl-dashboard-frame").waitFor();
  findings.push(...(await axeFindings(dashboard, "dashboard")));
  await dashboard.close();
  if (process.env.UI_AXE_REPORT) console.log(findings.join("\n"));
  assert.deepEqual(findings, []);
});

// The layout canvas at the two window sizes people use, in both dashboard
// styles and both languages, for each layout of the table.
for (const layout of CANVAS_LAYOUTS) {
  for (const style of ["wordpress", "dark"]) {
    for (const lang of ["en", "ja"]) {
      test(`the layout canvas keeps every block name and chip readable (${layout.name}, ${style}, ${lang})`, async () => {
        const answers = siteAnswers();
        answers.load_system_config_command = { ...answers.load_system_config_command, lang };
        if (layout.stored) answers.load_article_layout_api = layout.stored;
        const page = await open({ answers, storage: { cf_selected_project_name: "blog", cf_dashboard_style_blog: style, cf_active_tab_blog: "layout" } });
        const faults = [];
        for (const [width, height] of [[1280, 800], [900, 650]]) {
          await page.setViewportSize({ width, height });
          await page.locator(".tl-layout-canvas .tl-block-label").first().waitFor();
          await page.waitForTimeout(100);
          if (layout.shown) await page.locator(layout.shown).first().evaluate((block) => block.scrollIntoView({ block: "start" }));
          await page.screenshot({ path: join(artefacts, `${layout.shot}-${style}-${lang}-${width}x${height}.png`) });
          faults.push(...(await page.evaluate(canvasReadability, layout.oneLine)).map((fault) => `${width} × ${height}: ${fault}`));
        }
        assert.deepEqual(faults, []);
        assert.deepEqual(page.errors, []);
        await page.close();
      });
    }
  }
}
