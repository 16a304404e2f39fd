// The real program under Xvfb, driven by WebKitWebDriver, from an empty
// profile: the language chooser, the interface in English and in Japanese
// (a screenshot of each), and a site created through the real backend and
// then opened from the site list into its dashboard, where a post is made a
// draft from the list.
//
//   node interface.e2e.mjs --program P --webdriver W --node-modules N --ui U --artefacts A

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";

import {
  invoke, loadInterfaceModules, pageReady, parseOptions, recordToasts, startHardStop, startProgramSession, textOf, waitForText,
} from "./program_session.mjs";
import { sleep } from "./webdriver_support.mjs";

const options = parseOptions();
let session = null;
const disarm = startHardStop(110_000, () => session?.cleanUp(true));
fs.mkdirSync(options.artefacts, { recursive: true });

const readConfig = () => JSON.parse(fs.readFileSync(path.join(session.roaming, "config.json"), "utf8"));

// The stylesheet really applies: the chooser's card is centred, not left at the page edge.
async function assertStyled(browser, selector) {
  const box = await browser.execute((s) => {
    const r = document.querySelector(s).getBoundingClientRect();
    return { left: r.left, right: window.innerWidth - r.right };
  }, selector);
  assert.ok(Math.abs(box.left - box.right) <= 2 && box.left > 100, `${selector} is not centred: ${JSON.stringify(box)}`);
}

async function chooseLanguage(browser, en) {
  await browser.$("#tl-lang-en").waitForDisplayed({ timeout: 15_000 });
  assert.equal(await browser.$(".tl-portal").isExisting(), false, "only the chooser is shown at first start");
  assert.equal(await browser.execute(() => document.documentElement.lang), "ja", "the page is Japanese until a language is chosen");
  await waitForText(browser, ".tl-lang-card h2", en.LABEL_LANG_SELECT_TITLE);
  await assertStyled(browser, ".tl-lang-card");
  await browser.saveScreenshot(path.join(options.artefacts, "interface-chooser.png"));
  await browser.$("#tl-lang-en").click();
  await browser.$(".tl-portal").waitForDisplayed({ timeout: 10_000 });
  const config = readConfig();
  assert.deepEqual([config.lang, config.theme_color, config.button_radius, config.font_size], ["en", "wordpress", "soft", "normal"]);
}

async function showsLanguage(browser, lang, table) {
  await waitForText(browser, ".tl-portal-login", table.NOT_LOGGED_IN_STATUS);
  assert.equal(await textOf(browser, ".tl-portal h1"), table.APP_TITLE);
  const root = await browser.execute(() => [document.documentElement.className, document.documentElement.lang]);
  assert.deepEqual(root, [lang === "ja" ? "theme-jp" : "theme-en", lang]);
  // The start sequence synchronised the built-in templates without a complaint.
  assert.equal(await browser.$(".tl-portal-status").isExisting(), false, await textOf(browser, ".tl-portal-status"));
  await browser.saveScreenshot(path.join(options.artefacts, `interface-${lang}.png`));
}

async function openCreatedSite(browser, site, title, ja) {
  const blogData = interfaceModules.getInitialBlogData(title, "ja");
  const created = await invoke(browser, "create_new_project_api", { projectName: site, blogData, lang: "ja" });
  assert.equal(created.ok, true, created.rejection);
  assert.ok(Array.isArray(created.value) && created.value.length > 0, "creation answers its log lines");

  // A new start lists the site (no account yet, so among the local sites) and keeps Japanese.
  await browser.refresh();
  await pageReady(browser);
  const manage = browser.$(`button[data-site="${site}"]`);
  await manage.waitForDisplayed({ timeout: 15_000 });
  assert.equal(await browser.$("#tl-lang-en").isExisting(), false, "the chooser is not shown again");
  // With no account the site is a local copy, opened with "Manage & Publish".
  assert.equal(await manage.getText(), ja.BTN_MANAGE_REPUBLISH);
  await recordToasts(browser);
  await manage.click();

  await browser.$(".tl-dashboard-sidebar").waitForDisplayed({ timeout: 15_000 });
  await waitForText(browser, ".tl-sidebar-site", `🏡 ${title}`);
  await waitForText(browser, ".tl-dashboard-header h2", title);
  // No account yet, so the address carries the stand-in subdomain.
  assert.equal(await textOf(browser, ".tl-dashboard-url"), `https://${site}.your-subdomain.workers.dev`);
  assert.equal(await textOf(browser, '.tl-dashboard-sidebar [data-tab="list"]'), `✍️ ${ja.ARTICLE_LIST_TAB}`);
  await sleep(500);
  assert.equal(await browser.$(".tl-dashboard-status").isExisting(), false, `status: ${await textOf(browser, ".tl-dashboard-status")}`);
  assert.deepEqual(await browser.execute(() => window.__e2eToasts), [], "no toast while the site opened");
  assert.equal(await browser.execute(() => localStorage.getItem("cf_selected_project_name")), site);
  await browser.saveScreenshot(path.join(options.artefacts, "interface-dashboard.png"));

  // A new start reopens the remembered site, here in the dark dashboard frame.
  await browser.execute((site) => localStorage.setItem(`cf_dashboard_style_${site}`, "dark"), site);
  await browser.refresh();
  await pageReady(browser);
  await browser.$(".tl-dark-dashboard").waitForDisplayed({ timeout: 15_000 });
  await waitForText(browser, ".tl-sidebar-site", `🏡 ${title}`);
  const background = await browser.execute(() =>
    getComputedStyle(document.querySelector(".tl-dashboard-theme-container")).getPropertyValue("--pico-background-color").trim());
  assert.equal(background, "#0f172a");
  // The site's heading stays readable on the dark background.
  assert.equal(await browser.execute(() => getComputedStyle(document.querySelector(".tl-dashboard-header h2")).color), "rgb(241, 245, 249)");
  await browser.saveScreenshot(path.join(options.artefacts, "interface-dashboard-dark.png"));
  await draftKeepsTheBody(browser, site);
}

// The open site holds its article index, not the bodies: a batch change of
// status writes the ticked post whole, with its body and terms as stored.
async function draftKeepsTheBody(browser, site) {
  const stored = async (id) =>
    (await invoke(browser, "get_article_details_with_assets_api", { projectName: site, articleId: id, articleType: 1 })).value?.article;
  const row = browser.$('.tl-list-row[data-article-type="1"]');
  await row.waitForDisplayed({ timeout: 15_000 });
  const id = Number(await row.getAttribute("data-article-id"));
  const before = await stored(id);
  assert.equal(Number(before?.status), 1, `post ${id} is listed as published`);
  assert.ok(before.content.length > 0, `post ${id} has a body`);
  await row.$(".tl-row-select").click();
  await browser.$('.tl-batch-bar [data-batch="draft"]').click();
  await browser.waitUntil(async () => Number((await stored(id))?.status) === 0, { timeout: 15_000, timeoutMsg: `post ${id} did not become a draft` });
  const after = await stored(id);
  assert.deepEqual([after.content, after.title, after.slug, after.taxonomies], [before.content, before.title, before.slug, before.taxonomies]);
}

let failed = false;
let interfaceModules = null;
try {
  [session, interfaceModules] = await Promise.all([
    startProgramSession(options, { prefix: "quorvane-e2e-interface-" }),
    loadInterfaceModules(options),
  ]);
  const { en, ja } = interfaceModules;
  const browser = session.browser;

  await chooseLanguage(browser, en);
  await showsLanguage(browser, "en", en);

  await browser.$("#tl-portal-lang").selectByAttribute("value", "ja");
  await showsLanguage(browser, "ja", ja);
  assert.equal(readConfig().lang, "ja", "the switch is stored in the configuration");

  await openCreatedSite(browser, "e2e-site", "E2E テストサイト", ja);

  assert.equal(await session.close(), 0, "closing the window ends the program with status 0");
  console.log("e2e: interface passed");
} catch (error) {
  failed = true;
  console.error("e2e: failed:", error);
} finally {
  disarm();
  session?.cleanUp(failed);
}
process.exit(failed ? 1 : 0);
