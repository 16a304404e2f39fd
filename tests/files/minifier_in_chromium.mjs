// Loads every page of a folder and its minified form in Chromium and compares
// what the browser builds and shows: the DOM (comments aside, white space
// compared exactly where it is preformatted and as collapsed runs elsewhere),
// the rendered text, computed styles and a screenshot.
//
// The screenshots may differ within one glyph's box and nowhere else: where a
// dropped comment joins two text runs into one, some fonts (DejaVu Sans Mono,
// the default monospace font of many Debian desktops) place a glyph a fraction
// of a pixel apart and anti-alias it differently. The text itself is compared
// exactly above, and anything that moves, adds or drops content shows outside
// such a box.
//
//   node minifier_in_chromium.mjs <minify filter program> <pages folder>

import { spawnSync } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';

const require = createRequire(import.meta.url);
const { chromium } = require('playwright-core');

const [filter, folder] = process.argv.slice(2);

function minify(html) {
  const run = spawnSync(filter, { input: html, maxBuffer: 64 << 20 });
  if (run.status !== 0) throw new Error(`minifier failed: ${run.stderr}`);
  return run.stdout.toString('utf8');
}

// Runs in the page: a description of everything the page's reader could see.
function describePage() {
  const exact = new Set(['pre', 'textarea', 'script', 'style', 'title', 'listing', 'xmp', 'noscript', 'svg', 'math']);
  function preformatted(element) {
    for (let e = element; e; e = e.parentElement) {
      if (exact.has(e.localName)) return true;
      const ws = getComputedStyle(e).whiteSpace;
      if (ws !== 'normal' && ws !== 'nowrap') return true;
    }
    return false;
  }
  function describe(node) {
    if (node.localName === 'style' && node.sheet) {
      // Style sheets are minified on purpose: compare what CSS made of them.
      return { tag: 'style', rules: [...node.sheet.cssRules].map((rule) => rule.cssText) };
    }
    const attributes = [...node.attributes].map((a) => `${a.name}=${a.value}`).sort();
    const children = [];
    let text = null;
    const flush = () => {
      if (text === null) return;
      children.push(preformatted(node) ? { text } : { text: text.replace(/[ \t\n\r\f]+/g, ' ') });
      text = null;
    };
    for (const child of node.childNodes) {
      if (child.nodeType === Node.TEXT_NODE || child.nodeType === Node.CDATA_SECTION_NODE) {
        text = (text ?? '') + child.data;
      } else if (child.nodeType === Node.ELEMENT_NODE) {
        flush();
        children.push(describe(child));
      }
      // Comments and processing instructions are what the minifier drops.
    }
    flush();
    const style = getComputedStyle(node);
    const after = getComputedStyle(node, '::after').content;
    return {
      tag: `${node.namespaceURI} ${node.localName}`,
      attributes,
      style: [style.color, style.margin, style.fontWeight, style.width, style.display, after],
      value: node.localName === 'textarea' ? node.value : undefined,
      children,
    };
  }
  return {
    mode: document.compatMode,
    title: document.title,
    text: document.body ? document.body.innerText : '',
    dom: describe(document.documentElement),
  };
}

// The largest box a glyph of the pages' fonts (16 px text) covers.
const GLYPH_BOX = { width: 16, height: 24 };

// Runs in the page: where two PNG screenshots (base64) differ, as the box that
// holds every differing pixel, or null when they are the same.
async function differingBox([first, second]) {
  async function pixels(base64) {
    const image = new Image();
    image.src = `data:image/png;base64,${base64}`;
    await image.decode();
    const canvas = document.createElement('canvas');
    canvas.width = image.width;
    canvas.height = image.height;
    const context = canvas.getContext('2d');
    context.drawImage(image, 0, 0);
    return context.getImageData(0, 0, image.width, image.height);
  }
  const [a, b] = await Promise.all([pixels(first), pixels(second)]);
  if (a.width !== b.width || a.height !== b.height) return { size: `${a.width}x${a.height} != ${b.width}x${b.height}` };
  let left = Infinity, top = Infinity, right = -1, bottom = -1, count = 0;
  for (let y = 0; y < a.height; y++) {
    for (let x = 0; x < a.width; x++) {
      const i = (y * a.width + x) * 4;
      if (a.data[i] === b.data[i] && a.data[i + 1] === b.data[i + 1] && a.data[i + 2] === b.data[i + 2] && a.data[i + 3] === b.data[i + 3]) continue;
      count += 1;
      left = Math.min(left, x); top = Math.min(top, y); right = Math.max(right, x); bottom = Math.max(bottom, y);
    }
  }
  if (count === 0) return null;
  return { count, left, top, width: right - left + 1, height: bottom - top + 1 };
}

// Null when the screenshots are the same but for one glyph's anti-aliasing.
// `scratch` is a blank page of its own: the pages under test may forbid images.
async function screenshotDifference(scratch, before, after) {
  if (before.equals(after)) return null;
  const box = await scratch.evaluate(differingBox, [before.toString('base64'), after.toString('base64')]);
  if (box === null) return null;
  if (box.size) return `the screenshots differ in size (${box.size})`;
  const where = `${box.count} pixels in ${box.width}x${box.height} at ${box.left},${box.top}`;
  if (box.width <= GLYPH_BOX.width && box.height <= GLYPH_BOX.height) {
    console.log(`     one glyph drawn differently (${where})`);
    return null;
  }
  return `the screenshots differ (${where})`;
}

function firstDifference(a, b, path = '') {
  if (typeof a !== 'object' || a === null || typeof b !== 'object' || b === null) {
    return a === b ? null : `${path}: ${JSON.stringify(a)} != ${JSON.stringify(b)}`;
  }
  const keys = new Set([...Object.keys(a), ...Object.keys(b)]);
  for (const key of keys) {
    const found = firstDifference(a[key], b[key], `${path}/${key}`);
    if (found) return found;
  }
  return null;
}

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'],
});
let failures = 0;
let shrunk = 0;
try {
  const page = await browser.newPage({ viewport: { width: 800, height: 600 } });
  const scratch = await browser.newPage();
  async function load(html) {
    await page.setContent(html, { waitUntil: 'load' });
    return { description: await page.evaluate(describePage), shot: await page.screenshot({ fullPage: true }) };
  }
  for (const name of readdirSync(folder).filter((n) => n.endsWith('.html')).sort()) {
    const original = readFileSync(join(folder, name), 'utf8');
    const minified = minify(original);
    if (minified.length < original.length) shrunk += 1;
    const before = await load(original);
    const after = await load(minified);
    const difference = firstDifference(before.description, after.description) ??
      (await screenshotDifference(scratch, before.shot, after.shot));
    if (difference) {
      failures += 1;
      console.log(`FAIL ${name}: ${difference}`);
    } else {
      console.log(`ok   ${name} (${original.length} -> ${minified.length} bytes)`);
    }
  }
} finally {
  await browser.close();
}
if (shrunk === 0) {
  console.log('FAIL the minifier shortened no page');
  failures += 1;
}
process.exit(failures === 0 ? 0 : 1);
