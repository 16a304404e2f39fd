// axe-core inside the real program's window under Xvfb: the portal with a
// site in its list, a dialog open over it, the dashboard's article list with
// a row and with a change to publish, the post editor with the media library
// open over it, the layout editor and the site settings. axe's
// script is handed in through WebDriver, as the driver runs script in the
// page; the window's own policy is left as it is. Critical and serious
// findings fail the road.
//
//   node window_audit.e2e.mjs --program P --webdriver W --node-modules N --ui U --artefacts A

import assert from "node:assert/strict";
import fs from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";

import { invoke, loadInterfaceModules, openArticleList, pageReady, parseOptions, recordToasts, renameFirstPost, startHardStop, startProgramSession } from "./program_session.mjs";

const options = parseOptions();
let session = null;
const disarm = startHardStop(230_000, () => session?.cleanUp(true));
fs.mkdirSync(options.artefacts, { recursive: true });
const SITE = "audit-site";
const AXE_SOURCE = fs.readFileSync(createRequire(path.join(options.ui, "package.json")).resolve("axe-core/axe.min.js"), "utf8");

/** axe's critical and serious findings in the window as it shows now, one line each. */
async function axeFindings(browser, view) {
  // Colours are read as drawn: a dialog fading in or a button's hover
  // transition still running would be measured half-way (a pulse that never
  // ends is left to run).
  await browser.waitUntil(() => browser.execute(() => document.getAnimations().every((a) => a.playState !== "running" || a.effect?.getTiming().iterations === Infinity)), { timeout: 10_000, timeoutMsg: `${view}: animations did not settle` });
  const loaded = await browser.execute(`${AXE_SOURCE}\n;return typeof window.axe === "object";`);
  assert.equal(loaded, true, `${view}: axe did not load`);
  const result = await browser.executeAsync((done) => {
    window.axe.run(document, { resultTypes: ["violations"] }).then(
      (r) => done({ violations: r.violations.map((v) => ({ id: v.id, impact: v.impact, targets: v.nodes.slice(0, 4).map((n) => n.target.join(" ")) })) }),
      (error) => done({ error: String(error) }),
    );
  });
  assert.equal(result.error, undefined, `${view}: ${result.error}`);
  await browser.saveScreenshot(path.join(options.artefacts, `window-audit-${view}.png`));
  return result.violations.filter((v) => v.impact === "critical" || v.impact === "serious").map((v) => `${view}: ${v.id} (${v.impact}): ${v.targets.join(", ")}`);
}

const shown = (browser, selector, timeout = 15_000) => browser.$(selector).waitForDisplayed({ timeout });

let failed = false;
try {
  const { en, getInitialBlogData } = await loadInterfaceModules(options);
  session = await startProgramSession(options, {
    prefix: "quorvane-e2e-window-audit-", extraEnv: { QUORVANE_WORKER_ORIGIN: "http://127.0.0.1:9" },
  });
  const browser = session.browser;
  const findings = [];
  await shown(browser, "#tl-lang-en");
  await browser.$("#tl-lang-en").click();
  await shown(browser, ".tl-portal", 10_000);
  const created = await invoke(browser, "create_new_project_api", { projectName: SITE, blogData: getInitialBlogData("Audit Site", "en"), lang: "en" });
  assert.equal(created.ok, true, created.rejection);
  await browser.refresh();
  await pageReady(browser);
  await shown(browser, `button[data-site="${SITE}"]`);
  findings.push(...(await axeFindings(browser, "portal")));

  await browser.$(`button[data-settings="${SITE}"]`).click();
  await shown(browser, "[role=dialog]");
  const focusInDialog = () => browser.execute(() => !!document.activeElement?.closest("[role=dialog]"));
  if (!(await focusInDialog())) findings.push("dialog: the keyboard's focus stayed behind the dialog");
  findings.push(...(await axeFindings(browser, "dialog")));
  // What lies behind is out of reach: made inert, or the dialog declares itself modal.
  const apart = await browser.execute(() => document.querySelector(".tl-portal")?.closest("[inert]") !== null || !!document.querySelector('[role=dialog][aria-modal="true"]'));
  if (!apart) findings.push("dialog: the portal behind it is neither inert nor behind a modal dialog");
  await browser.$("#tl-management-close").click();
  await browser.$("[role=dialog]").waitForDisplayed({ reverse: true, timeout: 10_000 });

  await browser.$(`button[data-site="${SITE}"]`).click();
  await shown(browser, ".tl-dashboard-sidebar");
  await openArticleList(browser);
  findings.push(...(await axeFindings(browser, "article-list")));

  // Once published, a renamed post is a change to publish: its row says so
  // and the publish button pulses.
  const committed = await invoke(browser, "commit_deployed_db_command", { name: SITE, subdomain: "", projectId: 0 });
  assert.equal(committed.ok, true, committed.rejection);
  await recordToasts(browser);
  await renameFirstPost(browser, en, "Audit Site renamed");
  await shown(browser, ".tl-badge-change");
  await shown(browser, ".tl-publish-btn.pulse-effect");
  findings.push(...(await axeFindings(browser, "pending-changes")));

  await browser.$('.tl-list-row[data-article-type="1"] .tl-row-title-link').click();
  await shown(browser, "#tl-editor-title");
  findings.push(...(await axeFindings(browser, "post-editor")));

  await browser.$(".tl-insert-select").selectByAttribute("value", "media");
  await shown(browser, ".tl-media-library .tl-modal-card", 10_000);
  if (!(await focusInDialog())) findings.push("media-library: the keyboard's focus stayed behind the library");
  findings.push(...(await axeFindings(browser, "media-library")));
  await browser.keys("Escape");
  const library = browser.$(".tl-media-library .tl-modal-card");
  if (!(await library.waitForDisplayed({ reverse: true, timeout: 5_000 }).catch(() => false))) {
    findings.push("media-library: Escape does not close it");
    await browser.$(".tl-media-library .tl-modal-x").click();
    await library.waitForDisplayed({ reverse: true, timeout: 5_000 });
  }

  await browser.$('.tl-dashboard-sidebar [data-tab="design"]').click();
  await shown(browser, ".tl-layout-editor", 20_000);
  findings.push(...(await axeFindings(browser, "layout-editor")));

  await browser.$('.tl-dashboard-sidebar [data-tab="settings"]').click();
  await shown(browser, ".tl-settings-card");
  findings.push(...(await axeFindings(browser, "settings")));

  console.log(findings.length ? findings.join("\n") : "axe: nothing critical or serious in any view");
  assert.deepEqual(findings, []);
  assert.equal(await session.close(), 0, "the program exits cleanly");
} catch (error) {
  failed = true;
  console.error(error);
} finally {
  disarm();
  session?.cleanUp(failed);
}
process.exit(failed ? 1 : 0);
