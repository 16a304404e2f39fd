// The built-in block, editor-preset and theme templates, bundled as texts.
// The same files are compiled into the backend, so they are kept byte for
// byte as they stand on disk.

import { builtinTemplatesFromFiles } from "./files";

const files = import.meta.glob(["./blocks/*.html", "./editor_presets/*.html", "./themes/*.html"], {
  query: "?raw",
  import: "default",
  eager: true,
}) as Record<string, string>;

export const BUILTIN_TEMPLATES = builtinTemplatesFromFiles(files);

export { builtinTemplatesFromFiles, DEFAULT_THEME_ID } from "./files";
