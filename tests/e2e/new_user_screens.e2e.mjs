// What a new user meets on the first screens, in English and then in
// Japanese, in one program session from an empty profile in demo mode: a site
// ID refused where it is typed (and the form kept), a new site whose header
// names it, a blank title and a malformed custom domain refused where they
// are typed, the site list and the address following what was saved, a theme
// saved under a Japanese name, the image library opened twice from the
// editor's insert menu, and the layout editor's own tab names. The block
// manager, the theme page and its dialog, the editor's presets, the
// inquiries and the sign-in diagnosis carry no Japanese in English, and the
// bundled names as written in Japanese. The unsaved-draft banner gives its
// time in each language's date format and, on the Japanese screens, a
// creation report and the settings panel of each placed block type show no
// English. The status line is redrawn after a language switch. Each screen is
// shot at 1280 × 800 and 900 × 650; at both a block chosen at the canvas's
// bottom stays in sight beside or above its settings.
//
//   node new_user_screens.e2e.mjs --program P --webdriver W --node-modules N --ui U --artefacts A

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";

import {
  invoke, loadInterfaceModules, parseOptions, startHardStop, startProgramSession, textOf, typeInto, waitFor, waitForText, waitForToast, recordToasts, dialogSettled,
} from "./program_session.mjs";

const options = parseOptions();
fs.mkdirSync(options.artefacts, { recursive: true });

let session = null;
const disarm = startHardStop(240_000, () => session?.cleanUp(true));

const SITE = "harbour";
const SIZES = [[1280, 800], [900, 650]];

const visible = (browser, selector, timeout = 15_000) => browser.$(selector).waitForDisplayed({ timeout });

// The screen at both sizes, with a check of each; the window returns to the larger one.
async function shots(browser, name, check = async () => {}, shown = null) {
  for (const [width, height] of SIZES) {
    await browser.setWindowSize(width, height);
    await waitFor(browser, () => browser.execute((w) => window.innerWidth <= w, width), `the window is not ${width} wide`, 5_000);
    if (shown) await browser.execute((s) => document.querySelector(s)?.scrollIntoView({ block: "center" }), shown);
    await browser.saveScreenshot(path.join(options.artefacts, `new-user-${name}-${width}x${height}.png`));
    await check(`${width} × ${height}`);
  }
  await browser.setWindowSize(...SIZES[0]);
}

// Nothing of these panes needs a sideways scroll, and nothing in them runs
// past their right edge (under the pane beside them).
function fitsSideways(browser, selectors) {
  return async (size) => {
    const overflows = await browser.execute((list) => list.flatMap((selector) => {
      const pane = document.querySelector(selector);
      if (!pane) return [`${selector} is missing`];
      const right = pane.getBoundingClientRect().right;
      const out = [...pane.querySelectorAll("button, select, input")].filter((e) => e.getClientRects().length > 0 && e.getBoundingClientRect().right > right + 1);
      return [
        ...(pane.scrollWidth > pane.clientWidth + 1 ? [`${selector} scrolls sideways by ${pane.scrollWidth - pane.clientWidth}px`] : []),
        ...out.map((e) => `${selector}: ${e.className || e.tagName} runs ${Math.round(e.getBoundingClientRect().right - right)}px past its edge`),
      ];
    }), selectors);
    assert.deepEqual(overflows, [], `at ${size}`);
  };
}

// The chosen block's settings are inside the window and nothing lies over them.
async function settingsInView(browser, size) {
  const seen = await browser.execute(() => {
    const box = document.querySelector(".tl-block-settings-title")?.getBoundingClientRect();
    if (!box) return null;
    const over = document.elementFromPoint((box.left + box.right) / 2, (box.top + box.bottom) / 2);
    return { top: Math.round(box.top), bottom: Math.round(box.bottom), window: window.innerHeight, onTop: !!over?.closest(".tl-layout-sidebar") };
  });
  assert.ok(seen && seen.top >= 0 && seen.bottom <= seen.window && seen.onTop, `at ${size} the block settings are out of view: ${JSON.stringify(seen)}`);
}

// A block chosen low in the canvas (the footer's) is in sight whole, with
// nothing over it, once chosen: in the small window, where the settings sheet
// lies over the canvas's bottom, and in the large one.
async function chosenBlockInSight(browser, lang, blockId) {
  for (const [width, height] of [...SIZES].reverse()) {
    await browser.setWindowSize(width, height);
    await waitFor(browser, () => browser.execute((w) => window.innerWidth <= w, width), `the window is not ${width} wide`, 5_000);
    // Scrolled to the middle of the window, as a person brings it up to click on it.
    await browser.execute((id) => document.querySelector(`.tl-layout-block[data-block-id="${id}"]`).scrollIntoView({ block: "center" }), blockId);
    await browser.$(`.tl-layout-block[data-block-id="${blockId}"]`).click();
    const seen = () => browser.execute((id) => {
      const block = document.querySelector(`.tl-layout-block[data-block-id="${id}"]`);
      const box = block.getBoundingClientRect();
      const x = (box.left + box.right) / 2;
      const points = [box.top + 2, (box.top + box.bottom) / 2, box.bottom - 2];
      const hidden = points.filter((y) => y < 0 || y >= window.innerHeight || !document.elementFromPoint(x, y)?.closest(`.tl-layout-block[data-block-id="${id}"]`));
      return { top: Math.round(box.top), bottom: Math.round(box.bottom), sheetTop: Math.round(document.querySelector(".tl-layout-sidebar").getBoundingClientRect().top), hidden: hidden.length };
    }, blockId);
    await browser.waitUntil(async () => (await seen()).hidden === 0, { timeout: 5_000 }).catch(() => {});
    const where = await seen();
    assert.equal(where.hidden, 0, `${lang} at ${width} × ${height}: the chosen ${blockId} is out of sight or under the settings: ${JSON.stringify(where)}`);
    await settingsInView(browser, `${width} × ${height}`);
    await browser.saveScreenshot(path.join(options.artefacts, `new-user-chosen-block-${lang}-${width}x${height}.png`));
  }
}

// Words of Latin letters that an element shows (texts and the labels of its
// choices), apart from names and units that both languages write alike.
const SHARED_WORDS = new Set(["X", "Facebook", "LINE", "Instagram", "YouTube", "URL", "ID", "HTML", "iframe", "Georgia", "TOC", "H2", "H3", "H4", "SNS", "px", "Cloudflare", "Worker"]);
async function latinWords(browser, selector, own = []) {
  const text = await browser.execute((s) => {
    const element = document.querySelector(s);
    if (!element) return null;
    return [element.innerText, ...[...element.querySelectorAll("option")].map((o) => o.textContent)].join("\n");
  }, selector);
  assert.notEqual(text, null, `${selector} is not shown`);
  const allowed = new Set([...SHARED_WORDS, ...own]);
  return (text.match(/[A-Za-z][A-Za-z_-]+/g) ?? []).filter((word) => !allowed.has(word));
}

// Kana, kanji, Japanese punctuation and full-width letters, digits, brackets
// and colon (a full-width "＋" drawn as a symbol is neither language's).
const JAPANESE = "[\\u3000-\\u303f\\u3040-\\u30ff\\u3400-\\u9fff\\uff08\\uff09\\uff1a\\uff10-\\uff19\\uff21-\\uff3a\\uff41-\\uff5a]";

// The texts under `selector` written in Japanese: text, option labels,
// titles, placeholders and accessible names, shown or not.
function japaneseIn(browser, selector) {
  return browser.execute((s, pattern) => {
    const japanese = new RegExp(pattern, "u");
    const root = document.querySelector(s);
    if (!root) return [`${s} is missing`];
    const found = [];
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (!node.parentElement?.closest("script, style") && japanese.test(node.textContent)) found.push(node.textContent.trim());
    }
    for (const element of root.querySelectorAll("[title], [placeholder], [aria-label]")) {
      for (const name of ["title", "placeholder", "aria-label"]) {
        const value = element.getAttribute(name);
        if (value && japanese.test(value)) found.push(`${name}="${value}"`);
      }
    }
    return found;
  }, selector, JAPANESE);
}

async function noJapanese(browser, selectors) {
  for (const selector of selectors) assert.deepEqual(await japaneseIn(browser, selector), [], `Japanese under ${selector} on an English screen`);
}

async function dialog(browser, title) {
  await waitFor(browser, async () => (await textOf(browser, ".modal-window-card .tl-dialog-title")) === title,
    `no dialog "${title}" (shown: ${JSON.stringify(await textOf(browser, ".modal-window-card .tl-dialog-title"))})`, 30_000);
  await dialogSettled(browser);
}

async function startDemo(browser, en, ja) {
  await visible(browser, "#tl-lang-en");
  // Before a language is chosen the request is made in both.
  assert.deepEqual(await browser.execute(() => [...document.querySelectorAll(".tl-lang-card p")].map((p) => p.textContent.trim())),
    [ja.LABEL_LANG_SELECT_DESC, en.LABEL_LANG_SELECT_DESC]);
  await shots(browser, "language-chooser");
  await browser.$("#tl-lang-en").click();
  await visible(browser, "#tl-demo-start");
  await browser.$("#tl-demo-start").click();
  await visible(browser, "#tl-create-open");
}

// The ID field drops what an ID cannot hold and says what it dropped; an ID
// that is taken stays as typed, with the reason, and a launch with it starts
// nothing.
async function refusedIds(browser, texts, lang, taken) {
  await browser.$("#tl-create-open").click();
  await visible(browser, ".tl-create-card #tl-setup-name");
  await browser.$(".tl-create-card #tl-setup-name").setValue(lang === "ja" ? "港の灯り" : "Harbour Lights");
  for (const [typed, kept, dropped] of [["my blog", "myblog", '" "'], ["灯台", "", '"灯" "台"']]) {
    await browser.$(".tl-create-card #tl-setup-id").setValue(typed);
    assert.equal(await browser.$(".tl-create-card #tl-setup-id").getValue(), kept, `${typed}: only what an ID can hold is kept`);
    await waitForText(browser, ".tl-create-card #tl-setup-id-removed", texts.MSG_SITE_ID_REMOVED.replace("{chars}", dropped));
    assert.equal(await browser.$(".tl-create-card #tl-setup-id-error").isExisting(), false, `${typed}: nothing is refused`);
  }
  await shots(browser, `setup-id-stripped-${lang}`, async () => {}, ".tl-create-card #tl-setup-id-removed");
  // An ID that begins with "-" is kept as typed and refused by the form, in
  // the screen's language, before the backend is asked.
  await browser.$(".tl-create-card #tl-setup-id").setValue("-harbour");
  await waitForText(browser, ".tl-create-card #tl-setup-id-error", texts.MSG_SITE_ID_LEADING_HYPHEN);
  await browser.$(".tl-create-card #tl-setup-launch").click();
  assert.equal(await browser.$(".modal-window-card").isExisting(), false, "-harbour: a refused ID starts no creation");
  await shots(browser, `setup-id-hyphen-${lang}`, async () => {}, ".tl-create-card #tl-setup-id-error");
  if (!taken) return;
  await browser.$(".tl-create-card #tl-setup-id").setValue(taken);
  await waitForText(browser, ".tl-create-card #tl-setup-id-error", texts.MSG_SITE_ID_TAKEN.replace("{id}", taken));
  await browser.$(".tl-create-card #tl-setup-launch").click();
  assert.equal(await browser.$(".modal-window-card").isExisting(), false, `${taken}: a refused ID starts no creation`);
  assert.equal(await browser.$(".tl-create-card #tl-setup-id").getValue(), taken, "the form is kept");
  await shots(browser, `setup-id-refused-${lang}`, async () => {}, ".tl-create-card #tl-setup-id-error");
}

// A site created from a Japanese screen: its creation report is Japanese, the
// site ID aside; closing the dialog stays on the site list.
async function japaneseCreation(browser, texts, site) {
  await browser.$(".tl-create-card #tl-setup-id").setValue(site);
  await browser.$(".tl-create-card #tl-setup-id-error").waitForExist({ reverse: true, timeout: 5_000 });
  await browser.$(".tl-create-card #tl-setup-launch").click();
  await dialog(browser, texts.MODAL_TITLE_CREATE_SUCCESS);
  assert.deepEqual(await latinWords(browser, ".modal-window-card .tl-report-block", [site]), [], "the creation report shows English");
  assert.ok((await textOf(browser, ".modal-window-card .tl-report-block")).includes(texts.AUDIT_REPORT_STATUS_SKIPPED_DEMO.trim()), "the report says the demo deployed nothing");
  await shots(browser, "creation-report-ja");
  await browser.$('.modal-window-card [data-role="close"]').click();
  await browser.$(".modal-window-card").waitForExist({ reverse: true, timeout: 10_000 });
}

async function createSite(browser, en) {
  await browser.$(".tl-create-card #tl-setup-id").setValue(SITE);
  await browser.$(".tl-create-card #tl-setup-id-error").waitForExist({ reverse: true, timeout: 5_000 });
  await browser.$(".tl-create-card #tl-setup-launch").click();
  await dialog(browser, en.MODAL_TITLE_CREATE_SUCCESS);
  await shots(browser, "creation-report-en");
  await browser.$('.modal-window-card [data-role="confirm"]').click();
  await visible(browser, ".tl-dashboard-sidebar", 30_000);
  await waitForText(browser, ".tl-dashboard-header h2", "Harbour Lights", 20_000);
  // A demo site is never deployed: no workers.dev host is made up for it
  // before the user types a subdomain.
  assert.equal(await browser.$(".tl-dashboard-url").isExisting(), false, "the demo site shows an address of no subdomain typed");
  await shots(browser, "dashboard-demo-en");
  // The header block of the new site names it, in the stored layout.
  const stored = await invoke(browser, "get_project_build_data_api", { projectName: SITE });
  assert.equal(stored.ok, true, stored.rejection);
  const data = typeof stored.value === "string" ? JSON.parse(stored.value) : stored.value;
  const header = JSON.parse(data.project.global_layout_json).blocks.find((block) => block.id === "header-content-1");
  assert.equal(header?.metadata?.header_text, "Harbour Lights");
}

async function openSettings(browser, texts) {
  await browser.$('.tl-dashboard-sidebar [data-tab="settings"]').click();
  await waitForText(browser, ".tl-settings-card h2", texts.SITE_SETTINGS_TAB);
  await browser.$('[data-subtab="site_meta"]').click();
}

// A blank title is said under the field and cannot be saved; a new one is
// shown in the site list at once.
async function seoTitle(browser, texts, lang, title) {
  await openSettings(browser, texts);
  await typeInto(browser, "#tl-seo-title", "");
  await waitForText(browser, "#tl-seo-title-error", texts.MSG_SEO_TITLE_REQUIRED);
  assert.deepEqual([await browser.$("#tl-seo-save").isEnabled(), await browser.$("#tl-seo-publish").isEnabled()], [false, false]);
  await shots(browser, `seo-title-blank-${lang}`, async () => {}, "#tl-seo-title-error");
  await typeInto(browser, "#tl-seo-title", title);
  await browser.$("#tl-seo-title-error").waitForExist({ reverse: true, timeout: 5_000 });
  await browser.$("#tl-seo-save").click();
  await waitForToast(browser, texts.SAVED_TEMPORARILY);
}

async function domainSettings(browser, texts, lang, subdomain) {
  await browser.$('[data-subtab="domain_config"]').click();
  await visible(browser, "#tl-custom-domain");
  await typeInto(browser, "#tl-custom-domain", "my blog <b>x</b>");
  await waitForText(browser, "#tl-custom-domain-error", texts.MSG_CUSTOM_DOMAIN_INVALID);
  assert.equal(await browser.$("#tl-custom-domain-confirm").isEnabled(), false);
  await shots(browser, `custom-domain-refused-${lang}`, async (size) => {
    assert.equal(await textOf(browser, "#tl-custom-domain-error"), texts.MSG_CUSTOM_DOMAIN_INVALID, `the refusal is shown at ${size}`);
  }, "#tl-custom-domain-error");
  await typeInto(browser, "#tl-custom-domain", "");
  await browser.$('[data-domain-section="subdomain"]').click();
  await typeInto(browser, "#tl-subdomain", subdomain);
  await browser.$("#tl-subdomain-confirm").click();
  await waitForToast(browser, texts.TOAST_SUBDOMAIN_SAVED);
  // The address follows the saved subdomain without reopening the site.
  await browser.$('.tl-dashboard-sidebar [data-tab="list"]').click();
  await waitForText(browser, ".tl-dashboard-url", `https://${SITE}.${subdomain}.workers.dev`);
}

// The layout editor's two tabs and the block settings heading, in words of
// their own with the block's name apart from them.
async function layoutTabs(browser, texts, lang) {
  await browser.$('.tl-dashboard-sidebar [data-tab="design"]').click();
  await browser.$('[data-design-tab="layout"]').click();
  await visible(browser, ".tl-tab-global", 30_000);
  assert.deepEqual([await textOf(browser, ".tl-tab-global"), await textOf(browser, ".tl-tab-block")],
    [texts.TAB_LAYOUT_WHOLE_SETTINGS, texts.TAB_LAYOUT_BLOCK_SETTINGS]);
  await browser.$('.tl-layout-block[data-block-id="content-block-1"]').click();
  await waitForText(browser, ".tl-block-settings-title", `⚙ CONTENT-BLOCK-1 ${texts.LABEL_BLOCK_SETTINGS_TITLE}`);
  const sideways = fitsSideways(browser, [".tl-layout-canvas-pane"]);
  await shots(browser, `layout-editor-${lang}`, async (size) => {
    await sideways(size);
    await settingsInView(browser, size);
  });
  await chosenBlockInSight(browser, lang, "content-block-1");
  if (lang !== "ja") return;
  // The settings panel of one placed block of each type speaks Japanese: its labels and choices.
  const placed = await browser.execute(() => {
    const byType = new Map();
    for (const b of document.querySelectorAll(".tl-layout-block[data-block-id]")) {
      const type = b.dataset.blockId.replace(/-\d+$/, "");
      if (!byType.has(type)) byType.set(type, b.dataset.blockId);
    }
    return [...byType.values()];
  });
  assert.ok(placed.length >= 5, `only ${placed.join(", ")} placed`);
  // The site's own page titles (written when it was made in English) are its content, not labels.
  const articles = await invoke(browser, "get_local_db_table_data", { name: SITE, tableName: "articles", dbType: "local" });
  assert.equal(articles.ok, true, articles.rejection);
  const titleWords = (articles.value?.rows ?? []).flatMap((row) => String(row.title ?? "").match(/[A-Za-z][A-Za-z_-]+/g) ?? []);
  for (const block of placed) {
    await browser.$(`.tl-layout-block[data-block-id="${block}"]`).click();
    await waitForText(browser, ".tl-block-settings-title", `⚙ ${block.toUpperCase()} ${texts.LABEL_BLOCK_SETTINGS_TITLE}`);
    await waitFor(browser, () => browser.execute(() => document.querySelector(".tl-block-panel-host")?.childElementCount > 0), `${block} shows no settings panel`, 10_000);
    assert.deepEqual(await latinWords(browser, ".tl-block-panel-host", titleWords), [], `the settings panel of ${block} shows English`);
    if (block === "header-content-1") await shots(browser, "block-settings-ja", async () => {}, ".tl-block-panel-host");
  }
}

// The block manager names each bundled type in the language, labels the
// creation properties and the previewed settings, and shows no raw key.
async function blockManager(browser, texts, lang) {
  await browser.$(".tl-insert-point").click();
  await visible(browser, ".tl-block-manager .tl-modal-card", 10_000);
  await visible(browser, ".tl-bm-card");
  await browser.$(".tl-bm-preview .tl-bm-line, .tl-bm-preview p + p").waitForExist({ timeout: 10_000 });
  const cards = await browser.execute(() => [...document.querySelectorAll(".tl-bm-card")].map((card) => [card.dataset.type, card.querySelector(".tl-bm-name")?.textContent.trim()]));
  assert.deepEqual(cards.map(([type]) => texts[`LABEL_BLOCK_TYPE_NAME_${type.toUpperCase().replace(/-/g, "_")}`]), cards.map(([, name]) => name), "each type by its name");
  const lines = await browser.execute(() => [...document.querySelectorAll(".tl-bm-line")].map((line) => [line.dataset.key, line.querySelector("b").textContent.trim()]));
  assert.deepEqual(lines.filter(([key, label]) => key === label), [], "no setting is labelled by its key");
  if (lang === "en") await noJapanese(browser, [".tl-block-manager .tl-modal-card"]);
  await shots(browser, `block-manager-${lang}`);
  await browser.$(".tl-bm-tab-manage").click();
  await browser.$(".tl-bm-create-type").selectByAttribute("value", "form-block");
  await visible(browser, '.tl-bm-prop[data-key="form_id"]');
  assert.equal(await browser.execute(() => document.querySelector('.tl-bm-prop[data-key="form_id"]').closest("label").textContent.trim()), texts.LABEL_BLOCK_SETTING_FORM_ID);
  assert.equal(await browser.$('.tl-bm-prop[data-key="form_id"]').getAttribute("placeholder"), texts.PLACEHOLDER_PROP_INPUT_PROMPT.replace("{label}", texts.LABEL_BLOCK_SETTING_FORM_ID));
  if (lang === "en") await noJapanese(browser, [".tl-block-manager .tl-modal-card"]);
  await shots(browser, `block-manager-create-${lang}`);
  await browser.$(".tl-bm-foot button").click();
  await browser.$(".tl-block-manager").waitForExist({ reverse: true, timeout: 5_000 });
}

// The theme page and its change dialog in the language.
async function themePage(browser, texts, lang) {
  await browser.$('[data-design-tab="themes"]').click();
  await waitForText(browser, ".tl-open-theme-change", texts.LABEL_THEME_CHANGE_BUTTON, 20_000);
  if (lang === "en") await noJapanese(browser, [".tl-theme-manager"]);
  await browser.$(".tl-open-theme-change").click();
  await waitForText(browser, ".tl-theme-change-card h4", texts.LABEL_THEME_CHANGE_DIALOG_TITLE);
  assert.equal(await textOf(browser, ".tl-theme-change-apply"), texts.LABEL_THEME_CHANGE_APPLY);
  if (lang === "en") await noJapanese(browser, [".tl-theme-change-dialog"]);
  await shots(browser, `theme-change-${lang}`);
  await browser.$(".tl-theme-change-cancel").click();
  await browser.$(".tl-theme-change-card").waitForExist({ reverse: true, timeout: 5_000 });
}

// The portal's environment settings: the sign-in diagnosis card in the language.
async function appSettings(browser, texts, lang) {
  await browser.$("#tl-app-settings-open").click();
  await visible(browser, ".tl-app-settings-card", 10_000);
  await waitForText(browser, "#tl-diagnose", texts.LABEL_WRANGLER_AUTH_DIAG_RUN);
  if (lang === "en") await noJapanese(browser, [".tl-app-settings-card"]);
  await shots(browser, `app-settings-${lang}`);
  await browser.$("#tl-app-settings-close").click();
  await browser.$(".tl-app-settings-card").waitForExist({ reverse: true, timeout: 5_000 });
}

// A theme saved under a Japanese name is stored under that name.
async function japaneseThemeName(browser, texts) {
  await browser.$('[data-design-tab="themes"]').click();
  await browser.$(".tl-launch-generator").click();
  await browser.$(".tl-theme-generator-preview iframe").waitForExist({ timeout: 20_000 });
  await browser.$(".tl-generator-save").click();
  await waitFor(browser, async () => { try { await browser.getAlertText(); return true; } catch { return false; } }, "no name is asked", 10_000);
  assert.equal(await browser.getAlertText(), texts.PROMPT_THEME_GENERATOR_NAME);
  await browser.sendAlertText("港カラー");
  await browser.acceptAlert();
  await waitForToast(browser, texts.TOAST_THEME_GENERATOR_SUCCESS.replace("{id}", "港カラー"));
  const stored = await invoke(browser, "get_custom_templates", {});
  assert.ok(JSON.stringify(stored.value).includes("港カラー"), JSON.stringify(stored));
}

// The image library opens each time it is chosen from the editor's insert
// menu, also right after it was closed.
async function insertMenuLibrary(browser, en) {
  await browser.$('.tl-dashboard-sidebar [data-tab="list"]').click();
  await browser.$('.tl-list-row[data-article-type="1"] .tl-row-title-link').click();
  await visible(browser, "#tl-editor-title");
  // The bundled presets by their English names.
  await waitForText(browser, '.tl-preset-select option[value="toc"]', en.LABEL_EDITOR_PRESET_NAME_TOC);
  await noJapanese(browser, [".tl-preset-select"]);
  for (let time = 1; time <= 2; ++time) {
    await browser.$(".tl-insert-select").selectByAttribute("value", "media");
    await visible(browser, ".tl-media-library .tl-modal-card", 10_000).catch(() => assert.fail(`the library did not open the ${time === 1 ? "first" : "second"} time`));
    if (time === 1) await shots(browser, "editor-media-library-en");
    await browser.$(".tl-media-library .tl-modal-x").click();
    await browser.$(".tl-media-library").waitForExist({ reverse: true, timeout: 5_000 });
  }
  await shots(browser, "editor-en", fitsSideways(browser, [".tl-editor-main"]));
  await browser.$(".tl-editor-back").click();
  await visible(browser, ".tl-list-row");
}

// The unsaved-draft banner of a post gives the draft's time as the
// interface's language writes dates; the draft is then discarded.
const DRAFT_TIMES = {
  en: /\d{1,2}\/\d{1,2}\/\d{4}, \d{1,2}:\d{2}:\d{2}\s(AM|PM)/u,
  ja: /\d{4}\/\d{1,2}\/\d{1,2} \d{1,2}:\d{2}:\d{2}/,
};
async function draftBanner(browser, lang) {
  await browser.$('.tl-dashboard-sidebar [data-tab="list"]').click();
  const edit = () => browser.$('.tl-list-row[data-article-type="1"] .tl-row-title-link').click();
  await edit();
  await visible(browser, "#tl-editor-title");
  const id = await browser.execute(() => localStorage.getItem("cf_active_article_id"));
  await browser.$("#tl-editor-title").setValue("下書きのタイトル");
  await waitFor(browser, () => browser.execute((key) => localStorage.getItem(key) !== null, `cf_backup_${SITE}_${id}`), "no draft was written");
  await browser.$(".tl-editor-back").click();
  await visible(browser, ".tl-list-row");
  await edit();
  await visible(browser, ".tl-draft-banner");
  const banner = await textOf(browser, ".tl-draft-banner span");
  assert.match(banner, DRAFT_TIMES[lang], `the draft's time is not written the way of "${lang}": ${banner}`);
  await shots(browser, `draft-banner-${lang}`, async () => {}, ".tl-draft-banner");
  await browser.$(".tl-draft-discard").click();
  await browser.$(".tl-draft-banner").waitForExist({ reverse: true, timeout: 5_000 });
  await browser.$(".tl-editor-back").click();
  await visible(browser, ".tl-list-row");
}

// The contrast of each element's text against the background it is drawn on
// (the nearest ancestor with one), as the WCAG formula gives it.
const contrasts = (browser, selector) => browser.execute((s) => {
  const rgb = (text) => (text.match(/[\d.]+/g) ?? []).map(Number);
  const luminance = ([r, g, b]) => {
    const c = [r, g, b].map((v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; });
    return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
  };
  const background = (element) => {
    for (let e = element; e; e = e.parentElement) {
      const colour = rgb(getComputedStyle(e).backgroundColor);
      if (colour.length >= 3 && (colour[3] ?? 1) > 0.5) return colour;
    }
    return [255, 255, 255];
  };
  return [...document.querySelectorAll(s)].filter((e) => e.getClientRects().length > 0 && e.textContent.trim()).map((e) => {
    const [a, b] = [luminance(rgb(getComputedStyle(e).color)), luminance(background(e))];
    return { text: e.textContent.trim().slice(0, 30), ratio: Math.round(((Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05)) * 10) / 10 };
  });
}, selector);

// The dark dashboard style: the settings cards are dark with light text.
async function darkStyle(browser, texts) {
  await browser.$('.tl-dashboard-sidebar [data-tab="display"]').click();
  // The style changes in place: the page is not loaded again (a blank window meanwhile).
  await browser.execute(() => (window.__e2eSamePage = true));
  await browser.$("#tl-layout-style").selectByAttribute("value", "dark");
  await visible(browser, ".tl-dark-dashboard", 2_000);
  assert.equal(await browser.execute(() => window.__e2eSamePage === true), true, "the style change loaded the page again");
  await openSettings(browser, texts);
  const unreadable = (await contrasts(browser, ".tl-settings-card h2, .tl-settings-card h3, .tl-settings-card label, .tl-settings-card small, .tl-settings-card p"))
    .filter((entry) => entry.ratio < 4.5);
  await shots(browser, "dark-settings-en");
  assert.deepEqual(unreadable, [], "every text of the settings card is readable on the dark style");
  await browser.$('.tl-dashboard-sidebar [data-tab="display"]').click();
  await browser.$("#tl-layout-style").selectByAttribute("value", "wordpress");
  await browser.$(".tl-dark-dashboard").waitForExist({ reverse: true, timeout: 5_000 });
}

async function inquiries(browser) {
  await browser.$('.tl-dashboard-sidebar [data-tab="contacts"]').click();
  await visible(browser, ".tl-inquiries");
  await noJapanese(browser, [".tl-inquiries"]);
}

async function backToPortal(browser) {
  await browser.$(".tl-sidebar-back").click();
  await browser.acceptAlert();
  await visible(browser, `button[data-site="${SITE}"]`);
}

// Two frames drawn: the screenshot then shows the changed page, not the last paint before it.
const painted = (browser) => browser.executeAsync((done) => requestAnimationFrame(() => requestAnimationFrame(() => done())));

// The status line is drawn in the language chosen after it was written.
async function statusLineFollowsLanguage(browser, en, ja) {
  await browser.$("#tl-logout").click();
  assert.equal(await browser.getAlertText(), ja.CONFIRM_LOGOUT);
  await browser.acceptAlert();
  await waitForText(browser, ".tl-portal-status span", ja.NOT_LOGGED_IN_STATUS);
  // Without a login the local sites are listed as such, under no empty list of running ones.
  await visible(browser, `.tl-site-list[data-group="local"] button[data-site="${SITE}"]`);
  assert.equal(await browser.$('.tl-site-list[data-group="running"]').isExisting(), false, "an empty list of running sites after the logout");
  await painted(browser);
  await shots(browser, "status-line-ja");
  await browser.$("#tl-portal-lang").selectByAttribute("value", "en");
  await waitForText(browser, ".tl-portal-status span", en.NOT_LOGGED_IN_STATUS);
  await painted(browser);
  await shots(browser, "status-line-en");
}

// The title the site list shows for the site, without its ID and address.
const listedTitle = (browser) => browser.execute((site) =>
  document.querySelector(`button[data-site="${site}"]`)?.closest("li")?.querySelector(".tl-site-name")?.firstChild?.textContent?.trim() ?? null, SITE);

async function listsTitle(browser, title) {
  await waitFor(browser, async () => (await listedTitle(browser)) === title, `the site list does not show "${title}"`, 10_000);
}

let failed = false;
try {
  const { en, ja } = await loadInterfaceModules(options);
  session = await startProgramSession(options, { prefix: "quorvane-e2e-new-user-" });
  const { browser } = session;
  await browser.setWindowSize(...SIZES[0]);
  await startDemo(browser, en, ja);
  await recordToasts(browser);

  // ---- English ----
  await refusedIds(browser, en, "en", null);
  await createSite(browser, en);
  await insertMenuLibrary(browser, en);
  await draftBanner(browser, "en");
  await seoTitle(browser, en, "en", "Harbour Lights Journal");
  await domainSettings(browser, en, "en", "harbour-works");
  await layoutTabs(browser, en, "en");
  await blockManager(browser, en, "en");
  await themePage(browser, en, "en");
  await japaneseThemeName(browser, en);
  await darkStyle(browser, en);
  await inquiries(browser);
  await backToPortal(browser);
  await appSettings(browser, en, "en");
  await listsTitle(browser, "Harbour Lights Journal");
  await shots(browser, "site-list-en");

  // ---- Japanese ----
  await browser.$("#tl-portal-lang").selectByAttribute("value", "ja");
  await visible(browser, "#tl-create-open");
  await refusedIds(browser, ja, "ja", SITE);
  await japaneseCreation(browser, ja, "minato-log");
  await browser.$(`button[data-site="${SITE}"]`).click();
  await visible(browser, ".tl-dashboard-sidebar", 30_000);
  await draftBanner(browser, "ja");
  await seoTitle(browser, ja, "ja", "港の灯り日誌");
  await domainSettings(browser, ja, "ja", "minato");
  await layoutTabs(browser, ja, "ja");
  await blockManager(browser, ja, "ja");
  await themePage(browser, ja, "ja");
  await backToPortal(browser);
  await appSettings(browser, ja, "ja");
  await listsTitle(browser, "港の灯り日誌");
  assert.equal(await browser.execute(() => document.querySelector('option[value="demo-user"]')?.textContent?.trim()), ja.LABEL_DEMO_ACCOUNT_NAME);
  await shots(browser, "site-list-ja");
  await statusLineFollowsLanguage(browser, en, ja);

  assert.equal(await session.close(), 0, "closing the window ends the program with status 0");
  console.log("e2e: new-user-screens passed");
} catch (error) {
  failed = true;
  console.error("e2e: failed:", error);
  await session?.browser?.saveScreenshot(path.join(options.artefacts, "new-user-failure.png")).catch(() => {});
} finally {
  disarm();
  session?.cleanUp(failed);
}
process.exit(failed ? 1 : 0);
