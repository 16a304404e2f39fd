// The media library, the image editor, the layout editor and the block
// manager in the real program under Xvfb, driven by WebKitWebDriver the way a
// person uses them: clicks, typing, drags and the native file dialog (typed
// into by x_type_path). Commands are called only to set up or check state.
// One program start, then one restart to read the saved layout back.
//
//   node layout.e2e.mjs --program P --webdriver W --typer T --node-modules N --ui U --artefacts A

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { pathToFileURL } from "node:url";

import {
  acceptAlert, invoke as invokeIn, loadInterfaceModules, pageReady, parseOptions, recordToasts, screenshots, startHardStop, startProgramSession,
  waitForAlert, waitForToast,
} from "./program_session.mjs";
import { answerFileDialog } from "./webdriver_support.mjs";

const options = parseOptions();
let session = null;
const disarm = startHardStop(270_000, () => session?.cleanUp(true));

const sharp = (await import(pathToFileURL(path.join(options["node-modules"], "sharp/dist/index.mjs")))).default;

const SITE = "layout-site";
let photos = "";
let browser = null;
const screenshot = screenshots(options.artefacts, "layout");
const shot = (name) => screenshot(browser, name);

async function makePhotos() {
  const photo = (file, width, height, rgb) =>
    sharp({ create: { width, height, channels: 3, background: rgb } })
      .composite([{ input: { create: { width: Math.floor(width / 3), height: Math.floor(height / 3), channels: 3, background: { r: 255, g: 255, b: 255 } } }, left: 20, top: 20 }])
      .jpeg({ quality: 90 })
      .toFile(path.join(photos, file));
  await photo("wide-photo.jpg", 1000, 500, { r: 30, g: 90, b: 200 });
  await photo("used-photo.jpg", 640, 480, { r: 200, g: 60, b: 40 });
  await photo("spare-photo.jpg", 480, 640, { r: 40, g: 160, b: 80 });
}

async function mustInvoke(command, args) {
  const answer = await invokeIn(browser, command, args);
  assert.equal(answer.ok, true, `${command}: ${answer.rejection}`);
  return answer.value;
}

const $ = (selector) => browser.$(selector);
const texts = (selector) => browser.execute((s) => [...document.querySelectorAll(s)].map((e) => e.textContent.trim()), selector);
const attrs = (selector, name) => browser.execute((s, n) => [...document.querySelectorAll(s)].map((e) => e.getAttribute(n)), selector, name);

async function click(selector) {
  const element = await $(selector);
  await element.waitForClickable({ timeout: 10_000, timeoutMsg: `${selector} is not clickable` });
  await element.click();
}

async function waitFor(condition, message, timeout = 10_000) {
  await browser.waitUntil(condition, { timeout, timeoutMsg: message });
}

// A pressed pointer moved in small steps, so each step reaches the page.
// It takes the element near its top, or at its middle (below a narrow
// block's delete button).
async function drag(selector, dx, dy, steps = 12, { middle = false } = {}) {
  const element = await $(selector);
  await element.waitForDisplayed({ timeout: 10_000 });
  const box = await browser.execute((s, atMiddle) => {
    document.querySelector(s).scrollIntoView({ block: "center", inline: "center" });
    const r = document.querySelector(s).getBoundingClientRect();
    return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + (atMiddle ? r.height / 2 : Math.min(r.height / 2, 20))) };
  }, selector, middle);
  const actions = browser.action("pointer", { parameters: { pointerType: "mouse" } }).move({ x: box.x, y: box.y }).down({ button: 0 }).pause(30);
  for (let i = 1; i <= steps; i++) actions.move({ x: Math.round(box.x + (dx * i) / steps), y: Math.round(box.y + (dy * i) / steps), duration: 20 });
  await actions.up({ button: 0 }).perform();
  await browser.releaseActions().catch(() => {});
}

const canvasRows = () =>
  browser.execute(() =>
    [...document.querySelectorAll(".tl-layout-canvas .tl-zone")].map((zone) => ({
      zone: zone.dataset.zone,
      width: zone.dataset.width ?? null,
      rows: [...zone.querySelectorAll(":scope > .tl-layout-row")].map((row) => [...row.querySelectorAll(":scope > .tl-layout-block")].map((b) => b.dataset.blockId)),
    })),
  );

async function storedSiteLayout() {
  return JSON.parse(await mustInvoke("load_article_layout_api", { projectName: SITE, articleId: -1 }));
}

async function openLibraryFromContentBlock() {
  await click('.tl-layout-block[data-block-id="content-block-1"]');
  await $(".tl-block-settings-title").waitForDisplayed({ timeout: 10_000 });
  await $("#tl-edit-content-type").selectByAttribute("value", "image");
  await click("#tl-edit-content-image-select");
  await $(".tl-media-library .tl-modal-card").waitForDisplayed({ timeout: 10_000 });
}

async function importThroughLibrary(file) {
  const answered = answerFileDialog(options.typer, path.join(photos, file));
  await click(".tl-media-upload");
  await answered;
  // The imported image is chosen at once and opens in the image editor; on a
  // busy machine the import itself takes a while.
  await $(".tl-image-editor .tl-modal-card").waitForDisplayed({ timeout: 40_000 });
  await waitFor(async () => Number(await $(".tl-editor-stage").getAttribute("data-image-width")) > 0, "the image did not load in the editor");
}

const mediaItems = async () => (await mustInvoke("get_db_media_assets_api", { projectName: SITE, limit: 50, offset: 0, sortBy: null, order: null, search: null })) ?? [];

async function mediaRoad(en) {
  await openLibraryFromContentBlock();
  await shot("media-library-empty");
  assert.deepEqual(await texts(".tl-media-empty"), [en.MEDIA_LIB_EMPTY]);

  // 1: the wide photo, cropped to the eyecatch preset and saved.
  await importThroughLibrary("wide-photo.jpg");
  await shot("image-editor-opened");
  const eyecatch = await browser.execute(() => [...document.querySelectorAll(".tl-editor-preset option")].findIndex((o) => o.textContent.includes("Eyecatch") || o.textContent.includes("Eye-catch")));
  assert.ok(eyecatch > 0, "the eyecatch preset is offered");
  await $(".tl-editor-preset").selectByIndex(eyecatch);
  const crop = await browser.execute(() => ["x", "y", "w", "h"].map((k) => Number(document.querySelector(`.tl-crop-${k}`).value)));
  assert.deepEqual(crop, [24, 0, 952, 500], "the eyecatch crop of a 1000 x 500 photo");
  assert.deepEqual([await $(".tl-resize-w").getValue(), await $(".tl-resize-h").getValue()], ["1200", "630"]);
  await shot("image-editor-eyecatch");
  await click(".tl-editor-apply");
  await $(".tl-image-editor").waitForDisplayed({ reverse: true, timeout: 20_000 });
  const items = await mediaItems();
  const edited = items.find((i) => /_cropped/.test(i.original_filename ?? ""));
  assert.ok(edited, `the edited image is in the library: ${JSON.stringify(items)}`);
  const size = await sharp(edited.absolute_path).metadata();
  assert.deepEqual([size.width, size.height], [1200, 630], "the stored image has the eyecatch size");
  await shot("content-block-with-image");

  // 2 and 3: two more photos; the editor is closed without a change.
  for (const file of ["used-photo.jpg", "spare-photo.jpg"]) {
    await click("#tl-edit-content-image-select");
    await $(".tl-media-library .tl-modal-card").waitForDisplayed({ timeout: 10_000 });
    await importThroughLibrary(file);
    await click(".tl-editor-close");
    await $(".tl-image-editor").waitForDisplayed({ reverse: true, timeout: 10_000 });
  }
  const all = await mediaItems();
  const used = all.find((i) => i.original_filename === "used-photo.jpg");
  const spare = all.find((i) => i.original_filename === "spare-photo.jpg");
  assert.ok(used && spare, `both photos are imported: ${JSON.stringify(all)}`);

  // An article that shows the second photo (set up directly).
  const home = (await mustInvoke("get_article_details_with_assets_api", { projectName: SITE, articleId: 0, articleType: 0 })).article;
  await mustInvoke("save_article_and_assets_api", {
    projectName: SITE,
    article: { id: 0, slug: home.slug ?? "", title: home.title, content: `<p>Photo</p><img data-hash="${used.asset_hash}" alt="">`, status: 1, article_type: 0 },
  });

  await click("#tl-edit-content-image-select");
  await $(".tl-media-library .tl-modal-card").waitForDisplayed({ timeout: 10_000 });
  await waitFor(async () => (await attrs(".tl-media-card", "data-file")).length === 3, "the library lists the three images");
  await shot("media-library-three");

  // The used photo is refused with the articles named; its card stays.
  await click(`.tl-media-card[data-file="${used.file_name}"] .tl-media-delete`);
  assert.match(await acceptAlert(browser), /permanently delete/);
  const refusal = await acceptAlert(browser);
  assert.ok(refusal.startsWith(en.ALERT_DELETE_FILE_FAILED + en.ERR_ASSET_IN_USE) && refusal.includes("\n  - "), refusal);
  // The kind of use is said in words, not as the backend's name for it.
  assert.ok(refusal.endsWith(` (${en.ASSET_USED_IN_BODY})`) && !refusal.includes("using_"), refusal);
  await shot("media-delete-refused");
  assert.ok((await attrs(".tl-media-card", "data-file")).includes(used.file_name));

  // The spare photo is unused: the filter lists it and it is deleted.
  await $(".tl-media-filter").selectByAttribute("value", "unused");
  // The list shown before the filter applies holds the spare photo too: wait
  // for the filtered list itself, the spare one in and the used one out.
  await waitFor(async () => {
    const files = await attrs(".tl-media-card", "data-file");
    return files.includes(spare.file_name) && !files.includes(used.file_name);
  }, "the unused filter lists the spare photo and not the used one");
  await shot("media-library-unused");
  await click(`.tl-media-card[data-file="${spare.file_name}"] .tl-media-delete`);
  await acceptAlert(browser);
  await waitForToast(browser, en.MEDIA_LIB_DELETED_TOAST);
  await waitFor(async () => !(await attrs(".tl-media-card", "data-file")).includes(spare.file_name), "the deleted card is gone");
  assert.equal((await mediaItems()).some((i) => i.asset_hash === spare.asset_hash), false, "its row is gone");
  assert.equal(fs.existsSync(spare.absolute_path), false, "its file is gone");
  await shot("media-deleted-unused");
  await click(".tl-media-library .tl-modal-x");
}

async function placeAt(insertSelector, typeId, number = null) {
  await click(insertSelector);
  await $(".tl-block-manager .tl-modal-card").waitForDisplayed({ timeout: 10_000 });
  const card = `.tl-bm-card[data-type="${typeId}"]`;
  await $(card).waitForDisplayed({ timeout: 10_000 });
  if (number !== null) await $(`${card} .tl-bm-number`).selectByAttribute("value", String(number));
  await click(`${card} .tl-bm-place-btn`);
  await $(".tl-block-manager").waitForDisplayed({ reverse: true, timeout: 10_000 });
}

async function layoutRoad(en) {
  await click(".tl-tab-global");
  await click('.tl-column-count[data-count="3"]');
  await waitFor(async () => (await canvasRows()).filter((z) => z.width).length === 3, "three columns");
  await shot("layout-three-columns");

  // A block placed beside the first column's block, then swapped with it by drag.
  await placeAt('[data-zone="0"] .tl-insert-side[data-direction="right"][data-row="0"]', "toc");
  let zones = await canvasRows();
  assert.deepEqual(zones.find((z) => z.zone === "0").rows[0], ["recent-posts-2", "toc-1"]);
  // Dragged onto its neighbour, however wide the canvas draws the column.
  const apart = await browser.execute(() => {
    const centre = (id) => { const r = document.querySelector(`[data-zone="0"] .tl-layout-block[data-block-id="${id}"]`).getBoundingClientRect(); return r.left + r.width / 2; };
    return Math.round(centre("recent-posts-2") - centre("toc-1"));
  });
  await drag('[data-zone="0"] .tl-layout-block[data-block-id="toc-1"]', apart, 0, 12, { middle: true });
  await waitFor(async () => (await canvasRows()).find((z) => z.zone === "0").rows[0][0] === "toc-1", "the two blocks swapped");
  await shot("layout-swapped");

  // A row of the last column dragged above the one before it.
  const before = (await canvasRows()).find((z) => z.zone === "2").rows.map((r) => r[0]);
  await drag('[data-zone="2"] .tl-layout-block[data-block-id="taxonomy-1"]', 0, -90);
  await waitFor(async () => (await canvasRows()).find((z) => z.zone === "2").rows.map((r) => r[0]).indexOf("taxonomy-1") < before.indexOf("taxonomy-1"), "the row moved up");

  // The canvas is the site drawn to fit its pane, with no sideways scroll.
  const [scale, sideways] = await browser.execute(() => {
    const pane = document.querySelector(".tl-layout-canvas-pane");
    return [Number(document.querySelector(".tl-layout-canvas").dataset.scale), pane.scrollWidth - pane.clientWidth];
  });
  assert.ok(scale > 0 && scale <= 1, `the canvas is drawn at ${scale}`);
  assert.ok(sideways <= 1, `the canvas pane scrolls sideways by ${sideways}px`);

  // The first column widened with its grip: 60 of the site's pixels, drawn at the canvas's scale.
  await drag('[data-zone="0"] .tl-grip-right', Math.round(60 * scale), 0, 6);
  const width = await $('[data-zone="0"]').getAttribute("data-width");
  assert.match(width, /^\d+px$/);
  assert.ok(Number.parseInt(width, 10) >= 290 && Number.parseInt(width, 10) <= 310, `the first column is about 300px wide: ${width}`);
  await shot("layout-resized");

  // A named layout, then the save.
  await click(".tl-save-named");
  await waitForAlert(browser);
  await browser.sendAlertText("Three Cols!");
  await browser.acceptAlert();
  assert.equal(await acceptAlert(browser), en.ALERT_REGISTER_SUCCESS);
  await click(".tl-layout-save");
  await waitForToast(browser, en.TOAST_SAVE_LAYOUT_SUCCESS);
  const saved = await canvasRows();
  const stored = await storedSiteLayout();
  assert.deepEqual(stored.columns.map((c) => c.width), saved.filter((z) => z.width).map((z) => z.width));
  await shot("layout-saved");
  return saved;
}

async function blockRoad(en) {
  // Create a new content block instance, place it, configure it, delete it.
  await click('[data-zone="footer"] .tl-insert-row[data-row="1"]');
  await $(".tl-block-manager .tl-modal-card").waitForDisplayed({ timeout: 10_000 });
  await click(".tl-bm-tab-manage");
  await $(".tl-bm-create-type").selectByAttribute("value", "content-block");
  await click(".tl-bm-create-submit");
  await waitForToast(browser, en.TOAST_BLOCK_CREATED_SUCCESS.replace("{id}", "content-block-2"));
  await shot("block-created");
  await click(".tl-bm-tab-place");
  const card = '.tl-bm-card[data-type="content-block"]';
  await $(`${card} .tl-bm-number`).waitForDisplayed({ timeout: 10_000 });
  await $(`${card} .tl-bm-number`).selectByAttribute("value", "2");
  await click(`${card} .tl-bm-place-btn`);
  await $(".tl-block-manager").waitForDisplayed({ reverse: true, timeout: 10_000 });
  await click('.tl-layout-block[data-block-id="content-block-2"]');
  await $("#tl-edit-content-text").waitForDisplayed({ timeout: 10_000 });
  await $("#tl-edit-content-text").setValue("Configured in its panel");
  await waitFor(async () => (await $('.tl-layout-block[data-block-id="content-block-2"] .tl-block-preview').getText()).includes("Configured in its panel"), "the canvas shows the new setting");
  await shot("block-configured");

  await click('[data-zone="header"] .tl-insert-row[data-row="0"]');
  await $(".tl-block-manager .tl-modal-card").waitForDisplayed({ timeout: 10_000 });
  await click(".tl-bm-tab-manage");
  await $(".tl-bm-delete-type").selectByAttribute("value", "content-block");
  await $(".tl-bm-delete-number").selectByAttribute("value", "2");
  await click(".tl-bm-delete-submit");
  assert.equal(await acceptAlert(browser), en.CONFIRM_DELETE_BLOCK_INSTANCE.replace("{id}", "content-block-2"));
  await waitForToast(browser, en.TOAST_BLOCK_DELETED_SUCCESS);
  await shot("block-deleted");
  await click(".tl-bm-foot button");
  await waitFor(async () => !(await browser.$('.tl-layout-block[data-block-id="content-block-2"]').isExisting()), "the deleted instance left the canvas");
  const instances = await mustInvoke("load_block_instance_api", { projectName: SITE, blockType: "content-block", instanceNumber: 2 });
  assert.equal(instances, null, "the instance is gone from the database");
}

const PROBE_TEMPLATE = `<!-- BLOCK_NAME: Probe -->
<!-- ALLOWED_AREA: any -->
<!-- LAYOUT_PREVIEW --><div class="probe-preview">Probe {{metadata.probe}}</div><!-- /LAYOUT_PREVIEW -->
<!-- EDITOR_UI -->
<div id="probe-panel">probing</div>
<script>
(function () {
  var results = [];
  try { window.parent.__QUORVANE__.invoke("get_local_projects"); results.push("bridge:reached"); } catch (e) { results.push("bridge:blocked:" + e.name); }
  try { var title = parent.document.title; results.push("document:reached:" + title); } catch (e) { results.push("document:blocked:" + e.name); }
  var text = results.join(" ");
  document.getElementById("probe-panel").textContent = text;
  parent.postMessage({ type: "CMS_BLOCK_METADATA_UPDATE", blockId: window.__CURRENT_BLOCK_ID__, key: "probe", value: text }, "*");
  parent.postMessage({ type: "CMS_BLOCK_METADATA_UPDATE", blockId: "profile-1", key: "profile_name", value: "forged" }, "*");
})();
</script>
<!-- /EDITOR_UI -->
<div class="probe">{{metadata.probe}}</div>`;

async function customPanelRoad(en) {
  await placeAt('[data-zone="1"] .tl-insert-row[data-row="0"]', "userblock-probe");
  await click('.tl-layout-block[data-block-id="userblock-probe-1"]');
  await $(".tl-block-panel-frame").waitForDisplayed({ timeout: 10_000 });
  assert.equal(await $(".tl-block-panel-frame").getAttribute("sandbox"), "allow-scripts");
  // The name as the label holds it: in a narrow column it breaks after a hyphen.
  const probeName = () => browser.execute(() => document.querySelector('.tl-layout-block[data-block-id="userblock-probe-1"] .tl-block-label')?.textContent ?? "");
  await waitFor(async () => (await probeName()) === "userblock-probe-1", "the probe is placed");
  await browser.switchFrame(await $(".tl-block-panel-frame"));
  await waitFor(async () => (await $("#probe-panel").getText()) !== "probing", "the panel script ran");
  const report = await $("#probe-panel").getText();
  await browser.switchFrame(null);
  assert.match(report, /bridge:blocked:SecurityError/, report);
  assert.match(report, /document:blocked:SecurityError/, report);
  await shot("custom-panel-sandboxed");
  await click(".tl-layout-save");
  await waitForToast(browser, en.TOAST_SAVE_LAYOUT_SUCCESS);
  const stored = await storedSiteLayout();
  const probe = stored.blocks.find((b) => b.id === "userblock-probe-1");
  assert.equal(probe?.metadata?.probe, report, "the panel's own setting arrived through the message bridge");
  const profile = stored.blocks.find((b) => b.id === "profile-1");
  assert.notEqual(profile?.metadata?.profile_name, "forged", "a framed panel cannot set another block's settings");
}

// Leaving the layout page and coming back: the editor opens with the texts
// it read before and then shows the template as the store holds it now, here
// a preview reworded behind the window's back; the inline previews' own style
// rules stay in one sheet of the document's head and apply as before.
async function reopenRoad() {
  await click('.tl-dashboard-sidebar [data-tab="list"]');
  await $(".tl-article-list").waitForDisplayed({ timeout: 10_000 });
  const reworded = PROBE_TEMPLATE.replace("Probe {{metadata.probe}}", "Reworded {{metadata.probe}}");
  await mustInvoke("save_custom_block", { blockId: "probe", name: "Probe", html: reworded, blockGroup: "design", allowedArea: "any" });
  await click('.tl-dashboard-sidebar [data-tab="design"]');
  await $(".tl-layout-editor").waitForDisplayed({ timeout: 20_000 });
  await browser.switchFrame(await $('.tl-block-preview-frame[title="userblock-probe-1"]'));
  await waitFor(async () => (await browser.execute(() => document.body?.textContent ?? "")).includes("Reworded"), "the reopened editor shows the reworded preview");
  await browser.switchFrame(null);
  const styles = await browser.execute(() => ({
    inCanvas: document.querySelectorAll(".tl-layout-canvas style").length,
    kept: document.querySelectorAll("head style[data-preview-rules]").length,
    logos: [...document.querySelectorAll(".tl-header-preview-logo")].map((e) => getComputedStyle(e).display),
  }));
  assert.deepEqual(styles, { inCanvas: 0, kept: 1, logos: ["none"] }, "the previews' rules apply from the one kept sheet");
  await shot("layout-reopened");
}

let failed = false;
try {
  const [started, modules] = await Promise.all([
    startProgramSession(options, {
      prefix: "quorvane-e2e-layout-",
      extraEnv: { GTK_USE_PORTAL: "0" },
      prepare: ({ temp }) => {
        photos = path.join(temp, "photos");
        fs.mkdirSync(photos, { recursive: true });
      },
    }),
    loadInterfaceModules(options),
  ]);
  session = started;
  browser = session.browser;
  await makePhotos();
  const { en } = modules;

  await $("#tl-lang-en").waitForDisplayed({ timeout: 15_000 });
  await click("#tl-lang-en");
  await $(".tl-portal").waitForDisplayed({ timeout: 10_000 });
  await mustInvoke("save_custom_block", { blockId: "probe", name: "Probe", html: PROBE_TEMPLATE, blockGroup: "design", allowedArea: "any" });
  await mustInvoke("create_new_project_api", { projectName: SITE, blogData: modules.getInitialBlogData("Layout Site", "en"), lang: "en" });
  await browser.refresh();
  await pageReady(browser);
  await click(`button[data-site="${SITE}"]`);
  await $(".tl-dashboard-sidebar").waitForDisplayed({ timeout: 15_000 });
  await recordToasts(browser);
  await click('.tl-dashboard-sidebar [data-tab="design"]');
  await $(".tl-layout-editor").waitForDisplayed({ timeout: 20_000 });
  await shot("layout-editor");

  await mediaRoad(en);
  const saved = await layoutRoad(en);
  await blockRoad(en);
  await customPanelRoad(en);
  await reopenRoad();

  // A new start reads the saved layout and the named layout back.
  await session.restart();
  browser = session.browser;
  await $(".tl-layout-editor").waitForDisplayed({ timeout: 20_000 });
  const reread = (await canvasRows()).map((z) => ({ ...z, rows: z.rows.map((r) => r.filter((id) => id !== "userblock-probe-1")).filter((r) => r.length) }));
  const expected = saved.map((z) => ({ ...z, rows: z.rows.filter((r) => r.length) }));
  assert.deepEqual(reread, expected, "the layout reads back after a restart");
  await click(".tl-tab-global");
  assert.ok((await attrs(".tl-named-layouts option", "value")).includes("three-cols"), "the named layout is kept");
  await shot("layout-after-restart");

  console.log("e2e: layout passed");
} catch (error) {
  failed = true;
  console.error("e2e: failed:", error);
  try {
    await browser.acceptAlert().catch(() => {});
    await shot("failure");
  } catch {}
} finally {
  disarm();
  await session?.browser.deleteSession().catch(() => {});
  session?.cleanUp(failed);
}
process.exit(failed ? 1 : 0);
