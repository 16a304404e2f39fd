// The article list and editor in the real program under Xvfb, driven by
// WebKitWebDriver: a post written, formatted, given a pasted image, a pasted
// address, each editor preset, its slug, date, terms and excerpt, saved; a
// local draft restored after a reload with its changes shown line by line;
// and after a restart the post reads back as stored.
//
// Then a file uploaded through the file library's native dialog and embedded
// in the post, the post given its own layout, and the post turned into a
// direct-HTML page, previewed and saved.
//
//   node editor.e2e.mjs --program P --webdriver W --typer T --node-modules N --ui U --artefacts A

import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { pathToFileURL } from "node:url";

import {
  invoke, loadInterfaceModules, openNewSite, pageReady, parseOptions, placeCaretAtEnd, screenshots, startHardStop, startProgramSession, textOf, waitFor as until,
} from "./program_session.mjs";
import { answerFileDialog, freePort } from "./webdriver_support.mjs";

const options = parseOptions();
let session = null;
const disarm = startHardStop(280_000, () => {
  session?.cleanUp(true);
  pageServer.close();
});

const sharp = (await import(pathToFileURL(path.join(options["node-modules"], "sharp/dist/index.cjs")))).default;

const SITE = "editor-site";
const HOSTILE = "<img src=x onerror=window.__hostileRan=1>";
const shot = screenshots(options.artefacts, "editor");

// The page a pasted address points to: its title becomes the link card. The
// link preview answers the meta content as written, entities and all, and
// the card shows it as text.
// The page writes its title with character references; the card shows it as read.
const CARD_TITLE = 'Loopback "card" <page>';
const pageServer = http.createServer((req, res) => {
  res.writeHead(200, { "content-type": "text/html; charset=utf-8" });
  res.end(`<html><head><meta property="og:title" content="Loopback &quot;card&quot; &lt;page&gt;"><title>x</title></head><body>card</body></html>`);
});

async function storedArticle(browser, id) {
  const answer = await invoke(browser, "get_article_details_with_assets_api", { projectName: SITE, articleId: id, articleType: 1 });
  assert.equal(answer.ok, true, answer.rejection);
  return answer.value.article;
}

// The program's own paste handling, fed as the web view's paste event would be.
function paste(browser, kind, payload) {
  return browser.execute((kind, payload) => {
    const area = document.querySelector(".tl-classic-editor");
    const data = new DataTransfer();
    if (kind === "png") {
      const bytes = Uint8Array.from(atob(payload), (c) => c.charCodeAt(0));
      data.items.add(new File([bytes], "pasted.png", { type: "image/png" }));
    } else {
      data.setData("text/plain", payload);
    }
    area.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
  }, kind, payload);
}

/**
 * A byte list one byte past the file command's limit, sent from the page as
 * numbers: the bridge reads it as bytes, stops at the limit and answers the
 * limit's own refusal, before the path is looked at and without holding the
 * list as millions of JSON values.
 */
async function byteListPastTheLimitIsRefused(browser) {
  const answer = await browser.execute(
    (count) =>
      window.__QUORVANE__.invoke("write_binary_file_command", { path: "never-written.bin", contents: new Array(count).fill(7) }).then(
        () => ({ ok: true }),
        (error) => ({ ok: false, rejection: String(error) }),
      ),
    16 * 1024 * 1024 + 1,
  );
  assert.deepEqual(answer, { ok: false, rejection: "ERR_FILE_TOO_LARGE: the file is more than the 16 MiB this command writes" });
}

// The link card also names the text box as its preset, so boxes are found by their own class.
const BOX = { accordion: ".tl-accordion-box", simple_list: ".tl-simple-list", textbox: ".tl-inline-color-box", toc: ".tl-inline-toc-box" };

/**
 * A large photo keeps the save at its variants for a while: beside the
 * spinner the view says how many of the post's new images are made and how
 * long the save runs, in English and in Japanese (switched as the language
 * switch does it, which the editor does not show).
 */
async function largePhotoSaveShowsItsCount(browser, en, ja, id) {
  const gradient = `<svg xmlns="http://www.w3.org/2000/svg" width="6000" height="4000"><defs><linearGradient id="g"><stop offset="0" stop-color="#1e3a8a"/><stop offset="1" stop-color="#f59e0b"/></linearGradient></defs><rect width="6000" height="4000" fill="url(#g)"/></svg>`;
  const photo = (await sharp(Buffer.from(gradient)).png().toBuffer()).toString("base64");
  await placeCaretAtEnd(browser);
  await paste(browser, "png", photo);
  await until(browser, () => browser.execute(() => document.querySelectorAll(".tl-classic-editor img[data-hash][src]").length === 2), "the large photo was not inserted", 60_000);
  await browser.$(".tl-publish-trigger").moveTo();
  await browser.$('.tl-publish-items [data-action="save"]').click();
  await browser.$(".tl-saving-progress .tl-work-count").waitForDisplayed({ timeout: 30_000 });
  const shown = () => browser.execute(() => [".tl-saving-progress .tl-work-count", ".tl-saving-progress .tl-work-elapsed"].map((s) => document.querySelector(s)?.textContent ?? null));
  const [count, elapsed] = await shown();
  assert.equal(count, en.PROGRESS_IMAGES_MADE.replace("{completed}", 0).replace("{total}", 1), "only the new photo is counted");
  assert.match(elapsed ?? "", /^\d+:\d\d elapsed$/);
  await shot(browser, "save-images-progress");
  await browser.execute(() => window.trans.setLanguage("ja"));
  const [countJa] = await shown();
  assert.equal(countJa, ja.PROGRESS_IMAGES_MADE.replace("{completed}", 0).replace("{total}", 1));
  await shot(browser, "save-images-progress-ja");
  await browser.execute(() => window.trans.setLanguage("en"));
  // The toast of the save before may still show: the spinner's end is the save's.
  await until(browser, () => browser.execute(() => !document.querySelector(".tl-saving")), "the save of the large photo never ended", 300_000);
  const stored = await storedArticle(browser, id);
  assert.equal((stored.content.match(/<img data-hash=/g) ?? []).length, 2, "the post is stored with both images");
}

async function insertPreset(browser, id) {
  await placeCaretAtEnd(browser);
  await browser.$(".tl-preset-select").selectByAttribute("value", id);
  await until(browser, () => browser.execute((box) => !!document.querySelector(`.tl-classic-editor ${box}`), BOX[id]), `preset ${id} was not inserted`);
}

async function openPanel(browser, id) {
  await browser.$(`.tl-classic-editor ${BOX[id]}`).click();
  await browser.$(`.tl-color-toolbar-floating[data-preset-id="${id}"]`).waitForDisplayed({ timeout: 10_000 });
}

const selectEditorTab = (browser, tab) => browser.$(".tl-tab-select select").selectByAttribute("value", tab);

// A file chosen in the native dialog, uploaded, listed and embedded in the post, which is saved.
async function fileLibraryRoad(browser, id, pagePort, downloads) {
  const page = path.join(downloads, "price-list.html");
  fs.writeFileSync(page, "<!doctype html><title>Prices</title><h1>Price list</h1>");
  await placeCaretAtEnd(browser);
  await browser.$(".tl-insert-select").selectByAttribute("value", "file");
  await browser.$(".tl-file-library").waitForDisplayed({ timeout: 10_000 });
  await until(browser, async () => (await textOf(browser, ".tl-fl-empty")) !== null, "the empty library shows no note");
  await shot(browser, "file-library-empty");
  const answered = answerFileDialog(options.typer, page);
  await browser.$(".tl-fl-upload").click();
  await answered;
  await until(browser, async () => (await textOf(browser, ".tl-fl-row .tl-fl-name")) === "price-list.html", "the uploaded file is not listed", 40_000);
  const rows = await invoke(browser, "query_project_data_api", {
    projectName: SITE, tableName: "file_assets", selectColumns: ["file_hash", "original_name", "extension", "category", "storage_type"], filterColumn: null, filterValue: null,
  });
  assert.equal(rows.ok, true, rows.rejection);
  const [file] = rows.value;
  assert.equal(file?.original_name, "price-list.html", "the file has its row");
  assert.match(await textOf(browser, ".tl-fl-row small"), /^\.html \| 55 B \| /);
  await shot(browser, "file-library-uploaded");
  await browser.$(".tl-fl-row .tl-fl-embed").click();
  await browser.$(".tl-file-library").waitForDisplayed({ reverse: true, timeout: 5000 });
  const link = `https://127.0.0.1:${pagePort}/files/${file.category}/${file.file_hash}.${file.extension}`;
  await until(browser, () => browser.execute((l) => document.querySelector(".tl-classic-editor .tl-app-embed-block iframe")?.getAttribute("src") === l, link), "the file is not embedded");
  await shot(browser, "file-embedded");
  await browser.$(".tl-publish-trigger").moveTo();
  await browser.$('.tl-publish-items [data-action="save"]').click();
  await until(browser, async () => (await storedArticle(browser, id)).content.includes(`src="${link}"`), "the post with the file link was not saved");
  assert.doesNotMatch((await storedArticle(browser, id)).content, /tl-embed-bar|tl-editor-only/, "the block's controls are not stored");
}

// The post's own layout: switched on, given two columns and saved with the post.
async function ownLayoutRoad(browser, id) {
  await selectEditorTab(browser, "layout");
  await browser.$(".tl-article-layout-tab .tl-inheriting").waitForDisplayed({ timeout: 10_000 });
  await shot(browser, "layout-tab-inheriting");
  await browser.$(".tl-article-layout-tab .tl-own-layout").click();
  await browser.$('.tl-layout-editor[data-mode="article"]').waitForDisplayed({ timeout: 10_000 });
  assert.equal(await browser.$(".tl-article-layout-tab .tl-limit-1fr").isDisplayed(), true, "the content-only box shows");
  await browser.$('.tl-layout-editor[data-mode="article"] .tl-column-count[data-count="2"]').click();
  await until(browser, () => browser.execute(() => document.querySelectorAll('.tl-layout-editor[data-mode="article"] .tl-layout-canvas .tl-zone[data-width]').length === 2), "the layout has no two columns");
  await shot(browser, "layout-tab-two-columns");
  await browser.$('.tl-layout-editor[data-mode="article"] .tl-layout-save').click();
  await until(browser, async () => {
    const stored = await storedArticle(browser, id);
    return Number(stored.use_custom_layout) === 1 && JSON.parse(stored.layouts_json ?? "null")?.columns?.length === 2;
  }, "the post's own layout was not saved");
  await shot(browser, "layout-tab-saved");
}

// The post as a direct-HTML page: written, shown in the live frame and the preview window, saved.
async function directHtmlRoad(browser, id) {
  const html = "<!doctype html><html><body><h1 id=\"made\">Made by hand</h1><script>document.body.dataset.ran = 'yes'</script></body></html>";
  await selectEditorTab(browser, "direct_html");
  await browser.$(".tl-direct-html-tab").waitForDisplayed({ timeout: 10_000 });
  await browser.$(".tl-direct-enable").click();
  await browser.$(".tl-direct-text").setValue(html);
  assert.equal(await browser.$(".tl-direct-frame").getAttribute("sandbox"), "allow-scripts");
  await browser.switchFrame(await browser.$(".tl-direct-frame"));
  await until(browser, () => browser.execute(() => document.getElementById("made")?.textContent === "Made by hand" && document.body.dataset.ran === "yes"), "the live frame does not show the page");
  await browser.switchFrame(null);
  await shot(browser, "direct-html-written");
  const before = await browser.getWindowHandles();
  const main = await browser.getWindowHandle();
  await browser.$(".tl-direct-preview").click();
  await until(browser, async () => (await browser.getWindowHandles()).length > before.length, "no preview window opened");
  const preview = (await browser.getWindowHandles()).find((h) => !before.includes(h));
  await browser.switchToWindow(preview);
  // What the preview window shows comes over the preview protocol; here only its opening is checked.
  await until(browser, () => browser.execute(() => document.readyState === "complete"), "the preview window did not load", 20_000);
  await shot(browser, "direct-html-preview-window");
  await browser.closeWindow();
  await browser.switchToWindow(main);
  await browser.$(".tl-direct-save").click();
  let stored = null;
  await until(browser, async () => {
    stored = await storedArticle(browser, id);
    return Number(stored.is_direct_html) === 1 && stored.direct_html === html;
  }, "the direct-HTML page was not saved").catch((error) => {
    throw new Error(`${error.message}: ${JSON.stringify({ is_direct_html: stored?.is_direct_html, direct_html: stored?.direct_html })}`);
  });
  await selectEditorTab(browser, "editor");
  await until(browser, async () => (await textOf(browser, ".tl-direct-locked h3")) !== null, "the standard editor is not locked for a direct-HTML page");
  await shot(browser, "direct-html-saved-editor-locked");
}

// A template made from the hand-made page brings its direct HTML and its own
// layout into a new post through "Load Template".
async function templateRoad(browser, id) {
  const source = await storedArticle(browser, id);
  await selectEditorTab(browser, "editor");
  await browser.$(".tl-save-template").waitForDisplayed({ timeout: 10_000 });
  await browser.$(".tl-save-template").click();
  await browser.sendAlertText("Hand page");
  await browser.acceptAlert();
  await until(browser, async () => ((await textOf(browser, ".tl-toast-message")) ?? "").includes("Hand page"), "the template was not saved");
  await browser.$(".tl-editor-back").click();
  await browser.$(".tl-article-list").waitForDisplayed({ timeout: 10_000 });
  await browser.$(".tl-list-add").click();
  await browser.$('.modal-window-card [data-role="confirm"]').click();
  await browser.$(".tl-classic-editor").waitForDisplayed({ timeout: 15_000 });
  const fresh = await browser.execute(() => Number(localStorage.getItem("cf_active_article_id")));
  assert.notEqual(fresh, id, "no new post was opened");
  await browser.$(".tl-load-template").click();
  const row = browser.$(".tl-template-row*=Hand page");
  await row.waitForDisplayed({ timeout: 10_000 });
  await shot(browser, "template-window");
  await row.$("button").click();
  await browser.acceptAlert();
  await until(browser, () => browser.execute(() => !document.querySelector(".tl-template-window")), "the template window did not close");
  await browser.$(".tl-publish-trigger").moveTo();
  await browser.$('.tl-publish-items [data-action="save"]').click();
  let stored = null;
  await until(browser, async () => {
    stored = await storedArticle(browser, fresh);
    return Number(stored.is_direct_html) === 1;
  }, "the loaded template's page was not saved");
  assert.equal(stored.direct_html, source.direct_html, "the template's direct HTML did not reach the post");
  assert.equal(Number(stored.use_custom_layout), 1, "the template's own layout did not reach the post");
  assert.deepEqual(JSON.parse(stored.layouts_json ?? "null")?.columns?.length, JSON.parse(source.layouts_json).columns.length, "the post uses a layout it lacks");
  await shot(browser, "template-loaded");
}

let failed = false;
try {
  const pagePort = await freePort();
  await new Promise((ok) => pageServer.listen(pagePort, "127.0.0.1", ok));
  const cardUrl = `http://127.0.0.1:${pagePort}/article`;
  const [started, { en, ja, getInitialBlogData }] = await Promise.all([
    startProgramSession(options, { prefix: "quorvane-e2e-editor-", extraEnv: { GTK_USE_PORTAL: "0" } }),
    loadInterfaceModules(options),
  ]);
  session = started;
  let browser = session.browser;
  const media = path.join(session.roaming, `blog_${SITE}`, "assets", "media");
  const variants = path.join(session.temp, "state", "com.quorvane.app", `build_${SITE}`, "assets", "media");
  const downloads = path.join(session.temp, "downloads");
  fs.mkdirSync(downloads, { recursive: true });
  const png = (await sharp({ create: { width: 1600, height: 1000, channels: 3, background: { r: 30, g: 120, b: 200 } } }).png().toBuffer()).toString("base64");

  // The site's own domain is the loopback page server, so file links name no outside host.
  const blogData = getInitialBlogData("Editor site", "en");
  blogData.custom_site_data = { ...(blogData.custom_site_data ?? {}), CUSTOM_DOMAIN: `127.0.0.1:${pagePort}` };
  await openNewSite(browser, { lang: "en", site: SITE, blogData });

  // The list: four sub-tabs, the articles of the new site.
  await browser.$(".tl-article-list").waitForDisplayed({ timeout: 15_000 });
  assert.deepEqual(await browser.execute(() => [...document.querySelectorAll(".btn-subtab")].map((b) => b.dataset.subTab)), ["articles", "drafts", "special", "templates"]);
  await browser.$('.btn-subtab[data-sub-tab="drafts"]').click();
  await until(browser, async () => (await textOf(browser, ".tl-list-header h3")) === en.LABEL_DRAFT_ARTICLES, "the drafts tab did not open");
  await shot(browser, "list");

  // A new post through the add button and its confirmation.
  await browser.$(".tl-list-add").click();
  await browser.$('.modal-window-card [data-role="confirm"]').click();
  await browser.$(".tl-classic-editor").waitForDisplayed({ timeout: 15_000 });
  await until(browser, () => browser.execute(() => document.querySelector(".tl-classic-editor").textContent.includes("Write your content here")), "the new post's body is not shown");
  const id = await browser.execute(() => Number(localStorage.getItem("cf_active_article_id")));

  await browser.$("#tl-editor-title").setValue(`Title ${HOSTILE}`);
  await browser.$(".tl-classic-editor p").click();
  await placeCaretAtEnd(browser);
  // The area fills its pane below a short body, also once a body that opened
  // far longer than the pane is replaced by a short one (as a discarded draft
  // puts the stored text back): a click below the text still lands in it.
  const areaFillsPane = () => browser.execute(() => {
    const pane = document.querySelector(".tl-editor-scroll");
    const style = getComputedStyle(pane);
    const inside = pane.clientHeight - parseFloat(style.paddingTop) - parseFloat(style.paddingBottom);
    return document.querySelector(".tl-classic-editor").getBoundingClientRect().height >= inside - 1;
  });
  assert.equal(await areaFillsPane(), true, "the area does not fill the pane below the new post's body");
  const shortBody = await browser.execute(() => document.querySelector(".tl-classic-editor").innerHTML);
  await browser.execute(() => {
    document.querySelector(".tl-classic-editor").innerHTML += Array.from({ length: 400 }, (_, i) => `<p>Line ${i} of a long body.</p>`).join("");
  });
  // Through the layout tab and back, the editor's columns open again around the long body.
  await selectEditorTab(browser, "layout");
  await browser.$(".tl-editor-layout-tab").waitForDisplayed({ timeout: 10_000 });
  await selectEditorTab(browser, "editor");
  await until(browser, () => browser.execute(() => document.querySelector(".tl-classic-editor")?.textContent.includes("Line 399")), "the long body did not open again");
  await browser.execute((body) => {
    document.querySelector(".tl-classic-editor").innerHTML = body;
    return new Promise((shown) => requestAnimationFrame(() => setTimeout(shown, 0)));
  }, shortBody);
  assert.equal(await areaFillsPane(), true, "the area does not fill the pane below a body that became short");
  await placeCaretAtEnd(browser);
  await browser.keys(["Enter"]);
  await browser.keys("Plain and bold words");
  await shot(browser, "typed");
  await browser.execute(() => {
    const text = [...document.querySelectorAll(".tl-classic-editor p")].find((p) => p.textContent.includes("bold words")).firstChild;
    const range = document.createRange();
    range.setStart(text, text.data.indexOf("bold"));
    range.setEnd(text, text.data.indexOf("bold") + 4);
    document.getSelection().removeAllRanges();
    document.getSelection().addRange(range);
  });
  await browser.$('.tl-editor-toolbar [data-command="bold"]').click();
  await until(browser, () => browser.execute(() => /<b>bold<\/b>/.test(document.querySelector(".tl-classic-editor").innerHTML)), "bold was not applied");
  await shot(browser, "typed-and-bold");

  // HTML mode and back keep the space between two inline elements: "a b" never reads "ab".
  await browser.$(".tl-mode-html").click();
  await browser.$(".tl-html-editor").waitForDisplayed({ timeout: 5000 });
  await browser.execute(() => {
    const area = document.querySelector(".tl-html-editor");
    area.value += "\n<p class=\"tl-spaced\"><b>a</b> <i>b</i></p>";
    area.dispatchEvent(new Event("input", { bubbles: true }));
  });
  await browser.$(".tl-mode-visual").click();
  await until(browser, () => browser.execute(() => document.querySelector(".tl-classic-editor .tl-spaced")?.textContent === "a b"), "the visual editor does not read \"a b\"");
  await browser.$(".tl-mode-html").click();
  await until(browser, () => browser.execute(() => (document.querySelector(".tl-html-editor")?.value ?? "").includes("<b>a</b> <i>b</i>")), "HTML mode dropped the space between the inline elements");
  await shot(browser, "html-mode");
  await browser.$(".tl-mode-visual").click();
  await until(browser, () => browser.execute(() => document.querySelector(".tl-classic-editor .tl-spaced")?.textContent === "a b"), "the space is lost after a second switch");

  // A pasted PNG becomes a stored asset shown by its hash.
  await placeCaretAtEnd(browser);
  await paste(browser, "png", png);
  await until(browser, () => browser.execute(() => !!document.querySelector(".tl-classic-editor img[data-hash][src]")), "the pasted image was not inserted", 30_000);
  const hash = await browser.execute(() => document.querySelector(".tl-classic-editor img[data-hash]").dataset.hash);
  assert.match(hash, /^[0-9a-f]{16}$/);
  assert.ok(fs.existsSync(path.join(media, `${hash}.png`)), "the pasted original is in the media folder");

  // A pasted address becomes a link card from the loopback page.
  await placeCaretAtEnd(browser);
  await paste(browser, "text", cardUrl);
  await until(browser, () => browser.execute(() => !!document.querySelector(".tl-classic-editor .tl-editor-block a[href]")), "no link card", 20_000);
  assert.equal(await textOf(browser, ".tl-classic-editor .tl-editor-block a"), CARD_TITLE);
  await shot(browser, "image-and-card");

  // Each preset, inserted and changed through its toolbar.
  await insertPreset(browser, "accordion");
  await openPanel(browser, "accordion");
  await browser.$('.tl-color-toolbar-floating [data-tl-action="accordion-title"]').setValue("Questions");
  await until(browser, async () => (await textOf(browser, ".tl-classic-editor .tl-accordion-title")) === "\u200bQuestions".trim(), "the accordion title did not follow");
  await shot(browser, "accordion");
  await insertPreset(browser, "simple_list");
  await openPanel(browser, "simple_list");
  await browser.$('.tl-color-toolbar-floating [data-tl-action="list-style"]').selectByAttribute("value", "check");
  await until(browser, () => browser.execute(() => document.querySelectorAll(".tl-classic-editor .tl-simple-list .tl-check-mark").length === 3), "the list did not turn into a checklist");
  await shot(browser, "simple-list");
  await insertPreset(browser, "textbox");
  await openPanel(browser, "textbox");
  await browser.$(`.tl-color-toolbar-floating [data-tl-action="color"][data-bg="#fef2f2"]`).click();
  await until(browser, () => browser.execute(() => document.querySelector('.tl-classic-editor [data-preset-id="textbox"].tl-inline-color-box').style.background.includes("254, 242, 242")), "the text box colour did not change");
  await shot(browser, "textbox");
  await insertPreset(browser, "toc");
  await openPanel(browser, "toc");
  await browser.$('.tl-color-toolbar-floating [data-tl-action="toc-depth"]').selectByAttribute("value", "h2");
  await until(browser, () => browser.execute(() => document.querySelector('.tl-classic-editor [data-preset-id="toc"]').dataset.tocDepth === "h2"), "the depth did not change");
  assert.ok((await textOf(browser, ".tl-classic-editor .tl-inline-toc-box .tl-toc-content")).includes("Heading"), "the table of contents lists the heading");
  await shot(browser, "toc");
  await browser.$("#tl-editor-title").click();

  // The sidebar: slug behind its lock (a post never published opens it
  // without a question: no link to it can break), date, a term and the excerpt.
  await browser.$(".tl-slug-change").click();
  await browser.$(".tl-side-slug").waitForEnabled({ timeout: 5_000 });
  await browser.$(".tl-side-slug").setValue("my-first-post");
  await browser.execute(() => {
    const date = document.querySelector(".tl-side-date");
    date.value = "2026-03-04";
    date.dispatchEvent(new Event("input", { bubbles: true }));
  });
  const termField = browser.$('.tl-taxonomy[data-taxonomy="tag"] .tl-term-input');
  await termField.setValue("alpha");
  await browser.keys(["Enter"]);
  await termField.setValue(HOSTILE);
  await browser.keys(["Enter"]);
  await until(browser, () => browser.execute(() => document.querySelectorAll(".tl-chip").length === 2), "the terms were not added");
  await browser.$(".tl-side-excerpt").setValue("A short summary.");
  await shot(browser, "sidebar");

  // Beside the save's spinner, the count of the post's images made, as the save makes their variants.
  await browser.execute(() => {
    window.__e2eImagesMade = [];
    new MutationObserver(() => {
      const text = document.querySelector(".tl-saving-progress .tl-work-count")?.textContent;
      if (text && !window.__e2eImagesMade.includes(text)) window.__e2eImagesMade.push(text);
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
  await browser.$(".tl-publish-trigger").moveTo();
  await browser.$('.tl-publish-items [data-action="save"]').click();
  await until(browser, async () => (await textOf(browser, ".tl-toast-message")) === en.SAVED_TEMPORARILY, "no save toast");
  const imagesMade = await browser.execute(() => window.__e2eImagesMade);
  const madeOf = (completed) => en.PROGRESS_IMAGES_MADE.replace("{completed}", completed).replace("{total}", 1);
  assert.ok(imagesMade.length > 0 && imagesMade.every((text) => [madeOf(0), madeOf(1)].includes(text)), `the save showed no count of its image made: ${JSON.stringify(imagesMade)}`);
  const saved = await storedArticle(browser, id);
  assert.equal(saved.slug, "my-first-post");
  assert.equal(saved.excerpt, "A short summary.");
  assert.deepEqual(saved.taxonomies.tag, ["alpha", HOSTILE]);
  assert.match(saved.content, new RegExp(`<img data-hash="${hash}"`));
  assert.doesNotMatch(saved.content, /tl-editor-only|contenteditable|active-editing-block|src="asset:/);
  for (const preset of ["accordion", "simple_list", "textbox", "toc"]) assert.match(saved.content, new RegExp(`data-preset-id="${preset}"`));
  assert.ok(fs.existsSync(variants) && fs.readdirSync(variants).some((f) => f.startsWith(`${hash}_`) && f.endsWith(".webp")), "the saved image has its size variants on disk");
  assert.equal(new Date(saved.date * 1000).toISOString().slice(0, 10), "2026-03-04");
  await shot(browser, "saved");

  // A change left unsaved is kept as a local draft and offered after a reload.
  await placeCaretAtEnd(browser);
  await browser.keys("An unsaved line");
  await until(browser, () => browser.execute((key) => (localStorage.getItem(key) ?? "").includes("An unsaved line"), `cf_backup_${SITE}_${id}`), "the unsaved line was not kept as a draft");
  await browser.refresh();
  await pageReady(browser);
  await browser.$(".tl-draft-banner").waitForDisplayed({ timeout: 20_000 });
  await shot(browser, "draft-banner");
  await browser.$(".tl-draft-diff").click();
  await browser.$(".tl-diff-card").waitForDisplayed({ timeout: 5000 });
  await until(browser, () => browser.execute(() => [...document.querySelectorAll(".tl-diff-right-pane .tl-diff-line-changed")].some((l) => l.textContent.includes("An unsaved line"))), "the change view does not show the added line");
  assert.deepEqual([await textOf(browser, ".tl-diff-cross"), await textOf(browser, '.tl-diff-footer [data-role="close"]')], [`✕ ${en.CLOSE_BTN}`, en.BTN_CLOSE], "one close mark each");
  assert.doesNotMatch(await textOf(browser, ".tl-diff-body"), /\.tl-accordion|display:\s*block/, "the accordion's style sheet is not shown as text");
  // The panes fade in once scrolled to the first change; the picture waits for them.
  await until(browser, () => browser.execute(() => getComputedStyle(document.querySelector(".tl-diff-panes")).opacity === "1"), "the change view's panes were not shown");
  await shot(browser, "diff");
  await browser.$('.tl-diff-footer [data-role="confirm"]').click();
  await until(browser, () => browser.execute(() => document.querySelector(".tl-classic-editor").textContent.includes("An unsaved line")), "the draft was not restored");
  await shot(browser, "restored");
  await browser.$(".tl-publish-trigger").moveTo();
  await browser.$('.tl-publish-items [data-action="save"]').click();
  await until(browser, async () => (await storedArticle(browser, id)).content.includes("An unsaved line"), "the restored draft was not saved");
  const beforeRestart = (await storedArticle(browser, id)).content;

  // Back to the list: the hostile title shows as text and ran nowhere.
  await browser.$(".tl-editor-back").click();
  await browser.$(".tl-article-list").waitForDisplayed({ timeout: 10_000 });
  await until(browser, () => browser.execute(() => [...document.querySelectorAll(".tl-row-title-link")].some((b) => b.textContent.includes("onerror"))), "the post is not listed");
  assert.equal(await browser.execute(() => window.__hostileRan ?? null), null);
  await shot(browser, "list-after-save");

  // Templates: a new one starts from one heading and its text, and the
  // batch's Publish changes the checked template itself.
  await browser.$('.btn-subtab[data-sub-tab="templates"]').click();
  await until(browser, async () => (await textOf(browser, ".tl-list-header h3")) === en.LABEL_TEMPLATES_TAB, "the templates tab did not open");
  await browser.$(".tl-list-add").click();
  await browser.$('.modal-window-card [data-role="confirm"]').click();
  await browser.$(".tl-classic-editor").waitForDisplayed({ timeout: 15_000 });
  await until(browser, () => browser.execute(() => document.querySelectorAll(".tl-classic-editor h2").length === 1), "the new template's body has no single heading");
  assert.deepEqual(await browser.execute(() => [document.querySelector(".tl-classic-editor h2").textContent, document.querySelectorAll(".tl-classic-editor p h2").length]), [en.NEW_ARTICLE_TITLE, 0]);
  await shot(browser, "new-template");
  await browser.$(".tl-editor-back").click();
  // The site's only template is the new one.
  const templateBox = browser.$('.tl-list-row[data-article-type="3"] .tl-row-select');
  await templateBox.waitForDisplayed({ timeout: 10_000 });
  const templateId = Number(await browser.$('.tl-list-row[data-article-type="3"]').getAttribute("data-article-id"));
  await templateBox.click();
  await browser.$('[data-batch="publish"]').click();
  await until(browser, async () => (await textOf(browser, ".tl-toast-message")) === en.TOAST_BATCH_UPDATE_SUCCESS, "no batch toast");
  const template = await invoke(browser, "get_article_details_with_assets_api", { projectName: SITE, articleId: templateId, articleType: 3 });
  assert.equal(template.ok, true, template.rejection);
  assert.equal(Number(template.value.article.status), 1, "the batch did not publish the template");
  await shot(browser, "template-published");
  await browser.$('.btn-subtab[data-sub-tab="drafts"]').click();
  await until(browser, async () => (await textOf(browser, ".tl-list-header h3")) === en.LABEL_DRAFT_ARTICLES, "the drafts tab did not open again");

  // After a restart the post opens and saves back to the same stored text.
  await session.restart();
  browser = session.browser;
  await browser.$(".tl-article-list").waitForDisplayed({ timeout: 20_000 });
  await browser.$(`.tl-list-row[data-article-id="${id}"] .tl-row-edit`).click();
  await browser.$(".tl-classic-editor").waitForDisplayed({ timeout: 15_000 });
  await until(browser, () => browser.execute(() => !!document.querySelector(".tl-classic-editor img[data-hash][src]")), "the image has no preview after the restart");
  await browser.$(".tl-publish-trigger").moveTo();
  await browser.$('.tl-publish-items [data-action="save"]').click();
  await until(browser, async () => (await textOf(browser, ".tl-toast-message")) === en.SAVED_TEMPORARILY, "no save toast after the restart");
  assert.equal((await storedArticle(browser, id)).content, beforeRestart, "the post reads back identically");
  assert.equal(await browser.execute(() => window.__hostileRan ?? null), null);
  await shot(browser, "after-restart");
  await largePhotoSaveShowsItsCount(browser, en, ja, id);
  await byteListPastTheLimitIsRefused(browser);

  await fileLibraryRoad(browser, id, pagePort, downloads);
  await ownLayoutRoad(browser, id);
  await directHtmlRoad(browser, id);
  await templateRoad(browser, id);

  console.log("e2e: editor passed");
} catch (error) {
  failed = true;
  console.error("e2e: failed:", error);
  const current = session?.browser;
  try {
    console.error("e2e: open dialog:", await current?.getAlertText().catch(() => "none"));
    await current?.acceptAlert().catch(() => {});
    if (current) await shot(current, "failure");
  } catch {}
} finally {
  disarm();
  await session?.browser.deleteSession().catch(() => {});
  session?.cleanUp(failed);
  pageServer.close();
}
process.exit(failed ? 1 : 0);
