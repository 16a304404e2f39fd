// The road from an empty profile to a published and changed site, in the
// real program under Xvfb against the fake Cloudflare API: the real wrangler
// signs in with a token from the environment, creates the resources, deploys
// and sets the secret, and the deployed Worker answers under Miniflare. The
// pages and the icon it serves are compared with the local build; a changed
// setting is the only row of the next review. Failures of the deploy, the
// secret and the record of the published copy are made in the fake: each is
// reported in the status line and the dialog, never as success, and the next
// publish recovers. Posts saved during each step of a publish stay listed by
// the next review. The program is killed during saves that share an image
// with a saved post and during a deploy: the post's image stays whole, no
// child of the program runs on, the next start removes the temporary files of
// the killed runs, and the next publish puts everything on the edge, a lost
// image variant made again. A post changed in the editor is put on the site
// with "Save & Publish"; the post is then unpublished, the program restarted and
// the site published from the dashboard: the address answers the error page,
// which only the comparison with the deployed copy can know after a restart.
// Last the site is deleted from its management window and stops answering.
// Everything a user does goes through the views; `invoke` reads state back,
// stands in for what happens outside the program, and makes the saves that
// race a publish or a kill (the command the editor calls).
//
//   node publish.e2e.mjs --program P --webdriver W --node-modules N --ui U --artefacts A

import assert from "node:assert/strict";
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import zlib from "node:zlib";

import { startFakeCloudflare } from "../fakes/cloudflare_api/fake_cloudflare.mjs";
import {
  acceptAlert, invoke, loadInterfaceModules, parseOptions, placeCaretAtEnd, recordToasts, screenshots, startHardStop, startProgramSession, textOf, typeInto, waitForText, waitForToast, dialogSettled,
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
let ja = null;
const stopHardStop = startHardStop(1_500_000, () => {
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
  await dialogSettled(browser);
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

const UPLOAD_BATCH = { method: "POST", path: "/workers/assets/upload" };
const progressText = (browser) => browser.execute(() => ({
  step: document.querySelector(".tl-work-step")?.textContent ?? null,
  count: document.querySelector(".tl-work-count")?.textContent ?? null,
  elapsed: document.querySelector(".tl-work-elapsed")?.textContent ?? null,
}));
const textPattern = (text) => new RegExp("^" + text.replace(/[.*+?^$()|[\]\\]/g, "\\$&").replace(/\{(completed|total|time)\}/g, "(\\d+(?::\\d+)*)") + "$");

/**
 * While a batch of the site's files is held: the step, the files wrangler
 * reports sent out of those to send (some already, when the upload has more
 * batches than the one held), and the time that goes on, in English and in
 * Japanese (the language switch lies under the card and the toast: it is
 * made as the switch makes it).
 */
async function uploadProgressShown(browser, en, { name, someSent }) {
  await browser.waitUntil(async () => (await cloud.held()).some((rule) => rule.path === UPLOAD_BATCH.path), {
    timeout: 600_000, interval: 100, timeoutMsg: "the publish never sent its files",
  });
  const sent = textPattern(en.PROGRESS_FILES_SENT);
  let shown = null;
  await browser.waitUntil(async () => {
    shown = await progressText(browser);
    const [, completed, total] = sent.exec(shown.count ?? "") ?? [];
    return total !== undefined && (!someSent || (Number(completed) > 0 && Number(completed) < Number(total)));
  }, { timeout: 60_000, interval: 100 }).catch(() => assert.fail(`no count of the files sent beside the held batch: ${JSON.stringify(shown)}`));
  assert.equal(shown.step, en.PROGRESS_STEP_DEPLOY);
  const before = shown.elapsed;
  assert.match(before, textPattern(en.PROGRESS_ELAPSED));
  await browser.waitUntil(async () => (await progressText(browser)).elapsed !== before, {
    timeout: 5_000, interval: 200, timeoutMsg: `the elapsed time stood at ${before}`,
  });
  await shot(browser, name);
  await browser.execute(() => window.trans.setLanguage("ja"));
  const japanese = await progressText(browser);
  assert.equal(japanese.step, ja.PROGRESS_STEP_DEPLOY);
  assert.match(japanese.count, textPattern(ja.PROGRESS_FILES_SENT));
  assert.match(japanese.elapsed, textPattern(ja.PROGRESS_ELAPSED));
  await shot(browser, `${name}-ja`);
  await browser.execute(() => window.trans.setLanguage("en"));
  await cloud.release({ path: UPLOAD_BATCH.path });
}

async function createSite(browser, en) {
  await browser.$("#tl-create-open").click();
  await visible(browser, ".tl-create-card #tl-setup-name");
  await browser.$(".tl-create-card #tl-setup-name").setValue(SITE_TITLE);
  await browser.$(".tl-create-card #tl-setup-id").setValue(SITE);
  await shot(browser, "setup-form");
  // One batch of the first upload is held: the others arrive, and the card
  // shows what wrangler said of them while the publish waits.
  await cloud.hold(UPLOAD_BATCH);
  await browser.$(".tl-create-card #tl-setup-launch").click();
  await uploadProgressShown(browser, en, { name: "create-upload-progress", someSent: false });
  // A busy machine takes minutes over the first publish's wrangler runs.
  await dialog(browser, en.MODAL_TITLE_CREATE_SUCCESS, 900_000);
  const report = await textOf(browser, ".tl-report-block");
  assert.match(report, /\[2\. Cloudflare Worker Deploy \(Publish\)\]\n {2}- Status: SUCCESS/);
  await shot(browser, "create-success");
  // The first publish stored the site's token and made its secret.
  const state = await cloud.state();
  assert.ok(state.secrets.some((s) => s.script === SITE && s.name === "API_SECRET_TOKEN"), "the Worker secret is set");
  // The result dialog is the one confirmation: no progress card lies over it.
  assert.equal(await browser.$(".tl-loading-overlay").isExisting(), false, "the progress card left for the result dialog");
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
  // A post the failed publishes write and keep, changed before the last one:
  // that publish builds and sends its page again, and the edge shows the change.
  await savePost(browser, 99, "Kept between publishes");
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
  await savePost(browser, 99, "Changed between publishes");
  await openReview(browser, en);
  await confirmPublish(browser, en, en.MSG_DEPLOY_SUCCESS_ALERT);
  await browser.$('.modal-window-card [data-role="close"]').click();
  await compareWithLocalBuild(browser);
  assert.ok((await deployedPage(browser, "post-99")).includes("Changed between publishes."), "the post changed between publishes is served changed");
}

/** A post saved as the editor saves it, straight through the command the editor calls. */
async function savePost(browser, id, title) {
  const article = { id, slug: `post-${id}`, title, content: `<p>${title}.</p>`, article_type: 1, date: "2024-05-01", status: 1 };
  const saved = await invoke(browser, "save_article_and_assets_api", { projectName: SITE, article });
  assert.equal(saved.ok, true, saved.rejection);
}

const waitForHeld = (browser, route) => browser.waitUntil(async () => (await cloud.held()).some((rule) => rule.route === route), {
  timeout: 120_000, interval: 50, timeoutMsg: `the publish never reached its ${route} step`,
});

/** The site's own folder under the profile, found by its name. */
function siteFolder() {
  for (const account of fs.readdirSync(session.roaming, { withFileTypes: true })) {
    if (!account.isDirectory()) continue;
    const folder = path.join(session.roaming, account.name, `blog_${SITE}`);
    if (fs.existsSync(folder)) return folder;
  }
  return null;
}

/** The copy of the site that a publish's build read, kept until the publish records it. */
const builtCopy = () => path.join(siteFolder(), "backups", ".qv-tmp~built-copy~0000000000000000");

/** A file's inode and change time, or null when it is not there. */
function identity(file) {
  try {
    const stat = fs.statSync(file);
    return `${stat.ino}:${stat.mtimeMs}`;
  } catch {
    return null;
  }
}

const reviewTitles = async (browser) => (await reviewRows(browser)).map((row) => row.title);

// Posts saved while a publish is in each of its steps: once the build has read
// the site (its copy of what it read appears), while the Worker is uploaded,
// while the secret is set and while the published copy is recorded (the upload
// of the earlier copy). Each step after the build is held in the fake while its
// post is saved. The post saved before the publish is published and no longer
// listed; none saved during it is on the edge, and the next review lists each.
const PHASES = [
  { step: "build", id: 101, title: "Saved during the build" },
  { step: "deploy", id: 102, title: "Saved during the deploy" },
  { step: "secret", id: 103, title: "Saved while the secret is set" },
  { step: "backup", id: 104, title: "Saved during the record" },
];

const BATCH_POSTS = 12;

async function savesDuringAPublish(browser, en) {
  await savePost(browser, 100, "Saved before the publish");
  // A secret the Worker already holds is not set again: a new token makes this publish set it.
  await invoke(browser, "save_project_api_token_api", { projectName: SITE, token: "5ec7e70ca11ed0fa5ec7e70ca11ed0fb" });
  const earlierCopy = identity(builtCopy());
  // Pages enough for wrangler to send them in several batches, one of them held.
  for (let i = 0; i < BATCH_POSTS; i++) await savePost(browser, 110 + i, `Sent in batches ${i + 1}`);
  await cloud.hold(UPLOAD_BATCH);
  for (const phase of PHASES) if (phase.step !== "build") await cloud.hold(phase.step);
  await openReview(browser, en);
  await browser.$('.modal-window-card [data-role="confirm"]').click();
  for (const phase of PHASES) {
    if (phase.step === "build") {
      await browser.waitUntil(() => ![null, earlierCopy].includes(identity(builtCopy())), {
        timeout: 120_000, interval: 20, timeoutMsg: "the publish's build never read the site",
      });
    } else {
      // The site's files go before the Worker: their held batch is seen and let go first.
      if (phase.step === "deploy") await uploadProgressShown(browser, en, { name: "publish-upload-progress", someSent: true });
      await waitForHeld(browser, phase.step);
    }
    await savePost(browser, phase.id, phase.title);
    if (phase.step !== "build") await cloud.release(phase.step);
  }
  await dialog(browser, en.MSG_DEPLOY_SUCCESS_ALERT, 240_000);
  await browser.$('.modal-window-card [data-role="close"]').click();
  assert.equal((await fetchSite("/post-100/")).status, 200, "the post saved before the publish is published");
  for (const phase of PHASES) assert.notEqual((await fetchSite(`/post-${phase.id}/`)).status, 200, `the post saved in the ${phase.step} step is not on the edge`);
  assert.equal(await openReview(browser, en), en.LABEL_MODAL_CONFIRM_DEPLOY, "the review has changes to show");
  const titles = await reviewTitles(browser);
  await shot(browser, "review-after-saves-during-publish");
  for (const phase of PHASES) assert.ok(titles.some((title) => title.includes(phase.title)), `the review lists the post saved in the ${phase.step} step: ${JSON.stringify(titles)}`);
  assert.ok(!titles.some((title) => title.includes("Saved before the publish")), `the post published before is not listed again: ${JSON.stringify(titles)}`);
  // Published later, with what the kills below leave to publish.
  await browser.$('.modal-window-card [data-role="close"]').click();
}

/** The program started again after a kill, on the site's dashboard. */
// `unfinished`: the title of the word the start must give first, that the
// killed program's publish did not finish.
async function relaunchOnSite(unfinished = null) {
  const browser = await session.relaunch();
  if (unfinished) {
    await dialog(browser, unfinished, 60_000);
    const said = await textOf(browser, ".modal-window-card");
    assert.ok(said.includes(`"${SITE}"`), `the word names the site: ${said}`);
    await shot(browser, "unfinished-publish-told");
    await browser.$('.modal-window-card [data-role="close"]').click();
  }
  // A killed program may not have saved the site it was on: then it is opened from the list.
  await browser.waitUntil(() => browser.execute((site) => !!document.querySelector(`.tl-dashboard-sidebar, button[data-site="${site}"]`), SITE), {
    timeout: 60_000, timeoutMsg: "neither the dashboard nor the site list after the restart",
  });
  if (!(await browser.$(".tl-dashboard-sidebar").isExisting())) await browser.$(`button[data-site="${SITE}"]`).click();
  await visible(browser, ".tl-dashboard-sidebar", 60_000);
  return browser;
}

/** Each process: its parent, its process group, its name and whether it still runs (a zombie does not). */
function processTable() {
  const table = new Map();
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      table.set(Number(entry), {
        pid: Number(entry), name: stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")")),
        state: fields[0], parent: Number(fields[1]), group: Number(fields[2]),
      });
    } catch {}
  }
  return table;
}

/** The processes under `root` with their commands, WebKit's own processes and theirs left out. */
function descendants(root) {
  const table = [...processTable().values()];
  const found = [];
  const walk = (pid) => {
    for (const child of table.filter((entry) => entry.parent === pid)) {
      if (/^(WebKit|bwrap|xdg-dbus-proxy)/.test(child.name)) continue;
      let command = "";
      try {
        command = fs.readFileSync(`/proc/${child.pid}/cmdline`, "utf8").replaceAll("\0", " ");
      } catch {}
      found.push({ ...child, command });
      walk(child.pid);
    }
  };
  walk(root);
  return found;
}

// Temporary files of earlier killed restores (a local one and the download of
// a cloud one) and of a killed variant write, aged an hour, a staging database
// an older version left, and files of the site's own with like names: the next
// start removes the first and keeps the others.
const LEFTOVERS = [
  { file: ".qv-tmp~restore~0123456789abcdef", swept: true },
  { file: "backups/.qv-tmp~download~00000000000000ab", swept: true },
  { file: "assets/media/.qv-tmp~variant~00000000000000cd", swept: true },
  { file: ".restore-Ab12Cd", swept: true, bytes: "SQLite format 3\0 of an older version" },
  { file: "assets/media/restore-notes.txt", swept: false },
  { file: "assets/media/.sea.png.part", swept: false },
  { file: "assets/media/.sea.png.4242-9f0e.part", swept: false },
  { file: "assets/media/.vacation.jpg.tmp-2024-06", swept: false },
  { file: ".restore-notes", swept: false },
];

function layLeftovers() {
  const past = new Date(Date.now() - 3_600_000);
  return LEFTOVERS.map(({ file, swept, bytes = "x" }) => {
    const where = path.join(siteFolder(), file);
    fs.mkdirSync(path.dirname(where), { recursive: true });
    fs.writeFileSync(where, bytes);
    fs.utimesSync(where, past, past);
    return { where, swept };
  });
}

// The program killed while wrangler deploys: within a second nothing it
// started runs on (neither the processes seen nor any other of their process
// groups), the held upload of the killed deploy then fails, and the next
// start removes the temporary files that killed runs left (the copy the build
// read, those laid here) and only those.
async function killDuringDeploy(browser, en) {
  await savePost(browser, 105, "Saved before the killed publish");
  await cloud.hold("deploy");
  await openReview(browser, en);
  await browser.$('.modal-window-card [data-role="confirm"]').click();
  await waitForHeld(browser, "deploy");
  const program = session.programPid();
  const children = descendants(program);
  assert.ok(children.some((child) => child.command.includes("wrangler") && child.command.includes("deploy")), `wrangler deploys: ${JSON.stringify(children)}`);
  const ownGroup = processTable().get(program)?.group;
  const groups = new Set(children.map((child) => child.group).filter((group) => group !== ownGroup));
  const built = builtCopy();
  assert.ok(fs.existsSync(built), "the publish keeps the copy its build read");
  const leftovers = layLeftovers();
  process.kill(program, "SIGKILL");
  const killed = Date.now();
  const alive = () => [...processTable().values()].filter((entry) => entry.state !== "Z" &&
    (children.some((child) => child.pid === entry.pid) || groups.has(entry.group)));
  await browser.waitUntil(async () => alive().length === 0, {
    timeout: 1_000, interval: 20,
    timeoutMsg: `still running a second after the program was killed: ${JSON.stringify(alive())}`,
  }).catch((error) => {
    for (const entry of alive()) try { process.kill(entry.pid, "SIGKILL"); } catch {}
    throw error;
  });
  console.log(`e2e: every child ended ${Date.now() - killed} ms after the kill`);
  // The kill cut the upload short: the held request never reaches the edge.
  await cloud.fail("deploy", { times: 1 });
  await cloud.release("deploy");

  browser = await relaunchOnSite(en.LABEL_PUBLISH_UNFINISHED_TITLE);
  const expected = [...leftovers, { where: built, swept: true }];
  await browser.waitUntil(() => expected.every(({ where, swept }) => fs.existsSync(where) !== swept), {
    timeout: 15_000, interval: 50,
    timeoutMsg: `after the start: ${JSON.stringify(expected.map(({ where, swept }) => ({ file: path.basename(where), swept, there: fs.existsSync(where) })))}`,
  });
  for (const { where, swept } of leftovers) if (!swept) fs.rmSync(where);
  return browser;
}

/** A PNG of noise, large enough that making its size variants takes a while. */
function noisePng(file, width = 2000, height = 1500) {
  const crc = (bytes) => {
    let c = ~0;
    for (const byte of bytes) {
      c ^= byte;
      for (let k = 0; k < 8; ++k) c = (c >>> 1) ^ (0xedb88320 & -(c & 1));
    }
    return ~c >>> 0;
  };
  const chunk = (type, data) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(data.length, 0);
    head.write(type, 4, "latin1");
    const tail = Buffer.alloc(4);
    tail.writeUInt32BE(crc(Buffer.concat([head.subarray(4), data])), 0);
    return Buffer.concat([head, data, tail]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  const rows = Buffer.alloc((width * 3 + 1) * height);
  crypto.randomFillSync(rows);
  for (let y = 0; y < height; ++y) rows[y * (width * 3 + 1)] = 0;
  const png = Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk("IHDR", header),
    chunk("IDAT", zlib.deflateSync(rows, { level: 1 })), chunk("IEND", Buffer.alloc(0))]);
  fs.writeFileSync(file, png);
}

/** The size variants of HASH in the folder, by name, with their identities (a file written again has a new one). */
function variantsOf(folder, hash) {
  const found = {};
  for (const name of fs.readdirSync(folder)) {
    if (!name.startsWith(hash) || !name.endsWith(".webp")) continue;
    const known = identity(path.join(folder, name));
    if (known) found[name] = known;
  }
  return found;
}

/** Whether FILE is a whole WebP: its RIFF header gives the file's own length. */
function isWholeWebp(file) {
  const bytes = fs.readFileSync(file);
  return bytes.length >= 12 && bytes.toString("latin1", 0, 4) === "RIFF" && bytes.toString("latin1", 8, 12) === "WEBP" &&
    bytes.readUInt32LE(4) + 8 === bytes.length;
}

const partFiles = (folder) => fs.readdirSync(folder).filter((name) => name.startsWith(".qv-tmp~"));

// Post A is saved with an image; then a post B with the same image is saved
// and the program killed during that save: once the save has decided to make
// the image's variants again, as the first new variant is being written, and
// once one has replaced A's. Each B is new, so each save makes the variants
// again. Right after each kill every variant of A is there and whole; the next
// start removes the parts that the killed write left.
const KILL_POINTS = [
  { point: "once the save decided to make the variants again", id: 202,
    reached: ({ hash }) => (line) => line.includes(`Image=${hash}`) && line.includes("WILL BE CREATED") },
  { point: "as the first new variant is written", id: 203,
    reached: ({ media, written }) => () => partFiles(media).length > 0 || written() },
  { point: "once a new variant replaced one of A's", id: 204, reached: ({ replaced }) => () => replaced() },
];

/** PROMISE, or a failure with MESSAGE when it takes longer than MS. */
async function within(promise, ms, message) {
  let timer;
  try {
    return await Promise.race([promise, new Promise((resolve, reject) => (timer = setTimeout(() => reject(new Error(message)), ms)))]);
  } finally {
    clearTimeout(timer);
  }
}

/** Resolves at the first moment `reached()` holds, looked at on each change in FOLDER and each line the program writes. */
function whenReached(folder, reached) {
  let settle;
  const done = new Promise((resolve) => (settle = resolve));
  const look = (line) => {
    try {
      if (reached(line)) settle();
    } catch {}
  };
  const watcher = fs.watch(folder, () => look(""));
  const stopOutput = session.onOutput(look);
  return { done: done.finally(() => (watcher.close(), stopOutput())), look };
}

async function imageSurvivesKilledSaves(browser) {
  // Inside the program's own folders, where an import may read without the file dialog.
  const image = path.join(session.roaming, "sea.png");
  noisePng(image);
  const added = await invoke(browser, "add_media_asset_api", { projectName: SITE, srcPathOpt: image });
  assert.equal(added.ok, true, added.rejection);
  fs.rmSync(image);
  const hash = String(added.value).slice(0, 16);
  const content = `<p>The harbour at dawn.</p><img data-hash="${hash}" style="width: 100%; height: auto; display: inline-block; margin: 10px 0;" alt="sea.png">`;
  const post = (id, title) => ({ id, slug: `post-${id}`, title, content, article_type: 1, date: "2024-06-01", status: 1 });
  const savedA = await invoke(browser, "save_article_and_assets_api", { projectName: SITE, article: post(201, "Dawn") });
  assert.equal(savedA.ok, true, savedA.rejection);
  const media = path.join(await buildFolder(browser), "assets", "media");
  const ofA = variantsOf(media, hash);
  assert.ok(Object.keys(ofA).length >= 2, `A has its variants: ${JSON.stringify(ofA)}`);

  for (const { point, id, reached } of KILL_POINTS) {
    const before = variantsOf(media, hash);
    const now = () => Object.entries(variantsOf(media, hash));
    const written = () => now().some(([name, known]) => before[name] !== known);
    const replaced = () => now().some(([name, known]) => before[name] !== undefined && before[name] !== known);
    const watch = whenReached(media, reached({ hash, media, written, replaced }));
    await browser.execute((site, article) => {
      void window.__QUORVANE__.invoke("save_article_and_assets_api", { projectName: site, article }).catch(() => {});
    }, SITE, post(id, `Dawn again ${id}`));
    watch.look("");
    await within(watch.done, 120_000, `the save of post ${id} never came ${point}`);
    process.kill(session.programPid(), "SIGKILL");
    const absent = Object.keys(ofA).filter((name) => !fs.existsSync(path.join(media, name)));
    assert.deepEqual(absent, [], `killed ${point}: A's variants are all there`);
    const broken = Object.keys(ofA).filter((name) => fs.existsSync(path.join(media, name)) && !isWholeWebp(path.join(media, name)));
    assert.deepEqual(broken, [], `killed ${point}: A's variants are whole`);
    console.log(`e2e: killed the save ${point}; parts left: ${JSON.stringify(partFiles(media))}`);
    browser = await relaunchOnSite();
    await browser.waitUntil(() => partFiles(media).length === 0, {
      timeout: 15_000, interval: 50, timeoutMsg: `the start left the parts of the killed save: ${JSON.stringify(partFiles(media))}`,
    });
  }
  return { browser, hash, media };
}

/** The deployed page at SLUG and the build folder's file for it, which must be the same. */
async function deployedPage(browser, slug) {
  const page = await fetchSite(`/${slug}/`);
  assert.equal(page.status, 200, `/${slug}/ answers`);
  const local = fs.readFileSync(path.join(await buildFolder(browser), slug, "index.html"), "utf8");
  assert.equal(page.body.toString("utf8"), local, `the deployed /${slug}/ is the local build's`);
  return local;
}

// After the kills a variant of A is lost. While its original is gone too, the
// publish refuses, naming A, and puts nothing on the edge. With the original
// back, the review lists what no publish recorded (the posts saved during the
// publish above, the one of the killed publish, A), and one publish puts it
// all on the edge: A's page and every image it names answer from the Worker
// as built, the lost one made again.
async function publishAfterKills(browser, en, { hash, media }) {
  const lost = Object.keys(variantsOf(media, hash)).sort()[0];
  fs.rmSync(path.join(media, lost));
  const originals = path.join(siteFolder(), "assets", "media");
  const original = fs.readdirSync(originals).find((name) => name.startsWith(hash));
  const aside = path.join(session.temp, original);
  fs.renameSync(path.join(originals, original), aside);
  await openReview(browser, en);
  await confirmPublish(browser, en, en.DEPLOY_ERROR_TITLE);
  const refusal = `${await textOf(browser, ".modal-window-card")} ${await textOf(browser, ".tl-dashboard-status")}`;
  assert.ok(refusal.includes(lost) && refusal.includes("Dawn"), `the refusal names the image and its article: ${refusal}`);
  await browser.$('.modal-window-card [data-role="close"]').click();
  assert.notEqual((await fetchSite("/post-201/")).status, 200, "nothing of the refused publish is on the edge");
  fs.renameSync(aside, path.join(originals, original));

  assert.equal(await openReview(browser, en), en.LABEL_MODAL_CONFIRM_DEPLOY);
  const titles = await reviewTitles(browser);
  for (const title of [...PHASES.map((phase) => phase.title), "Saved before the killed publish", "Dawn"])
    assert.ok(titles.some((shown) => shown.includes(title)), `the review lists "${title}": ${JSON.stringify(titles)}`);
  await confirmPublish(browser, en, en.MSG_DEPLOY_SUCCESS_ALERT);
  await browser.$('.modal-window-card [data-role="close"]').click();
  for (const id of [...PHASES.map((phase) => phase.id), 105]) assert.equal((await fetchSite(`/post-${id}/`)).status, 200, `post ${id} is published now`);
  const page = await deployedPage(browser, "post-201");
  const named = [...new Set([...page.matchAll(new RegExp(`${hash}[A-Za-z_]*\\.webp`, "g"))].map((m) => m[0]))];
  assert.ok(named.includes(lost), `A's page names its image's variants, ${lost} among them: ${JSON.stringify(named)}`);
  for (const name of named) {
    const served = await fetchSite(`/assets/media/${name}`);
    assert.equal(served.status, 200, `the Worker serves ${name}`);
    assert.deepEqual(served.body, fs.readFileSync(path.join(media, name)), `${name} is the built file`);
  }
  return browser;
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
  // The Worker runs first for a removed post's address and answers its error page, 404.
  const gone = await fetchSite(`/${POST.slug}/`);
  const page = gone.body.toString("utf8");
  assert.equal(gone.status, 404, `/${POST.slug}/ answers 404 once unpublished`);
  assert.ok(page.includes(en.LABEL_404_TITLE) && !page.includes(POST_ADDITION), "the unpublished address answers the error page");
  await shot(browser, "published-after-restart");
  return browser;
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
  // As after a creation, the report alone asks to be closed.
  assert.equal(await browser.$(".tl-loading-overlay").isExisting(), false, "the progress card left for the report");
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
  const texts = await loadInterfaceModules(options);
  const en = texts.en;
  ja = texts.ja;
  cloud = await startFakeCloudflare();
  session = await startProgramSession(options, { prefix: "quorvane-e2e-publish-", extraEnv: cloud.env(), captureOutput: true });
  const { browser } = session;
  await signIn(browser, en);
  await createSite(browser, en);
  await compareWithLocalBuild(browser);
  await changeSetting(browser, en);
  await failureTable(browser, en);
  const killsStarted = Date.now();
  await savesDuringAPublish(browser, en);
  const killedSaves = await imageSurvivesKilledSaves(browser);
  const relaunched = await publishAfterKills(await killDuringDeploy(killedSaves.browser, en), en, killedSaves);
  console.log(`e2e: the saves during a publish, the kills and the publish after them took ${((Date.now() - killsStarted) / 1000).toFixed(1)} s`);
  await saveAndPublishPost(relaunched, en);
  const restarted = await unpublishPostAcrossRestart(relaunched, en);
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
