// The backend's media commands the editor uses: importing a pasted or chosen
// image, and the preview of a pasted address.
import { bytesToBase64 } from "../lib/base64";
import { invoke, listen } from "../lib/bridge";

// What the media commands take and answer.
export interface LinkPreview { title?: string; image?: string; url?: string }

export interface MediaAssetItem {
  file_name: string;
  asset_hash: string;
  target_format?: number | null;
  absolute_path?: string | null;
  original_filename?: string | null;
}

export interface UnusedMediaItem { file_name: string; original_filename?: string | null }
export interface CropBox { x: number; y: number; width: number; height: number }
export interface ResizeBox { width: number | null; height: number | null }
export type ImageFormat = "jpeg" | "png" | "webp" | "avif";

export interface EditRequest {
  projectName: string;
  fileKey: string;
  imagePath: string;
  crop: CropBox;
  resize: ResizeBox;
  format: ImageFormat;
  quality: number;
  isPreview: boolean;
  subDir?: string | null;
  editStartTime?: number | null;
}

/** Stores pasted image bytes as a media file (sent as base64 text); answers its file name, rejects with the backend's error text. */
export function addPastedMedia(site: string, bytes: ArrayLike<number>, ext: string): Promise<string> {
  return invoke<string>("add_pasted_media_asset_api", { projectName: site, imageBytes: bytesToBase64(bytes), ext });
}

/**
 * Copies a local file into the site's media ("dialog" asks the person for one
 * with the native file dialog); answers the stored file name, empty when none
 * was chosen. Rejects with the backend's error text.
 */
export async function addMediaFile(site: string, sourcePath: string, subDirectory: string | null): Promise<string> {
  try {
    return await invoke<string>("add_media_asset_api", { projectName: site, srcPathOpt: sourcePath, subDirOpt: subDirectory });
  } catch (error) {
    // The backend answers a dialog closed without a choice with this failure:
    // cancelling is not an error.
    if (sourcePath === "dialog" && String(error) === DIALOG_CANCELLED) return "";
    throw error;
  }
}

const DIALOG_CANCELLED = "No file selected";

/** The title, description and image of a web page; rejects when the page cannot be read. */
export function linkPreview(url: string): Promise<LinkPreview> {
  return invoke<LinkPreview>("fetch_ogp_api", { url });
}

/** Calls `dropped` with the paths of files dropped on the window by the shell; answers the function that stops listening. */
export function onShellFileDrop(dropped: (payload: unknown) => void): Promise<() => void> {
  return listen("tauri://drag-drop", dropped);
}

/** The program's configuration and cache folders; rejects with the backend's error text. */
export function applicationFolders(): Promise<{ config_dir?: string; cache_dir?: string } | null> {
  return invoke<{ config_dir?: string; cache_dir?: string } | null>("get_app_paths");
}

/** Every media file of the site by name (and hash) with its absolute path; rejects with the backend's error text. */
export async function siteMediaPaths(site: string): Promise<Record<string, string>> {
  return (await invoke<Record<string, string> | null>("get_project_resolved_assets_api", { projectName: site })) ?? {};
}

export interface MediaPageQuery { limit: number; offset: number; sortBy: string | null; order: string | null; search: string | null }

/** One page of the site's media library; rejects with the backend's error text. */
export async function mediaAssetsPage(site: string, query: MediaPageQuery): Promise<MediaAssetItem[]> {
  const answer = await invoke<MediaAssetItem[] | null>("get_db_media_assets_api", { projectName: site, ...query });
  return Array.isArray(answer) ? answer : [];
}

/** The site's media that no article uses; rejects with the backend's error text. */
export async function unusedMediaAssets(site: string): Promise<UnusedMediaItem[]> {
  const answer = await invoke<UnusedMediaItem[] | null>("get_unused_media_assets_api", { projectName: site });
  return Array.isArray(answer) ? answer : [];
}

/** Deletes one media file (the backend refuses one that articles still use); rejects with its error text. */
export function deleteMediaFile(site: string, fileName: string, subDirectory: string | null): Promise<void> {
  return invoke<void>("delete_media_file_api", { name: site, fileName, subDir: subDirectory });
}

/** Runs an image edit; answers the new hash (or, for a preview, the preview file's path). Rejects with the backend's error text. */
export async function editImage(request: EditRequest & { subDir: string | null; editStartTime: number | null }): Promise<string> {
  const answer = await invoke<string | { hash?: string } | null>("edit_image_api", { ...request });
  return typeof answer === "string" ? answer : (answer?.hash ?? "");
}
