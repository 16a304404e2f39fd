// The signed-in settings road, in the real program under Xvfb against the fake
// Cloudflare API with the real wrangler: a site created and published through
// the window, a post changed and published again (which sends the first
// generation to the cloud), the local backup copies lost and that generation
// restored from the backup tab, an orphaned registration in the cloud's assets
// database found and deleted from the environment settings, and the program's
// own version in the header and the update dialog. Then the site switches to
// R2 delivery through the window (the bucket and its delivery domain set up,
// the destination changed, a photo pasted, published: the Worker with the
// bucket's binding goes out before the photo is sent through it), the theme
// switched and published again on R2 delivery, a variant
// file of the photo is lost on disk, and the integrity audit of the system
// status finds it, its progress steps shown in order, and repairs it. The
// views again in Japanese. `invoke` and the fake's own routes only set up or
// read back state.
//
//   node settings_cloud.e2e.mjs --program P --webdriver W --node-modules N --ui U --artefacts A

import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import fs from "node:fs";
import path from "node:path";

import { pathToFileURL } from "node:url";

import { startFakeCloudflare } from "../fakes/cloudflare_api/fake_cloudflare.mjs";
import {
  acceptAlert, invoke, loadInterfaceModules, openArticleList, parseOptions, placeCaretAtEnd, postTitles, recordToasts, renameFirstPost, screenshots, startHardStop, startProgramSession, textOf, typeInto, waitForText, waitForToast, dialogSettled,
} from "./program_session.mjs";

const options = parseOptions();
fs.mkdirSync(options.artefacts, { recursive: true });
const sharp = (await import(pathToFileURL(path.join(options["node-modules"], "sharp/dist/index.cjs")))).default;

const SITE = "cloudy";
const SITE_TITLE = "Cloudy Notes";
const SUBDOMAIN = "fake-subdomain";
const GONE_SITE = "gone-site";
const KEPT_SITE = SITE;
const PARENT_DOMAIN = "example.test";
const ZONE_ID = "0123456789abcdef0123456789abcd01";
const BUCKET = "quorvane-assets";

let session = null;
let cloud = null;
const stopHardStop = startHardStop(840_000, () => {
  session?.cleanUp(true);
  void cloud?.stop();
});

const shot = screenshots(options.artefacts, "settings-cloud");

const visible = (browser, selector, timeout = 20_000) => browser.$(selector).waitForDisplayed({ timeout });
const dialogTitle = (browser) => textOf(browser, ".modal-window-card .tl-dialog-title");

async function dialog(browser, title, timeout = 240_000) {
  await browser.waitUntil(async () => (await dialogTitle(browser)) === title, {
    timeout, interval: 250,
    timeoutMsg: `no dialog "${title}" (shown: ${JSON.stringify(await dialogTitle(browser))}, ` +
      `status: ${JSON.stringify(await textOf(browser, ".tl-status-line, .tl-portal-status, .tl-dashboard-status"))})`,
  });
  await dialogSettled(browser);
}

async function must(browser, command, args) {
  const answer = await invoke(browser, command, args);
  assert.equal(answer.ok, true, `${command}: ${answer.rejection}`);
  return answer.value;
}

function accountFolder() {
  const config = JSON.parse(fs.readFileSync(path.join(session.roaming, "config.json"), "utf8"));
  return path.join(session.roaming, config.selected_account_id);
}
const siteFolder = () => path.join(accountFolder(), `blog_${SITE}`);
const backupsFolder = () => path.join(siteFolder(), "backups");

// ---- Sign-in, creation and publishing, as the publish road does them ----

async function signIn(browser, en) {
  await visible(browser, "#tl-lang-en");
  await browser.$("#tl-lang-en").click();
  await visible(browser, ".tl-login-card");
  await browser.$("#tl-login-wrangler").click();
  await waitForText(browser, ".tl-account-card .tl-portal-login", `✅ ${en.LOGIN_STATUS_OK}`, 60_000);
  await browser.waitUntil(() => browser.execute(() => !document.querySelector(".tl-site-loading")), { timeout: 120_000, timeoutMsg: "the site list never finished loading" });
}

// A toast that comes while the creation dialog opens (here the refresh's)
// lies beside the dialog, never over it: the card stays clear of it.
async function toastBesideCreationDialog(browser) {
  await browser.$("#tl-refresh-status").click();
  // Measured in the page as soon as both show: the toast is gone in 3 s.
  const seen = await browser.executeAsync((done) => {
    const until = Date.now() + 60_000;
    const box = (selector) => { const r = document.querySelector(selector)?.getBoundingClientRect(); return r && { left: r.left, top: r.top, right: r.right, bottom: r.bottom }; };
    const look = () => {
      if (Date.now() > until) return done(null);
      if (!document.querySelector(".tl-toast")) return void setTimeout(look, 20);
      if (!document.querySelector(".tl-create-card")) document.querySelector("#tl-create-open")?.click();
      // A few frames for the dialog to take its place beside the toast.
      let frames = 0;
      const measure = () => {
        const toast = box(".tl-toast");
        const card = box(".tl-create-card");
        if (!toast) return done(null);
        const clear = card && (card.bottom <= toast.top || card.right <= toast.left);
        if (clear || ++frames >= 30) return done({ toast, card });
        requestAnimationFrame(measure);
      };
      requestAnimationFrame(measure);
    };
    look();
  });
  assert.ok(seen?.card, `no toast beside the creation dialog: ${JSON.stringify(seen)}`);
  await shot(browser, "toast-beside-creation-dialog");
  const { toast, card } = seen;
  const meet = card.left < toast.right && toast.left < card.right && card.top < toast.bottom && toast.top < card.bottom;
  assert.equal(meet, false, `the toast lies over the creation dialog: ${JSON.stringify(seen)}`);
  await browser.$(".tl-create-close").click();
  await browser.$(".tl-create-card").waitForExist({ reverse: true, timeout: 5_000 });
}

async function createSite(browser, en) {
  await browser.$("#tl-create-open").click();
  await visible(browser, ".tl-create-card #tl-setup-name");
  await browser.$(".tl-create-card #tl-setup-name").setValue(SITE_TITLE);
  await browser.$(".tl-create-card #tl-setup-id").setValue(SITE);
  await browser.$(".tl-create-card #tl-setup-launch").click();
  await dialog(browser, en.MODAL_TITLE_CREATE_SUCCESS, 420_000);
  assert.equal(await browser.$(".tl-loading-overlay").isExisting(), false, "the progress card left for the result dialog");
  await browser.$('.modal-window-card [data-role="confirm"]').click();
  await visible(browser, ".tl-dashboard-sidebar");
  await waitForText(browser, ".tl-dashboard-header h2", SITE_TITLE);
}

async function publish(browser, en) {
  await browser.$('.tl-dashboard-sidebar [data-tab="list"]').click();
  await browser.$(".tl-publish-btn").click();
  await dialog(browser, en.LABEL_MODAL_CONFIRM_DEPLOY, 30_000);
  await browser.$('.modal-window-card [data-role="confirm"]').click();
  await dialog(browser, en.MSG_DEPLOY_SUCCESS_ALERT);
  await browser.$('.modal-window-card [data-role="close"]').click();
}

// The Workers subdomain, which a wrangler sign-in does not tell, typed in the
// domain settings as a user does.
async function setSubdomain(browser, en) {
  await browser.$('.tl-dashboard-sidebar [data-tab="settings"]').click();
  await browser.$('[data-subtab="domain_config"]').click();
  await browser.$('[data-domain-section="subdomain"]').click();
  await typeInto(browser, "#tl-subdomain", SUBDOMAIN);
  await browser.$("#tl-subdomain-confirm").click();
  await waitForToast(browser, en.TOAST_SUBDOMAIN_SAVED);
}

// ---- A cloud generation restored without its local copy ----

async function backToPortal(browser) {
  await browser.$(".tl-sidebar-back").click();
  await acceptAlert(browser);
  await browser.$(`button[data-settings="${SITE}"]`).waitForDisplayed({ timeout: 15_000 });
}

async function openBackupTab(browser) {
  await browser.$(`button[data-settings="${SITE}"]`).click();
  await browser.$(".tl-management-card").waitForDisplayed({ timeout: 10_000 });
  await browser.$('[data-management-tab="backup"]').click();
}

async function cloudRestore(browser, en, originalTitle, uploaded) {
  // This computer loses its copies; the cloud keeps the generation.
  fs.rmSync(backupsFolder(), { recursive: true, force: true });
  await backToPortal(browser);
  await openBackupTab(browser);
  await waitForText(browser, ".tl-management-body", new RegExp(en.MSG_NO_LOCAL_BACKUP_HISTORY.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")));
  await browser.$("#tl-cloud-scan").click();
  await browser.$(`[data-restore-cloud="${uploaded}"]`).waitForDisplayed({ timeout: 20_000 });
  await waitForText(browser, '[data-source="cloud"] .tl-generation-count', en.LABEL_GENERATIONS_COUNT.replace("{count}", "1"));
  await shot(browser, "backup-cloud-only");
  await browser.$(`[data-restore-cloud="${uploaded}"]`).click();
  assert.equal(await acceptAlert(browser), en.CONFIRM_ROLLBACK_GENERATION.replace("{ts}", uploaded));
  assert.equal(await acceptAlert(browser, 60_000), en.LABEL_TIME_TRAVEL_SUCCESS_ALERT);
  await browser.$(".tl-dashboard-sidebar").waitForDisplayed({ timeout: 15_000 });
  await openArticleList(browser);
  await browser.waitUntil(async () => (await postTitles(browser))[0] === originalTitle, { timeout: 10_000, timeoutMsg: `the restored title ${originalTitle} is not listed: ${JSON.stringify(await postTitles(browser))}` });
  const kept = fs.readdirSync(backupsFolder()).sort();
  assert.ok(kept.includes(`project_local_deployed_${uploaded}.db.gz`), `the downloaded copy is kept: ${kept.join(", ")}`);
  assert.ok(kept.some((name) => name.startsWith("pre_restore_")), `the replaced database is kept: ${kept.join(", ")}`);
  await browser.$(".tl-loading-overlay").waitForExist({ reverse: true, timeout: 30_000 });
  await shot(browser, "restored-from-cloud");
}

// ---- An orphaned registration in the cloud's assets database ----

async function assetsDatabase() {
  const config = JSON.parse(fs.readFileSync(path.join(session.roaming, "config.json"), "utf8"));
  const id = config.d1_assets_db_ids?.[cloud.accountId];
  assert.ok(id, `the assets database is known: ${JSON.stringify(config)}`);
  return id;
}

async function d1(statement) {
  const response = await fetch(`${cloud.apiBaseUrl}/accounts/${cloud.accountId}/d1/database/${await assetsDatabase()}/query`, {
    method: "POST", headers: { Authorization: `Bearer ${cloud.token}`, "Content-Type": "application/json" }, body: JSON.stringify({ sql: statement }),
  });
  const body = await response.json();
  assert.equal(response.status, 200, JSON.stringify(body));
  return body.result.at(-1).results;
}

async function orphanedRegistration(browser, en) {
  // The account's assets database, which the R2 delivery set-up makes.
  await must(browser, "get_or_create_d1_assets_db_command", { accountId: cloud.accountId });
  await d1("CREATE TABLE IF NOT EXISTS project_id (project_id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT UNIQUE NOT NULL); " +
    "CREATE TABLE IF NOT EXISTS r2_assets (id INTEGER PRIMARY KEY AUTOINCREMENT, project_id INTEGER NOT NULL, article_id INTEGER NOT NULL, file_name TEXT UNIQUE NOT NULL, format INTEGER NOT NULL); " +
    `INSERT INTO project_id (project_id, name) VALUES (9001, '${GONE_SITE}'), (9002, '${KEPT_SITE}'); ` +
    `INSERT INTO r2_assets (project_id, article_id, file_name, format) VALUES (9001, 1, '${GONE_SITE}/a.webp', 1), (9001, 2, '${GONE_SITE}/b.webp', 1)`);
  await backToPortal(browser);
  await browser.$("#tl-app-settings-open").click();
  await browser.$(".tl-app-settings-card").waitForDisplayed({ timeout: 10_000 });
  await browser.$('[data-app-tab="r2"]').click();
  await browser.$("#tl-d1-orphans-scan").click();
  await browser.$(`[data-d1-orphan="${GONE_SITE}"]`).waitForDisplayed({ timeout: 30_000 });
  const listed = await browser.execute(() => [...document.querySelectorAll("[data-d1-orphan]")].map((box) => box.dataset.d1Orphan));
  assert.deepEqual(listed, [GONE_SITE], "only the site without a local copy is offered");
  await browser.$(`[data-d1-orphan="${GONE_SITE}"]`).scrollIntoView();
  await browser.$(`[data-d1-orphan="${GONE_SITE}"]`).click();
  await shot(browser, "d1-orphan-found");
  await browser.$("#tl-d1-orphans-delete").click();
  assert.equal(await acceptAlert(browser), en.CONFIRM_DELETE_SELECTED_D1_RECORDS.replace("{count}", "1"));
  await waitForToast(browser, en.TOAST_D1_RECORDS_DELETED_SUCCESS, 30_000);
  await waitForText(browser, '[data-orphans="d1"] .tl-empty', en.LABEL_D1_ORPHANS_CLEANUP_CLEAN, 30_000);
  await browser.$('[data-orphans="d1"] .tl-empty').scrollIntoView();
  assert.deepEqual(await d1(`SELECT name FROM project_id WHERE name = '${GONE_SITE}'`), [], "the fake no longer lists the site");
  assert.deepEqual(await d1("SELECT file_name FROM r2_assets WHERE project_id = 9001"), [], "nor its asset rows");
  assert.deepEqual(await d1(`SELECT name FROM project_id WHERE name = '${KEPT_SITE}'`), [{ name: KEPT_SITE }], "a local site's registration stays");
  await shot(browser, "d1-orphan-deleted");
  await browser.$("#tl-app-settings-close").click();
}

// ---- The switch to R2 delivery, and the asset audit repairing a lost file ----

const buildMedia = () => path.join(session.temp, "state", "com.quorvane.app", path.basename(accountFolder()), `build_${SITE}`, "assets", "media");
const variantsOf = (hash) => fs.readdirSync(buildMedia()).filter((name) => name.startsWith(`${hash}_`) && name.endsWith(".webp")).sort();

async function openSiteSettings(browser, subTab) {
  await browser.$(`button[data-site="${SITE}"]`).click();
  await visible(browser, ".tl-dashboard-sidebar");
  await browser.$('.tl-dashboard-sidebar [data-tab="settings"]').click();
  await browser.$(`[data-subtab="${subTab}"]`).click();
}

async function closeInfo(browser, title) {
  await dialog(browser, title, 60_000);
  await browser.$('.modal-window-card [data-role="close"]').click();
}

// The bucket and its delivery domain "assets.<parent>", phases 1 and 2 of the set-up.
async function setUpR2(browser, en) {
  await cloud.seed({ zones: [{ account: cloud.accountId, id: ZONE_ID, name: PARENT_DOMAIN, status: "active" }] });
  await openSiteSettings(browser, "domain_config");
  await browser.$('[data-domain-section="r2_domain"]').click();
  await visible(browser, "#tl-r2-parent", 60_000);
  await typeInto(browser, "#tl-r2-parent", ` ${PARENT_DOMAIN.toUpperCase()} `);
  await typeInto(browser, "#tl-r2-zone", ZONE_ID);
  await browser.$("#tl-r2-phase1").click();
  await closeInfo(browser, en.MSG_R2_PHASE1_SUCCESS_TITLE);
  await browser.$("#tl-r2-phase2").click();
  await closeInfo(browser, en.MSG_R2_PHASE2_SUCCESS_TITLE);
  const domains = (await cloud.state()).domains.map((d) => [d.bucket, d.domain]);
  assert.deepEqual(domains, [[BUCKET, `assets.${PARENT_DOMAIN}`]], "the fake connects the delivery domain to the bucket");
  await shot(browser, "r2-set-up");
}

// The media card shows once the settings know the bucket: the destination becomes R2.
async function chooseR2Delivery(browser, en) {
  await browser.$('.tl-dashboard-sidebar [data-tab="list"]').click();
  await browser.$('.tl-dashboard-sidebar [data-tab="settings"]').click();
  await browser.$('[data-subtab="domain_config"]').click();
  await browser.$('[data-domain-section="r2_domain"]').click();
  await visible(browser, "#tl-destination-change", 20_000);
  await browser.$("#tl-destination-change").click();
  await browser.$('[data-destination="r2_custom"]').click();
  await browser.$("#tl-destination-confirm").click();
  await waitForToast(browser, en.TOAST_STORAGE_DEST_CHANGED);
  // The deployed Worker cannot list the bucket yet: the assistant closes by itself.
  await browser.$(".tl-r2-auto").waitForExist({ reverse: true, timeout: 30_000 });
  await waitForText(browser, "#tl-image-destination", en.LABEL_CURRENT_STORAGE_SETTING.replace("{dest}", en.OPTION_STORAGE_R2_CUSTOM));
  await shot(browser, "r2-destination");
}

async function pastePhoto(browser, en) {
  const png = (await sharp({ create: { width: 1600, height: 1000, channels: 3, background: { r: 200, g: 90, b: 40 } } }).png().toBuffer()).toString("base64");
  await openArticleList(browser);
  await browser.$('.tl-list-row[data-article-type="1"] .tl-row-title-link').click();
  await browser.$(".tl-classic-editor").waitForDisplayed({ timeout: 15_000 });
  await placeCaretAtEnd(browser);
  await browser.execute((payload) => {
    const data = new DataTransfer();
    data.items.add(new File([Uint8Array.from(atob(payload), (c) => c.charCodeAt(0))], "photo.png", { type: "image/png" }));
    document.querySelector(".tl-classic-editor").dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
  }, png);
  await browser.waitUntil(() => browser.execute(() => !!document.querySelector(".tl-classic-editor img[data-hash][src]")),
    { timeout: 30_000, timeoutMsg: "the pasted photo was not inserted" });
  const hash = await browser.execute(() => document.querySelector(".tl-classic-editor img[data-hash]").dataset.hash);
  await browser.$(".tl-publish-trigger").moveTo();
  await browser.$('.tl-publish-items [data-action="save"]').click();
  await waitForToast(browser, en.SAVED_TEMPORARILY);
  await browser.$(".tl-editor-back").click();
  await browser.waitUntil(() => variantsOf(hash).length > 1, { timeout: 30_000, timeoutMsg: "the photo has no size variants on disk" });
  return hash;
}

async function bucketKeys(prefix) {
  const response = await fetch(`${cloud.apiBaseUrl}/accounts/${cloud.accountId}/r2/buckets/${BUCKET}/objects?per_page=1000&prefix=${encodeURIComponent(prefix)}`,
    { headers: { Authorization: `Bearer ${cloud.token}` } });
  const body = await response.json();
  assert.equal(response.status, 200, JSON.stringify(body));
  return body.result.map((object) => object.key).sort();
}

// The publish that switches: the Worker with the bucket's binding is deployed
// before the first photo goes through its asset route.
async function publishSwitched(browser, en, hash) {
  const before = (await cloud.calls()).length;
  await publish(browser, en);
  const calls = (await cloud.calls()).slice(before);
  const lastUpload = calls.findLastIndex((c) => c.server === "api" && c.method === "POST" && c.path.endsWith(`/workers/scripts/${SITE}/deployments`));
  const firstSend = calls.findIndex((c) => c.server === "worker" && c.method === "POST" && c.path === `/${SITE}/api/assets`);
  assert.ok(lastUpload >= 0 && firstSend >= 0, `a deployment and an upload: ${JSON.stringify(calls.map((c) => `${c.server} ${c.method} ${c.path} ${c.status}`))}`);
  assert.ok(lastUpload < firstSend, "the Worker is deployed before the photo is sent through it");
  const asked = calls.filter((c) => c.server === "worker" && c.path === `/${SITE}/api/assets`);
  assert.equal(asked[0].status, 400, "the Worker deployed with local delivery cannot list the bucket");
  assert.ok(calls.slice(lastUpload).filter((c) => asked.includes(c)).every((c) => c.status === 200), "the new Worker answers every asset request");
  const expected = variantsOf(hash).map((name) => `${SITE}/media/${name}`);
  assert.deepEqual((await bucketKeys(`${SITE}/media/${hash}`)), expected, "every variant of the photo is in the bucket");
  await shot(browser, "r2-published");
}

// A theme switch on a site delivered from R2, published: the deployment is
// reported as done, and the page in the new theme still shows the photo from
// the delivery domain.
async function themeSwitchPublished(browser, en, hash) {
  await browser.$('.tl-dashboard-sidebar [data-tab="design"]').click();
  await browser.$(".tl-design-tab-themes").click();
  await visible(browser, ".tl-theme-manager", 15_000);
  await browser.$(".tl-open-theme-change").click();
  await visible(browser, ".tl-theme-change-select", 10_000);
  await browser.$(".tl-theme-change-select").selectByAttribute("value", "blog1");
  await browser.$(".tl-theme-change-apply").click();
  await waitForText(browser, ".tl-current-theme", "blog1");
  await publish(browser, en);
  const home = await fetch(cloud.siteUrl(SITE, "/"));
  assert.equal(home.status, 200, "the home page answers after the theme switch");
  assert.ok((await home.text()).includes("--font-hand"), "the published home page is in the new theme");
  await openArticleList(browser);
  const id = Number(await browser.$('.tl-list-row[data-article-type="1"]').getAttribute("data-article-id"));
  const { article } = await must(browser, "get_article_details_with_assets_api", { projectName: SITE, articleId: id, articleType: 1 });
  const post = await fetch(cloud.siteUrl(SITE, `/${encodeURIComponent(article.slug)}/`));
  const html = await post.text();
  assert.equal(post.status, 200, `the post /${article.slug}/ answers after the theme switch`);
  // Every address of the photo on the page (minified attributes may be unquoted).
  const shown = [...html.matchAll(new RegExp(`[^\\s"'<>,=]*/[^\\s"'<>,=]*${hash}[^\\s"'<>,]*`, "g"))].map((m) => m[0]);
  assert.ok(shown.length > 0 && shown.every((v) => v.includes(`assets.${PARENT_DOMAIN}/`)),
    `the photo is still shown from the delivery domain: ${JSON.stringify(shown)}`);
  await shot(browser, "r2-theme-switched");
}

// Records each progress text the audit header shows, in order.
function recordProgress(browser) {
  return browser.execute(() => {
    window.__progressSeen = [];
    const note = () => {
      const text = document.querySelector(".tl-progress-text")?.textContent?.trim() ?? "";
      if (text && window.__progressSeen.at(-1) !== text) window.__progressSeen.push(text);
    };
    window.__progressObserver?.disconnect();
    window.__progressObserver = new MutationObserver(note);
    window.__progressObserver.observe(document.body, { subtree: true, childList: true, characterData: true });
  });
}
const progressSeen = (browser) => browser.execute(() => window.__progressSeen);

const auditDone = (browser) => browser.waitUntil(() => browser.execute(() => !!document.querySelector('.tl-audit-section[data-section="file_orphans"]') &&
  !document.querySelector(".tl-audit progress")), { timeout: 60_000, timeoutMsg: "the audit did not finish" });
const cleanSections = (browser) => browser.execute(() => [...document.querySelectorAll(".tl-audit-section")].filter((s) => s.querySelector(".tl-clean")).map((s) => s.dataset.section));

async function auditRepairsLostFile(browser, en, hash) {
  const auditSteps = ["LABEL_PREPARED", ...[1, 2, 3, 4, 5, 6].map((n) => `LABEL_AUDIT_PROGRESS_${n}`), "LABEL_AUDIT_PROGRESS_COMPLETE"].map((key) => en[key]);
  const fixSteps = ["LABEL_PREPARED", "LABEL_FIX_PROGRESS_1", "LABEL_FIX_PROGRESS_2", "LABEL_FIX_PROGRESS_3", "LABEL_FIX_PROGRESS_COMPLETE"].map((key) => en[key]);
  const [lost] = variantsOf(hash);
  fs.rmSync(path.join(buildMedia(), lost));

  await browser.$('[data-subtab="system_status"]').click();
  await browser.$('[data-status-tab="asset_alignment"]').click();
  await recordProgress(browser);
  await browser.$("#tl-start-audit").click();
  await auditDone(browser);
  assert.deepEqual(await progressSeen(browser), auditSteps, "the audit's steps show in order");
  const rows = await browser.execute((h) => [...document.querySelectorAll(`.tl-audit-section tr[data-hash="${h}"]`)].map((row) => [row.dataset.fileStatus, row.cells[3].textContent.trim()]), hash);
  assert.deepEqual(rows, [["missing", en.LABEL_STATUS_MISSING]], `only the lost variant ${lost} is listed`);
  // The screenshot shows the top of the page, where the listed row is; the
  // header back in view lets the tab buttons finish their colour change.
  await browser.$(".tl-audit-header").scrollIntoView();
  await shot(browser, "audit-lost-file");

  // No script runs while the page's dialogs are open: the recorder is set
  // before, and read once the audit that follows the repair has ended.
  await recordProgress(browser);
  await browser.$("#tl-fix-alignment").click();
  assert.equal(await acceptAlert(browser), en.CONFIRM_FIX_LOCAL_ASSETS.replace("{missing}", "1").replace("{orphans}", "0"));
  assert.equal(await acceptAlert(browser, 60_000), en.ALERT_FIX_SUCCESS);
  await auditDone(browser);
  assert.deepEqual(await progressSeen(browser), [...fixSteps, ...auditSteps], "the repair's steps, then the new audit's, show in order");
  assert.ok(fs.existsSync(path.join(buildMedia(), lost)), `${lost} is made again on disk`);
  assert.deepEqual(await cleanSections(browser), ["body_images", "block_images", "bg_images", "favicon", "db_orphans", "file_orphans"], "the audit after the repair is clean");
  assert.equal(await browser.$("#tl-fix-alignment").isExisting(), false, "nothing is left to repair");
  await browser.$(".tl-audit-header").scrollIntoView();
  await shot(browser, "audit-repaired");
}

async function switchToR2AndAudit(browser, en) {
  await setUpR2(browser, en);
  await chooseR2Delivery(browser, en);
  const hash = await pastePhoto(browser, en);
  await publishSwitched(browser, en, hash);
  await themeSwitchPublished(browser, en, hash);
  await browser.$('.tl-dashboard-sidebar [data-tab="settings"]').click();
  await auditRepairsLostFile(browser, en, hash);
  await backToPortal(browser);
}

// ---- The version ----

async function programVersion() {
  const text = await new Promise((resolve, reject) =>
    execFile(options.program, ["--version"], { env: { ...process.env, HOME: session.temp } }, (error, stdout) => (error ? reject(error) : resolve(stdout.trim()))));
  const [, version] = text.split(" ");
  assert.match(version ?? "", /^\d+\.\d+\.\d+$/, text);
  return version;
}

async function versionShown(browser, texts, version, lang) {
  assert.equal(await browser.execute(() => window.__QUORVANE__.version), version, "the bridge tells the program's version");
  await waitForText(browser, ".tl-app-version", `v${version}`);
  await browser.$("#tl-update-open").click();
  await waitForText(browser, ".tl-current-version", texts.LABEL_CURRENT_VERSION.replace("{ver}", version));
  // This installation has no update source: the dialog says so, and no feed is asked.
  await waitForText(browser, ".tl-no-update-source", texts.ADMIN_UPDATE_NO_SOURCE);
  assert.equal(await browser.$(".tl-latest-version").isExisting(), false, "no latest release is named without an update source");
  await shot(browser, `update-dialog-${lang}`);
  await browser.$("#tl-update-close").click();
}

// ---- The same views in Japanese, for the eye ----

async function japaneseViews(browser, ja, version) {
  await browser.$("#tl-portal-lang").selectByAttribute("value", "ja");
  await waitForText(browser, "#tl-update-open", ja.LABEL_APP_UPDATE);
  await versionShown(browser, ja, version, "ja");
  await openBackupTab(browser);
  await browser.$("#tl-cloud-scan").click();
  await browser.waitUntil(() => browser.execute(() => !document.querySelector("#tl-cloud-scan").disabled &&
    !!document.querySelector('[data-source="cloud"] .tl-generation')), { timeout: 20_000, timeoutMsg: "the cloud list is not shown" });
  await shot(browser, "backup-ja");
  await browser.$("#tl-management-close").click();
  await browser.$("#tl-app-settings-open").click();
  await browser.$('[data-app-tab="r2"]').click();
  await browser.$("#tl-d1-orphans-scan").click();
  await waitForText(browser, '[data-orphans="d1"] .tl-empty', ja.LABEL_D1_ORPHANS_CLEANUP_CLEAN, 30_000);
  await browser.$('[data-orphans="d1"] .tl-empty').scrollIntoView();
  await shot(browser, "d1-clean-ja");
  await browser.$("#tl-app-settings-close").click();
}

let failed = false;
try {
  const { en, ja } = await loadInterfaceModules(options);
  cloud = await startFakeCloudflare();
  session = await startProgramSession(options, { prefix: "quorvane-e2e-settings-cloud-", extraEnv: cloud.env() });
  const { browser } = session;
  await signIn(browser, en);
  await toastBesideCreationDialog(browser);
  await createSite(browser, en);
  await recordToasts(browser);
  await setSubdomain(browser, en);
  await openArticleList(browser);
  const [originalTitle] = await postTitles(browser);

  // The second publish sends the first generation to the cloud.
  await renameFirstPost(browser, en, "Changed and published");
  await publish(browser, en);
  const history = await must(browser, "get_backup_history_api", { name: SITE });
  assert.equal(history.length, 2, JSON.stringify(history));
  const uploaded = history[1];
  await shot(browser, "published-twice");

  await renameFirstPost(browser, en, "Changed after the last publish");
  await cloudRestore(browser, en, originalTitle, uploaded);
  await orphanedRegistration(browser, en);
  await switchToR2AndAudit(browser, en);

  const version = await programVersion();
  await versionShown(browser, en, version, "en");
  await japaneseViews(browser, ja, version);
  assert.equal(await session.close(), 0, "closing the window ends the program with status 0");
  console.log("e2e: settings-cloud passed");
} catch (error) {
  failed = true;
  console.error("e2e: failed:", error);
  await session?.browser?.saveScreenshot(path.join(options.artefacts, "settings-cloud-failure.png")).catch(() => {});
  const calls = await cloud?.calls().catch(() => []);
  console.error("e2e: the fake's last requests:", JSON.stringify((calls ?? []).slice(-15).map((c) => `${c.server} ${c.method} ${c.path} ${c.status}`), null, 1));
} finally {
  stopHardStop();
  session?.cleanUp(failed);
  await cloud?.stop().catch(() => {});
}
process.exit(failed ? 1 : 0);
