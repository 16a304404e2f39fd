// The media step of a publish: the build's media folder exists, and in R2
// delivery the bucket is aligned with the variants the last publish lacked.
// The images travel through the site's Worker, so they can only be sent once
// the deployed Worker carries the bucket's binding.
import { invoke } from "../lib/bridge";
import type { R2AlignmentService } from "./r2Alignment";
import type { Sleep } from "./waits";

export interface MediaDiff { to_copy?: { name?: string }[]; to_delete?: string[] }

/** The variants to send to R2 and the objects to delete there; both empty outside R2 delivery. */
export interface MediaChanges { toCopy: string[]; toDelete: string[] }

export async function imageDestination(projectName: string): Promise<string> {
  try {
    const config = await invoke<{ image_destination?: string } | null>("load_project_storage_config_command", { projectName });
    return config?.image_destination || "local";
  } catch {
    return "local";
  }
}

/**
 * Variants removed since the last publish are deleted only from R2. The local
 * deletion command would also remove the original and its dictionary rows,
 * which a publish must never do; a stale variant left in the build folder
 * costs only space.
 */
export async function readMediaChanges(projectName: string, buildFolder: string): Promise<MediaChanges> {
  await invoke("create_dir_all_command", { path: `${buildFolder.replace(/[/\\]+$/, "")}/assets/media` });
  const destination = await imageDestination(projectName);
  const diff = (await invoke<MediaDiff | null>("get_media_diff_api", { projectName })) ?? {};
  if (destination !== "r2_custom") return { toCopy: [], toDelete: [] };
  return {
    toCopy: (diff.to_copy ?? []).map((e) => e?.name ?? "").filter((n) => n !== ""),
    toDelete: (diff.to_delete ?? []).filter((n) => typeof n === "string" && n !== ""),
  };
}

export function hasMediaChanges(changes: MediaChanges): boolean {
  return changes.toCopy.length > 0 || changes.toDelete.length > 0;
}

/** Sends the changes through the Worker; nothing is called when there are none. */
export async function sendMediaChanges(projectName: string, changes: MediaChanges, r2: R2AlignmentService): Promise<void> {
  if (hasMediaChanges(changes)) await r2.syncR2Alignment(projectName, changes.toCopy, changes.toDelete);
}

/**
 * True when the deployed Worker answers its asset index, which it does only
 * with the bucket and the asset database bound. A site published with local
 * delivery, or never published, answers false.
 */
export async function workerServesR2Assets(projectName: string): Promise<boolean> {
  try {
    await invoke("verify_r2_alignment_api", { projectName, subDir: "media" });
    return true;
  } catch {
    return false;
  }
}

export const WORKER_READY_TRIES = 10;
export const WORKER_READY_PAUSE_MS = 3000;

/**
 * After a deployment that added the binding, waits until the new Worker
 * answers in place of the old one. Never fails: the transfer that follows
 * reports a Worker that is still not ready.
 */
export async function waitForR2Worker(projectName: string, sleep: Sleep): Promise<void> {
  for (let i = 0; i < WORKER_READY_TRIES; i++) {
    if (await workerServesR2Assets(projectName)) return;
    await sleep(WORKER_READY_PAUSE_MS);
  }
}
