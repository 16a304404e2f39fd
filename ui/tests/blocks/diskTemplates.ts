// The built-in templates read from disk, for Node scripts and tests that run
// without the bundler.
import { readdirSync, readFileSync, existsSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { builtinTemplatesFromFiles } from "../../src/templates/files";
import type { BuiltinTemplates } from "../../src/site/templateStore";
import type { TemplateStore } from "../../src/site/types";

export const TEMPLATE_ROOT = fileURLToPath(new URL("../../src/templates/", import.meta.url));

export function loadBuiltinTemplatesFromDisk(root = TEMPLATE_ROOT): BuiltinTemplates {
  const files: Record<string, string> = {};
  for (const folder of ["blocks", "editor_presets", "themes"]) {
    const dir = join(root, folder);
    if (!existsSync(dir)) continue;
    for (const name of readdirSync(dir)) if (name.endsWith(".html")) files[`${folder}/${name}`] = readFileSync(join(dir, name), "utf8");
  }
  return builtinTemplatesFromFiles(files);
}

/** File name to text, blocks winning over editor presets of the same name. */
export function builtinStore(builtins = loadBuiltinTemplatesFromDisk()): TemplateStore {
  const store: TemplateStore = {};
  for (const [id, text] of Object.entries(builtins.themes)) store[`${id}.html`] = text;
  for (const [id, text] of Object.entries(builtins.editor_presets)) store[`${id}.html`] = text;
  for (const [id, text] of Object.entries(builtins.blocks)) store[`${id}.html`] = text;
  return store;
}
