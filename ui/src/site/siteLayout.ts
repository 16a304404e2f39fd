// The site layout of a build: the published layout, every placed block
// given its settings.

import { deepCopy, placedBlockIds } from "./articles";
import type { BlockInstanceRow, SiteData } from "./siteData";
import type { BlockConfig, LayoutConfig, Settings } from "./types";

function parsedSettings(text: string): Settings {
  try {
    const value: unknown = JSON.parse(text);
    return value && typeof value === "object" && !Array.isArray(value) ? (value as Settings) : {};
  } catch {
    return {};
  }
}

/** Settings of a placed block without an entry: its stored instance row, else none. */
function instanceSettings(blockId: string, rows: BlockInstanceRow[]): Settings {
  const dash = blockId.lastIndexOf("-");
  if (dash < 0) return {};
  const type = blockId.slice(0, dash);
  const last = blockId.slice(dash + 1);
  if (last !== "" && !/^[0-9]+$/.test(last)) return {};
  const number = last === "" ? 1 : Number(last);
  // The backend answers the type as its numeric id or its name; both compare as text.
  const row = rows.find((r) => r && String(r.block_id) === type && Number(r.instance_number) === number);
  return row && typeof row.settings_json === "string" ? parsedSettings(row.settings_json) : {};
}

/** The site layout of the build, every placed block given an entry. */
export function siteLayoutOf(siteData: SiteData): LayoutConfig {
  const source = siteData.published_layout ?? siteData.layout ?? { id: "default", columns: [], blocks: [] };
  const layout = deepCopy(source);
  layout.blocks = Array.isArray(layout.blocks) ? layout.blocks : [];
  layout.columns = Array.isArray(layout.columns) ? layout.columns : [];
  const rows = Array.isArray(siteData.block_instances) ? siteData.block_instances : [];
  for (const id of placedBlockIds(layout)) {
    if (layout.blocks.some((b) => b?.id === id)) continue;
    layout.blocks.push({ id, visible: true, design_html: null, metadata: instanceSettings(id, rows) } satisfies BlockConfig);
  }
  return layout;
}
