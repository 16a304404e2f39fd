// Start-up to an open site of 10,000 articles in the real program under Xvfb:
// the time from the program's start to the site's article list on screen, and
// the memory of the program with all its web processes once the list shows.
// The site is made once through the backend's own creation command into a
// profile that was closed with the site open, and every run starts from a
// fresh copy of it: the program opens the site by itself, and the run waits
// for the frame that draws the first row of the list.
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" node bench/startup/open_site.mjs [path/to/quorvane] [runs]
// Goals: under 1.5 s to the open site, under 400 MB for all processes together.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

import { programOptions, slowRequestsNote } from "../program_options.mjs";
import { loadInterfaceModules, startProgramSession } from "../../tests/e2e/program_session.mjs";
import { median, programStartMs, renderingOf, treeCpuByProcess, treeCpuMs, treeMemory } from "./process_tree.mjs";

const options = programOptions(process.argv[2]);
const RUNS = Number(process.argv[3] ?? 5);
const makeSite = path.join(path.dirname(options.program), "../../bench/startup/make_site");
const SITE = "bench-site";
const ARTICLES = Number(process.env.BENCH_ARTICLES ?? 10_000);
// The interface's language, chosen at the profile's first start ("en" or "ja"):
// the fonts the dashboard's first frame looks for differ with the texts.
const LANG = process.env.BENCH_LANG === "ja" ? "ja" : "en";
// Every run starts with empty caches, Mesa's compiled shaders among them, so
// that software GL compiles every shader of the window again (a first start).
// With BENCH_SHADER_CACHE=warm the runs share one shader cache, filled while
// the profile is made, as on the second start of a desktop without a GPU.
const WARM_SHADERS = process.env.BENCH_SHADER_CACHE === "warm";
let shaderEnv = {};

// 10,000 posts of about 2 KB in 50 tags and 5 categories, a third of them drafts.
function siteData(initial) {
  const template = initial.articles.find((a) => a.article_type === 1);
  const posts = Array.from({ length: ARTICLES }, (_, i) => ({
    ...template,
    id: 100 + i,
    slug: `post-${i}`,
    title: `Post ${i}: notes from the harbour`,
    content: `<p>${"Text of the post, a line of plain words. ".repeat(48)}</p>`,
    excerpt: `Post ${i}`,
    date: new Date(Date.UTC(2020, 0, 1) + i * 3_600_000).toISOString().slice(0, 10),
    status: i % 3 === 0 ? 0 : 1,
    article_type: 1,
    taxonomies: { tag: [`tag-${i % 50}`], category: [`category-${i % 5}`] },
  }));
  return { ...initial, articles: [...initial.articles.filter((a) => a.article_type !== 1), ...posts] };
}

// A profile as a person leaves it who closed the program with the site open:
// started once (language chosen, templates stored), given the site by the
// program's own creation command run beside it (`make_site`: 20 MB of site
// data through WebDriver would take longer than the creation), the site
// opened from the portal, the program closed. Its data and state folders are
// copied to INTO.
async function makeProfile(into) {
  const { getInitialBlogData } = await loadInterfaceModules(options);
  const session = await startProgramSession(options, { prefix: "quorvane-open-site-make-", extraEnv: shaderEnv, patient: true });
  try {
    const { browser } = session;
    await browser.$(`#tl-lang-${LANG}`).waitForDisplayed({ timeout: 60_000 });
    await browser.$(`#tl-lang-${LANG}`).click();
    await browser.$(".tl-portal").waitForDisplayed({ timeout: 60_000 });
    const dataFile = path.join(session.temp, "site.json");
    fs.writeFileSync(dataFile, JSON.stringify(siteData(getInitialBlogData("Bench", LANG))));
    execFileSync(makeSite, [SITE, dataFile], {
      env: { ...process.env, HOME: session.temp, XDG_DATA_HOME: path.join(session.temp, "data"), XDG_STATE_HOME: path.join(session.temp, "state") },
      stdio: ["ignore", "ignore", "inherit"],
    });
    await browser.refresh();
    await browser.$(`button[data-site="${SITE}"]`).waitForClickable({ timeout: 120_000 });
    await browser.$(`button[data-site="${SITE}"]`).click();
    await browser.$(".tl-list-row").waitForDisplayed({ timeout: 180_000 });
    await session.close();
    fs.mkdirSync(path.join(into, "state"), { recursive: true });
    for (const folder of ["data", "state"]) {
      if (fs.existsSync(path.join(session.temp, folder))) execFileSync("cp", ["-a", path.join(session.temp, folder), into]);
    }
  } finally {
    session.cleanUp();
  }
}

// In the page: the time of the first frame after the list's first row. The
// program opens the site it was closed with by itself; should the portal show
// instead, its site button is clicked the moment it shows (again after a
// second when the list was still loading). The answer is
// read by `watchAnswer`: one WebDriver request must not wait for it.
function watchOpening(site) {
  window.__opened = null;
  const shownBefore = document.querySelector(`button[data-site="${site}"]`) !== null;
  let shown = 0;
  let clicked = 0;
  let clicks = 0;
  const tick = () => {
    const button = document.querySelector(`button[data-site="${site}"]`);
    if (document.querySelector(".tl-list-row")) {
      requestAnimationFrame(() => setTimeout(() => (window.__opened = { shownBefore, shown, clicks, listed: Date.now() }), 0));
      return;
    }
    if (button && (!clicked || Date.now() - clicked > 1_000)) {
      shown ||= Date.now();
      clicked = Date.now();
      clicks += 1;
      button.click();
    }
    requestAnimationFrame(tick);
  };
  tick();
}

// In the page: where the opening's time went, as wall-clock times (ms since
// 1970) of the page's own milestones and of any marks the interface set
// (`performance.mark`, added while profiling), to set against the program's
// start and the first row. (The app:// files have no resource timings.)
function pageTimeline() {
  const origin = performance.timeOrigin;
  const [nav] = performance.getEntriesByType("navigation");
  const paint = performance.getEntriesByType("paint").find((p) => p.name === "first-contentful-paint");
  return {
    navigation: origin,
    documentLoaded: nav ? origin + nav.domContentLoadedEventEnd : null,
    firstPaint: paint ? origin + paint.startTime : null,
    marks: performance.getEntriesByType("mark").map((m) => ({ name: m.name, at: origin + m.startTime })),
  };
}

async function watchAnswer(browser) {
  for (const deadline = Date.now() + 180_000; Date.now() < deadline;) {
    const opened = await browser.execute(() => window.__opened).catch(() => null);
    if (opened) return opened;
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
  await browser.saveScreenshot(path.join(os.tmpdir(), "quorvane-open-site-failure.png")).catch(() => {});
  throw new Error("the site did not open within 3 minutes");
}

// The session's keyring may miss its deadline on a loaded machine; that is
// not the program's start-up, so it is tried again.
async function startSession(extraEnv) {
  for (let attempt = 1; ; attempt++) {
    try {
      return await startProgramSession(options, { prefix: "quorvane-open-site-", extraEnv, patient: true });
    } catch (error) {
      if (attempt === 3 || !String(error).includes("keyring")) throw error;
    }
  }
}

// One start on a fresh copy of the profile: the portal's site button is
// clicked in the page the moment it shows (the time a person takes to click is
// not the program's), then the first frame after the list's first row.
async function oneRun(profile) {
  const copy = fs.mkdtempSync(path.join(os.tmpdir(), "quorvane-open-site-copy-"));
  execFileSync("cp", ["-a", path.join(profile, "data"), path.join(profile, "state"), copy]);
  const session = await startSession({ ...shaderEnv, XDG_DATA_HOME: path.join(copy, "data"), XDG_STATE_HOME: path.join(copy, "state") });
  try {
    const pid = Number(fs.readFileSync(path.join(session.temp, "program-pid"), "utf8"));
    const started = programStartMs(pid);
    await session.browser.execute(watchOpening, SITE);
    const times = await watchAnswer(session.browser);
    const cpu = treeCpuMs(pid);
    const cpuByProcess = treeCpuByProcess(pid);
    // The page settles (list counts, fonts, images) before its memory is read.
    await new Promise((resolve) => setTimeout(resolve, 2_000));
    const memory = treeMemory(pid);
    const rendering = renderingOf(pid);
    const rows = await session.browser.execute(() => document.querySelectorAll(".tl-list-row").length);
    const timeline = await session.browser.execute(pageTimeline).catch(() => null);
    if (rows === 0) throw new Error("the article list shows no row");
    await session.browser.saveScreenshot(path.join(os.tmpdir(), "quorvane-open-site-last.png")).catch(() => {});
    // What the opening reads of every article (the light index) against the
    // whole build data (every article's body, which the publish build and
    // previews read): each one's own time in the page, to tell those shares
    // from the rest.
    const reads = await session.browser.execute(async (site) => {
      const timed = async (cmd, args, count) => {
        const start = performance.now();
        const answer = await window.__QUORVANE__.invoke(cmd, args);
        return { ms: Math.round(performance.now() - start), articles: count(answer), mb: (JSON.stringify(answer).length / 1e6).toFixed(1) };
      };
      return {
        index: await timed("query_project_data_api", {
          projectName: site, tableName: "articles", selectColumns: ["id", "slug", "title", "date", "status", "article_type"], filterColumn: null, filterValue: null,
        }, (answer) => answer?.length ?? 0),
        buildData: await timed("get_project_build_data_api", { projectName: site }, (answer) => answer?.articles?.length ?? 0),
      };
    }, SITE);
    await session.close();
    return { slow: [...session.slowRequests], portal: times.shown ? times.shown - started : null, open: times.shown ? times.listed - times.shown : null, clicks: times.clicks, total: times.listed - started, shownBefore: times.shownBefore, cpu, cpuByProcess, memory, rendering, reads, timeline: timeline && { ...timeline, listed: times.listed, started } };
  } finally {
    session.cleanUp();
    fs.rmSync(copy, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  }
}

const profileRoot = fs.mkdtempSync(path.join(os.tmpdir(), "quorvane-open-site-profile-"));
try {
  const profile = profileRoot;
  if (WARM_SHADERS) shaderEnv = { MESA_SHADER_CACHE_DIR: path.join(profileRoot, "shader-cache") };
  const made = Date.now();
  await makeProfile(profile);
  console.log(`profile with ${ARTICLES} posts made in ${((Date.now() - made) / 1000).toFixed(1)} s`);
  const runs = [];
  for (let run = 0; run < RUNS; run++) {
    const result = await oneRun(profile);
    runs.push(result);
    const note = (result.shownBefore ? " (site button already shown at the first look: an upper bound)" : "") +
      (result.clicks > 1 ? ` (${result.clicks} clicks)` : "");
    const way = result.portal === null ? "opened by itself" : `portal ${result.portal} ms, site opened ${result.open} ms after its button showed`;
    // The page's own share: from its navigation to the first row's frame.
    const pageShare = result.timeline ? `, page ${Math.round(result.timeline.listed - result.timeline.navigation)} ms` : "";
    console.log(`run ${run + 1}: ${way}, total ${result.total} ms${pageShare} ` +
      `(processor time ${result.cpu} ms: ${result.cpuByProcess.map((p) => `${p.name} ${p.ms}`).join(", ")}); ` +
      `memory PSS ${result.memory.pss} MB, RSS ${result.memory.rss} MB in ${result.memory.processes.length} processes${note}${slowRequestsNote(result.slow)}`);
  }
  console.log(`rendering settings of the web process: ${runs[runs.length - 1].rendering}`);
  const last = runs[runs.length - 1].memory.processes.map((p) => `${p.name} ${p.pss} MB`).join(", ");
  console.log(`shader cache: ${WARM_SHADERS ? "kept from the profile's making (BENCH_SHADER_CACHE=warm)" : "empty at every start"}`);
  console.log(`load average at the end: ${fs.readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ")} on ${os.cpus().length} cores`);
  console.log(`start-up to the open site (${ARTICLES} posts): median ${median(runs.map((r) => r.total))} ms ` +
    `(runs: ${runs.map((r) => r.total).join(" ")} ms; goal < 1500 ms)`);
  console.log(`  processor time to the open site, all processes: median ${median(runs.map((r) => r.cpu))} ms`);
  console.log(`memory, all processes, PSS: median ${median(runs.map((r) => r.memory.pss))} MB (goal < 400 MB); ` +
    `RSS summed: median ${median(runs.map((r) => r.memory.rss))} MB`);
  console.log(`  last run by process (PSS): ${last}`);
  const { index, buildData } = runs[runs.length - 1].reads;
  console.log(`  last run: the article index alone (${index.articles} articles, ${index.mb} MB as JSON) read into the page in ${index.ms} ms; ` +
    `the whole build data (${buildData.articles} articles, ${buildData.mb} MB) in ${buildData.ms} ms`);
  console.log(`  last run by process (processor time to the open site): ${runs[runs.length - 1].cpuByProcess.map((p) => `${p.name} ${p.ms} ms`).join(", ")}`);
  const line = runs[runs.length - 1].timeline;
  if (line) {
    const at = (t) => (t ? `${Math.round(t - line.started)} ms` : "not seen");
    console.log(`  last run, from the program's start: page navigation ${at(line.navigation)}, document loaded ${at(line.documentLoaded)}, ` +
      `first paint ${at(line.firstPaint)}, first list row ${at(line.listed)}`);
    if (line.marks.length > 0) console.log(`  page marks: ${line.marks.map((m) => `${m.name} ${at(m.at)}`).join(", ")}`);
  }
} finally {
  fs.rmSync(profileRoot, { recursive: true, force: true });
}
