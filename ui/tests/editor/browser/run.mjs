// The rich-text editor's document-bound parts in Debian's Chromium: the two
// body forms, the search, the line diff and the preset toolbars, loaded as
// modules from the interface's sources through a loopback Vite server; and
// the editor itself, mounted alone, typed into key by key.
// Usage: node tests/editor/browser/run.mjs
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { createServer } from "vite";
import { svelte } from "@sveltejs/vite-plugin-svelte";
import { chromium } from "playwright-core";

import { followLoad, scaled } from "../../../../tests/time_scale.mjs";

const uiRoot = resolve(dirname(fileURLToPath(import.meta.url)), "../../..");
let server, context, page, profile, baseUrl;

before(async () => {
  server = await createServer({
    root: uiRoot, configFile: false, logLevel: "error", appType: "mpa", plugins: [svelte()],
    server: { host: "127.0.0.1", port: 0, hmr: false, ws: false },
  });
  await server.listen();
  const { port } = server.httpServer.address();
  profile = mkdtempSync(join(tmpdir(), "quorvane-editor-chromium-"));
  context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium", headless: true,
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"],
  });
  // The waits of an idle machine, on this one.
  followLoad(context, 30_000);
  await context.route(/^(?!http:\/\/127\.0\.0\.1)/, (route) => route.abort());
  page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  baseUrl = `http://127.0.0.1:${port}`;
  await page.goto(`${baseUrl}/tests/editor/browser/page.html`);
  await page.waitForFunction(() => window.__ready === true, null, { timeout: scaled(60_000) }).catch((e) => {
    throw new Error(`${e}: ${errors.join("; ")}`);
  });
});

after(async () => {
  await context?.close();
  await server?.close();
  if (profile) rmSync(profile, { recursive: true, force: true });
});

const HASH = "0123456789abcdef";
const PREVIEW = "asset://localhost/data/blog_site/assets/media/0123456789abcdef.png";

test("search counts case-insensitive, non-overlapping matches and skips editor furniture", async () => {
  const result = await page.evaluate(() => {
    const { findMatches, stepMatch } = window.__editor.search;
    const area = document.getElementById("area");
    area.innerHTML = '<p>ABCabc</p>';
    const plain = findMatches(area, "abc").length;
    area.innerHTML = '<p>aaaa <b>AbC</b></p><div class="tl-editor-only">abc</div><div data-editor-only="true">abc</div>';
    const overlap = findMatches(area, "aa").length;
    const furniture = findMatches(area, "  abc ").length;
    return { plain, overlap, furniture, blank: findMatches(area, "   ").length, wrap: [stepMatch(2, 2, true), stepMatch(1, 2, false), stepMatch(0, 0, true)] };
  });
  assert.deepEqual(result, { plain: 2, overlap: 2, furniture: 1, blank: 0, wrap: [1, 2, 0] });
});

// Stored forms that must come back unchanged through the editing area.
const ROUND_TRIPS = [
  `<p><img data-hash="${HASH}"></p>`,
  `<h2>Heading</h2><p>Some <b>bold</b>, <i>italic</i> and <a href="https://example.test/" target="_blank">a link</a>.</p>`,
  `<div class="tl-accordion-box tl-preset-block" data-preset-id="accordion"><div class="tl-accordion-header" onclick="this.parentNode.classList.toggle('is-open')"><span class="tl-accordion-title">Title</span></div><div class="tl-accordion-content"><p>Body</p></div></div><p><br></p>`,
  `<div class="tl-simple-list tl-preset-block" data-preset-id="simple_list" data-list-style="check" data-list-gap="6"><div class="tl-simple-list-content"><ul><li><span class="tl-check-mark">✓</span><span>One</span></li></ul></div></div><p><br></p>`,
  `<div class="tl-inline-toc-box tl-preset-block" data-preset-id="toc" data-toc-depth="h3" onmouseenter="window.__BUILD_INLINE_TOC__ &amp;&amp; window.__BUILD_INLINE_TOC__(this)"><h3 class="tl-toc-title">TOC</h3></div><p><br></p>`,
  `<p><img data-hash="${HASH}" style="width: 300px; aspect-ratio: 4 / 3; height: auto;" alt="x.png"></p>`,
  `<p>Text with a <span style="font-size: 20px;">large</span> word</p><ul><li>one</li></ul>`,
];

test("prepare and serialise give the stored form back for each kind of body", async () => {
  const rows = await page.evaluate(({ bodies, HASH, PREVIEW }) => {
    const { prepareContent, serialiseContent } = window.__editor.forms;
    const ctx = { t: (k) => k, resolvePreviewSrc: (h) => (h === HASH ? PREVIEW : ""), appDataAssetBase: "", site: "site" };
    const area = document.getElementById("area");
    return bodies.map((body) => {
      const shown = prepareContent(body, ctx);
      area.innerHTML = shown;
      return { body, back: serialiseContent(area), handlersRun: /\son[a-z]+=/.test(shown) };
    });
  }, { bodies: ROUND_TRIPS, HASH, PREVIEW });
  for (const row of rows) {
    assert.equal(row.back, row.body);
    assert.equal(row.handlersRun, false, `the shown form carries no live handler: ${row.body}`);
  }
});

test("the shown form fills addresses and texts and drops editing parts; the stored form drops furniture", async () => {
  const out = await page.evaluate(({ HASH, PREVIEW }) => {
    const { prepareContent, serialiseContent } = window.__editor.forms;
    const ctx = { t: (k) => (k === "LABEL_X" ? "Shown text" : ""), resolvePreviewSrc: (h) => (h === HASH ? PREVIEW : ""), appDataAssetBase: "asset://localhost/data", site: "site" };
    const area = document.getElementById("area");
    const shown = prepareContent(`<p>{{trans.t('LABEL_X')}} {{trans.t("LABEL_NONE_HERE")}}</p><!-- EDITOR_UI --><div>panel</div><!-- /EDITOR_UI --><p><img data-hash="${HASH}"><img src="/img/${HASH}_large.webp"><img src="https://cdn.test/a.png"></p><div class="tl-app-embed-block"><iframe style="height: 300px"></iframe></div>`, ctx);
    area.innerHTML = shown;
    const images = [...area.querySelectorAll("img")].map((i) => [i.getAttribute("src"), i.getAttribute("data-filename")]);
    const bars = area.querySelectorAll(".tl-app-embed-block > .tl-editor-only").length;
    // Editing commands can leave a block inside a paragraph, which the HTML parser never would.
    const paragraph = document.createElement("p");
    paragraph.innerHTML = '<div class="tl-inline-color-box tl-preset-block active-editing-block" contenteditable="false" style="outline: 2px solid red;">box</div>';
    area.append(paragraph);
    area.insertAdjacentHTML("beforeend", '<span class="tl-block-btn-del">x</span>');
    return { text: area.querySelector("p").textContent, panel: shown.includes("panel"), images, bars, stored: serialiseContent(area) };
  }, { HASH, PREVIEW });
  assert.equal(out.text, "Shown text LABEL_NONE_HERE");
  assert.equal(out.panel, false);
  assert.deepEqual(out.images, [[PREVIEW, null], [`asset://localhost/data/blog_site/assets/media/${HASH}.jpg`, `${HASH}.jpg`], ["https://cdn.test/a.png", null]]);
  assert.equal(out.bars, 1);
  assert.equal(out.stored,
    `<p>Shown text LABEL_NONE_HERE</p><p><img data-hash="${HASH}"><img data-hash="${HASH}"><img src="https://cdn.test/a.png"></p>`
    + `<div class="tl-app-embed-block"><iframe style="height: 300px"></iframe></div><div class="tl-inline-color-box tl-preset-block">box</div>`);
});

// Bodies whose handlers would fire, and frames that would run, if the editor
// ever let them: each must stay inert while shown and serialised (twice, as
// on two key presses), and come back as written.
const LIVE_BODIES = [
  `<p><img src="x:broken" onerror="window.__fired.push('img')"></p>`,
  `<details open="" ontoggle="window.__fired.push('details')"><summary>More</summary>Text</details>`,
  `<p><video src="x:broken" onerror="window.__fired.push('video')"></video></p>`,
  `<svg onload="window.__fired.push('svg')"><rect width="4" height="4"></rect></svg>`,
  `<p><img src="x:broken" data-tl-inert-onerror="window.__fired.push('parked')"></p>`,
  `<iframe src="https://player.test/embed/1"></iframe>`,
  `<iframe srcdoc="frame text" sandbox="allow-forms"></iframe>`,
];

test("a body's handlers stay inert while shown and serialised; its frames are shown sandboxed and stored as written", async () => {
  const out = await page.evaluate(async (bodies) => {
    const { prepareContent, serialiseContent, SHOWN_FRAME_SANDBOX } = window.__editor.forms;
    const ctx = { t: (k) => k, resolvePreviewSrc: () => "", appDataAssetBase: "", site: "site" };
    const area = document.getElementById("area");
    window.__fired = [];
    const rows = bodies.map((body) => {
      area.innerHTML = prepareContent(body, ctx);
      const sandboxes = [...area.querySelectorAll("iframe")].map((f) => f.getAttribute("sandbox"));
      serialiseContent(area);
      return { body, back: serialiseContent(area), sandboxes };
    });
    // Error and toggle events are queued as tasks: a control image of this
    // document that fails the same way has had its event once they have run.
    await new Promise((done) => {
      const control = document.createElement("img");
      control.addEventListener("error", () => setTimeout(done, 0));
      control.src = "x:broken";
    });
    await new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0)));
    return { rows, fired: window.__fired, shownSandbox: SHOWN_FRAME_SANDBOX };
  }, LIVE_BODIES);
  assert.deepEqual(out.fired, []);
  for (const row of out.rows) {
    assert.equal(row.back, row.body.replace("data-tl-inert-onerror", "onerror"));
    for (const sandbox of row.sandboxes) assert.equal(sandbox, out.shownSandbox, row.body);
  }
  assert.equal(out.shownSandbox.includes("allow-same-origin") || out.shownSandbox.includes("allow-top-navigation"), false);
});

test("the line diff keeps common lines and, on a tie, lists the removed line before the added one", async () => {
  const out = await page.evaluate(() => {
    const { lineDiff } = window.__editor.diff;
    return [lineDiff("a\nb", "a\nc"), lineDiff("x", "y"), lineDiff("a\nb\nc", "a\nc")];
  });
  assert.deepEqual(out[0], [{ type: "unchanged", text: "a" }, { type: "removed", text: "b" }, { type: "added", text: "c" }]);
  assert.deepEqual(out[1], [{ type: "removed", text: "x" }, { type: "added", text: "y" }]);
  assert.deepEqual(out[2], [{ type: "unchanged", text: "a" }, { type: "removed", text: "b" }, { type: "unchanged", text: "c" }]);
});

test("a simple list switched to check marks and back keeps its items", async () => {
  const out = await page.evaluate(() => {
    const { rebuildSimpleList } = window.__editor.presets;
    const area = document.getElementById("area");
    area.innerHTML = '<div class="tl-simple-list tl-preset-block" data-list-style="dot" data-list-gap="6" data-list-font-size="16"><div class="tl-simple-list-content"><ul><li>One</li><li><b>Two</b></li><li>Three</li></ul></div></div>';
    const box = area.firstElementChild;
    const texts = () => [...box.querySelectorAll("li")].map((li) => li.textContent);
    box.setAttribute("data-list-style", "check");
    rebuildSimpleList(box);
    const checked = { texts: texts(), marks: box.querySelectorAll(".tl-check-mark").length, bold: !!box.querySelector("li b") };
    box.setAttribute("data-list-style", "number");
    rebuildSimpleList(box);
    const numbered = { tag: box.querySelector("ol, ul").tagName, marks: box.querySelectorAll(".tl-check-mark").length, texts: texts(), gap: [...box.querySelectorAll("li")].map((li) => li.style.marginBottom) };
    return { checked, numbered };
  });
  assert.deepEqual(out.checked, { texts: ["✓One", "✓Two", "✓Three"], marks: 3, bold: true });
  assert.deepEqual(out.numbered, { tag: "OL", marks: 0, texts: ["One", "Two", "Three"], gap: ["6px", "6px", ""] });
});

test("the table of contents follows its depth and skips its own title", async () => {
  const out = await page.evaluate(() => {
    const { buildInlineToc } = window.__editor.presets;
    const area = document.getElementById("area");
    area.innerHTML = '<h2>A</h2><h3>A.1</h3><h4>A.1.a</h4><div class="tl-inline-toc-box" data-toc-depth="h3"><h3 class="tl-toc-title">TOC</h3><div class="tl-toc-content"></div></div><h2 id="b">B</h2>';
    const box = area.querySelector(".tl-inline-toc-box");
    const links = () => [...box.querySelectorAll(".tl-toc-content a")].map((a) => a.getAttribute("href") + " " + a.textContent);
    buildInlineToc(box);
    const h3 = links();
    box.setAttribute("data-toc-depth", "h2");
    buildInlineToc(box);
    const h2 = links();
    box.setAttribute("data-toc-depth", "h4");
    buildInlineToc(box);
    const h4 = links().length;
    area.innerHTML = '<p>none</p><div class="tl-inline-toc-box"><div class="tl-toc-content"></div></div>';
    buildInlineToc(area.querySelector(".tl-inline-toc-box"), "No headings found");
    return { h3, h2, h4, empty: area.querySelector(".tl-toc-content").textContent };
  });
  assert.deepEqual(out.h3, ["#inline-toc-heading-0 A", "#inline-toc-heading-1 A.1", "#b B"]);
  assert.deepEqual(out.h2, ["#inline-toc-heading-0 A", "#b B"]);
  assert.equal(out.h4, 4);
  assert.equal(out.empty, "No headings found");
});

test("a page whose article holds the table-of-contents box builds it on load and again when the pointer enters it", async () => {
  const { renderArticleBody } = await server.ssrLoadModule("/src/site/articleBody.ts");
  const box = '<div class="tl-inline-toc-box tl-preset-block" data-preset-id="toc" data-toc-depth="h3" onmouseenter="window.__BUILD_INLINE_TOC__ &amp;&amp; window.__BUILD_INLINE_TOC__(this)">' +
    '<h3 class="tl-toc-title">TOC</h3><div class="tl-toc-content"><p>stored</p></div></div>';
  const env = { t: (key) => (key === "LABEL_TOC_EMPTY_PRESET" ? "Nothing here" : key) };
  const render = (content) => renderArticleBody('<div class="post-body">{{ARTICLE_CONTENT}}</div>', "", "T", content, "", null, { block_layout_order: '["content"]' }, null, env);
  assert.equal(render("<h2>No box</h2>").includes("<script"), false, "a body without the box carries no script");
  const tab = await context.newPage();
  try {
    await tab.setContent(`<!doctype html><html><body>${render(`${box}<h2>First</h2><h3>Inner</h3>`)}</body></html>`, { waitUntil: "load" });
    const links = () => tab.evaluate(() => [...document.querySelectorAll(".tl-toc-content a")].map((a) => a.textContent));
    const onLoad = await links();
    await tab.evaluate(() => document.querySelector(".post-body").insertAdjacentHTML("beforeend", "<h2>Added later</h2>"));
    await tab.hover(".tl-inline-toc-box");
    const afterHover = await links();
    const placement = await tab.evaluate(() => ({
      insideBody: document.querySelectorAll(".post-body script").length,
      published: typeof window.__BUILD_INLINE_TOC__,
    }));
    await tab.evaluate(() => document.querySelectorAll(".post-body h2, .post-body h3:not(.tl-toc-title)").forEach((h) => h.remove()));
    await tab.hover("body", { position: { x: 1, y: 1 } }).catch(() => {});
    await tab.evaluate(() => window.__BUILD_INLINE_TOC__(document.querySelector(".tl-inline-toc-box")));
    const empty = await tab.evaluate(() => document.querySelector(".tl-toc-content").textContent);
    assert.deepEqual({ onLoad, afterHover, placement, empty }, {
      onLoad: ["First", "Inner"], afterHover: ["First", "Inner", "Added later"], placement: { insideBody: 0, published: "function" }, empty: "Nothing here",
    });
  } finally {
    await tab.close();
  }
});

test("an inserted preset puts only its first element after the caret's paragraph, and the area tidies itself", async () => {
  const out = await page.evaluate(() => {
    const { insertElement, tidyArea } = window.__editor.richText;
    const area = document.getElementById("area");
    area.innerHTML = "<p>first</p><p>second</p>";
    const caret = document.createRange();
    caret.setStart(area.firstChild.firstChild, 2);
    const ctx = { t: (k) => k, resolvePreviewSrc: () => "", appDataAssetBase: "", site: "s" };
    insertElement(area, '<!-- EDITOR_UI --><div class="bar">x</div><!-- /EDITOR_UI --><div class="tl-inline-color-box tl-preset-block" data-preset-id="textbox">box</div><script>1</script><p>dropped</p>', ctx, caret);
    const afterInsert = area.innerHTML;
    const caretIn = document.getSelection().anchorNode === area.children[2];
    area.innerHTML = '<h2> &nbsp;\u200b</h2><h3><img data-hash="0123456789abcdef"></h3><div class="tl-inline-color-box tl-preset-block">box</div>';
    tidyArea(area);
    return { afterInsert, caretIn, tidied: area.innerHTML };
  });
  assert.equal(out.afterInsert, '<p>first</p><div class="tl-inline-color-box tl-preset-block" data-preset-id="textbox" contenteditable="false">box</div><p><br></p><p>second</p>');
  assert.equal(out.caretIn, true);
  assert.equal(out.tidied, '<h3><img data-hash="0123456789abcdef"></h3><div class="tl-inline-color-box tl-preset-block">box</div><p><br></p>');
});

test("an image inserted below the visible part of a long text is scrolled into view", async () => {
  const out = await page.evaluate(() => {
    const { insertElement, revealInserted } = window.__editor.richText;
    const area = document.getElementById("area");
    const before = area.getAttribute("style");
    area.setAttribute("style", "height:200px; overflow:auto;");
    area.innerHTML = Array.from({ length: 40 }, (_, i) => `<p>line ${i}</p>`).join("");
    area.scrollTop = 0;
    const caret = document.createRange();
    caret.setStart(area.lastChild.firstChild, 2);
    const ctx = { t: (k) => k, resolvePreviewSrc: () => "", appDataAssetBase: "", site: "s" };
    const image = insertElement(area, '<img data-hash="0123456789abcdef" width="120" height="80" alt="">', ctx, caret);
    revealInserted(image);
    const shown = image.getBoundingClientRect().bottom <= area.getBoundingClientRect().bottom + 1 && area.scrollTop > 0;
    if (before === null) area.removeAttribute("style"); else area.setAttribute("style", before);
    area.innerHTML = "";
    return { shown };
  });
  assert.equal(out.shown, true);
});

test("pasted HTML and preset toolbars lose scripts and handlers", async () => {
  const out = await page.evaluate(() => {
    const { cleanPastedHtml, cleanToolbarHtml } = window.__editor.insertions;
    return {
      pasted: cleanPastedHtml('<p onclick="x()">hi<img src=x onerror="window.__ran=1"><script>window.__ran=2</script><iframe src="https://x.test"></iframe></p>'),
      toolbar: cleanToolbarHtml('<div class="tl-color-toolbar tl-editor-only" contenteditable="false"><button data-tl-action="color" data-bg="#fff" onclick="alert(1)">c</button><script>1</script></div>'),
    };
  });
  assert.equal(out.pasted, '<p>hi<img src="x"></p>');
  assert.equal(out.toolbar, '<div class="tl-color-toolbar tl-editor-only" contenteditable="false"><button data-tl-action="color" data-bg="#fff">c</button></div>');
});

test("a box a toolbar sends back is cleaned like pasted HTML and stays one box of its preset", async () => {
  const out = await page.evaluate(() => {
    const { cleanToolbarBox } = window.__editor.toolbarFrame;
    return [
      cleanToolbarBox('<div class="tl-preset-block active-editing-block" data-preset-id="mine" style="background: red" onclick="x()"><style>body{display:none}</style><p onmouseover="y()">Hi<script>z()</script></p><button>b</button></div><p>after</p>', "mine"),
      cleanToolbarBox('<div data-preset-id="other" data-tl-inert-onclick="x()"><img src="x" data-tl-inert-onerror="y()"><iframe data-tl-shown-sandbox="" src="https://x.test"></iframe></div>', "mine"),
      cleanToolbarBox("just text", "mine"),
      // The box's own sheet stays as it was, whatever the frame sends in its place.
      cleanToolbarBox('<div data-preset-id="mine"><style>.mine{color:red} body{display:none}</style><p>Hi</p><style>html{filter:invert(1)}</style></div>', "mine", [".mine{color:red}"]),
    ];
  });
  assert.deepEqual(out, [
    '<div class="tl-preset-block" data-preset-id="mine" style="background: red"><p>Hi</p>b</div>',
    '<div data-preset-id="mine" class="tl-preset-block"><img src="x"></div>',
    null,
    '<div data-preset-id="mine" class="tl-preset-block"><style>.mine{color:red}</style><p>Hi</p></div>',
  ]);
});

test("a toolbar's box leaves the rest of the window's look alone", async () => {
  const out = await page.evaluate(() => {
    const { cleanToolbarBox, sheetsOf } = window.__editor.toolbarFrame;
    const holder = document.createElement("div");
    holder.innerHTML = '<div class="tl-preset-block" data-preset-id="mine"><style>.mine-text{font-weight:700}</style><p class="mine-text">Hi</p></div><p id="outside">outside</p>';
    document.body.append(holder);
    const box = holder.firstElementChild;
    const sent = '<div data-preset-id="mine"><style>#outside{display:none} .mine-text{font-weight:700}</style><p class="mine-text">Changed</p></div>';
    box.outerHTML = cleanToolbarBox(sent, "mine", sheetsOf(box));
    const result = {
      outside: getComputedStyle(document.getElementById("outside")).display,
      own: getComputedStyle(holder.querySelector(".mine-text")).fontWeight,
      text: holder.querySelector(".mine-text").textContent,
    };
    holder.remove();
    return result;
  });
  assert.deepEqual(out, { outside: "block", own: "700", text: "Changed" });
});

test("a toolbar frame gives its script the copy of the box and reports what the script made of it", async () => {
  const messages = await page.evaluate(async () => {
    const { toolbarFrameDocument, readToolbarMessage } = window.__editor.toolbarFrame;
    const box = '<div class="tl-preset-block" data-preset-id="mine" style="background: white"><p>Text</p></div>';
    const run = (script) => new Promise((resolve) => {
      const frame = document.createElement("iframe");
      frame.sandbox = "allow-scripts";
      const seen = [];
      const onMessage = (event) => {
        if (event.source !== frame.contentWindow) return;
        const message = readToolbarMessage(event.data);
        if (message && message.type !== "tl-preset-toolbar-size") seen.push(message);
        if (seen.length === 1) setTimeout(() => { window.removeEventListener("message", onMessage); frame.remove(); resolve(seen); }, 100);
      };
      window.addEventListener("message", onMessage);
      frame.srcdoc = toolbarFrameDocument(`<button id="b">Red</button><script>${script}<\/script>`, box);
      document.body.append(frame);
    });
    return [
      // Found as the marked box of its preset, then changed twice in one task: one report.
      await run('var box = document.querySelector(\'[data-preset-id="mine"].active-editing-block\'); box.style.background = "red"; box.querySelector("p").textContent = "Changed";'),
      await run("window.__ACTIVE_EDITING_BOX__.remove();"),
    ];
  });
  assert.deepEqual(messages, [
    [{ type: "tl-preset-box-changed", html: '<div class="tl-preset-block active-editing-block" data-preset-id="mine" style="background: red;"><p>Changed</p></div>' }],
    [{ type: "tl-preset-box-removed" }],
  ]);
});

test("a box's swaps are undone one at a time and redone, until the area is edited", async () => {
  const out = await page.evaluate(() => {
    const { BlockHistory, historyKey } = window.__editor.blockHistory;
    const { preparedBlock } = window.__editor.richText;
    const area = document.getElementById("area");
    area.innerHTML = '<p>Before</p><div class="tl-preset-block" data-preset-id="mine" style="background: white;"><style>.x{}</style><p>Old</p></div><p>After</p>';
    const ctx = { t: (k) => k, resolvePreviewSrc: () => "", appDataAssetBase: "", site: "s" };
    const history = new BlockHistory();
    const states = [];
    const old = area.querySelector(".tl-preset-block");
    const red = preparedBlock(document, '<div class="tl-preset-block" data-preset-id="mine" style="background: red;" onclick="x()"><style>.x{}</style><p>Red</p></div>', ctx);
    history.swap(old, red);
    states.push(area.innerHTML);
    history.swap(red, null);
    states.push(area.innerHTML);
    states.push([history.undo() === red, area.innerHTML]);
    states.push([history.undo() === old, area.innerHTML]);
    states.push([history.undo(), history.canUndo, history.canRedo]);
    states.push([history.redo() === red, area.innerHTML]);
    history.edited();
    states.push([history.canUndo, history.canRedo]);
    const keys = [
      { key: "z", ctrlKey: true }, { key: "Z", ctrlKey: true, shiftKey: true }, { key: "y", metaKey: true }, { key: "z" }, { key: "z", ctrlKey: true, altKey: true },
    ].map((e) => historyKey({ ctrlKey: false, metaKey: false, shiftKey: false, altKey: false, ...e }));
    return { states, keys };
  });
  const red = '<p>Before</p><div class="tl-preset-block" data-preset-id="mine" style="background: red;" data-tl-inert-onclick="x()" contenteditable="false"><style>.x{}</style><p>Red</p></div><p>After</p>';
  const old = '<p>Before</p><div class="tl-preset-block" data-preset-id="mine" style="background: white;"><style>.x{}</style><p>Old</p></div><p>After</p>';
  assert.deepEqual(out.states, [
    red,
    "<p>Before</p><p>After</p>",
    [true, red],
    [true, old],
    [null, false, true],
    [true, red],
    [false, false],
  ]);
  assert.deepEqual(out.keys, ["undo", "redo", "redo", null, null]);
});

// A page of its own for a mounted view, with the errors it throws.
async function openComponentPage() {
  const view = await context.newPage();
  const errors = [];
  view.on("pageerror", (e) => errors.push(String(e)));
  await view.goto(`${baseUrl}/tests/editor/browser/editor-page.html`);
  await view.waitForFunction(() => window.__ready === true, null, { timeout: scaled(60_000) });
  return { page: view, errors };
}

test("typing key by key keeps every space, on screen and in the stored body", async () => {
  const { page: editor, errors } = await openComponentPage();
  await editor.evaluate(() => window.__mountEditor("<h2>Heading</h2><p>First</p>"));
  await editor.click(".tl-classic-editor p");
  await editor.keyboard.press("End");
  // Copies of the whole area are what building the stored form costs: typing
  // must make none, the reads after it one.
  await editor.evaluate(() => {
    const area = document.querySelector(".tl-classic-editor");
    const clone = Node.prototype.cloneNode;
    window.__areaCopies = 0;
    Node.prototype.cloneNode = function (deep) {
      if (this === area && deep) window.__areaCopies += 1;
      return clone.call(this, deep);
    };
    const importNode = Document.prototype.importNode;
    Document.prototype.importNode = function (node, deep) {
      if (node === area && deep) window.__areaCopies += 1;
      return importNode.call(this, node, deep);
    };
  });
  const typed = " two words  and a double space ";
  for (const key of typed) await editor.keyboard.press(key === " " ? "Space" : key);
  await editor.keyboard.press("Enter");
  for (const key of "new line") await editor.keyboard.press(key === " " ? "Space" : key);
  const out = await editor.evaluate(() => {
    const whileTyping = window.__areaCopies;
    const stored = window.__editorStore.editedContent.replace(/&nbsp;/g, " ");
    const again = window.__editorStore.editedContent.replace(/&nbsp;/g, " ");
    return {
      shown: [...document.querySelectorAll(".tl-classic-editor p")].map((p) => p.textContent.replace(/\u00a0/g, " ")),
      stored, again, whileTyping, afterReads: window.__areaCopies,
    };
  });
  await editor.close();
  assert.deepEqual(errors, []);
  assert.deepEqual(out.shown, [`First${typed}`, "new line"]);
  assert.equal(out.stored, `<h2>Heading</h2><p>First${typed}</p><p>new line</p>`);
  assert.equal(out.again, out.stored);
  assert.ok(out.whileTyping <= 1, `the stored form was built ${out.whileTyping} times while typing`);
  assert.equal(out.afterReads, out.whileTyping + 1, "two reads after typing build the stored form once");
});

test("the cross of a selected full-width image stays inside the editing box, beside its round handle", async () => {
  const { page: editor, errors } = await openComponentPage();
  const image = (width) => `<p><img src="data:image/gif;base64,R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==" style="width:${width}; height:60px" alt=""></p>`;
  const handles = async (width) => {
    await editor.evaluate((body) => window.__mountEditor(body), image(width));
    await editor.click(".tl-classic-editor img");
    await editor.waitForSelector(".tl-media-delete-btn", { timeout: scaled(10_000) });
    return editor.evaluate(() => {
      const box = document.querySelector(".tl-editor-scroll");
      const visibleRight = box.getBoundingClientRect().left + box.clientWidth;
      const cross = document.querySelector(".tl-media-delete-btn").getBoundingClientRect();
      const round = document.querySelector(".tl-media-resize-handle").getBoundingClientRect();
      return { inside: cross.right <= visibleRight, apart: cross.right <= round.left || cross.left >= round.right };
    });
  };
  assert.deepEqual(await handles("100%"), { inside: true, apart: true }, "beside a full-width image");
  assert.deepEqual(await handles("120px"), { inside: true, apart: true }, "beside a small image");
  await editor.close();
  assert.deepEqual(errors, []);
});

test("a long body scrolls in a pane that its content neither sizes nor lays out, and typing at its end stays in view", async () => {
  const { page: editor, errors } = await openComponentPage();
  const pane = () => editor.evaluate(() => {
    const box = document.querySelector(".tl-editor-scroll");
    const { x, y, width, height } = box.getBoundingClientRect();
    // A click below a short body lands in the area only while the area fills the pane.
    const below = document.elementFromPoint(x + width / 2, y + height - 25);
    return {
      rect: [x, y, width, height].map(Math.round), scrolls: box.scrollHeight > box.clientHeight + 1000, contain: getComputedStyle(box).contain,
      clickBelowInArea: !!below?.closest(".tl-classic-editor"),
    };
  });
  await editor.evaluate(() => window.__mountEditor("<p>Short</p>"));
  const short = await pane();
  assert.equal(short.clickBelowInArea, true, "the area fills the pane below a short body");
  await editor.evaluate(() => window.__mountEditor(Array.from({ length: 400 }, (_, i) => `<p>Paragraph ${i} of a long body, long enough to scroll.</p>`).join("")));
  const long = await pane();
  // A key lays out the pane alone only when its size and its layout are
  // both held in it; otherwise the page's columns measure the whole body again.
  assert.match(long.contain, /strict|size.*layout|layout.*size/, `the editing pane's containment is "${long.contain}"`);
  assert.deepEqual(long.rect, short.rect, "the pane keeps its box whatever it holds");
  assert.equal(long.scrolls, true);

  await editor.click(".tl-classic-editor p:last-child");
  await editor.keyboard.press("Control+End");
  for (const key of " end") await editor.keyboard.press(key === " " ? "Space" : key);
  const out = await editor.evaluate(() => {
    const box = document.querySelector(".tl-editor-scroll").getBoundingClientRect();
    const caret = document.getSelection().getRangeAt(0).getBoundingClientRect();
    return { inView: caret.top >= box.top && caret.bottom <= box.bottom, stored: window.__editorStore.editedContent.replace(/&nbsp;/g, " ").slice(-60) };
  });
  await editor.close();
  assert.deepEqual(errors, []);
  assert.equal(out.inView, true, "the caret at the end of the body is scrolled into the pane");
  assert.match(out.stored, /Paragraph 399 of a long body, long enough to scroll\. end<\/p>$/);
});

test("the list's pager: a button per page, bounds and lasting loads disable, a switch touches two buttons", async () => {
  const { page: list, errors } = await openComponentPage();
  await list.evaluate(() => window.__mountList(25));
  const state = () => list.evaluate(() => {
    const buttons = [...document.querySelectorAll(".tl-paging button")];
    return {
      labels: buttons.map((b) => b.dataset.page),
      disabled: buttons.filter((b) => b.matches(":disabled")).map((b) => b.dataset.page),
      active: buttons.filter((b) => b.classList.contains("active")).map((b) => b.dataset.page),
      rows: document.querySelectorAll(".tl-list-row").length,
      look: getComputedStyle(document.querySelector(".tl-paging-buttons")).opacity,
    };
  });
  assert.deepEqual(await state(), { labels: ["prev", "1", "2", "3", "next"], disabled: ["prev"], active: ["1"], rows: 10, look: "1" });

  // A quick load never disables the pager: all its buttons would restyle
  // twice for nothing, the store ignoring a second load meanwhile.
  await list.evaluate(() => {
    window.__fieldsetChanges = 0;
    new MutationObserver((records) => (window.__fieldsetChanges += records.length))
      .observe(document.querySelector(".tl-paging-buttons"), { attributes: true, attributeFilter: ["disabled"] });
  });
  await list.click('[data-page="2"]');
  await list.waitForFunction(() => document.querySelector(".tl-list-row")?.dataset.articleId === "11" && !document.querySelector(".tl-paging[data-loading]"));
  assert.equal(await list.evaluate(() => window.__fieldsetChanges), 0);
  await list.click('[data-page="1"]');
  await list.waitForFunction(() => document.querySelector(".tl-list-row")?.dataset.articleId === "1" && !document.querySelector(".tl-paging[data-loading]"));

  // A held load: every button becomes disabled at once when it lasts, the
  // pager looks so a little later; the switch then changes the class of two
  // page buttons and nothing else among them.
  await list.evaluate(() => {
    window.__holdLoads = true;
    window.__pagerChanges = [];
    new MutationObserver((records) => {
      for (const r of records) if (r.target.closest?.("[data-page]") || r.type === "childList") window.__pagerChanges.push(`${r.type} ${r.target.dataset?.page ?? ""} ${r.attributeName ?? ""}`.trim());
    }).observe(document.querySelector(".tl-paging-buttons"), { subtree: true, childList: true, attributes: true, characterData: true });
  });
  await list.click('[data-page="3"]');
  await list.waitForFunction(() => document.querySelector(".tl-paging-buttons").disabled, null, { timeout: scaled(5_000) });
  const loading = await state();
  assert.deepEqual(loading.disabled, loading.labels);
  await list.waitForFunction(() => getComputedStyle(document.querySelector(".tl-paging-buttons")).opacity === "0.5", null, { timeout: scaled(5_000) });
  await list.evaluate(() => { window.__holdLoads = false; window.__releaseLoad(); });
  await list.waitForFunction(() => document.querySelectorAll(".tl-list-row").length === 5);
  assert.deepEqual(await state(), { labels: ["prev", "1", "2", "3", "next"], disabled: ["next"], active: ["3"], rows: 5, look: "1" });
  const changes = await list.evaluate(() => window.__pagerChanges.filter((c) => !/^attributes (prev|next) disabled$/.test(c)));
  assert.deepEqual(changes.sort(), ["attributes 1 class", "attributes 3 class"]);
  await list.close();
  assert.deepEqual(errors, []);
});
