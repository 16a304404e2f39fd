// The site settings, system status, inquiries and display design views in the
// real program: a site is created through the backend, then everything else is
// done through the window, and read back after a restart.
//
//   node settings.e2e.mjs --program P --webdriver W --node-modules N --ui U --artefacts A

import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";

import { invoke, parseOptions, startProgramSession, waitForText, loadInterfaceModules } from "./program_session.mjs";

const options = parseOptions();
const hardStop = setTimeout(() => {
  console.error("e2e: time-out");
  process.exit(1);
}, 150_000);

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

const shot = (browser, name) => browser.saveScreenshot(path.join(options.artefacts, `settings-${name}.png`));
const toasts = (browser) => browser.execute(() => window.__e2eToasts ?? []);
function recordToasts(browser) {
  return browser.execute(() => {
    window.__e2eToasts = [];
    new MutationObserver(() => {
      for (const el of document.querySelectorAll(".tl-toast-message")) {
        if (!window.__e2eToasts.includes(el.textContent)) window.__e2eToasts.push(el.textContent);
      }
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
}
async function waitForToast(browser, text) {
  await browser.waitUntil(async () => (await toasts(browser)).some((t) => t.includes(text)), {
    timeout: 10_000, timeoutMsg: `no toast ${JSON.stringify(text)}: ${JSON.stringify(await toasts(browser))}`,
  });
}
async function acceptAlert(browser) {
  await browser.waitUntil(async () => { try { await browser.getAlertText(); return true; } catch { return false; } }, { timeout: 10_000 });
  const text = await browser.getAlertText();
  await browser.acceptAlert();
  return text;
}
async function typeInto(browser, selector, text) {
  const field = browser.$(selector);
  await field.waitForDisplayed({ timeout: 10_000 });
  // Select everything and delete it, as a person would: a cleared value
  // sends no input event, so the view would never see it.
  await field.click();
  await browser.keys(["Control", "a"]);
  await browser.keys("Backspace");
  if (text) await field.addValue(text);
}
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
  // A new site starts from the creation data's limits.
  assert.deepEqual(limits, ["96000000", "39321600", "86400"], "the new site's stored limits are shown");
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
  // The site has no Worker token yet (it was never published): the failure
  // is said, and the view offers the re-run.
  await browser.$("#tl-start-audit").click();
  assert.match(await acceptAlert(browser), /^Integrity audit failed\.\nDetails:/);
  await waitForText(browser, ".tl-audit-failed", en.MSG_AUDIT_LOAD_FAILED);
  assert.equal(await browser.$("#tl-re-audit").isExisting(), true, "a failed audit offers the re-run");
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

async function displayDesign(browser, roaming) {
  await browser.$('.tl-dashboard-sidebar [data-tab="display"]').click();
  await browser.$("#tl-font-size").selectByAttribute("value", "large");
  await browser.waitUntil(() => JSON.parse(fs.readFileSync(path.join(roaming, "config.json"), "utf8")).font_size === "large", { timeout: 10_000 });
  await shot(browser, "display-design");
}

let session = null;
let failed = false;
try {
  fs.mkdirSync(options.artefacts, { recursive: true });
  const { en, getInitialBlogData } = await loadInterfaceModules(options);
  session = await startProgramSession(options, { prefix: "quorvane-e2e-settings-", extraEnv: { QUORVANE_WORKER_ORIGIN: workerOrigin } });
  await openSite(session.browser, en, getInitialBlogData);
  await recordToasts(session.browser);
  await seoAndImages(session.browser, en);
  await adsenseAndKeys(session.browser, en);
  await systemStatus(session.browser, en);
  await inquiries(session.browser, en);
  await displayDesign(session.browser, session.roaming);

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
  assert.equal(await browser.$('[data-limit="LIMIT_AREA_MEDIUM"]').getValue(), "39321600");
  await browser.$('[data-subtab="adsense_config"]').click();
  assert.match(await browser.$("#tl-adsense-code").getValue(), /ads\.example\.test/);
  await shot(browser, "after-restart");
  assert.equal(await session.close(), 0);
  console.log("e2e: settings passed");
} catch (error) {
  failed = true;
  console.error("e2e: failed:", error);
  if (session) await shot(session.browser, "failure").catch(() => {});
} finally {
  clearTimeout(hardStop);
  worker.close();
  session?.cleanUp(failed);
}
process.exit(failed ? 1 : 0);
