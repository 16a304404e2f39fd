// Bundles one benchmark for Node and runs it. The site modules import the
// Worker's module texts with Vite's "?raw" suffix, which the bundler here
// answers with the file's text.
// The bundle lives in a temporary folder, so paths that modules find from their
// own address would point there: the interface folder is handed to the bundle as
// `process.env.QUORVANE_UI_ROOT` instead.
// Usage: node bench/run.mjs bench/site-build.bench.ts [arguments…]
import { build } from "esbuild";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const [entry, ...rest] = process.argv.slice(2);
if (!entry) {
  console.error("usage: node bench/run.mjs <bench file> [arguments]");
  process.exit(2);
}

const rawText = {
  name: "raw-text",
  setup(b) {
    b.onResolve({ filter: /\?raw$/ }, (args) => ({ path: resolve(args.resolveDir, args.path.slice(0, -4)), namespace: "raw-text" }));
    b.onLoad({ filter: /.*/, namespace: "raw-text" }, (args) => ({ contents: readFileSync(args.path, "utf8"), loader: "text" }));
  },
};

const uiRoot = fileURLToPath(new URL("..", import.meta.url));
const folder = mkdtempSync(join(tmpdir(), "quorvane-bench-"));
const outfile = join(folder, "bench.mjs");
try {
  await build({
    entryPoints: [entry],
    bundle: true,
    platform: "node",
    format: "esm",
    outfile,
    logLevel: "warning",
    plugins: [rawText],
    external: ["sharp"],
    define: { "process.env.QUORVANE_UI_ROOT": JSON.stringify(uiRoot) },
  });
  process.argv = [process.argv[0], outfile, ...rest];
  await import(pathToFileURL(outfile).href);
} finally {
  rmSync(folder, { recursive: true, force: true });
}
