// The compile step: one block template plus one instance's settings to HTML.
// Plain text searching only, so every block of every page can be compiled
// during a site build without a document model.

import { makeSiteEnv, type SiteEnv } from "./env";
import { hashInAddress } from "./assetReferences";
import { encodeSlugPath, escapeAttr, replaceAll } from "./escape";

export type CompileEnv = Pick<SiteEnv, "t" | "getDefaultMetadataValue" | "log">;

type SettingsLike = Record<string, unknown>;

const defaultEnv = makeSiteEnv();

function hasSetting(settings: SettingsLike, key: string): boolean {
  return Object.prototype.hasOwnProperty.call(settings, key) && settings[key] !== undefined && settings[key] !== null;
}

function settingText(settings: SettingsLike, key: string): string {
  return hasSetting(settings, key) ? String(settings[key]) : "";
}

type SectionRule = (settings: SettingsLike, key: string) => boolean;

const keepUnlessFalse: SectionRule = (settings, key) => {
  const value = hasSetting(settings, key) ? String(settings[key]) : "true";
  return value !== "false" && value !== "0" && value !== "";
};

const keepWhenNotEmpty: SectionRule = (settings, key) => settingText(settings, key).trim() !== "";

/**
 * Expands the keyed sections `<!-- NAME:key -->` … `<!-- /NAME:key -->`, first
 * opening marker first. Stops at the first opening marker without a matching
 * closer after it; later sections then stay as they are.
 */
function expandKeyedSections(text: string, name: string, settings: SettingsLike, keep: SectionRule): string {
  const open = `<!-- ${name}:`;
  for (;;) {
    const start = text.indexOf(open);
    if (start < 0) return text;
    const keyEnd = text.indexOf(" -->", start + open.length);
    if (keyEnd < 0) return text;
    const key = text.slice(start + open.length, keyEnd).trim();
    const closeMarker = `<!-- /${name}:${key} -->`;
    const close = text.indexOf(closeMarker);
    if (close < 0 || close < start) return text;
    const innerStart = keyEnd + " -->".length;
    const inner = close >= innerStart ? text.slice(innerStart, close) : "";
    text = text.slice(0, start) + (keep(settings, key) ? inner : "") + text.slice(close + closeMarker.length);
  }
}

/** Cuts `<!-- NAME -->` … `<!-- /NAME -->` while the first opener lies before the first closer. */
export function removeSection(text: string, name: string): string {
  const open = `<!-- ${name} -->`;
  const close = `<!-- /${name} -->`;
  for (;;) {
    const start = text.indexOf(open);
    const end = text.indexOf(close);
    if (start < 0 || end < 0 || start >= end) return text;
    text = text.slice(0, start) + text.slice(end + close.length);
  }
}

/** Removes the editor-only sections that never reach pages. */
export function removeEditorSections(text: string): string {
  for (const name of ["EDITOR_SCRIPT", "EDITOR_UI", "LAYOUT_PREVIEW"]) text = removeSection(text, name);
  return text;
}

function parseEntries(json: string, what: string, env: CompileEnv): Record<string, unknown>[] {
  try {
    const value: unknown = JSON.parse(json);
    if (!Array.isArray(value)) return [];
    return value.map((entry) => (entry !== null && typeof entry === "object" ? (entry as Record<string, unknown>) : {}));
  } catch (error) {
    env.log(`Failed to parse ${what} in compile`, error);
    return [];
  }
}

function fieldText(entry: Record<string, unknown>, key: string): string {
  const value = entry[key];
  return value === undefined || value === null ? "" : String(value);
}

/** A setting read as a whole count; 0 when missing, negative or not a number. */
export function settingCount(value: unknown): number {
  if (value === undefined || value === null) return 0;
  const text = String(value).trim();
  if (text === "") return 0;
  const n = Number(text);
  return Number.isFinite(n) && n > 0 ? Math.floor(n) : 0;
}

function expandLoop(
  text: string,
  name: string,
  fill: (inner: string) => string,
): string {
  const open = `<!-- ${name} -->`;
  const close = `<!-- /${name} -->`;
  const start = text.indexOf(open);
  const end = text.indexOf(close);
  if (start < 0 || end < 0 || start >= end) return text;
  const inner = text.slice(start + open.length, end);
  return text.slice(0, start) + fill(inner) + text.slice(end + close.length);
}

function expandTagLoop(text: string, settings: SettingsLike, env: CompileEnv): string {
  return expandLoop(text, "LOOP_TAGS", (inner) => {
    if (!hasSetting(settings, "tags_data")) return "";
    return parseEntries(String(settings.tags_data), "tags_data", env)
      .map((entry) => {
        const count = typeof entry.count === "number" && Number.isFinite(entry.count) ? entry.count : 0;
        let copy = replaceAll(inner, "{{tag.name}}", escapeAttr(fieldText(entry, "name")));
        copy = replaceAll(copy, "{{tag.count}}", String(count));
        return replaceAll(copy, "{{tag.url_encoded}}", escapeAttr(fieldText(entry, "url_encoded")));
      })
      .join("");
  });
}

// The card's thumbnail box in CSS pixels beside the text, by the block's size setting.
const SIDE_THUMB_WIDTH: Record<string, number> = { small: 80, medium: 140, large: 200, custom: 140 };

/**
 * The `sizes` of a card thumbnail that is a media image (the build writes its
 * candidates): the width of the card's thumbnail box, full width on phones,
 * where the cards stack. Empty for any other address, which gets no candidates.
 */
function thumbnailSizes(thumbnail: string, settings: SettingsLike): string {
  if (hashInAddress(thumbnail) === null) return "";
  const position = settingText(settings, "thumbnail_position") || "left";
  const columns = Math.min(4, Math.max(1, Number.parseInt(settingText(settings, "recent_posts_cols"), 10) || 1));
  const box = position === "top" || position === "bottom" ? Math.ceil(800 / columns) : SIDE_THUMB_WIDTH[settingText(settings, "thumbnail_size")] ?? 140;
  return ` sizes="(max-width: 768px) 100vw, ${box}px"`;
}

function expandPostLoop(text: string, settings: SettingsLike, env: CompileEnv): string {
  return expandLoop(text, "LOOP_POSTS", (inner) => {
    if (!hasSetting(settings, "recent_posts_data")) return "";
    const entries = parseEntries(String(settings.recent_posts_data), "recent_posts_data", env);
    const limit = settingCount(settings.recent_posts_limit);
    const fallbackThumbnail = settingText(settings, "default_thumbnail");
    return entries
      .slice(0, limit)
      .map((entry) => {
        const thumbnail = fieldText(entry, "thumbnail") || fallbackThumbnail;
        let copy = replaceAll(inner, "{{post.title}}", escapeAttr(fieldText(entry, "title")));
        // The slug stands in an address: stored slugs with blanks or other
        // letters still make a working link.
        copy = replaceAll(copy, "{{post.slug}}", escapeAttr(encodeSlugPath(fieldText(entry, "slug"))));
        copy = replaceAll(copy, "{{post.date}}", escapeAttr(fieldText(entry, "date")));
        copy = replaceAll(copy, "{{post.thumbnail}}", escapeAttr(thumbnail));
        copy = replaceAll(copy, "{{post.thumbnail_sizes}}", thumbnailSizes(thumbnail, settings));
        return replaceAll(copy, "{{post.has_thumbnail}}", thumbnail !== "" ? "true" : "false");
      })
      .join("");
  });
}

const MAX_RAW_KEY = 120;

/** The distinct raw keys of `{{metadata.…}}` placeholders, in order of appearance. */
export function metadataPlaceholderKeys(text: string): string[] {
  const open = "{{metadata.";
  const keys = new Set<string>();
  let position = 0;
  for (;;) {
    const at = text.indexOf(open, position);
    if (at < 0) break;
    const keyStart = at + open.length;
    const close = text.indexOf("}}", keyStart);
    if (close < 0) break;
    const raw = text.slice(keyStart, close);
    if (raw.length >= MAX_RAW_KEY || /[\r\n]/.test(raw)) {
      position = at + 1;
      continue;
    }
    keys.add(raw);
    position = close + 2;
  }
  return [...keys];
}

function stripOneQuotePair(text: string): string {
  if (text.length >= 2 && (text[0] === "'" || text[0] === '"') && text[text.length - 1] === text[0]) return text.slice(1, -1);
  return text;
}

export interface MetadataPlaceholder {
  name: string;
  fallback: string;
}

/** Name and written default of a raw key; null when it is no usable placeholder. */
export function parseMetadataKey(raw: string): MetadataPlaceholder | null {
  const bars = raw.indexOf("||");
  const name = (bars < 0 ? raw : raw.slice(0, bars)).trim();
  const fallback = bars < 0 ? "" : stripOneQuotePair(raw.slice(bars + 2).trim());
  if (name === "" || /[\s'"]/.test(name)) return null;
  return { name, fallback };
}

const TEXT_KEY = /^[A-Z0-9_]{3,}$/;

/** A default block setting, with a text key turned into its text. */
function defaultSettingValue(name: string, env: CompileEnv): string {
  const value = env.getDefaultMetadataValue(name);
  if (!TEXT_KEY.test(value)) return value;
  const text = env.t(value);
  return text === "" ? value : text;
}

function fillMetadata(text: string, settings: SettingsLike, env: CompileEnv): string {
  for (const raw of metadataPlaceholderKeys(text)) {
    const placeholder = parseMetadataKey(raw);
    if (!placeholder) continue;
    const own = settingText(settings, placeholder.name);
    const value = own.trim() !== "" ? own : placeholder.fallback !== "" ? placeholder.fallback : defaultSettingValue(placeholder.name, env);
    text = replaceAll(text, `{{metadata.${raw}}}`, value);
  }
  return text;
}

const TRANS_PLACEHOLDER = /\{\{trans\.t\((['"])([A-Z0-9_]+)\1\)\}\}/g;

/** Replaces `{{trans.t('KEY')}}` by the interface text of KEY. */
export function fillTranslations(text: string, t: (key: string) => string): string {
  return text.replace(TRANS_PLACEHOLDER, (_whole, _quote, key: string) => {
    const value = t(key);
    return value === "" ? key : value;
  });
}

/**
 * The HTML of one block instance. Steps, in order: conditional sections,
 * not-empty sections, editor-only sections, the tag loop, the post loop,
 * metadata placeholders, translation placeholders. Never throws.
 */
export function compileBlockTemplate(templateText: string, settings: SettingsLike | null | undefined, env: CompileEnv = defaultEnv): string {
  const values: SettingsLike = settings ?? {};
  let text = String(templateText ?? "");
  text = expandKeyedSections(text, "IF_META_TRUE", values, keepUnlessFalse);
  text = expandKeyedSections(text, "IF_META_NOT_EMPTY", values, keepWhenNotEmpty);
  text = removeEditorSections(text);
  text = expandTagLoop(text, values, env);
  text = expandPostLoop(text, values, env);
  text = fillMetadata(text, values, env);
  return fillTranslations(text, env.t);
}
