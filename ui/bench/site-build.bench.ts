// Time to build a whole site of N articles (default 10000) and write it into
// a folder, against the goal of 10 s and against writing the same files with
// plain file calls (the floor any writer pays).
// Run: cd ui && node bench/run.mjs bench/site-build.bench.ts [articles]
// The backend's minifier is not reachable from Node: pages are kept as built.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { getInitialBlogData } from "../src/lib/defaults";
import { buildStaticSite, type TaxonomyInput } from "../src/site/buildStaticSite";
import { makeSiteEnv } from "../src/site/env";
import { fixedSiteFiles, pageSiteFiles, writeSiteFiles } from "../src/site/siteWriters";
import type { Article, RegisteredAsset } from "../src/site/types";
import { builtinStore, loadBuiltinTemplatesFromDisk } from "../tests/blocks/diskTemplates";
import { nodeSiteCommands } from "../tests/site/nodeSiteCommands";

const GOAL_SECONDS = 10;
const count = Number(process.argv[2] ?? 10000);
const initial = getInitialBlogData("Bench", "en", new Date("2026-03-01T00:00:00Z"));
const paragraph = "<p>" + "Lorem ipsum dolor sit amet, consectetur adipiscing elit. ".repeat(8) + "</p>";
const hashOf = (i: number) => (i % 500).toString(16).padStart(16, "0");

const articles: Article[] = Array.from({ length: count }, (_, i) => ({
  id: i,
  slug: i === 0 ? "" : i % 20 === 0 ? `docs/page-${i}` : `post-${i}`,
  title: i === 0 ? "Home" : `Post number ${i}`,
  content: paragraph.repeat(6) + `<p><img data-hash="${hashOf(i)}" alt=""></p>`,
  date: `2026-${String((i % 12) + 1).padStart(2, "0")}-${String((i % 28) + 1).padStart(2, "0")}`,
  excerpt: "An excerpt",
  status: i % 50 === 49 ? 0 : 1,
  article_type: i === 0 ? 0 : i % 20 === 0 ? 2 : 1,
  thumbnail_source: hashOf(i),
  taxonomies: i === 0 ? {} : { tag: [`tag${i % 40}`, `tag${i % 7}`], category: [`cat${i % 6}`] },
}));
const assets: RegisteredAsset[] = [];
for (let h = 0; h < 500; h++) for (const [size, width] of [[1, 1200], [2, 800], [3, 400], [4, 1600]]) assets.push({ asset_hash: hashOf(h), size, target_width: width, target_format: 1 });
const taxonomies: TaxonomyInput[] = ["tag", "category"].map((key) => {
  const counts: Record<string, number> = {};
  const termsMap: Record<number, string[]> = {};
  for (const a of articles) {
    const terms = (a.taxonomies as Record<string, string[]>)[key] ?? [];
    if (terms.length > 0) termsMap[a.id] = terms;
    if (a.status === 1) for (const t of terms) counts[t] = (counts[t] ?? 0) + 1;
  }
  return { key, prefix: key, counts, termsMap };
});
const site = {
  project_id: 1765000000,
  account_id: "bench",
  site_title: "Bench",
  site_description: "A site for measuring",
  layout: initial.layout,
  custom_site_data: initial.custom_site_data,
  pending_404_slugs: ["gone-1", "gone-2"],
  articles,
};
// The built-in templates, from the interface folder that run.mjs names (or the
// working folder). Without them every page would be built from nothing, and the
// figure would measure that: refuse instead.
const templateRoot = join(resolve(process.env.QUORVANE_UI_ROOT ?? "."), "src", "templates");
const templates = builtinStore(loadBuiltinTemplatesFromDisk(templateRoot));
const REQUIRED_TEMPLATES = ["wp-like.html", "article-body.html", "comments.html", "taxonomy.html"];
const missing = REQUIRED_TEMPLATES.filter((name) => typeof templates[name] !== "string" || templates[name] === "");
if (missing.length > 0) {
  console.error(`site-build: no built-in templates under ${templateRoot} (missing ${missing.join(", ")}); run from ui/ through bench/run.mjs`);
  process.exit(1);
}

const root = mkdtempSync(join(tmpdir(), "quorvane-site-bench-"));
try {
  const commands = nodeSiteCommands({ root });
  const env = makeSiteEnv({ target: "site" });
  const started = performance.now();
  const output = await buildStaticSite("bench", site, "d1", "kv", "bench.example.workers.dev", templates, taxonomies, assets, "local", "", commands, env);
  const built = performance.now();
  const post = output.articlePages.find((page) => page.slug === "post-1");
  if (!output.appShellHtml.includes("post-single") || !post?.html.includes("Post number 1")) {
    throw new Error("site-build: the built site lacks the theme's article body; the templates did not reach the build");
  }
  await writeSiteFiles(join(root, "bench"), output, "bench", commands);
  const written = performance.now();

  // The floor: the same files written with plain synchronous calls.
  const files = [...fixedSiteFiles(output), ...pageSiteFiles(output)];
  const plainStart = performance.now();
  for (const file of files) {
    const path = join(root, "plain", file.path);
    mkdirSync(dirname(path), { recursive: true });
    writeFileSync(path, file.content);
  }
  const plain = (performance.now() - plainStart) / 1000;

  const buildSeconds = (built - started) / 1000;
  const writeSeconds = (written - built) / 1000;
  const total = buildSeconds + writeSeconds;
  const bytes = files.reduce((sum, f) => sum + f.content.length, 0);
  console.log(
    `site-build: ${count} articles -> ${files.length} files (${(bytes / 1048576).toFixed(1)} MiB) in ${total.toFixed(2)} s ` +
      `(build ${buildSeconds.toFixed(2)} s, write ${writeSeconds.toFixed(2)} s)`,
  );
  console.log(`site-build: ${(total / GOAL_SECONDS).toFixed(2)} of the ${GOAL_SECONDS} s goal; ${(total / plain).toFixed(1)} x plain writing of the same files (${plain.toFixed(2)} s)`);
} finally {
  rmSync(root, { recursive: true, force: true });
}
