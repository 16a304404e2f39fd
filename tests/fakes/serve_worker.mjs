// Serves the site's generated Worker under Miniflare on a loopback port, with
// its asset index seeded, for the C++ tests of the Worker asset list.
//
//   node serve_worker.mjs <ui folder>
//
// Prints the origin ("http://127.0.0.1:<port>") on one line, then serves until
// standard input closes. Seeded index: project "site" holds two variants of
// 0123456789abcdef and one of fedcba9876543210; project "other" holds one.
import { join } from "node:path";
import { pathToFileURL } from "node:url";

import { loadWorkerModule } from "./worker_module.mjs";

const ui = process.argv[2];
const { Miniflare } = await import(pathToFileURL(join(ui, "node_modules/miniflare/dist/src/index.js")).href);
const worker = await loadWorkerModule(ui);

const mf = new Miniflare({
  host: "127.0.0.1",
  port: 0,
  modules: true,
  script: worker.buildWorkerScript(worker.DEFAULT_AI_MODEL),
  compatibilityDate: worker.WORKER_COMPATIBILITY_DATE,
  d1Databases: { DB: "quorvane-db", ASSETS_DB: "quorvane-assets-db" },
  r2Buckets: { ASSETS_BUCKET: "quorvane-assets" },
  kvNamespaces: { BACKUP_KV: "backup-kv" },
  bindings: { API_SECRET_TOKEN: "worker-token" },
});
const origin = (await mf.ready).origin;

const index = await mf.getD1Database("ASSETS_DB");
await index.batch(worker.D1_ASSETS_DATABASE_STATEMENTS.map((statement) => index.prepare(statement)));
await index.batch([
  index.prepare("INSERT INTO project_id (name) VALUES ('site'), ('other')"),
  index.prepare(
    "INSERT INTO r2_assets (project_id, article_id, file_name, format) VALUES " +
      "(1, 0, '0123456789abcdef_large', 1), (1, 3, '0123456789abcdef_original', 1), " +
      "(1, -1, 'fedcba9876543210_small', 1), (2, 0, 'aaaaaaaaaaaaaaaa_large', 1)",
  ),
]);

process.stdout.write(origin + "\n");
process.stdin.resume();
process.stdin.on("end", async () => {
  await mf.dispose();
  process.exit(0);
});
