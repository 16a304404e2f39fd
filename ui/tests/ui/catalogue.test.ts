/// <reference types="node" />
import { describe, expect, it } from "vitest";
import { readdirSync, readFileSync, statSync, existsSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { en } from "../../src/lib/i18n/en";
import { ja } from "../../src/lib/i18n/ja";
import { fill, placeholdersOf } from "../../src/lib/i18n/format";
import { textOf } from "../../src/lib/i18n/catalogue";
import { defaultBlockSettings, INITIAL_SITE_TEXT_KEYS, INITIAL_TEXT_KEYS } from "../../src/lib/defaults";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const KEY_PREFIXES = [
  "LABEL", "BTN", "MSG", "ALERT", "CONFIRM", "TOAST", "STATUS", "OPTION", "PLACEHOLDER", "DESC", "TITLE", "TAB",
  "MODAL", "PROMPT", "ERR", "REPORT", "AUDIT",
];

function files(dir: string): string[] {
  if (!existsSync(dir)) return [];
  return readdirSync(dir).flatMap((name: string) => {
    const p = join(dir, name);
    return statSync(p).isDirectory() ? files(p) : [p];
  });
}

/** Keys the code and templates look up: `t("KEY")` calls and quoted key-like names. */
function usedKeys(): Map<string, string> {
  const used = new Map<string, string>();
  const sources = [...files(join(root, "src")), ...files(join(root, "src/templates"))]
    .filter((p) => /\.(ts|svelte|html|js)$/.test(p) && !p.includes(join("src", "lib", "i18n")));
  const call = /\bt\(\s*["'`]([A-Z][A-Z0-9]*_[A-Z0-9_]+)["'`]/g;
  const quoted = new RegExp(`["'\`]((?:${KEY_PREFIXES.join("|")})_[A-Z0-9_]+)["'\`]`, "g");
  for (const p of new Set(sources)) {
    const text = readFileSync(p, "utf8");
    for (const re of [call, quoted]) for (const m of text.matchAll(re)) used.set(m[1], p);
  }
  return used;
}

describe("text catalogue", () => {
  const enKeys = Object.keys(en).sort();
  const jaKeys = Object.keys(ja).sort();

  it("holds the same keys in both languages, at least the listed 1,420", () => {
    expect(jaKeys).toEqual(enKeys);
    expect(enKeys.length).toBeGreaterThanOrEqual(1420);
  });

  it("names every key in upper case with underscores", () => {
    expect(enKeys.filter((k) => !/^[A-Z][A-Z0-9]*(_[A-Z0-9]+)*$/.test(k))).toEqual([]);
  });

  it("has a text in both languages for every key", () => {
    const empty = enKeys.filter((k) => en[k].trim() === "" || ja[k].trim() === "");
    expect(empty).toEqual([]);
  });

  it("uses the same placeholders in both languages", () => {
    const differ = enKeys.filter((k) => placeholdersOf(en[k]).join() !== placeholdersOf(ja[k]).join());
    expect(differ).toEqual([]);
  });

  it("has a Japanese text that differs from the English one for running texts", () => {
    // Brand names, units and sample addresses may stay as they are; prose may not.
    const untranslated = enKeys.filter((k) => en[k] === ja[k] && /[a-z]{3,} [a-z]{3,} [a-z]{3,}/.test(en[k]));
    expect(untranslated).toEqual([]);
  });

  it("defines every key that the code and templates use", () => {
    const missing = [...usedKeys()].filter(([k]) => !(k in en) || !(k in ja)).map(([k, p]) => `${k} (${p})`);
    expect(missing).toEqual([]);
  });

  it("defines every key of the initial data and the default block settings", () => {
    const settingKeys = Object.values(defaultBlockSettings.en).flatMap((s) => Object.values(s)).filter((v) => /^[A-Z][A-Z0-9_]+$/.test(v));
    for (const k of [...INITIAL_TEXT_KEYS, ...INITIAL_SITE_TEXT_KEYS, ...settingKeys]) {
      expect(en[k], k).toBeDefined();
      expect(ja[k], k).toBeDefined();
    }
  });

  it.each([
    ["APP_TITLE", "en", "Quorvane"],
    ["LABEL_LANG_SELECT_TITLE", "en", "Language Selection / 言語選択"],
    ["LABEL_LANG_JA_BTN", "ja", "日本語 (JA)"],
    ["LABEL_LANG_EN_BTN", "en", "English (EN)"],
    ["CLOSE_BTN", "en", "Close"],
    ["LABEL_TOC_TEXT", "en", "TOC"],
    ["BTN_CONFIRM_AND_CLOSE", "en", "Confirm & Close"],
    ["LABEL_CUSTOM_DOMAIN_DESC", "en", "Connect your custom domain (e.g., example.com) to enhance brand credibility."],
    ["ALERT_PROJECT_LOAD_ERROR_PREFIX", "en", "⚠️ Error loading project: "],
    ["AUDIT_LOG_ROWS_COUNT", "en", "  - Total saved articles: {n}\n\n"],
    ["LABEL_AUDIT_LOG_ROW_DETAIL", "en", '    * No: {id} | Type: {type} | Title: "{title}"\n'],
    ["PROMPT_EXISTING_ARTICLE_EDIT", "en", "[Existing Article Body (Please rewrite naturally)]:\\n{current}\\n\\n[Notes / Request for additions or corrections]:\\n{prompt}"],
    ["LABEL_SYSTEM_WRITE_HISTORY_LOG", "en", "■ System Write History Log:\n"],
  ])("keeps the system's own text of %s (%s)", (key, lang, text) => {
    expect(textOf(lang, key)).toBe(text);
  });

  it("answers the key itself for a key no table holds, and English for an unknown language", () => {
    expect(textOf("ja", "NO_SUCH_KEY_ANYWHERE")).toBe("NO_SUCH_KEY_ANYWHERE");
    expect(textOf("fr", "BACK_TO_LIST")).toBe(en.BACK_TO_LIST);
  });

  it.each([
    ["one placeholder", "Deleted {count} unused images.", { count: 3 }, "Deleted 3 unused images."],
    ["no placeholder in the text", "Saved temporarily.", { count: 3 }, "Saved temporarily."],
    ["replaced once only", "{n} and {n}", { n: 1 }, "1 and {n}"],
    ["a value that looks like a placeholder", "Target Site: {name}", { name: "{detail}" }, "Target Site: {detail}"],
    ["a value with $ patterns", "Error: {error}", { error: "cost $& $1" }, "Error: cost $& $1"],
  ])("fills placeholders: %s", (_name, text, values, expected) => {
    expect(fill(text, values)).toBe(expected);
  });
});
