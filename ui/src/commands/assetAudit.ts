// The check of a site's media files against its database, its repair, and the
// progress the backend reports while either runs.
import { invoke, listen, type Unlisten } from "../lib/bridge";

/** The integrity report of the site's media. Rejects with the backend's error text. */
export async function auditLocalAssets<Report>(projectName: string): Promise<Report> {
  return invoke<Report>("audit_local_assets_api", { projectName });
}

/** Restores the missing files and removes the orphans named. Rejects with the backend's error text. */
export async function fixLocalAssets(projectName: string, missingAssets: unknown[], orphanAssets: unknown[]): Promise<void> {
  await invoke("fix_local_assets_alignment_api", { projectName, missingAssets, orphanAssets });
}

/** Calls `onStep` with each progress report of the audit and of the repair; the answer stops both. */
export function followAuditProgress(onStep: (payload: unknown) => void): () => void {
  const stops: Promise<Unlisten>[] = [listen("asset-audit-progress", onStep), listen("asset-fix-progress", onStep)];
  return () => stops.forEach((stop) => void stop.then((unlisten) => unlisten()));
}
