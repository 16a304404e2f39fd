// The floating toolbar of an inserted box (accordion, list, text box, table
// of contents): which box is being edited, its toolbar's markup (kept in
// local storage per preset) and the actions of its controls.
import { blockPresets } from "../../commands/presets";
import { editorUiOf, fillTranslations } from "../../editor/contentForms";
import { buildInlineToc, CHANGE_ACTIONS, INPUT_ACTIONS, runPresetAction } from "../../editor/presets";
import { cleanToolbarHtml } from "../../editor/insertions";
import { LS, lsGet, lsSet } from "../../lib/storage";

export interface OpenPanel { html: string; left: number; top: number; presetId: string }

export class PresetPanel {
  panel = $state<OpenPanel | null>(null);
  /** The box whose toolbar is open; null when none is. */
  box: HTMLElement | null = null;

  constructor(private readonly site: () => string, private readonly t: (key: string) => string) {}

  close = (): void => {
    this.panel = null;
    this.box?.classList.remove("active-editing-block");
    this.box = null;
  };

  async #toolbarMarkup(presetId: string): Promise<string> {
    const key = LS.presetUiPrefix + presetId;
    const cached = lsGet(key);
    if (cached) return cached;
    const row = (await blockPresets(this.site())).find((r) => r.id === presetId);
    const markup = row ? editorUiOf(row.html) : "";
    if (markup) lsSet(key, markup);
    return markup;
  }

  /** Marks the box as edited and opens its toolbar above it, in the scrolling box's coordinates. */
  open = async (box: HTMLElement, scroller: HTMLElement): Promise<void> => {
    const presetId = box.getAttribute("data-preset-id") ?? "";
    this.close();
    this.box = box;
    box.classList.add("active-editing-block");
    let markup = "";
    try {
      markup = await this.#toolbarMarkup(presetId);
    } catch (error) {
      console.error("[Editor] Presets not readable:", error);
      return;
    }
    if (!markup || this.box !== box) return;
    const outer = scroller.getBoundingClientRect();
    const rect = box.getBoundingClientRect();
    this.panel = { html: cleanToolbarHtml(fillTranslations(markup, this.t)), left: rect.left - outer.left + scroller.scrollLeft, top: rect.top - outer.top + scroller.scrollTop - 8, presetId };
  };

  /** Runs the control's action on the box when the event is the one it acts on; answers whether anything ran. */
  handle = (e: Event): boolean => {
    const control = (e.target as HTMLElement).closest<HTMLElement>("[data-tl-action]");
    if (!control || !this.box) return false;
    const action = control.dataset.tlAction!;
    const kind = INPUT_ACTIONS.has(action) ? "input" : CHANGE_ACTIONS.has(action) ? "change" : "click";
    if (e.type !== kind) return false;
    const result = runPresetAction(this.box, control, (q) => confirm(q), this.t);
    if (result === "deleted") this.close();
    return true;
  };

  /** Lists the headings again in every table of contents of the area. */
  rebuildTocs(area: HTMLElement): void {
    for (const box of area.querySelectorAll<HTMLElement>(".tl-inline-toc-box")) buildInlineToc(box, this.t("LABEL_TOC_EMPTY_PRESET"));
  }
}
