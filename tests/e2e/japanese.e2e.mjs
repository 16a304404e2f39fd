// The editor's tabs, the file library, the preview window, the theme page and
// its dialogs, the design bar and the AI assistant in the real program with
// the interface in Japanese: each view is shown and photographed, and none
// shows an English text of the catalogue whose Japanese text differs.
//
//   node japanese.e2e.mjs --program P --webdriver W --node-modules N --ui U --artefacts A

import assert from "node:assert/strict";

import {
  loadInterfaceModules, openNewSite, parseOptions, screenshots, startHardStop, startProgramSession, waitFor,
} from "./program_session.mjs";

const options = parseOptions();
let session = null;
const disarm = startHardStop(170_000, () => session?.cleanUp(true));

const SITE = "ja-views";
const shot = screenshots(options.artefacts, "japanese");

// English texts worth looking for on a Japanese screen: whole catalogue texts
// with a word in them, whose Japanese text is another and does not hold them.
function englishTexts(en, ja) {
  const found = new Map();
  for (const [key, text] of Object.entries(en)) {
    const plain = text.trim();
    if (plain === ja[key].trim() || ja[key].includes(plain) || plain.includes("{") || !/[A-Za-z]{3,}/.test(plain) || plain.length < 5) continue;
    if (!found.has(plain)) found.set(plain, key);
  }
  return found;
}

/** The catalogue's English texts that the window (and its open frames' parents) shows now. */
async function englishOnScreen(browser, english) {
  const shown = await browser.execute(() => {
    const parts = [document.body.innerText];
    for (const el of document.querySelectorAll("[placeholder], [title], [aria-label], option")) {
      parts.push(el.getAttribute("placeholder") ?? "", el.getAttribute("title") ?? "", el.getAttribute("aria-label") ?? "", el.textContent ?? "");
    }
    return parts.join("\n");
  });
  const lines = new Set(shown.split("\n").map((l) => l.trim()).filter(Boolean));
  return [...english].filter(([text]) => lines.has(text) || [...lines].some((l) => l.length > text.length && l.includes(text) && text.includes(" "))).map(([text, key]) => `${key}: ${text}`);
}

async function look(browser, english, name, seen) {
  await shot(browser, name);
  for (const line of await englishOnScreen(browser, english)) seen.add(`${name} → ${line}`);
}

async function editorTabs(browser, english, seen) {
  const postRow = await browser.$('.tl-list-row[data-article-type="1"]:not([data-article-id="0"])');
  await postRow.waitForDisplayed({ timeout: 15_000 });
  await postRow.$(".tl-row-edit").click();
  await browser.$(".tl-classic-editor").waitForDisplayed({ timeout: 15_000 });
  await look(browser, english, "editor", seen);
  // The inactive mode button has a transparent face: white text on it would be unreadable.
  assert.notEqual(await browser.execute(() => getComputedStyle(document.querySelector(".tl-mode-html")).color), "rgb(255, 255, 255)", "the HTML mode button's text shows");

  await browser.$(".tl-insert-select").selectByAttribute("value", "file");
  await browser.$(".tl-file-library").waitForDisplayed({ timeout: 10_000 });
  await waitFor(browser, () => browser.$(".tl-fl-empty").isExisting(), "the empty file library shows no note");
  await look(browser, english, "file-library", seen);
  await browser.$(".tl-fl-x").click();
  await browser.$(".tl-file-library").waitForDisplayed({ reverse: true, timeout: 5000 });
  await previewWindow(browser, english, seen);

  const tab = (value) => browser.$(".tl-tab-select select").selectByAttribute("value", value);
  await tab("layout");
  await browser.$(".tl-article-layout-tab .tl-inheriting").waitForDisplayed({ timeout: 10_000 });
  await look(browser, english, "layout-tab-inheriting", seen);
  await browser.$(".tl-article-layout-tab .tl-own-layout").click();
  await browser.$('.tl-layout-editor[data-mode="article"]').waitForDisplayed({ timeout: 10_000 });
  await look(browser, english, "layout-tab-own", seen);
  await tab("direct_html");
  await browser.$(".tl-direct-html-tab").waitForDisplayed({ timeout: 10_000 });
  await look(browser, english, "direct-html-tab", seen);
  await browser.$(".tl-direct-enable").click();
  await browser.$(".tl-direct-text").setValue("<!doctype html><h1>手書きのページ</h1>");
  await look(browser, english, "direct-html-written", seen);
  await tab("editor");
  await browser.$(".tl-classic-editor").waitForDisplayed({ timeout: 10_000 });
}

async function previewWindow(browser, english, seen) {
  const main = await browser.getWindowHandle();
  await browser.$(".tl-browser-preview").click();
  await waitFor(browser, async () => (await browser.getWindowHandles()).length === 2, "no preview window appeared");
  await browser.switchToWindow((await browser.getWindowHandles()).find((h) => h !== main));
  await browser.$("iframe.tl-preview-frame").waitForExist({ timeout: 15_000 });
  await browser.switchToFrame(await browser.$("iframe.tl-preview-frame"));
  await browser.$("#tl-preview-float-toolbar").waitForExist({ timeout: 15_000 });
  await browser.switchToParentFrame();
  await look(browser, english, "preview-window", seen);
  await browser.closeWindow();
  await browser.switchToWindow(main);
}

async function themePage(browser, english, seen) {
  await browser.$(".tl-editor-back").click();
  await browser.$('.tl-dashboard-sidebar [data-tab="design"]').click();
  await browser.$(".tl-layout-editor").waitForDisplayed({ timeout: 20_000 });
  await look(browser, english, "design-layout", seen);
  await browser.$(".tl-design-tab-themes").click();
  await browser.$(".tl-theme-manager").waitForDisplayed({ timeout: 15_000 });
  await look(browser, english, "theme-page", seen);
  await browser.$(".tl-open-theme-change").click();
  await browser.$(".tl-theme-change-select").waitForDisplayed({ timeout: 10_000 });
  await browser.$(".tl-theme-change-select").selectByAttribute("value", "blog1");
  await browser.$(".tl-theme-change-preview iframe").waitForExist({ timeout: 15_000 });
  await look(browser, english, "theme-change-dialog", seen);
  await browser.$(".tl-theme-change-cancel").click();
  await browser.$(".tl-theme-change-select").waitForDisplayed({ reverse: true, timeout: 10_000 });
  await browser.$(".tl-launch-generator").click();
  await browser.$(".tl-theme-generator-preview iframe").waitForExist({ timeout: 20_000 });
  await look(browser, english, "theme-generator", seen);
  await browser.$(".tl-generator-close").click();
  await browser.$(".tl-theme-generator-preview").waitForDisplayed({ reverse: true, timeout: 10_000 });
}

async function assistant(browser, english, seen) {
  await browser.$(".tl-sidebar-bottom button:first-child").click();
  await browser.$(".tl-ai-chat-panel.floating").waitForDisplayed({ timeout: 10_000 });
  await look(browser, english, "ai-chat", seen);
  await browser.$(".tl-ai-chat-close").click();
  await waitFor(browser, async () => !(await browser.$(".tl-ai-chat-panel").isExisting()), "the chat did not close");

  await browser.$('.tl-dashboard-sidebar [data-tab="design"]').click();
  await browser.$(".tl-design-tab-layout").click();
  await browser.$("#tl-create-block-by-ai").waitForDisplayed({ timeout: 15_000 });
  await browser.$("#tl-create-block-by-ai").click();
  await browser.$(".tl-ai-workspace").waitForDisplayed({ timeout: 10_000 });
  for (const type of await browser.execute(() => [...document.querySelectorAll(".tl-ai-workspace-tabs [data-type]")].map((b) => b.dataset.type))) {
    await browser.$(`.tl-ai-workspace-tabs [data-type="${type}"]`).click();
    await waitFor(browser, async () => (await browser.$(".tl-ai-workspace").getAttribute("data-type")) === type, `the ${type} tab did not open`);
    await look(browser, english, `ai-workspace-${type}`, seen);
  }
}

let failed = false;
try {
  const [started, { en, ja, getInitialBlogData }] = await Promise.all([
    startProgramSession(options, { prefix: "quorvane-e2e-japanese-" }),
    loadInterfaceModules(options),
  ]);
  session = started;
  const { browser } = session;
  const english = englishTexts(en, ja);
  const seen = new Set();

  await openNewSite(browser, { lang: "ja", site: SITE, blogData: getInitialBlogData("日本語の表示", "ja") });
  await browser.$(".tl-article-list").waitForDisplayed({ timeout: 15_000 });
  await look(browser, english, "article-list", seen);
  await editorTabs(browser, english, seen);
  await themePage(browser, english, seen);
  await assistant(browser, english, seen);
  assert.deepEqual([...seen], [], "English texts on Japanese screens");
  console.log("e2e: japanese passed");
} catch (error) {
  failed = true;
  console.error("e2e: failed:", error);
  try { await shot(session.browser, "failure"); } catch {}
} finally {
  disarm();
  await session?.browser.deleteSession().catch(() => {});
  session?.cleanUp(failed);
}
process.exit(failed ? 1 : 0);
