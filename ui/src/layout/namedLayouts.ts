// The site's named layouts live in the project row (`named_layouts_json`),
// written by the layout save; they are read once each time a site is opened.
import { storedNamedLayoutsText } from "../commands/layout";
import type { BlogData, LayoutConfig } from "../lib/types";

const loadedFor = new WeakMap<object, string>();

/** Parses the stored text; anything but a JSON object of layouts is no layouts. */
export function parseNamedLayouts(text: unknown): Record<string, LayoutConfig> {
  if (typeof text !== "string" || text.trim() === "") return {};
  try {
    const value: unknown = JSON.parse(text);
    if (!value || typeof value !== "object" || Array.isArray(value)) return {};
    const out: Record<string, LayoutConfig> = {};
    for (const [name, layout] of Object.entries(value as Record<string, unknown>)) {
      if (layout && typeof layout === "object" && Array.isArray((layout as LayoutConfig).columns)) out[name] = layout as LayoutConfig;
    }
    return out;
  } catch {
    return {};
  }
}

/** Fills `cms.blogData.layouts` from the database unless this site's are already loaded. */
export async function loadNamedLayouts(cms: { readonly selectedProjectName: string; readonly blogData: BlogData }): Promise<void> {
  const site = cms.selectedProjectName;
  if (!site || loadedFor.get(cms.blogData) === site) return;
  try {
    const stored = parseNamedLayouts(await storedNamedLayoutsText(site));
    cms.blogData.layouts = { ...stored, ...(cms.blogData.layouts ?? {}) };
    loadedFor.set(cms.blogData, site);
  } catch (error) {
    console.warn("[Layout] Named layouts not read:", error);
  }
}
