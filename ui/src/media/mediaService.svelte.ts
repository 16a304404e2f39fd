// The one media service of the interface: the map from asset hashes and file
// names to local preview addresses, and the import, delete and edit calls.
// Block scripts in previews read the map through `window.mediaService`.
import { convertFileSrc } from "../lib/bridge";
import {
  addMediaFile, applicationFolders, deleteMediaFile, editImage, mediaAssetsPage, siteMediaPaths, unusedMediaAssets,
  type CropBox, type EditRequest, type ImageFormat, type MediaAssetItem, type ResizeBox, type UnusedMediaItem,
} from "../commands/media";
import { trans } from "../lib/trans.svelte";
import { failureText } from "../lib/failureText";

export type { CropBox, EditRequest, ImageFormat, MediaAssetItem, ResizeBox, UnusedMediaItem };

export interface ResolvedFile { file_name: string; absolute_path: string }

/** The output formats the editor offers, with the keys of their names. */
export const IMAGE_FORMATS: readonly { value: ImageFormat; key: string }[] = [
  { value: "jpeg", key: "FORMAT_DESC_JPEG" },
  { value: "png", key: "FORMAT_DESC_PNG" },
  { value: "webp", key: "FORMAT_DESC_WEBP" },
  { value: "avif", key: "FORMAT_DESC_AVIF" },
];

const HASH_STEM = /^[0-9a-f]{16}$/i;

/** The file name's part before its first ".", after the last slash or backslash. */
export function fileStem(path: string): string {
  const name = path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);
  const dot = name.indexOf(".");
  return dot < 0 ? name : name.slice(0, dot);
}

export class MediaService {
  imagePreviews = $state<Record<string, string>>({});
  configDir = $state("");
  cacheDir = $state("");
  currentProjectName = $state("");
  savedAssets = $state<MediaAssetItem[]>([]);
  savedImages = $state<string[]>([]);
  usedMediaFiles = $state<string[]>([]);
  articleResolvedAssets = $state<ResolvedFile[]>([]);

  /** The open site; the store sets it so the service needs no import of the store. */
  siteName: () => string = () => "";

  init = async (): Promise<void> => {
    try {
      const paths = await applicationFolders();
      this.configDir = paths?.config_dir ?? "";
      this.cacheDir = paths?.cache_dir ?? "";
    } catch (error) {
      console.error("[Media] Application folders not known:", error);
    }
  };

  #store(key: string, path: string): void {
    if (!key) return;
    this.imagePreviews[key] = convertFileSrc(path);
  }

  setArticleResolvedAssets = (files: unknown): void => {
    const list = Array.isArray(files) ? (files as ResolvedFile[]) : [];
    this.articleResolvedAssets = list;
    for (const file of list) {
      if (!file?.file_name || !file.absolute_path) continue;
      this.#store(file.file_name, file.absolute_path);
      this.#store(file.file_name.split(".")[0], file.absolute_path);
    }
  };

  resolvePreviewSrc = (key: string | null | undefined): string => (key ? this.imagePreviews[key] ?? "" : "");

  resolveAbsoluteSrc = (path: string): string => convertFileSrc(path);

  cacheProjectAssets = async (): Promise<void> => {
    const projectName = this.siteName();
    if (!projectName) return;
    try {
      const map = await siteMediaPaths(projectName);
      for (const [name, path] of Object.entries(map)) this.#store(name, path);
    } catch (error) {
      console.error("Failed to resolve project assets:", error);
    }
  };

  /** Records the preview addresses of listed items under their file name and hash. */
  rememberItems = (items: MediaAssetItem[]): void => {
    for (const item of items) {
      if (!item.absolute_path) continue;
      this.#store(item.file_name, item.absolute_path);
      this.#store(item.asset_hash, item.absolute_path);
    }
  };

  /** Forgets the previews of another site before a listing of this one. */
  #followSite(): string {
    const site = this.siteName();
    if (site !== this.currentProjectName) {
      this.currentProjectName = site;
      this.imagePreviews = {};
    }
    return site;
  }

  listPage = async (limit: number, offset: number, search?: string | null, sortBy?: string | null, order?: string | null): Promise<MediaAssetItem[]> => {
    const projectName = this.#followSite();
    const items = await mediaAssetsPage(projectName, { limit, offset, sortBy: sortBy ?? null, order: order ?? null, search: search ?? null });
    this.savedAssets = items;
    this.savedImages = items.map((i) => i.file_name);
    this.rememberItems(items);
    this.usedMediaFiles = [];
    return items;
  };

  loadSavedImages = async (limit = 8, offset = 0, sortBy?: string, order?: string, search?: string): Promise<void> => {
    this.#followSite();
    if (offset === 0) {
      this.savedAssets = [];
      this.savedImages = [];
    }
    try {
      await this.listPage(limit, offset, search, sortBy, order);
    } catch (error) {
      console.error("[Media] Listing failed:", error);
    }
  };

  listUnused = async (): Promise<UnusedMediaItem[]> => {
    return unusedMediaAssets(this.siteName());
  };

  importFile = async (_purpose?: string, subDir?: string | null): Promise<string> => {
    try {
      const name = await addMediaFile(this.siteName(), "dialog", subDir ?? null);
      if (!name) return "";
      await this.loadSavedImages();
      await this.cacheProjectAssets();
      return name;
    } catch (error) {
      alert(trans.t("ALERT_IMPORT_FILE_FAILED") + failureText(error, trans.t));
      return "";
    }
  };

  deleteFile = async (fileName: string, subDir?: string | null): Promise<boolean> => {
    try {
      await deleteMediaFile(this.siteName(), fileName, subDir ?? null);
      await this.loadSavedImages();
      return true;
    } catch (error) {
      alert(trans.t("ALERT_DELETE_FILE_FAILED") + failureText(error, trans.t));
      return false;
    }
  };

  /** The stored path of an asset named by its hash, so the backend reads the original. */
  #sourcePath(imagePath: string): string {
    const stem = fileStem(imagePath);
    if (!HASH_STEM.test(stem)) return imagePath;
    const item = this.savedAssets.find((a) => a.asset_hash === stem.toLowerCase() && a.absolute_path);
    return item?.absolute_path ?? imagePath;
  }

  /** Runs the edit; answers the new hash (or, for a preview, the preview file's path). */
  editImage = async (request: EditRequest): Promise<string> => {
    try {
      const hash = await editImage({
        ...request,
        imagePath: this.#sourcePath(request.imagePath),
        subDir: request.subDir ?? null,
        editStartTime: request.editStartTime ?? null,
      });
      if (!request.isPreview) {
        await this.loadSavedImages();
        await this.cacheProjectAssets();
      }
      return hash;
    } catch (error) {
      console.error("[Media] Edit failed:", error);
      throw error;
    }
  };

  /**
   * Saves an edit and answers the new hash; a failure is said to the person in
   * the interface's language (a known code in words, its detail beside) and
   * answers null, so the editor stays open with its settings.
   */
  saveEdit = async (request: Omit<EditRequest, "isPreview">): Promise<string | null> => {
    try {
      return await this.editImage({ ...request, isPreview: false });
    } catch (error) {
      alert(trans.t("IMAGE_EDIT_FAILED") + failureText(error, trans.t));
      return null;
    }
  };
}

export const mediaService = new MediaService();
if (typeof window !== "undefined") (window as unknown as { mediaService?: MediaService }).mediaService = mediaService;
