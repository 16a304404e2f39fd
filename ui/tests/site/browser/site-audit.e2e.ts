// The published site of every built-in theme, in both image deliveries, as
// outside checkers read it: each site served by its own Worker under
// Miniflare, every page fetched as a crawler sees it and opened in Chromium
// until its loader has merged the shell. The W3C Nu HTML checker reads both
// forms of every page in one run at the end; axe-core reads each merged page.
import { execFile } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";
import type { BrowserContext, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { D1_DATABASE_STATEMENTS } from "../../../src/worker";
import { serveBuiltSite } from "../servedSite";
import { buildAuditedSite, THEMES, type AuditedSite, type Delivery } from "./auditedSites";
import { openLoopbackBrowser } from "./loopbackBrowser";
import { commentAndOpenReply } from "./visitorComments";

const require = createRequire(import.meta.url);
const VNU_JAR = String(require("vnu-jar"));
const AXE_SOURCE = require.resolve("axe-core/axe.min.js");
// The owner's own document, published as written: no checker speaks for it.
const OWN_HTML_PAGES = new Set(["/raw-page/"]);

const root = mkdtempSync(join(tmpdir(), "quorvane-site-audit-"));
const documents = join(root, "documents");
let context: BrowserContext;

interface PageRecord {
  site: string;
  path: string;
  status: number;
  served: string;
  redirects: string[];
}
const records: PageRecord[] = [];
const axeFindings: string[] = [];
const links = new Map<string, string[]>();
const linkAnswers: { site: string; address: string; status: number; redirects: string[] }[] = [];
const pageErrors: string[] = [];
/** Each merged page's visible h1 count and its visible images without a width or height. */
const pageShapes: { site: string; path: string; headings: number; unsized: string[] }[] = [];

/** Every page path of a site, as its links name it (with the trailing slash the Worker serves). */
function pagePaths(site: AuditedSite): string[] {
  const path = (slug: string) => (slug === "" ? "/" : `/${slug.split("/").map(encodeURIComponent).join("/")}/`);
  return [
    ...site.output.articlePages.map((p) => path(p.slug)),
    ...Object.keys(site.output.errorPages).map(path),
    ...site.output.tagPages.map((p) => path(p.slug)),
  ];
}

function fileName(site: string, form: string, path: string): string {
  const flat = decodeURIComponent(path).replace(/[^\p{L}\p{N}-]+/gu, "_") || "_";
  return join(documents, `${site}__${form}__${flat}.html`);
}

async function waitForMerge(page: Page, path: string): Promise<void> {
  await page.waitForFunction(
    () => document.body.classList.contains("loaded") || !!document.getElementById("raw-layout-type") || !document.getElementById("raw-content"),
    undefined,
    { polling: 100, timeout: 30_000 },
  ).catch((error) => {
    throw new Error(`${path}: the page did not merge: ${error}`);
  });
}

// Pages axe reads in each theme: one of every kind the build writes.
const AXE_PAGES = new Set(["/", "/harbour-lights/", "/about/", "/old-post/", "/tag/night/"]);
// Pages axe reads again in dark colours.
const DARK_PAGES = new Set(["/", "/harbour-lights/", "/tag/night/"]);
// The post on which axe reads the comments as a visitor leaves them: one sent, a reply form open.
const COMMENTED_PAGE = "/harbour-lights/";
// The image delivery changes only image addresses: its merged pages are read where images are.
const R2_MERGED_PAGES = new Set(["/", "/harbour-lights/", "/tag/photo/"]);

interface AxeResult {
  violations: { id: string; impact: string; nodes: { target: string[]; any: { data?: { fgColor?: string; bgColor?: string; contrastRatio?: number } }[] }[] }[];
}

/** The first nodes of a violation; for contrast, each with its colours and ratio. */
function violationNodes(nodes: AxeResult["violations"][number]["nodes"]): string {
  return nodes
    .slice(0, 4)
    .map((n) => {
      const data = n.any[0]?.data;
      return n.target.join(" ") + (data?.contrastRatio ? ` ${data.fgColor} on ${data.bgColor} ${data.contrastRatio}:1` : "");
    })
    .join(", ");
}

async function fetchWithoutFollowing(origin: string, path: string): Promise<{ response: Response; redirects: string[] }> {
  const redirects: string[] = [];
  let at = path;
  let response = await fetch(origin + at, { redirect: "manual" });
  while (response.status >= 300 && response.status < 400 && redirects.length < 5) {
    redirects.push(`${at} -> ${response.status}`);
    at = new URL(response.headers.get("location") ?? "/", origin + at).pathname;
    response = await fetch(origin + at, { redirect: "manual" });
  }
  return { response, redirects };
}

async function mergedPage(site: AuditedSite, origin: string, path: string): Promise<void> {
  const page = await context.newPage();
  try {
    page.on("pageerror", (error) => pageErrors.push(`${site.name} ${path}: ${error.message}`));
    await page.goto(origin + path, { waitUntil: "load" });
    await waitForMerge(page, path);
    const merged = await page.evaluate(() => `<!DOCTYPE html>\n${document.documentElement.outerHTML}`);
    writeFileSync(fileName(site.name, "merged", path), merged);
    links.get(site.name)!.push(...(await page.evaluate(() => Array.from(document.querySelectorAll("a[href]"), (a) => a.getAttribute("href") ?? ""))));
    const shape = await page.evaluate(() => ({
      headings: Array.from(document.querySelectorAll("h1")).filter((h) => h.checkVisibility()).length,
      unsized: Array.from(document.images, (img) => img)
        .filter((img) => img.checkVisibility() && (!img.hasAttribute("width") || !img.hasAttribute("height")))
        .map((img) => img.className || img.getAttribute("src") || ""),
    }));
    pageShapes.push({ site: site.name, path, ...shape });
    if (site.delivery !== "local" || !AXE_PAGES.has(path)) return;
    if (path === COMMENTED_PAGE) await commentAndOpenReply(page, "The lights were lovely tonight.");
    await page.addScriptTag({ path: AXE_SOURCE });
    const runAxe = () => page.evaluate(() => (window as unknown as { axe: { run(): Promise<AxeResult> } }).axe.run());
    for (const v of (await runAxe()).violations) axeFindings.push(`${site.name} ${path}: ${v.id} (${v.impact}): ${violationNodes(v.nodes)}`);
    if (!DARK_PAGES.has(path)) return;
    // A reader whose system asks for dark colours; the theme's dark palette
    // (the class the theme editor's preview sets) is read the same way.
    await page.emulateMedia({ colorScheme: "dark" });
    // Without transitions, so that axe reads the colours the change ends in.
    await page.addStyleTag({ content: "*, *::before, *::after { transition: none !important; }" });
    await page.evaluate(() => document.documentElement.classList.add("dark"));
    for (const v of (await runAxe()).violations) axeFindings.push(`${site.name} ${path} (dark): ${v.id} (${v.impact}): ${violationNodes(v.nodes)}`);
  } finally {
    await page.close();
  }
}

/** What a reader without script sees of a post and a tag page: the fallback's heading. */
const withoutScript: { path: string; heading: string }[] = [];
async function readWithoutScript(origin: string): Promise<void> {
  for (const path of ["/harbour-lights/", "/tag/night/", "/old-post/"]) {
    const page = await context.newPage();
    const cdp = await context.newCDPSession(page);
    await cdp.send("Emulation.setScriptExecutionDisabled", { value: true });
    await page.goto(origin + path, { waitUntil: "load" });
    const fallback = page.locator("#fallback-noscript > h1");
    const heading = (await fallback.isVisible()) ? await fallback.textContent() : null;
    withoutScript.push({ path, heading: heading ?? "(hidden)" });
    await page.close();
  }
}

async function auditSite(site: AuditedSite): Promise<void> {
  const started = Date.now();
  const lap = (what: string) => process.env.SITE_AUDIT_REPORT && console.log(`${site.name} ${what} ${Date.now() - started} ms`);
  const { mf, origin } = await serveBuiltSite(site.folder, site.output);
  try {
    if (site.delivery === "local") {
      const db = (await mf.getD1Database("DB", "harbour")) as unknown as { prepare(sql: string): unknown; batch(statements: unknown[]): Promise<unknown> };
      await db.batch(D1_DATABASE_STATEMENTS.map((statement) => db.prepare(statement)));
    }
    lap("ready");
    links.set(site.name, []);
    const paths = pagePaths(site);
    for (const path of [...paths, "/app-shell", "/no-such-page/"]) {
      const { response, redirects } = await fetchWithoutFollowing(origin, path);
      const served = await response.text();
      records.push({ site: site.name, path, status: response.status, served, redirects });
      if (path.startsWith("/app-shell") || path === "/no-such-page/") continue;
      writeFileSync(fileName(site.name, "served", path), served);
    }
    lap("served");
    if (site === sites[0]) await readWithoutScript(origin);
    const merged = paths.filter((path) => !OWN_HTML_PAGES.has(path) && (site.delivery === "local" || R2_MERGED_PAGES.has(path)));
    // A few pages at a time: the browser and the Worker wait on each other.
    for (let i = 0; i < merged.length; i += 4) await Promise.all(merged.slice(i, i + 4).map((path) => mergedPage(site, origin, path)));
    lap("merged");
    // Every internal address the pages link to, asked for as a crawler asks.
    const addresses = new Set<string>();
    for (const record of records.filter((r) => r.site === site.name)) {
      for (const match of record.served.matchAll(/<a\s[^>]*href="([^"]*)"/g)) links.get(site.name)!.push(match[1]);
    }
    for (const href of links.get(site.name)!) {
      if (!href.startsWith("/") || href.startsWith("//")) continue;
      addresses.add(href.replace(/#.*$/, ""));
    }
    for (const address of addresses) {
      const { redirects, response } = await fetchWithoutFollowing(origin, address);
      linkAnswers.push({ site: site.name, address, status: response.status, redirects });
      await response.body?.cancel();
    }
    lap("links");
  } finally {
    await mf.dispose();
  }
}

interface VnuMessage {
  type: string;
  subType?: string;
  url?: string;
  message: string;
  extract?: string;
}

/** The checker's errors over every file written, one line each. */
async function nuCheckerErrors(): Promise<string[]> {
  const run = promisify(execFile);
  const { stderr } = await run("java", ["-jar", VNU_JAR, "--format", "json", "--exit-zero-always", "--skip-non-html", documents], {
    maxBuffer: 256 * 1024 * 1024,
  });
  const { messages } = JSON.parse(stderr) as { messages: VnuMessage[] };
  return messages
    .filter((m) => m.type === "error" || m.type === "non-document-error")
    .map((m) => `${(m.url ?? "").replace(/^.*\//, "")}: ${m.message} [${(m.extract ?? "").slice(0, 80)}]`);
}

const sites: AuditedSite[] = [];

beforeAll(async () => {
  mkdirSync(documents, { recursive: true });
  // SITE_AUDIT_THEMES="blog1 media2" narrows a run while mending one theme.
  const chosen = process.env.SITE_AUDIT_THEMES ? THEMES.filter((t) => process.env.SITE_AUDIT_THEMES!.split(/[ ,]+/).includes(t)) : THEMES;
  for (const theme of chosen) for (const delivery of ["local", "r2"] as Delivery[]) sites.push(await buildAuditedSite(root, theme, delivery));
  context = await openLoopbackBrowser(join(root, "profile"));
  for (let i = 0; i < sites.length; i += 3) await Promise.all(sites.slice(i, i + 3).map(auditSite));
}, 1_200_000);

afterAll(async () => {
  await context?.close();
  if (!process.env.SITE_AUDIT_KEEP) rmSync(root, { recursive: true, force: true });
});

const pagesServed = () => records.filter((r) => !r.path.startsWith("/app-shell") && r.path !== "/no-such-page/");
const titleOf = (html: string) => /<title>([^<]*)<\/title>/.exec(html)?.[1] ?? "";

// What a crawler checks in the files as the Worker serves them; each check
// answers the pages that fail it.
const CRAWLER_CHECKS: [string, () => string[]][] = [
  [
    "every page names its viewport",
    () => pagesServed().filter((r) => !OWN_HTML_PAGES.has(r.path) && !/<meta name="viewport"/.test(r.served)).map((r) => `${r.site} ${r.path}`),
  ],
  [
    "the error page and an unknown address answer 404, every other page 200",
    () => records.filter((r) => r.status !== (r.path === "/old-post/" || r.path === "/no-such-page/" ? 404 : 200)).map((r) => `${r.site} ${r.path} ${r.status}`),
  ],
  [
    "an unknown address shows the site's error page, not a blank one",
    () => records.filter((r) => r.path === "/no-such-page/" && !/<h1[^>]*>404<\/h1>/.test(r.served)).map((r) => `${r.site} ${r.path}`),
  ],
  [
    "every internal link and the shell answer without a redirect",
    () => [
      ...linkAnswers.filter((a) => a.redirects.length > 0 || a.status >= 400).map((a) => `${a.site} ${a.address} ${a.redirects.join(", ")} ${a.status}`),
      ...records.filter((r) => r.redirects.length > 0).map((r) => `${r.site} ${r.path} ${r.redirects.join(", ")}`),
    ],
  ],
  ["no page names an empty image", () => pagesServed().filter((r) => /property=["']og:image["'] content=["']\s*["']/.test(r.served)).map((r) => `${r.site} ${r.path}`)],
  [
    "a category page is titled as a category, a tag page as a tag",
    () =>
      pagesServed()
        .filter((r) => (r.path === "/category/Diary/" && !titleOf(r.served).startsWith("Category: Diary")) || (r.path === "/tag/night/" && !titleOf(r.served).startsWith("Posts tagged with: night")))
        .map((r) => `${r.site} ${r.path}: ${titleOf(r.served)}`),
  ],
];

describe("the published sites of every theme as outside checkers read them", () => {
  test.each(CRAWLER_CHECKS)("a crawler finds %s", (_name, failures) => {
    expect(records.length).toBeGreaterThan(0);
    expect(failures()).toEqual([]);
  });

  test("every merged page has one visible h1 and reserves the box of every image", () => {
    expect(pageShapes.length).toBeGreaterThan(0);
    expect(pageShapes.filter((p) => p.headings !== 1).map((p) => `${p.site} ${p.path}: ${p.headings} h1`)).toEqual([]);
    expect(pageShapes.filter((p) => p.unsized.length > 0).map((p) => `${p.site} ${p.path}: ${p.unsized.join(", ")}`)).toEqual([]);
  });

  test("a reader without script sees the content each page holds", () => {
    expect(withoutScript).toEqual([
      { path: "/harbour-lights/", heading: "Harbour lights" },
      { path: "/tag/night/", heading: "night" },
      { path: "/old-post/", heading: "Page not found" },
    ]);
  });

  test("the Nu HTML checker finds no error in any page as served or after the merge", async () => {
    const errors = await nuCheckerErrors();
    const summary = new Map<string, number>();
    for (const line of errors) {
      const key = line.replace(/^[^:]*: /, "");
      summary.set(key, (summary.get(key) ?? 0) + 1);
    }
    if (process.env.SITE_AUDIT_REPORT) console.log([...summary].sort((a, b) => b[1] - a[1]).map(([k, n]) => `${n}\t${k}`).join("\n"));
    expect(errors).toEqual([]);
  }, 300_000);

  test("axe finds no violation on any published page", () => {
    if (process.env.SITE_AUDIT_REPORT) console.log(axeFindings.join("\n"));
    expect(axeFindings).toEqual([]);
    expect(pageErrors).toEqual([]);
  });
});
