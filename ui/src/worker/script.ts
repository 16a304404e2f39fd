// Joins the Worker's modules into the single script `index.js` that is deployed.
import httpModule from "./modules/http.js?raw";
import rateLimitModule from "./modules/rate-limit.js?raw";
import authModule from "./modules/auth.js?raw";
import aiModule from "./modules/ai.js?raw";
import backupModule from "./modules/backup.js?raw";
import commentsModule from "./modules/comments.js?raw";
import customCommentsModule from "./modules/custom-comments.js?raw";
import assetsModule from "./modules/assets.js?raw";
import routerModule from "./modules/router.js?raw";
import { DEFAULT_AI_MODEL } from "./modules/ai.js";

export { DEFAULT_AI_MODEL };

// Shared helpers first, then the authorisation, the five route handlers and the
// router with its default export.
const LIBRARY_MODULES = [
  httpModule,
  rateLimitModule,
  authModule,
  aiModule,
  backupModule,
  commentsModule,
  customCommentsModule,
  assetsModule,
];

const LOCAL_IMPORT_LINE = /^import\s[^\n]*\sfrom\s+["']\.\/[^"']+["'];?[ \t]*\n/gm;
const EXPORT_KEYWORD = /^export\s+/gm;
const MODEL_FALLBACK = "const AI_MODEL = DEFAULT_AI_MODEL;";

// A JavaScript single-quoted literal. Names of the platform's models need no
// escapes, so for them this is the name between single quotes, unchanged.
function singleQuoted(text: string): string {
  const escaped = text.replace(/[\\'\n\r\u2028\u2029]/g, (c) => {
    if (c === "\n") return "\\n";
    if (c === "\r") return "\\r";
    if (c === "\u2028") return "\\u2028";
    if (c === "\u2029") return "\\u2029";
    return `\\${c}`;
  });
  return `'${escaped}'`;
}

function libraryText(module: string): string {
  return module.replace(LOCAL_IMPORT_LINE, "").replace(EXPORT_KEYWORD, "");
}

function routerText(module: string, model: string): string {
  const withoutImports = module.replace(LOCAL_IMPORT_LINE, "");
  if (!withoutImports.includes(MODEL_FALLBACK)) throw new Error("worker router: model fallback not found");
  return withoutImports.replace(MODEL_FALLBACK, `const AI_MODEL = ${singleQuoted(model)};`);
}

/**
 * The Worker script for a site whose assistant uses MODEL (the platform's
 * default text model when MODEL is empty). The text is one ES module whose
 * default export serves every route.
 */
export function buildWorkerScript(model: string = DEFAULT_AI_MODEL): string {
  const chosen = model.trim() === "" ? DEFAULT_AI_MODEL : model;
  const parts = [...LIBRARY_MODULES.map(libraryText), routerText(routerModule, chosen)];
  return `\n${parts.join("\n")}\n`;
}
