// The built-in blocks and themes on generated pages in Debian's Chromium. The
// pages come from the real page assembly (loaded through Vite's module
// loader) and are served from loopback together with a fake of the Worker's
// comment and contact routes. Usage: node tests/blocks/browser.mjs [artefact folder]
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createServer as createHttpServer } from "node:http";
import { mkdtempSync, mkdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { createServer as createViteServer } from "vite";

const here = dirname(fileURLToPath(import.meta.url));
const uiRoot = resolve(here, "../..");
const artefacts = resolve(process.argv[2] || process.env.BLOCKS_ARTIFACT_DIR || join(uiRoot, "..", "build", "blocks-browser"));

const pages = new Map(); // path -> html
const fake = { comments: [], posts: [], forms: [], gets: [] };
let server, baseUrl, context, profile, site;

function seedComments(projectId, articleId) {
  const at = (n) => 1765000000 + n * 60;
  const top = (id, name, content) => ({ id, project_id: projectId, article_id: articleId, author_name: name, content, created_at: at(id), parent_id: null });
  const reply = (id, parent, name, content) => ({ ...top(id, name, content), parent_id: parent });
  fake.comments = [
    top(1, "Ann", "first"), top(2, "Ben", "second"), top(3, "Cy", "third"), top(4, "Di", "fourth"), top(5, "Ed", "fifth"),
    top(6, "Flo", "line one\nline two"), top(7, '<img src=x onerror="window.__pwned=1">', "<b>not bold</b>"),
    reply(8, 7, "Early", "older reply"), reply(9, 7, "Late", "newer reply"), reply(10, 3, "Re3", "reply to third"), reply(11, 1, "Orphan", "reply to first"),
  ];
}

function commentsAnswer(query) {
  const limit = Number(query.get("limit")) || 50;
  const lastId = Number(query.get("last_id")) || 0;
  const mine = fake.comments.filter((c) => c.project_id === Number(query.get("project_id")) && c.article_id === Number(query.get("article_id")));
  const parents = mine.filter((c) => c.parent_id === null && (lastId === 0 || c.id < lastId)).sort((a, b) => b.id - a.id).slice(0, limit);
  // The first page also carries a reply whose parent is only on a later page.
  const ids = new Set(parents.map((c) => c.id));
  const replies = mine.filter((c) => c.parent_id !== null && (ids.has(c.parent_id) || lastId === 0)).sort((a, b) => b.id - a.id);
  return [...parents, ...replies].map(({ id, author_name, content, created_at, parent_id }) => ({ id, author_name, content, created_at, parent_id }));
}

function readJson(req) {
  return new Promise((ok) => {
    let body = "";
    req.on("data", (chunk) => (body += chunk));
    req.on("end", () => {
      try { ok(JSON.parse(body)); } catch { ok(null); }
    });
  });
}

async function handle(req, res) {
  const url = new URL(req.url, "http://x");
  const json = (status, value) => res.writeHead(status, { "content-type": "application/json" }).end(JSON.stringify(value));
  if (url.pathname === "/api/comments" && req.method === "GET") {
    fake.gets.push(Object.fromEntries(url.searchParams));
    return json(200, commentsAnswer(url.searchParams));
  }
  if (url.pathname === "/api/comments" && req.method === "POST") {
    const body = await readJson(req);
    if (!body || !body.project_id || !body.article_id || !body.author_name || !body.content) return json(400, { error: "Missing fields" });
    if (body.author_name === "Mallory") return res.writeHead(500, { "content-type": "text/plain" }).end("database is locked");
    fake.posts.push(body);
    const id = Math.max(...fake.comments.map((c) => c.id)) + 1;
    fake.comments.push({ id, project_id: body.project_id, article_id: body.article_id, author_name: body.author_name, content: body.content, created_at: 1765100000, parent_id: body.parent_id ?? null });
    return json(200, { success: true });
  }
  if (url.pathname === "/api/custom-comments" && req.method === "POST") {
    const body = await readJson(req);
    if (!body || !body.project_id || !body.content) return json(400, { error: "Missing fields" });
    fake.forms.push(body);
    return json(200, { success: true });
  }
  const path = url.pathname.endsWith("/") ? url.pathname : url.pathname + "/";
  const html = pages.get(path);
  if (html === undefined) return res.writeHead(404, { "content-type": "text/plain" }).end("not found");
  res.writeHead(200, { "content-type": "text/html; charset=utf-8" }).end(html);
}

before(async () => {
  mkdirSync(artefacts, { recursive: true });
  const vite = await createViteServer({
    root: uiRoot, configFile: false, logLevel: "error", appType: "custom",
    server: { middlewareMode: true, hmr: false, watch: null }, optimizeDeps: { noDiscovery: true, include: [] },
  });
  try {
    const mod = await vite.ssrLoadModule("/tests/blocks/pages.ts");
    const quiet = console.log;
    console.log = () => {};
    try {
      site = mod.blockSite();
      pages.set("/post/", await mod.pageOf("post", "wp-like", { site }));
      const variant = (patch) => {
        const copy = structuredClone(site);
        for (const [id, settings] of Object.entries(patch)) Object.assign(copy.layout.blocks.find((b) => b.id === id).metadata, settings);
        return copy;
      };
      pages.set("/more/", await mod.pageOf("post", "wp-like", { site: variant({ "recent-posts-1": { bottom_action: "more_link" } }) }));
      pages.set("/click/", await mod.pageOf("post", "wp-like", { site: variant({ "comments-1": { comments_load_trigger: "click" } }) }));
      for (const themeId of mod.THEME_IDS) pages.set(`/${themeId}/post/`, await mod.pageOf("post", themeId, { site }));
      for (const kind of mod.PAGE_KINDS) pages.set(`/wp-like/${kind}/`, await mod.pageOf(kind, "wp-like", { site }));
      const bodySettings = site.layout.blocks.find((b) => b.id === "article-body-1").metadata;
      for (const type of mod.BLOCK_IDS) pages.set(`/panel/${type}/`, mod.panelPage(`${type}-1`, type === "article-body" ? bodySettings : {}));
    } finally {
      console.log = quiet;
    }
    globalThis.THEME_IDS = mod.THEME_IDS;
    globalThis.PAGE_KINDS = mod.PAGE_KINDS;
    globalThis.BLOCK_IDS = mod.BLOCK_IDS;
  } finally {
    await vite.close();
  }
  server = createHttpServer((req, res) => {
    handle(req, res).catch((error) => res.writeHead(500).end(String(error)));
  });
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  baseUrl = `http://127.0.0.1:${server.address().port}`;
  profile = mkdtempSync(join(tmpdir(), "quorvane-blocks-chromium-"));
  context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"],
    viewport: { width: 1024, height: 800 },
  });
  // Loopback only: outside addresses (web fonts) get an empty answer, never the network.
  await context.route(/^(?!http:\/\/127\.0\.0\.1)/, (route) => route.fulfill({ status: 204, body: "" }));
});

after(async () => {
  await context?.close();
  server?.close();
  if (profile) rmSync(profile, { recursive: true, force: true });
});

// One tab for every check: opening a tab costs far more than a navigation.
const tab = { page: null, errors: [], dialogs: [] };

async function open(path, { width = 1024, height = 800 } = {}) {
  if (!tab.page) {
    tab.page = await context.newPage();
    tab.page.on("pageerror", (e) => tab.errors.push(String(e)));
    tab.page.on("console", (m) => { if (m.type() === "error") tab.errors.push(m.text()); });
    tab.page.on("dialog", (d) => { tab.dialogs.push(d.message()); d.accept().catch(() => {}); });
  }
  tab.errors = [];
  tab.dialogs = [];
  await tab.page.setViewportSize({ width, height });
  await tab.page.goto(baseUrl + path, { waitUntil: "load" });
  // The arrays are replaced per navigation; hand out views that follow them.
  return { page: tab.page, get errors() { return tab.errors; }, get dialogs() { return tab.dialogs; } };
}

test("comments load, page with More, show replies oldest first and keep visitor text as text", async () => {
  seedComments(site.project_id, 100);
  fake.gets = [];
  const { page, errors } = await open("/post/");
  const items = page.locator(".tl-comment-parent-item");
  await items.nth(4).waitFor();
  assert.deepEqual(await items.evaluateAll((all) => all.map((e) => e.dataset.id)), ["7", "6", "5", "4", "3"]);
  assert.deepEqual(fake.gets[0], { project_id: String(site.project_id), article_id: "100", article_type: "1", limit: "5" });
  const seven = items.first();
  assert.deepEqual(await seven.locator(".tl-comment-reply-item .tl-comment-text").allTextContents(), ["older reply", "newer reply"]);
  assert.equal(await seven.locator(".tl-comment-author-name").first().textContent(), '<img src=x onerror="window.__pwned=1">');
  assert.equal(await seven.locator(":scope > .tl-comment-text").textContent(), "<b>not bold</b>");
  assert.equal(await page.locator(".tl-comments-block img, .tl-comments-block b").count(), 0);
  assert.equal(await page.locator(".tl-comment-text", { hasText: "reply to first" }).count(), 0, "a reply whose parent is not loaded stays hidden");
  const more = page.locator("#tl-load-more-btn");
  assert.ok(await more.isVisible());
  await more.click();
  await items.nth(6).waitFor();
  assert.equal(fake.gets[1].last_id, "3");
  assert.deepEqual(await items.evaluateAll((all) => all.map((e) => e.dataset.id)), ["7", "6", "5", "4", "3", "2", "1"]);
  assert.equal(await items.nth(6).locator(".tl-comment-reply-item").count(), 1);
  assert.ok(!(await more.isVisible()), "a short page hides More");
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.deepEqual(errors, []);
});

test("a reply posts with its parent and reloads the first page", async () => {
  seedComments(site.project_id, 100);
  fake.posts = [];
  const { page, errors } = await open("/post/");
  const four = page.locator('.tl-comment-parent-item[data-id="4"]');
  await four.waitFor();
  await four.locator(".tl-reply-btn").click();
  await four.locator(".tl-reply-author").fill("Quinn");
  await four.locator(".tl-reply-content").fill("agreed");
  await four.locator(".tl-reply-submit").click();
  await page.locator(".tl-comment-text", { hasText: "agreed" }).waitFor();
  assert.equal(fake.posts.length, 1);
  assert.deepEqual(fake.posts[0], { project_id: site.project_id, article_id: 100, article_type: 1, author_name: "Quinn", content: "agreed", parent_id: 4 });
  assert.equal(await page.locator(".tl-reply-form-inline").count(), 0);
  assert.deepEqual(errors, []);
});

test("the sixth comment within a minute is refused before sending", async () => {
  seedComments(site.project_id, 100);
  fake.posts = [];
  const { page, errors, dialogs } = await open("/post/");
  await page.locator(".tl-comment-parent-item").first().waitFor();
  for (let i = 1; i <= 6; i++) {
    await page.fill("#tl-comment-author", `Visitor ${i}`);
    await page.fill("#tl-comment-email", "v@example.com");
    await page.fill("#tl-comment-content", `comment ${i}`);
    await page.click("#tl-form-btn");
    if (i <= 5) await page.locator(".tl-comment-text", { hasText: `comment ${i}` }).first().waitFor();
    else await page.waitForFunction(() => true);
  }
  await page.waitForTimeout(100);
  assert.equal(fake.posts.length, 5);
  assert.deepEqual(fake.posts[0], { project_id: site.project_id, article_id: 100, article_type: 1, author_name: "Visitor 1", email: "v@example.com", content: "comment 1" });
  assert.deepEqual(dialogs, ["[Rate Limit] To prevent spam, you cannot post more than 5 comments per minute. Please try again later."]);
  const stored = await page.evaluate((key) => JSON.parse(localStorage.getItem(key)), `tl_comment_limit_${site.project_id}`);
  assert.equal(stored.length, 5);
  assert.equal(await page.inputValue("#tl-comment-content"), "comment 6", "a refused comment keeps its text");
  await page.evaluate(() => localStorage.clear());
  assert.deepEqual(errors, []);
});

test("a refused comment alerts the status and the answer and records nothing", async () => {
  seedComments(site.project_id, 100);
  fake.posts = [];
  const { page, errors, dialogs } = await open("/post/");
  await page.locator(".tl-comment-parent-item").first().waitFor();
  await page.fill("#tl-comment-author", "Mallory");
  await page.fill("#tl-comment-content", "spam");
  await page.click("#tl-form-btn");
  await page.waitForFunction(() => true);
  await page.waitForTimeout(200);
  assert.deepEqual(dialogs, ["[Submission Failed] Server returned error status 500. Response: database is locked"]);
  assert.equal(await page.evaluate((key) => localStorage.getItem(key), `tl_comment_limit_${site.project_id}`), "[]");
  assert.equal(fake.posts.length, 0);
  assert.deepEqual(errors.filter((e) => !e.includes("500")), []);
});

test("with the click trigger only the button shows until pressed", async () => {
  seedComments(site.project_id, 100);
  fake.gets = [];
  const { page, errors } = await open("/click/");
  assert.ok(await page.locator("#tl-trigger-load-btn").isVisible());
  assert.ok(!(await page.locator("#tl-comments-content-area").isVisible()));
  await page.waitForTimeout(100);
  assert.equal(fake.gets.length, 0);
  await page.click("#tl-trigger-load-btn");
  await page.locator(".tl-comment-parent-item").first().waitFor();
  assert.ok(!(await page.locator("#tl-trigger-load-btn").isVisible()));
  assert.deepEqual(errors, []);
});

test("the contact form posts its fields with the numeric form id", async () => {
  fake.forms = [];
  const { page, errors, dialogs } = await open("/post/");
  const form = page.locator("form.form-block");
  await form.locator('[name="author_name"]').fill("Rae");
  await form.locator('[name="email"]').fill("rae@example.com");
  await form.locator('[name="content"]').fill("Hello there");
  await form.locator('button[type="submit"]').click();
  await page.waitForFunction(() => document.querySelector('form.form-block [name="content"]').value === "");
  assert.deepEqual(fake.forms, [{ project_id: site.project_id, form_id: 101, author_name: "Rae", email: "rae@example.com", content: "Hello there" }]);
  assert.deepEqual(dialogs, ["Inquiry submitted successfully."]);
  assert.equal(await form.getAttribute("id"), "form-abc");
  await page.evaluate(() => { window.SiteData.project_id = 0; });
  await form.locator('[name="author_name"]').fill("Rae");
  await form.locator('[name="content"]').fill("again");
  await form.locator('button[type="submit"]').click();
  await page.waitForFunction(() => true);
  await page.waitForTimeout(100);
  assert.deepEqual(dialogs, ["Inquiry submitted successfully.", "[System Error] Failed to identify Project ID."]);
  assert.equal(fake.forms.length, 1);
  await page.evaluate(() => localStorage.clear());
  assert.deepEqual(errors, []);
});

test("recent posts: numbered pages, or a More button that goes away", async () => {
  const visible = (page) => page.locator(".tl-post-card").evaluateAll((cards) => cards.filter((c) => c.offsetParent !== null).length);
  {
    const { page, errors } = await open("/post/");
    const buttons = page.locator(".tl-recent-posts-nav-container .tl-page-btn");
    assert.deepEqual(await buttons.allTextContents(), ["1", "2", "3"]);
    assert.deepEqual(await buttons.evaluateAll((all) => all.map((b) => b.classList.contains("tl-active"))), [true, false, false]);
    assert.equal(await visible(page), 10);
    await buttons.nth(2).click();
    assert.equal(await visible(page), 3);
    assert.deepEqual(await buttons.evaluateAll((all) => all.map((b) => b.classList.contains("tl-active"))), [false, false, true]);
    assert.deepEqual(errors, []);
    }
  {
    const { page, errors } = await open("/more/");
    const more = page.locator(".tl-recent-posts-nav-container .tl-more-btn");
    assert.equal(await more.textContent(), "More");
    assert.equal(await visible(page), 10);
    await more.click();
    assert.equal(await visible(page), 20);
    await more.click();
    assert.equal(await visible(page), 23);
    assert.equal(await more.count(), 0);
    assert.deepEqual(errors, []);
    }
});

test("table of contents, navigation, share buttons and custom HTML", async () => {
  const { page, errors } = await open("/post/");
  const links = page.locator(".tl-toc-ul a");
  await links.first().waitFor();
  assert.deepEqual(await links.allTextContents(), ["First heading", "Inner heading", "Second heading"]);
  const targets = await links.evaluateAll((all) => all.map((a) => {
    const id = a.getAttribute("href").slice(1);
    const el = document.getElementById(id);
    return [id, el ? el.tagName : null];
  }));
  assert.deepEqual(targets, [["toc-heading-0", "H2"], ["toc-heading-1", "H3"], ["kept-id", "H2"]]);
  assert.ok(!(await page.locator(".tl-toc-empty").isVisible()));
  const nav = page.locator("#header-nav-container a");
  assert.deepEqual(await nav.evaluateAll((all) => all.map((a) => [a.getAttribute("href"), a.textContent])), [["/", "Welcome"], ["/contact", "Write to us"]]);
  const shown = await page.locator(".tl-share-btn").evaluateAll((all) => all.filter((b) => getComputedStyle(b).display !== "none").map((b) => b.textContent.trim()));
  assert.deepEqual(shown, ["X", "Facebook", "Copy URL"]);
  assert.equal(await page.locator(".tl-custom-html-content .tl-test-custom").textContent(), "Tick ` ${x} \\ {{site_title}}  done");
  assert.ok(await page.evaluate(() => document.body.classList.contains("loaded")));
  assert.deepEqual(errors, []);
});

test("every theme: two columns side by side at 1024 px and stacked at 600 px, without errors", async () => {
  const shots = join(artefacts, "screenshots");
  mkdirSync(shots, { recursive: true });
  for (const themeId of globalThis.THEME_IDS) {
    for (const [width, sideBySide] of [[1024, true], [600, false]]) {
      const { page, errors } = await open(`/${themeId}/post/`, { width, height: 900 });
      const [main, side] = await page.evaluate(() => [".col-0", ".col-1"].map((s) => {
        const r = document.querySelector(s).getBoundingClientRect();
        return { left: r.left, right: r.right, top: r.top, bottom: r.bottom };
      }));
      if (sideBySide) {
        assert.ok(side.left >= main.right - 1 && Math.abs(side.top - main.top) < 2, `${themeId} at ${width}: ${JSON.stringify({ main, side })}`);
      } else {
        assert.ok(side.top >= main.bottom - 1 && Math.abs(side.left - main.left) < 2, `${themeId} at ${width}: ${JSON.stringify({ main, side })}`);
      }
      await page.screenshot({ path: join(shots, `${themeId}-${width}.png`) });
      assert.deepEqual(errors, [], `${themeId} at ${width}`);
    }
  }
});

test("every page kind runs its block scripts without errors", async () => {
  // The block scripts are the same under every theme, so one theme covers them.
  for (const kind of globalThis.PAGE_KINDS) {
    const { page, errors } = await open(`/wp-like/${kind}/`);
    await page.waitForTimeout(50);
    assert.deepEqual(errors, [], kind);
    assert.ok(await page.evaluate(() => document.body.classList.contains("loaded")), kind);
  }
});

test("settings panels start without errors and post their changes", async () => {
  for (const type of globalThis.BLOCK_IDS) {
    const { errors } = await open(`/panel/${type}/`);
    assert.deepEqual(errors.filter((e) => !e.includes("ERR_PROJECT_INFO_LOAD_FAILED")), [], type);
  }
  const messages = (page) => page.evaluate(() => window.__messages.filter((m) => m && m.type));
  {
    const { page } = await open("/panel/comments/");
    await page.selectOption("#tl-edit-comments-load-trigger", "scroll");
    await page.click("#tl-edit-comments-show-email");
    await page.waitForTimeout(50);
    assert.deepEqual(await messages(page), [
      { type: "CMS_BLOCK_METADATA_UPDATE", blockId: "comments-1", key: "comments_load_trigger", value: "scroll" },
      { type: "CMS_BLOCK_METADATA_UPDATE", blockId: "comments-1", key: "show_email_field", value: "false" },
    ]);
  }
  {
    const { page } = await open("/panel/article-body/");
    const rows = page.locator(".tl-edit-part-row");
    assert.deepEqual(await rows.evaluateAll((all) => all.map((r) => r.dataset.key)), ["breadcrumbs", "topics", "content", "categories", "tags", "date"]);
    assert.ok(await rows.first().locator("button").first().isDisabled());
    await rows.first().locator("button", { hasText: "▼" }).click();
    await page.waitForTimeout(50);
    const posted = await messages(page);
    assert.deepEqual(posted.at(-1), { type: "CMS_BLOCK_METADATA_UPDATE", blockId: "article-body-1", key: "block_layout_order", value: JSON.stringify(["topics", "breadcrumbs", "content", "categories", "tags", "date"]) });
  }
  {
    const { page } = await open("/panel/taxonomy/");
    await page.fill("#tl-edit-tax-new-term", "  Fresh  ");
    await page.press("#tl-edit-tax-new-term", "Enter");
    await page.waitForTimeout(50);
    assert.deepEqual(await messages(page), [{ type: "CMS_REQUEST_ADD_TERM", taxonomyId: "tag", name: "Fresh" }]);
    assert.equal(await page.inputValue("#tl-edit-tax-new-term"), "");
  }
});
