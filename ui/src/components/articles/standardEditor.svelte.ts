// The article body's two editing modes (the visual area and the HTML text),
// the presets the HTML mode inserts, the browser preview and the live page.
import { hostSlot } from "../../lib/hostSlot";
import { openInBrowser, openPreviewInBrowser } from "../../commands/browser";
import { blockPresets } from "../../commands/presets";
import { fillTranslations, stripEditorUi } from "../../editor/contentForms";
import type { PresetRow } from "../../editor/presets";
import { collapseTagBreaks, prettyPrintHtml } from "../../editor/prettyPrint";
import { liveAddress } from "../../editor/sidebarRules";
import { LS, lsSet } from "../../lib/storage";
import type { Trans } from "../../lib/trans.svelte";
import type { EditorStore } from "../../stores/editor.svelte";
import type { ArticleSite } from "../shared/articleSite";

export type EditMode = "visual" | "html";

export interface StandardEditorHost {
  trans: Trans;
  site: ArticleSite;
  editor: Pick<EditorStore, "editedContent" | "editedSlug" | "editedTitle" | "activeArticleId">;
  /** "visual" or "html"; kept across starts. */
  editMode: string;
  /** The page of what the editor holds now, as the preview shows it. */
  currentPreview(): Promise<string>;
}

export const standardEditorSlot = hostSlot<StandardEditorHost>("standard editor");

export class StandardEditorState {
  presets = $state<PresetRow[]>([]);

  constructor(readonly host: StandardEditorHost) {
    if (host.editMode === "html") void this.loadPresets();
  }

  setMode = (mode: EditMode): void => {
    const { editor } = this.host;
    if (mode === this.host.editMode) return;
    editor.editedContent = mode === "html" ? prettyPrintHtml(editor.editedContent) : collapseTagBreaks(editor.editedContent);
    this.host.editMode = mode;
    lsSet(LS.editMode, mode);
    if (mode === "html") void this.loadPresets();
  };

  loadPresets = async (): Promise<void> => {
    try {
      this.presets = await blockPresets(this.host.site.selectedProjectName);
    } catch (error) {
      console.error("[Editor] Presets not loaded:", error);
    }
  };

  /** In the HTML mode only insertions act: the first element of the preset replaces the selected part of the text. */
  insertIntoText = (area: HTMLTextAreaElement | null, command: string, value?: string): void => {
    const { editor } = this.host;
    if (command !== "insertPreset" || !value || !area) return;
    const template = document.createElement("template");
    template.innerHTML = stripEditorUi(fillTranslations(value, this.host.trans.t));
    const first = template.content.firstElementChild;
    if (!first) return;
    const text = editor.editedContent;
    const start = area.selectionStart ?? text.length;
    const end = area.selectionEnd ?? text.length;
    editor.editedContent = text.slice(0, start) + first.outerHTML + text.slice(end);
  };

  browserPreview = async (): Promise<void> => {
    try {
      await openPreviewInBrowser(await this.host.currentPreview());
    } catch (error) {
      console.error("[Editor] Browser preview failed:", error);
    }
  };

  openLive = async (): Promise<void> => {
    const { site, editor } = this.host;
    const url = liveAddress(String(site.blogData.custom_site_data?.CUSTOM_DOMAIN ?? ""), site.selectedProjectName, site.subdomain, editor.editedSlug);
    if (!url) {
      alert(this.host.trans.t("ALERT_DOMAIN_NOT_SET"));
      return;
    }
    try {
      await openInBrowser(url);
    } catch (error) {
      console.error("[Editor] Opening the live site failed:", error);
    }
  };
}
