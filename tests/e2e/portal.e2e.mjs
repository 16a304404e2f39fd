// The portal's road in the real program under Xvfb, driven through its views
// only: from an empty profile, demo mode (no account, no network), a site
// created from the setup form, opened from the result dialog, refused a
// publish, and listed as a running demo site after going back.
//
//   node portal.e2e.mjs --program P --webdriver W --node-modules N --ui U --artefacts A

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";

import {
  invoke, loadInterfaceModules, parseOptions, screenshots, startHardStop, startProgramSession, textOf, waitForText, dialogSettled,
} from "./program_session.mjs";

const options = parseOptions();
fs.mkdirSync(options.artefacts, { recursive: true });

let session = null;
const disarm = startHardStop(150_000, () => session?.cleanUp(true));

const shot = screenshots(options.artefacts, "portal");

const visible = (browser, selector, timeout = 15_000) => browser.$(selector).waitForDisplayed({ timeout });

async function dialog(browser, title) {
  await browser.waitUntil(async () => (await textOf(browser, ".modal-window-card .tl-dialog-title")) === title, {
    timeout: 20_000,
    timeoutMsg: `no dialog "${title}" (shown: ${JSON.stringify(await textOf(browser, ".modal-window-card .tl-dialog-title"))})`,
  });
  await dialogSettled(browser);
}

async function startDemo(browser, en) {
  await visible(browser, "#tl-lang-en");
  await browser.$("#tl-lang-en").click();
  await visible(browser, ".tl-login-card");
  // A new user sees the buttons the status line speaks of.
  await waitForText(browser, ".tl-portal-login", en.NOT_LOGGED_IN_STATUS);
  assert.equal(await browser.$("#tl-login-wrangler").getText(), en.BTN_LOGIN_WRANGLER);
  await shot(browser, "login-card");
  await browser.$("#tl-demo-start").click();
  await waitForText(browser, ".tl-account-card .tl-portal-login", `✅ ${en.LOGIN_STATUS_OK}`);
  const config = JSON.parse(fs.readFileSync(path.join(session.roaming, "config.json"), "utf8"));
  assert.deepEqual([config.access_token, config.selected_account_id], ["demo-token", "demo-user"]);
  assert.equal(String(config.email).split("@")[0], "demo");
  await shot(browser, "demo-account");
}

async function createSite(browser, en) {
  await browser.$("#tl-create-open").click();
  await visible(browser, ".tl-create-card #tl-setup-name");
  await browser.$(".tl-create-card #tl-setup-name").setValue("Harbour Notes");
  await browser.$(".tl-create-card #tl-setup-id").setValue("Harbour_Notes 1");
  // The field keeps what an ID can hold and says under it what it dropped.
  assert.equal(await browser.$(".tl-create-card #tl-setup-id").getValue(), "harbournotes1");
  await waitForText(browser, ".tl-create-card #tl-setup-id-removed", en.MSG_SITE_ID_REMOVED.replace("{chars}", '"_" " "'));
  assert.equal(await browser.$(".tl-create-card #tl-setup-id-error").isExisting(), false, "nothing is refused");
  await shot(browser, "setup-id-stripped");
  await browser.$(".tl-create-card #tl-setup-columns").selectByAttribute("value", "3");
  await shot(browser, "setup-form");
  await browser.$(".tl-create-card #tl-setup-launch").click();

  await dialog(browser, en.MODAL_TITLE_CREATE_SUCCESS);
  // Demo mode: no progress overlay, the publish step counted as done without deploying.
  assert.equal(await browser.$(".tl-loading-overlay").isExisting(), false);
  const report = await textOf(browser, ".tl-report-block");
  assert.match(report, /\[1\. Local Database & Assets Build\]\n {2}- Status: SUCCESS/);
  // Demo mode deploys nothing, and its report says so.
  assert.match(report, /\[2\. Cloudflare Worker Deploy \(Publish\)\]\n {2}- Status: SKIPPED \(Demo mode: nothing is deployed\)/);
  assert.equal(await browser.$('.modal-window-card [data-role="discard"]').isEnabled(), false, "Open Website is disabled in demo mode");
  await shot(browser, "create-success");
  await clickUntilClosed(browser, '.modal-window-card [data-role="confirm"]');
}

// Every button of the dialog closes it at once. On a machine busy beside the
// road, a click can reach the window before the dialog takes pointer events:
// the road clicks again, as a person would, while the dialog stays.
async function clickUntilClosed(browser, selector) {
  for (let attempt = 0; attempt < 3; attempt++) {
    await browser.$(selector).click();
    const closed = await browser.$(".modal-window-card").waitForExist({ reverse: true, timeout: 5_000 }).then(() => true, () => false);
    if (closed) return;
  }
  assert.fail(`the dialog stayed after three clicks on ${selector}`);
}

async function checkDashboard(browser, en) {
  await visible(browser, ".tl-dashboard-sidebar");
  await waitForText(browser, ".tl-dashboard-header h2", "Harbour Notes");
  // A demo site is never deployed: no workers.dev host is made up for it.
  assert.equal(await browser.$(".tl-dashboard-url").isExisting(), false, "a demo site shows no address");
  const stored = await invoke(browser, "get_project_build_data_api", { projectName: "harbournotes1" });
  assert.equal(stored.ok, true, stored.rejection);
  const data = typeof stored.value === "string" ? JSON.parse(stored.value) : stored.value;
  const layout = JSON.parse(data.project.global_layout_json);
  assert.deepEqual(layout.columns.map((c) => c.width), ["240px", "1fr", "280px"]);
  await shot(browser, "dashboard");

  await browser.$(".tl-publish-btn").click();
  // The review comes first, then the demo refusal; nothing reaches the cloud.
  await dialog(browser, en.LABEL_MODAL_CONFIRM_DEPLOY);
  await shot(browser, "review");
  await browser.$('.modal-window-card [data-role="confirm"]').click();
  await dialog(browser, en.LABEL_DEMO_LIMIT_TITLE);
  // The refusal is the end of it: no wait for a site that was never sent.
  const after = await browser.execute(() => [document.querySelector(".tl-toast-message")?.textContent ?? "", document.querySelector(".tl-dashboard-status")?.textContent ?? ""]);
  assert.equal(after.some((text) => text === en.DEPLOY_PROGRESS_TITLE || text === en.MSG_DEPLOY_POLLING), false, JSON.stringify(after));
  await shot(browser, "demo-refusal");
  await browser.$('.modal-window-card [data-role="close"]').click();
}

async function backToPortal(browser, en) {
  await browser.$(".tl-sidebar-back").click();
  await browser.acceptAlert();
  await visible(browser, '.tl-site-list[data-group="running"] button[data-site="harbournotes1"]');
  assert.equal(await textOf(browser, ".tl-demo-badge"), en.LABEL_DEMO_SITE_BADGE);
  assert.equal(await browser.$(".tl-site-address").isExisting(), false, "the site list shows no address for a demo site");
  assert.equal(await browser.$(".tl-portal-status").isExisting(), false, "the site's status stays with the site");
  await shot(browser, "site-list");
}

let failed = false;
try {
  const { en } = await loadInterfaceModules(options);
  // No account and no cloud: nothing of demo mode needs either.
  session = await startProgramSession(options, { prefix: "quorvane-e2e-portal-" });
  const { browser } = session;
  await startDemo(browser, en);
  await createSite(browser, en);
  await checkDashboard(browser, en);
  await backToPortal(browser, en);

  // A new start keeps the demo account and its site.
  assert.equal(await session.restart(), 0);
  await visible(session.browser, 'button[data-site="harbournotes1"]');
  await shot(session.browser, "after-restart");
  assert.equal(await session.close(), 0, "closing the window ends the program with status 0");
  console.log("e2e: portal passed");
} catch (error) {
  failed = true;
  console.error("e2e: failed:", error);
  await session?.browser?.saveScreenshot(path.join(options.artefacts, "portal-failure.png")).catch(() => {});
} finally {
  disarm();
  session?.cleanUp(failed);
}
process.exit(failed ? 1 : 0);
