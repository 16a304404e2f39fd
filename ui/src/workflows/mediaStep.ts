// The media step of a publish: the build's media folder exists, and in R2
// delivery the bucket is aligned with the variants the last publish lacked.
import { invoke } from "../lib/bridge";
import type { R2AlignmentService } from "./r2Alignment";

export interface MediaDiff { to_copy?: { name?: string }[]; to_delete?: string[] }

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
export async function processAndDeployMedia(projectName: string, buildFolder: string, r2: R2AlignmentService): Promise<void> {
  await invoke("create_dir_all_command", { path: `${buildFolder.replace(/[/\\]+$/, "")}/assets/media` });
  const destination = await imageDestination(projectName);
  const diff = (await invoke<MediaDiff | null>("get_media_diff_api", { projectName })) ?? {};
  const toCopy = (diff.to_copy ?? []).map((e) => e?.name ?? "").filter((n) => n !== "");
  const toDelete = (diff.to_delete ?? []).filter((n) => typeof n === "string" && n !== "");
  if (destination === "r2_custom" && (toCopy.length > 0 || toDelete.length > 0)) {
    await r2.syncR2Alignment(projectName, toCopy, toDelete);
  }
}
