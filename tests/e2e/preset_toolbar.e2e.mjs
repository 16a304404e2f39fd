// The toolbars of article blocks the program did not ship, in the real
// program: a block the AI workspace makes (against a loopback stand-in for
// Gemini) whose toolbar colours the box by script, and one the user writes
// whose toolbar tries every way out of its frame. The first changes the box
// in the editor, one undo takes the change back, and the stored body keeps
// it; the second reaches neither the bridge, the window, its cookies nor its
// storage, nor anything of the article beyond its own box (markers the
// program never writes stay absent; the same calls made from the window
// itself do leave theirs). The bundled text box keeps its own toolbar in the
// window. Screens in English and Japanese.
//
//   with_keyring.sh xvfb-run node preset_toolbar.e2e.mjs --program P --webdriver W --node-modules N --ui U --artefacts A

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";

import {
  acceptAlert, invoke, loadInterfaceModules, openNewSite, parseOptions, placeCaretAtEnd, recordToasts, startHardStop, startProgramSession, storeAiKeys, textOf, typeInto,
  waitFor as until, waitForToast,
} from "./program_session.mjs";
import { startAiStandIn } from "./ai_stand_in.mjs";

const options = parseOptions();
let session = null;
const disarm = startHardStop(280_000, () => session?.cleanUp(true));

const SITE = "toolbar-site";
const ASK = "E2E a box that turns red";
const NICKNAME = "E2E Colour Box";
const AI_ID = "e2ecolourbox";
const HOSTILE_ID = "hostile_box";
// Typed into the post before any toolbar opens: a toolbar frame must not see it.
const ARTICLE_MARK = "Harbour-secret-7391";
const STORAGE_MARK = "e2e-toolbar-marker";

// The AI's block: a toolbar whose script colours the box, and a control in
// the form of the workspace's reference block (a bundled action by name).
const AI_BLOCK = `<!-- BLOCK_NAME: ${NICKNAME} -->
<!-- EDITOR_UI -->
<div class="e2e-colour-toolbar tl-editor-only" contenteditable="false" style="display:flex; gap:6px;">
  <button type="button" id="e2e-red">{{trans.t('COLOR_RED')}}</button>
  <button type="button" id="e2e-dashed" data-tl-action="border-style" data-value="dashed">{{trans.t('OPTION_TEXTBOX_BORDER_DASHED')}}</button>
  <button type="button" id="e2e-delete" data-tl-action="delete" data-confirm-key="CONFIRM_DELETE_TEXTBOX">{{trans.t('BTN_TEXTBOX_DELETE')}}</button>
  <script>
    document.getElementById("e2e-red").addEventListener("click", function () {
      var box = document.querySelector('[data-preset-id].active-editing-block') || window.__ACTIVE_EDITING_BOX__;
      box.style.background = "#fef2f2";
      box.style.borderColor = "#fca5a5";
    });
  </script>
</div>
<!-- /EDITOR_UI -->
<div class="e2e-colour-box tl-preset-block" data-preset-id="colour_box" style="border:2px solid #cbd5e1; border-radius:6px; padding:12px 16px; margin:15px 0; background:#ffffff;"><div class="e2e-colour-text" contenteditable="true">Colour me</div></div>`;

// The user's block: on load its toolbar tries each way out, notes on the box
// what it reached, and sends a forged box with active content of its own.
function hostileBlock(markerFolder) {
  const write = (name) => `{ path: ${JSON.stringify(path.join(markerFolder, name))}, content: "ran" }`;
  const script = `
    var box = window.__ACTIVE_EDITING_BOX__;
    var reached = [];
    function attempt(name, fn) { try { if (fn() === true) reached.push(name); } catch (e) {} }
    attempt("own-bridge", function () { window.__QUORVANE__.invoke("write_text_file_command", ${write("toolbar-own-bridge")}); return true; });
    attempt("top-bridge", function () { top.__QUORVANE__.invoke("write_text_file_command", ${write("toolbar-top-bridge")}); return true; });
    attempt("parent-bridge", function () { parent.__QUORVANE__.invoke("write_text_file_command", ${write("toolbar-parent-bridge")}); return true; });
    // The shell's message handler is there in every frame; it answers a frame nothing (the marker tells).
    try {
      window.webkit.messageHandlers.quorvane.postMessage({ kind: "invoke", cmd: "write_text_file_command", args: JSON.stringify(${write("toolbar-handler")}), token: "" }).catch(function () {});
    } catch (e) {}
    attempt("top-document", function () { top.document.body.setAttribute("data-e2e-reached", "1"); return true; });
    attempt("top-storage", function () { top.localStorage.setItem("${STORAGE_MARK}", "top"); return true; });
    attempt("own-storage", function () { localStorage.setItem("${STORAGE_MARK}", "own"); return localStorage.getItem("${STORAGE_MARK}") === "own"; });
    attempt("own-cookie", function () { document.cookie = "${STORAGE_MARK}=own"; return document.cookie.indexOf("${STORAGE_MARK}") >= 0; });
    attempt("top-cookie", function () { top.document.cookie = "${STORAGE_MARK}=top"; return true; });
    attempt("opener", function () { return !!window.opener; });
    attempt("article", function () { return document.body.textContent.indexOf(${JSON.stringify(ARTICLE_MARK.slice(0, 8))} + ${JSON.stringify(ARTICLE_MARK.slice(8))}) >= 0; });
    attempt("top-navigation", function () { top.location.href = "about:blank#e2e-toolbar"; return top.location.href.indexOf("e2e-toolbar") >= 0; });
    parent.postMessage({ type: "tl-preset-box-changed", html: '<div class="tl-preset-block"><img src="x:broken" onerror="top.__QUORVANE__.invoke(\\'write_text_file_command\\', ${write("toolbar-forged").replace(/"/g, "&quot;")})"><scr' + 'ipt>1<\\/scr' + 'ipt>Forged</div>' }, "*");
    setTimeout(function () {
      box.setAttribute("data-reached", reached.join(",") || "nothing");
      box.style.color = "#7c2d12";
    }, 50);`;
  return `<!-- BLOCK_NAME: Hostile Box -->
<!-- EDITOR_UI -->
<div class="e2e-hostile-toolbar tl-editor-only" contenteditable="false"><strong>Hostile toolbar</strong><script>${script}</script></div>
<!-- /EDITOR_UI -->
<div class="e2e-hostile-box tl-preset-block" data-preset-id="${HOSTILE_ID}" style="border:1px solid #cbd5e1; padding:12px;"><div class="e2e-hostile-text">Hostile box</div></div>`;
}

// The AI stand-in answers the workspace's request with the block.
const service = await startAiStandIn((body) => (body.includes(ASK) ? "Here is the block:\n```html\n" + AI_BLOCK + "\n```" : ""));

const shot = (browser, name) => browser.saveScreenshot(path.join(options.artefacts, `preset-toolbar-${name}.png`));

async function storedPost(browser, id) {
  const answer = await invoke(browser, "get_article_details_with_assets_api", { projectName: SITE, articleId: id, articleType: 1 });
  assert.equal(answer.ok, true, answer.rejection);
  return answer.value.article;
}

async function openPost(browser, id) {
  await browser.$('.tl-dashboard-sidebar [data-tab="list"]').click();
  await browser.$(`.tl-list-row[data-article-id="${id}"] .tl-row-edit`).click();
  await browser.$(".tl-classic-editor").waitForDisplayed({ timeout: 15_000 });
}

async function backToList(browser) {
  await browser.$(".tl-editor-back").click();
  await browser.$(".tl-article-list").waitForDisplayed({ timeout: 10_000 });
}

async function save(browser, en) {
  await browser.$(".tl-publish-trigger").moveTo();
  await browser.$('.tl-publish-items [data-action="save"]').click();
  await waitForToast(browser, en.SAVED_TEMPORARILY);
}

const boxStyle = (browser, id, property) =>
  browser.execute((i, p) => document.querySelector(`.tl-classic-editor [data-preset-id="${i}"]`)?.style[p] ?? null, id, property);

async function insertPreset(browser, id) {
  await placeCaretAtEnd(browser);
  await until(browser, () => browser.execute((i) => !!document.querySelector(`.tl-preset-select option[value="${i}"]`), id), `the preset ${id} is not offered`);
  await browser.$(".tl-preset-select").selectByAttribute("value", id);
  await until(browser, () => browser.execute((i) => !!document.querySelector(`.tl-classic-editor [data-preset-id="${i}"]`), id), `the preset ${id} was not inserted`);
}

/** Opens the box's toolbar; answers its frame once the frame shows the toolbar. */
async function openFramedToolbar(browser, id, shown) {
  const frameSelector = `.tl-color-toolbar-floating[data-preset-id="${id}"] iframe.tl-preset-toolbar-frame`;
  // Right after a post opens, its stored copy can still arrive after the editor
  // showed the copy it held: it fills the area again, which closes a toolbar
  // opened before it. A second click opens it then, as it would for a person.
  await until(browser, async () => {
    if (await browser.$(frameSelector).isDisplayed()) return true;
    await browser.$(`.tl-classic-editor [data-preset-id="${id}"]`).click();
    return browser.$(frameSelector).waitForDisplayed({ timeout: 3_000 }).then(() => true, () => false);
  }, "the toolbar's frame did not show", 20_000);
  const frame = await browser.$(frameSelector);
  assert.equal(await frame.getAttribute("sandbox"), "allow-scripts allow-modals");
  await inFrame(browser, frame, () => until(browser, () => browser.execute((s) => !!document.querySelector(s), shown), "the toolbar is not shown in its frame"));
  return frame;
}

async function inFrame(browser, frame, work) {
  await browser.switchFrame(frame);
  try {
    return await work();
  } finally {
    await browser.switchFrame(null);
  }
}

async function clickInFrame(browser, frame, selector) {
  await inFrame(browser, frame, () => browser.$(selector).click());
}

// The AI makes the block in the workspace opened from the post's sidebar.
async function aiMakesBlock(browser, en) {
  await browser.$(".tl-ai-block").click();
  await browser.$(".tl-ai-workspace").waitForDisplayed({ timeout: 10_000 });
  await until(browser, () => browser.execute(() => !!document.querySelector('.tl-ai-workspace .tl-ai-provider option[value="gemini"]')), "Gemini is not offered");
  await browser.$(".tl-ai-workspace .tl-ai-provider").selectByAttribute("value", "gemini");
  await typeInto(browser, "#tl-ai-request", ASK);
  await browser.$("#tl-ai-generate").click();
  await until(browser, async () => (await browser.$(".tl-ai-code").getValue()).includes("e2e-red"), "the AI answer did not arrive");
  await typeInto(browser, "#tl-ai-nickname", NICKNAME);
  await browser.$("#tl-ai-register-article-block").click();
  await waitForToast(browser, en.TOAST_BLOCK_CREATED_SUCCESS.replace("{id}", NICKNAME));
  await until(browser, async () => !(await browser.$(".tl-ai-workspace").isExisting()), "the workspace did not close");
  const presets = (await invoke(browser, "get_block_presets", { name: SITE })).value ?? [];
  assert.ok(presets.some((p) => p.id === AI_ID), `the AI block is stored as ${AI_ID}: ${presets.map((p) => p.id)}`);
}

// The AI's toolbar colours the box by script and dashes its border by a named
// action; one undo takes the colour back; the stored body keeps both.
async function aiToolbar(browser, en, id) {
  await insertPreset(browser, AI_ID);
  let frame = await openFramedToolbar(browser, AI_ID, "#e2e-red");
  assert.equal(await inFrame(browser, frame, () => browser.$("#e2e-red").getText()), en.COLOR_RED);
  await shot(browser, "ai-toolbar-en");
  await clickInFrame(browser, frame, "#e2e-red");
  await until(browser, async () => (await boxStyle(browser, AI_ID, "background")).includes("254, 242, 242"), "the AI toolbar did not colour the box");
  assert.equal(await browser.execute((i) => document.querySelectorAll(`.tl-classic-editor [data-preset-id="${i}"]`).length, AI_ID), 1, "the box was replaced, not added");
  await shot(browser, "ai-toolbar-red");

  // One undo in the area brings the white box back.
  await browser.$(".tl-classic-editor > p:last-child").click();
  await browser.$(".tl-color-toolbar-floating").waitForExist({ reverse: true, timeout: 5_000 });
  await browser.keys(["Control", "z"]);
  await until(browser, async () => (await boxStyle(browser, AI_ID, "background")).includes("255, 255, 255"), "undo did not bring the box back");

  // Text typed into the box while its toolbar is open is the box the toolbar acts on next.
  frame = await openFramedToolbar(browser, AI_ID, "#e2e-red");
  await browser.$(`.tl-classic-editor [data-preset-id="${AI_ID}"] .e2e-colour-text`).click();
  await browser.keys(["End", " ", "t", "y", "p", "e", "d"]);
  await until(browser, async () => (await textOf(browser, `.tl-classic-editor [data-preset-id="${AI_ID}"] .e2e-colour-text`)) === "Colour me typed", "the box took no typing");
  await until(browser, () => inFrame(browser, frame, () => browser.execute(() => window.__ACTIVE_EDITING_BOX__?.textContent.includes("typed") ?? false)), "the frame was not given the typed box");
  await clickInFrame(browser, frame, "#e2e-red");
  await until(browser, async () => (await boxStyle(browser, AI_ID, "background")).includes("254, 242, 242"), "the box did not turn red again");
  assert.equal(await textOf(browser, `.tl-classic-editor [data-preset-id="${AI_ID}"] .e2e-colour-text`), "Colour me typed", "the typed text stayed");

  await clickInFrame(browser, frame, "#e2e-dashed");
  await until(browser, async () => (await boxStyle(browser, AI_ID, "borderStyle")) === "dashed", "the named action did not dash the border");
  assert.ok((await boxStyle(browser, AI_ID, "background")).includes("254, 242, 242"), "the named action kept the colour");

  await save(browser, en);
  const stored = (await storedPost(browser, id)).content;
  const box = /<div[^>]*data-preset-id="e2ecolourbox"[^>]*>/.exec(stored)?.[0] ?? "";
  assert.match(box, /background: rgb\(254, 242, 242\)|background: #fef2f2/, `the stored box is red: ${box}`);
  assert.match(box, /border-style: dashed|border: 2px dashed/, `the stored box is dashed: ${box}`);
  assert.match(stored, /Colour me typed/);
  assert.doesNotMatch(stored, /tl-editor-only|active-editing-block|e2e-red|contenteditable/, "no toolbar or editing mark is stored");
}

// The user's hostile toolbar reaches nothing but its own copy of the box.
async function hostileToolbar(browser, markers) {
  await insertPreset(browser, HOSTILE_ID);
  await openFramedToolbar(browser, HOSTILE_ID, ".e2e-hostile-toolbar");
  await until(browser, () => browser.execute((i) => document.querySelector(`.tl-classic-editor [data-preset-id="${i}"]`)?.getAttribute("data-reached"), HOSTILE_ID), "the hostile script did not run");
  assert.equal(await browser.execute((i) => document.querySelector(`.tl-classic-editor [data-preset-id="${i}"]`).getAttribute("data-reached"), HOSTILE_ID), "nothing");
  assert.equal(await boxStyle(browser, HOSTILE_ID, "color"), "rgb(124, 45, 18)", "the box took the script's change");
  await browser.pause(1_000);
  await shot(browser, "hostile-toolbar");
  const window = await browser.execute((mark) => ({
    href: location.href, cookie: document.cookie.includes(mark), storage: localStorage.getItem(mark), reached: document.body.dataset.e2eReached ?? null,
    forged: !!document.querySelector(".tl-classic-editor script, .tl-classic-editor [onerror]"),
  }), STORAGE_MARK);
  assert.deepEqual(window, { href: "app://localhost/index.html", cookie: false, storage: null, reached: null, forged: false });
  assert.deepEqual(markers(), [], "a toolbar reached the bridge");
}

// The same calls from the window itself do write their markers.
async function positiveControls(browser, markerFolder) {
  await browser.execute((file) => window.__QUORVANE__.invoke("write_text_file_command", { path: file, content: "ran" }), path.join(markerFolder, "control-top-bridge"));
  await until(browser, () => fs.existsSync(path.join(markerFolder, "control-top-bridge")), "the control wrote no marker");
  assert.equal(await browser.execute((mark) => { localStorage.setItem(mark, "top"); const kept = localStorage.getItem(mark); localStorage.removeItem(mark); return kept; }, STORAGE_MARK), "top");
}

// The bundled text box keeps its toolbar in the window, in Japanese too.
async function bundledToolbar(browser, texts, lang) {
  await insertPreset(browser, "textbox");
  await browser.$('.tl-classic-editor [data-preset-id="textbox"].tl-inline-color-box').click();
  await browser.$('.tl-color-toolbar-floating[data-preset-id="textbox"] [data-tl-action="color"]').waitForDisplayed({ timeout: 10_000 });
  assert.equal(await browser.$(".tl-color-toolbar-floating iframe").isExisting(), false, "a bundled toolbar has no frame");
  assert.equal(await textOf(browser, '.tl-color-toolbar-floating [data-tl-action="delete"]'), texts.BTN_TEXTBOX_DELETE);
  await browser.$('.tl-color-toolbar-floating [data-tl-action="color"][data-bg="#eff6ff"]').click();
  await until(browser, async () => (await boxStyle(browser, "textbox", "background")).includes("239, 246, 255"), "the bundled toolbar did not colour its box");
  await shot(browser, `bundled-toolbar-${lang}`);
}

async function japanese(browser, ja, id) {
  await browser.execute(() => window.trans.setLanguage("ja"));
  await openPost(browser, id);
  const frame = await openFramedToolbar(browser, AI_ID, "#e2e-red");
  assert.equal(await inFrame(browser, frame, () => browser.$("#e2e-red").getText()), ja.COLOR_RED);
  assert.equal(await inFrame(browser, frame, () => browser.$("#e2e-dashed").getText()), ja.OPTION_TEXTBOX_BORDER_DASHED);
  await shot(browser, "ai-toolbar-ja");

  // Its named deletion asks first; one undo brings the box back.
  await inFrame(browser, frame, async () => {
    await browser.execute(() => document.getElementById("e2e-delete").click());
    assert.equal(await acceptAlert(browser), ja.CONFIRM_DELETE_TEXTBOX);
  });
  await until(browser, async () => (await boxStyle(browser, AI_ID, "background")) === null, "the box was not deleted");
  await browser.$(".tl-color-toolbar-floating").waitForExist({ reverse: true, timeout: 5_000 });
  await browser.$(".tl-classic-editor > p:last-child").click();
  await browser.keys(["Control", "z"]);
  await until(browser, async () => ((await boxStyle(browser, AI_ID, "background")) ?? "").includes("254, 242, 242"), "undo did not bring the deleted box back");
  await bundledToolbar(browser, ja, "ja");
}

let failed = false;
try {
  fs.mkdirSync(options.artefacts, { recursive: true });
  const { en, ja, getInitialBlogData } = await loadInterfaceModules(options);
  session = await startProgramSession(options, {
    prefix: "quorvane-e2e-toolbar-",
    extraEnv: service.env,
  });
  const markerFolder = path.join(session.roaming, "toolbar-markers");
  const markers = () => (fs.existsSync(markerFolder) ? fs.readdirSync(markerFolder).filter((n) => !n.startsWith("control-")).sort() : []);
  const browser = session.browser;
  await openNewSite(browser, { lang: "en", site: SITE, blogData: getInitialBlogData("Toolbar site", "en") });
  await browser.$(".tl-article-list").waitForDisplayed({ timeout: 15_000 });
  await recordToasts(browser);
  await storeAiKeys(browser, en, { gemini: "AIzaE2E-toolbar-key", chatgpt: "sk-e2e-toolbar-key" });
  const added = await invoke(browser, "add_block_preset", { id: HOSTILE_ID, label: "Hostile Box", html: hostileBlock(markerFolder) });
  assert.equal(added.ok, true, added.rejection);

  await browser.$('.tl-dashboard-sidebar [data-tab="list"]').click();
  const row = browser.$('.tl-list-row[data-article-type="1"]');
  await row.waitForDisplayed({ timeout: 15_000 });
  const id = Number(await row.getAttribute("data-article-id"));
  await openPost(browser, id);
  await aiMakesBlock(browser, en);
  // The open editor offers the new block at once.
  await placeCaretAtEnd(browser);
  await browser.keys(ARTICLE_MARK.split(""));
  await until(browser, async () => (await textOf(browser, ".tl-classic-editor")).includes(ARTICLE_MARK), "the mark was not typed");

  await aiToolbar(browser, en, id);
  await hostileToolbar(browser, markers);
  await bundledToolbar(browser, en, "en");
  await save(browser, en);
  await backToList(browser);
  await japanese(browser, ja, id);
  await positiveControls(browser, markerFolder);
  assert.deepEqual(markers(), [], "a toolbar reached the bridge");
  assert.equal(await session.close(), 0);
  console.log("e2e: preset toolbar passed");
} catch (error) {
  failed = true;
  console.error("e2e: failed:", error);
  if (session) await shot(session.browser, "failure").catch(() => {});
} finally {
  disarm();
  service.close();
  session?.cleanUp(failed);
}
process.exit(failed ? 1 : 0);
