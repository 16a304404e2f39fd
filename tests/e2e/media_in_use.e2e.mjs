// A post's images survive everything that tidies a site's media, in the real
// program under Xvfb against the fake Cloudflare API with the real wrangler: a
// site set to deliver its images from R2 gets a post that shows a GIF and an
// SVG (kept as they are, without size variants) and has a photo as its
// thumbnail only; a fourth image is used nowhere. "Delete all unused" removes
// the fourth alone; the site is published and the bucket holds every image
// the post's page names; the integrity audit (which compares with the
// Worker's index once it has one) finds the post's images in order and its
// repair leaves them; the site goes back to Worker-served images, is published
// again, and the Worker serves every image the page names. The GIF and SVG
// arrive byte for byte. The media and audit steps call the commands as the
// media library and the system status call them; the publishes and the
// delivery settings go through the window.
//
//   node media_in_use.e2e.mjs --program P --webdriver W --node-modules N --ui U --artefacts A

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { pathToFileURL } from "node:url";

import { startFakeCloudflare } from "../fakes/cloudflare_api/fake_cloudflare.mjs";
import {
  invoke, loadInterfaceModules, parseOptions, screenshots, signInAndCreateSite, startHardStop, startProgramSession, typeInto, waitForDialog, waitForToast,
} from "./program_session.mjs";

const options = parseOptions();
fs.mkdirSync(options.artefacts, { recursive: true });
const sharp = (await import(pathToFileURL(path.join(options["node-modules"], "sharp/dist/index.cjs")))).default;

const SITE = "gallery";
const SITE_TITLE = "Gallery Notes";
const SUBDOMAIN = "fake-subdomain";
const PARENT_DOMAIN = "example.test";
const ZONE_ID = "0123456789abcdef0123456789abcd01";
const BUCKET = "quorvane-assets";
const POST_ID = 300;
const POST_SLUG = "kept-images";

let session = null;
let cloud = null;
const stopHardStop = startHardStop(1_100_000, () => {
  session?.cleanUp(true);
  void cloud?.stop();
});

const shot = screenshots(options.artefacts, "media-in-use");
const visible = (browser, selector, timeout = 20_000) => browser.$(selector).waitForDisplayed({ timeout });
const dialog = waitForDialog;

async function must(browser, command, args) {
  const answer = await invoke(browser, command, args);
  assert.equal(answer.ok, true, `${command}: ${answer.rejection}`);
  return answer.value;
}

// ---- The post and its images ----

/** An image written inside the program's folders and imported; answers its stored name. */
async function importImage(browser, name, bytes) {
  const file = path.join(session.roaming, name);
  fs.writeFileSync(file, bytes);
  const hash = String(await must(browser, "add_media_asset_api", { projectName: SITE, srcPathOpt: file }));
  fs.rmSync(file);
  assert.match(hash, /^[0-9a-f]{16}$/);
  return `${hash}${path.extname(name)}`;
}

async function writePost(browser) {
  const gif = await importImage(browser, "wave.gif", await sharp({ create: { width: 40, height: 30, channels: 3, background: { r: 20, g: 120, b: 200 } } }).gif().toBuffer());
  const svg = await importImage(browser, "mark.svg", Buffer.from('<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32"><circle cx="16" cy="16" r="12" fill="#c33"/></svg>'));
  const photo = await importImage(browser, "pier.png", await sharp({ create: { width: 900, height: 600, channels: 3, background: { r: 200, g: 160, b: 90 } } }).png().toBuffer());
  const spare = await importImage(browser, "spare.png", await sharp({ create: { width: 300, height: 200, channels: 3, background: { r: 10, g: 200, b: 40 } } }).png().toBuffer());
  const hash = (name) => name.slice(0, 16);
  const content = `<p>Waves and a mark.</p><img data-hash="${hash(gif)}" alt="wave"><img data-hash="${hash(svg)}" alt="mark">`;
  const article = { id: POST_ID, slug: POST_SLUG, title: "Kept images", content, thumbnail_source: photo, article_type: 1, date: "2024-07-01", status: 1 };
  await must(browser, "save_article_and_assets_api", { projectName: SITE, article });
  return { gif, svg, photo, spare };
}

// "Delete all unused" as the media library runs it: the listing, then each listed file.
async function deleteAllUnused(browser, images) {
  const unused = (await must(browser, "get_unused_media_assets_api", { projectName: SITE })).map((item) => item.file_name);
  assert.deepEqual(unused, [images.spare], "only the image no page uses is listed");
  for (const name of unused) await must(browser, "delete_media_file_api", { name: SITE, fileName: name, subDir: null });
  const media = path.join(session.roaming, fs.readdirSync(session.roaming).find((d) => fs.existsSync(path.join(session.roaming, d, `blog_${SITE}`))), `blog_${SITE}`, "assets", "media");
  const left = fs.readdirSync(media);
  for (const name of [images.gif, images.svg, images.photo]) assert.ok(left.includes(name), `${name} stays: ${JSON.stringify(left)}`);
  assert.ok(!left.includes(images.spare), "the unused image is gone");
}

// The audit and its repair as the system status runs them; the post's images
// are in order before and after, and nothing of theirs is an orphan.
async function auditAndRepair(browser, images) {
  const ours = new Set([images.gif, images.svg, images.photo].map((name) => name.slice(0, 16)));
  const check = (report, when) => {
    for (const list of ["body_images", "block_images", "bg_images", "favicon"]) {
      for (const entry of report[list]) {
        if (!ours.has(entry.hash)) continue;
        assert.deepEqual([entry.db_status, entry.file_status], ["registered", "exists"], `${when}: ${JSON.stringify(entry)}`);
      }
    }
    assert.deepEqual(report.db_orphans.filter((o) => ours.has(o.hash)), [], `${when}: none of the post's rows is an orphan`);
    assert.deepEqual(report.file_orphans.filter((f) => ours.has(f.slice(0, 16))), [], `${when}: none of the post's files is a leftover`);
  };
  const report = await must(browser, "audit_local_assets_api", { projectName: SITE });
  check(report, "audit");
  const listed = new Set(report.body_images.map((entry) => entry.hash));
  for (const hash of ours) assert.ok(listed.has(hash), `the audit lists ${hash} among the post's images`);
  const missing = ["body_images", "block_images", "bg_images", "favicon"].flatMap((list) => report[list])
    .filter((e) => e.db_status !== "registered" || e.file_status !== "exists").map((e) => ({ hash: e.hash, article_id: e.source_id, size_label: e.size_label }));
  await must(browser, "fix_local_assets_alignment_api", { projectName: SITE, missingAssets: missing, orphanAssets: report.db_orphans });
  check(await must(browser, "audit_local_assets_api", { projectName: SITE }), "audit after the repair");
}

// ---- Publishing ----

async function publish(browser, en) {
  await browser.$('.tl-dashboard-sidebar [data-tab="list"]').click();
  await browser.$(".tl-publish-btn").click();
  await dialog(browser, en.LABEL_MODAL_CONFIRM_DEPLOY, 30_000);
  await browser.$('.modal-window-card [data-role="confirm"]').click();
  await dialog(browser, en.MSG_DEPLOY_SUCCESS_ALERT);
  await browser.$('.modal-window-card [data-role="close"]').click();
}

async function fetchBytes(url, init) {
  const response = await fetch(url, init);
  return { status: response.status, body: Buffer.from(await response.arrayBuffer()) };
}

/** The addresses of the post's page that name one of the three images, each once. */
function imageAddresses(page, images) {
  const hashes = [images.gif, images.svg, images.photo].map((name) => name.slice(0, 16));
  const found = new Set();
  for (const match of page.matchAll(/(?:src|content|href)="([^"]+)"|srcset="([^"]+)"/g)) {
    const values = match[1] ? [match[1]] : match[2].split(",").map((part) => part.trim().split(/\s+/)[0]);
    for (const value of values) if (hashes.some((hash) => value.includes(hash))) found.add(value);
  }
  return [...found];
}

function originalBytes(name) {
  const account = fs.readdirSync(session.roaming).find((d) => fs.existsSync(path.join(session.roaming, d, `blog_${SITE}`)));
  return fs.readFileSync(path.join(session.roaming, account, `blog_${SITE}`, "assets", "media", name));
}

// Every image address of the post's page answers its file, and each of the
// three images is named: the GIF and SVG as their own files, the thumbnail.
async function edgeServesThePost(browser, images, serve) {
  const page = (await fetchBytes(cloud.siteUrl(SITE, `/${POST_SLUG}/`))).body.toString("utf8");
  const addresses = imageAddresses(page, images);
  for (const name of [images.gif, images.svg]) assert.ok(addresses.some((a) => a.endsWith(`/${name}`)), `the page names ${name} itself: ${JSON.stringify(addresses)}`);
  assert.ok(addresses.some((a) => a.includes(images.photo.slice(0, 16))), `the page names the thumbnail: ${JSON.stringify(addresses)}`);
  for (const address of addresses) {
    const served = await serve(address);
    assert.equal(served.status, 200, `${address} answers`);
    const name = address.split("/").pop();
    if (name === images.gif || name === images.svg) assert.deepEqual(served.body, originalBytes(name), `${name} is the original, byte for byte`);
  }
  return addresses;
}

const fromWorker = (address) => fetchBytes(cloud.siteUrl(SITE, new URL(address, "https://site.invalid/").pathname));

// In R2 delivery the addresses are the bucket's delivery domain, which serves
// the bucket's objects under the same keys.
function fromBucket(address) {
  const key = new URL(address).pathname.slice(1);
  return fetchBytes(`${cloud.apiBaseUrl}/accounts/${cloud.accountId}/r2/buckets/${BUCKET}/objects/${key}`, { headers: { Authorization: `Bearer ${cloud.token}` } });
}

async function openMediaSettings(browser) {
  await browser.$('.tl-dashboard-sidebar [data-tab="settings"]').click();
  await browser.$('[data-subtab="domain_config"]').click();
  await browser.$('[data-domain-section="r2_domain"]').click();
}

async function chooseDestination(browser, en, destination) {
  await browser.$('.tl-dashboard-sidebar [data-tab="list"]').click();
  await openMediaSettings(browser);
  await visible(browser, "#tl-destination-change", 20_000);
  await browser.$("#tl-destination-change").click();
  await browser.$(`[data-destination="${destination}"]`).click();
  await browser.$("#tl-destination-confirm").click();
  await waitForToast(browser, en.TOAST_STORAGE_DEST_CHANGED);
  await browser.$(".tl-r2-auto").waitForExist({ reverse: true, timeout: 30_000 });
}

// The bucket and its delivery domain "assets.<parent>", then R2 delivery.
async function switchToR2(browser, en) {
  await cloud.seed({ zones: [{ account: cloud.accountId, id: ZONE_ID, name: PARENT_DOMAIN, status: "active" }] });
  await openMediaSettings(browser);
  await visible(browser, "#tl-r2-parent", 60_000);
  await typeInto(browser, "#tl-r2-parent", PARENT_DOMAIN);
  await typeInto(browser, "#tl-r2-zone", ZONE_ID);
  for (const [button, title] of [["#tl-r2-phase1", en.MSG_R2_PHASE1_SUCCESS_TITLE], ["#tl-r2-phase2", en.MSG_R2_PHASE2_SUCCESS_TITLE]]) {
    await browser.$(button).click();
    await dialog(browser, title, 240_000);
    await browser.$('.modal-window-card [data-role="close"]').click();
  }
  await chooseDestination(browser, en, "r2_custom");
}

let failed = false;
try {
  const { en } = await loadInterfaceModules(options);
  cloud = await startFakeCloudflare();
  session = await startProgramSession(options, { prefix: "quorvane-e2e-media-in-use-", extraEnv: cloud.env() });
  const { browser } = session;
  await signInAndCreateSite(browser, en, { title: SITE_TITLE, site: SITE, subdomain: SUBDOMAIN });
  await switchToR2(browser, en);
  const images = await writePost(browser);
  await deleteAllUnused(browser, images);

  await publish(browser, en);
  await shot(browser, "published-r2");
  const remote = await edgeServesThePost(browser, images, fromBucket);
  assert.ok(remote.every((a) => a.startsWith(`https://assets.${PARENT_DOMAIN}/${SITE}/media/`)), `R2 addresses: ${JSON.stringify(remote)}`);
  await auditAndRepair(browser, images);

  await chooseDestination(browser, en, "local");
  await publish(browser, en);
  await shot(browser, "published-worker");
  const local = await edgeServesThePost(browser, images, fromWorker);
  assert.ok(local.every((a) => a.includes("/assets/media/")), `Worker-served addresses: ${JSON.stringify(local)}`);
  assert.equal(await session.close(), 0, "closing the window ends the program with status 0");
  console.log("e2e: media-in-use passed");
} catch (error) {
  failed = true;
  console.error("e2e: failed:", error);
  await session?.browser?.saveScreenshot(path.join(options.artefacts, "media-in-use-failure.png")).catch(() => {});
  const calls = await cloud?.calls().catch(() => []);
  console.error("e2e: the fake's last requests:", JSON.stringify((calls ?? []).slice(-15).map((c) => `${c.server} ${c.method} ${c.path} ${c.status}`), null, 1));
} finally {
  stopHardStop();
  session?.cleanUp(failed);
  await cloud?.stop().catch(() => {});
}
process.exit(failed ? 1 : 0);
