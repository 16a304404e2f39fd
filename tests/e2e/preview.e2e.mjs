// The live preview and the theme page in the real program under Xvfb: a post
// opened in the editor and shown in the preview window; typing in the editor
// reaches the preview, an edit made on the preview page comes back to the
// editor, the preview's save key stores the post; a page whose script reaches
// for the program finds nothing; a new theme chosen on the theme page shows
// in its preview, in the live preview and in the pages the site is built from.
//
//   node preview.e2e.mjs --program P --webdriver W --node-modules N --ui U --artefacts A

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";

import { pathToFileURL } from "node:url";

import {
  invoke, loadInterfaceModules, openNewSite, parseOptions, screenshots, startHardStop, startProgramSession, textOf, waitFor as until,
} from "./program_session.mjs";

const options = parseOptions();
let session = null;
const disarm = startHardStop(200_000, () => session?.cleanUp(true));

const SITE = "preview-site";
fs.mkdirSync(options.artefacts, { recursive: true });
const shot = screenshots(options.artefacts, "preview");

// A page that reaches for the program from inside the preview and writes down what it found.
const HOSTILE_PAGE = `<!doctype html><html><body><h1 class="post-title">Hostile</h1><div class="post-body"><p>x</p></div>
<script>
  const found = {};
  const probe = (name, fn) => { try { const v = fn(); found[name] = v === undefined || v === null ? "none" : typeof v; } catch (e) { found[name] = "blocked"; } };
  probe("own", () => window.__QUORVANE__);
  probe("parent", () => window.parent.__QUORVANE__);
  probe("top", () => window.top.__QUORVANE__);
  probe("opener", () => window.opener && window.opener.__QUORVANE__);
  probe("parentDocument", () => window.parent.document.body);
  try { window.parent.__hostileRan = 1; } catch (e) {}
  // The shell's message handler may be visible in frames; without the window's token it refuses.
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quorvane;
  const asked = handler
    ? handler.postMessage({ kind: "invoke", cmd: "get_app_paths", raw: false, args: "{}", token: "" }).then((a) => "answered " + a, (e) => "refused")
    : Promise.resolve("none");
  asked.then((answer) => { found.handler = answer; document.body.dataset.found = JSON.stringify(found); });
</script></body></html>`;

// The site's pages as the publish step builds them, from the build data the
// program answers, with the interface's own generator and built-in templates.
async function builtHomePage(buildData, en) {
  const { createServer } = await import(pathToFileURL(path.join(options["node-modules"], "vite/dist/node/index.js")));
  const server = await createServer({
    root: options.ui, configFile: false, logLevel: "error", appType: "custom",
    server: { middlewareMode: true, hmr: false, ws: false }, optimizeDeps: { noDiscovery: true },
  });
  try {
    const { prepareSiteData } = await server.ssrLoadModule("/src/workflows/prepareSite.ts");
    const { buildStaticSite } = await server.ssrLoadModule("/src/site/buildStaticSite.ts");
    const { makeSiteEnv } = await server.ssrLoadModule("/src/site/env.ts");
    const templates = {};
    for (const folder of ["blocks", "themes"]) {
      const dir = path.join(options.ui, "src", "templates", folder);
      for (const file of fs.readdirSync(dir).filter((f) => f.endsWith(".html"))) templates[file] = fs.readFileSync(path.join(dir, file), "utf8");
    }
    const trans = { lang: "en", t: (key) => en[key] ?? key };
    const siteData = prepareSiteData(buildData, { articles: [], layouts: {} }, trans, []);
    const commands = { minifyHtml: async (html) => html, assetsDatabaseId: async () => "assets-db" };
    const output = await buildStaticSite(SITE, siteData, "d1", "kv", `${SITE}.example.workers.dev`, templates, [], [], "local", "", commands,
      makeSiteEnv({ target: "site", lang: "en", t: trans.t }));
    return output.articlePages.find((p) => p.slug === "")?.html ?? "";
  } finally {
    await server.close();
  }
}

// Switches into the preview window's frame; answers the window handles.
async function intoPreviewFrame(browser, handles) {
  await browser.switchToWindow(handles.preview);
  const frame = await browser.$("iframe.tl-preview-frame");
  await frame.waitForExist({ timeout: 15_000 });
  await browser.switchToFrame(frame);
}

async function frameTitle(browser, handles) {
  await intoPreviewFrame(browser, handles);
  const text = await textOf(browser, ".post-title");
  await browser.switchToParentFrame();
  return text;
}

async function storedArticle(browser, id) {
  const answer = await invoke(browser, "get_article_details_with_assets_api", { projectName: SITE, articleId: id, articleType: 1 });
  assert.equal(answer.ok, true, answer.rejection);
  return answer.value.article;
}

session = await startProgramSession(options, { prefix: "quorvane-e2e-preview-" });
let failed = false;
try {
  const { en, getInitialBlogData } = await loadInterfaceModules(options);
  let browser = session.browser;
  const handles = { main: await browser.getWindowHandle(), preview: "" };

  await openNewSite(browser, { lang: "en", site: SITE, blogData: getInitialBlogData("Preview Site", "en") });
  await browser.$(".tl-article-list").waitForDisplayed({ timeout: 15_000 });

  // A post of the new site in the editor, then its preview window.
  const postRow = await browser.$('.tl-list-row[data-article-type="1"]:not([data-article-id="0"])');
  await postRow.waitForDisplayed({ timeout: 15_000 });
  const postId = Number(await postRow.getAttribute("data-article-id"));
  await postRow.$(".tl-row-edit").click();
  await browser.$(".tl-classic-editor").waitForDisplayed({ timeout: 15_000 });
  await browser.$("#tl-editor-title").setValue("Preview road");
  await browser.$(".tl-browser-preview").click();
  await until(browser, async () => (await browser.getWindowHandles()).length === 2, "no preview window appeared");
  handles.preview = (await browser.getWindowHandles()).find((h) => h !== handles.main);
  await until(browser, async () => (await frameTitle(browser, handles)) === "Preview road", "the preview does not show the post's title", 20_000);
  await intoPreviewFrame(browser, handles);
  await browser.$("#tl-preview-float-toolbar").waitForExist({ timeout: 10_000 });
  assert.deepEqual(
    await browser.execute(() => [...document.querySelectorAll("#tl-preview-float-toolbar .tl-float-btn")].map((b) => b.textContent)),
    ["H2", "H3", en.OPTION_SYSTEM_DEFAULT, "B", "I", "U", "S"],
  );
  await browser.switchToParentFrame();
  await shot(browser, "preview-window");

  // Typing in the editor: the open preview follows.
  await browser.switchToWindow(handles.main);
  await browser.$("#tl-editor-title").click();
  await browser.keys(" typed");
  await until(browser, async () => (await frameTitle(browser, handles)) === "Preview road typed", "the preview did not follow the editor's title", 20_000);
  await shot(browser, "preview-follows-editor");

  // An edit on the preview page comes back into the editor.
  await intoPreviewFrame(browser, handles);
  await browser.execute(() => {
    const body = document.getElementById("preview-article-body") ?? document.querySelector(".post-body");
    body.focus();
    const range = document.createRange();
    range.selectNodeContents(body.querySelector("p:last-of-type") ?? body);
    range.collapse(false);
    document.getSelection().removeAllRanges();
    document.getSelection().addRange(range);
  });
  await browser.keys(" Edited in preview");
  await browser.switchToParentFrame();
  await shot(browser, "edited-in-preview");
  await browser.switchToWindow(handles.main);
  await until(browser, () => browser.execute(() => document.querySelector(".tl-classic-editor").textContent.includes("Edited in preview")), "the preview's edit did not reach the editor");
  assert.ok(!(await browser.execute(() => document.querySelector(".tl-classic-editor").innerHTML)).includes("tl-preview-float-toolbar"), "the preview's own tools stay out of the post");
  await shot(browser, "edit-back-in-editor");

  // The preview's save key stores the post.
  await intoPreviewFrame(browser, handles);
  await browser.keys(["Control", "s"]);
  await browser.switchToParentFrame();
  await browser.switchToWindow(handles.main);
  await until(browser, async () => (await storedArticle(browser, postId)).content.includes("Edited in preview"), "saving from the preview did not store the post", 20_000);
  assert.equal((await storedArticle(browser, postId)).title, "Preview road typed");

  // A page whose script reaches for the program: it finds nothing.
  assert.deepEqual(await invoke(browser, "open_preview_in_browser", { html: HOSTILE_PAGE }), { ok: true, value: null });
  await intoPreviewFrame(browser, handles);
  await until(browser, () => browser.execute(() => !!document.body.dataset.found), "the hostile page did not run");
  const found = JSON.parse(await browser.execute(() => document.body.dataset.found));
  assert.deepEqual({ ...found, handler: found.handler === "none" ? "refused" : found.handler },
    { own: "none", parent: "blocked", top: "blocked", opener: "none", parentDocument: "blocked", handler: "refused" });
  await browser.switchToParentFrame();
  assert.equal(await browser.execute(() => window.__hostileRan ?? null), null);
  await shot(browser, "hostile-page");

  // The theme page: a new theme chosen in the change dialog, previewed, saved.
  await browser.switchToWindow(handles.main);
  await browser.$(".tl-editor-back").click();
  await browser.$('.tl-dashboard-sidebar [data-tab="design"]').click();
  await browser.$(".tl-design-tab-themes").waitForDisplayed({ timeout: 15_000 });
  await browser.$(".tl-design-tab-themes").click();
  await browser.$(".tl-theme-manager").waitForDisplayed({ timeout: 15_000 });
  assert.equal(await textOf(browser, ".tl-current-theme"), en.LABEL_STANDARD_THEME_NAME);
  await shot(browser, "theme-page");
  await browser.$(".tl-open-theme-change").click();
  await browser.$(".tl-theme-change-select").waitForDisplayed({ timeout: 10_000 });
  await browser.$(".tl-theme-change-select").selectByAttribute("value", "blog1");
  const themeFrame = await browser.$(".tl-theme-change-preview iframe");
  await themeFrame.waitForExist({ timeout: 15_000 });
  assert.equal(await themeFrame.getAttribute("sandbox"), "allow-scripts");
  await until(browser, async () => {
    await browser.switchToFrame(await browser.$(".tl-theme-change-preview iframe"));
    const [css, text] = await browser.execute(() => [[...document.querySelectorAll("style")].map((s) => s.textContent).join("\n"), document.body.innerText]);
    await browser.switchToParentFrame();
    // The chosen theme's styles over the site's own page, its data staying data.
    return css.includes("--font-hand") && text.includes("Welcome to My Homepage") && !text.includes("__PREVIEW_SITE_DATA__") && !text.includes("custom_theme_html");
  }, "the change dialog does not preview the chosen theme", 20_000);
  await shot(browser, "theme-change-dialog");
  await browser.$(".tl-theme-change-apply").click();
  await until(browser, async () => (await textOf(browser, ".tl-current-theme")) === "blog1", "the page does not show the new theme");
  await shot(browser, "theme-saved");

  // The generator: a hue step restyles its preview at once; the result is stored under the typed name.
  await browser.$(".tl-launch-generator").click();
  const generatorFrame = await browser.$(".tl-theme-generator-preview iframe");
  await generatorFrame.waitForExist({ timeout: 20_000 });
  // A click near the left end of the hue track, as a person would turn it towards red.
  const hue = await browser.$('.tl-generator-slider[data-param="hue"] input');
  const { width } = await hue.getSize();
  await hue.click({ x: -Math.floor(width / 2) + 4 });
  let turned = null;
  await until(browser, async () => {
    const match = /\(Hue\): (\d+)°/.exec((await textOf(browser, '.tl-generator-slider[data-param="hue"]')) ?? "");
    turned = match ? Number(match[1]) : null;
    return turned !== null && turned < 40;
  }, "the hue slider did not move");
  await until(browser, async () => {
    await browser.switchToFrame(await browser.$(".tl-theme-generator-preview iframe"));
    const css = await browser.execute(() => document.getElementById("tl-preview-dynamic-injected-css")?.textContent ?? "");
    await browser.switchToParentFrame();
    return css.includes(`--bg: hsl(${turned}, 80%, 96%) !important`);
  }, "the generator preview did not take the live style", 20_000);
  await shot(browser, "theme-generator");
  await browser.$(".tl-generator-save").click();
  await browser.waitUntil(async () => { try { await browser.getAlertText(); return true; } catch { return false; } }, { timeout: 10_000 });
  assert.equal(await browser.getAlertText(), en.PROMPT_THEME_GENERATOR_NAME);
  await browser.sendAlertText("My Red Theme!");
  await browser.acceptAlert();
  // Asked in the page: the card can go between finding it and asking about it.
  await until(browser, () => browser.execute(() => {
    const card = document.querySelector(".tl-theme-generator-card");
    return !card || card.getClientRects().length === 0;
  }), "the generator stayed open", 10_000);
  const stored = await invoke(browser, "get_custom_templates", {});
  assert.ok(stored.value.includes("my-red-theme"), JSON.stringify(stored));

  const build = await invoke(browser, "get_project_build_data_api", { projectName: SITE });
  assert.equal(build.ok, true, build.rejection);
  assert.equal(JSON.parse(build.value.project.global_layout_json).custom_theme, "blog1", "the stored layout carries the new theme");
  const home = await builtHomePage(build.value, en);
  assert.ok(home.includes("--font-hand"), "the built home page wears the new theme");
  assert.ok(!home.includes("{{"), "the built home page has no placeholder left");

  // The live preview of the post now wears the new theme.
  await browser.$('.tl-dashboard-sidebar [data-tab="list"]').click();
  await browser.$(`.tl-list-row[data-article-id="${postId}"] .tl-row-edit`).click();
  await browser.$(".tl-classic-editor").waitForDisplayed({ timeout: 15_000 });
  await browser.$(".tl-browser-preview").click();
  await until(browser, async () => {
    await intoPreviewFrame(browser, handles);
    const css = await browser.execute(() => [...document.querySelectorAll("style")].map((s) => s.textContent).join("\n"));
    await browser.switchToParentFrame();
    return css.includes("--font-hand");
  }, "the live preview does not wear the new theme", 20_000);
  await shot(browser, "preview-new-theme");
  await browser.switchToWindow(handles.main);

  console.log("e2e: preview passed");
} catch (error) {
  failed = true;
  console.error("e2e: failed:", error);
  try { await shot(session.browser, "failure"); } catch {}
} finally {
  disarm();
  await session.browser.deleteSession().catch(() => {});
  session.cleanUp(failed);
}
process.exit(failed ? 1 : 0);
