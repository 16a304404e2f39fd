// The AI workspace's rules, free of views and bridge: what a pasted answer
// holds, which ids a new theme or block may take, and how an article block
// carries its id.
import { BUILTIN_BLOCK_TYPES, isValidCustomBlockId } from "../site/blockType";
import { fencedBlocks, htmlWasCutOff, parseHtml, parseHtmlAndJson, parseJson } from "./aiResponseParser";

export type ContentType = "article" | "article_block" | "theme" | "layout_block";
export const CONTENT_TYPES: readonly ContentType[] = ["article", "article_block", "theme", "layout_block"];

/** Anything but the three template kinds means an article. */
export function contentTypeOf(value: unknown): ContentType {
  return CONTENT_TYPES.includes(value as ContentType) ? (value as ContentType) : "article";
}

export const STANDARD_THEME_ID = "wp-like";
const HIDDEN_THEMES = new Set(["base_template", "base-template", "base_template.html"]);
const USERBLOCK = "userblock-";
const LAYOUT_KEYS = ["header_rows", "header_blocks", "columns"] as const;

/** Theme ids the workspace lists. */
export function listedThemes(ids: readonly string[]): string[] {
  return ids.filter((id) => !HIDDEN_THEMES.has(id));
}

/** The stored id of a listed layout block ("userblock-news" → "news"). */
export function storedBlockId(listedId: string): string {
  return listedId.startsWith(USERBLOCK) ? listedId.slice(USERBLOCK.length) : listedId;
}

export function isStandardLayoutBlock(listedId: string): boolean {
  return (BUILTIN_BLOCK_TYPES as readonly string[]).includes(storedBlockId(listedId));
}

function hasLayoutKey(value: unknown): value is Record<string, unknown> {
  if (!value || typeof value !== "object" || Array.isArray(value)) return false;
  return LAYOUT_KEYS.some((key) => key in (value as Record<string, unknown>));
}

function layoutStart(text: string): number {
  const pageEnd = text.lastIndexOf("</html>");
  if (pageEnd >= 0) {
    const brace = text.indexOf("{", pageEnd);
    if (brace >= 0) return brace;
  }
  const keyAt = LAYOUT_KEYS.map((key) => text.indexOf(`"${key}"`)).filter((at) => at >= 0);
  if (keyAt.length === 0) return -1;
  return text.lastIndexOf("{", Math.min(...keyAt));
}

/** A fence line at the start and a fence at the end, as an outside AI wraps its answer. */
export function withoutOuterFences(text: string): string {
  return text.replace(/^```[A-Za-z0-9_-]*[ \t]*\r?\n?/, "").replace(/\r?\n?```\s*$/, "").trim();
}

export interface PastedAnswer {
  page: string;
  layout: Record<string, unknown>;
}

/**
 * A pasted answer holding a theme page followed by a layout object: the page
 * and the layout. Null when the text holds no layout object.
 */
export function splitPastedAnswer(text: string): PastedAnswer | null {
  const start = layoutStart(text);
  const end = text.lastIndexOf("}");
  if (start < 0 || end < start) return null;
  let layout: unknown;
  try {
    layout = JSON.parse(text.slice(start, end + 1));
  } catch {
    return null;
  }
  if (!hasLayoutKey(layout)) return null;
  const rest = (text.slice(0, start) + text.slice(end + 1)).trim();
  return { page: withoutOuterFences(rest), layout };
}

/**
 * The id of a new article block: the nickname lower-cased with everything but
 * a-z, 0-9, "_" and "-" dropped (or "preset_" and six digits of the clock),
 * suffixed "_1", "_2", ... until no existing preset has it.
 */
export function presetIdFor(nickname: string, existing: readonly string[], nowMs: number): string {
  const base = nickname.toLowerCase().replace(/[^a-z0-9_-]/g, "") || `preset_${String(nowMs).slice(-6).padStart(6, "0")}`;
  const taken = new Set(existing);
  if (!taken.has(base)) return base;
  for (let n = 1; ; n += 1) {
    if (!taken.has(`${base}_${n}`)) return `${base}_${n}`;
  }
}

/** The block text with its first `data-preset-id` set to `id`, or the attribute added to its first tag. */
export function withPresetId(html: string, id: string): string {
  const attribute = /data-preset-id\s*=\s*("[^"]*"|'[^']*')/;
  if (attribute.test(html)) return html.replace(attribute, `data-preset-id="${id}"`);
  const close = html.indexOf(">");
  if (close < 0) return html;
  return `${html.slice(0, close)} data-preset-id="${id}"${html.slice(close)}`;
}

/** A refusal: the text key and its values. */
export interface Refusal {
  key: string;
  values?: Record<string, string>;
}

export interface LayoutBlockDraft {
  text: string;
  blockId: string;
  nickname: string;
}

/** Why a layout block cannot be saved under its id, or null. */
export function layoutBlockRefusal(draft: LayoutBlockDraft, listedIds: readonly string[]): Refusal | null {
  const id = draft.blockId.trim();
  if (draft.text.trim() === "") return { key: "ALERT_INPUT_HTML_REQUIRED" };
  if (id === "" || draft.nickname.trim() === "") return { key: "ALERT_INPUT_ALL" };
  const existing = new Set(listedIds.map(storedBlockId));
  if (isStandardLayoutBlock(id) || existing.has(id)) return { key: "ALERT_BLOCK_ID_REGISTERED", values: { id } };
  // The template language reads "userblock-<id>-<n>" up to the first hyphen.
  if (!isValidCustomBlockId(id)) return { key: "ALERT_BLOCK_ID_INVALID", values: { id } };
  return null;
}

/** Why a theme cannot be saved under its id, or null. */
export function themeRefusal(text: string, themeId: string, listedIds: readonly string[]): Refusal | null {
  const id = themeId.trim();
  if (text.trim() === "") return { key: "ALERT_INPUT_HTML_REQUIRED" };
  if (id === "") return { key: "ALERT_INPUT_THEME_ID_REQUIRED" };
  if (id === STANDARD_THEME_ID || listedIds.includes(id)) return { key: "ALERT_THEME_ID_REGISTERED", values: { id } };
  return null;
}

/** The column count of a layout, or null when it has no columns. */
export function columnCountOf(layout: unknown): number | null {
  const columns = (layout as { columns?: unknown } | null)?.columns;
  return Array.isArray(columns) && columns.length > 0 ? columns.length : null;
}

/** Why the answer for a theme cannot become the working text, or null. */
export function themeAnswerRefusal(html: string, cutOff: boolean): Refusal | null {
  if (html.trim() === "") return { key: "ALERT_AI_EMPTY_ANSWER" };
  if (cutOff || !/<\/html\s*>/i.test(html)) return { key: "ALERT_AI_ANSWER_INCOMPLETE" };
  return null;
}

export type AnswerOutcome =
  | { kind: "text"; text: string; layout: Record<string, unknown> | null; toast: string | null }
  | { kind: "unchanged" }
  | { kind: "refused"; refusal: Refusal };

function objectOrNull(value: unknown): Record<string, unknown> | null {
  return value && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
}

function articleOutcome(answer: string): AnswerOutcome {
  let value: unknown;
  try {
    value = parseJson(answer);
  } catch (error) {
    const json = fencedBlocks(answer).find((block) => block.language === "json");
    if (json && !json.closed) return { kind: "refused", refusal: { key: "ALERT_AI_ANSWER_INCOMPLETE" } };
    if (json) return { kind: "refused", refusal: { key: "ALERT_AI_ANSWER_BROKEN_JSON", values: { reason: (error as Error).message } } };
    // Prose or HTML without a json block is taken as the body itself.
    return { kind: "text", text: parseHtml(answer), layout: null, toast: null };
  }
  const content = objectOrNull(value)?.content;
  if (typeof content !== "string") return { kind: "unchanged" };
  return { kind: "text", text: content, layout: null, toast: "TOAST_AI_CREATE_ARTICLE_APPLIED" };
}

/** What an AI answer does to the workspace of a content type: new text, nothing, or a refusal. */
export function readAnswer(type: ContentType, answer: string): AnswerOutcome {
  if (answer.trim() === "") return { kind: "refused", refusal: { key: "ALERT_AI_EMPTY_ANSWER" } };
  if (type === "article") return articleOutcome(answer);
  const { html, layout } = parseHtmlAndJson(answer);
  const cutOff = htmlWasCutOff(answer);
  if (type === "theme") {
    const refusal = themeAnswerRefusal(html, cutOff);
    if (refusal) return { kind: "refused", refusal };
    return { kind: "text", text: html, layout: objectOrNull(layout), toast: "TOAST_AI_CREATE_THEME_APPLIED" };
  }
  if (cutOff) return { kind: "refused", refusal: { key: "ALERT_AI_ANSWER_INCOMPLETE" } };
  if (html === "") return { kind: "refused", refusal: { key: "ALERT_AI_EMPTY_ANSWER" } };
  return { kind: "text", text: html, layout: objectOrNull(layout), toast: "TOAST_AI_PATCH_APPLIED" };
}

/**
 * The block text with its header comments saying the given values: a header
 * line gets its value replaced, a missing one is added at the top. The
 * template load reads these headers again, so what the form chose must be
 * written in them to outlast the next load.
 */
export function withBlockHeaders(html: string, headers: readonly [string, string][]): string {
  const lines = html.split("\n");
  const missing: string[] = [];
  for (const [marker, value] of headers) {
    const index = lines.findIndex((line) => line.includes(marker));
    if (index < 0) {
      missing.push(`<!-- ${marker} ${value} -->`);
      continue;
    }
    const line = lines[index];
    const valueStart = line.indexOf(marker) + marker.length;
    const end = line.indexOf("-->", valueStart);
    lines[index] = `${line.slice(0, valueStart)} ${value} ${end >= 0 ? line.slice(end) : "-->"}`;
  }
  return [...missing, ...lines].join("\n");
}
