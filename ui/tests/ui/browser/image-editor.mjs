// The image editor's geometry in Debian's Chromium: presets on real images,
// the wheel zoom around the centre and the 24 pixel minimum of a handle drag.
// Usage: node tests/ui/browser/image-editor.mjs [artefact folder]
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { mkdtempSync, mkdirSync, readFileSync, rmSync, existsSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, extname, join, resolve, normalize } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "vite";
import { svelte } from "@sveltejs/vite-plugin-svelte";
import sharp from "sharp";
import { chromium } from "playwright-core";

import { followLoad } from "../../../../tests/time_scale.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const artefacts = resolve(process.argv[2] || join(here, "../../../../build/ui-image-editor"));
const distDir = join(artefacts, "image-editor-dist");
const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".png": "image/png" };
let server, baseUrl, context, profile;

before(async () => {
  mkdirSync(artefacts, { recursive: true });
  await build({
    root: join(here, "image-editor"), configFile: false, logLevel: "error", plugins: [svelte()],
    build: { outDir: distDir, emptyOutDir: true },
  });
  for (const [w, h] of [[1000, 500], [600, 900], [600, 600]]) {
    await sharp({ create: { width: w, height: h, channels: 3, background: { r: 40, g: 120, b: 200 } } }).png().toFile(join(distDir, `${w}x${h}.png`));
  }
  server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, "http://x").pathname);
    const file = normalize(join(distDir, path === "/" ? "index.html" : path));
    if (!file.startsWith(distDir) || !existsSync(file) || !statSync(file).isFile()) return void res.writeHead(404).end();
    res.writeHead(200, { "content-type": TYPES[extname(file)] || "application/octet-stream" }).end(readFileSync(file));
  });
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  baseUrl = `http://127.0.0.1:${server.address().port}/`;
  profile = mkdtempSync(join(tmpdir(), "quorvane-image-editor-"));
  context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium", headless: true,
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking"],
    viewport: { width: 1200, height: 900 },
  });
  // The waits of an idle machine, on this one.
  followLoad(context, 30_000);
  await context.route(/^(?!http:\/\/127\.0\.0\.1)/, (route) => route.abort());
});

after(async () => {
  await context?.close();
  server?.close();
  if (profile) rmSync(profile, { recursive: true, force: true });
});

async function openEditor(image, preset = "", lock = false, fail = "") {
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(`${baseUrl}?img=${encodeURIComponent(`${baseUrl}${image}`)}&preset=${preset}&lock=${lock ? 1 : 0}&fail=${encodeURIComponent(fail)}`);
  await page.waitForFunction(() => Number(document.querySelector(".tl-editor-stage")?.dataset.imageWidth) > 0);
  page.errors = errors;
  return page;
}

const cropOf = (page) => page.evaluate(() => ["x", "y", "w", "h"].map((k) => Number(document.querySelector(`.tl-crop-${k}`).value)));
const outputOf = (page) => page.evaluate(() => [Number(document.querySelector(".tl-resize-w").value), Number(document.querySelector(".tl-resize-h").value)]);

test("the eyecatch preset on a 1000 x 500 photo", async () => {
  const page = await openEditor("1000x500.png");
  assert.deepEqual(await cropOf(page), [0, 0, 1000, 500], "the whole image at first");
  const index = await page.evaluate(() => [...document.querySelectorAll(".tl-editor-preset option")].findIndex((o) => o.textContent === "Blog Eyecatch (16:9)"));
  await page.selectOption(".tl-editor-preset", { index });
  assert.deepEqual(await cropOf(page), [24, 0, 952, 500]);
  assert.deepEqual(await outputOf(page), [1200, 630]);
  const box = await page.locator(".tl-crop-box").boundingBox();
  const stage = await page.locator(".tl-editor-stage").boundingBox();
  assert.equal(Math.round(box.width), 350);
  assert.equal(Math.round(box.x - stage.x), 25);
  assert.equal(await page.locator(".tl-crop-handle").count(), 8);
  await page.screenshot({ path: join(artefacts, "image-editor-eyecatch.png") });
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("the locked avatar preset on a 600 x 900 photo: a round box without handles", async () => {
  const page = await openEditor("600x900.png", "PRESET_AVATAR", true);
  assert.deepEqual(await cropOf(page), [0, 150, 600, 600]);
  assert.deepEqual(await outputOf(page), [400, 400]);
  assert.equal(await page.locator(".tl-crop-handle").count(), 0);
  assert.equal(await page.locator(".tl-crop-box").evaluate((e) => getComputedStyle(e).borderTopLeftRadius), "50%");
  assert.equal(await page.locator(".tl-editor-preset").isDisabled(), true);
  await page.screenshot({ path: join(artefacts, "image-editor-avatar.png") });
  await page.close();
});

test("the wheel zooms around the centre; a handle stops at 24 pixels", async () => {
  const page = await openEditor("600x600.png");
  const stage = await page.locator(".tl-editor-stage").boundingBox();
  await page.mouse.move(stage.x + 200, stage.y + 175);
  const centres = [];
  for (const delta of [-100, -100, 100]) {
    await page.mouse.wheel(0, delta);
    await page.waitForTimeout(50);
    const [x, y, w, h] = await cropOf(page);
    centres.push([x + w / 2, y + h / 2, w, h]);
  }
  assert.deepEqual(centres.map((c) => c[2]), [570, 542, 569]);
  for (const [cx, cy, w, h] of centres) {
    assert.ok(Math.abs(cx - 300) <= 1 && Math.abs(cy - 300) <= 1, `centre kept: ${cx},${cy}`);
    assert.equal(w, h);
  }
  assert.equal(await page.evaluate(() => window.scrollY), 0, "the page does not scroll");

  const handle = await page.locator(".tl-handle-e").boundingBox();
  await page.mouse.move(handle.x + 6, handle.y + 6);
  await page.mouse.down();
  await page.mouse.move(handle.x - 900, handle.y + 6, { steps: 10 });
  await page.mouse.up();
  const [, , width] = await cropOf(page);
  assert.equal(width, 24);
  await page.screenshot({ path: join(artefacts, "image-editor-minimum.png") });
  await page.close();
});

test("a free crop's output is the crop: its ratio kept and never enlarged, unless a size is typed", async () => {
  const page = await openEditor("1000x500.png");
  const drag = async (selector, dx, dy) => {
    const handle = await page.locator(selector).boundingBox();
    await page.mouse.move(handle.x + 6, handle.y + 6);
    await page.mouse.down();
    await page.mouse.move(handle.x + 6 + dx, handle.y + 6 + dy, { steps: 5 });
    await page.mouse.up();
  };
  await drag(".tl-handle-se", -100, -40);
  const [, , width, height] = await cropOf(page);
  assert.ok(width < 1000 && height < 500, `cropped: ${width} x ${height}`);
  assert.deepEqual(await outputOf(page), [width, height], "the output is the crop's size");
  await page.mouse.move((await page.locator(".tl-editor-stage").boundingBox()).x + 200, (await page.locator(".tl-editor-stage").boundingBox()).y + 175);
  await page.mouse.wheel(0, -100);
  await page.waitForTimeout(50);
  const [, , zoomedW, zoomedH] = await cropOf(page);
  assert.deepEqual(await outputOf(page), [zoomedW, zoomedH], "the output follows the wheel");
  await page.fill(".tl-resize-w", "300");
  await page.fill(".tl-resize-h", "150");
  await drag(".tl-handle-e", -30, 0);
  assert.deepEqual(await outputOf(page), [300, 150], "a typed size is kept");
  await page.screenshot({ path: join(artefacts, "image-editor-free-crop.png") });
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("a format chosen in the comparison is remembered like the editor's own choice; its close reads the catalogue", async () => {
  const page = await openEditor("600x600.png");
  await page.evaluate(() => localStorage.removeItem("cms_image_editor_format"));
  await page.click(".tl-editor-compare");
  assert.equal(await page.locator(".tl-compare-close").textContent(), "✕ Close");
  await page.selectOption(".tl-compare-format", "webp");
  assert.equal(await page.evaluate(() => localStorage.getItem("cms_image_editor_format")), "webp");
  await page.click(".tl-compare-close");
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("a failed edit is said in words with its detail, and the editor stays open", async () => {
  const page = await openEditor("600x600.png", "", false, "ERR_PATH_NOT_ALLOWED: /etc/shadow");
  const said = new Promise((ok) => page.once("dialog", async (dialog) => { ok(dialog.message()); await dialog.accept(); }));
  await page.click(".tl-editor-apply");
  assert.equal(await said, "Failed to edit image: The program may not read or write this place. (/etc/shadow)");
  await page.waitForFunction(() => !document.querySelector(".tl-editor-apply").disabled);
  assert.equal(await page.locator(".tl-image-editor").count(), 1);
  assert.deepEqual(page.errors, []);
  await page.close();
});
