// What an owner meets in the lists of a new site, in English and Japanese, in
// the real program: the slug of a post that was never published unlocks
// without a warning, a post saved without a title is still listed as one, the
// inquiries view shows its only form in the filter with "Refresh" at the top
// right, where the empty list's hint points, and the header block's colour
// fields are swatches one can see and click.
//
//   node owner_lists.e2e.mjs --program P --webdriver W --node-modules N --ui U --artefacts A

import assert from "node:assert/strict";

import {
  loadInterfaceModules, openArticleList, openNewSite, parseOptions, postTitles, recordToasts, screenshots, startHardStop,
  startProgramSession, typeInto, waitForToast,
} from "./program_session.mjs";

const options = parseOptions();
let session = null;
const disarm = startHardStop(200_000, () => session?.cleanUp(true));
const shot = screenshots(options.artefacts, "owner_lists");

const hasAlert = (browser) => browser.getAlertText().then(() => true, () => false);

async function untitledPost(browser, texts, lang) {
  await openArticleList(browser);
  await browser.$('.tl-list-row[data-article-type="1"] .tl-row-title-link').click();
  await browser.$("#tl-editor-title").waitForDisplayed({ timeout: 15_000 });
  // Never published: "Change" unlocks the slug at once.
  await browser.$(".tl-slug-change").click();
  await browser.$(".tl-side-slug").waitForEnabled({ timeout: 5_000 });
  assert.equal(await hasAlert(browser), false, `${lang}: the slug warning was shown for a post that was never published`);
  await shot(browser, `slug-unlocked-${lang}`);

  await recordToasts(browser);
  await typeInto(browser, "#tl-editor-title", "");
  await browser.$(".tl-publish-trigger").moveTo();
  await browser.$('.tl-publish-items [data-action="save"]').click();
  await waitForToast(browser, texts.SAVED_TEMPORARILY);
  await browser.$(".tl-editor-back").click();
  await browser.waitUntil(async () => (await postTitles(browser)).includes(texts.LABEL_NO_TITLE), {
    timeout: 10_000, timeoutMsg: `${lang}: the post without a title is not listed as "${texts.LABEL_NO_TITLE}"`,
  });
  await shot(browser, `untitled-listed-${lang}`);
}

async function inquiries(browser, texts, lang) {
  await browser.$('.tl-dashboard-sidebar [data-tab="contacts"]').click();
  // Nothing answers for the unpublished site, so the view says it could not load them.
  await browser.waitUntil(() => hasAlert(browser), { timeout: 15_000, timeoutMsg: `${lang}: no word that the inquiries did not load` });
  assert.equal(await browser.getAlertText(), texts.MSG_INQUIRY_LOAD_FAIL);
  await browser.acceptAlert();
  await browser.$(".tl-inquiries").waitForDisplayed({ timeout: 10_000 });
  await browser.waitUntil(() => browser.execute(() => document.querySelectorAll("#tl-inquiry-form option").length > 0), { timeout: 10_000 });
  const filter = await browser.execute(() => {
    const select = document.querySelector("#tl-inquiry-form");
    const header = document.querySelector(".tl-inquiry-header").getBoundingClientRect();
    const refresh = document.querySelector("#tl-inquiry-refresh").getBoundingClientRect();
    const title = document.querySelector(".tl-inquiry-header h2").getBoundingClientRect();
    return {
      shown: select.selectedIndex >= 0 ? select.options[select.selectedIndex].textContent : null,
      options: select.options.length,
      refreshAtRight: header.right - refresh.right < 4 && refresh.left > header.left + header.width / 2,
      refreshAtTop: refresh.top < title.bottom + 80,
    };
  });
  await shot(browser, `inquiries-${lang}`);
  assert.equal(filter.options, 1, `${lang}: the new site has one form`);
  assert.ok(filter.shown, `${lang}: the filter shows no form`);
  assert.ok(filter.refreshAtRight && filter.refreshAtTop, `${lang}: "Refresh" is not at the top right: ${JSON.stringify(filter)}`);
}

async function headerColourFields(browser, lang) {
  await browser.$('.tl-dashboard-sidebar [data-tab="design"]').click();
  await browser.$('.tl-layout-block[data-block-id="header-content-1"]').waitForDisplayed({ timeout: 20_000 });
  await browser.$('.tl-layout-block[data-block-id="header-content-1"]').click();
  await browser.$("#tl-edit-header-color").waitForDisplayed({ timeout: 10_000 });
  const sizes = await browser.execute(() =>
    ["#tl-edit-header-color", "#tl-edit-header-color-dark"].map((id) => {
      const box = document.querySelector(id).getBoundingClientRect();
      return { id, width: Math.round(box.width), height: Math.round(box.height) };
    }));
  await shot(browser, `header-colours-${lang}`);
  for (const size of sizes) assert.ok(size.height >= 28 && size.width >= 40, `${lang}: ${size.id} is drawn ${size.width} × ${size.height}`);
}

let failed = false;
try {
  const { en, ja, getInitialBlogData } = await loadInterfaceModules(options);
  for (const [lang, texts] of [["en", en], ["ja", ja]]) {
    // The site was never published: its inquiries are asked of a closed port
    // rather than of a public hostname.
    session = await startProgramSession(options, {
      prefix: `quorvane-e2e-owner-lists-${lang}-`, extraEnv: { QUORVANE_WORKER_ORIGIN: "http://127.0.0.1:9" },
    });
    const browser = session.browser;
    await openNewSite(browser, { lang, site: `lists-${lang}`, blogData: getInitialBlogData("Lists", lang) });
    await browser.$(".tl-dashboard-sidebar").waitForDisplayed({ timeout: 15_000 });
    await untitledPost(browser, texts, lang);
    await inquiries(browser, texts, lang);
    await headerColourFields(browser, lang);
    assert.equal(await session.close(), 0, "the program exits cleanly");
    session.cleanUp(false);
    session = null;
  }
} catch (error) {
  failed = true;
  console.error(error);
} finally {
  disarm();
  session?.cleanUp(failed);
}
process.exit(failed ? 1 : 0);
