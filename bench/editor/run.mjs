// The article list and the rich-text editor in the real program under Xvfb:
// a site of 10,000 posts, the time from a click on a page button to the next
// frame with the new rows, the switches between the list, the editor and the
// layout page, and the time from a key press in a 50 KB article to the next
// frame after the editor has handled it, in a run of keys and after a pause
// in typing. Prints median, 95th percentile and worst case against the goals
// (a page or a view under 100 ms, a key under 16 ms). Keys come one at a time through WebDriver, as a person types.
// Each step takes enough samples (40 to 80 switches a kind, 240 keys) for
// its p95 to be a percentile and not the worst sample; `--quick` takes the
// few of the first versions (5 to 10 switches a kind, 120 keys), whose p95
// is the worst or second worst sample. Every figure shows its sample count.
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" node bench/editor/run.mjs [--quick] [path/to/quorvane]
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { invoke, loadInterfaceModules, startProgramSession } from "../../tests/e2e/program_session.mjs";
import { renderingOf, treeCpuByProcess } from "../startup/process_tree.mjs";
import { slowRequestsNote } from "../program_options.mjs";

const top = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const args = process.argv.slice(2);
const quick = args.includes("--quick");
const options = {
  program: args.find((a) => !a.startsWith("--")) ?? path.join(top, "build/src/main/quorvane"),
  webdriver: "/usr/bin/WebKitWebDriver",
  "node-modules": path.join(top, "ui/node_modules"),
  ui: path.join(top, "ui"),
};
const SITE = "bench-site";
const POSTS = 10_000;
const PAGE_SWITCHES = quick ? 20 : 60;
const KEYS = quick ? 120 : 245;
// The first round is left out (a view's first opening after the start); each
// round switches list → editor and layout page → list twice, the others once.
const VIEW_ROUNDS = quick ? 6 : 41;
const LONG_ID = 1;

const quantile = (sorted, q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
function report(name, samples, goal) {
  const sorted = [...samples].sort((a, b) => a - b);
  const [median, p95, worst] = [quantile(sorted, 0.5), quantile(sorted, 0.95), sorted[sorted.length - 1]];
  const verdict = p95 < goal ? "meets" : "misses";
  console.log(`${name} [n=${samples.length}]: median ${median.toFixed(1)} ms, p95 ${p95.toFixed(1)} ms, worst ${worst.toFixed(1)} ms (goal < ${goal} ms: ${verdict})`);
}

// Rows written straight into the site database: 10,000 posts of about 2 KB,
// one of them 50 KB of paragraphs (the typed article).
function fillDatabase(database) {
  const sql = `
    BEGIN;
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${POSTS})
    INSERT OR REPLACE INTO articles (id, slug, title, content, date, modified_date, status, use_custom_layout, article_type)
      SELECT i + 100, 'post-' || i, 'Post ' || i, '<p>' || replace(hex(zeroblob(500)), '00', 'text ') || '</p>',
             1700000000 + i * 60, 1700000000 + i * 60, CASE WHEN i % 3 = 0 THEN 0 ELSE 1 END, 0, 1 FROM n;
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500)
    INSERT OR REPLACE INTO articles (id, slug, title, content, date, modified_date, status, use_custom_layout, article_type)
      SELECT ${LONG_ID}, 'long-post', 'Long post', group_concat('<p>Paragraph ' || i || ' of the long post, written to measure typing.</p><p>' || replace(hex(zeroblob(8)), '00', 'word ') || '</p>', ''),
             1800000000, 1800000000, 1, 0, 1 FROM n;
    COMMIT;`;
  execFileSync("sqlite3", [database], { input: sql });
}

const session = await startProgramSession(options, { prefix: "quorvane-editor-bench-", patient: true });
const browser = session.browser;
// Processor time of the program, its web process and the X server over a run
// of steps, per step and per process: the figure the machine's load changes
// least (10 ms resolution). The X server is not the program's child; it is
// found by the display it serves.
const programPid = () => Number(fs.readFileSync(path.join(session.temp, "program-pid"), "utf8"));
function xServerPid() {
  const display = String(process.env.DISPLAY ?? "");
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const argv = fs.readFileSync(`/proc/${entry}/cmdline`, "utf8").split("\0");
      if (path.basename(argv[0]) === "Xvfb" && argv.includes(display)) return Number(entry);
    } catch { /* the process ended meanwhile */ }
  }
  return null;
}
const xServer = xServerPid();
function cpuByName() {
  const processes = [...treeCpuByProcess(programPid()), ...(xServer ? treeCpuByProcess(xServer).slice(0, 1) : [])];
  const byName = new Map();
  for (const p of processes) byName.set(p.name, (byName.get(p.name) ?? 0) + p.ms);
  return byName;
}
async function cpuPerStep(name, steps, run) {
  const before = cpuByName();
  await run();
  const after = cpuByName();
  const parts = [...after].map(([process, ms]) => [process, (ms - (before.get(process) ?? 0)) / steps]).filter(([, ms]) => ms > 0);
  const total = parts.reduce((sum, [, ms]) => sum + ms, 0);
  console.log(`  ${name}: processor time ${total.toFixed(1)} ms a step (${parts.map(([p, ms]) => `${p} ${ms.toFixed(1)}`).join(", ")})`);
}
console.log(`sampling: ${quick ? "quick (the first versions' few samples)" : "full"}`);
console.log(`rendering settings of the web process: ${renderingOf(programPid())}; load average at the start: ${fs.readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ")} on ${os.cpus().length} cores`);
try {
  const { getInitialBlogData } = await loadInterfaceModules(options);
  await browser.$("#tl-lang-en").waitForDisplayed({ timeout: 15_000 });
  await browser.$("#tl-lang-en").click();
  await browser.$(".tl-portal").waitForDisplayed({ timeout: 10_000 });
  const created = await invoke(browser, "create_new_project_api", { projectName: SITE, blogData: getInitialBlogData("Bench", "en"), lang: "en" });
  if (!created.ok) throw new Error(created.rejection);
  fillDatabase(path.join(session.roaming, `blog_${SITE}`, "project_local.db"));
  await browser.refresh();
  await browser.$(`button[data-site="${SITE}"]`).waitForDisplayed({ timeout: 20_000 });
  await browser.$(`button[data-site="${SITE}"]`).click();
  const opened = Date.now();
  await browser.$(".tl-list-row").waitForDisplayed({ timeout: 120_000 });
  console.log(`site with ${POSTS} posts opened in ${Date.now() - opened} ms`);

  // The floor of every figure below: one character changed in a small element
  // to the next frame, with nothing else to do (the web view's own drawing
  // and compositing; under Xvfb that is software OpenGL).
  const floorTimes = await browser.execute(async (count) => {
    const out = [];
    const probe = document.createElement("span");
    document.querySelector(".tl-list-header h3").append(probe);
    for (let i = 0; i < count; i++) {
      await new Promise((r) => setTimeout(r, 50));
      const start = performance.now();
      probe.textContent = i % 2 ? "·" : "";
      await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      out.push(performance.now() - start);
    }
    probe.remove();
    return out;
  }, quick ? 20 : 60);
  report("one character changed, to the next frame", floorTimes, 16);

  // Page switches: each from a click to the first frame that shows the new page.
  // The time to the new rows in the document is printed too, to tell the
  // script's part from the drawing's.
  const pageTimes = [];
  const rowTimes = [];
  await cpuPerStep("page switches", PAGE_SWITCHES, async () => { for (let i = 0; i < PAGE_SWITCHES; i++) {
    const [rows, frame] = await browser.execute(async (forward) => {
      const firstId = () => document.querySelector(".tl-list-row")?.getAttribute("data-article-id");
      const before = firstId();
      const start = performance.now();
      document.querySelector(forward ? '[data-page="next"]' : '[data-page="prev"]').click();
      while (firstId() === before) await new Promise((r) => setTimeout(r, 0));
      const shown = performance.now() - start;
      await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      return [shown, performance.now() - start];
    }, i % 2 === 0);
    rowTimes.push(rows);
    pageTimes.push(frame);
  } });
  report(`list page switch (${POSTS} posts)`, pageTimes, 100);
  report("  to the new rows in the document", rowTimes, 100);

  // The commands of one page switch on their own, to tell the backend's part from the page's.
  const commands = [
    ["count (get_articles_count_api)", "get_articles_count_api", { projectName: SITE, articleType: 1, status: 1 }],
    ["page (get_articles_paged_with_assets_api)", "get_articles_paged_with_assets_api", { projectName: SITE, articleType: 1, status: 1, limit: 10, offset: 5000 }],
    ["comparison (compare_articles_by_ids)", "compare_articles_by_ids", { name: SITE, ids: Array.from({ length: 10 }, (_, i) => 5000 + i) }],
  ];
  for (const [name, command, args] of commands) {
    const times = await browser.execute(async (command, args) => {
      const out = [];
      for (let i = 0; i < 10; i++) {
        const start = performance.now();
        await window.__QUORVANE__.invoke(command, args).catch(() => null);
        out.push(performance.now() - start);
      }
      return out;
    }, command, args);
    report(`  ${name}`, times, 100);
  }

  // View switches: from a click to the first frame that shows the next view
  // with its content (the article's body, the list's rows of its reloaded
  // first page, the layout editor). Between two switches the page is left
  // to finish its loads.
  const timeSwitch = (click, view) => browser.execute(async (click, view) => {
    const shown = {
      editor: () => (document.querySelector(".tl-classic-editor")?.textContent ?? "").trim() !== "",
      list: () => document.querySelector(".tl-article-list .tl-list-row") && !document.querySelector(".tl-paging[data-loading]"),
      layout: () => document.querySelector(".tl-site-layout-page .tl-layout-editor"),
    };
    const settled = () => !document.querySelector(".tl-paging[data-loading], .tl-layout-loading");
    for (let i = 0; i < 200 && !settled(); i++) await new Promise((r) => setTimeout(r, 10));
    await new Promise((r) => setTimeout(r, 100));
    const start = performance.now();
    document.querySelector(click).click();
    while (!shown[view]()) await new Promise((r) => setTimeout(r, 0));
    const content = performance.now() - start;
    await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    return [content, performance.now() - start];
  }, click, view);
  const toEditor = ['.tl-list-row:not([data-article-id="1"]) .tl-row-edit', "editor"];
  const toList = ['.tl-dashboard-sidebar [data-tab="list"]', "list"];
  const toLayout = ['.tl-dashboard-sidebar [data-tab="design"]', "layout"];
  const ROUND = [
    ["the list → the editor", toEditor], ["the editor → the list", [".tl-editor-back", "list"]],
    ["the list → the layout page", toLayout], ["the layout page → the list", toList],
    ["the list → the editor", toEditor], ["the editor → the layout page", toLayout], ["the layout page → the list", toList],
  ];
  const switchTimes = new Map();
  await cpuPerStep("view switches (with 100 ms rests between them)", VIEW_ROUNDS * ROUND.length, async () => {
    for (let round = 0; round < VIEW_ROUNDS; round++) {
      for (const [name, [click, view]] of ROUND) {
        const time = await timeSwitch(click, view);
        if (round > 0) switchTimes.set(name, [...(switchTimes.get(name) ?? []), time]);
      }
    }
  });
  for (const [name, times] of switchTimes) {
    report(`view switch, ${name} (${POSTS} posts)`, times.map(([, frame]) => frame), 100);
    report("  to the content in the document", times.map(([content]) => content), 100);
  }

  // Typing: the long post opened, the caret at the end of its middle paragraph.
  await browser.$(`.tl-list-row[data-article-id="${LONG_ID}"] .tl-row-edit`).click();
  await browser.$(".tl-classic-editor").waitForDisplayed({ timeout: 20_000 });
  await browser.waitUntil(() => browser.execute(() => document.querySelector(".tl-classic-editor").innerHTML.length > 50_000), { timeout: 20_000 });
  const size = await browser.execute(() => {
    const area = document.querySelector(".tl-classic-editor");
    area.focus();
    const middle = area.children[Math.floor(area.children.length / 2)];
    const range = document.createRange();
    range.selectNodeContents(middle);
    range.collapse(false);
    getSelection().removeAllRanges();
    getSelection().addRange(range);
    // Each key in four steps from the moment the page receives it: the event's
    // own time stamp (its wait in the web process's queue before dispatch), the
    // end of every handler of the key (a microtask queued by the last "input"
    // listener, so behind the interface's own listeners, observers and
    // effects; the first "input" listener tells the web view's own editing
    // from them), the next animation frame's callback (the start of style,
    // layout and paint) and the first task after that frame (the frame drawn:
    // the figure a person waits for, short of the compositor's last step).
    window.__keyTimes = [];
    let times = null;
    let start = 0;
    window.addEventListener("input", () => {
      if (times) times.inserted = performance.now() - start;
    }, { capture: true });
    window.addEventListener("input", () => {
      const pending = times;
      if (pending) queueMicrotask(() => (pending.handlers = performance.now() - start));
    });
    area.addEventListener("keydown", (event) => {
      start = performance.now();
      times = { queued: Math.max(0, start - event.timeStamp) };
      const [own, began] = [times, start];
      requestAnimationFrame(() => {
        own.frameStart = performance.now() - began;
        setTimeout(() => window.__keyTimes.push({ ...own, frame: performance.now() - began }), 0);
      });
    }, { capture: true });
    return area.innerHTML.length;
  });
  const text = "the quick brown fox jumps over the lazy dog ";
  await cpuPerStep("typing (WebDriver's key delivery included)", KEYS, async () => {
    for (let i = 0; i < KEYS; i++) await browser.keys(text[i % text.length]);
    await browser.waitUntil(() => browser.execute((n) => window.__keyTimes.length >= n, KEYS), { timeout: 10_000 });
  });
  const keyTimes = await browser.execute(() => window.__keyTimes);
  const typed = keyTimes.slice(5);
  report(`typing in a ${Math.round(size / 1024)} KB article, key to the next frame drawn`, typed.map((k) => k.frame), 16);
  report("  to the end of the key's handlers", typed.map((k) => k.handlers ?? k.frame), 16);
  report("  of which the web view's own editing, to the text inserted", typed.map((k) => k.inserted ?? k.frame), 16);
  report("  to the next frame's start", typed.map((k) => k.frameStart), 16);
  report("  waiting in the web process before dispatch (not in the figures above)", typed.map((k) => k.queued), 16);

  // Keys after a pause in typing, as a person stops to think: by then every
  // step the editor leaves for a pause (the body's stored form, the draft, the
  // contents boxes, an open preview's page) has started, and a key that comes
  // while one still runs waits for it.
  const pausedKeys = quick ? 10 : 30;
  await cpuPerStep("keys after a pause (the pause included)", pausedKeys, async () => {
    for (let i = 0; i < pausedKeys; i++) {
      await browser.pause(1200);
      await browser.keys(text[i % text.length]);
    }
    await browser.waitUntil(() => browser.execute((n) => window.__keyTimes.length >= n, KEYS + pausedKeys), { timeout: 20_000 });
  });
  const paused = (await browser.execute(() => window.__keyTimes)).slice(KEYS);
  report("a key after a 1.2 s pause in typing, to the next frame drawn", paused.map((k) => k.frame), 16);
  report("  to the end of the key's handlers", paused.map((k) => k.handlers ?? k.frame), 16);
  report("  to the next frame's start", paused.map((k) => k.frameStart), 16);
  console.log(`load average at the end: ${fs.readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ")}${slowRequestsNote(session.slowRequests)}`);
} catch (error) {
  await browser.saveScreenshot(path.join(session.temp, "..", "quorvane-editor-bench-failure.png")).catch(() => {});
  throw error;
} finally {
  await session.close().catch(() => {});
  session.cleanUp();
}
