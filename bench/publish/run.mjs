// Publishing a site of 1,000 posts with 1,000 photos from the real program
// under Xvfb to the fake Cloudflare API with the real wrangler, then again
// after one post changed. Driven through the window as a person publishes:
// the publish button, the change review, its confirmation, and the wait for
// the success dialog and the closing toast, so the figures hold what the user
// waits for (the review's comparison and the wait for the live site
// included). Prints both times, the second's share of the first, and what
// each publish sent to the cloud: static-asset files (by path), Worker
// uploads, R2 and KV writes, D1 queries.
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" node bench/publish/run.mjs [path/to/quorvane]
// Goal: the second publish, after a restart of the program, uploads only what
// changed, and what the program itself takes of it (all but wrangler's
// deployment) is at most a tenth of the first publish.
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { pathToFileURL } from "node:url";

import { programOptions, slowRequestsNote } from "../program_options.mjs";
import { startFakeCloudflare } from "../../tests/fakes/cloudflare_api/fake_cloudflare.mjs";
import { loadInterfaceModules, startProgramSession, textOf } from "../../tests/e2e/program_session.mjs";
import { treeCpuMs } from "../startup/process_tree.mjs";

const options = programOptions(process.argv[2]);
const SITE = "bench-harbour";
const POSTS = Number(process.env.BENCH_POSTS ?? 1_000);
const FIRST_ID = 1_000;
const CHANGED_ID = FIRST_ID + Math.floor(POSTS / 2);
const artefacts = path.join(os.tmpdir(), "quorvane-publish-bench");
fs.mkdirSync(artefacts, { recursive: true });

const seconds = (ms) => `${(ms / 1000).toFixed(1)} s`;
const dialogTitle = (browser) => textOf(browser, ".modal-window-card .tl-dialog-title");

async function dialog(browser, title, timeout) {
  await browser.waitUntil(async () => (await dialogTitle(browser).catch(() => null)) === title, {
    timeout, interval: 200,
    timeoutMsg: `no dialog "${title}" (shown: ${JSON.stringify(await dialogTitle(browser))}, ` +
      `status: ${JSON.stringify(await textOf(browser, ".tl-status-line, .tl-portal-status, .tl-dashboard-status"))})`,
  });
}

/** 1,000 distinct photos of 800 × 600 (a colour field with a patch of noise), as JPEG files. */
async function makePhotos(folder) {
  const { default: sharp } = await import(pathToFileURL(path.join(options["node-modules"], "sharp/dist/index.cjs")));
  fs.mkdirSync(folder, { recursive: true });
  const files = [];
  for (let i = 0; i < POSTS; i++) {
    const noise = Buffer.alloc(96 * 96 * 3);
    for (let b = 0; b < noise.length; b++) noise[b] = (b * 7 + i * 131 + ((b * i) % 251)) & 0xff;
    const file = path.join(folder, `photo-${i}.jpg`);
    await sharp({ create: { width: 800, height: 600, channels: 3, background: { r: i % 256, g: (i * 3) % 256, b: 120 } } })
      .composite([{ input: noise, raw: { width: 96, height: 96, channels: 3 }, left: (i * 13) % 700, top: (i * 7) % 500 }])
      .jpeg({ quality: 80 }).toFile(file);
    files.push(file);
  }
  return files;
}

async function signIn(browser) {
  await browser.$("#tl-lang-en").waitForDisplayed({ timeout: 30_000 });
  await browser.$("#tl-lang-en").click();
  await browser.$("#tl-login-wrangler").waitForDisplayed({ timeout: 30_000 });
  await browser.$("#tl-login-wrangler").click();
  await browser.waitUntil(() => browser.execute(() => !!document.querySelector(".tl-account-card") && !document.querySelector(".tl-site-loading")), {
    timeout: 180_000, interval: 250, timeoutMsg: "the sign-in never finished",
  });
}

// The site made through the setup form, which also publishes it once (small).
async function createSite(browser, en) {
  await browser.$("#tl-create-open").waitForClickable({ timeout: 60_000 });
  await browser.$("#tl-create-open").click();
  await browser.$(".tl-create-card #tl-setup-name").waitForDisplayed({ timeout: 20_000 });
  await browser.$(".tl-create-card #tl-setup-name").setValue("Harbour Bench");
  await browser.$(".tl-create-card #tl-setup-id").setValue(SITE);
  await browser.$(".tl-create-card #tl-setup-launch").click();
  // The result dialog is the one confirmation of the creation.
  await dialog(browser, en.MODAL_TITLE_CREATE_SUCCESS, 600_000);
  await browser.$('.modal-window-card [data-role="confirm"]').click();
  await browser.$(".tl-dashboard-sidebar").waitForDisplayed({ timeout: 30_000 });
}

// Work in the page that outlasts one WebDriver request: started there, its
// answer asked for until it has come.
async function inPage(browser, script, ...args) {
  await browser.execute(script, ...args);
  for (const deadline = Date.now() + 1_800_000; Date.now() < deadline;) {
    const done = await browser.execute(() => window.__benchDone).catch(() => null);
    if (done) {
      if (!done.ok) throw new Error(done.rejection);
      return done.value;
    }
    await new Promise((resolve) => setTimeout(resolve, 1_000));
  }
  throw new Error("the page's work did not end within 30 minutes");
}

// The photos imported and the posts saved through the backend's own commands
// (the save makes each photo's variants), four at a time.
function fillSite(site, photos, firstId) {
  window.__benchDone = null;
  const invoke = window.__QUORVANE__.invoke;
  const post = (i, hash) => ({
    id: firstId + i, slug: `post-${i}`, title: `Harbour post ${i}`, status: 1, article_type: 1,
    date: new Date(Date.UTC(2024, 0, 1) + i * 3_600_000).toISOString().slice(0, 10),
    excerpt: `Post ${i} from the harbour`,
    content: `<p>${"Notes from the harbour, the boats, the weather and the market. ".repeat(30)}</p><p><img data-hash="${hash}" alt="Photo ${i}"></p>`,
    taxonomies: { tag: [`tag-${i % 20}`], category: [`category-${i % 4}`] },
  });
  const work = async () => {
    let next = 0;
    const one = async () => {
      while (next < photos.length) {
        const i = next++;
        const hash = await invoke("add_media_asset_api", { projectName: site, srcPathOpt: photos[i], subDirOpt: null });
        await invoke("save_article_and_assets_api", { projectName: site, article: post(i, hash) });
      }
    };
    await Promise.all([one(), one(), one(), one()]);
  };
  setTimeout(() => work().then(() => (window.__benchDone = { ok: true }), (error) => (window.__benchDone = { ok: false, rejection: String(error) })), 0);
}

// One post's body changed, as the editor saves it.
function changePost(site, id, taxonomies) {
  window.__benchDone = null;
  const invoke = window.__QUORVANE__.invoke;
  setTimeout(async () => {
    try {
      const { article } = await invoke("get_article_details_with_assets_api", { projectName: site, articleId: id, articleType: 1 });
      // The stored row answers its dates as numbers; the save takes the fields the editor sends.
      const { slug, title, status, article_type, excerpt, content } = article;
      const date = new Date(Number(article.date) * 1000).toISOString().slice(0, 10);
      await invoke("save_article_and_assets_api", { projectName: site, article: {
        id, slug, title, status, article_type, excerpt, date, taxonomies: taxonomies ?? article.taxonomies ?? {},
        content: content + "<p>A line added after the first publish.</p>",
      } });
      window.__benchDone = { ok: true };
    } catch (error) {
      window.__benchDone = { ok: false, rejection: String(error) };
    }
  }, 0);
}

// The page loaded again, so that it reads the site from its database; it
// comes back to the open site by itself, else the portal's button opens it.
async function openSite(browser) {
  await browser.refresh();
  await siteShown(browser);
}

// The program closed and started again on the same profile, as a person who
// quits and comes back: nothing of the last publish lives on but what is on disk.
async function restartProgram() {
  await session.restart();
  await siteShown(session.browser);
}

async function siteShown(browser) {
  await browser.waitUntil(() => browser.execute((site) => !!document.querySelector(`.tl-list-row, button[data-site="${site}"]`), SITE), {
    timeout: 120_000, interval: 250, timeoutMsg: "neither the site nor the portal came back",
  });
  if (await browser.$(`button[data-site="${SITE}"]`).isExisting()) await browser.$(`button[data-site="${SITE}"]`).click();
  await browser.$(".tl-list-row").waitForDisplayed({ timeout: 120_000 });
}

/** What the fake received between two of its states. */
function sentBetween(before, after) {
  const calls = after.requests.slice(before.requests.length);
  const api = (pattern, method) => calls.filter((c) => c.server === "api" && (!method || c.method === method) && pattern.test(c.path)).length;
  const assets = after.assetUploads.slice(before.assetUploads.length);
  return {
    assetFiles: assets.length,
    assetBytes: assets.reduce((sum, a) => sum + a.bytes, 0),
    assetPaths: assets.flatMap((a) => a.paths),
    workerUploads: api(/\/workers\/scripts\/[^/]+$/, "PUT") + api(/\/workers\/scripts\/[^/]+\/versions$/, "POST"),
    secrets: api(/\/secrets$/, "PUT"),
    r2Puts: api(/\/r2\/buckets\/[^/]+\/objects\//, "PUT"),
    kvWrites: api(/\/storage\/kv\/namespaces\/[^/]+\/(values|bulk)/, "PUT") + calls.filter((c) => c.server === "worker" && c.method !== "GET").length,
    d1Queries: api(/\/d1\/database\/[^/]+\/(query|raw|import)/),
    requests: calls.length,
    // What the program's requests waited for the fake edge to take a new
    // deployment; Cloudflare answers from the previous one meanwhile.
    edgeWait: ((after.edgeWaitMs ?? 0) - (before.edgeWaitMs ?? 0)) / 1000,
  };
}

function describe(sent) {
  return `${sent.assetFiles} static-asset files (${(sent.assetBytes / 1024 / 1024).toFixed(1)} MB), ${sent.workerUploads} Worker uploads, ` +
    `${sent.secrets} secrets, ${sent.r2Puts} R2 writes, ${sent.kvWrites} Worker writes (backups), ${sent.d1Queries} D1 queries, ${sent.requests} requests in all`;
}

const programPid = () => Number(fs.readFileSync(path.join(session.temp, "program-pid"), "utf8"));

/** The seconds of the stage line that starts with PREFIX ("[Deploy] files written after 1.52s"), or null. */
function stageSeconds(stages, prefix) {
  const line = stages.find((stage) => stage.startsWith(prefix));
  const match = line && /([0-9.]+)s\b/.exec(line.slice(prefix.length));
  return match ? Number(match[1]) : null;
}

/**
 * What the program itself took of a publish, from its stage lines: everything
 * from its start to its end but wrangler's deployment (from the last file
 * written to the deployment's end), with both parts; null without the lines.
 */
function ownShare(result) {
  const written = stageSeconds(result.stages, "[Deploy] files written after ");
  const deployed = stageSeconds(result.stages, "[Deploy] deployed after ");
  const done = stageSeconds(result.stages, "[Deploy] done in ");
  if (written === null || deployed === null || done === null) return null;
  return { before: written, wrangler: deployed - written, after: done - deployed, own: done - (deployed - written), done };
}

function describeOwn(result) {
  const own = ownShare(result);
  if (!own) return "no stage lines";
  return `ours ${own.own.toFixed(2)} s of ${own.done.toFixed(2)} s (${own.before.toFixed(2)} s before wrangler's deployment, ` +
    `${own.after.toFixed(2)} s after it; the deployment ${own.wrangler.toFixed(2)} s); ` +
    `of ours, ${result.sent.edgeWait.toFixed(2)} s waiting for the fake edge to take the deployment`;
}

/** One publish through the window: button, review, confirmation, success dialog, closing toast. */
async function publish(browser, en, cloud, label) {
  const before = await cloud.state();
  const cpuBefore = treeCpuMs(programPid());
  await browser.execute(() => {
    // The publish writes each stage's elapsed time to the console.
    window.__benchStages = [];
    if (!window.__benchConsole) {
      window.__benchConsole = console.log;
      console.log = (...parts) => {
        if (typeof parts[0] === "string" && parts[0].startsWith("[Deploy")) window.__benchStages.push(parts.map(String).join(" "));
        window.__benchConsole(...parts);
      };
    }
    window.__benchToasts = [];
    new MutationObserver(() => {
      for (const el of document.querySelectorAll(".tl-toast-message")) {
        if (!window.__benchToasts.some((t) => t.text === el.textContent)) window.__benchToasts.push({ text: el.textContent, at: Date.now() });
      }
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
  const asked = Date.now();
  await browser.$(".tl-publish-btn").click();
  await browser.waitUntil(async () => [en.LABEL_MODAL_CONFIRM_DEPLOY, en.DEPLOY_NO_CHANGE_TITLE].includes(await dialogTitle(browser)), {
    timeout: 300_000, interval: 100, timeoutMsg: "no review dialog",
  });
  const reviewed = Date.now();
  const rows = await browser.execute(() => document.querySelectorAll(".modal-window-card .tl-review-row").length);
  await browser.saveScreenshot(path.join(artefacts, `${label}-review.png`));
  const confirmed = await browser.execute(() => {
    document.querySelector('.modal-window-card [data-role="confirm"]').click();
    return Date.now();
  });
  await browser.waitUntil(async () => [en.MSG_DEPLOY_SUCCESS_ALERT, en.DEPLOY_ERROR_TITLE].includes(await dialogTitle(browser).catch(() => null)), {
    timeout: 3_600_000, interval: 200, timeoutMsg: "the publish never ended",
  });
  if ((await dialogTitle(browser)) !== en.MSG_DEPLOY_SUCCESS_ALERT) {
    await browser.saveScreenshot(path.join(artefacts, `${label}-error.png`));
    throw new Error(`the ${label} publish failed: ${await textOf(browser, ".modal-window-card")}`);
  }
  const succeeded = Date.now();
  await browser.saveScreenshot(path.join(artefacts, `${label}-success.png`));
  await browser.$('.modal-window-card [data-role="close"]').click();
  await browser.waitUntil(() => browser.execute((text) => window.__benchToasts.some((t) => t.text.includes(text)), en.DEPLOY_COMPLETE), {
    timeout: 300_000, interval: 200, timeoutMsg: "no closing toast",
  });
  const completed = await browser.execute((text) => window.__benchToasts.find((t) => t.text.includes(text)).at, en.DEPLOY_COMPLETE);
  const cpu = treeCpuMs(programPid()) - cpuBefore;
  const stages = await browser.execute(() => window.__benchStages);
  const after = await cloud.state();
  const sent = sentBetween(before, after);
  // Every request the fake answered, in seconds from the confirmation to its
  // arrival and to its answer, so that a slow step can be told from the requests.
  const from = (at) => (at === undefined ? "?" : ((at - confirmed) / 1000).toFixed(2));
  const timeline = after.requests.slice(before.requests.length)
    .map((c) => `${from(c.arrived)} → ${from(c.at)} s ${c.server} ${c.method} ${c.path}${c.query ?? ""} ${c.status}`);
  fs.writeFileSync(path.join(artefacts, `${label}-requests.txt`), timeline.join("\n") + "\n");
  return { review: reviewed - asked, rows, toSuccess: succeeded - confirmed, toComplete: completed - confirmed, cpu, stages, sent };
}

let session = null;
let cloud = null;
let failed = false;
try {
  const { en } = await loadInterfaceModules(options);
  cloud = await startFakeCloudflare();
  session = await startProgramSession(options, { prefix: "quorvane-publish-bench-", extraEnv: cloud.env(), patient: true });
  // Inside the program's own folder, where its import may read them.
  const photos = await makePhotos(path.join(session.roaming, "bench-photos"));
  const { browser } = session;
  let mark = Date.now();
  await signIn(browser);
  await createSite(browser, en);
  console.log(`signed in and created the site (with its first, small publish) in ${seconds(Date.now() - mark)}`);
  mark = Date.now();
  await inPage(browser, fillSite, SITE, photos, FIRST_ID);
  console.log(`${POSTS} posts with ${POSTS} photos saved in ${seconds(Date.now() - mark)}`);
  await openSite(browser);

  const first = await publish(browser, en, cloud, "first");
  console.log(`first publish (${POSTS} posts, ${POSTS} photos): review ${seconds(first.review)} (${first.rows} rows); ` +
    `confirmation to success ${seconds(first.toSuccess)}, to "${en.DEPLOY_COMPLETE}" ${seconds(first.toComplete)}; ` +
    `processor time of the program, its web processes and its wrangler runs ${seconds(first.cpu)}`);
  console.log(`  sent: ${describe(first.sent)}`);
  console.log(`  stages: ${first.stages.join(" | ")}`);

  console.log(`  ${describeOwn(first)}`);

  const changed = CHANGED_ID - FIRST_ID;
  await inPage(browser, changePost, SITE, CHANGED_ID, { tag: [`tag-${changed % 20}`], category: [`category-${changed % 4}`] });
  await restartProgram();
  const second = await publish(session.browser, en, cloud, "second");
  console.log(`second publish (post ${CHANGED_ID} changed, after a restart of the program): review ${seconds(second.review)} (${second.rows} rows); ` +
    `confirmation to success ${seconds(second.toSuccess)}, to "${en.DEPLOY_COMPLETE}" ${seconds(second.toComplete)}; ` +
    `processor time ${seconds(second.cpu)}`);
  console.log(`  sent: ${describe(second.sent)}`);
  console.log(`  stages: ${second.stages.join(" | ")}`);
  console.log(`  files uploaded: ${second.sent.assetPaths.slice(0, 20).join(", ")}${second.sent.assetPaths.length > 20 ? ", …" : ""}`);
  console.log(`  ${describeOwn(second)}`);
  const ownSecond = ownShare(second);
  if (ownSecond) {
    const ownShareOfFirst = ownSecond.own / (first.toSuccess / 1000);
    console.log(`  ours in the second / the first publish: ${ownShareOfFirst.toFixed(3)} (goal <= 0.1: ${ownShareOfFirst <= 0.1 ? "meets" : "misses"}); ` +
      `without the fake edge's wait ${((ownSecond.own - second.sent.edgeWait) / (first.toSuccess / 1000)).toFixed(3)}`);
  }
  const share = second.toComplete / first.toComplete;
  console.log(`second / first: ${share.toFixed(3)} (goal < 0.1: ${share < 0.1 ? "meets" : "misses"}); ` +
    `processor time ${(second.cpu / first.cpu).toFixed(3)}`);
  console.log(`load average: ${fs.readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ")} on ${os.cpus().length} cores`);

  // The program was started again above: what it remembers of the last build
  // is gone but for what is on disk. A person who edits and publishes again
  // without a restart keeps it: one more post changed, and the site published
  // in the same session.
  const browser2 = session.browser;
  await inPage(browser2, changePost, SITE, CHANGED_ID + 1, { tag: [`tag-${(changed + 1) % 20}`], category: [`category-${(changed + 1) % 4}`] });
  const third = await publish(browser2, en, cloud, "third");
  console.log(`third publish (post ${CHANGED_ID + 1} changed, same page session): review ${seconds(third.review)} (${third.rows} rows); ` +
    `confirmation to success ${seconds(third.toSuccess)}, to "${en.DEPLOY_COMPLETE}" ${seconds(third.toComplete)}; processor time ${seconds(third.cpu)}`);
  console.log(`  sent: ${describe(third.sent)}`);
  console.log(`  stages: ${third.stages.join(" | ")}`);
  console.log(`  ${describeOwn(third)}`);
  // The closing toast of the second publish may still be shown: the share is taken to the success dialog.
  console.log(`third / first, confirmation to success: ${(third.toSuccess / first.toSuccess).toFixed(3)}; processor time ${(third.cpu / first.cpu).toFixed(3)}`);
  console.log(`load average at the end: ${fs.readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ")} on ${os.cpus().length} cores` +
    slowRequestsNote(session.slowRequests));
  await session.close();
} catch (error) {
  failed = true;
  console.error("publish bench: failed:", error);
  await session?.browser?.saveScreenshot(path.join(artefacts, "failure.png")).catch(() => {});
} finally {
  session?.cleanUp();
  await cloud?.stop().catch(() => {});
}
process.exit(failed ? 1 : 0);
