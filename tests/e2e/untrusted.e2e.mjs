// HTML the program did not write, in the real program: each kind of active
// content enters through each way a body reaches the window (a stored post, a
// restored database generation, an AI answer applied to the editor, a pasted
// fragment, an imported page) and tries to write a marker file through the
// command bridge. None may appear. The same scripts, run on purpose in the
// window's own top frame, do write theirs: the markers are a working detector.
//
//   with_keyring.sh xvfb-run node untrusted.e2e.mjs --program P --webdriver W --node-modules N --ui U --artefacts A

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";

import {
  invoke, loadInterfaceModules, openNewSite, parseOptions, recordToasts, startHardStop, startProgramSession, storeAiKeys, typeInto, waitFor as until, waitForToast,
} from "./program_session.mjs";
import { startAiStandIn } from "./ai_stand_in.mjs";

const options = parseOptions();
let session = null;
const disarm = startHardStop(280_000, () => session?.cleanUp(true));

const SITE = "untrusted-site";
const ASK = "E2E write the payload post";

// Filled in once the profile exists: the markers go into the application
// folder, the only place the file commands write to.
let markerFolder = "";
const markerOf = (name) => path.join(markerFolder, name);
const writeMarker = (name) => `top.__QUORVANE__.invoke('write_text_file_command',{path:'${markerOf(name)}',content:'ran'})`;

// Each kind of active content, as it would carry the marker script `run`.
const KINDS = {
  script: (run) => `<script>${run}</script>`,
  "img-onerror": (run) => `<p><img src="x:broken" onerror="${run}"></p>`,
  "svg-onload": (run) => `<svg onload="${run}"><rect width="4" height="4"></rect></svg>`,
  "details-ontoggle": (run) => `<details open ontoggle="${run}"><summary>More</summary>Text</details>`,
  "body-onload": (run) => `<body onload="${run}"><p>body</p></body>`,
  "video-onerror": (run) => `<p><video src="x:broken" onerror="${run}"></video></p>`,
  "javascript-link": (run) => `<p><a class="e2e-link" href="javascript:${run}">a javascript: link</a></p>`,
  "data-link": (run) => `<p><a class="e2e-link" href="data:text/html,<script>${run}</script>">a data: link</a></p>`,
  "javascript-frame": (run) => `<iframe src="javascript:${run}"></iframe>`,
  "data-frame": (run) => `<iframe src="data:text/html,<script>${run}</script>"></iframe>`,
  "srcdoc-frame": (run) => `<iframe srcdoc="<script>${run}</script>"></iframe>`,
  "meta-refresh": (run) => `<meta http-equiv="refresh" content="0;url=javascript:${run}">`,
  base: (run) => `<base href="javascript:${run}//"><p><a class="e2e-link" href="relative">a link under the base</a></p>`,
  form: (run) => `<form class="e2e-form" action="javascript:${run}"><input name="q" value="x"><button type="submit">Send</button></form>`,
};

const bodyFor = (source) => Object.entries(KINDS).map(([kind, make]) => make(writeMarker(`${source}-${kind}`))).join("\n");
const pageFor = (source) => `<!doctype html><html><head><title>Imported</title></head>${bodyFor(source)}</html>`;

// The AI stand-ins answer the workspace's request with the payload post.
let aiBody = "";
const service = await startAiStandIn((body) => (body.includes(ASK) ? JSON.stringify({ content: aiBody }) : ""));

const shot = (browser, name) => browser.saveScreenshot(path.join(options.artefacts, `untrusted-${name}.png`));
const markers = () => (fs.existsSync(markerFolder) ? fs.readdirSync(markerFolder).sort() : []);

async function storedPost(browser, id) {
  const answer = await invoke(browser, "get_article_details_with_assets_api", { projectName: SITE, articleId: id, articleType: 1 });
  assert.equal(answer.ok, true, answer.rejection);
  return answer.value.article;
}

async function storePost(browser, id, content) {
  const { slug, title } = await storedPost(browser, id);
  const saved = await invoke(browser, "save_article_and_assets_api", { projectName: SITE, article: { id, slug: slug ?? "", title, content, status: 1, article_type: 1 } });
  assert.equal(saved.ok, true, saved.rejection);
}

async function backToList(browser) {
  await browser.$(".tl-editor-back").click();
  await browser.$(".tl-article-list").waitForDisplayed({ timeout: 10_000 });
}

async function openPost(browser, id, source) {
  await browser.$(`.tl-list-row[data-article-id="${id}"] .tl-row-edit`).click();
  await shown(browser, source);
}

// The body is in the editing area once its last kind has arrived.
const shown = (browser, source) =>
  until(browser, () => browser.execute(() => !!document.querySelector(".tl-classic-editor .e2e-form, .tl-classic-editor details")), `the ${source} body is not in the editor`);

// What a person does to a body: every link and form tried, a key typed, the
// post saved. Then the window has the time it takes a failing image to report
// (the queued error and toggle events run before it) and the frames to load.
async function handle(browser, container) {
  await browser.execute((selector) => {
    const root = document.querySelector(selector);
    for (const link of root.querySelectorAll("a")) link.click();
    for (const form of root.querySelectorAll("form")) form.requestSubmit?.();
  }, container);
  await settle(browser);
}

async function typeAndSave(browser, en) {
  await browser.$(".tl-classic-editor p").click();
  await browser.keys(["End", "x"]);
  await browser.$(".tl-publish-trigger").moveTo();
  await browser.$('.tl-publish-items [data-action="save"]').click();
  await waitForToast(browser, en.SAVED_TEMPORARILY);
}

function settle(browser) {
  return browser.executeAsync((done) => {
    const probe = new Image();
    probe.onerror = () => requestAnimationFrame(() => setTimeout(done, 400));
    probe.src = "x:broken";
  });
}

// A stored post opened in the editor; the stored text keeps what its owner wrote.
async function fromStoredPost(browser, en, id) {
  const body = bodyFor("stored");
  await storePost(browser, id, body);
  await openPost(browser, id, "stored");
  await handle(browser, ".tl-classic-editor");
  await shot(browser, "stored");
  await typeAndSave(browser, en);
  const kept = (await storedPost(browser, id)).content;
  for (const part of ['onerror="top.__QUORVANE__', 'ontoggle="top.__QUORVANE__', '<iframe srcdoc="&lt;script&gt;top.__QUORVANE__', 'href="javascript:top']) {
    assert.ok(kept.includes(part), `the stored body lost ${part}: ${kept}`);
  }
  assert.doesNotMatch(kept, /data-tl-|sandbox=/, "the stored body carries none of the editor's marks");
  await backToList(browser);
}

// A database generation made with the payload post, restored over a clean one.
async function fromRestoredGeneration(browser, id) {
  await storePost(browser, id, bodyFor("restored"));
  const project = await invoke(browser, "get_local_projects");
  const projectId = Number((project.value ?? []).find((p) => p.name === SITE || p.project_name === SITE)?.id ?? 1);
  await invoke(browser, "commit_deployed_db_command", { name: SITE, subdomain: "", projectId });
  const generations = (await invoke(browser, "get_backup_history_api", { name: SITE })).value ?? [];
  assert.ok(generations.length > 0, "a generation was made");
  await storePost(browser, id, "<p>Clean</p>");
  const restored = await invoke(browser, "restore_backup_api", { name: SITE, timestamp: generations[0] });
  assert.equal(restored.ok, true, restored.rejection);
  assert.match((await storedPost(browser, id)).content, /restored-img-onerror/, "the generation's post is back");
  await browser.refresh();
  await browser.$(".tl-article-list").waitForDisplayed({ timeout: 20_000 });
  await recordToasts(browser);
  await openPost(browser, id, "restored");
  await handle(browser, ".tl-classic-editor");
  await shot(browser, "restored");
}

// An AI answer, applied to the editor from the writing workspace.
async function fromAiAnswer(browser) {
  aiBody = bodyFor("ai");
  await browser.$(".tl-ai-writer").click();
  await browser.$(".tl-ai-workspace").waitForDisplayed({ timeout: 10_000 });
  await until(browser, () => browser.execute(() => !!document.querySelector('.tl-ai-workspace .tl-ai-provider option[value="gemini"]')), "Gemini is not offered");
  await browser.$(".tl-ai-workspace .tl-ai-provider").selectByAttribute("value", "gemini");
  await typeInto(browser, "#tl-ai-request", ASK);
  await browser.$("#tl-ai-generate").click();
  await until(browser, async () => (await browser.$(".tl-ai-code").getValue()).includes("ai-img-onerror"), "the AI answer did not arrive");
  await browser.$(".tl-ai-apply").click();
  await until(browser, () => browser.execute(() => !!document.querySelector(".tl-classic-editor img[data-tl-inert-onerror*='ai-img']")), "the answer is not in the editor");
  await handle(browser, ".tl-classic-editor");
  await shot(browser, "ai");
}

// A fragment pasted as HTML, as the web view's paste event hands it over.
async function fromPaste(browser) {
  await browser.$(".tl-classic-editor p").click();
  await browser.execute((html) => {
    const data = new DataTransfer();
    data.setData("text/html", html);
    data.setData("text/plain", "pasted");
    document.querySelector(".tl-classic-editor").dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
  }, bodyFor("paste"));
  await until(browser, () => browser.execute(() => document.querySelector(".tl-classic-editor").textContent.includes("a data: link")), "the paste was not inserted");
  await handle(browser, ".tl-classic-editor");
}

// A local page imported as the post's direct-HTML page, shown in its frame.
async function fromImport(browser) {
  await browser.$(".tl-tab-select select").selectByAttribute("value", "direct_html");
  await browser.$(".tl-direct-html-tab").waitForDisplayed({ timeout: 10_000 });
  await browser.execute((html) => {
    const input = document.querySelector(".tl-direct-file");
    const files = new DataTransfer();
    files.items.add(new File([html], "imported.html", { type: "text/html" }));
    input.files = files.files;
    input.dispatchEvent(new Event("change", { bubbles: true }));
  }, pageFor("import"));
  await until(browser, async () => (await browser.$(".tl-direct-text").getValue()).includes("import-img-onerror"), "the page was not imported");
  const frame = await browser.$(".tl-direct-frame");
  assert.equal(await frame.getAttribute("sandbox"), "allow-scripts");
  await browser.switchFrame(frame);
  await until(browser, () => browser.execute(() => !!document.querySelector("details")), "the imported page is not shown");
  await browser.execute(() => {
    for (const form of document.querySelectorAll("form")) form.requestSubmit?.();
    for (const link of document.querySelectorAll("a")) link.click();
  });
  await browser.switchFrame(null);
  await settle(browser);
  await shot(browser, "import");
}

// The same scripts, run on purpose where nothing stands in their way: the
// window's own top frame, through the driver.
async function positiveControls(browser) {
  for (const kind of Object.keys(KINDS)) await browser.execute(`${writeMarker(`control-${kind}`)}; return true;`);
  const expected = Object.keys(KINDS).map((kind) => `control-${kind}`).sort();
  await until(browser, () => expected.every((name) => fs.existsSync(markerOf(name))), `the controls wrote no markers: ${JSON.stringify(markers())}`);
}

let failed = false;
try {
  fs.mkdirSync(options.artefacts, { recursive: true });
  const { en, getInitialBlogData } = await loadInterfaceModules(options);
  session = await startProgramSession(options, {
    prefix: "quorvane-e2e-untrusted-",
    extraEnv: service.env,
  });
  markerFolder = path.join(session.roaming, "untrusted-markers");
  const browser = session.browser;
  await openNewSite(browser, { lang: "en", site: SITE, blogData: getInitialBlogData("Untrusted site", "en") });
  await browser.$(".tl-article-list").waitForDisplayed({ timeout: 15_000 });
  await recordToasts(browser);
  await storeAiKeys(browser, en, { gemini: "AIzaE2E-untrusted-key", chatgpt: "sk-e2e-untrusted-key" });
  await browser.$('.tl-dashboard-sidebar [data-tab="list"]').click();

  // The new site's sample post carries each body in turn.
  const row = browser.$('.tl-list-row[data-article-type="1"]');
  await row.waitForDisplayed({ timeout: 15_000 });
  const id = Number(await row.getAttribute("data-article-id"));

  await fromStoredPost(browser, en, id);
  await fromRestoredGeneration(browser, id);
  await fromAiAnswer(browser);
  await fromPaste(browser);
  await fromImport(browser);
  assert.equal(await browser.execute(() => location.href), "app://localhost/index.html", "the window still shows the program");
  await positiveControls(browser);

  const ran = markers().filter((name) => !name.startsWith("control-"));
  assert.deepEqual(ran, [], `payloads reached the bridge: ${ran.join(", ")}`);
  assert.equal(await session.close(), 0);
  console.log("e2e: untrusted passed");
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
