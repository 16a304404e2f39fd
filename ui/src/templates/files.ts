// Built-in template files to the template store's built-in folders. Pure, so
// that the bundled copy (`index.ts`) and Node tests share one mapping.

import type { BuiltinTemplates } from "../site/templateStore";

const FOLDERS = {
  blocks: "blocks",
  editor_presets: "editor_presets",
  themes: "themes",
} as const;

/** "…/blocks/toc.html" to ["blocks", "toc"]; null for a file outside the three folders. */
function folderAndId(path: string): [keyof BuiltinTemplates, string] | null {
  const parts = path.replace(/\\/g, "/").split("/");
  if (parts.length < 2) return null;
  const file = parts[parts.length - 1];
  const folder = parts[parts.length - 2];
  if (!file.endsWith(".html") || file.length === ".html".length) return null;
  for (const [kind, name] of Object.entries(FOLDERS)) {
    if (folder === name) return [kind as keyof BuiltinTemplates, file.slice(0, -".html".length)];
  }
  return null;
}

/** Groups template texts, keyed by their file paths, into the built-in folders. */
export function builtinTemplatesFromFiles(files: Record<string, string>): BuiltinTemplates {
  const out: BuiltinTemplates = { blocks: {}, editor_presets: {}, themes: {} };
  for (const [path, text] of Object.entries(files)) {
    const place = folderAndId(path);
    if (place) out[place[0]][place[1]] = text;
  }
  return out;
}

/** The theme every layout falls back on. */
export const DEFAULT_THEME_ID = "wp-like";
