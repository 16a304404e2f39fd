// What the layout editor does to a layout: normalisation, placing, removing,
// swapping, column widths, column-count snapshots and named layouts. Each
// operation answers a new layout and leaves its argument untouched.
import { layoutPresets } from "../lib/defaults";
import type { LayoutConfig } from "../lib/types";
import { withBodyDefaults } from "../site/blockDefaults";
import { BUILTIN_BLOCK_TYPES } from "../site/blockType";

export function deepCopy<T>(value: T): T {
  return value === undefined ? value : (JSON.parse(JSON.stringify(value)) as T);
}

// The layout as the editor holds it after normalisation: every list present.
export interface Row { blocks: string[] }
export interface Column { width: string; blocks: string[]; rows: Row[] }
export interface Block { id: string; visible: boolean; design_html: string | null; metadata: Record<string, string> }
export interface EditorLayout extends Omit<LayoutConfig, "header_rows" | "footer_rows" | "header_blocks" | "footer_blocks" | "columns" | "blocks"> {
  header_rows: Row[];
  footer_rows: Row[];
  header_blocks: string[];
  footer_blocks: string[];
  columns: Column[];
  blocks: Block[];
}

/** "header", "footer" or the index of a body column. */
export type Area = "header" | "footer" | number;
export type Direction = "row" | "left" | "right";

export interface Placement { area: Area; rowIndex: number; position: number; direction: Direction }
export interface Selection { area: Area; rowIndex: number; position: number; blockId: string }

function rowsToBlocks(blocks: string[]): Row[] {
  return blocks.map((id) => ({ blocks: [id] }));
}

/** Older flat lists become one row per block; missing lists become empty. */
export function normalizeLayout(input: LayoutConfig): EditorLayout {
  const layout = deepCopy(input) as unknown as EditorLayout;
  layout.header_rows ??= [];
  layout.footer_rows ??= [];
  layout.header_blocks ??= [];
  layout.footer_blocks ??= [];
  if (layout.header_blocks.length > 0 && layout.header_rows.length === 0) {
    layout.header_rows = rowsToBlocks(layout.header_blocks);
    layout.header_blocks = [];
  }
  if (layout.footer_blocks.length > 0 && layout.footer_rows.length === 0) {
    layout.footer_rows = rowsToBlocks(layout.footer_blocks);
    layout.footer_blocks = [];
  }
  layout.columns ??= [];
  for (const column of layout.columns) {
    column.blocks ??= [];
    column.rows ??= [];
    if (column.blocks.length > 0 && column.rows.length === 0) {
      column.rows = rowsToBlocks(column.blocks);
      column.blocks = [];
    }
  }
  for (const row of [...layout.header_rows, ...layout.footer_rows, ...layout.columns.flatMap((c) => c.rows)]) row.blocks ??= [];
  layout.blocks ??= [];
  for (const block of layout.blocks) {
    block.visible ??= true;
    block.design_html ??= null;
    block.metadata ??= {};
  }
  return layout;
}

/** The row list of an area (the layout's own array, for in-place edits of a copy). */
export function rowsOf(layout: EditorLayout, area: Area): Row[] {
  if (area === "header") return layout.header_rows;
  if (area === "footer") return layout.footer_rows;
  return layout.columns[area]?.rows ?? [];
}

/** Puts an instance at an insertion point. */
export function placeBlock(input: LayoutConfig, placement: Placement, blockId: string): EditorLayout {
  const layout = normalizeLayout(input);
  const rows = rowsOf(layout, placement.area);
  if (placement.direction === "row") {
    rows.splice(Math.min(placement.rowIndex, rows.length), 0, { blocks: [blockId] });
  } else {
    const row = rows[placement.rowIndex];
    if (!row) return layout;
    const at = placement.direction === "left" ? placement.position : placement.position + 1;
    row.blocks.splice(Math.min(at, row.blocks.length), 0, blockId);
  }
  return normalizeLayout(layout);
}

/** Removes one placed block; its row goes when left empty, its settings stay. */
export function removeFromCanvas(input: LayoutConfig, area: Area, rowIndex: number, position: number): EditorLayout {
  const layout = normalizeLayout(input);
  const rows = rowsOf(layout, area);
  const row = rows[rowIndex];
  if (!row) return layout;
  row.blocks.splice(position, 1);
  if (row.blocks.length === 0) rows.splice(rowIndex, 1);
  return layout;
}

/** Removes an instance from every row and from the settings; emptied rows stay. */
export function removeInstanceEverywhere(input: LayoutConfig, blockId: string): EditorLayout {
  const layout = normalizeLayout(input);
  const strip = (rows: Row[]) => {
    for (const row of rows) row.blocks = row.blocks.filter((id) => id !== blockId);
  };
  strip(layout.header_rows);
  strip(layout.footer_rows);
  for (const column of layout.columns) {
    strip(column.rows);
    column.blocks = column.blocks.filter((id) => id !== blockId);
  }
  layout.header_blocks = layout.header_blocks.filter((id) => id !== blockId);
  layout.footer_blocks = layout.footer_blocks.filter((id) => id !== blockId);
  layout.blocks = layout.blocks.filter((b) => b.id !== blockId);
  return layout;
}

export interface Rect { left: number; right: number; top: number; bottom: number }

/**
 * The block a sideways drag swaps with: the first other block of the row whose
 * midpoint test the pointer passes, or -1. `rects` are the row's blocks in order.
 */
export function sidewaysSwapTarget(rects: Rect[], dragged: number, pointerX: number): number {
  if (rects.length < 2) return -1;
  const a = rects[dragged];
  for (let i = 0; i < rects.length; i++) {
    if (i === dragged) continue;
    const b = rects[i];
    if (dragged < i && pointerX > (a.left + b.right) / 2) return i;
    if (dragged > i && pointerX < (b.left + a.right) / 2) return i;
  }
  return -1;
}

/** The row a vertical drag swaps with, from the first block rectangle of each row, or -1. */
export function rowSwapTarget(rowRects: Rect[], dragged: number, pointerY: number): number {
  const a = rowRects[dragged];
  if (!a) return -1;
  for (let r = 0; r < rowRects.length; r++) {
    if (r === dragged) continue;
    const b = rowRects[r];
    if (r > dragged && pointerY > (a.top + b.bottom) / 2) return r;
    if (r < dragged && pointerY < (b.top + a.bottom) / 2) return r;
  }
  return -1;
}

export function swapInRow(input: LayoutConfig, area: Area, rowIndex: number, i: number, j: number): EditorLayout {
  const layout = normalizeLayout(input);
  const row = rowsOf(layout, area)[rowIndex];
  if (!row || !row.blocks[i] || !row.blocks[j]) return layout;
  [row.blocks[i], row.blocks[j]] = [row.blocks[j], row.blocks[i]];
  return normalizeLayout(layout);
}

export function swapRows(input: LayoutConfig, area: Area, i: number, j: number): EditorLayout {
  const layout = normalizeLayout(input);
  const rows = rowsOf(layout, area);
  if (!rows[i] || !rows[j]) return layout;
  [rows[i], rows[j]] = [rows[j], rows[i]];
  return normalizeLayout(layout);
}

export const MIN_GRIP_WIDTH = 150;
export const MAX_GRIP_WIDTH = 600;

/**
 * The narrowest a fixed column is drawn on the canvas: beside the column's
 * insertion points its blocks stay wide enough to take and drag, and to show
 * a bundled block's name whole on one line beside its delete button.
 */
export const CANVAS_MIN_COLUMN = 200;

/**
 * The canvas's grid columns when it is drawn at `scale` (its width over the
 * site's): fixed widths shrink with it, down to `CANVAS_MIN_COLUMN`, so that
 * the canvas fits its pane, and shares of the rest may shrink to nothing
 * rather than push the canvas wider. Other widths are kept as given.
 */
export function canvasColumns(widths: readonly string[], scale: number): string {
  return widths.map((width) => {
    const text = width.trim();
    const fixed = /^(\d+(?:\.\d+)?)px$/.exec(text);
    if (fixed) {
      const pixels = Number(fixed[1]);
      return `${Math.max(Math.round(pixels * scale), Math.min(pixels, CANVAS_MIN_COLUMN))}px`;
    }
    const share = /^(\d+(?:\.\d+)?)fr$/.exec(text);
    if (share) return `minmax(0, ${share[1]}fr)`;
    return text;
  }).join(" ");
}

/** The width text after dragging an outer column's grip by `delta` pixels. */
export function resizedWidth(startWidth: number, delta: number, edge: "first" | "last"): string {
  const raw = edge === "first" ? startWidth + delta : startWidth - delta;
  return `${Math.round(Math.min(Math.max(raw, MIN_GRIP_WIDTH), MAX_GRIP_WIDTH))}px`;
}

export function withColumnWidth(input: LayoutConfig, index: number, width: string): EditorLayout {
  const layout = normalizeLayout(input);
  if (layout.columns[index]) layout.columns[index].width = width;
  return layout;
}

export const RECOMMENDED_WIDTHS: Readonly<Record<number, readonly string[]>> = {
  1: ["1fr"],
  2: ["1fr", "280px"],
  3: ["240px", "1fr", "280px"],
};

export function withRecommendedWidths(input: LayoutConfig): EditorLayout {
  const layout = normalizeLayout(input);
  const widths = RECOMMENDED_WIDTHS[layout.columns.length];
  if (widths) layout.columns.forEach((c, i) => (c.width = widths[i]));
  return layout;
}

export type Snapshots = Record<number, EditorLayout>;

/**
 * Switching the column count: the current layout is kept as its count's
 * snapshot, then the chosen count's snapshot returns, or the preset's columns
 * and width (the rest kept) become that count's first snapshot.
 */
export function switchColumnCount(current: LayoutConfig, count: number, snapshots: Snapshots, lang: string): { layout: EditorLayout; snapshots: Snapshots } {
  const next: Snapshots = { ...snapshots, [current.columns.length]: normalizeLayout(current) };
  if (next[count]) return { layout: deepCopy(next[count]), snapshots: next };
  const preset = layoutPresets[`${lang}_${count}`] ?? layoutPresets[`en_${count}`];
  const layout = normalizeLayout({ ...deepCopy(current), site_max_width: preset.site_max_width, columns: deepCopy(preset.columns) });
  next[count] = deepCopy(layout);
  return { layout, snapshots: next };
}

/** The stored id of a named layout: trimmed, lower case, blanks to "-", only a-z, 0-9 and "-". */
export function presetId(answer: string): string {
  return answer.trim().toLowerCase().replace(/\s+/g, "-").replace(/[^a-z0-9-]/g, "");
}

const RESERVED_LAYOUT_NAMES = new Set(["default", "wp-like"]);

/** The named layouts offered in the list: never "default", "wp-like" or a theme id. */
export function offeredLayoutNames(layouts: Record<string, LayoutConfig>, themeIds: string[]): string[] {
  const themes = new Set(themeIds.map((t) => t.replace(/\.html$/, "")));
  return Object.keys(layouts).filter((n) => !RESERVED_LAYOUT_NAMES.has(n) && !themes.has(n));
}

/** "1fr" locks: in a layout limited to its content column, all else is the site's. */
export function isLockedArea(layout: EditorLayout, area: Area, limitedToContent: boolean): boolean {
  if (!limitedToContent) return false;
  if (area === "header" || area === "footer") return true;
  return layout.columns[area]?.width !== "1fr";
}

/** The settings record of an instance, added when missing. */
export function ensureBlockRecord(input: LayoutConfig, blockId: string, record: () => Block): EditorLayout {
  const layout = normalizeLayout(input);
  if (layout.blocks.some((b) => b.id === blockId)) return layout;
  layout.blocks.push(record());
  return layout;
}

/** Sets one setting of an instance, adding its record when missing; a fresh `blocks` list. */
export function setBlockSetting(input: LayoutConfig, blockId: string, key: string, value: string): EditorLayout {
  const layout = normalizeLayout(input);
  let record = layout.blocks.find((b) => b.id === blockId);
  if (!record) {
    record = { id: blockId, visible: true, design_html: null, metadata: {} };
    layout.blocks.push(record);
  }
  record.metadata = { ...record.metadata, [key]: value };
  layout.blocks = [...layout.blocks];
  return layout;
}

/**
 * The settings an instance is drawn and edited with: its own, and for the
 * article body the defaults of those it leaves unset, so that a layout reset
 * to the default (which stores no settings) still shows and offers its parts.
 */
export function blockSettingsOf(layout: LayoutConfig, blockId: string): Record<string, string> {
  return withBodyDefaults(blockId, layout.blocks?.find((b) => b.id === blockId)?.metadata);
}

const BUILTIN = new Set<string>(BUILTIN_BLOCK_TYPES);

/** Type and number of an instance id, as the block commands want them. */
export function instanceParts(blockId: string): { blockType: string; instanceNumber: number } {
  const match = /^(.*)-(\d+)$/.exec(blockId);
  const type = match ? match[1] : blockId;
  const number = match ? Number(match[2]) : 1;
  return { blockType: type.startsWith("userblock-") ? type.slice("userblock-".length) : type, instanceNumber: number };
}

export function isBuiltinType(type: string): boolean {
  return BUILTIN.has(type);
}

const HASH_RUN = /[0-9a-fA-F]{16}/;

/** A copy for saving whose background image is reduced to its asset hash. */
export function layoutForSave(input: LayoutConfig): LayoutConfig {
  const layout = deepCopy(input);
  const match = typeof layout.bg_image === "string" ? layout.bg_image.match(HASH_RUN) : null;
  if (match) layout.bg_image = match[0];
  return layout;
}
