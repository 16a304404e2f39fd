// The backend's media commands the editor uses: importing a pasted or chosen
// image, and the preview of a pasted address.
import { invoke, listen } from "../lib/bridge";
import type { LinkPreview } from "../editor/insertions";

/** Stores pasted image bytes as a media file; answers its file name, rejects with the backend's error text. */
export function addPastedMedia(site: string, bytes: number[], ext: string): Promise<string> {
  return invoke<string>("add_pasted_media_asset_api", { projectName: site, imageBytes: bytes, ext });
}

/**
 * Copies a local file into the site's media ("dialog" asks the person for one
 * with the native file dialog); answers the stored file name, empty when none
 * was chosen. Rejects with the backend's error text.
 */
export function addMediaFile(site: string, sourcePath: string, subDirectory: string | null): Promise<string> {
  return invoke<string>("add_media_asset_api", { projectName: site, srcPathOpt: sourcePath, subDirOpt: subDirectory });
}

/** The title, description and image of a web page; rejects when the page cannot be read. */
export function linkPreview(url: string): Promise<LinkPreview> {
  return invoke<LinkPreview>("fetch_ogp_api", { url });
}

/** Calls `dropped` with the paths of files dropped on the window by the shell; answers the function that stops listening. */
export function onShellFileDrop(dropped: (payload: unknown) => void): Promise<() => void> {
  return listen("tauri://drag-drop", dropped);
}
