// Local preview addresses of stored media, as the editor and the list need
// them. The media service of the media library, once it is registered on the
// window, answers first; this map covers what the editor itself learnt (the
// open article's files, pasted and dropped images).
import { convertFileSrc } from "../lib/bridge";
import { applicationFolders } from "../commands/media";

interface MediaServiceLike { resolvePreviewSrc?(key: string): string }
declare global {
  interface Window { mediaService?: MediaServiceLike }
}

const previews = new Map<string, string>();
let appDataFolder = "";

/** Remembers the preview address of a stored file under its name and its stem. */
export function rememberFile(fileName: string, absolutePath: string): void {
  if (!fileName || !absolutePath) return;
  const address = convertFileSrc(absolutePath.replace(/\\/g, "/"));
  previews.set(fileName, address);
  previews.set(fileName.split(".")[0], address);
}

export function rememberFiles(files: unknown): void {
  if (!Array.isArray(files)) return;
  for (const f of files as { file_name?: string; absolute_path?: string }[]) rememberFile(f?.file_name ?? "", f?.absolute_path ?? "");
}

/** The preview address of a hash, file name or stem; "" when unknown. */
export function resolvePreviewSrc(key: string): string {
  if (!key) return "";
  const fromService = typeof window !== "undefined" ? window.mediaService?.resolvePreviewSrc?.(key) : "";
  return fromService || previews.get(key) || "";
}

/** Reads the application-data folder once; "" when it cannot be read. */
export async function loadAppDataFolder(): Promise<string> {
  if (appDataFolder) return appDataFolder;
  try {
    const paths = await applicationFolders();
    appDataFolder = (paths?.config_dir ?? "").replace(/\\/g, "/").replace(/\/$/, "");
  } catch (error) {
    console.error("[Editor] Application folders not readable:", error);
  }
  return appDataFolder;
}

/** The asset address base of the application-data folder, or "" while unknown. */
export function appDataAssetBase(): string {
  return appDataFolder ? convertFileSrc(appDataFolder) : "";
}

/** A newly stored file of the site's media folder becomes known by name and hash. */
export function rememberSiteMedia(site: string, fileName: string): void {
  if (!appDataFolder || !site || !fileName) return;
  rememberFile(fileName, `${appDataFolder}/blog_${site}/assets/media/${fileName}`);
}
