// Smaller pieces of the workspace in the real program under Xvfb, driven
// through the views in demo mode (no account, no network), in one session:
// the creation dialog's preview, the registrant assistant with its
// postal-code look-up (against a loopback stand-in), the thumbnail chosen in
// the media library, an AI-workspace theme reaching the theme page, the
// site layout's reset, and the article list kept across a tab switch. The
// views that are new are shot in English, then again in Japanese.
//
//   node workspace_pieces.e2e.mjs --program P --webdriver W --node-modules N --ui U --artefacts A

import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { pathToFileURL } from "node:url";

import {
  acceptAlert, invoke, loadInterfaceModules, openArticleList, parseOptions, placeCaretAtEnd, recordToasts, screenshots, startHardStop, startProgramSession,
  textOf, typeInto, waitFor, waitForText, waitForToast,
} from "./program_session.mjs";

const options = parseOptions();
fs.mkdirSync(options.artefacts, { recursive: true });
const sharp = (await import(pathToFileURL(path.join(options["node-modules"], "sharp/dist/index.mjs")))).default;

let session = null;
const disarm = startHardStop(170_000, () => session?.cleanUp(true));
const shot = screenshots(options.artefacts, "pieces");
const SITE = "pieces";

// The postal-code service as far as the assistant needs it: one known code,
// an unknown one (the service answers 404), and a failing one.
const lookups = [];
const postal = http.createServer((request, response) => {
  lookups.push(request.url);
  if (request.url === "/api/v1/1000001.json") {
    response.writeHead(200, { "content-type": "application/json" });
    response.end(JSON.stringify({ postalCode: "1000001", addresses: [{ ja: { prefecture: "東京都" }, en: { prefecture: "Tokyo", address1: "Chiyoda-ku", address2: "Chiyoda" } }] }));
    return;
  }
  response.writeHead(request.url === "/api/v1/5000000.json" ? 503 : 404, { "content-type": "text/plain" });
  response.end("no");
});
await new Promise((resolve) => postal.listen(0, "127.0.0.1", resolve));
const postalBase = `http://127.0.0.1:${postal.address().port}`;

const visible = (browser, selector, timeout = 15_000) => browser.$(selector).waitForDisplayed({ timeout });
const fieldValues = (browser) => browser.execute(() =>
  Object.fromEntries([...document.querySelectorAll(".tl-domain-contact .contact-input")].map((el) => [el.dataset.field, [el.value, el.classList.contains("filled")]])));

async function mustInvoke(browser, command, args) {
  const answer = await invoke(browser, command, args);
  assert.equal(answer.ok, true, `${command}: ${answer.rejection}`);
  return answer.value;
}

async function startDemo(browser) {
  await visible(browser, "#tl-lang-en");
  await browser.$("#tl-lang-en").click();
  await visible(browser, "#tl-demo-start");
  await browser.$("#tl-demo-start").click();
  await visible(browser, "#tl-create-open");
}

// The creation form's preview opens the theme generator over the dialog, on
// the sample pages of a new site.
async function creationPreview(browser, texts, lang) {
  await browser.$("#tl-create-open").click();
  await visible(browser, ".tl-create-card #tl-setup-preview");
  await browser.$(".tl-create-card #tl-setup-preview").click();
  await visible(browser, ".tl-theme-generator-card");
  await waitForText(browser, ".tl-theme-generator-card h4", texts.LABEL_THEME_GENERATOR_TITLE);
  await visible(browser, ".tl-theme-generator-preview iframe", 20_000);
  await shot(browser, `creation-preview-${lang}`);
  await browser.$(".tl-generator-close").click();
  await browser.$(".tl-theme-generator-card").waitForDisplayed({ reverse: true, timeout: 10_000 });
  assert.equal(await browser.$(".tl-create-card").isDisplayed(), true, "closing the generator leaves the creation dialog open");
}

async function createSite(browser) {
  await browser.$(".tl-create-card #tl-setup-name").setValue("Pieces");
  await browser.$(".tl-create-card #tl-setup-id").setValue(SITE);
  await browser.$(".tl-create-card #tl-setup-launch").click();
  await visible(browser, '.modal-window-card [data-role="confirm"]', 30_000);
  await browser.$('.modal-window-card [data-role="confirm"]').click();
  await visible(browser, ".tl-dashboard-sidebar");
}

async function openAssistant(browser) {
  await browser.$('.tl-dashboard-sidebar [data-tab="settings"]').click();
  await browser.$('[data-subtab="domain_config"]').click();
  await visible(browser, "#tl-open-assistant");
  await browser.$("#tl-open-assistant").click();
  await visible(browser, ".tl-assistant-window");
}

async function registrant(browser, en) {
  await browser.execute((base) => localStorage.setItem("tl_postal_code_lookup_url", base), postalBase);
  await openAssistant(browser);
  // The window fills an empty e-mail with the signed-in address.
  const cached = JSON.parse(fs.readFileSync(path.join(session.roaming, "config.json"), "utf8")).email;
  assert.ok(cached, "the demo account has an e-mail address");
  const start = await fieldValues(browser);
  assert.deepEqual(start.email, [cached, true]);
  assert.deepEqual(start.firstName, ["", false]);

  await typeInto(browser, '.contact-input[data-field="firstName"]', "Taro");
  await typeInto(browser, "#tl-zip-lookup", "100-0001");
  await browser.$("#tl-zip-run").click();
  await waitForToast(browser, en.TOAST_ADDRESS_AUTO_FILLED);
  const filled = await fieldValues(browser);
  assert.deepEqual([filled.zip, filled.state, filled.city, filled.address1, filled.country, filled.firstName],
    [["1000001", true], ["Tokyo", true], ["Chiyoda-ku", true], ["Chiyoda", true], ["JP", true], ["Taro", true]]);
  assert.equal(await browser.$("#tl-zip-lookup").isExisting(), false, "the postal-code card leaves once the code is filled");
  const stored = JSON.parse(await browser.execute(() => localStorage.getItem("cf_domain_contact")));
  assert.deepEqual([stored.firstName, stored.zip, stored.state], ["Taro", "1000001", "Tokyo"], "every change is stored");

  await browser.$('.tl-contact-copy[data-copy="zip"]').click();
  await waitForToast(browser, en.TOAST_COPIED);
  await shot(browser, "assistant-en");

  // Reset All empties everything; the look-up's failures each say theirs.
  await browser.$("#tl-contact-reset").click();
  await visible(browser, "#tl-zip-lookup");
  assert.deepEqual((await fieldValues(browser)).email, ["", false]);
  for (const [input, expected] of [["12345", en.ALERT_INVALID_ZIP_FORMAT], ["9999999", en.ALERT_ADDRESS_NOT_FOUND], ["5000000", en.ALERT_CONNECTION_ERROR]]) {
    await typeInto(browser, "#tl-zip-lookup", input);
    await browser.$("#tl-zip-run").click();
    assert.equal(await acceptAlert(browser), expected);
    assert.equal(await browser.$("#tl-zip-lookup").getValue(), "", "the field is emptied");
  }
  // An unreachable service ends in the general failure, never a hang.
  await browser.execute(() => localStorage.setItem("tl_postal_code_lookup_url", "http://127.0.0.1:9"));
  await typeInto(browser, "#tl-zip-lookup", "1000001");
  await browser.$("#tl-zip-run").click();
  assert.equal(await acceptAlert(browser, 20_000), en.ALERT_GENERAL_ERROR);
  assert.deepEqual(lookups, ["/api/v1/1000001.json", "/api/v1/9999999.json", "/api/v1/5000000.json"], "five digits are refused before any request");
  await browser.$("#tl-contact-clear").click();
  assert.deepEqual((await fieldValues(browser)).email, [cached, true], "Clear keeps the signed-in address");
  await browser.$("#tl-assistant-close").click();
  await browser.$(".tl-assistant-window").waitForDisplayed({ reverse: true, timeout: 5_000 });
}

async function addLibraryImage(browser) {
  const bytes = await sharp({ create: { width: 320, height: 180, channels: 3, background: { r: 200, g: 80, b: 40 } } }).png().toBuffer();
  return mustInvoke(browser, "add_pasted_media_asset_api", { projectName: SITE, imageBytes: [...bytes], ext: "png" });
}

async function openFirstPost(browser) {
  await openArticleList(browser);
  await browser.$('.tl-list-row[data-article-type="1"] .tl-row-title-link').click();
  await visible(browser, ".tl-side-thumbnail");
}

// The thumbnail is chosen among the library's images and shown as a picture.
async function thumbnail(browser, lang) {
  await openFirstPost(browser);
  await browser.$(".tl-side-thumbnail button").click();
  await visible(browser, ".tl-media-card img");
  await browser.$(".tl-media-card img").click();
  await visible(browser, ".tl-side-thumbnail .tl-image-selector-thumb");
  await waitFor(browser, () => browser.execute(() => {
    const img = document.querySelector(".tl-side-thumbnail .tl-image-selector-thumb");
    return !!img && img.complete && img.naturalWidth > 0;
  }), "the chosen thumbnail is not shown as a picture");
  const name = await textOf(browser, ".tl-side-thumbnail .tl-image-selector-name");
  assert.match(name, /^[0-9a-f]{16}$/, "the thumbnail is held by its asset hash");
  await shot(browser, `thumbnail-${lang}`);
  await browser.$(".tl-editor-back").click();
  return name;
}

// A table of contents inserted into a post is built in the preview window by
// the page's own script, and again when the pointer enters it.
async function tocInPreview(browser) {
  await openFirstPost(browser);
  const main = await browser.getWindowHandle();
  await placeCaretAtEnd(browser);
  await browser.$(".tl-preset-select").selectByAttribute("value", "toc");
  await waitFor(browser, () => browser.execute(() => !!document.querySelector(".tl-classic-editor .tl-inline-toc-box")), "the table of contents was not inserted");
  await browser.$(".tl-browser-preview").click();
  await waitFor(browser, async () => (await browser.getWindowHandles()).length === 2, "no preview window appeared");
  const preview = (await browser.getWindowHandles()).find((handle) => handle !== main);
  await browser.switchToWindow(preview);
  const frame = await browser.$("iframe.tl-preview-frame");
  await frame.waitForExist({ timeout: 15_000 });
  await browser.switchToFrame(frame);
  const links = () => browser.execute(() => [...document.querySelectorAll(".tl-inline-toc-box .tl-toc-content a")].map((a) => a.textContent));
  await waitFor(browser, async () => (await links()).length > 0, "the preview did not build the table of contents", 20_000);
  assert.equal(await browser.execute(() => typeof window.__BUILD_INLINE_TOC__), "function");
  const before = await links();
  await browser.execute(() => (document.getElementById("preview-article-body") ?? document.querySelector(".post-body")).insertAdjacentHTML("beforeend", "<h2>Added on the page</h2>"));
  await browser.$(".tl-inline-toc-box").moveTo();
  await waitFor(browser, async () => (await links()).includes("Added on the page"), "entering the box did not rebuild its list");
  assert.deepEqual((await links()).slice(0, before.length), before);
  await browser.switchToParentFrame();
  await shot(browser, "toc-preview");
  await browser.closeWindow();
  await browser.switchToWindow(main);
  await browser.$(".tl-editor-back").click();
}

// A theme written and saved in the AI workspace waits for the theme page, with a toast.
async function aiTheme(browser, texts, lang) {
  await browser.$('.tl-dashboard-sidebar [data-tab="design"]').click();
  await browser.$('[data-design-tab="themes"]').click();
  await visible(browser, ".tl-ai-theme");
  await browser.$(".tl-ai-theme").click();
  await visible(browser, ".tl-ai-code");
  const html = `<!DOCTYPE html><html><head><title>{{title}}</title></head><body><div class="pieces-${lang}">{{body}}</div>{{theme_engine}}</body></html>`;
  await browser.$(".tl-ai-code").setValue(html);
  await typeInto(browser, "#tl-ai-theme-id", `pieces-${lang}`);
  await browser.$("#tl-ai-register-theme").click();
  await waitForToast(browser, texts.TOAST_AI_CREATE_THEME_APPLIED);
  const pending = await browser.execute((site) => localStorage.getItem(`tl_paste_template_html_${site}`), SITE);
  assert.equal(pending, html, "the saved theme is the theme page's pending text");
  await shot(browser, `ai-theme-saved-${lang}`);
  // In English over the layout the site was made with; in Japanese after the
  // layout reset, whose default layout stores no block settings.
  await themeDialogShowsChoice(browser, `pieces-${lang}`);
}

// The theme-change dialog starts on the theme waiting for the page and
// previews whichever theme is chosen, the one its button applies; applying
// ends the wait.
async function themeDialogShowsChoice(browser, waiting) {
  await browser.$(".tl-open-theme-change").click();
  await visible(browser, ".tl-theme-change-select");
  assert.equal(await browser.$(".tl-theme-change-select").getValue(), waiting, "the dialog starts on the waiting theme");
  // The not-found page: a theme's own page around no article of the site.
  await browser.$(".tl-theme-change-target").selectByIndex(3);
  const previewHolds = async (selector) => {
    const frame = await browser.$("iframe.tl-theme-preview-frame");
    if (!(await frame.isExisting())) return null;
    await browser.switchToFrame(frame);
    try {
      return await browser.execute((s) => document.querySelector(s) !== null, selector);
    } finally {
      await browser.switchToParentFrame();
    }
  };
  await waitFor(browser, async () => (await previewHolds(`.${waiting}`)) === true, "the waiting theme is not previewed", 20_000);
  await browser.$(".tl-theme-change-select").selectByAttribute("value", "wp-like");
  await waitFor(browser, async () => (await previewHolds(`.${waiting}`)) === false, "the standard theme's preview still shows the waiting theme", 20_000);
  await browser.$(".tl-theme-change-apply").click();
  await waitFor(browser, async () => !(await browser.$(".tl-theme-change-select").isExisting()), "the dialog stayed open");
  const after = await browser.execute((site) => localStorage.getItem(`tl_paste_template_html_${site}`), SITE);
  assert.equal(after, null, "an applied theme ends the wait");
}

async function layoutReset(browser, en) {
  await browser.$('[data-design-tab="layout"]').click();
  await visible(browser, "#tl-reset-site-layout");
  const layout = () => mustInvoke(browser, "load_article_layout_api", { projectName: SITE, articleId: -1 }).then((text) => JSON.parse(text));
  await mustInvoke(browser, "update_project_layout_api", { projectName: SITE, layoutJson: JSON.stringify({ ...(await layout()), site_max_width: 777 }) });
  await browser.$("#tl-reset-site-layout").click();
  assert.equal(await acceptAlert(browser), en.CONFIRM_RESET_LAYOUT);
  assert.equal(await acceptAlert(browser), en.MSG_RESET_LAYOUT_DONE);
  assert.notEqual((await layout()).site_max_width, 777, "the stored layout is the default one again");
}

// The list stays mounted behind other tabs: its selection is there on coming back.
async function listKept(browser) {
  await openArticleList(browser);
  const box = '.tl-list-row[data-article-type="1"] .tl-row-select';
  await browser.$(box).click();
  await browser.$('.tl-dashboard-sidebar [data-tab="settings"]').click();
  await visible(browser, '[data-subtab="site_meta"]');
  assert.equal(await browser.$(".tl-list-tab").isDisplayed(), false, "the list is hidden on other tabs");
  await openArticleList(browser);
  assert.equal(await browser.$(box).isSelected(), true, "the selection survives the tab switch");
  await browser.$(box).click();
}

async function toJapanese(browser, ja) {
  await browser.$(".tl-sidebar-back").click();
  await browser.acceptAlert().catch(() => {});
  await visible(browser, "#tl-portal-lang");
  await browser.$("#tl-portal-lang").selectByAttribute("value", "ja");
  await waitForText(browser, "#tl-create-open", ja.CREATE_NEW_PROJECT_BTN);
}

let failed = false;
try {
  const { en, ja } = await loadInterfaceModules(options);
  session = await startProgramSession(options, { prefix: "quorvane-e2e-pieces-", captureOutput: true, extraEnv: { QUORVANE_WEB_CONSOLE: "1" } });
  const { browser } = session;
  await startDemo(browser);
  await recordToasts(browser);
  await creationPreview(browser, en, "en");
  await createSite(browser);
  await waitFor(browser, async () => /\[Create Perf\] total/.test(session.output), "the creation wrote no timing");
  for (const step of ["local part", "first publish", "domain verification", "total"]) assert.match(session.output, new RegExp(`\\[Create Perf\\] ${step} \\d+ms`));
  await recordToasts(browser);
  await registrant(browser, en);
  await addLibraryImage(browser);
  const chosen = await thumbnail(browser, "en");
  await tocInPreview(browser);
  await aiTheme(browser, en, "en");
  await layoutReset(browser, en);
  await listKept(browser);

  await toJapanese(browser, ja);
  await recordToasts(browser);
  await creationPreview(browser, ja, "ja");
  await browser.$(".tl-create-close").click();
  await browser.$(`button[data-site="${SITE}"]`).click();
  await visible(browser, ".tl-dashboard-sidebar");
  await openAssistant(browser);
  await shot(browser, "assistant-ja");
  await browser.$("#tl-assistant-close").click();
  assert.equal(await thumbnail(browser, "ja"), chosen);
  await aiTheme(browser, ja, "ja");
  assert.equal(await session.close(), 0);
  console.log("e2e: workspace pieces passed");
} catch (error) {
  failed = true;
  console.error("e2e: failed:", error);
  await session?.browser?.saveScreenshot(path.join(options.artefacts, "pieces-failure.png")).catch(() => {});
} finally {
  disarm();
  postal.close();
  session?.cleanUp(failed);
}
process.exit(failed ? 1 : 0);
