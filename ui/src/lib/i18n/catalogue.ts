// The two text tables. Pure data: the site generator and Node tests import it.
import { en } from "./en";
import { ja } from "./ja";

export type Language = "en" | "ja";
export type TextTable = Readonly<Record<string, string>>;

export const translations: Readonly<Record<Language, TextTable>> = { en, ja };

/** The table of a language code; English for any code but "ja". */
export function tableFor(lang: string): TextTable {
  return lang === "ja" ? ja : en;
}

/** The text of a key in a language; the key itself when the table lacks it. */
export function textOf(lang: string, key: string): string {
  const table = (translations as Record<string, TextTable>)[lang] ?? en;
  return Object.prototype.hasOwnProperty.call(table, key) ? table[key] : key;
}

/**
 * The name of a bundled item (a block type, an editor preset) in `lang`: the
 * text of `key` when `shownName` is that name in either language, so a name
 * the user gave it stays their own. Null without a key or for another name.
 */
export function builtinName(key: string | undefined, shownName: string, lang: string): string | null {
  if (key === undefined || !Object.prototype.hasOwnProperty.call(en, key)) return null;
  const names = [en[key], ja[key]];
  return names.includes(shownName.trim()) ? textOf(lang, key) : null;
}
