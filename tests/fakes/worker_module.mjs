// Loads the interface's Worker module (ui/src/worker/index.ts) in node. Its
// sources use the bundler's "?raw" imports, so they are loaded through the
// bundler, with its cache in a folder of our own and no dependency scan of the
// interface.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { pathToFileURL } from "node:url";

export async function loadWorkerModule(ui) {
  const { createServer } = await import(pathToFileURL(join(ui, "node_modules/vite/dist/node/index.js")).href);
  const cacheDir = mkdtempSync(join(tmpdir(), "qv-worker-module-"));
  const vite = await createServer({
    root: ui,
    cacheDir,
    configFile: false,
    optimizeDeps: { noDiscovery: true, entries: [] },
    logLevel: "silent",
    appType: "custom",
    server: { middlewareMode: true, hmr: false, watch: null },
  });
  try {
    return await vite.ssrLoadModule("/src/worker/index.ts");
  } finally {
    await vite.close();
    rmSync(cacheDir, { recursive: true, force: true });
  }
}
