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
import { Miniflare } from "miniflare";
import { chromium, type BrowserContext, type Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { WORKER_COMPATIBILITY_DATE } from "../../../src/worker";
import { buildAuditedSite, THEMES, type AuditedSite, type Delivery } from "./auditedSites";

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
const pageErrors: string[] = [];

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

async function auditSite(site: AuditedSite): Promise<void> {
  const mf = new Miniflare({
    host: "127.0.0.1",
    port: 0,
    workers: [
      {
        name: site.name,
        modules: true,
        script: site.output.indexJs,
        compatibilityDate: WORKER_COMPATIBILITY_DATE,
        d1Databases: { DB: "quorvane-db" },
        kvNamespaces: { BACKUP_KV: "backup-kv" },
        bindings: { API_SECRET_TOKEN: "0123456789abcdef0123456789abcdef" },
        assets: { directory: site.folder, binding: "ASSETS", routerConfig: { has_user_worker: true } },
      },
    ],
  });
  try {
    const origin = (await mf.ready).origin;
    for (const path of [...pagePaths(site), "/app-shell.html"]) {
      const redirects: string[] = [];
      let response = await fetch(origin + path, { redirect: "manual" });
      let at = path;
      while (response.status >= 300 && response.status < 400 && redirects.length < 5) {
        redirects.push(`${at} -> ${response.status}`);
        at = new URL(response.headers.get("location") ?? "/", origin + at).pathname;
        response = await fetch(origin + at, { redirect: "manual" });
      }
      const served = await response.text();
      records.push({ site: site.name, path, status: response.status, served, redirects });
      writeFileSync(fileName(site.name, "served", path), served);
      if (path === "/app-shell.html") continue;

      const started = Date.now();
      const page = await context.newPage();
      page.on("pageerror", (error) => pageErrors.push(`${site.name} ${path}: ${error.message}`));
      await page.goto(origin + path, { waitUntil: "load" });
      await waitForMerge(page, path);
      const merged = await page.evaluate(() => `<!DOCTYPE html>\n${document.documentElement.outerHTML}`);
      writeFileSync(fileName(site.name, "merged", path), merged);
      if (!OWN_HTML_PAGES.has(path)) {
        await page.addScriptTag({ path: AXE_SOURCE });
        const violations = await page.evaluate(async () => {
          const axe = (window as unknown as { axe: { run(): Promise<{ violations: { id: string; impact: string; nodes: { target: string[] }[] }[] }> } }).axe;
          const result = await axe.run();
          return result.violations.map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(" ")).slice(0, 3).join(", ")}`);
        });
        for (const violation of violations) axeFindings.push(`${site.name} ${path}: ${violation}`);
      }
      await page.close();
      if (process.env.SITE_AUDIT_REPORT) console.log(`${site.name} ${path} ${Date.now() - started} ms`);
    }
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
  context = await chromium.launchPersistentContext(join(root, "profile"), {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"],
    viewport: { width: 1200, height: 900 },
  });
  await context.route(/^(?!http:\/\/127\.0\.0\.1)/, (route) => route.abort());
  for (const site of sites) await auditSite(site);
}, 600_000);

afterAll(async () => {
  await context?.close();
  if (!process.env.SITE_AUDIT_KEEP) rmSync(root, { recursive: true, force: true });
});

describe("the published sites of every theme as outside checkers read them", () => {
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
