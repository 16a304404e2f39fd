// The road from an empty profile to a published and changed site, in the
// real program under Xvfb against the fake Cloudflare API: the real wrangler
// signs in with a token from the environment, creates the resources, deploys
// and sets the secret, and the deployed Worker answers under Miniflare. The
// pages and the icon it serves are compared with the local build; a changed
// setting is the only row of the next review. Failures of the deploy, the
// secret and the record of the published copy are made in the fake: each is
// reported in the status line and the dialog, never as success, and the next
// publish recovers. A post changed in the editor is put on the site with
// "Save & Publish"; the post is then unpublished, the program restarted and
// the site published from the dashboard: the address answers the error page,
// which only the comparison with the deployed copy can know after a restart.
// Last the site is deleted from its management window and stops answering.
// Everything a user does goes through the views; `invoke` only reads state
// back, or stands in for what happens outside the program.
//
//   node publish.e2e.mjs --program P --webdriver W --node-modules N --ui U --artefacts A

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";

import { startFakeCloudflare } from "../fakes/cloudflare_api/fake_cloudflare.mjs";
import {
  acceptAlert, invoke, loadInterfaceModules, parseOptions, placeCaretAtEnd, recordToasts, screenshots, startHardStop, startProgramSession, textOf, typeInto, waitForText, waitForToast,
} from "./program_session.mjs";

const options = parseOptions();
fs.mkdirSync(options.artefacts, { recursive: true });

const SITE = "harbour";
const SITE_TITLE = "Harbour Notes";
// The post that the initial site data publishes.
const POST = { id: 1, slug: "sample-post" };
const POST_ADDITION = "Tide tables for the spring are posted at the pier.";

let session = null;
let cloud = null;
const stopHardStop = startHardStop(780_000, () => {
  session?.cleanUp(true);
  void cloud?.stop();
});

const shot = screenshots(options.artefacts, "publish");

const visible = (browser, selector, timeout = 20_000) => browser.$(selector).waitForDisplayed({ timeout });
const dialogTitle = (browser) => textOf(browser, ".modal-window-card .tl-dialog-title");

async function dialog(browser, title, timeout = 120_000) {
  await browser.waitUntil(async () => (await dialogTitle(browser)) === title, {
    timeout, interval: 250,
    timeoutMsg: `no dialog "${title}" (shown: ${JSON.stringify(await dialogTitle(browser))}, ` +
      `status: ${JSON.stringify(await textOf(browser, ".tl-status-line, .tl-portal-status"))})`,
  });
}

async function buildFolder(browser) {
  const answer = await invoke(browser, "get_project_build_dir_api", { name: SITE });
  assert.equal(answer.ok, true, answer.rejection);
  return String(answer.value).replace(/[/\\]+$/, "");
}

async function fetchSite(pathname) {
  const response = await fetch(cloud.siteUrl(SITE, pathname));
  return { status: response.status, type: response.headers.get("content-type") ?? "", body: Buffer.from(await response.arrayBuffer()) };
}

async function signIn(browser, en) {
  await visible(browser, "#tl-lang-en");
  await browser.$("#tl-lang-en").click();
  await visible(browser, ".tl-login-card");
  await shot(browser, "login-card");
  await browser.$("#tl-login-wrangler").click();
  await waitForText(browser, ".tl-account-card .tl-portal-login", `✅ ${en.LOGIN_STATUS_OK}`, 60_000);
  await browser.waitUntil(() => browser.execute(() => !document.querySelector(".tl-site-loading")), { timeout: 120_000, timeoutMsg: "the site list never finished loading" });
  const config = JSON.parse(fs.readFileSync(path.join(session.roaming, "config.json"), "utf8"));
  assert.equal(config.selected_account_id, cloud.accountId, "the fake's account is selected");
  await shot(browser, "signed-in");
}

async function createSite(browser, en) {
  await browser.$("#tl-create-open").click();
  await visible(browser, ".tl-create-card #tl-setup-name");
  await browser.$(".tl-create-card #tl-setup-name").setValue(SITE_TITLE);
  await browser.$(".tl-create-card #tl-setup-id").setValue(SITE);
  await shot(browser, "setup-form");
  await browser.$(".tl-create-card #tl-setup-launch").click();
  await dialog(browser, en.MODAL_TITLE_CREATE_SUCCESS, 420_000);
  const report = await textOf(browser, ".tl-report-block");
  assert.match(report, /\[2\. Cloudflare Worker Deploy \(Publish\)\]\n {2}- Status: SUCCESS/);
  await shot(browser, "create-success");
  // The first publish stored the site's token and made its secret.
  const state = await cloud.state();
  assert.ok(state.secrets.some((s) => s.script === SITE && s.name === "API_SECRET_TOKEN"), "the Worker secret is set");
  // The progress card stays over the result until the user closes it.
  await visible(browser, ".tl-loading-overlay .tl-loading-btn", 30_000);
  await browser.$(".tl-loading-overlay .tl-loading-btn").click();
  await browser.$(".tl-loading-overlay").waitForExist({ reverse: true, timeout: 10_000 });
  await browser.$('.modal-window-card [data-role="confirm"]').click();
  await visible(browser, ".tl-dashboard-sidebar");
  await waitForText(browser, ".tl-dashboard-header h2", SITE_TITLE);
  await shot(browser, "dashboard");
}

async function compareWithLocalBuild(browser) {
  const folder = await buildFolder(browser);
  const home = await fetchSite("/");
  assert.equal(home.status, 200, "the deployed home page answers");
  assert.equal(home.body.toString("utf8"), fs.readFileSync(path.join(folder, "index.html"), "utf8"), "the deployed home page is the local build's");
  const icon = await fetchSite("/favicon.ico");
  assert.equal(icon.status, 200, "the site icon answers");
  assert.deepEqual(icon.body, fs.readFileSync(path.join(folder, "favicon.ico")), "the deployed icon is the local one, byte for byte");
  assert.equal(icon.body.subarray(1, 4).toString("latin1"), "PNG", "the default icon reached the build folder as an image");
  return home.body.toString("utf8");
}

/** The review's rows as shown: title and badges. */
const reviewRows = (browser) => browser.execute(() => [...document.querySelectorAll(".modal-window-card .tl-review-row")].map((row) => ({
  title: row.querySelector(".tl-review-title")?.textContent ?? "",
  badges: [...row.querySelectorAll(".tl-review-badge")].map((b) => b.textContent),
})));

async function openReview(browser, en) {
  await browser.$(".tl-publish-btn").click();
  await browser.waitUntil(async () => [en.LABEL_MODAL_CONFIRM_DEPLOY, en.DEPLOY_NO_CHANGE_TITLE].includes(await dialogTitle(browser)), {
    timeout: 30_000, timeoutMsg: "no review dialog",
  });
  return dialogTitle(browser);
}

/** Confirms the open review and waits for the publish's own dialog; the publish button is held while it runs. */
async function confirmPublish(browser, en, expected) {
  await browser.$('.modal-window-card [data-role="confirm"]').click();
  await browser.waitUntil(() => browser.execute(() => document.querySelector(".tl-publish-btn")?.disabled === true), {
    timeout: 10_000, timeoutMsg: "the publish button stayed enabled while a publish runs",
  });
  // A second publish cannot start: the button is held and a click opens no review.
  await browser.execute(() => document.querySelector(".tl-publish-btn").click());
  assert.equal(await dialogTitle(browser), null, "no second review opens while a publish runs");
  await dialog(browser, expected, 240_000);
}

async function changeSetting(browser, en) {
  await browser.$('.tl-dashboard-sidebar [data-tab="settings"]').click();
  await typeInto(browser, "#tl-seo-title", "Harbour Notes Weekly");
  await browser.$("#tl-seo-save").click();
  await waitForText(browser, ".tl-toast-message", en.SAVED_TEMPORARILY);
  assert.equal(await openReview(browser, en), en.LABEL_MODAL_CONFIRM_DEPLOY);
  const rows = await reviewRows(browser);
  // Exactly the setting: one site row, no article.
  assert.deepEqual(rows.map((r) => r.badges), [[en.LABEL_DIFF_REASON_CONFIG_CHANGED]], JSON.stringify(rows));
  await shot(browser, "review-setting");
  await confirmPublish(browser, en, en.MSG_DEPLOY_SUCCESS_ALERT);
  await shot(browser, "published-setting");
  await browser.$('.modal-window-card [data-role="close"]').click();
  const home = await compareWithLocalBuild(browser);
  assert.ok(home.includes("Harbour Notes Weekly"), "the deployed home page carries the new title");
}

// Each failing step: the status line and the dialog say so, never success,
// and the next publish (the following row's, or the last one) recovers.
const FAILURES = [
  { route: "deploy", text: () => "" },
  { route: "secret", text: (en) => en.MSG_DEPLOY_SECRET_FAILED },
  { route: "backup", text: (en) => en.MSG_DEPLOY_COMMIT_FAILED },
];

async function failureTable(browser, en) {
  // The publish of the changed setting started no secret put: the Worker held it already.
  const secretPuts = (await cloud.calls()).filter((c) => c.method === "PUT" && /\/workers\/scripts\/[^/]+\/secrets$/.test(c.path));
  assert.equal(secretPuts.length, 1, `only the first publish sets the Worker secret (${secretPuts.length} puts)`);
  // The status line belongs to the dashboard's own heading, which the settings tab replaces.
  await browser.$('.tl-dashboard-sidebar [data-tab="list"]').click();
  for (const row of FAILURES) {
    // A secret the Worker already holds is not set again: a new token, as
    // after a keyring that lost the old one, makes this publish set it.
    if (row.route === "secret") await invoke(browser, "save_project_api_token_api", { projectName: SITE, token: "5ec7e70ca11ed0fa5ec7e70ca11ed0fa" });
    await cloud.fail(row.route, { times: 3 });
    await openReview(browser, en);
    await confirmPublish(browser, en, en.DEPLOY_ERROR_TITLE);
    const status = await textOf(browser, ".tl-dashboard-status");
    assert.ok(status.startsWith(en.DEPLOY_ERROR_PREFIX), `${row.route}: the status line reports the failure (${status})`);
    assert.ok(status.includes(row.text(en)), `${row.route}: the status line names the step (${status})`);
    assert.ok(!(await textOf(browser, ".modal-window-card")).includes(en.MSG_DEPLOY_SUCCESS_ALERT), `${row.route}: never reported as success`);
    await shot(browser, `failed-${row.route}`);
    await browser.$('.modal-window-card [data-role="close"]').click();
    await cloud.resetFailures();
  }
  await openReview(browser, en);
  await confirmPublish(browser, en, en.MSG_DEPLOY_SUCCESS_ALERT);
  await browser.$('.modal-window-card [data-role="close"]').click();
  await compareWithLocalBuild(browser);
}

/** The deployed page at SLUG and the build folder's file for it, which must be the same. */
async function deployedPage(browser, slug) {
  const page = await fetchSite(`/${slug}/`);
  assert.equal(page.status, 200, `/${slug}/ answers`);
  const local = fs.readFileSync(path.join(await buildFolder(browser), slug, "index.html"), "utf8");
  assert.equal(page.body.toString("utf8"), local, `the deployed /${slug}/ is the local build's`);
  return local;
}

async function openPost(browser) {
  await browser.$('.tl-dashboard-sidebar [data-tab="list"]').click();
  await browser.$('.btn-subtab[data-sub-tab="articles"]').click();
  const link = `.tl-list-row[data-article-id="${POST.id}"] .tl-row-title-link`;
  await visible(browser, link);
  await browser.$(link).click();
  await visible(browser, ".tl-classic-editor");
}

/** One entry of the editor's publish menu, opened as a person would. */
async function publishMenu(browser, action) {
  await browser.$(".tl-publish-trigger").click();
  await visible(browser, `.tl-publish-items [data-action="${action}"]`, 5_000);
  await browser.$(`.tl-publish-items [data-action="${action}"]`).click();
}

// The editor's "Save & Publish", answered with "Apply to site immediately":
// the post is saved, the site published and waited for.
async function saveAndPublishPost(browser, en) {
  await recordToasts(browser);
  await openPost(browser);
  await placeCaretAtEnd(browser);
  await browser.keys(["Enter"]);
  await browser.keys(POST_ADDITION);
  await shot(browser, "post-edited");
  await publishMenu(browser, "deploy");
  await dialog(browser, en.TITLE_SAVE_AND_APPLY_SUCCESS, 20_000);
  await shot(browser, "post-apply-choice");
  await browser.$('.modal-window-card [data-role="confirm"]').click();
  await dialog(browser, en.MSG_DEPLOY_SUCCESS_ALERT, 240_000);
  await browser.$('.modal-window-card [data-role="close"]').click();
  await waitForToast(browser, en.DEPLOY_COMPLETE, 120_000);
  await shot(browser, "post-published");
  const page = await deployedPage(browser, POST.slug);
  assert.ok(page.includes(POST_ADDITION), "the deployed post carries the typed text");
}

// The editor's "Draft", published later: after a restart nothing of the
// session remembers the unpublished address, and the dashboard's review and
// publish still know it from the deployed copy.
async function unpublishPostAcrossRestart(browser, en) {
  await publishMenu(browser, "unpublish");
  await dialog(browser, en.TITLE_UNPUBLISH_SUCCESS, 20_000);
  await browser.$('.modal-window-card [data-role="discard"]').click();
  await waitForToast(browser, en.TOAST_SAVE_ONLY_SUCCESS);
  await waitForText(browser, ".tl-side-status", `● ${en.STATUS_DRAFT}`);
  await shot(browser, "post-unpublished");
  await browser.$(".tl-editor-back").click();
  await visible(browser, '.btn-subtab[data-sub-tab="drafts"]');
  await browser.$('.btn-subtab[data-sub-tab="drafts"]').click();
  await visible(browser, `.tl-list-row[data-article-id="${POST.id}"]`);
  // Not yet published: the Worker still serves the post.
  assert.ok((await deployedPage(browser, POST.slug)).includes(POST_ADDITION));

  assert.equal(await session.restart(), 0, "the program ended with status 0 before its restart");
  browser = session.browser;
  // The program reopens the site it was closed on.
  await visible(browser, ".tl-dashboard-sidebar", 60_000);
  // The settings step may have renamed the site's title.
  await waitForText(browser, ".tl-dashboard-header h2", new RegExp(`^${SITE_TITLE}`));
  assert.equal(await openReview(browser, en), en.LABEL_MODAL_CONFIRM_DEPLOY);
  const rows = await reviewRows(browser);
  assert.ok(rows.some((r) => r.badges.includes(en.LABEL_DIFF_REASON_UNPUBLISH)), `the review lists the unpublished post: ${JSON.stringify(rows)}`);
  await shot(browser, "review-unpublished-after-restart");
  await confirmPublish(browser, en, en.MSG_DEPLOY_SUCCESS_ALERT);
  await browser.$('.modal-window-card [data-role="close"]').click();
  const page = await deployedPage(browser, POST.slug);
  assert.ok(page.includes(en.LABEL_404_TITLE) && !page.includes(POST_ADDITION), "the unpublished address answers the error page");
  await shot(browser, "published-after-restart");
  return browser;
}

/** The site's own folder under the profile, found by its name. */
function siteFolder() {
  for (const account of fs.readdirSync(session.roaming, { withFileTypes: true })) {
    if (!account.isDirectory()) continue;
    const folder = path.join(session.roaming, account.name, `blog_${SITE}`);
    if (fs.existsSync(folder)) return folder;
  }
  return null;
}

// The management window's Delete tab with every option set: the Worker, the
// cloud backups, the R2 files and the local folders go; the report is written
// to the console.
async function deleteSite(browser, en) {
  const folder = siteFolder();
  assert.ok(folder, "the site has its folder before the deletion");
  await browser.execute(() => {
    window.__e2eLog = [];
    const log = console.log.bind(console);
    console.log = (...parts) => {
      window.__e2eLog.push(parts.map(String).join(" "));
      log(...parts);
    };
  });
  await browser.$(".tl-sidebar-back").click();
  await acceptAlert(browser);
  await visible(browser, `button[data-settings="${SITE}"]`, 15_000);
  await browser.$(`button[data-settings="${SITE}"]`).click();
  await visible(browser, ".tl-management-card", 10_000);
  await browser.$('[data-management-tab="delete"]').click();
  await browser.$("#tl-delete-trigger").click();
  assert.equal(await acceptAlert(browser), en.CONFIRM_DELETE_CLOUD.replace("{name}", SITE));
  assert.deepEqual(await browser.execute(() => [...document.querySelectorAll("[data-delete-option]")].map((box) => box.checked)), [true, true, true, true, true]);
  await typeInto(browser, "#tl-delete-confirm", ` ${SITE} `);
  await shot(browser, "delete-options");
  await browser.$("#tl-delete-execute").click();
  assert.equal(await acceptAlert(browser), en.ALERT_DELETE_PROJECT_CONFIRM);
  await dialog(browser, en.DELETED_MSG, 120_000);
  await shot(browser, "deleted");
  // As after a creation, the progress card stays over the result until closed.
  await visible(browser, ".tl-loading-overlay .tl-loading-btn", 30_000);
  await browser.$(".tl-loading-overlay .tl-loading-btn").click();
  await browser.$(".tl-loading-overlay").waitForExist({ reverse: true, timeout: 10_000 });
  await browser.$('.modal-window-card [data-role="close"]').click();

  assert.equal((await fetchSite("/")).status, 404, "the deleted Worker no longer answers");
  assert.ok(!(await cloud.state()).workers.some((w) => w.name === SITE || w.id === SITE), "the fake holds no Worker of the site");
  assert.equal(siteFolder(), null, "the site's local folder is removed");
  await browser.waitUntil(async () => !(await browser.$(`button[data-site="${SITE}"]`).isExisting()), {
    timeout: 15_000, timeoutMsg: "the deleted site is still listed",
  });
  const report = (await browser.execute(() => window.__e2eLog)).find((line) => line.startsWith(en.REPORT_DELETE_HEADER)) ?? "";
  assert.ok(report.includes(en.REPORT_DELETE_PROJECT.replace("{name}", SITE)) && report.includes(en.REPORT_DELETE_RESULT_SUCCESS), `the deletion report: ${report}`);
  await shot(browser, "site-list-after-delete");
}

let failed = false;
try {
  const { en } = await loadInterfaceModules(options);
  cloud = await startFakeCloudflare();
  session = await startProgramSession(options, { prefix: "quorvane-e2e-publish-", extraEnv: cloud.env() });
  const { browser } = session;
  await signIn(browser, en);
  await createSite(browser, en);
  await compareWithLocalBuild(browser);
  await changeSetting(browser, en);
  await failureTable(browser, en);
  await saveAndPublishPost(browser, en);
  const restarted = await unpublishPostAcrossRestart(browser, en);
  await deleteSite(restarted, en);
  assert.equal(await session.close(), 0, "closing the window ends the program with status 0");
  console.log("e2e: publish passed");
} catch (error) {
  failed = true;
  console.error("e2e: failed:", error);
  await session?.browser?.saveScreenshot(path.join(options.artefacts, "publish-failure.png")).catch(() => {});
  const calls = await cloud?.calls().catch(() => []);
  console.error("e2e: the fake's last requests:", JSON.stringify((calls ?? []).slice(-15).map((c) => `${c.server} ${c.method} ${c.path} ${c.status}`), null, 1));
} finally {
  stopHardStop();
  session?.cleanUp(failed);
  await cloud?.stop().catch(() => {});
}
process.exit(failed ? 1 : 0);
