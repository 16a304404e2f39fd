// The stored blocks: the settings of a site's placed blocks, the custom block
// types of the global database and the saved presets of the editor's panels.
import { invoke } from "../lib/bridge";
import { writingTemplateStore } from "./templateTexts";

/** The settings text of every block placed on the site. Rejects with the backend's error text. */
export async function blockInstanceSettings(projectName: string): Promise<string[]> {
  const texts = await invoke<string[] | null>("get_block_instances_settings_api", { projectName });
  return Array.isArray(texts) ? texts : [];
}

/** The saved presets of the site's article blocks, as answered. Rejects with the backend's error text. */
export function blockPresets(name: string): Promise<unknown> {
  return invoke<unknown>("get_block_presets", { name });
}

/** Saves an article block preset. Rejects with the backend's error text. */
export async function addBlockPreset(id: string, label: string, html: string): Promise<void> {
  await invoke("add_block_preset", { id, label, html });
}

/** Deletes one of the site's article block presets. Rejects with the backend's error text. */
export async function deleteBlockPreset(name: string, id: string): Promise<void> {
  await invoke("delete_block_preset", { name, id });
}

/** The layout blocks the editor offers, as answered. Rejects with the backend's error text. */
export function editorLayoutBlocks(): Promise<unknown> {
  return invoke<unknown>("get_editor_layout_blocks_api");
}

export interface CustomBlock { blockId: string; name: string; html: string; blockGroup: string; allowedArea: string }

/** Stores a custom layout block type. Rejects with the backend's error text. */
export async function saveCustomBlock(block: CustomBlock): Promise<void> {
  await writingTemplateStore(() => invoke("save_custom_block", { ...block }));
}

/** Deletes a custom layout block type by its stored id. Rejects with the backend's error text. */
export async function deleteCustomBlock(blockId: string): Promise<void> {
  await writingTemplateStore(() => invoke("delete_custom_block", { blockId }));
}
