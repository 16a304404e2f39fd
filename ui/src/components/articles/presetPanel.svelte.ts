// The floating toolbar of an inserted box (accordion, list, text box, table
// of contents, or a preset of the user's): which box is being edited, its
// toolbar's markup (kept in local storage per preset) and what its controls
// do. The four bundled toolbars are inert markup whose controls the editor
// runs; any other toolbar runs its own scripts in a sandboxed frame on a copy
// of the box, and what it makes of the copy replaces the box.
import { blockPresets } from "../../commands/presets";
import { editorUiOf, fillTranslations, inertDocumentFor } from "../../editor/contentForms";
import { buildInlineToc, CHANGE_ACTIONS, INPUT_ACTIONS, runPresetAction } from "../../editor/presets";
import {
  BOX_CHANGED, BOX_REMOVED, cleanToolbarBox, controlStandIn, readToolbarMessage, sheetsOf, TOOLBAR_CONTROL, TOOLBAR_SIZE, toolbarFrameDocument, type ToolbarMessage,
} from "../../editor/presetToolbarFrame";
import { cleanToolbarHtml } from "../../editor/insertions";
import { LS, lsGet, lsSet } from "../../lib/storage";

declare global {
  interface Window { __ACTIVE_EDITING_BOX__?: HTMLElement | null }
}

/** An open toolbar: the bundled kind's inert `html`, or the document of a toolbar `frame`. */
export interface OpenPanel { presetId: string; left: number; top: number; html?: string; frame?: string }

/** What a framed toolbar's changes do to the area. */
export interface BoxEdits {
  /** The stored form of a box, as a framed toolbar is given it. */
  storedForm(box: HTMLElement): string;
  /** Replaces the box by one box's clean markup as one undo step; answers the new box. */
  replace(box: HTMLElement, html: string): HTMLElement | null;
  /** Removes the box as one undo step. */
  remove(box: HTMLElement): void;
}

/** The default height of a toolbar frame until it tells its own, in px. */
const FRAME_HEIGHT = 40;

/** Whether a toolbar is one that the program ships with that preset. */
async function isBundledToolbar(presetId: string, markup: string): Promise<boolean> {
  const { BUILTIN_TEMPLATES } = await import("../../templates");
  const shipped = BUILTIN_TEMPLATES.editor_presets[presetId];
  return shipped !== undefined && editorUiOf(shipped) === markup;
}

export class PresetPanel {
  panel = $state<OpenPanel | null>(null);
  frameHeight = $state(FRAME_HEIGHT);
  /** The box whose toolbar is open; null when none is. */
  box: HTMLElement | null = null;
  // The box as the open frame last knew it: a frame that knew an older box
  // (the box was typed in since) is given the box again before it changes it.
  #frameKnows = "";
  /** The open frame's toolbar markup, texts filled in. */
  #frameToolbar = "";

  constructor(
    private readonly site: () => string,
    private readonly t: (key: string) => string,
    private readonly edits: BoxEdits,
  ) {}

  close = (): void => {
    if (this.#refreshTimer) clearTimeout(this.#refreshTimer);
    this.#refreshTimer = null;
    this.panel = null;
    this.box?.classList.remove("active-editing-block");
    this.box = null;
    this.#frameKnows = "";
    if (typeof window !== "undefined") window.__ACTIVE_EDITING_BOX__ = null;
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
    window.__ACTIVE_EDITING_BOX__ = box;
    let markup = "";
    let bundled = false;
    try {
      markup = await this.#toolbarMarkup(presetId);
      bundled = markup !== "" && (await isBundledToolbar(presetId, markup));
    } catch (error) {
      console.error("[Editor] Presets not readable:", error);
      return;
    }
    if (!markup || this.box !== box) return;
    const outer = scroller.getBoundingClientRect();
    const rect = box.getBoundingClientRect();
    const place = { presetId, left: rect.left - outer.left + scroller.scrollLeft, top: rect.top - outer.top + scroller.scrollTop - 8 };
    const toolbar = fillTranslations(markup, this.t);
    if (bundled) {
      this.panel = { ...place, html: cleanToolbarHtml(toolbar) };
      return;
    }
    this.#frameKnows = this.edits.storedForm(box);
    this.#frameToolbar = toolbar;
    this.frameHeight = FRAME_HEIGHT;
    this.panel = { ...place, frame: toolbarFrameDocument(toolbar, this.#frameKnows) };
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

  /**
   * A window message: only the open toolbar frame's own (`frame` is its
   * window) are read, and only the box's new markup, its removal, a bundled
   * action of one of its controls and the frame's height are taken from it.
   */
  receive = (event: MessageEvent, frame: Window | null): void => {
    const box = this.box;
    if (!frame || event.source !== frame || !box || !this.panel?.frame) return;
    const message = readToolbarMessage(event.data);
    if (!message) return;
    if (message.type === TOOLBAR_SIZE) {
      this.frameHeight = Math.max(message.height, FRAME_HEIGHT);
    } else if (message.type === BOX_REMOVED) {
      this.#remove(box);
    } else if (this.edits.storedForm(box) !== this.#frameKnows) {
      // The box was typed in since the frame was given it: what the frame
      // did was done to an old copy, so it gets the box as it is now.
      this.refresh();
    } else if (message.type === BOX_CHANGED) {
      const html = cleanToolbarBox(message.html, this.panel.presetId, sheetsOf(box));
      if (html) this.#replace(box, html, "frame has it");
    } else {
      this.#runControl(box, message);
    }
  };

  #remove(box: HTMLElement): void {
    this.close();
    this.edits.remove(box);
  }

  #replace(box: HTMLElement, html: string, frame: "frame has it" | "frame needs it"): void {
    // An undo brings this element back; it comes back unmarked.
    box.classList.remove("active-editing-block");
    const next = this.edits.replace(box, html);
    if (!next) return;
    next.classList.add("active-editing-block");
    this.box = next;
    window.__ACTIVE_EDITING_BOX__ = next;
    if (frame === "frame has it") this.#frameKnows = this.edits.storedForm(next);
    else this.refresh();
  }

  // A framed control that names a bundled action: the action runs on a copy
  // of the box, which then replaces the box as any change of the frame does.
  #runControl(box: HTMLElement, message: Extract<ToolbarMessage, { type: typeof TOOLBAR_CONTROL }>): void {
    const kind = INPUT_ACTIONS.has(message.action) ? "input" : CHANGE_ACTIONS.has(message.action) ? "change" : "click";
    if (message.event !== kind) return;
    const inert = inertDocumentFor(box.ownerDocument);
    const copy = inert.importNode(box, true) as HTMLElement;
    const result = runPresetAction(copy, controlStandIn(inert, message), (q) => confirm(q), this.t);
    if (result === "deleted") this.#remove(box);
    else if (result === "changed") this.#replace(box, this.edits.storedForm(copy), "frame needs it");
  }

  #refreshTimer: ReturnType<typeof setTimeout> | null = null;

  /** `refresh` once typing in the box pauses: a frame is not loaded again for every key. */
  refreshSoon = (): void => {
    if (!this.panel?.frame) return;
    if (this.#refreshTimer) clearTimeout(this.#refreshTimer);
    this.#refreshTimer = setTimeout(() => {
      this.#refreshTimer = null;
      this.refresh();
    }, 400);
  };

  /** Gives an open toolbar frame the box again when the box changed since the frame last knew it. */
  refresh = (): void => {
    const box = this.box;
    const panel = this.panel;
    if (!box || !panel?.frame || !box.isConnected) return;
    const now = this.edits.storedForm(box);
    if (now === this.#frameKnows) return;
    this.#frameKnows = now;
    this.panel = { ...panel, frame: toolbarFrameDocument(this.#frameToolbar, now) };
  };

  /** Lists the headings again in every table of contents of the area. */
  rebuildTocs(area: HTMLElement): void {
    for (const box of area.querySelectorAll<HTMLElement>(".tl-inline-toc-box")) buildInlineToc(box, this.t("LABEL_TOC_EMPTY_PRESET"));
  }
}
