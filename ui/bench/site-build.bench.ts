// Time to build a whole site of N articles (default 1000), minify it with the
// backend's minifier and write it into a folder, paired in turns with Hugo
// building the same articles as a comparable site (hugoSite.ts), with where
// our time goes: rendering (the pages and their steps before the minifier),
// the minifier, the bridge (carrying the pages to it and back as JSON text;
// the answers apart), the wait for the minifier once every page is handed
// over, and writing. Also the floor any writer pays: the same files written
// with plain file calls.
// Run: cd ui && node bench/run.mjs bench/site-build.bench.ts [articles] [rounds]
// Needs the program's build (build/bench/bridge/minify_serve) and `hugo`.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { cpus, loadavg, tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { buildStaticSite, type StaticSiteOutput } from "../src/site/buildStaticSite";
import { makeSiteEnv } from "../src/site/env";
import { fixedSiteFiles, pageSiteFiles, writeSiteFiles } from "../src/site/siteWriters";
import { nodeSiteCommands } from "../tests/site/nodeSiteCommands";
import { benchSite, benchTemplates } from "./benchSite";
import { buildHugoSite, hugoVersion, writeHugoSite } from "./hugoSite";
import { startMinifier } from "./minifierProcess";

const count = Number(process.argv[2] ?? 1000);
const rounds = Number(process.argv[3] ?? 5);
const GOAL_RATIO = 2;

interface OursRun {
  total: number;
  /** Processor time of the build's process and of the minifier's. */
  processor: number;
  /** The build until the first page's hand-over to the minifier. */
  render: number;
  /** From the first batch's hand-over to the last answer (the calls overlap). */
  minifying: number;
  /** From the last batch's hand-over to the last answer. */
  wait: number;
  /** The backend's command time, summed over the calls. */
  minifier: number;
  bridge: number;
  /** Of the bridge: reading the answers' JSON text back in the page. */
  back: number;
  write: number;
  output: StaticSiteOutput;
}

const median = (values: number[]) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};
const load = () => loadavg()[0].toFixed(1);
const s = (seconds: number) => `${seconds.toFixed(2)} s`;

const version = hugoVersion();
if (!version) {
  console.error("site-build: no `hugo` on PATH (scripts/setup installs it)");
  process.exit(1);
}
const { site, articles, taxonomies, assets } = benchSite(count);
const templates = benchTemplates();
const root = mkdtempSync(join(tmpdir(), "quorvane-site-bench-"));
const minifier = startMinifier();

async function ours(round: number): Promise<OursRun> {
  const commands = { ...nodeSiteCommands({ root }), minifyHtmlPages: minifier.minifyHtmlPages };
  const env = makeSiteEnv({ target: "site" });
  minifier.reset();
  const processorBefore = process.cpuUsage();
  const minifierBefore = minifier.processorSeconds();
  const started = performance.now();
  const output = await buildStaticSite("bench", site, "d1", "kv", "bench.example.workers.dev", templates, taxonomies, assets, "local", "", commands, env);
  const built = performance.now();
  const post = output.articlePages.find((page) => page.slug === "post-1");
  if (!output.appShellHtml.includes("post-single") || !post?.html.includes("Post number 1")) {
    throw new Error("site-build: the built site lacks the theme's article body; the templates did not reach the build");
  }
  await writeSiteFiles(join(root, `ours-${round}`), output, "bench", commands);
  const written = performance.now();
  const used = process.cpuUsage(processorBefore);
  const processor = (used.user + used.system) / 1e6 + minifier.processorSeconds() - minifierBefore;
  const build = (built - started) / 1000;
  const { span, tail, command, carrying, back } = minifier.times;
  return { total: (written - started) / 1000, processor, render: build - span, minifying: span, wait: tail, minifier: command, bridge: carrying, back, write: (written - built) / 1000, output };
}

function plainWrite(output: StaticSiteOutput): { seconds: number; files: number; bytes: number } {
  const files = [...fixedSiteFiles(output), ...pageSiteFiles(output)];
  const started = performance.now();
  for (const file of files) {
    const path = join(root, "plain", file.path);
    mkdirSync(dirname(path), { recursive: true });
    writeFileSync(path, file.content);
  }
  return { seconds: (performance.now() - started) / 1000, files: files.length, bytes: files.reduce((sum, f) => sum + f.content.length, 0) };
}

try {
  writeHugoSite(join(root, "hugo-src"), articles);
  await minifier.started;
  console.log(`site-build: ${count} articles, ${rounds} paired rounds, ${cpus().length} cores, load ${loadavg().map((l) => l.toFixed(1)).join(" ")}; peer ${version}`);
  const runs: OursRun[] = [];
  const hugo: number[] = [];
  const hugoProcessor: number[] = [];
  let hugoPages = 0;
  for (let round = 0; round < rounds; round++) {
    // Turns: whichever went first last round goes second now.
    const loadBefore = load();
    const runHugo = () => {
      const done = buildHugoSite(join(root, "hugo-src"), join(root, `hugo-${round}`));
      hugo.push(done.seconds);
      hugoProcessor.push(done.processor);
      hugoPages = done.pages;
    };
    if (round % 2 === 1) runHugo();
    const run = await ours(round);
    runs.push(run);
    if (round % 2 === 0) runHugo();
    rmSync(join(root, `ours-${round}`), { recursive: true, force: true });
    rmSync(join(root, `hugo-${round}`), { recursive: true, force: true });
    console.log(
      `  round ${round + 1} (load ${loadBefore} -> ${load()}): ours ${s(run.total)} (render ${s(run.render)}, waiting for the minifier ${s(run.wait)}, minifying ${s(run.minifying)} ` +
        `[the backend's commands ${s(run.minifier)} summed, the bridge's JSON in the page ${s(run.bridge)}, of it the answers ${s(run.back)}], write ${s(run.write)}; processor ${s(run.processor)}), hugo ${s(hugo[round])} (processor ${s(hugoProcessor[round])}), ` +
        `ratio ${(run.total / hugo[round]).toFixed(2)}`,
    );
  }
  const plain = plainWrite(runs[0].output);
  const pick = (key: keyof Omit<OursRun, "output">) => median(runs.map((run) => run[key]));
  const ratios = runs.map((run, i) => run.total / hugo[i]);
  console.log(
    `site-build: ours ${plain.files} files (${(plain.bytes / 1048576).toFixed(1)} MiB), median ${s(pick("total"))}: render ${s(pick("render"))}, waiting for the minifier ${s(pick("wait"))}, ` +
      `minifying ${s(pick("minifying"))} (the backend's commands ${s(pick("minifier"))} summed, the bridge's JSON in the page ${s(pick("bridge"))}, of it the answers ${s(pick("back"))}), ` +
      `write ${s(pick("write"))} (plain writing of the same files ${s(plain.seconds)})`,
  );
  console.log(`site-build: hugo ${hugoPages} pages, median ${s(median(hugo))}; processor time ours ${s(pick("processor"))}, hugo ${s(median(hugoProcessor))}`);
  console.log(
    `site-build: ours / hugo, paired: median ${median(ratios).toFixed(2)} (${Math.min(...ratios).toFixed(2)} - ${Math.max(...ratios).toFixed(2)}); ` +
      `goal <= ${GOAL_RATIO}: ${median(ratios) <= GOAL_RATIO ? "met" : "missed"}; load now ${load()}`,
  );
} finally {
  minifier.close();
  rmSync(root, { recursive: true, force: true });
}
