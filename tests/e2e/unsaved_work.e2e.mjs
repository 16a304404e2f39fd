// Work a new user must not lose to one bad file or a closed window, in English
// and Japanese, in the real program: a photo cut off after its first 3,000
// bytes is refused when it is imported into the library or pasted into a
// post, in the screen's language and by its name, and so is a text file named
// like a picture; a post whose pasted photo was cut on the disk afterwards is
// still stored when it is saved, the dialog names the image left out, and the
// post reopened offers no draft; and a local draft brings
// back the tags, category and thumbnail chosen in the sidebar with the title; a draft given the slug of a public post stays a
// draft when the list's batch "Publish" is asked, and the list says why.
//
//   node unsaved_work.e2e.mjs --program P --webdriver W --typer T --node-modules N --ui U --artefacts A

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { pathToFileURL } from "node:url";

import {
  dialogSettled, invoke, loadInterfaceModules, openArticleList, openNewSite, pageReady, parseOptions, pasteImageFile, placedImageHashes as placedImages,
  recordToasts, screenshots, startHardStop, startProgramSession, storedOriginalOf, textOf, typeInto, waitFor, waitForToast,
} from "./program_session.mjs";
import { answerFileDialog } from "./webdriver_support.mjs";

const options = parseOptions();
let session = null;
const disarm = startHardStop(280_000, () => session?.cleanUp(true));
const shot = screenshots(options.artefacts, "unsaved_work");
const sharp = (await import(pathToFileURL(path.join(options["node-modules"], "sharp/dist/index.mjs")))).default;

const visible = (browser, selector, timeout = 15_000) => browser.$(selector).waitForDisplayed({ timeout });

async function mustInvoke(browser, command, args) {
  const answer = await invoke(browser, command, args);
  assert.equal(answer.ok, true, `${command}: ${answer.rejection}`);
  return answer.value;
}

// A photo with detail everywhere, so that 3,000 bytes are far from its end.
async function photoBytes(width, height) {
  const raw = Buffer.alloc(width * height * 3);
  for (let i = 0; i < raw.length; ++i) raw[i] = (i * 7919) >> 3 & 0xff;
  return sharp(raw, { raw: { width, height, channels: 3 } }).jpeg({ quality: 90 }).toBuffer();
}

async function openFirstPost(browser) {
  await openArticleList(browser);
  await browser.$('.tl-list-row[data-article-type="1"] .tl-row-title-link').click();
  await visible(browser, ".tl-side-thumbnail");
}

const articleOf = async (browser, site, id) =>
  (await mustInvoke(browser, "get_article_details_with_assets_api", { projectName: site, articleId: id, articleType: 1 })).article;

// Files chosen in the library's own import that it cannot take (a photo cut
// off, a text file named like a picture): each is refused at once, in the
// screen's language and by its name, and nothing is added to the library.
async function refusedImports(browser, texts, lang, site, refusals) {
  await browser.$(".tl-side-thumbnail button").click();
  await visible(browser, ".tl-media-upload");
  const before = (await mustInvoke(browser, "get_db_media_assets_api", { projectName: site, limit: 50, offset: 0, sortBy: null, order: null, search: null })).length;
  for (const { file, code } of refusals) {
    const answered = answerFileDialog(options.typer, file);
    await browser.$(".tl-media-upload").click();
    await answered;
    await waitFor(browser, () => browser.getAlertText().then(() => true, () => false), `${lang}: the refused import of ${file} said nothing`, 30_000);
    const alert = await browser.getAlertText();
    await browser.acceptAlert();
    // The alert is the system's own window, which no screenshot holds: its words go to the log.
    console.log(`e2e: ${lang}: ${path.basename(file)} refused with: ${alert}`);
    assert.ok(alert.startsWith(texts.ALERT_IMPORT_FILE_FAILED), `${lang}: ${alert}`);
    assert.ok(alert.includes(texts[code]), `${lang}: the alert does not say in words why ${path.basename(file)} was refused (${code}): ${alert}`);
    assert.ok(alert.includes(path.basename(file)), `${lang}: the alert does not name the file: ${alert}`);
  }
  const after = (await mustInvoke(browser, "get_db_media_assets_api", { projectName: site, limit: 50, offset: 0, sortBy: null, order: null, search: null })).length;
  assert.equal(after, before, `${lang}: a refused file was added to the library`);
  await shot(browser, `library-after-refusal-${lang}`);
  await browser.$(".tl-media-library .tl-modal-x").click();
}

// Tags, a category and the thumbnail chosen in the sidebar, with a new title,
// are left unsaved; after a reload "Restore & Resume Editing" brings them all
// back, and a save stores them.
async function draftRestored(browser, texts, lang, site) {
  const chips = (taxonomy) => browser.execute((t) =>
    [...document.querySelectorAll(`.tl-taxonomy[data-taxonomy="${t}"] .tl-chip`)].map((c) => c.firstChild.textContent.trim()), taxonomy);
  const before = { tag: await chips("tag"), category: await chips("category") };
  await typeInto(browser, "#tl-editor-title", `Harbour walk ${lang}`);
  for (const [taxonomy, term] of [["tag", "harbour"], ["category", "walks"]]) {
    await browser.$(`.tl-taxonomy[data-taxonomy="${taxonomy}"] .tl-term-input`).setValue(term);
    await browser.keys(["Enter"]);
  }
  await browser.$(".tl-side-thumbnail button").click();
  await visible(browser, ".tl-media-card img");
  await browser.$(".tl-media-card img").click();
  await visible(browser, ".tl-side-thumbnail .tl-image-selector-thumb");
  const thumbnail = await textOf(browser, ".tl-side-thumbnail .tl-image-selector-name");
  const draftKey = `cf_backup_${site}_`;
  await waitFor(browser, () => browser.execute((prefix, hash) => {
    const key = Object.keys(localStorage).find((k) => k.startsWith(prefix));
    const draft = key ? JSON.parse(localStorage.getItem(key)).article : null;
    return !!draft && draft.thumbnail_source === hash && (draft.taxonomies?.category ?? []).includes("walks") && (draft.taxonomies?.tag ?? []).includes("harbour");
  }, draftKey, thumbnail), `${lang}: the draft does not hold the sidebar's terms and thumbnail`, 20_000);
  const id = Number(await browser.execute((prefix) => Object.keys(localStorage).find((k) => k.startsWith(prefix)).slice(prefix.length), draftKey));

  await browser.refresh();
  await pageReady(browser);
  await recordToasts(browser);
  await visible(browser, ".tl-draft-banner", 20_000);
  await shot(browser, `draft-banner-${lang}`);
  await browser.$(".tl-draft-restore").click();
  const tag = [...before.tag, "harbour"];
  const category = [...before.category, "walks"];
  await waitFor(browser, async () => (await chips("category")).includes("walks"), `${lang}: the restored draft shows not its category`);
  const shown = {
    title: await browser.$("#tl-editor-title").getValue(),
    tag: await chips("tag"),
    category: await chips("category"),
    thumbnail: await textOf(browser, ".tl-side-thumbnail .tl-image-selector-name"),
  };
  assert.deepEqual(shown, { title: `Harbour walk ${lang}`, tag, category, thumbnail }, `${lang}: the draft came back in part`);
  await shot(browser, `draft-restored-${lang}`);

  await browser.$(".tl-publish-trigger").moveTo();
  await browser.$('.tl-publish-items [data-action="save"]').click();
  await waitForToast(browser, texts.SAVED_TEMPORARILY, 60_000);
  const stored = await articleOf(browser, site, id);
  assert.equal(stored.title, `Harbour walk ${lang}`);
  assert.deepEqual([stored.taxonomies?.tag, stored.taxonomies?.category, stored.thumbnail_source], [tag, category, thumbnail], `${lang}: the restored sidebar was not stored`);
  return { id, category };
}

const libraryCount = async (browser, site) =>
  (await mustInvoke(browser, "get_db_media_assets_api", { projectName: site, limit: 50, offset: 0, sortBy: null, order: null, search: null })).length;

// A cut-off photo pasted into the post is refused at once, as a chosen one
// is: in the screen's language, by the name it would have had, the decoder's
// English kept out; nothing of it enters the post or the library.
async function damagedPasteRefused(browser, texts, lang, site, cutOffBytes) {
  const before = { placed: await placedImages(browser), library: await libraryCount(browser, site) };
  await pasteImageFile(browser, cutOffBytes, "harbour.jpg");
  await waitFor(browser, () => browser.getAlertText().then(() => true, () => false), `${lang}: the refused paste said nothing`, 30_000);
  const alert = await browser.getAlertText();
  await browser.acceptAlert();
  console.log(`e2e: ${lang}: the cut-off paste refused with: ${alert}`);
  assert.ok(alert.startsWith(texts.ALERT_IMPORT_FILE_FAILED), `${lang}: ${alert}`);
  assert.ok(alert.includes(texts.ERR_IMAGE_DAMAGED), `${lang}: the alert does not say in words why the paste was refused: ${alert}`);
  assert.match(alert, /pasted_[0-9a-f]+\.jpg/, `${lang}: the alert does not name the image: ${alert}`);
  assert.ok(!alert.includes("Premature end"), `${lang}: the alert quotes the decoder's English: ${alert}`);
  assert.deepEqual(await placedImages(browser), before.placed, `${lang}: the refused paste entered the post`);
  assert.equal(await libraryCount(browser, site), before.library, `${lang}: the refused paste entered the library`);
  await shot(browser, `paste-refused-${lang}`);
}

// A pasted photo whose stored file is cut afterwards (a power cut, a hand in
// the folder): the save stores the post, names the image it left out with its
// cause in the screen's language, and the post reopened offers no draft.
async function damagedImageSave(browser, texts, lang, site, { id, category }, photo, root) {
  await typeInto(browser, "#tl-editor-title", `With a broken photo ${lang}`);
  const before = await placedImages(browser);
  await pasteImageFile(browser, photo, "harbour.jpg");
  await waitFor(browser, async () => (await placedImages(browser)).length > before.length, `${lang}: the pasted photo was not placed`, 20_000);
  const hash = (await placedImages(browser)).find((h) => !before.includes(h));
  const stored = storedOriginalOf(root, hash);
  assert.ok(stored, `${lang}: the pasted photo ${hash} was not stored`);
  fs.writeFileSync(stored, photo.subarray(0, 3000));
  await browser.$(".tl-publish-trigger").moveTo();
  await browser.$('.tl-publish-items [data-action="save"]').click();
  await waitFor(browser, async () => (await textOf(browser, ".modal-window-card .tl-dialog-title")) === texts.ALERT_SAVED_WITHOUT_IMAGE,
    `${lang}: no dialog says the post was saved without the image (shown: ${await textOf(browser, ".modal-window-card .tl-dialog-title")})`, 120_000);
  await dialogSettled(browser);
  const message = await textOf(browser, ".modal-window-card .tl-error-block");
  assert.ok(message.startsWith(texts.ERR_IMAGE_NOT_PREPARED), `${lang}: ${message}`);
  assert.ok(message.includes(`pasted_${hash}.jpg: ${texts.IMAGE_CAUSE_CUT_OFF}`), `${lang}: the image left out is not named with its cause in words: ${message}`);
  await shot(browser, `saved-without-image-${lang}`);
  await browser.$('.modal-window-card [data-role="close"]').click();
  const article = await articleOf(browser, site, id);
  assert.equal(article.title, `With a broken photo ${lang}`, `${lang}: the post was not stored`);
  assert.deepEqual(article.taxonomies?.category, category, `${lang}: the post lost its category`);
  // The stored post is what the editor shows again after a reload: no draft of it is offered.
  await browser.refresh();
  await pageReady(browser);
  // The reload opens the site where it was left: the editor, or the list.
  await waitFor(browser, () => browser.execute(() => !!document.querySelector(".tl-editor-back, .btn-subtab")), `${lang}: the site did not open again`, 20_000);
  if (!(await browser.$(".tl-editor-back").isExisting())) await browser.$(`.tl-list-row[data-article-id="${id}"] .tl-row-title-link`).click();
  await visible(browser, "#tl-editor-title", 20_000);
  await waitFor(browser, async () => (await browser.$("#tl-editor-title").getValue()) === `With a broken photo ${lang}`, `${lang}: the reopened post is not the stored one`, 20_000);
  assert.equal(await browser.$(".tl-draft-banner").isExisting(), false, `${lang}: the stored post is offered as an unsaved draft`);
  await shot(browser, `reopened-after-image-left-out-${lang}`);
}

// A draft given the slug of the public post: the list's batch "Publish"
// leaves it a draft and says which public post holds its address.
async function slugClash(browser, texts, lang, site, { id }) {
  const post = await articleOf(browser, site, id);
  assert.equal(post.status, 1, `${lang}: the sample post is public`);
  await mustInvoke(browser, "save_article_and_assets_api", {
    projectName: site, article: { id: 60, article_type: 1, status: 0, slug: post.slug, title: `Harbour walk again ${lang}`, content: "<p>again</p>", taxonomies: { tag: [] } },
  });
  await browser.refresh();
  await pageReady(browser);
  // The reload opens the site where it was left: the editor, or the list.
  await waitFor(browser, () => browser.execute(() => !!document.querySelector(".tl-editor-back, .btn-subtab")), `${lang}: the site did not open again`, 20_000);
  if (await browser.$(".tl-editor-back").isExisting()) await browser.$(".tl-editor-back").click();
  await visible(browser, '.btn-subtab[data-sub-tab="drafts"]');
  await browser.$('.btn-subtab[data-sub-tab="drafts"]').click();
  await visible(browser, '.tl-list-row[data-article-id="60"] .tl-row-select');
  await browser.$('.tl-list-row[data-article-id="60"] .tl-row-select').click();
  await browser.$('[data-batch="publish"]').click();
  await waitFor(browser, async () => (await textOf(browser, ".modal-window-card .tl-dialog-title")) === texts.LABEL_SLUG_CLASH_TITLE,
    `${lang}: making a second page public with a taken slug said nothing`);
  await dialogSettled(browser);
  const said = await textOf(browser, ".modal-window-card .tl-dialog-text");
  assert.ok(said.includes(`Harbour walk again ${lang}`) && said.includes(post.title) && said.includes(post.slug), `${lang}: ${said}`);
  await shot(browser, `slug-clash-${lang}`);
  await browser.$('.modal-window-card [data-role="close"]').click();
  assert.equal((await articleOf(browser, site, 60)).status, 0, `${lang}: the second page with the slug was made public`);
}

let failed = false;
try {
  const { en, ja, getInitialBlogData } = await loadInterfaceModules(options);
  const photo = await photoBytes(640, 480);
  const cutOffBytes = photo.subarray(0, 3000);
  for (const [lang, texts] of [["en", en], ["ja", ja]]) {
    const site = `unsaved-${lang}`;
    let pictures = "";
    session = await startProgramSession(options, {
      prefix: `quorvane-e2e-unsaved-${lang}-`,
      prepare: ({ temp }) => {
        pictures = path.join(temp, "Pictures");
        fs.mkdirSync(pictures, { recursive: true });
        fs.writeFileSync(path.join(pictures, "harbour-cut.jpg"), cutOffBytes);
        fs.writeFileSync(path.join(pictures, "notes.png"), "Shopping: bread, milk\n");
      },
    });
    const browser = session.browser;
    await openNewSite(browser, { lang, site, blogData: getInitialBlogData("Unsaved", lang) });
    await visible(browser, ".tl-dashboard-sidebar");
    await recordToasts(browser);
    const good = await sharp({ create: { width: 320, height: 180, channels: 3, background: { r: 40, g: 120, b: 200 } } }).png().toBuffer();
    await mustInvoke(browser, "add_pasted_media_asset_api", { projectName: site, imageBytes: [...good], ext: "png" });
    await openFirstPost(browser);
    await refusedImports(browser, texts, lang, site, [
      { file: path.join(pictures, "harbour-cut.jpg"), code: "ERR_IMAGE_DAMAGED" },
      { file: path.join(pictures, "notes.png"), code: "ERR_NOT_AN_IMAGE" },
    ]);
    const restored = await draftRestored(browser, texts, lang, site);
    await damagedPasteRefused(browser, texts, lang, site, cutOffBytes);
    await damagedImageSave(browser, texts, lang, site, restored, photo, session.roaming);
    await slugClash(browser, texts, lang, site, restored);
    assert.equal(await session.close(), 0, "the program exits cleanly");
    session.cleanUp(false);
    session = null;
  }
  console.log("e2e: unsaved work passed");
} catch (error) {
  failed = true;
  console.error("e2e: failed:", error);
  await session?.browser?.saveScreenshot(path.join(options.artefacts, "unsaved_work-failure.png")).catch(() => {});
} finally {
  disarm();
  session?.cleanUp(failed);
}
process.exit(failed ? 1 : 0);
