// The backend's layout commands: the block types and their numbered
// instances, the template files, the published pages the previews list, and
// the site layout's save.
import { invoke } from "../lib/bridge";
import { keepTemplateTexts, templateTextsGeneration } from "./templateTexts";

export interface BlockTypeEntry {
  id: string;
  label: string;
  group?: string;
  allowed_area?: string | null;
  default_metadata?: Record<string, unknown> | null;
  creation_properties?: { value: string; label: string }[];
  instances: number[];
}

/** Every block type with its instance numbers; rejects with the backend's error text. */
export async function blockTypes(site: string): Promise<BlockTypeEntry[]> {
  const answer = await invoke<BlockTypeEntry[] | null>("get_block_manager_integrated_data_api", { projectName: site });
  return Array.isArray(answer) ? answer : [];
}

/** The stored settings (JSON text) of one instance, null when it has none; rejects with the backend's error text. */
export function loadBlockInstance(site: string, blockType: string, instanceNumber: number): Promise<string | null> {
  return invoke<string | null>("load_block_instance_api", { projectName: site, blockType, instanceNumber });
}

/** Stores a new instance of the type with these settings; answers its id, rejects with the backend's error text. */
export function registerBlockInstance(site: string, blockType: string, settings: unknown): Promise<string> {
  return invoke<string>("register_new_block_instance_api", { projectName: site, blockType, settingsJson: JSON.stringify(settings) });
}

/** Deletes one instance; rejects with the backend's error text. */
export function deleteBlockInstance(site: string, blockType: string, instanceNumber: number): Promise<void> {
  return invoke<void>("delete_block_instance_api", { projectName: site, blockType, instanceNumber });
}

/** The text of a template file (a stored one over the compiled-in one), kept; rejects when neither exists. */
export async function loadTemplateFile(filename: string): Promise<string> {
  const readAt = templateTextsGeneration();
  const text = await invoke<string>("load_template_file", { filename });
  if (typeof text === "string") keepTemplateTexts([filename], { [filename]: text }, readAt);
  return text;
}

/**
 * The texts of these template files in one call, by file name, each found as
 * `loadTemplateFile` finds it; a file that exists neither way is left out.
 * The answer is kept (see `keptTemplateTexts`). Rejects with the backend's
 * error text.
 */
export async function loadTemplateFiles(filenames: string[]): Promise<Record<string, string>> {
  const readAt = templateTextsGeneration();
  const answer = await invoke<Record<string, unknown> | null>("load_template_files", { filenames });
  const texts: Record<string, string> = {};
  for (const [name, text] of Object.entries(answer ?? {})) if (typeof text === "string") texts[name] = text;
  keepTemplateTexts(filenames, texts, readAt);
  return texts;
}

/** The title and slug of every published article but the posts, as stored, in id order; rejects with the backend's error text. */
export async function publishedPageRows(site: string): Promise<{ title?: unknown; slug?: unknown }[]> {
  const answer = await invoke<{ title?: unknown; slug?: unknown }[] | null>("get_published_pages_api", { projectName: site });
  return Array.isArray(answer) ? answer : [];
}

/** Writes the site layout, the named layouts and the site's custom data together; rejects with the backend's error text. */
export function saveSiteLayout(site: string, layout: unknown, layouts: unknown, customSiteData: unknown): Promise<void> {
  return invoke<void>("update_project_layout_api", {
    projectName: site, layoutJson: JSON.stringify(layout), layoutsJson: JSON.stringify(layouts), customSiteDataJson: JSON.stringify(customSiteData),
  });
}

/** The stored text of the site's named layouts (JSON), null when none is stored; rejects with the backend's error text. */
export async function storedNamedLayoutsText(site: string): Promise<string | null> {
  const rows = await invoke<{ named_layouts_json?: string | null }[]>("query_project_data_api", {
    projectName: site, tableName: "projects", selectColumns: ["named_layouts_json"], filterColumn: "name", filterValue: site,
  });
  return rows?.[0]?.named_layouts_json ?? null;
}
