// What reaches the editing area from outside: pasted or dropped images (stored
// as media first), pasted addresses (a link on the selection or the chosen
// medium, else a link card), pasted or dropped HTML (cleaned), and files the
// shell drops on the window.
import { addMediaFile, addPastedMedia, linkPreview } from "../../commands/media";
import { cleanPastedHtml, droppedFileTag, isPastedAddress, linkCard, mediaTag, plainLink } from "../../editor/insertions";
import { rememberSiteMedia } from "../../editor/previewAddresses";
import type { SavedSelection } from "../../editor/richText";
import { failureText } from "../../lib/failureText";

export interface PasteHost {
  t: (key: string) => string;
  toast: { show(text: string): void };
  site(): string;
  media: { loadSavedImages?(): Promise<void>; cacheProjectAssets?(): Promise<void> };
}

/** The editing area as the import acts on it. */
export interface PasteTarget {
  area(): HTMLElement;
  selection: SavedSelection;
  /** The chosen image or video; null when none is chosen. */
  activeMedia(): HTMLElement | null;
  /** Inserts markup at the caret as an inserted element. */
  insert(html: string): void;
  /** Links the medium to the address (an empty one removes its link). */
  linkMedium(media: HTMLElement, address: string): void;
  /** The area changed. */
  changed(): void;
}

const imageOf = (files: FileList | undefined | null): File | null => {
  const file = files?.[0];
  return file && file.type.startsWith("image/") ? file : null;
};

export class PasteImport {
  constructor(private readonly host: PasteHost, private readonly target: PasteTarget) {}

  /** A file the backend just stored: known to the previews, then inserted. */
  async #insertStoredFile(name: string, tagOf: (name: string) => string): Promise<void> {
    if (!name) return;
    rememberSiteMedia(this.host.site(), name);
    await this.host.media.loadSavedImages?.();
    await this.host.media.cacheProjectAssets?.();
    this.target.insert(tagOf(name));
  }

  async #importImage(file: File): Promise<void> {
    const sub = (file.type.split("/")[1] ?? "").toLowerCase();
    const ext = sub === "" ? "png" : sub === "jpeg" ? "jpg" : sub;
    try {
      const bytes = new Uint8Array(await file.arrayBuffer());
      await this.#insertStoredFile(await addPastedMedia(this.host.site(), bytes, ext), mediaTag);
    } catch (error) {
      // Refused as a chosen file would be, at once and in words: nothing of it entered the post.
      console.error("[Editor] Pasted image not imported:", error);
      alert(this.host.t("ALERT_IMPORT_FILE_FAILED") + failureText(error, this.host.t));
    }
  }

  async #pasteAddress(url: string): Promise<void> {
    const { target } = this;
    const range = target.selection.working(target.area());
    if (range && !range.collapsed) {
      target.selection.select(range);
      document.execCommand("createLink", false, url);
      this.host.toast.show(this.host.t("TOAST_LINK_SET"));
      target.changed();
      return;
    }
    const media = target.activeMedia();
    if (media) {
      target.linkMedium(media, url);
      target.changed();
      return;
    }
    let card: string;
    try {
      card = linkCard(url, await linkPreview(url));
    } catch (error) {
      console.warn("[Editor] Link preview failed:", error);
      card = plainLink(url);
    }
    target.insert(card);
  }

  onPaste = (e: ClipboardEvent): void => {
    const data = e.clipboardData;
    if (!data) return;
    this.target.selection.save(this.target.area());
    const image = imageOf(data.files);
    if (image) {
      e.preventDefault();
      void this.#importImage(image);
      return;
    }
    const text = data.getData("text/plain") ?? "";
    if (isPastedAddress(text)) {
      e.preventDefault();
      void this.#pasteAddress(text.trim());
      return;
    }
    const html = data.getData("text/html");
    if (html) {
      e.preventDefault();
      document.execCommand("insertHTML", false, cleanPastedHtml(html));
      this.target.changed();
    }
  };

  onDrop = (e: DragEvent): void => {
    const data = e.dataTransfer;
    if (!data) return;
    const image = imageOf(data.files);
    if (image) {
      e.preventDefault();
      void this.#importImage(image);
      return;
    }
    const html = data.getData("text/html");
    if (html) {
      e.preventDefault();
      const caret = document.caretRangeFromPoint?.(e.clientX, e.clientY);
      if (caret) this.target.selection.select(caret);
      document.execCommand("insertHTML", false, cleanPastedHtml(html));
      this.target.changed();
    }
  };

  /** Files the shell dropped on the window: the first is stored as media and inserted. */
  onShellDrop = async (paths: unknown): Promise<void> => {
    const list = Array.isArray(paths) ? paths : (paths as { paths?: unknown[] })?.paths;
    const first = Array.isArray(list) ? String(list[0] ?? "") : "";
    if (!first) return;
    try {
      await this.#insertStoredFile(await addMediaFile(this.host.site(), first, "media"), droppedFileTag);
    } catch (error) {
      alert(this.host.t("ALERT_SAVE_FILE_FAILED_PREFIX") + failureText(error, this.host.t));
    }
  };
}

