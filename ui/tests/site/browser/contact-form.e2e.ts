// The contact and comment forms of a published site, served by the site's own
// Worker under Miniflare and used in Debian's Chromium as a visitor uses them:
// a double click on a send button sends once.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Miniflare } from "miniflare";
import { chromium, type Browser } from "playwright-core";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { buildStaticSite, makeSiteEnv, writeSiteFiles } from "../../../src/site";
import { D1_DATABASE_STATEMENTS } from "../../../src/worker";
import { builtinStore } from "../../blocks/diskTemplates";
import { BUILD_DATA, FIXTURE_ACCOUNT, FIXTURE_HOST, prepareSite } from "../buildDataFixture";
import { nodeSiteCommands } from "../nodeSiteCommands";
import { serveSite } from "../servedSite";
import { commentAndOpenReply } from "./visitorComments";

const root = mkdtempSync(join(tmpdir(), "quorvane-contact-form-"));
let mf: Miniflare;
let browser: Browser;
let origin = "";
let db: { prepare(sql: string): { all<T>(): Promise<{ results: T[] }> }; batch(statements: unknown[]): Promise<unknown> };

beforeAll(async () => {
  // The "About us" page with the site's contact form under its body.
  const data = structuredClone(BUILD_DATA);
  const about = data.articles.find((a) => a.slug === "about")!;
  const layout = JSON.parse(about.layouts_json!);
  layout.columns[0].rows.push({ blocks: ["form-block-1"] });
  about.layouts_json = JSON.stringify(layout);
  const prepared = prepareSite(data);
  const commands = nodeSiteCommands({ root });
  const output = await buildStaticSite("harbour", prepared.siteData, "quorvane-db", "backup-kv", FIXTURE_HOST, builtinStore(),
    prepared.taxonomies, prepared.registeredAssets, "local", "", commands, makeSiteEnv({ target: "site" }));
  const folder = join(root, "harbour");
  await writeSiteFiles(folder, output, FIXTURE_ACCOUNT, commands);
  ({ mf, origin } = await serveSite(folder, output.indexJs));
  db = (await mf.getD1Database("DB", "harbour")) as unknown as typeof db;
  await db.batch(D1_DATABASE_STATEMENTS.map((statement) => (db as unknown as { prepare(s: string): unknown }).prepare(statement)));
  browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: ["--no-sandbox", "--disable-gpu"] });
}, 60_000);

afterAll(async () => {
  await browser?.close();
  await mf?.dispose();
  rmSync(root, { recursive: true, force: true });
});

describe("the contact form", () => {
  test("a double click on the send button stores one inquiry, and the button works again after the answer", async () => {
    const page = await browser.newPage();
    const alerts: string[] = [];
    page.on("dialog", (dialog) => {
      alerts.push(dialog.message());
      void dialog.accept();
    });
    await page.goto(`${origin}/about/`, { waitUntil: "load" });
    const form = page.locator("form.form-block");
    await form.locator("[name=author_name]").fill("Visitor");
    await form.locator("[name=email]").fill("visitor@example.invalid");
    await form.locator("[name=content]").fill("Is the lighthouse open?");
    await form.locator(".tl-form-submit").dblclick();
    await expect.poll(() => alerts.length, { timeout: 15_000 }).toBeGreaterThan(0);
    // Every answer that would follow a second send has had its time to arrive.
    await page.waitForLoadState("networkidle");
    const { results } = await db.prepare("SELECT content FROM custom_comments").all<{ content: string }>();
    expect(results).toEqual([{ content: "Is the lighthouse open?" }]);
    expect(alerts).toHaveLength(1);
    expect(await form.locator(".tl-form-submit").isDisabled()).toBe(false);
    await page.close();
  });
});

describe("the comment form", () => {
  test("a double click sends a comment once, and a double click on the reply's button sends the reply once", async () => {
    const page = await browser.newPage();
    page.on("dialog", (dialog) => void dialog.accept());
    await page.goto(`${origin}/harbour-lights/`, { waitUntil: "load" });
    // The post's blocks come alive once the page has merged the site's shell.
    await page.waitForFunction(() => document.body.classList.contains("loaded"), undefined, { timeout: 30_000 });
    const block = await commentAndOpenReply(page, "Lovely evening.", { double: true });
    const reply = block.locator(".tl-reply-form-inline");
    await reply.locator(".tl-reply-author").fill("Keeper");
    await reply.locator(".tl-reply-content").fill("Thank you!");
    await reply.locator(".tl-reply-submit").dblclick();
    await expect.poll(() => block.locator(".tl-comment-reply-item").count(), { timeout: 15_000 }).toBe(1);
    await page.waitForLoadState("networkidle");
    const { results } = await db.prepare("SELECT content FROM comments ORDER BY id").all<{ content: string }>();
    expect(results).toEqual([{ content: "Lovely evening." }, { content: "Thank you!" }]);
    await page.close();
  });
});
