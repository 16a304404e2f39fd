// One bad picture never blocks the site, in the real program under Xvfb
// against the fake Cloudflare API with the real wrangler, in English and then
// Japanese: a photo cut off after its first 3,000 bytes pasted into a post is
// refused at once, in the screen's language; a pasted photo whose stored file
// is cut afterwards (a power cut, a hand in the folder) leaves the post saved
// without it; the site's publish then succeeds, its dialog names the post and
// the image left out, and the Worker serves the post without that image but
// with the rest of its text and every other page. Each publish's review names
// the post and the image before it runs. The second publish, in Japanese,
// takes the post's page from the last build and still names it.
//
//   node left_out_image.e2e.mjs --program P --webdriver W --node-modules N --ui U --artefacts A

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { pathToFileURL } from "node:url";

import { startFakeCloudflare } from "../fakes/cloudflare_api/fake_cloudflare.mjs";
import {
  dialogSettled, invoke, loadInterfaceModules, openArticleList, parseOptions, pasteImageFile, placedImageHashes as placedImages, screenshots, signInAndCreateSite,
  startHardStop, startProgramSession, storedOriginalOf, textOf, typeInto, waitFor, waitForDialog,
} from "./program_session.mjs";

const options = parseOptions();
fs.mkdirSync(options.artefacts, { recursive: true });
const sharp = (await import(pathToFileURL(path.join(options["node-modules"], "sharp/dist/index.mjs")))).default;

const SITE = "harbour-photos";
const SITE_TITLE = "Harbour Photos";
const SUBDOMAIN = "fake-subdomain";

let session = null;
let cloud = null;
const stopHardStop = startHardStop(1_100_000, () => {
  session?.cleanUp(true);
  void cloud?.stop();
});
const shot = screenshots(options.artefacts, "left-out-image");
const visible = (browser, selector, timeout = 20_000) => browser.$(selector).waitForDisplayed({ timeout });

async function must(browser, command, args) {
  const answer = await invoke(browser, command, args);
  assert.equal(answer.ok, true, `${command}: ${answer.rejection}`);
  return answer.value;
}

// A photo with detail everywhere, so that 3,000 bytes are far from its end.
async function photoBytes(width, height, seed) {
  const raw = Buffer.alloc(width * height * 3);
  for (let i = 0; i < raw.length; ++i) raw[i] = ((i + seed) * 7919) >> 3 & 0xff;
  return sharp(raw, { raw: { width, height, channels: 3 } }).jpeg({ quality: 90 }).toBuffer();
}

async function openPost(browser, id) {
  await openArticleList(browser);
  await browser.$(`.tl-list-row[data-article-id="${id}"] .tl-row-title-link`).click();
  await visible(browser, ".tl-classic-editor");
}

// The cut-off photo pasted: refused at once, in words, and nothing of it placed.
async function cutOffPasteRefused(browser, texts, lang, cutOff) {
  const before = await placedImages(browser);
  await pasteImageFile(browser, cutOff, "image.jpg");
  await waitFor(browser, () => browser.getAlertText().then(() => true, () => false), `${lang}: the refused paste said nothing`, 30_000);
  const alert = await browser.getAlertText();
  await browser.acceptAlert();
  console.log(`e2e: ${lang}: the cut-off paste refused with: ${alert}`);
  assert.ok(alert.startsWith(texts.ALERT_IMPORT_FILE_FAILED) && alert.includes(texts.ERR_IMAGE_DAMAGED), `${lang}: ${alert}`);
  assert.deepEqual(await placedImages(browser), before, `${lang}: the refused paste entered the post`);
}

// A whole photo pasted, its stored file then cut: the save keeps the post and leaves the image out.
async function savedWithoutImage(browser, texts, lang, photo, title) {
  await typeInto(browser, "#tl-editor-title", title);
  const before = await placedImages(browser);
  await pasteImageFile(browser, photo, "image.jpg");
  await waitFor(browser, async () => (await placedImages(browser)).length > before.length, `${lang}: the pasted photo was not placed`, 30_000);
  const hash = (await placedImages(browser)).find((h) => !before.includes(h));
  const stored = storedOriginalOf(session.roaming, hash);
  assert.ok(stored, `${lang}: the pasted photo ${hash} was not stored`);
  fs.writeFileSync(stored, photo.subarray(0, 3000));
  await browser.$(".tl-publish-trigger").moveTo();
  await browser.$('.tl-publish-items [data-action="save"]').click();
  await waitForDialog(browser, texts.ALERT_SAVED_WITHOUT_IMAGE, 120_000);
  await browser.$('.modal-window-card [data-role="close"]').click();
  return hash;
}

// The images the open dialog names as left out.
const leftOutShown = (browser) =>
  browser.execute(() => [...document.querySelectorAll(".modal-window-card .tl-left-out-image")].map((li) => ({ id: li.dataset.articleId, hash: li.dataset.hash, text: li.textContent })));

// The dashboard's publish, the review confirmed (or the unchanged site published
// again): what the review said, with what the result named as left out.
async function publish(browser, texts, lang) {
  await browser.$(".tl-editor-back").click().catch(() => {});
  await browser.$('.tl-dashboard-sidebar [data-tab="list"]').click();
  await browser.$(".tl-publish-btn").click();
  await browser.waitUntil(async () => [texts.LABEL_MODAL_CONFIRM_DEPLOY, texts.DEPLOY_NO_CHANGE_TITLE].includes(await textOf(browser, ".modal-window-card .tl-dialog-title")), {
    timeout: 30_000, timeoutMsg: "no review dialog",
  });
  await dialogSettled(browser);
  const review = { text: await textOf(browser, ".modal-window-card"), leftOut: await leftOutShown(browser) };
  await shot(browser, `review-${lang}`);
  await browser.$('.modal-window-card [data-role="confirm"]').click();
  // A failed publish says so in its own dialog: the road stops there with what it said.
  const outcomes = [texts.MSG_DEPLOY_SUCCESS_ALERT, texts.DEPLOY_ERROR_TITLE];
  await browser.waitUntil(async () => outcomes.includes(await textOf(browser, ".modal-window-card .tl-dialog-title")), { timeout: 600_000, interval: 250, timeoutMsg: "the publish never ended" });
  await dialogSettled(browser);
  const title = await textOf(browser, ".modal-window-card .tl-dialog-title");
  assert.equal(title, texts.MSG_DEPLOY_SUCCESS_ALERT, `the publish failed: ${await textOf(browser, ".modal-window-card")}`);
  return { review, leftOut: await leftOutShown(browser) };
}

// The name the media library gives the image: the file it came from, else its hash.
async function libraryName(browser, hash) {
  const library = await must(browser, "get_db_media_assets_api", { projectName: SITE, limit: 1000, offset: 0, sortBy: null, order: null, search: null });
  return library.find((item) => item.asset_hash === hash)?.original_filename || hash;
}

async function servedPage(slug) {
  const response = await fetch(cloud.siteUrl(SITE, `/${slug}/`));
  return { status: response.status, body: await response.text() };
}

let failed = false;
try {
  const { en, ja } = await loadInterfaceModules(options);
  const photo = await photoBytes(640, 480, 0);
  const cutOff = photo.subarray(0, 3000);
  cloud = await startFakeCloudflare();
  session = await startProgramSession(options, { prefix: "quorvane-e2e-left-out-image-", extraEnv: cloud.env() });
  const { browser } = session;
  await signInAndCreateSite(browser, en, { title: SITE_TITLE, site: SITE, subdomain: SUBDOMAIN });
  await openArticleList(browser);
  const id = Number(await browser.$('.tl-list-row[data-article-type="1"]').getAttribute("data-article-id"));
  const { slug } = (await must(browser, "get_article_details_with_assets_api", { projectName: SITE, articleId: id, articleType: 1 })).article;

  for (const [lang, texts, seed] of [["en", en, 1], ["ja", ja, 2]]) {
    if (lang === "ja") await browser.execute(() => window.trans.setLanguage("ja"));
    await openPost(browser, id);
    await cutOffPasteRefused(browser, texts, lang, cutOff);
    const title = `Pier at dawn ${lang}`;
    const hash = lang === "en" ? await savedWithoutImage(browser, texts, lang, await photoBytes(640, 480, seed), title) : null;
    const { review, leftOut } = await publish(browser, texts, lang);
    await shot(browser, `published-${lang}`);
    const missing = hash ?? leftOut[0]?.hash;
    // The review said it before the publish ran, by the name the library knows.
    const named = texts.MSG_PUBLISH_IMAGE_LEFT_OUT.replace("{title}", `Pier at dawn en`).replace("{image}", await libraryName(browser, missing));
    assert.deepEqual(review.leftOut.map((l) => [Number(l.id), l.hash, l.text]), [[id, missing, named]], `${lang}: the review does not name the image left out: ${JSON.stringify(review.leftOut)}`);
    assert.ok(review.text.includes(texts.MSG_REVIEW_IMAGES_LEFT_OUT), `${lang}: the review does not say what will be left out`);
    assert.deepEqual(leftOut.map((l) => [Number(l.id), l.hash]), [[id, missing]], `${lang}: the dialog does not name the image left out: ${JSON.stringify(leftOut)}`);
    assert.equal(leftOut[0].text, texts.MSG_PUBLISH_IMAGE_LEFT_OUT.replace("{title}", `Pier at dawn en`).replace("{image}", await libraryName(browser, missing)), `${lang}: ${leftOut[0].text}`);
    assert.ok((await textOf(browser, ".modal-window-card")).includes(texts.MSG_PUBLISH_IMAGES_LEFT_OUT), `${lang}: the dialog does not say what was left out`);
    await browser.$('.modal-window-card [data-role="close"]').click();
    const page = await servedPage(slug);
    assert.equal(page.status, 200, `${lang}: the post is not served`);
    assert.ok(page.body.includes("Pier at dawn en"), `${lang}: the served post is not the saved one`);
    assert.ok(!page.body.includes(missing), `${lang}: the served post still names the image left out`);
    const home = await fetch(cloud.siteUrl(SITE, "/"));
    assert.equal(home.status, 200, `${lang}: the home page is not served`);
  }
  assert.equal(await session.close(), 0, "closing the window ends the program with status 0");
  console.log("e2e: left-out image passed");
} catch (error) {
  failed = true;
  console.error("e2e: failed:", error);
  await session?.browser?.saveScreenshot(path.join(options.artefacts, "left-out-image-failure.png")).catch(() => {});
  const calls = await cloud?.calls().catch(() => []);
  console.error("e2e: the fake's last requests:", JSON.stringify((calls ?? []).slice(-15).map((c) => `${c.server} ${c.method} ${c.path} ${c.status}`), null, 1));
} finally {
  stopHardStop();
  session?.cleanUp(failed);
  await cloud?.stop().catch(() => {});
}
process.exit(failed ? 1 : 0);
