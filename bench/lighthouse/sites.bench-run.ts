// Lighthouse 12 (mobile, its default simulated throttling) over every kind of
// page of every built-in theme, each site served by its own Worker under
// Miniflare as the site audit serves it, in the Chromium the tests use. Prints
// one line per page with the four category scores and, per theme, what kept a
// score below 100 (or below 95 for performance). The figures depend on the
// machine: this is a benchmark, not a test, and it fails on nothing.
//
//   bench/lighthouse/run                     every theme
//   LIGHTHOUSE_THEMES="blog1 media2" LIGHTHOUSE_PAGES="/ /about/" bench/lighthouse/run
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { DEFAULT_FAVICON_BASE64 } from "../../ui/src/workflows/publish";
import { buildAuditedSite, THEMES, type AuditedSite } from "../../ui/tests/site/browser/auditedSites";
import { CHROMIUM_PATH, QUIET_CHROMIUM_FLAGS } from "../../ui/tests/site/browser/loopbackBrowser";
import { serveBuiltSite } from "../../ui/tests/site/servedSite";

// Lighthouse is found from this folder (the interface's modules import their own
// packages); the test functions are the runner's globals.
const here = fileURLToPath(new URL(".", import.meta.url));
const fromHere = createRequire(join(here, "package.json"));
const load = (require: NodeRequire, name: string) => import(pathToFileURL(require.resolve(name)).href);
// One page of each kind the build writes: home, post, fixed page, category, tag, error page.
const PAGES = process.env.LIGHTHOUSE_PAGES?.split(/[ ,]+/) ?? ["/", "/harbour-lights/", "/about/", "/category/Diary/", "/tag/night/", "/old-post/"];
const CATEGORIES = ["performance", "accessibility", "best-practices", "seo"] as const;
const root = mkdtempSync(join(tmpdir(), "quorvane-lighthouse-"));

interface Audit { id: string; title: string; score: number | null; scoreDisplayMode: string; displayValue?: string; details?: { items?: Record<string, unknown>[] } }
interface Lhr { runtimeError?: { code: string; message: string }; categories: Record<string, { score: number | null; auditRefs: { id: string; weight: number }[] }>; audits: Record<string, Audit> }

async function serve(site: AuditedSite): Promise<{ origin: string; dispose: () => Promise<void> }> {
  const { mf, origin } = await serveBuiltSite(site.folder, site.output);
  return { origin: origin.replace(/\/$/, ""), dispose: () => mf.dispose() };
}

/** The audits that cost a category points, with their shown value. */
function losses(lhr: Lhr, category: string): string[] {
  return lhr.categories[category].auditRefs
    .filter((ref) => ref.weight > 0)
    .map((ref) => lhr.audits[ref.id])
    .filter((a) => a && a.score !== null && a.score < 1 && a.scoreDisplayMode !== "informative" && a.scoreDisplayMode !== "notApplicable")
    .map((a) => `${a.id}${a.displayValue ? ` (${a.displayValue})` : ""}${detail(a)}`);
}

/** For the audits whose name does not say what to mend, what they found. */
function detail(audit: Audit): string {
  const items = audit.details?.items ?? [];
  if (audit.id === "errors-in-console") return `: ${items.map((i) => `${String(i.description ?? "").slice(0, 120)} ${String((i.sourceLocation as { url?: string } | undefined)?.url ?? i.url ?? "")}`).join(" | ")}`;
  if (audit.id === "total-blocking-time") return "";
  if (items.length === 0) return "";
  return `: ${items.slice(0, 3).map((i) => JSON.stringify(i).slice(0, 160)).join(" | ")}`;
}

afterAll(() => rmSync(root, { recursive: true, force: true }));

test("Lighthouse scores of every page kind of every theme", async () => {
  const { default: lighthouse } = await load(fromHere, "lighthouse");
  const chromeLauncher = await load(createRequire(fromHere.resolve("lighthouse")), "chrome-launcher");
  const chrome = await chromeLauncher.launch({
    chromePath: CHROMIUM_PATH,
    chromeFlags: ["--headless=new", ...QUIET_CHROMIUM_FLAGS],
  });
  const chosen = process.env.LIGHTHOUSE_THEMES ? THEMES.filter((t) => process.env.LIGHTHOUSE_THEMES!.split(/[ ,]+/).includes(t)) : THEMES;
  const lines: string[] = [`theme\tpage\t${CATEGORIES.join("\t")}`];
  const notes: string[] = [];
  try {
    for (const theme of chosen) {
      const site = await buildAuditedSite(root, theme, "local");
      // A publish places the site's icon, the default one when the layout names none.
      writeFileSync(join(site.folder, "favicon.ico"), Buffer.from(DEFAULT_FAVICON_BASE64, "base64"));
      const { origin, dispose } = await serve(site);
      try {
        for (const path of PAGES) {
          // Outside hosts (web fonts) are not reachable here; they are blocked as a reader's filter would.
          const result = await lighthouse(origin + path, {
            port: chrome.port,
            output: "json",
            logLevel: "error",
            onlyCategories: [...CATEGORIES],
            blockedUrlPatterns: ["*fonts.googleapis.com*", "*fonts.gstatic.com*"],
          });
          const lhr = result.lhr as Lhr;
          // Lighthouse scores no page that answers an error status: the error page is not scored.
          if (lhr.runtimeError) {
            lines.push(`${theme}\t${path}\t${CATEGORIES.map(() => "-").join("\t")}`);
            notes.push(`${theme} ${path}: not scored: ${lhr.runtimeError.code}`);
            continue;
          }
          if (process.env.LIGHTHOUSE_DETAIL) for (const id of ["bootup-time", "mainthread-work-breakdown", "render-blocking-resources", "uses-responsive-images", "unsized-images"]) if (lhr.audits[id]) notes.push(`${theme} ${path} ${id}: ${lhr.audits[id].displayValue ?? ""}${detail(lhr.audits[id])}`);
          const scores = CATEGORIES.map((c) => Math.round((lhr.categories[c].score ?? 0) * 100));
          lines.push(`${theme}\t${path}\t${scores.join("\t")}`);
          for (const [i, category] of CATEGORIES.entries()) {
            if (scores[i] >= (category === "performance" ? 95 : 100)) continue;
            notes.push(`${theme} ${path} ${category} ${scores[i]}: ${losses(lhr, category).join(", ")}`);
          }
          if (process.env.LIGHTHOUSE_KEEP) writeFileSync(join(root, `${theme}${path.replace(/\//g, "_")}.json`), result.report as string);
        }
      } finally {
        await dispose();
      }
    }
  } finally {
    await chrome.kill();
  }
  console.log(`${lines.join("\n")}\n\n${notes.length ? notes.join("\n") : "every page at 100 (performance at 95 or more)"}`);
});
