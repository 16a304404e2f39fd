// The backend's editor presets: the boxes the rich-text editor inserts.
import { invoke } from "../lib/bridge";

export interface PresetRow { id: string; name: string; html: string }

/** The site's presets; rejects with the backend's error text. */
export async function blockPresets(site: string): Promise<PresetRow[]> {
  const rows = await invoke<PresetRow[] | null>("get_block_presets", { name: site });
  return Array.isArray(rows) ? rows : [];
}
