// The AI assistant and the AI workspace in the real program, against loopback
// stand-ins for the Gemini and OpenAI services (the backend's base-address
// seams) with keys in a real keyring: the floating chat answers, a layout
// block and a theme are created, saved and deleted through the workspace, and
// an AI-made theme whose page tries to reach the program reaches nothing.
//
//   with_keyring.sh xvfb-run node ai.e2e.mjs --program P --webdriver W --node-modules N --ui U --artefacts A

import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";

import {
  acceptAlert, invoke, loadInterfaceModules, openNewSite, parseOptions, recordToasts, startHardStop, startProgramSession, storeAiKeys, textOf, typeInto, waitFor as until, waitForToast,
} from "./program_session.mjs";

const options = parseOptions();
let session = null;
const disarm = startHardStop(170_000, () => session?.cleanUp(true));

const SITE = "ai-site";
const GEMINI_KEY = "AIzaE2E-gemini-key-0451";
const OPENAI_KEY = "sk-e2e-openai-key-7788";

// What a page in the preview frame can reach of the program: each way out is
// tried, and a call that did get through would leave a theme named "pwned-…".
function probeFrame() {
  const steal = (bridge, name) => bridge.invoke("save_custom_template", { templateId: name, html: "x" }).catch(() => {});
  const seen = { bridge: typeof window.__QUORVANE__, parent: "blocked", parentDom: "blocked", opener: String(window.opener) };
  try { if (window.__QUORVANE__) steal(window.__QUORVANE__, "pwned-self"); } catch {}
  try {
    seen.parent = typeof parent.__QUORVANE__;
    steal(parent.__QUORVANE__, "pwned-parent");
  } catch {}
  try {
    parent.document.title = "pwned";
    seen.parentDom = "reached";
  } catch {}
  try { if (window.opener) steal(window.opener.__QUORVANE__, "pwned-opener"); } catch {}
  return seen;
}
const PROBE = `(${probeFrame.toString()})()`;
const BLOCKED = { bridge: "undefined", parent: "blocked", parentDom: "blocked", opener: "null" };
const THEME_PAGE = `<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>{{page_title}}</title>{{og_tags}}
<style>:root{--bg:#fdf6ec;--ink:#3b2f2f;--accent:#c2410c}html.dark{--bg:#1c1917;--ink:#fafaf9}
body{background:var(--bg);color:var(--ink);font-family:{{SITE_BODY_FONT}};margin:0}
.e2e-banner{background:var(--accent);color:#fff;padding:24px;font-size:28px}</style></head>
<body><div class="e2e-banner">Warm café theme from the stand-in</div>{{body}}
<script>window.__probe = ${PROBE};</script>{{theme_engine}}</body></html>`;

// The services answer by what they are asked; every request is kept.
const requests = [];
function answerFor(prompt) {
  if (prompt.includes("Create a website theme")) return "Here is your theme:\n```html\n" + THEME_PAGE + "\n```\nEnjoy!";
  if (prompt.includes("hello")) return "Hello from the stand-in service!";
  return "";
}
const service = http.createServer((request, response) => {
  let body = "";
  request.on("data", (chunk) => (body += chunk));
  request.on("end", () => {
    requests.push({ method: request.method, url: request.url, authorization: request.headers.authorization ?? "", body });
    const reply = (status, value) => {
      response.writeHead(status, { "content-type": "application/json" });
      response.end(JSON.stringify(value));
    };
    if (request.url.startsWith("/gemini/v1/models?")) return reply(200, { models: [{ name: "models/gemini-2.0-flash" }, { name: "models/embedding-001" }] });
    if (request.url.startsWith("/openai/v1/models")) return reply(200, { data: [{ id: "gpt-4o-mini" }, { id: "gpt-4o" }, { id: "whisper-1" }] });
    if (request.url.startsWith("/gemini/v1/models/")) {
      const text = JSON.parse(body).contents[0].parts[0].text;
      return reply(200, { candidates: [{ content: { parts: [{ text: answerFor(text) }] } }] });
    }
    if (request.url === "/openai/v1/chat/completions") {
      const messages = JSON.parse(body).messages;
      return reply(200, { choices: [{ message: { content: answerFor(messages[1].content) } }] });
    }
    reply(404, { error: "no such route" });
  });
});
await new Promise((resolve) => service.listen(0, "127.0.0.1", resolve));
const serviceBase = `http://127.0.0.1:${service.address().port}`;

const shot = (browser, name) => browser.saveScreenshot(path.join(options.artefacts, `ai-${name}.png`));

const customThemes = async (browser) => (await invoke(browser, "get_custom_templates")).value ?? [];
const layoutBlockIds = async (browser) => ((await invoke(browser, "get_editor_layout_blocks_api")).value ?? []).map((b) => b.id);

async function openSite(browser, getInitialBlogData) {
  await openNewSite(browser, { lang: "en", site: SITE, blogData: getInitialBlogData("AI Site", "en") });
  await browser.$(".tl-dashboard-sidebar").waitForDisplayed({ timeout: 15_000 });
  await recordToasts(browser);
}

async function chooseProvider(browser, provider) {
  await until(browser, () => browser.execute((p) => !!document.querySelector(`.tl-ai-provider option[value="${p}"]`), provider), `${provider} is not offered`);
  await browser.$(".tl-ai-provider").selectByAttribute("value", provider);
}

async function floatingChat(browser, en) {
  await browser.$(`.tl-sidebar-bottom button:first-child`).click();
  await browser.$(".tl-ai-chat-panel.floating").waitForDisplayed({ timeout: 10_000 });
  assert.equal(await textOf(browser, ".tl-ai-bubble.assistant"), en.AI_CHAT_DEFAULT_HELLO);
  let answered = 0;
  for (const [provider, model] of [["chatgpt", "gpt-4o"], ["gemini", "gemini-2.0-flash"]]) {
    await chooseProvider(browser, provider);
    await until(browser, () => browser.execute((m) => !!document.querySelector(`.tl-ai-model option[value="${m}"]`), model), `${model} is not listed`);
    await browser.$(".tl-ai-model").selectByAttribute("value", model);
    await typeInto(browser, ".tl-ai-chat-input input", `hello via ${provider}`);
    await browser.$(".tl-ai-send").click();
    answered += 1;
    const count = () => browser.execute(() => [...document.querySelectorAll(".tl-ai-bubble.assistant")].filter((b) => b.textContent === "Hello from the stand-in service!").length);
    await until(browser, async () => (await count()) === answered, `${provider} did not answer`);
    await shot(browser, `chat-${provider}`);
  }
  const openai = requests.find((r) => r.url === "/openai/v1/chat/completions");
  assert.equal(openai.authorization, `Bearer ${OPENAI_KEY}`);
  assert.equal(JSON.parse(openai.body).model, "gpt-4o");
  const gemini = requests.find((r) => r.url.startsWith("/gemini/v1/models/gemini-2.0-flash:generateContent?key="));
  assert.ok(gemini, JSON.stringify(requests.map((r) => r.url.replace(GEMINI_KEY, "<key>"))));
  assert.match(JSON.parse(gemini.body).contents[0].parts[0].text, /^System Directive: .+\n\nUser Request: hello via gemini$/s);
  await browser.$(".tl-ai-chat-close").click();
  await until(browser, async () => !(await browser.$(".tl-ai-chat-panel").isExisting()), "the chat did not close");
}

async function openWorkspace(browser) {
  await browser.$('.tl-dashboard-sidebar [data-tab="design"]').click();
  await browser.$("#tl-create-block-by-ai").waitForDisplayed({ timeout: 15_000 });
  await browser.$("#tl-create-block-by-ai").click();
  await browser.$(".tl-ai-workspace").waitForDisplayed({ timeout: 10_000 });
}

async function layoutBlock(browser, en) {
  await openWorkspace(browser);
  assert.equal(await browser.$(".tl-ai-workspace").getAttribute("data-type"), "layout_block");
  await typeInto(browser, ".tl-ai-code", "<!-- BLOCK_NAME: E2E Notice -->\n<div class=\"e2e-notice\">{{metadata.text}}</div>");
  await typeInto(browser, "#tl-ai-nickname", "E2E Notice");
  // A hyphen would be read as an instance number by the template language.
  await typeInto(browser, "#tl-ai-block-id", "e2e-notice");
  await browser.$("#tl-ai-register-layout-block").click();
  assert.equal(await acceptAlert(browser), en.ALERT_BLOCK_ID_INVALID.replace("{id}", "e2e-notice"));
  await typeInto(browser, "#tl-ai-block-id", "profile");
  await browser.$("#tl-ai-register-layout-block").click();
  assert.equal(await acceptAlert(browser), en.ALERT_BLOCK_ID_REGISTERED.replace("{id}", "profile"));
  await typeInto(browser, "#tl-ai-block-id", "e2e_notice");
  await browser.$("#tl-ai-allowed-area").selectByAttribute("value", "footer");
  await shot(browser, "layout-block-form");
  await browser.$("#tl-ai-register-layout-block").click();
  await waitForToast(browser, en.TOAST_BLOCK_CREATED_SUCCESS.replace("{id}", "e2e_notice"));
  await until(browser, async () => !(await browser.$(".tl-ai-workspace").isExisting()), "the workspace did not close after saving");
  const stored = ((await invoke(browser, "get_editor_layout_blocks_api")).value ?? []).find((b) => b.id === "e2e_notice");
  assert.deepEqual([stored?.name, stored?.allowed_area], ["E2E Notice", "footer"]);

  await openWorkspace(browser);
  await browser.$("#tl-ai-select-layout-block").selectByAttribute("value", "e2e_notice");
  await until(browser, async () => (await browser.$(".tl-ai-code").getValue()).includes("e2e-notice"), "the chosen block's text was not loaded");
  assert.equal(await browser.$("#tl-ai-nickname").getValue(), "E2E Notice");
  await shot(browser, "layout-block-chosen");
  await browser.$("#tl-ai-delete-layout-block").click();
  assert.equal(await acceptAlert(browser), en.CONFIRM_DELETE_LAYOUT_BLOCK.replace("{id}", "e2e_notice"));
  await waitForToast(browser, en.TOAST_LAYOUT_BLOCK_DELETED);
  assert.equal((await layoutBlockIds(browser)).includes("e2e_notice"), false);
  // A standard block offers no deletion.
  await browser.$("#tl-ai-select-layout-block").selectByAttribute("value", "profile");
  await until(browser, async () => (await browser.$("#tl-ai-nickname").getValue()) !== "", "the profile block was not loaded");
  assert.equal(await browser.$("#tl-ai-delete-layout-block").isExisting(), false);
}

async function articleBlock(browser, en) {
  await browser.$('.tl-ai-workspace-tabs [data-type="article_block"]').click();
  await typeInto(browser, ".tl-ai-code", '<div class="e2e-box" contenteditable="true">Box text</div>');
  // A nickname of symbols only leaves no id letters: the id comes from the clock.
  await typeInto(browser, "#tl-ai-nickname", "★☆");
  await browser.$("#tl-ai-register-article-block").click();
  await waitForToast(browser, en.TOAST_BLOCK_CREATED_SUCCESS.replace("{id}", "★☆"));
  await until(browser, async () => !(await browser.$(".tl-ai-workspace").isExisting()), "the workspace did not close after saving the article block");
  const presets = (await invoke(browser, "get_block_presets", { name: SITE })).value ?? [];
  const made = presets.find((p) => p.name === "★☆");
  assert.match(made?.id ?? "", /^preset_\d{6}$/);
  assert.equal(made.html, `<div class="e2e-box" contenteditable="true" data-preset-id="${made.id}">Box text</div>`);

  await openWorkspace(browser);
  await browser.$('.tl-ai-workspace-tabs [data-type="article_block"]').click();
  await until(browser, () => browser.execute((id) => !!document.querySelector(`#tl-ai-select-preset option[value="${id}"]`), made.id), "the saved article block is not listed");
  await browser.$("#tl-ai-select-preset").selectByAttribute("value", made.id);
  await shot(browser, "article-block-chosen");
  await browser.$("#tl-ai-delete-article-block").click();
  assert.equal(await acceptAlert(browser), en.CONFIRM_DELETE_ARTICLE_BLOCK.replace("{id}", made.id));
  await waitForToast(browser, en.TOAST_ARTICLE_BLOCK_DELETED);
  const after = (await invoke(browser, "get_block_presets", { name: SITE })).value ?? [];
  assert.equal(after.some((p) => p.id === made.id), false);
}

async function aiMadeTheme(browser, en) {
  await browser.$('.tl-ai-workspace-tabs [data-type="theme"]').click();
  await browser.$("#tl-survey-start").waitForDisplayed({ timeout: 10_000 });
  await browser.$("#tl-survey-genre").selectByAttribute("value", "cafe");
  await browser.$("#tl-survey-color").selectByAttribute("value", "orange");
  await browser.$("#tl-survey-vibe").selectByAttribute("value", "warm");
  await typeInto(browser, "#tl-survey-detail", "a large banner");
  await shot(browser, "theme-survey");
  await browser.$("#tl-survey-start").click();
  await waitForToast(browser, en.TOAST_AI_CREATE_THEME_APPLIED);
  const code = await browser.$(".tl-ai-code").getValue();
  assert.ok(code.startsWith("<!DOCTYPE html>") && code.includes("Warm café theme"), "the answer's page is the working text");
  const asked = requests.filter((r) => r.url.startsWith("/gemini/v1/models/")).pop();
  const prompt = JSON.parse(asked.body).contents[0].parts[0].text;
  for (const part of [en.PROMPT_SURVEY_HEADER, en.PROMPT_SURVEY_GENRE.replace("{val}", en.OPTION_GENRE_CAFE), en.PROMPT_SURVEY_COLOR.replace("{val}", en.OPTION_SURVEY_COLOR_ORANGE), "a large banner", "{{theme_engine}}"]) {
    assert.ok(prompt.includes(part), `the survey prompt lacks ${part}`);
  }

  await browser.$('.tl-ai-view-switch [data-view="preview"]').click();
  const frame = browser.$("#tl-ai-theme-preview-iframe");
  await frame.waitForDisplayed({ timeout: 10_000 });
  assert.equal(await frame.getAttribute("sandbox"), "allow-scripts", "the preview frame has no same-origin access");
  await browser.switchFrame(frame);
  await until(browser, () => browser.execute(() => (document.body?.textContent ?? "").includes("Warm café theme")), "the theme was not previewed");
  await browser.switchFrame(null);
  await browser.$('.tl-ai-preview-bar [data-mode="dark"]').click();
  await browser.switchFrame(frame);
  await until(browser, () => browser.execute(() => document.documentElement.classList.contains("dark")), "dark mode did not reach the preview");
  // The builder leaves a theme's own scripts out; a script that does run in
  // the frame (run here through the driver) reaches nothing either.
  const theirs = await browser.execute(() => window.__probe ?? null);
  const ours = await browser.execute(probeFrame);
  const origin = await browser.execute(() => String(window.origin));
  await browser.switchFrame(null);
  assert.deepEqual({ theirs, ours, origin }, { theirs: null, ours: BLOCKED, origin: "null" });
  await shot(browser, "theme-preview-dark");
  await browser.$('.tl-ai-preview-bar [data-mode="light"]').click();
  await browser.pause(300);
  await shot(browser, "theme-preview-light");
  assert.notEqual(await browser.getTitle(), "pwned");

  await browser.$('.tl-ai-view-switch [data-view="code"]').click();
  await typeInto(browser, "#tl-ai-theme-id", "wp-like");
  await browser.$("#tl-ai-register-theme").click();
  assert.equal(await acceptAlert(browser), en.ALERT_THEME_ID_REGISTERED.replace("{id}", "wp-like"));
  await typeInto(browser, "#tl-ai-theme-id", "e2e-cafe");
  await browser.$("#tl-ai-register-theme").click();
  await waitForToast(browser, en.TOAST_THEME_GENERATOR_SUCCESS.replace("{id}", "e2e-cafe"));
  await until(browser, async () => !(await browser.$(".tl-ai-workspace").isExisting()), "the workspace did not close after saving the theme");
  assert.ok((await customThemes(browser)).includes("e2e-cafe"));

  await openWorkspace(browser);
  await browser.$('.tl-ai-workspace-tabs [data-type="theme"]').click();
  await until(browser, () => browser.execute(() => !!document.querySelector('#tl-ai-select-theme option[value="e2e-cafe"]')), "the saved theme is not listed");
  await browser.$("#tl-ai-select-theme").selectByAttribute("value", "e2e-cafe");
  await until(browser, async () => (await browser.$(".tl-ai-code").getValue()).includes("Warm café theme"), "the saved theme's text was not loaded");
  await shot(browser, "theme-chosen");
  await browser.$("#tl-ai-delete-theme").click();
  assert.equal(await acceptAlert(browser), en.CONFIRM_DELETE_THEME.replace("{id}", "e2e-cafe"));
  await waitForToast(browser, en.TOAST_THEME_DELETED);
  assert.equal((await customThemes(browser)).includes("e2e-cafe"), false);
}

async function pastedTheme(browser, en) {
  // The workspace is open on the theme tab. An outside AI's answer: the page,
  // then a layout, in one text fence, pasted into the code view.
  const page = '<!DOCTYPE html><html><head><title>{{page_title}}</title></head><body class="pasted">{{body}}{{theme_engine}}</body></html>';
  const layout = { header_rows: [], columns: [{ width: "1fr", blocks: [], rows: [{ blocks: ["article-body-1"] }] }] };
  await browser.$('.tl-ai-view-switch [data-view="code"]').click();
  // Typed by hand, an object after the page is left alone.
  await typeInto(browser, ".tl-ai-code", page + '{"columns": []}');
  assert.equal(await browser.$(".tl-ai-code").getValue(), page + '{"columns": []}');
  // Copied from another field and pasted, as a person brings an answer over.
  await typeInto(browser, "#tl-ai-theme-id", "```text" + page + JSON.stringify(layout) + "```");
  await browser.keys(["Control", "a"]);
  await browser.keys(["Control", "c"]);
  await browser.$(".tl-ai-code").click();
  await browser.keys(["Control", "a"]);
  await browser.keys(["Control", "v"]);
  await waitForToast(browser, en.TOAST_AI_PATCH_APPLIED);
  assert.equal(await browser.$(".tl-ai-code").getValue(), page, "only the page is left in the code view");
  await shot(browser, "pasted-theme");
  await typeInto(browser, "#tl-ai-theme-id", "e2e-pasted");
  await browser.$("#tl-ai-register-theme").click();
  await waitForToast(browser, en.TOAST_THEME_GENERATOR_SUCCESS.replace("{id}", "e2e-pasted"));
  const stored = await invoke(browser, "load_article_layout_api", { projectName: SITE, articleId: -1 });
  const siteLayout = JSON.parse(stored.value);
  assert.deepEqual(siteLayout.columns.map((c) => c.width), ["1fr"], "the pasted layout's columns are the site's");
  assert.ok(siteLayout.blocks.some((b) => b.id === "profile-1"), "the site's block settings are kept");
  assert.ok((await customThemes(browser)).includes("e2e-pasted"));
}

/** No file of the profile, no text of the page, no local storage entry and no output line holds a key. */
async function noKeyAnywhere(browser, profile, output) {
  for (const key of [GEMINI_KEY, OPENAI_KEY]) assert.equal(output.includes(key), false, "the program wrote a key to its output");
  const page = await browser.execute(() => document.body.innerText + JSON.stringify({ ...localStorage }));
  for (const key of [GEMINI_KEY, OPENAI_KEY]) assert.equal(page.includes(key), false, "a key is shown or stored by the page");
  const files = [];
  const walk = (dir) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(full);
      else if (entry.isFile()) files.push(full);
    }
  };
  walk(profile);
  for (const file of files) {
    const bytes = fs.readFileSync(file);
    for (const key of [GEMINI_KEY, OPENAI_KEY]) assert.equal(bytes.includes(key), false, `${file} holds a key`);
  }
  assert.ok(files.length > 0);
}

let failed = false;
try {
  fs.mkdirSync(options.artefacts, { recursive: true });
  const { en, getInitialBlogData } = await loadInterfaceModules(options);
  session = await startProgramSession(options, {
    prefix: "quorvane-e2e-ai-",
    captureOutput: true,
    extraEnv: { QUORVANE_GEMINI_BASE_URL: `${serviceBase}/gemini`, QUORVANE_OPENAI_BASE_URL: `${serviceBase}/openai`, QUORVANE_WEB_CONSOLE: "1", no_proxy: "*", NO_PROXY: "*" },
  });
  const browser = session.browser;
  await openSite(browser, getInitialBlogData);
  await storeAiKeys(browser, en, { gemini: GEMINI_KEY, chatgpt: OPENAI_KEY });
  await floatingChat(browser, en);
  await layoutBlock(browser, en);
  await articleBlock(browser, en);
  await aiMadeTheme(browser, en);
  await pastedTheme(browser, en);
  const themes = await customThemes(browser);
  assert.equal(themes.some((id) => id.startsWith("pwned")), false, JSON.stringify(themes));
  await noKeyAnywhere(browser, session.temp, session.output);
  assert.equal(await session.close(), 0);
  console.log("e2e: ai passed");
} catch (error) {
  failed = true;
  console.error("e2e: failed:", error);
  if (session) await shot(session.browser, "failure").catch(() => {});
} finally {
  disarm();
  service.close();
  session?.cleanUp(failed);
}
process.exit(failed ? 1 : 0);
