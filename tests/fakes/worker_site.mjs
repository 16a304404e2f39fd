// Writes a deployable folder of a site's generated Worker, as a publish leaves
// it for `wrangler deploy`: wrangler.toml with the R2 delivery bindings, the
// Worker's script, its .assetsignore and one page.
//
//   node worker_site.mjs <ui folder> <folder> <project> <d1 id> <kv id> <assets d1 id>
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { loadWorkerModule } from "./worker_module.mjs";

const [ui, folder, projectName, d1DatabaseId, kvNamespaceId, assetsDatabaseId] = process.argv.slice(2);
const worker = await loadWorkerModule(ui);
mkdirSync(folder, { recursive: true });
writeFileSync(
  join(folder, "wrangler.toml"),
  worker.buildWranglerToml({ projectName, d1DatabaseId, kvNamespaceId, delivery: { mode: "r2", assetsDatabaseId } }),
);
writeFileSync(join(folder, "index.js"), worker.buildWorkerScript(worker.DEFAULT_AI_MODEL));
writeFileSync(join(folder, worker.ASSETS_IGNORE_FILE_NAME), worker.ASSETS_IGNORE_TEXT);
writeFileSync(join(folder, "index.html"), "<h1>Deployed page</h1>\n");
