// The rich-text area's state beyond the document: the site's presets, the
// remembered selection, the context the shown form is prepared in, the
// article's media addresses, and the scroll position kept per article.
import { hostSlot } from "../../lib/hostSlot";
import { articleResolvedAssets } from "../../commands/articles";
import { onShellFileDrop } from "../../commands/media";
import { blockPresets } from "../../commands/presets";
import type { PrepareContext } from "../../editor/contentForms";
import type { PresetRow } from "../../editor/presets";
import { appDataAssetBase, loadAppDataFolder, rememberFiles, resolvePreviewSrc } from "../../editor/previewAddresses";
import { SavedSelection } from "../../editor/richText";
import { LS, lsGet, lsSet } from "../../lib/storage";
import type { Trans } from "../../lib/trans.svelte";
import type { EditorConfig } from "../../stores/cms.svelte";
import type { EditorStore } from "../../stores/editor.svelte";
import type { PasteHost } from "./pasteImport";

export interface EditorSelectorHost {
  trans: Trans;
  toast: { show(text: string): void };
  site(): string;
  /** The signed-in account; the scroll position is kept per account too. */
  accountId(): string;
  editor: Pick<EditorStore, "editedContent" | "editedTitle" | "contentEdited" | "activeArticleId" | "articleType" | "area">;
  readonly editorConfig: EditorConfig;
  media: PasteHost["media"];
}

export const editorSelectorSlot = hostSlot<EditorSelectorHost>("rich-text editor");

export class EditorSelectorState {
  presets = $state<PresetRow[]>([]);
  readonly selection = new SavedSelection();

  constructor(readonly host: EditorSelectorHost) {}

  get pasteHost(): PasteHost {
    const { host } = this;
    return { t: host.trans.t, toast: host.toast, site: () => host.site(), media: host.media };
  }

  context = (): PrepareContext => ({ t: this.host.trans.t, resolvePreviewSrc, appDataAssetBase: appDataAssetBase(), site: this.host.site() });

  get fontFamily(): string {
    const id = this.host.editorConfig.fontId;
    return id === "default" ? "inherit" : `'${id}'`;
  }

  loadPresets = async (): Promise<void> => {
    try {
      this.presets = await blockPresets(this.host.site());
    } catch (error) {
      console.error("[Editor] Presets not loaded:", error);
    }
  };

  /** Learns the open article's media addresses once the application folder is known. */
  resolveArticleMedia = async (): Promise<void> => {
    await loadAppDataFolder();
    try {
      rememberFiles(await articleResolvedAssets(this.host.site(), this.host.editor.activeArticleId));
    } catch (error) {
      console.error("[Editor] Article media not resolved:", error);
    }
  };

  listenForShellDrops(dropped: (payload: unknown) => void): () => void {
    let stop: (() => void) | null = null;
    let gone = false;
    void onShellFileDrop(dropped).then((unlisten) => (gone ? unlisten() : (stop = unlisten)));
    return () => {
      gone = true;
      stop?.();
    };
  }

  #scrollKey(): string {
    const { editor } = this.host;
    return LS.scrollFor(this.host.accountId(), this.host.site(), editor.activeArticleId, editor.articleType);
  }

  storedScroll(): number | null {
    const stored = lsGet(this.#scrollKey());
    return stored === null ? null : Number(stored) || 0;
  }

  keepScroll(top: number): void {
    if (this.host.editor.activeArticleId < 0) return;
    lsSet(this.#scrollKey(), String(Math.round(top)));
  }
}
