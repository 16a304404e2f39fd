// The site settings, system status, inquiries and display design views in the
// real program: a site is created through the backend, then everything else is
// done through the window, and read back after a restart. The theme colour of
// the Dark style names the colour in use, in English and Japanese.
//
//   node settings.e2e.mjs --program P --webdriver W --node-modules N --ui U --artefacts A

import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";

import {
  acceptAlert, invoke, loadInterfaceModules, openArticleList, parseOptions, postTitles, recordToasts, renameFirstPost, startProgramSession, typeInto, waitForText, waitForToast,
} from "./program_session.mjs";

const options = parseOptions();
const hardStop = setTimeout(() => {
  console.error("e2e: time-out");
  process.exit(1);
}, 290_000);

const SITE = "settings-site";

// The site's Worker as far as the inquiries need it: one page of visitor
// messages, two of which try to run script in the program.
const asked = [];
const messages = [
  { id: 3, author_name: "<img src=x onerror=window.__pwned=1>", email: "", content: "line one\n<script>window.__pwned=2</script>", created_at: 1_700_000_000 },
  { id: 2, author_name: "Bob", email: "bob@example.test", content: "Hello", created_at: 1_700_000_100 },
];
const worker = http.createServer((request, response) => {
  asked.push(request.url);
  response.writeHead(200, { "content-type": "application/json" });
  response.end(JSON.stringify(request.url.startsWith("/api/custom-comments") ? messages : []));
});
await new Promise((resolve) => worker.listen(0, "127.0.0.1", resolve));
const workerOrigin = `http://127.0.0.1:${worker.address().port}`;

// The update feed: releases around the running version (1.0.0).
const releases = { releases: [
  { version: "1.10.0", date: "2026-12-01", url: "http://127.0.0.1:9/quorvane-1.10.0.deb", note: "Faster saves.\n<b>not bold</b>" },
  { version: "1.9.5", date: "2026-11-01", url: "http://127.0.0.1:9/quorvane-1.9.5.deb", note: "" },
  { version: "1.0.0", date: "2026-01-01", url: "http://127.0.0.1:9/quorvane-1.0.0.deb", note: "First release." },
] };
// The installation's feed: its address comes with the program's environment,
// its token from the credential store; the downloads under the gated path
// carry the token as their key.
const feedAuthorizations = [];
const feed = http.createServer((request, response) => {
  feedAuthorizations.push(request.headers.authorization ?? "");
  response.writeHead(200, { "content-type": "application/json" });
  response.end(JSON.stringify(releases));
});
await new Promise((resolve) => feed.listen(0, "127.0.0.1", resolve));
const feedUrl = `http://127.0.0.1:${feed.address().port}/versions.json`;

const shot = (browser, name) => browser.saveScreenshot(path.join(options.artefacts, `settings-${name}.png`));
const toasts = (browser) => browser.execute(() => window.__e2eToasts ?? []);
async function openSite(browser, en, getInitialBlogData) {
  await browser.$("#tl-lang-en").waitForDisplayed({ timeout: 15_000 });
  await browser.$("#tl-lang-en").click();
  await browser.$(".tl-portal").waitForDisplayed({ timeout: 10_000 });
  const created = await invoke(browser, "create_new_project_api", { projectName: SITE, blogData: getInitialBlogData("Settings Site", "en"), lang: "en" });
  assert.equal(created.ok, true, created.rejection);
  await browser.refresh();
  const manage = browser.$(`button[data-site="${SITE}"]`);
  await manage.waitForDisplayed({ timeout: 15_000 });
  await manage.click();
  await browser.$(".tl-dashboard-sidebar").waitForDisplayed({ timeout: 15_000 });
}

async function seoAndImages(browser, en) {
  await browser.$('.tl-dashboard-sidebar [data-tab="settings"]').click();
  await waitForText(browser, ".tl-settings-card h2", en.SITE_SETTINGS_TAB);
  await typeInto(browser, "#tl-seo-title", "Renamed Site");
  await typeInto(browser, "#tl-seo-description", "A site about settings.");
  await shot(browser, "seo");
  await browser.$("#tl-seo-save").click();
  await waitForToast(browser, en.SAVED_TEMPORARILY);

  await browser.$('[data-inner="image_opt"]').click();
  assert.equal(await browser.$("#tl-image-format").getValue(), "webp");
  const limits = await browser.execute(() => [...document.querySelectorAll("[data-limit]")].map((el) => el.value));
  // A new site starts from the limits the help texts name as the defaults.
  assert.deepEqual(limits, ["960000", "393216", "86400"], "the new site's stored limits are shown");
  const helps = await browser.execute(() => [...document.querySelectorAll("[data-limit]")].map((el) => el.closest("label, div")?.textContent ?? ""));
  assert.ok(helps[0].includes("960,000") && helps[1].includes("393,216"), `the help texts name the stored defaults: ${JSON.stringify(helps)}`);
  // An emptied field is refused before anything is written.
  await typeInto(browser, '[data-limit="LIMIT_AREA_LARGE"]', "");
  await browser.$("#tl-image-opt-save").click();
  assert.match(await acceptAlert(browser), new RegExp(`^${en.ALERT_SAVE_FAILED.trim()}`));
  await typeInto(browser, '[data-limit="LIMIT_AREA_LARGE"]', "500000");
  await browser.$("#tl-image-format").selectByAttribute("value", "avif");
  await shot(browser, "image-optimisation");
  await browser.$("#tl-image-opt-save").click();
  await waitForToast(browser, en.TOAST_SAVE_IMAGE_OPT_SUCCESS);
}

async function adsenseAndKeys(browser, en) {
  await browser.$('[data-subtab="adsense_config"]').click();
  await typeInto(browser, "#tl-adsense-code", '<script async src="https://ads.example.test/a.js"></script>');
  await browser.$("#tl-adsense-save").click();
  await browser.waitUntil(async () => (await toasts(browser)).filter((t) => t === en.SAVED_TEMPORARILY).length >= 1);
  await shot(browser, "adsense");

  // A key typed in goes to the credential store; the page only learns that
  // one is stored, and shows the placeholder from then on.
  await browser.$('[data-subtab="ai_config"]').click();
  await browser.$("#tl-gemini-key").waitForDisplayed({ timeout: 10_000 });
  assert.equal(await browser.$("#tl-gemini-key").getValue(), "");
  await typeInto(browser, "#tl-gemini-key", "gem-key-typed-1");
  await browser.$("#tl-ai-keys-save").click();
  await waitForToast(browser, en.TOAST_SAVE_AI_KEYS_SUCCESS);
  const status = await invoke(browser, "load_ai_keys_status_api", {});
  assert.equal(status.ok, true, status.rejection);
  assert.equal(status.value.has_gemini, true, JSON.stringify(status.value));
  assert.equal(JSON.stringify(status.value).includes("gem-key-typed-1"), false, "the key never travels back");
  await browser.$('[data-subtab="adsense_config"]').click();
  await browser.$('[data-subtab="ai_config"]').click();
  await browser.waitUntil(async () => (await browser.$("#tl-gemini-key").getValue()) === "********", { timeout: 10_000, timeoutMsg: "the stored key is not shown masked" });
  await shot(browser, "ai-keys");
}

async function systemStatus(browser, en) {
  await browser.$('[data-subtab="system_status"]').click();
  await waitForText(browser, ".tl-usage-ratio", en.LABEL_TOTAL_ASSETS_RATIO.replace("{total}", "0").replace("{percent}", "0.0"));
  await shot(browser, "file-usage");
  await browser.$('[data-status-tab="asset_alignment"]').click();
  // A fresh site in local delivery keeps no image index in its Worker: the
  // local parts are checked alone and the report is shown, with no failure.
  await browser.$("#tl-start-audit").click();
  await browser.$('.tl-audit-section[data-section="body_images"]').waitForDisplayed({ timeout: 30_000 });
  assert.equal(await browser.$(".tl-audit-failed").isExisting(), false, "the audit of a fresh site does not fail");
  assert.equal(await browser.$("#tl-fix-alignment").isExisting(), false, "nothing to repair on a fresh site");
  assert.equal(await browser.$("#tl-re-audit").isExisting(), true, "the audit can run again");
  assert.equal(await browser.$("#tl-start-audit").isExisting(), false);
  await shot(browser, "audit");
}

async function inquiries(browser, en) {
  await browser.$('.tl-dashboard-sidebar [data-tab="contacts"]').click();
  await browser.$(".tl-inquiry-card").waitForDisplayed({ timeout: 15_000 });
  const cards = await browser.execute(() => [...document.querySelectorAll(".tl-inquiry-card")].map((c) => [
    c.querySelector(".tl-inquiry-author").textContent, c.querySelector(".tl-inquiry-content").textContent, c.querySelectorAll("img, script").length,
  ]));
  assert.deepEqual(cards[0], [`👤 ${messages[0].author_name} (${en.LABEL_EMAIL_NOT_PROVIDED})`, messages[0].content, 0], "visitor text is shown as text");
  assert.equal(await browser.execute(() => window.__pwned ?? null), null, "no visitor script ran");
  assert.ok(asked.some((url) => /form_id=101&limit=50&last_id=0/.test(url)), JSON.stringify(asked));
  assert.equal(await browser.$("#tl-inquiry-more").isExisting(), false, "a short page offers no more");
  await shot(browser, "inquiries");
}

async function displayDesign(browser, roaming, en) {
  await browser.$('.tl-dashboard-sidebar [data-tab="display"]').click();
  await browser.$("#tl-font-size").selectByAttribute("value", "large");
  await browser.waitUntil(() => JSON.parse(fs.readFileSync(path.join(roaming, "config.json"), "utf8")).font_size === "large", { timeout: 10_000 });
  await shot(browser, "display-design");
  await themeColourNamed(browser, en, "en");
}

// The theme colour names the colour the frame paints for the chosen style:
// the Dark style's default marked as the default, a colour chosen for it by
// its own name; the sidebar marks the open tab in that same colour.
async function themeColourNamed(browser, texts, lang) {
  await browser.$('.tl-dashboard-sidebar [data-tab="display"]').click();
  await browser.$("#tl-layout-style").selectByAttribute("value", "dark");
  await browser.$('.tl-dashboard-frame[data-frame="dark"]').waitForExist({ timeout: 10_000 });
  const shown = () => browser.execute(() => {
    const select = document.querySelector("#tl-theme-color");
    const colour = (selector) => getComputedStyle(document.querySelector(selector)).backgroundColor;
    return { value: select.value, label: select.selectedOptions[0]?.textContent.trim(), tab: colour(".tl-dashboard-sidebar button.active"), buttons: colour(".tl-dashboard-sidebar .tl-publish-btn") };
  });
  for (const [value, label] of [
    ["wordpress", texts.OPTION_COLOR_DEFAULT.replace("{name}", texts.OPTION_COLOR_WP)],
    ["green", texts.OPTION_COLOR_GREEN],
  ]) {
    if (value !== "wordpress") await browser.$("#tl-theme-color").selectByAttribute("value", value);
    await browser.waitUntil(async () => (await shown()).value === value, { timeout: 5_000, timeoutMsg: `${lang}: the theme colour is not ${value}` });
    const now = await shown();
    assert.equal(now.label, label, `${lang}: the theme colour names another colour than the one in use`);
    assert.equal(now.tab, now.buttons, `${lang}: with ${value} the open tab is marked in ${now.tab}, the frame's buttons are ${now.buttons}`);
    await shot(browser, `dark-${value}-${lang}`);
  }
  await browser.$("#tl-theme-color").selectByAttribute("value", "wordpress");
  await browser.$("#tl-layout-style").selectByAttribute("value", "wordpress");
  await browser.$('.tl-dashboard-frame[data-frame="standard"]').waitForExist({ timeout: 10_000 });
}

// The header's update button carries the dot once the feed's list differs
// from the one seen before; the dialog marks the installed and latest rows.
async function updateDialog(browser, en, lang) {
  await browser.$(".tl-portal").waitForDisplayed({ timeout: 15_000 });
  const stored = await invoke(browser, "save_secure_key_api", { keyId: "update_feed_token", value: "feed-secret" });
  assert.equal(stored.ok, true, stored.rejection);
  await browser.execute(() => localStorage.setItem("tl_last_checked_update_history", "[]"));
  await browser.refresh();
  await browser.$(".tl-update-dot").waitForDisplayed({ timeout: 15_000 });
  assert.equal(feedAuthorizations.at(-1), "Bearer feed-secret", "the feed is asked with the stored token");
  await shot(browser, `portal-header-${lang}`);
  await browser.$("#tl-update-open").click();
  await browser.$(".tl-release").waitForDisplayed({ timeout: 10_000 });
  await waitForText(browser, ".tl-latest-version", en.LABEL_LATEST_RELEASE_VERSION.replace("{ver}", "1.10.0"));
  const rows = await browser.execute(() => [...document.querySelectorAll(".tl-release")].map((row) => [
    row.dataset.version, row.querySelector("[data-release-action]")?.dataset.releaseAction ?? null,
    row.querySelectorAll(".tl-badge-latest").length, row.querySelectorAll(".tl-badge-installed").length,
    row.querySelector(".tl-release-note")?.textContent ?? null, row.querySelectorAll(".tl-release-note b").length,
  ]));
  assert.deepEqual(rows, [
    ["1.10.0", "apply", 1, 0, releases.releases[0].note, 0],
    ["1.9.5", "apply", 0, 0, null, 0],
    ["1.0.0", null, 0, 1, "First release.", 0],
  ], "release notes are text and the installed row has no button");
  await shot(browser, `update-dialog-${lang}`);
  if (lang === "en") {
    // This platform installs nothing: the failure is said, and the download
    // address's key never shows.
    await browser.$('[data-version="1.10.0"] [data-release-action]').click();
    assert.equal(await acceptAlert(browser), en.CONFIRM_APP_RESTART_FOR_UPDATE);
    const failure = await acceptAlert(browser);
    assert.ok(failure.startsWith(en.ADMIN_UPDATE_FAILED), failure);
    assert.equal(failure.includes("feed-secret"), false, failure);
  }
  await browser.$("#tl-update-close").click();
  await browser.waitUntil(async () => !(await browser.$(".tl-update-dot").isExisting()), { timeout: 5_000, timeoutMsg: "closing the dialog keeps the dot" });
}

async function backToPortal(browser) {
  await browser.$(".tl-sidebar-back").click();
  await acceptAlert(browser);
  await browser.$(`button[data-settings="${SITE}"]`).waitForDisplayed({ timeout: 15_000 });
}

async function openManagement(browser, tab) {
  await browser.$(`button[data-settings="${SITE}"]`).click();
  await browser.$(".tl-management-card").waitForDisplayed({ timeout: 10_000 });
  if (tab) await browser.$(`[data-management-tab="${tab}"]`).click();
}

// The article list of a viewed generation: its own first post, not the
// database's renamed one.
async function generationListed(browser, title) {
  await openArticleList(browser);
  await browser.waitUntil(async () => (await postTitles(browser))[0] === title, { timeout: 10_000, timeoutMsg: `the generation's post ${title} is not listed` });
  assert.equal((await postTitles(browser)).includes("Changed after the backup"), false, "the list shows the current database");
}

// A published generation, a change, then browsing the old generation and
// restoring it: the list shows the old title again and the replaced database
// is kept beside the generations.
async function backupsAndTimeTravel(browser, en, roaming) {
  await openArticleList(browser);
  const [original] = await postTitles(browser);
  // What publishing leaves behind: the deployed copy of the database.
  const committed = await invoke(browser, "commit_deployed_db_command", { name: SITE, subdomain: "sub", projectId: 0 });
  assert.equal(committed.ok, true, committed.rejection);
  await renameFirstPost(browser, en, "Changed after the backup");

  await backToPortal(browser);
  await openManagement(browser, null);
  assert.equal(await browser.$('[data-management-tab="design"]').getAttribute("aria-selected"), "true", "the window opens on Design");
  await shot(browser, "management-design");
  await browser.$('[data-style="blog"]').click();
  assert.equal(await browser.execute((site) => localStorage.getItem(`cf_dashboard_style_${site}`), SITE), "blog");
  await browser.$('[data-style="wordpress"]').click();
  await browser.$('[data-management-tab="backup"]').click();
  await browser.$(".tl-generation").waitForDisplayed({ timeout: 10_000 });
  const [timestamp] = await browser.execute(() => [...document.querySelectorAll('[data-source="local"] .tl-generation')].map((li) => li.dataset.timestamp));
  assert.match(timestamp, /^\d{8}_\d{6}$/);
  await waitForText(browser, '[data-source="local"] .tl-generation-count', en.LABEL_GENERATIONS_COUNT.replace("{count}", "1"));
  await waitForText(browser, `[data-timestamp="${timestamp}"] strong`, timestamp.replace("_", " "));
  // The account's subdomain is not known yet: the cloud is not asked, and
  // the list says why rather than show no generations.
  await browser.$("#tl-cloud-scan").click();
  await waitForText(browser, '[data-cloud-problem="subdomain"]', en.MSG_CLOUD_BACKUP_SUBDOMAIN_UNKNOWN);
  assert.equal(await browser.$('[data-source="cloud"] .tl-generation-count').isExisting(), false, "no count of generations that were never asked for");
  await shot(browser, "management-backup");

  // Browsing shows the old generation read-only.
  await browser.$(`[data-browse="${timestamp}"]`).click();
  const moved = await acceptAlert(browser);
  assert.equal(moved, en.LABEL_TIME_TRAVEL_BROWSE_ONLY_ALERT.replace("{ts}", timestamp).replace("{name}", SITE));
  await waitForText(browser, ".tl-dashboard-status", en.LABEL_TIME_TRAVEL_BROWSE_ONLY.replace("{ts}", timestamp));
  // The list shows the generation's posts, not what was written since.
  await generationListed(browser, original);
  // While a past generation is shown nothing can change the site, and the
  // banner says how to leave.
  await waitForText(browser, ".tl-browse-banner p", en.LABEL_BROWSE_GENERATION_BANNER.replace("{ts}", timestamp));
  assert.deepEqual(await browser.execute(() => [
    document.querySelector(".tl-publish-btn").disabled, document.querySelector(".tl-ai-toggle").disabled,
    document.querySelector(".tl-dashboard-body").inert, document.querySelector('.tl-dashboard-sidebar [data-tab="settings"]').disabled,
  ]), [true, true, true, false], "publish and the AI are off, the page takes no input, the tabs still change");
  await shot(browser, "time-travel-browse");
  await browser.$("#tl-browse-leave").click();
  await browser.$(".tl-browse-banner").waitForExist({ reverse: true, timeout: 10_000 });
  assert.deepEqual(await browser.execute(() => [document.querySelector(".tl-publish-btn").disabled, document.querySelector(".tl-dashboard-body").inert]),
    [false, false], "leaving the past generation gives the site back");
  await openArticleList(browser);
  await browser.waitUntil(async () => (await postTitles(browser))[0] === "Changed after the backup", { timeout: 10_000, timeoutMsg: "the site's own data is not back" });

  // Restoring replaces the working data; the replaced database is kept.
  await backToPortal(browser);
  await openManagement(browser, "backup");
  await browser.$(`[data-restore="${timestamp}"]`).click();
  assert.equal(await acceptAlert(browser), en.CONFIRM_ROLLBACK_GENERATION.replace("{ts}", timestamp));
  assert.equal(await acceptAlert(browser), en.LABEL_TIME_TRAVEL_SUCCESS_ALERT);
  await browser.$(".tl-dashboard-sidebar").waitForDisplayed({ timeout: 15_000 });
  await openArticleList(browser);
  await browser.waitUntil(async () => (await postTitles(browser))[0] === original, { timeout: 10_000, timeoutMsg: `the restored title ${original} is not listed` });
  assert.equal((await postTitles(browser)).includes("Changed after the backup"), false);
  const backups = path.join(roaming, accountFolder(roaming), `blog_${SITE}`, "backups");
  assert.ok(fs.readdirSync(backups).some((name) => name.startsWith("pre_restore_")), fs.readdirSync(backups).join(", "));
  await shot(browser, "restored-list");

  // The delete tab refuses a wrong name and deletes nothing.
  await backToPortal(browser);
  await openManagement(browser, "delete");
  await browser.$("#tl-delete-trigger").click();
  assert.equal(await acceptAlert(browser), en.CONFIRM_DELETE_CLOUD.replace("{name}", SITE));
  assert.deepEqual(await browser.execute(() => [...document.querySelectorAll("[data-delete-option]")].map((box) => box.checked)), [true, true, true, true, true]);
  assert.equal(await browser.$("#tl-delete-execute").isEnabled(), false, "nothing typed, nothing to execute");
  await typeInto(browser, "#tl-delete-confirm", `${SITE}-x`);
  await shot(browser, "management-delete");
  await browser.$("#tl-delete-execute").click();
  assert.equal(await acceptAlert(browser), en.ALERT_PROJECT_ID_MISMATCH);
  await browser.$("#tl-management-close").click();
  await browser.$(`button[data-settings="${SITE}"]`).waitForDisplayed({ timeout: 5_000 });
}

// The folder of the account the program works in (none before any login).
function accountFolder(roaming) {
  const config = JSON.parse(fs.readFileSync(path.join(roaming, "config.json"), "utf8"));
  return config.selected_account_id || "";
}

async function r2Section(browser, texts, lang) {
  await browser.$('.tl-dashboard-sidebar [data-tab="settings"]').click();
  await browser.$('[data-subtab="domain_config"]').click();
  await browser.$('[data-domain-section="subdomain"]').click();
  await browser.$("#tl-subdomain").waitForDisplayed({ timeout: 5_000 });
  assert.equal(await browser.$("#tl-subdomain").getAttribute("placeholder"), texts.PLACEHOLDER_SUBDOMAIN);
  await shot(browser, `subdomain-section-${lang}`);
  await browser.$('[data-domain-section="r2_domain"]').click();
  // Without an account the bucket cannot be asked: the panel offers R2.
  await waitForText(browser, '[data-r2-status="off"]', texts.LABEL_R2_NOT_CONNECTED);
  await shot(browser, `r2-section-${lang}`);
}

// The views again in Japanese, for the eye.
async function japaneseViews(browser, ja) {
  await browser.$("#tl-portal-lang").selectByAttribute("value", "ja");
  await waitForText(browser, "#tl-update-open", ja.LABEL_APP_UPDATE);
  await updateDialog(browser, ja, "ja");
  for (const tab of ["design", "backup", "delete"]) {
    await openManagement(browser, tab);
    if (tab === "backup") await browser.$(".tl-generation").waitForDisplayed({ timeout: 10_000 });
    await shot(browser, `management-${tab}-ja`);
    await browser.$("#tl-management-close").click();
  }
  // Viewing the generation in Japanese: its banner, status line and list.
  await openManagement(browser, "backup");
  await browser.$(".tl-generation").waitForDisplayed({ timeout: 10_000 });
  const [timestamp] = await browser.execute(() => [...document.querySelectorAll('[data-source="local"] .tl-generation')].map((li) => li.dataset.timestamp));
  await browser.$(`[data-browse="${timestamp}"]`).click();
  await acceptAlert(browser);
  await waitForText(browser, ".tl-dashboard-status", ja.LABEL_TIME_TRAVEL_BROWSE_ONLY.replace("{ts}", timestamp));
  // The address is the viewed site's, whatever was open before.
  await waitForText(browser, ".tl-dashboard-url", `https://${SITE}.your-subdomain.workers.dev`);
  await openArticleList(browser);
  await shot(browser, "time-travel-browse-ja");
  await browser.$("#tl-browse-leave").click();
  await browser.$(".tl-browse-banner").waitForExist({ reverse: true, timeout: 10_000 });
  await backToPortal(browser);
  await browser.$(`button[data-site="${SITE}"]`).click();
  await browser.$(".tl-dashboard-sidebar").waitForDisplayed({ timeout: 15_000 });
  await r2Section(browser, ja, "ja");
  await themeColourNamed(browser, ja, "ja");
  await backToPortal(browser);
}

// The program's own settings in demo mode (the account panel carries them):
// the language chosen there is what the program shows after a restart.
async function applicationSettings(browser, en, ja) {
  await browser.$("#tl-demo-start").click();
  await browser.$("#tl-app-settings-open").waitForDisplayed({ timeout: 15_000 });
  await browser.$("#tl-app-settings-open").click();
  await browser.$(".tl-app-settings-card").waitForDisplayed({ timeout: 10_000 });
  await shot(browser, "app-settings-lang-ja");
  await browser.$("#tl-app-language").selectByAttribute("value", "en");
  await waitForText(browser, "#tl-app-settings-title", en.LABEL_APP_ENV_SETTINGS_TITLE);
  await shot(browser, "app-settings-lang-en");
  for (const [texts, lang] of [[en, "en"], [ja, "ja"]]) {
    if (lang === "ja") await browser.$('[data-app-tab="lang"]').click();
    if (lang === "ja") await browser.$("#tl-app-language").selectByAttribute("value", "ja");
    if (lang === "ja") await waitForText(browser, "#tl-app-settings-title", ja.LABEL_APP_ENV_SETTINGS_TITLE);
    await browser.$('[data-app-tab="storage_audit"]').click();
    await browser.$("#tl-storage-scan").click();
    // The demo account keeps no sites yet.
    await waitForText(browser, ".tl-app-settings-body .tl-empty", texts.LABEL_LOCAL_PC_STORAGE_AUDIT_EMPTY, 20_000);
    await shot(browser, `app-settings-storage-${lang}`);
    await browser.$('[data-app-tab="r2"]').click();
    await browser.$('[data-orphans="d1"]').waitForDisplayed({ timeout: 5_000 });
    await shot(browser, `app-settings-assets-${lang}`);
  }
  await browser.$("#tl-app-settings-close").click();
  const config = JSON.parse(fs.readFileSync(path.join(session.roaming, "config.json"), "utf8"));
  assert.equal(config.lang, "ja", JSON.stringify(config));
}

let session = null;
let failed = false;
try {
  fs.mkdirSync(options.artefacts, { recursive: true });
  const { en, ja, getInitialBlogData } = await loadInterfaceModules(options);
  session = await startProgramSession(options, { prefix: "quorvane-e2e-settings-", extraEnv: {
    QUORVANE_WORKER_ORIGIN: workerOrigin, QUORVANE_UPDATE_FEED_URL: feedUrl, QUORVANE_UPDATE_DOWNLOAD_PATH: "http://127.0.0.1:9/",
  } });
  await openSite(session.browser, en, getInitialBlogData);
  await recordToasts(session.browser);
  await seoAndImages(session.browser, en);
  await adsenseAndKeys(session.browser, en);
  await systemStatus(session.browser, en);
  await inquiries(session.browser, en);
  await displayDesign(session.browser, session.roaming, en);

  // After a restart the settings come back from the backend, and the
  // settings tab opens on the sub-tab the user left.
  assert.equal(await session.restart(), 0);
  const browser = session.browser;
  await browser.$(".tl-dashboard-sidebar").waitForDisplayed({ timeout: 15_000 });
  await browser.$('.tl-dashboard-sidebar [data-tab="settings"]').click();
  await browser.$("[data-status-tab]").waitForDisplayed({ timeout: 10_000 });
  await browser.$('[data-subtab="site_meta"]').click();
  assert.equal(await browser.$("#tl-seo-title").getValue(), "Renamed Site");
  assert.equal(await browser.$("#tl-seo-description").getValue(), "A site about settings.");
  await browser.$('[data-inner="image_opt"]').click();
  assert.equal(await browser.$("#tl-image-format").getValue(), "avif");
  assert.equal(await browser.$('[data-limit="LIMIT_AREA_LARGE"]').getValue(), "500000");
  assert.equal(await browser.$('[data-limit="LIMIT_AREA_MEDIUM"]').getValue(), "393216");
  await browser.$('[data-subtab="adsense_config"]').click();
  assert.match(await browser.$("#tl-adsense-code").getValue(), /ads\.example\.test/);
  await shot(browser, "after-restart");

  await recordToasts(browser);
  await r2Section(browser, en, "en");
  await backupsAndTimeTravel(browser, en, session.roaming);
  await updateDialog(browser, en, "en");
  await japaneseViews(browser, ja);
  await applicationSettings(browser, en, ja);
  assert.equal(await session.restart(), 0);
  await waitForText(session.browser, "#tl-update-open", ja.LABEL_APP_UPDATE, 20_000);
  await shot(session.browser, "app-settings-after-restart");
  assert.equal(await session.close(), 0);
  console.log("e2e: settings passed");
} catch (error) {
  failed = true;
  console.error("e2e: failed:", error);
  if (session) await shot(session.browser, "failure").catch(() => {});
} finally {
  clearTimeout(hardStop);
  worker.close();
  feed.close();
  session?.cleanUp(failed);
}
process.exit(failed ? 1 : 0);
