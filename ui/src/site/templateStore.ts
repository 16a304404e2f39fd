// The template store: built-in templates first, then the custom rows of the
// global database that do not collide with them.

export type TemplateKind = "block" | "editor_preset" | "theme";

export interface InternalTemplate {
  id: string;
  name: string;
  html: string;
  template_type: TemplateKind;
}

/** Built-in templates by kind: id to text. */
export interface BuiltinTemplates {
  blocks: Record<string, string>;
  editor_presets: Record<string, string>;
  themes: Record<string, string>;
}

/** Reads all rows of a table of the global database (`get_local_db_table_data`). */
export type GlobalTableReader = (tableName: "custom_templates" | "block_types") => Promise<unknown[]>;

export interface TemplateCollection {
  cache: Record<string, string>;
  rawList: InternalTemplate[];
}

function nonEmptyText(value: unknown): string {
  return typeof value === "string" ? value : value === undefined || value === null ? "" : String(value);
}

function sortedEntries(folder: Record<string, string>): [string, string][] {
  return Object.entries(folder).sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
}

function addBuiltins(into: TemplateCollection, builtins: BuiltinTemplates): void {
  const folders: [TemplateKind, Record<string, string>][] = [
    ["block", builtins.blocks],
    ["editor_preset", builtins.editor_presets],
    ["theme", builtins.themes],
  ];
  const blockFiles = new Set<string>();
  for (const [kind, folder] of folders) {
    for (const [id, html] of sortedEntries(folder ?? {})) {
      const file = `${id}.html`;
      if (kind === "block") blockFiles.add(file);
      if (!(kind === "editor_preset" && blockFiles.has(file))) into.cache[file] = html;
      into.rawList.push({ id, name: id, html, template_type: kind });
    }
  }
}

function addCustomRows(into: TemplateCollection, rows: unknown[], textField: "html" | "html_template", kind: TemplateKind): void {
  for (const row of rows) {
    if (row === null || typeof row !== "object") continue;
    const record = row as Record<string, unknown>;
    const id = nonEmptyText(record.id);
    const html = nonEmptyText(record[textField]);
    if (id === "" || html === "") continue;
    const file = `${id}.html`;
    if (Object.prototype.hasOwnProperty.call(into.cache, file)) continue;
    into.cache[file] = html;
    into.rawList.push({ id, name: nonEmptyText(record.name) || id, html, template_type: kind });
  }
}

async function readRows(readTable: GlobalTableReader, table: "custom_templates" | "block_types"): Promise<unknown[]> {
  try {
    const rows = await readTable(table);
    return Array.isArray(rows) ? rows : [];
  } catch {
    return [];
  }
}

/**
 * Builds the store. A failed read of a custom table counts as no rows; any
 * other failure is logged and yields an empty store.
 */
export async function collectTemplates(
  builtins: BuiltinTemplates,
  readTable: GlobalTableReader,
  log: (...parts: unknown[]) => void = console.error,
): Promise<TemplateCollection> {
  const collection: TemplateCollection = { cache: {}, rawList: [] };
  try {
    addBuiltins(collection, builtins);
    try {
      addCustomRows(collection, await readRows(readTable, "custom_templates"), "html", "theme");
      addCustomRows(collection, await readRows(readTable, "block_types"), "html_template", "block");
    } catch (error) {
      log("Failed to load custom templates from SQLite global_assets.db:", error);
    }
    return collection;
  } catch (error) {
    log("Failed to collect templates:", error);
    return { cache: {}, rawList: [] };
  }
}
