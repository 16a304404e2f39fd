// The block manager's rules: which types an insertion point offers, what an
// instance preview lists, and the settings a new instance starts with.
import { builtinName, textOf, translations } from "../lib/i18n/catalogue";
import type { CreationProperty } from "../site/templateHeaders";
import type { Placement } from "./layoutOps";
import type { BlockTypeEntry } from "../commands/layout";

export type { BlockTypeEntry };

/** "header", "footer", or "body" for any column. */
export function placementArea(placement: Placement): string {
  return typeof placement.area === "number" ? "body" : placement.area;
}

/** Types offered at a placement; a type without an allowed area is never offered. */
export function offeredTypes(types: BlockTypeEntry[], placement: Placement | null): BlockTypeEntry[] {
  if (!placement) return types;
  const area = placementArea(placement);
  return types.filter((t) => {
    const areas = String(t.allowed_area ?? "").split(",").map((a) => a.trim().toLowerCase()).filter((a) => a !== "");
    return areas.includes(area) || areas.includes("any");
  });
}

const HIDDEN_PREVIEW_KEYS = new Set(["text_items_json", "recent_posts_data", "tags_data", "nav_links_html"]);

/** The key/value lines of an instance's stored settings text, without the bulky keys. */
export function previewLines(settingsText: string | null | undefined): [string, string][] {
  if (!settingsText) return [];
  let parsed: unknown;
  try {
    parsed = JSON.parse(settingsText);
  } catch {
    return [];
  }
  if (!parsed || typeof parsed !== "object" || Array.isArray(parsed)) return [];
  return Object.entries(parsed as Record<string, unknown>)
    .filter(([key]) => !HIDDEN_PREVIEW_KEYS.has(key) && !key.startsWith("{{"))
    .map(([key, value]) => [key, typeof value === "string" ? value : JSON.stringify(value)]);
}

const isUserBlock = (id: string) => id.startsWith("userblock-");
const upperKey = (name: string) => name.toUpperCase().replace(/-/g, "_");
const typeNameKey = (typeId: string) => `LABEL_BLOCK_TYPE_NAME_${upperKey(typeId)}`;
const settingKey = (key: string) => `LABEL_BLOCK_SETTING_${upperKey(key)}`;
const hasText = (key: string) => Object.prototype.hasOwnProperty.call(translations.en, key);

/**
 * The name a block type is shown by: a bundled type's name in `lang` (its
 * template names it in one language), the user's own name for anything
 * else, the id when there is no name.
 */
export function blockTypeName(entry: Pick<BlockTypeEntry, "id" | "label">, lang: string): string {
  const own = String(entry.label ?? "").trim();
  if (!isUserBlock(entry.id)) {
    const name = builtinName(typeNameKey(entry.id), own, lang);
    if (name !== null) return name;
  }
  return own || entry.id;
}

/** The label of a stored setting in `lang`; the key itself for a setting the program does not know. */
export function settingLabel(key: string, lang: string): string {
  const textKey = settingKey(key);
  return hasText(textKey) ? textOf(lang, textKey) : key;
}

/**
 * The label of a creation property: for a bundled type the program's own
 * label in `lang` (its template words it in one language), else the label the
 * template gives.
 */
export function creationPropertyLabel(typeId: string, property: CreationProperty, lang: string): string {
  if (isUserBlock(typeId)) return property.label;
  const textKey = settingKey(property.key);
  return hasText(textKey) ? textOf(lang, textKey) : property.label;
}

/** A stored setting's value as the preview shows it: a text key becomes its text in `lang`. */
export function shownSettingValue(value: string, lang: string): string {
  return translatedValue(value, lang);
}

const TEXT_KEY = /^[A-Z0-9_]{3,}$/;

function translatedValue(value: string, lang: string): string {
  if (!TEXT_KEY.test(value)) return value;
  const own = (translations as Record<string, Record<string, string>>)[lang] ?? translations.en;
  if (Object.prototype.hasOwnProperty.call(own, value)) return own[value];
  if (Object.prototype.hasOwnProperty.call(translations.en, value)) return translations.en[value];
  return value;
}

/**
 * The settings of a new instance: the type's defaults, then each creation
 * property (trimmed, required), the taxonomy and form defaults, and text keys
 * turned into the current language's texts. Answers the label of the first
 * empty property instead when one is empty.
 */
export function buildCreationSettings(
  entry: BlockTypeEntry,
  properties: CreationProperty[],
  values: Record<string, string>,
  lang: string,
): { settings: Record<string, unknown> } | { missing: string } {
  const settings: Record<string, unknown> = { ...(entry.default_metadata ?? {}) };
  for (const prop of properties) {
    const value = String(values[prop.key] ?? "").trim();
    if (value === "") return { missing: prop.label };
    settings[prop.key] = value;
  }
  const type = entry.id.startsWith("userblock-") ? entry.id.slice("userblock-".length) : entry.id;
  const text = (key: string) => (typeof settings[key] === "string" ? (settings[key] as string) : "");
  if (type === "taxonomy") {
    if (!text("tags_title")) settings.tags_title = text("taxonomy_id") || "Tags";
    if (settings.taxonomy_id === undefined) settings.taxonomy_id = "";
    if (!text("taxonomy_prefix")) settings.taxonomy_prefix = text("taxonomy_id");
  }
  if (type === "form-block") {
    if (!text("form_name")) settings.form_name = text("form_type") || "Form";
    if (settings.form_id === undefined) settings.form_id = "";
  }
  for (const [key, value] of Object.entries(settings)) {
    if (typeof value === "string") settings[key] = translatedValue(value, lang);
  }
  return { settings };
}
