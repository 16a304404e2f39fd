// A site's deletion with a step that fails, in the real program under Xvfb
// against the fake Cloudflare API with the real wrangler: the site is deleted
// from its management window with every option set while the fake refuses the
// listing of the cloud backups, and the result dialog says which part is left
// (the site's cloud backups, still in the namespace) beside the whole report,
// instead of reporting the site deleted. Once in English and once in
// Japanese. `invoke` and the fake's own routes only set up or read back state.
//
//   node deletion.e2e.mjs --program P --webdriver W --node-modules N --ui U --artefacts A

import assert from "node:assert/strict";
import fs from "node:fs";

import { startFakeCloudflare } from "../fakes/cloudflare_api/fake_cloudflare.mjs";
import {
  acceptAlert, dialogSettled, invoke, loadInterfaceModules, pageReady, parseOptions, screenshots, signInWithWrangler, startHardStop, startProgramSession, textOf, typeInto, waitForText,
} from "./program_session.mjs";

const options = parseOptions();
fs.mkdirSync(options.artefacts, { recursive: true });

let session = null;
let cloud = null;
const stopHardStop = startHardStop(600_000, () => {
  session?.cleanUp(true);
  void cloud?.stop();
});

const shot = screenshots(options.artefacts, "deletion");
const visible = (browser, selector, timeout = 20_000) => browser.$(selector).waitForDisplayed({ timeout });
const dialogTitle = (browser) => textOf(browser, ".modal-window-card .tl-dialog-title");

async function must(browser, command, args) {
  const answer = await invoke(browser, command, args);
  assert.equal(answer.ok, true, `${command}: ${answer.rejection}`);
  return answer.value;
}

// The cloud's REST API as the fake's own token sees it.
async function rest(method, path, body) {
  const response = await fetch(`${cloud.apiBaseUrl}${path}`, {
    method, body, headers: { Authorization: `Bearer ${cloud.token}` },
  });
  return { status: response.status, json: await response.json().catch(() => null) };
}

async function backupKeys(namespace) {
  const listed = await rest("GET", `/accounts/${cloud.accountId}/storage/kv/namespaces/${namespace}/keys`);
  return (listed.json?.result ?? []).map((key) => key.name);
}

// A site made by the backend as the creation makes it, with two cloud backups.
async function siteWithBackups(browser, { site, projectId, lang, title, namespace, getInitialBlogData }) {
  const blogData = { ...getInitialBlogData(title, lang), project_id: projectId };
  await must(browser, "create_new_project_api", { projectName: site, blogData, lang });
  for (const stamp of ["20250101_000000", "20250102_000000"]) {
    const put = await rest("PUT", `/accounts/${cloud.accountId}/storage/kv/namespaces/${namespace}/values/backup:${projectId}:${stamp}`, "copy");
    assert.equal(put.status, 200, "a backup key is stored");
  }
  await browser.refresh();
  await pageReady(browser);
  await visible(browser, `button[data-settings="${site}"]`, 60_000);
}

async function deleteFromManagement(browser, texts, site) {
  await browser.$(`button[data-settings="${site}"]`).click();
  await visible(browser, ".tl-management-card", 10_000);
  await browser.$('[data-management-tab="delete"]').click();
  await browser.$("#tl-delete-trigger").click();
  assert.equal(await acceptAlert(browser), texts.CONFIRM_DELETE_CLOUD.replace("{name}", site));
  assert.deepEqual(await browser.execute(() => [...document.querySelectorAll("[data-delete-option]")].map((box) => box.checked)), [true, true, true, true, true]);
  await typeInto(browser, "#tl-delete-confirm", site);
  await browser.$("#tl-delete-execute").click();
  assert.equal(await acceptAlert(browser), texts.ALERT_DELETE_PROJECT_CONFIRM);
}

async function failedStepIsNamed(browser, texts, lang, { site, projectId, namespace }) {
  // Every listing of the namespace's keys is refused while the site goes.
  await cloud.fail({ method: "GET", path: `/storage/kv/namespaces/${namespace}/keys`, status: 403, times: 20 });
  await deleteFromManagement(browser, texts, site);
  await browser.waitUntil(async () => (await dialogTitle(browser)) === texts.REPORT_DELETE_LEFT_TITLE, {
    timeout: 180_000, interval: 250,
    timeoutMsg: `no dialog "${texts.REPORT_DELETE_LEFT_TITLE}" (shown: ${JSON.stringify(await dialogTitle(browser))})`,
  });
  await dialogSettled(browser);
  await shot(browser, `${lang}-step-failed`);
  const message = await textOf(browser, ".modal-window-card .tl-dialog-text");
  const bullet = texts.REPORT_DELETE_LEFT_LINE.replace("{left}", texts.REPORT_DELETE_LEFT_STEP3_KV_KEYS_DELETE);
  assert.equal(message, `${texts.REPORT_DELETE_LEFT_INTRO}\n${bullet}`, "the dialog names the part left behind, and only it");
  const report = await textOf(browser, ".modal-window-card .tl-report-block");
  assert.ok(report.includes(texts.REPORT_DELETE_STEP_FAILED.replace("{name}", "STEP3_KV_KEYS_DELETE").split("\n")[0]), `the report names the failed step: ${report}`);
  assert.ok(report.includes(texts.REPORT_DELETE_RESULT_FAIL.trim()), `the report's result is a failure: ${report}`);
  await browser.$('.modal-window-card [data-role="close"]').click();
  await cloud.resetFailures();
  assert.deepEqual(await backupKeys(namespace), [`backup:${projectId}:20250101_000000`, `backup:${projectId}:20250102_000000`], "what the dialog names is really left");
  await browser.waitUntil(async () => !(await browser.$(`button[data-site="${site}"]`).isExisting()), {
    timeout: 15_000, timeoutMsg: "the site's local part is still listed",
  });
  // The backups are now deleted by hand in the fake for the next round.
  for (const key of await backupKeys(namespace)) {
    await rest("DELETE", `/accounts/${cloud.accountId}/storage/kv/namespaces/${namespace}/values/${key}`);
  }
}

let failed = false;
try {
  const { en, ja, getInitialBlogData } = await loadInterfaceModules(options);
  cloud = await startFakeCloudflare();
  session = await startProgramSession(options, { prefix: "quorvane-e2e-deletion-", extraEnv: cloud.env() });
  const { browser } = session;
  await signInWithWrangler(browser, en);
  const namespace = await must(browser, "get_or_create_kv_namespace_command", { accountId: cloud.accountId });
  const rounds = [
    { lang: "en", texts: en, site: "cliff", projectId: 1735689600, title: "Cliff Notes" },
    { lang: "ja", texts: ja, site: "misaki", projectId: 1735689601, title: "岬の便り" },
  ];
  for (const round of rounds) {
    if (round.lang === "ja") {
      await browser.$("#tl-portal-lang").selectByAttribute("value", "ja");
      await waitForText(browser, ".tl-account-card .tl-portal-login", `✅ ${ja.LOGIN_STATUS_OK}`, 20_000);
    }
    await siteWithBackups(browser, { ...round, namespace, getInitialBlogData });
    await failedStepIsNamed(browser, round.texts, round.lang, { ...round, namespace });
  }
  assert.equal(await session.close(), 0, "closing the window ends the program with status 0");
  console.log("e2e: deletion passed");
} catch (error) {
  failed = true;
  console.error(error);
  if (session?.browser) await shot(session.browser, "failure").catch(() => {});
} finally {
  stopHardStop();
  session?.cleanUp(failed);
  await cloud?.stop();
}
process.exit(failed ? 1 : 0);
