// The rich-text toolbar's reach beyond the editing area: the saved layouts it
// offers, the editor's font size setting, and the search and font-size reset
// of the area.
import { hostSlot } from "../../lib/hostSlot";
import type { LayoutConfig } from "../../lib/types";
import type { EditorConfig } from "../../stores/cms.svelte";
import type { EditingArea } from "../../editor/editingArea";

const BUILTIN_LAYOUTS = new Set(["default", "wp-like", "wp-like2", "blog1", "blog2", "blog3", "blog4", "blog5", "blog6", "media1", "media2", "media3"]);

export interface EditorToolbarHost {
  site(): string;
  /** The site's named layouts by id. */
  layouts(): Record<string, LayoutConfig | undefined>;
  readonly editorConfig: EditorConfig;
  saveEditorConfig(): Promise<void>;
  area: Pick<EditingArea, "toggleSearch" | "resetFontSizes">;
}

export const editorToolbarSlot = hostSlot<EditorToolbarHost>("editor toolbar");

/** The named layouts a person saved (the compiled-in ones left out), as [id, layout]. */
export function savedLayouts(layouts: Record<string, LayoutConfig | undefined>): [string, LayoutConfig | undefined][] {
  return Object.entries(layouts ?? {}).filter(([key]) => !BUILTIN_LAYOUTS.has(key));
}
