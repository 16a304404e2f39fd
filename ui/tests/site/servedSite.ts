// A built site folder served on loopback by its own Worker under Miniflare,
// with the D1 database, the backup namespace and a stand-in for Workers AI.
import { Miniflare } from "miniflare";
import { encodeSlugPath } from "../../src/site";
import { errorPageRoutes, WORKER_COMPATIBILITY_DATE } from "../../src/worker";

export const SERVED_SECRET = "0123456789abcdef0123456789abcdef";

/** Starts the Worker of the site in FOLDER; `workerFirst` lists the paths its script answers before the files. */
export async function serveSite(folder: string, indexJs: string, workerFirst?: string[]): Promise<{ mf: Miniflare; origin: string }> {
  const routerConfig = workerFirst
    ? { has_user_worker: true, static_routing: { user_worker: workerFirst } }
    : { has_user_worker: true };
  const mf = new Miniflare({
    host: "127.0.0.1",
    port: 0,
    workers: [
      {
        name: "harbour",
        modules: true,
        script: indexJs,
        compatibilityDate: WORKER_COMPATIBILITY_DATE,
        d1Databases: { DB: "quorvane-db" },
        kvNamespaces: { BACKUP_KV: "backup-kv" },
        bindings: { API_SECRET_TOKEN: SERVED_SECRET },
        assets: { directory: folder, binding: "ASSETS", routerConfig },
        wrappedBindings: { AI: "fake-ai" },
      },
      { name: "fake-ai", modules: true, script: "export default function () { return { async run() { return { response: '' }; } }; }" },
    ],
  });
  return { mf, origin: (await mf.ready).origin };
}

/** Starts the Worker of a built site written to FOLDER, its error pages answered by its script as a publish routes them. */
export function serveBuiltSite(folder: string, output: { indexJs: string; errorPages: Record<string, unknown> }): Promise<{ mf: Miniflare; origin: string }> {
  return serveSite(folder, output.indexJs, errorPageRoutes(Object.keys(output.errorPages).map(encodeSlugPath)));
}
