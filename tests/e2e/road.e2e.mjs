// The site owner's whole road in the real program under Xvfb, in one
// language: an empty profile, the language chosen, signed in with the real
// wrangler against the fake Cloudflare API, a site created, two posts with
// photos from disk (pasted from disk; one cropped in the image editor) and a fixed page
// written, the layout and theme changed, previewed, published; the published
// pages, images and sitemap read from the deployed Worker and every internal
// link followed; a comment and an inquiry posted as a visitor's browser does,
// the inquiry seen in the program; a post deleted and published (its address
// answers the error page, and 404 once a later publish no longer makes it),
// the backup restored and published, the post back; and the site deleted. Everything the
// user does goes through the views; `invoke` only reads state back. Each step
// leaves a screenshot in the artefacts folder.
//
//   node road.e2e.mjs --lang ja|en [--until STAGE] --program P --webdriver W --typer T --node-modules N --ui U --artefacts A

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { pathToFileURL } from "node:url";

import { startFakeCloudflare } from "../fakes/cloudflare_api/fake_cloudflare.mjs";
import {
  acceptAlert, invoke, loadInterfaceModules, waitForAlert, parseOptions, placeCaretAtEnd, recordToasts, startHardStop, startProgramSession, textOf, typeInto, waitForText, waitForToast, dialogSettled,
} from "./program_session.mjs";

const options = parseOptions();
const LANG = options.lang === "ja" ? "ja" : "en";
const artefacts = path.join(options.artefacts, `road-${LANG}`);
fs.mkdirSync(artefacts, { recursive: true });
const photos = path.join(artefacts, "photos");
fs.mkdirSync(photos, { recursive: true });

const SITE = `road-${LANG}`;
const SITE_TITLE = LANG === "ja" ? "港の手帖" : "Harbour Notes";
const POSTS = LANG === "ja"
  ? [{ title: "朝の市場", slug: "morning-market", text: "魚と野菜の朝。" }, { title: "灯台まで歩く", typed: "灯台へ 歩く", slug: "灯台へ-歩く", text: "岬の先の灯台。" }]
  : [{ title: "The Morning Market", slug: "morning-market", text: "Fish and herbs at dawn." }, { title: "A Walk to the Lighthouse", typed: "Lighthouse Walk!", slug: "Lighthouse-Walk", text: "The light at the cape." }];
// The account's workers.dev subdomain as the fake Cloudflare API answers it: the site's host.
const HOST = `${SITE}.fake-subdomain.workers.dev`;
const encodedSlug = (slug) => slug.split("/").map(encodeURIComponent).join("/");
const PAGE = LANG === "ja" ? { title: "このサイトについて", slug: "about", text: "港町の小さな記録です。" } : { title: "About", slug: "about", text: "A short record of a harbour town." };

let session = null;
let cloud = null;
const stopHardStop = startHardStop(1_700_000, () => {
  session?.cleanUp(true);
  void cloud?.stop();
});

let step = 0;
let browser = null;
async function shot(name) {
  step += 1;
  // The window's picture lags behind the page on a loaded machine: wait for two painted frames.
  await browser.executeAsync((done) => requestAnimationFrame(() => requestAnimationFrame(() => done()))).catch(() => {});
  await browser.saveScreenshot(path.join(artefacts, `${String(step).padStart(2, "0")}-${name}.png`));
}

const $ = (selector) => browser.$(selector);
const visible = (selector, timeout = 20_000) => $(selector).waitForDisplayed({ timeout });
const until = (fn, what, timeout = 15_000) => browser.waitUntil(fn, { timeout, interval: 150, timeoutMsg: what });
// The list re-renders while it loads: an element found a moment before may be
// replaced by its new copy, which is then clicked. A toast may lie over a
// dialog's button for a few seconds; a person waits for it to go, and so does this.
async function click(selector) {
  for (let attempt = 0; ; ++attempt) {
    try {
      const element = await $(selector);
      await element.waitForClickable({ timeout: 15_000, timeoutMsg: `${selector} is not clickable` });
      await element.click();
      return;
    } catch (error) {
      const text = String(error);
      if (/intercepted/i.test(text) && attempt < 40) { await browser.pause(250); continue; }
      if (attempt >= 3 || !/stale/i.test(text)) throw error;
    }
  }
}
const dialogTitle = () => textOf(browser, ".modal-window-card .tl-dialog-title");
async function dialog(title, timeout = 120_000) {
  await until(async () => (await dialogTitle()) === title, `no dialog "${title}" (shown: ${JSON.stringify(await dialogTitle())}, ` +
    `status: ${JSON.stringify(await textOf(browser, ".tl-status-line, .tl-portal-status, .tl-dashboard-status"))})`, timeout);
  await dialogSettled(browser);
}

async function mustInvoke(command, args) {
  const answer = await invoke(browser, command, args);
  assert.equal(answer.ok, true, `${command}: ${answer.rejection}`);
  return answer.value;
}

async function makePhotos() {
  const sharp = (await import(pathToFileURL(path.join(options["node-modules"], "sharp/dist/index.mjs")))).default;
  const photo = (file, width, height, rgb) =>
    sharp({ create: { width, height, channels: 3, background: rgb } })
      .composite([{ input: { create: { width: Math.floor(width / 3), height: Math.floor(height / 3), channels: 3, background: { r: 255, g: 255, b: 255 } } }, left: 20, top: 20 }])
      .jpeg({ quality: 90 })
      .toFile(path.join(photos, file));
  await photo("market.jpg", 900, 600, { r: 200, g: 90, b: 40 });
}

async function fetchSite(pathname) {
  // Followed as a browser does (the assets answer a page without its trailing slash with a redirect).
  const response = await fetch(cloud.siteUrl(SITE, pathname));
  return { status: response.status, type: response.headers.get("content-type") ?? "", body: Buffer.from(await response.arrayBuffer()) };
}

// ---- the portal -----------------------------------------------------------

async function chooseLanguageAndSignIn(T) {
  await visible(`#tl-lang-${LANG}`);
  await shot("language-chooser");
  await click(`#tl-lang-${LANG}`);
  await visible(".tl-login-card");
  await shot("login-card");
  await click("#tl-login-wrangler");
  await waitForText(browser, ".tl-account-card .tl-portal-login", `✅ ${T.LOGIN_STATUS_OK}`, 60_000);
  await until(() => browser.execute(() => !document.querySelector(".tl-site-loading")), "the site list never finished loading", 120_000);
  // The account's real workers.dev subdomain is read from Cloudflare and kept with the account.
  await until(async () => (await mustInvoke("load_account_config_command"))?.subdomain === "fake-subdomain", "the account's subdomain was never read", 30_000);
  await shot("signed-in");
}

async function createSite(T) {
  await click("#tl-create-open");
  await visible(".tl-create-card #tl-setup-name");
  await $(".tl-create-card #tl-setup-name").setValue(SITE_TITLE);
  await typeInto(browser, ".tl-create-card #tl-setup-id", SITE);
  assert.equal(await $("#tl-setup-id").getValue(), SITE);
  assert.equal(await $("#tl-setup-theme").getValue(), "wp-like", "the standard theme is offered and chosen");
  await shot("setup-form");
  await click(".tl-create-card #tl-setup-launch");
  await dialog(T.MODAL_TITLE_CREATE_SUCCESS, 900_000);
  await shot("create-success");
  // The result dialog is the one confirmation: no progress card lies over it.
  assert.equal(await $(".tl-loading-overlay").isExisting(), false, "the progress card left for the result dialog");
  await click('.modal-window-card [data-role="confirm"]');
  await visible(".tl-dashboard-sidebar");
  await waitForText(browser, ".tl-dashboard-header h2", SITE_TITLE);
  await shot("dashboard");
}

// ---- writing --------------------------------------------------------------

const activeArticleId = () => browser.execute(() => Number(localStorage.getItem("cf_active_article_id")));

async function storedArticle(id, type = 1) {
  return (await mustInvoke("get_article_details_with_assets_api", { projectName: SITE, articleId: id, articleType: type })).article;
}

/** A photo file from disk pasted into the post, as the clipboard hands a copied image file to the web view. */
async function pastePhoto(file) {
  const bytes = fs.readFileSync(path.join(photos, file)).toString("base64");
  await placeCaretAtEnd(browser);
  await browser.execute((payload, name) => {
    const data = new DataTransfer();
    data.items.add(new File([Uint8Array.from(atob(payload), (c) => c.charCodeAt(0))], name, { type: "image/jpeg" }));
    document.querySelector(".tl-classic-editor").dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
  }, bytes, file);
}

async function openLibraryFromToolbar() {
  await placeCaretAtEnd(browser);
  await $(".tl-insert-select").selectByAttribute("value", "media");
  await visible(".tl-media-library .tl-modal-card", 10_000);
}

/** Writes the open editor's title, slug and body; with `photo` the photo is imported from disk, else `chosen` is picked from the library. */
async function writeArticle(T, { title, slug, typed = slug, text }, { photo = null, chosen = null, name, taken = null, link = null }) {
  await visible(".tl-classic-editor");
  await typeInto(browser, "#tl-editor-title", title);
  // The new article's placeholder body selected and typed over.
  await click(".tl-classic-editor");
  await browser.keys(["Control", "a"]);
  await browser.keys("Backspace");
  await browser.keys(text);
  await until(() => browser.execute((t) => document.querySelector(".tl-classic-editor").textContent.includes(t), text), "the typed text is not in the post");
  if (link) {
    // The typed text made a link with the toolbar's button: the toast says the link was set.
    await browser.keys(["Control", "a"]);
    await click('.tl-editor-toolbar [data-command="link"], [data-command="link"]');
    await waitForAlert(browser);
    await browser.sendAlertText(link);
    await browser.acceptAlert();
    await waitForToast(browser, T.TOAST_LINK_SET);
    await until(() => browser.execute((href) => !!document.querySelector(`.tl-classic-editor a[href="${href}"]`), link), "the link is not in the text");
  }
  if (photo) await pastePhoto(photo);
  if (chosen) {
    await openLibraryFromToolbar();
    await click(`.tl-media-card[data-file="${chosen}"] img`);
    await $(".tl-media-library").waitForDisplayed({ reverse: true, timeout: 20_000 });
  }
  if (photo || chosen) {
    await until(() => browser.execute(() => !!document.querySelector(".tl-classic-editor img[data-hash][src]")), "the photo is not shown in the post", 20_000);
  }
  // A new article has no published page whose links could break: no question.
  await click(".tl-slug-change");
  await browser.$(".tl-side-slug").waitForEnabled({ timeout: 5_000 });
  await visible(".tl-slug-rule");
  assert.equal(await textOf(browser, ".tl-slug-rule"), T.LABEL_SLUG_RULE, "the slug's rule is shown where it is typed");
  if (taken) {
    // Another article's slug: the editor names the article that has it.
    await typeInto(browser, ".tl-side-slug", taken.slug);
    await waitForText(browser, ".tl-slug-taken", T.MSG_SLUG_TAKEN.replace("{title}", taken.title));
    await shot(`${name}-slug-taken`);
  }
  await typeInto(browser, ".tl-side-slug", typed);
  // Leaving the field turns blanks and symbols into "-".
  await click(".tl-side-title");
  await until(async () => (await $(".tl-side-slug").getValue()) === slug, `the slug ${JSON.stringify(typed)} is not made ${JSON.stringify(slug)}`);
  assert.equal(await $(".tl-slug-taken").isExisting(), false, "a free slug is not called taken");
  await shot(`${name}-written`);
  await $(".tl-publish-trigger").moveTo();
  await click('.tl-publish-items [data-action="save"]');
  await waitForToast(browser, T.SAVED_TEMPORARILY);
  const id = await activeArticleId();
  await click(".tl-editor-back");
  await visible(".tl-article-list");
  return id;
}

async function addArticle(subTab) {
  await click(`.btn-subtab[data-sub-tab="${subTab}"]`);
  await visible(`.tl-article-list[data-sub-tab="${subTab}"]`);
  // A press on the list's old copy, replaced as the tab loads, opens nothing: press again.
  await until(async () => {
    if (await $('.modal-window-card [data-role="confirm"]').isDisplayed()) return true;
    await click(".tl-list-add");
    return $('.modal-window-card [data-role="confirm"]').waitForDisplayed({ timeout: 3_000 }).then(() => true, () => false);
  }, "the add button opens no question", 30_000);
  await click('.modal-window-card [data-role="confirm"]');
  await visible(".tl-classic-editor");
}

// The photo cropped in the image editor goes into a new content block of the
// sidebar (the editor is the layout's image tool); the second post shows the
// cropped image picked from the library.
async function layoutAndCrop(T) {
  await click('.tl-dashboard-sidebar [data-tab="design"]');
  await visible(".tl-layout-editor", 20_000);
  await shot("layout-editor");
  const sidebarBlocks = () => browser.execute(() =>
    [...document.querySelectorAll('.tl-layout-canvas .tl-zone[data-zone="1"] .tl-layout-block')].map((b) => b.dataset.blockId));
  const before = await sidebarBlocks();
  await click('.tl-layout-canvas [data-zone="1"] .tl-insert-row[data-row="0"]');
  await visible(".tl-block-manager .tl-modal-card", 10_000);
  await click(".tl-bm-tab-manage");
  await $(".tl-bm-create-type").selectByAttribute("value", "content-block");
  await click(".tl-bm-create-submit");
  await until(() => browser.execute(() => (window.__e2eToasts ?? []).some((t) => /content-block-\d+/.test(t))), "the block was not created");
  const created = await browser.execute(() => window.__e2eToasts.find((t) => /content-block-\d+/.test(t)));
  const blockId = /content-block-\d+/.exec(created)?.[0];
  assert.ok(blockId, `a new content block was created: ${created}`);
  await click(".tl-bm-tab-place");
  const card = '.tl-bm-card[data-type="content-block"]';
  await visible(`${card} .tl-bm-number`, 10_000);
  await $(`${card} .tl-bm-number`).selectByAttribute("value", blockId.split("-").at(-1));
  await shot("block-manager");
  await click(`${card} .tl-bm-place-btn`);
  await $(".tl-block-manager").waitForDisplayed({ reverse: true, timeout: 10_000 });
  await until(async () => (await sidebarBlocks()).includes(blockId), `${blockId} is not in the sidebar (${JSON.stringify(before)})`);

  await click(`.tl-layout-block[data-block-id="${blockId}"]`);
  await visible(".tl-block-settings-title", 10_000);
  await $("#tl-edit-content-type").selectByAttribute("value", "image");
  await click("#tl-edit-content-image-select");
  await visible(".tl-media-library .tl-modal-card", 10_000);
  // The post's photo, chosen from the library, opens in the image editor.
  const market = (await mustInvoke("get_db_media_assets_api", { projectName: SITE, limit: 50, offset: 0, sortBy: null, order: null, search: null }))[0];
  await click(`.tl-media-card[data-file="${market.file_name}"] img`);
  await visible(".tl-image-editor .tl-modal-card", 30_000);
  await until(async () => Number(await $(".tl-editor-stage").getAttribute("data-image-width")) > 0, "the photo did not load in the image editor");
  // The presets' order is fixed; the seventh is the blog eyecatch.
  await $(".tl-editor-preset").selectByAttribute("value", "6");
  const crop = await browser.execute(() => ["x", "y", "w", "h"].map((k) => Number(document.querySelector(`.tl-crop-${k}`).value)));
  assert.deepEqual(crop, [0, 64, 900, 472], "the eyecatch crop of the 900 x 600 photo");
  await shot("image-editor-crop");
  await click(".tl-editor-apply");
  await $(".tl-image-editor").waitForDisplayed({ reverse: true, timeout: 30_000 });
  const media = await mustInvoke("get_db_media_assets_api", { projectName: SITE, limit: 50, offset: 0, sortBy: null, order: null, search: null });
  const cropped = media.find((m) => /_cropped/.test(m.original_filename ?? ""));
  assert.ok(cropped, `the cropped photo is in the library: ${JSON.stringify(media)}`);
  await shot("sidebar-block-with-photo");

  // The sidebar made wider with its grip.
  const widthOf = () => $('.tl-layout-canvas [data-zone="1"]').getAttribute("data-width");
  const start = await widthOf();
  await dragGrip('.tl-layout-canvas [data-zone="1"] .tl-grip-left', -60);
  await until(async () => (await widthOf()) !== start, `the sidebar width did not change from ${start}`);
  await shot("layout-resized");
  await click(".tl-layout-save");
  await waitForToast(browser, T.TOAST_SAVE_LAYOUT_SUCCESS);
  const stored = JSON.parse(await mustInvoke("load_article_layout_api", { projectName: SITE, articleId: -1 }));
  assert.equal(stored.columns[1].width, await widthOf(), "the stored sidebar width is the one shown");
  assert.ok(JSON.stringify(stored.columns[1].rows).includes(`"${blockId}"`), `the stored sidebar holds ${blockId}: ${JSON.stringify(stored.columns[1])}`);
  await shot("layout-saved");
  return { blockId, cropped, sidebarWidth: await widthOf() };
}

async function dragGrip(selector, dx) {
  const box = await browser.execute((s) => {
    const element = document.querySelector(s);
    element.scrollIntoView({ block: "center" });
    const r = element.getBoundingClientRect();
    return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + Math.min(r.height / 2, 20)) };
  }, selector);
  const actions = browser.action("pointer", { parameters: { pointerType: "mouse" } }).move({ x: box.x, y: box.y }).down({ button: 0 }).pause(30);
  for (let i = 1; i <= 6; i++) actions.move({ x: Math.round(box.x + (dx * i) / 6), y: box.y, duration: 20 });
  await actions.up({ button: 0 }).perform();
  await browser.releaseActions().catch(() => {});
}

async function changeTheme() {
  await click(".tl-design-tab-themes");
  await visible(".tl-theme-manager", 15_000);
  await click(".tl-open-theme-change");
  await visible(".tl-theme-change-select", 10_000);
  await $(".tl-theme-change-select").selectByAttribute("value", "blog1");
  await $(".tl-theme-change-preview iframe").waitForExist({ timeout: 15_000 });
  await shot("theme-change");
  await click(".tl-theme-change-apply");
  await until(async () => (await textOf(browser, ".tl-current-theme")) === "blog1", "the theme page does not show the new theme");
  await shot("theme-changed");
}

async function preview(postId) {
  await click('.tl-dashboard-sidebar [data-tab="list"]');
  await click(`.tl-list-row[data-article-id="${postId}"] .tl-row-edit`);
  await visible(".tl-classic-editor", 15_000);
  const main = await browser.getWindowHandle();
  await click(".tl-browser-preview");
  await until(async () => (await browser.getWindowHandles()).length === 2, "no preview window appeared");
  const other = (await browser.getWindowHandles()).find((h) => h !== main);
  await browser.switchToWindow(other);
  const frame = await $("iframe.tl-preview-frame");
  await frame.waitForExist({ timeout: 15_000 });
  await until(async () => {
    await browser.switchToFrame(await $("iframe.tl-preview-frame"));
    const [title, css] = await browser.execute(() => [document.querySelector(".post-title")?.textContent ?? "", [...document.querySelectorAll("style")].map((s) => s.textContent).join("\n")]);
    await browser.switchToParentFrame();
    return title.includes(POSTS[0].title) && css.includes("--font-hand");
  }, "the preview does not show the post in the new theme", 20_000);
  await shot("preview-window");
  await browser.closeWindow();
  await browser.switchToWindow(main);
  await click(".tl-editor-back");
  await visible(".tl-article-list");
}

// ---- publishing -----------------------------------------------------------

async function publish(T) {
  await click('.tl-dashboard-sidebar [data-tab="list"]');
  await click(".tl-publish-btn");
  await until(async () => [T.LABEL_MODAL_CONFIRM_DEPLOY, T.DEPLOY_NO_CHANGE_TITLE].includes(await dialogTitle()), "no review dialog", 30_000);
  await shot("review");
  await click('.modal-window-card [data-role="confirm"]');
  // A failed publish says so at once; the road then ends with what it showed.
  await until(async () => [T.MSG_DEPLOY_SUCCESS_ALERT, T.DEPLOY_ERROR_TITLE].includes(await dialogTitle()),
    "the publish never ended", 600_000);
  const error = await textOf(browser, ".tl-dashboard-status").catch(() => null);
  assert.equal(await dialogTitle(), T.MSG_DEPLOY_SUCCESS_ALERT, `the publish failed: ${error}`);
  await shot("published");
  await click('.modal-window-card [data-role="close"]');
}

/** Ticks the rows of a sub-tab and makes them public with the batch button. */
async function makePublic(subTab, ids, type) {
  await click(`.btn-subtab[data-sub-tab="${subTab}"]`);
  for (const id of ids) {
    const box = `.tl-list-row[data-article-id="${id}"] .tl-row-select`;
    await visible(box, 10_000);
    await click(box);
  }
  await shot(`batch-${subTab}`);
  await click('.tl-batch-bar [data-batch="publish"]');
  await until(async () => {
    for (const id of ids) if (Number((await storedArticle(id, type)).status) !== 1) return false;
    return true;
  }, `the ${subTab} rows were not made public`);
}

// ---- the published site ---------------------------------------------------

// Links to the site itself: root-relative ones and absolute ones naming the
// site's own host, both as paths.
const internalLinks = (html) => [...html.matchAll(/\b(?:href|src)="([^"#]+)"/g)].map((m) => m[1].replaceAll("&amp;", "&"))
  .map((link) => {
    if (link.startsWith("/") && !link.startsWith("//")) return link;
    const url = URL.canParse(link) ? new URL(link) : null;
    return url && url.hostname.startsWith(`${SITE}.`) ? url.pathname + url.search : null;
  })
  .filter((link) => link !== null);

async function readPublishedSite(slugs, photoHashes) {
  const home = await fetchSite("/");
  assert.equal(home.status, 200, "the home page answers");
  const pages = new Map([["/", home.body.toString("utf8")]]);
  for (const slug of slugs) {
    const page = await fetchSite(`/${slug}`);
    assert.equal(page.status, 200, `/${slug} answers`);
    pages.set(`/${slug}`, page.body.toString("utf8"));
  }
  const sitemap = await fetchSite("/sitemap.xml");
  assert.equal(sitemap.status, 200, "the sitemap answers");
  const mapped = sitemap.body.toString("utf8");
  for (const slug of slugs) assert.ok(mapped.includes(`<loc>https://${HOST}/${encodedSlug(slug)}/</loc>`), `the sitemap lists /${slug} under ${HOST}: ${mapped}`);
  const robots = (await fetchSite("/robots.txt")).body.toString("utf8");
  assert.ok(robots.endsWith(`Sitemap: https://${HOST}/sitemap.xml`), `robots.txt names the site's own host: ${robots}`);
  const post = pages.get(`/${slugs[1]}`);
  assert.ok(post.includes(`content='https://${HOST}/${encodedSlug(slugs[1])}/'`), "the post's og:url is its real address");
  for (const html of pages.values()) {
    for (const link of internalLinks(html)) assert.doesNotMatch(link, /[\s\u0080-\uffff]/, `a link is percent-encoded: ${link}`);
  }
  // Every internal link of every page read answers.
  const checked = new Map();
  for (const [from, html] of pages) {
    for (const link of internalLinks(html)) {
      if (link.startsWith("/api/")) continue;
      if (!checked.has(link)) checked.set(link, (await fetchSite(link)).status);
      assert.ok(checked.get(link) < 400, `${from} links to ${link}, which answers ${checked.get(link)}`);
    }
  }
  const images = [...checked.keys()].filter((link) => /\.(webp|avif|jpe?g|png)$/.test(link));
  for (const hash of photoHashes) {
    const image = images.find((link) => link.includes(hash));
    assert.ok(image, `the photo ${hash} is linked from the pages: ${JSON.stringify(images)}`);
    const answer = await fetchSite(image);
    assert.match(answer.type, /^image\//, `${image} is an image`);
    assert.ok(answer.body.length > 100, `${image} has its bytes`);
  }
  console.log(`e2e: ${pages.size} pages, ${checked.size} internal links and ${images.length} images read`);
  return pages;
}

async function visitorPosts(pages, postId) {
  const html = pages.get(`/${POSTS[0].slug}`);
  // What the page's own scripts send: the project id they were built with.
  const projectId = Number(/(?:project_id|PROJECT_ID)\s*[=:]\s*"?(\d+)/.exec(html)?.[1]);
  assert.ok(projectId > 0, "the published page names its site's project id");
  const post = (route, body) => fetch(cloud.siteUrl(SITE, route), {
    method: "POST", headers: { "content-type": "application/json", "CF-Connecting-IP": "203.0.113.7" }, body: JSON.stringify(body),
  }).then(async (r) => ({ status: r.status, body: await r.text() }));
  const comment = LANG === "ja" ? "素敵な朝ですね。" : "What a lovely morning.";
  const inquiry = LANG === "ja" ? "写真を使わせてください。" : "May I use your photo?";
  const commented = await post("/api/comments", { project_id: projectId, article_id: postId, article_type: 1, author_name: "Mio", content: comment });
  assert.equal(commented.status, 200, commented.body);
  const comments = await fetch(cloud.siteUrl(SITE, `/api/comments?project_id=${projectId}&article_id=${postId}&article_type=1`)).then((r) => r.json());
  assert.ok(comments.some((c) => c.content === comment), JSON.stringify(comments));
  const asked = await post("/api/custom-comments", { project_id: projectId, form_id: 101, author_name: "Ren", email: "ren@example.test", content: inquiry });
  assert.equal(asked.status, 200, asked.body);
  return inquiry;
}

async function inquiryInProgram(inquiry) {
  await click('.tl-dashboard-sidebar [data-tab="contacts"]');
  await visible(".tl-inquiry-card", 30_000);
  await until(async () => (await textOf(browser, ".tl-inquiry-card .tl-inquiry-content")) === inquiry, "the visitor's inquiry is not shown");
  // Its time as the language writes dates: 12/16/2026, 9:05:07 AM or 2026/12/16 9:05:07.
  const time = await textOf(browser, ".tl-inquiry-card .tl-inquiry-time");
  assert.match(time, LANG === "ja" ? /^🕒 \d{4}\/\d{1,2}\/\d{1,2} \d{1,2}:\d{2}:\d{2}$/ : /^🕒 \d{1,2}\/\d{1,2}\/\d{4}, \d{1,2}:\d{2}:\d{2}\s?[AP]M$/);
  await shot("inquiry");
}

// ---- backup, deletion, restore --------------------------------------------

async function backToPortal() {
  await click(".tl-sidebar-back");
  await acceptAlert(browser);
  await visible(`button[data-settings="${SITE}"]`, 15_000);
}

async function openManagement(tab) {
  await click(`button[data-settings="${SITE}"]`);
  await visible(".tl-management-card", 10_000);
  if (tab) await click(`[data-management-tab="${tab}"]`);
}

async function openSite() {
  await click(`button[data-site="${SITE}"]`);
  await visible(".tl-dashboard-sidebar", 20_000);
}

async function backupGeneration() {
  await backToPortal();
  await openManagement("backup");
  await visible('[data-source="local"] .tl-generation', 15_000);
  const stamps = await browser.execute(() => [...document.querySelectorAll('[data-source="local"] .tl-generation')].map((li) => li.dataset.timestamp));
  await shot("backups");
  await click("#tl-management-close");
  // The newest generation is the last publish's, with both posts.
  return stamps.sort().at(-1);
}

async function deletePost(T, id) {
  await click('.tl-dashboard-sidebar [data-tab="list"]');
  await click(`.tl-list-row[data-article-id="${id}"] .tl-row-edit`);
  await visible(".tl-classic-editor", 15_000);
  await $(".tl-publish-trigger").moveTo();
  await click('.tl-publish-items [data-action="delete"]');
  await dialog(T.MODAL_TITLE_DELETE_ARTICLE, 10_000);
  await click('.modal-window-card [data-role="confirm"]');
  await visible(".tl-article-list", 15_000);
  await until(() => browser.execute((id) => !document.querySelector(`.tl-list-row[data-article-id="${id}"]`), id), "the deleted post is still listed");
  await shot("post-deleted");
}

async function restore(T, stamp) {
  await backToPortal();
  await openManagement("backup");
  await click(`[data-restore="${stamp}"]`);
  assert.equal(await acceptAlert(browser), T.CONFIRM_ROLLBACK_GENERATION.replace("{ts}", stamp));
  assert.equal(await acceptAlert(browser, 60_000), T.LABEL_TIME_TRAVEL_SUCCESS_ALERT);
  await visible(".tl-dashboard-sidebar", 60_000);
  await shot("restored");
}

async function deleteSite(T) {
  await backToPortal();
  await openManagement("delete");
  await click("#tl-delete-trigger");
  await acceptAlert(browser);
  await typeInto(browser, "#tl-delete-confirm", SITE);
  await shot("delete-site");
  await click("#tl-delete-execute");
  assert.equal(await acceptAlert(browser), T.ALERT_DELETE_PROJECT_CONFIRM);
  await dialog(T.DELETED_MSG, 180_000);
  await shot("site-deleted");
  // The report alone asks to be closed: the progress card has left.
  assert.equal(await $(".tl-loading-overlay").isExisting(), false, "the progress card left for the report");
  await click('.modal-window-card [data-role="close"]');
  await until(() => browser.execute((site) => !document.querySelector(`button[data-site="${site}"]`), SITE), "the site is still listed", 30_000);
  const state = await cloud.state();
  assert.equal(state.workers.some((w) => w.id === SITE), false, "the Worker is gone from the cloud");
  await shot("site-list-after-deletion");
}

// `--until STAGE` ends the road after one of its stages (default: all of them).
const STAGES = ["created", "written", "published", "visited", "restored", "deleted"];
const LAST_STAGE = options.until ?? STAGES.at(-1);
assert.ok(STAGES.includes(LAST_STAGE), `--until takes one of ${STAGES.join(", ")}`);

async function road(T) {
  await chooseLanguageAndSignIn(T);
  await createSite(T);
  await recordToasts(browser);
  if (LAST_STAGE === "created") return;

  await addArticle("drafts");
  const first = await writeArticle(T, POSTS[0], { photo: "market.jpg", name: "post-1" });
  const { cropped } = await layoutAndCrop(T);
  await changeTheme();
  await click('.tl-dashboard-sidebar [data-tab="list"]');
  await addArticle("drafts");
  const second = await writeArticle(T, POSTS[1], { chosen: cropped.file_name, name: "post-2", taken: POSTS[0] });
  await addArticle("special");
  const page = await writeArticle(T, PAGE, { name: "page", link: "https://example.invalid/harbour" });
  await makePublic("drafts", [first, second], 1);
  await makePublic("special", [page], 2);
  await click('.btn-subtab[data-sub-tab="articles"]');
  await shot("articles-public");
  await preview(first);
  if (LAST_STAGE === "written") return;

  await publish(T);
  const photoHashes = [(await storedArticle(first)).content.match(/data-hash="([0-9a-f]{16})"/)[1], cropped.asset_hash];
  const pages = await readPublishedSite([POSTS[0].slug, POSTS[1].slug, PAGE.slug], photoHashes);
  if (LAST_STAGE === "published") return;

  const inquiry = await visitorPosts(pages, first);
  await inquiryInProgram(inquiry);
  if (LAST_STAGE === "visited") return;

  const stamp = await backupGeneration();
  await openSite();
  await deletePost(T, second);
  await publish(T);
  // A deleted post's address keeps answering, with the site's error page in place of the post.
  const gone = (await fetchSite(`/${POSTS[1].slug}`)).body.toString("utf8");
  assert.ok(gone.includes(T.LABEL_404_TITLE) && !gone.includes(POSTS[1].text), "the deleted post's address answers the error page");
  // Once no error page is due there, the next publish takes the address off the
  // site: the build folder no longer holds the page, so the edge has no file
  // for it and the Worker answers 404.
  await publish(T);
  assert.equal((await fetchSite(`/${POSTS[1].slug}/`)).status, 404, "the deleted post's address answers 404 once its error page is no longer due");
  const folder = String(await mustInvoke("get_project_build_dir_api", { name: SITE })).replace(/[/\\]+$/, "");
  assert.equal(fs.existsSync(path.join(folder, POSTS[1].slug, "index.html")), false, "the build folder no longer holds the deleted post's page");
  await restore(T, stamp);
  await publish(T);
  assert.equal((await fetchSite(`/${POSTS[1].slug}`)).status, 200, "the restored post is back on the site");
  assert.ok((await fetchSite(`/${POSTS[1].slug}`)).body.toString("utf8").includes(POSTS[1].title), "the restored post carries its title");
  if (LAST_STAGE === "restored") return;

  await deleteSite(T);
}

let failed = false;
try {
  const [{ en, ja }] = await Promise.all([loadInterfaceModules(options), makePhotos()]);
  const T = LANG === "ja" ? ja : en;
  cloud = await startFakeCloudflare();
  session = await startProgramSession(options, { prefix: `quorvane-e2e-road-${LANG}-`, extraEnv: cloud.env({ GTK_USE_PORTAL: "0" }) });
  browser = session.browser;
  await road(T);

  assert.equal(await session.close(), 0, "closing the window ends the program with status 0");
  console.log(`e2e: road (${LANG}) passed through "${LAST_STAGE}"`);
} catch (error) {
  failed = true;
  console.error("e2e: failed:", error);
  await browser?.acceptAlert().catch(() => {});
  await browser?.saveScreenshot(path.join(artefacts, "failure.png")).catch(() => {});
  const calls = await cloud?.calls().catch(() => []);
  console.error("e2e: the fake's last requests:", JSON.stringify((calls ?? []).slice(-10).map((c) => `${c.server} ${c.method} ${c.path} ${c.status}`), null, 1));
} finally {
  stopHardStop();
  session?.cleanUp(failed);
  await cloud?.stop().catch(() => {});
}
process.exit(failed ? 1 : 0);
