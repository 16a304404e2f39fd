// The backend's downloadable files of a site: listing, upload, deletion, and
// the two settings that decide where their public links point.
import { invoke } from "../lib/bridge";

export interface FileAsset {
  id: number;
  project_id: number;
  file_hash: string;
  original_name: string;
  extension: string;
  category: string;
  storage_type: string;
  file_size: number;
  created_at: number;
}

/** Whether the site delivers its files from R2; false when the setting cannot be read. */
export async function deliversFromR2(site: string): Promise<boolean> {
  try {
    const storage = await invoke<{ image_destination?: string | null } | null>("load_project_storage_config_command", { projectName: site });
    return storage?.image_destination === "r2_custom";
  } catch {
    return false;
  }
}

/** The account's media delivery domain; empty when none is set or it cannot be read. */
export async function mediaDeliveryDomain(): Promise<string> {
  try {
    const account = await invoke<{ custom_domain?: string | null } | null>("load_account_config_command");
    return String(account?.custom_domain ?? "").trim();
  } catch {
    return "";
  }
}

/** The site's files of one category (all with null); rejects with the backend's error text. */
export async function listFileAssets(site: string, projectId: number, category: string | null): Promise<FileAsset[]> {
  const answer = await invoke<FileAsset[] | null>("get_file_assets_api", { projectName: site, projectId, category });
  return Array.isArray(answer) ? answer : [];
}

/** Asks the person for a file with the native dialog; answers its path, null when none was chosen. */
export function pickFile(): Promise<string | null> {
  return invoke<string | null>("pick_file_dialog_api");
}

/** Uploads the local file to the site's files; rejects with the backend's error text. */
export function uploadFileAsset(site: string, projectId: number, sourcePath: string): Promise<void> {
  return invoke<void>("upload_file_asset_to_r2_api", { projectName: site, projectId, srcPathOpt: sourcePath });
}

/** Deletes one file of the site; rejects with the backend's error text. */
export function deleteFileAsset(site: string, projectId: number, file: Pick<FileAsset, "file_hash" | "extension" | "category">): Promise<void> {
  return invoke<void>("delete_file_asset_api", { projectName: site, projectId, fileHash: file.file_hash, extension: file.extension, category: file.category });
}
