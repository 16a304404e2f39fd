// The body of a layout: header rows, body columns and footer rows of
// compiled blocks.

import { columnRowsOf, footerRowsOf, headerRowsOf } from "./articles";
import { compileBlockTemplate } from "./compileBlockTemplate";
import { makeSiteEnv, type SiteEnv } from "./env";
import { escapeAttr, escapeHtml } from "./escape";
import { withUniqueIds } from "./pageMarkup";
import type { BlockConfig, LayoutConfig } from "./types";

const defaultEnv = makeSiteEnv();

const ROW_STYLE = "display:flex; flex-direction:row; gap:1.5rem; width:100%; align-items:flex-start;";
const COLUMN_STYLE = "display:flex; flex-direction:column; gap:1.5rem;";
const WARNING_STYLE =
  "color:#ef4444; border:2px dashed #fca5a5; padding:15px; border-radius:6px; font-weight:bold; background:#fff5f5; font-family:sans-serif;";

/** The narrow-screen order style: every "1fr" column first. */
export function columnOrderStyle(layout: LayoutConfig): string {
  const columns = layout.columns ?? [];
  if (columns.length === 0) return "";
  let next = 2;
  const rules = columns.map((column, i) => `.content-grid .col-${i} { order: ${column.width === "1fr" ? 1 : next++}; }`);
  return `<style>@media (max-width: 768px) { ${rules.join(" ")} }</style>`;
}

export function integrityWarning(blockId: string): string {
  return `<div style="${WARNING_STYLE}">⚠️ Integrity Verification Failed: Block [${escapeHtml(blockId)}] has been modified or corrupted!</div>`;
}

async function renderBlock(
  id: string,
  entry: BlockConfig | undefined,
  text: string,
  columnsCount: number,
  env: Pick<SiteEnv, "sha256Hex" | "t" | "getDefaultMetadataValue" | "log">,
): Promise<string> {
  const settings = entry?.metadata ?? {};
  const hash = settings.hash;
  let html: string;
  if (hash !== undefined && hash !== null && String(hash) !== "" && (await env.sha256Hex(text)) !== String(hash)) {
    html = integrityWarning(id);
  } else {
    html = compileBlockTemplate(text, { ...settings, columns_count: String(columnsCount) }, env);
  }
  return `<div class="tl-block-wrapper" id="tl-block-${escapeAttr(id)}" style="flex:1; min-width:0;">${html}</div>`;
}

/**
 * The body HTML of a layout. Blocks whose entry is not visible or whose text is
 * empty are skipped; a block whose `hash` setting does not match the digest of
 * its text becomes the warning box.
 */
export async function renderLayoutBody(
  layout: LayoutConfig,
  blockHtmlById: Record<string, string>,
  env: Pick<SiteEnv, "sha256Hex" | "t" | "getDefaultMetadataValue" | "log"> = defaultEnv,
): Promise<string> {
  const entries = new Map<string, BlockConfig>();
  for (const block of layout.blocks ?? []) if (block && !entries.has(block.id)) entries.set(block.id, block);
  const columns = layout.columns ?? [];

  // A block type placed twice writes its ids twice: later copies get their own.
  const ids = new Set<string>();
  const renderRows = async (rows: string[][]): Promise<string> => {
    let out = "";
    for (const row of rows) {
      let wrappers = "";
      for (const id of row) {
        const entry = entries.get(id);
        if (entry && entry.visible === false) continue;
        const text = blockHtmlById[id];
        if (typeof text !== "string" || text === "") continue;
        wrappers += withUniqueIds(await renderBlock(id, entry, text, columns.length, env), ids, id);
      }
      if (wrappers !== "") out += `<div class="layout-row" style="${ROW_STYLE}">${wrappers}</div>`;
    }
    return out;
  };

  const header = await renderRows(headerRowsOf(layout));
  let columnsHtml = "";
  for (let i = 0; i < columns.length; i++) {
    columnsHtml += `<div class="layout-column col-${i}" style="${COLUMN_STYLE}">${await renderRows(columnRowsOf(columns[i]))}</div>`;
  }
  const footer = await renderRows(footerRowsOf(layout));
  const gridTemplate = columns.map((c) => c.width).join(" ");

  let out = columnOrderStyle(layout);
  if (header.trim() !== "") out += `<div class="site-header-container"><header class="site-header"><div class="site-wrap">${header}</div></header></div>`;
  out += `<main class="site-wrap"><div class="content-grid" style="--grid-columns:${escapeAttr(gridTemplate)};">${columnsHtml}</div></main>`;
  if (footer.trim() !== "") out += `<div class="site-footer-container"><footer class="site-footer"><div class="site-wrap">${footer}</div></footer></div>`;
  return out;
}
