// A screen in English carries no Japanese, and a screen in Japanese carries
// its own texts: the bundled templates name their block types, presets and
// creation properties in one language, and the views wrote some texts as
// literals. Machine ids and setting keys are not labels.
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { en } from "../../src/lib/i18n/en";
import { ja } from "../../src/lib/i18n/ja";
import { formatDate, formatDateTime } from "../../src/lib/i18n/format";
import { presetDisplayName } from "../../src/editor/presets";
import { blockTypeName, creationPropertyLabel, settingLabel, shownSettingValue } from "../../src/layout/blockTypes";
import { defaultBlockSettings } from "../../src/site/blockDefaults";
import { readBlockName, readBlockPreset, readCreationProperties } from "../../src/site/templateHeaders";
import { loadBuiltinTemplatesFromDisk } from "../blocks/diskTemplates";

// Kana, kanji, Japanese punctuation and full-width letters, digits, brackets
// and colon; a full-width "＋" drawn as a symbol is not a text of either language.
const JAPANESE = /[\u3000-\u303f\u3040-\u30ff\u3400-\u9fff\uff08\uff09\uff1a\uff10-\uff19\uff21-\uff3a\uff41-\uff5a]/u;
const builtins = loadBuiltinTemplatesFromDisk();

/** A view's source without its comments: what it can put on the screen. */
function shownSource(path: string): string {
  const text = readFileSync(fileURLToPath(new URL(`../../src/${path}`, import.meta.url)), "utf8");
  return text
    .replace(/<!--[\s\S]*?-->/g, "")
    .replace(/\/\*[\s\S]*?\*\//g, "")
    .replace(/^\s*\/\/.*$/gm, "")
    .replace(/\s\/\/ .*$/gm, "");
}

describe("views write their texts through the catalogue", () => {
  it.each([
    "components/design/ThemeManagerTab.svelte",
    "components/settings/AppSettingsModal.svelte",
    "components/settings/appSettings.svelte.ts",
    "components/settings/InquiryList.svelte",
    "components/settings/R2MediaCard.svelte",
    "components/layout/BlockManagerModal.svelte",
    "components/articles/EditorToolbar.svelte",
    "components/ai/AiWorkspaceModal.svelte",
    "components/ai/AiChatHistory.svelte",
  ])("%s holds no Japanese literal", (path) => {
    expect(shownSource(path).split("\n").filter((line) => JAPANESE.test(line))).toEqual([]);
  });
});

describe("bundled block types", () => {
  const types = Object.entries(builtins.blocks).map(([id, text]) => ({ id, label: readBlockName(text, id) }));

  it("are all known", () => expect(types.length).toBeGreaterThan(10));

  it.each(types)("$id is named in English and keeps its own name in Japanese", (entry) => {
    const english = blockTypeName(entry, "en");
    expect(english).not.toMatch(JAPANESE);
    expect(english).not.toBe(entry.id);
    expect(blockTypeName(entry, "ja")).toBe(entry.label);
  });

  it.each([
    ["a user's own block", { id: "userblock-toc", label: "目次 (TOC)" }, "目次 (TOC)"],
    ["a bundled type the user renamed", { id: "toc", label: "港の目次" }, "港の目次"],
    ["a type without a name", { id: "userblock-gallery", label: "" }, "userblock-gallery"],
    ["an unknown type", { id: "gallery", label: "Gallery" }, "Gallery"],
  ])("%s keeps its name", (_case, entry, shown) => {
    expect(blockTypeName(entry, "en")).toBe(shown);
  });
});

describe("creation properties of bundled types", () => {
  const rows = Object.entries(builtins.blocks).flatMap(([id, text]) => readCreationProperties(text).map((property) => ({ id, property })));

  it("exist", () => expect(rows.length).toBeGreaterThan(3));

  it.each(rows)("$id's $property.key is labelled in English, and in Japanese as the template words it", ({ id, property }) => {
    const english = creationPropertyLabel(id, property, "en");
    expect(english).not.toMatch(JAPANESE);
    expect(english).not.toBe(property.key);
    expect(creationPropertyLabel(id, property, "ja")).toBe(property.label);
  });

  it("a user block keeps its template's label", () => {
    expect(creationPropertyLabel("userblock-form-block", { key: "form_id", label: "受付番号" }, "en")).toBe("受付番号");
  });
});

describe("stored settings in the block manager's preview", () => {
  const keys = new Set<string>();
  for (const settings of Object.values(defaultBlockSettings.en)) for (const key of Object.keys(settings)) keys.add(key);
  for (const text of Object.values(builtins.blocks)) {
    for (const key of Object.keys(readBlockPreset(text, "first")?.settings ?? {})) keys.add(key);
  }
  const shown = [...keys].filter((key) => key !== "text_items_json").sort();

  it.each(shown)("%s has a label in both languages", (key) => {
    expect(settingLabel(key, "en")).not.toBe(key);
    expect(settingLabel(key, "en")).not.toMatch(JAPANESE);
    expect(settingLabel(key, "ja")).toMatch(JAPANESE);
  });

  it("an unknown key is shown as it is", () => expect(settingLabel("my_colour", "en")).toBe("my_colour"));

  it.each([
    ["RECENT_POSTS_DEFAULT_TITLE", "en", en.RECENT_POSTS_DEFAULT_TITLE],
    ["RECENT_POSTS_DEFAULT_TITLE", "ja", ja.RECENT_POSTS_DEFAULT_TITLE],
    ["NOT_A_KNOWN_KEY", "en", "NOT_A_KNOWN_KEY"],
    ["120", "en", "120"],
  ])("the value %s reads %j in %s", (value, lang, text) => {
    expect(shownSettingValue(value, lang)).toBe(text);
  });
});

describe("bundled editor presets", () => {
  const rows = Object.entries(builtins.editor_presets).map(([id, html]) => ({ id, name: id, html }));

  it("are all known", () => expect(rows.length).toBe(4));

  it.each(rows)("$id is named in English and keeps its file's name in Japanese", (row) => {
    expect(presetDisplayName(row, "en")).not.toMatch(JAPANESE);
    expect(presetDisplayName(row, "ja")).toBe(readBlockName(row.html, row.id));
  });

  it.each([
    ["a user's own preset", { id: "harbour_box", name: "港ボックス", html: "<!-- BLOCK_NAME: 港ボックス --><div></div>" }, "港ボックス"],
    ["a bundled id under another name", { id: "toc", name: "toc", html: "<!-- BLOCK_NAME: 私の目次 --><div></div>" }, "私の目次"],
    ["a preset without a header", { id: "plain", name: "Plain Box", html: "<div></div>" }, "Plain Box"],
  ])("%s keeps its name", (_case, row, shown) => {
    expect(presetDisplayName(row, "en")).toBe(shown);
  });
});

describe("dates and times follow the language", () => {
  const date = new Date(2026, 11, 16, 9, 5, 7);
  it.each([
    ["en", "12/16/2026, 9:05:07 AM"],
    ["ja", "2026/12/16 9:05:07"],
    ["fr", "12/16/2026, 9:05:07 AM"],
  ])("in %s", (lang, text) => {
    expect(formatDateTime(date, lang)).toBe(text);
  });

  it.each([
    ["en", "12/16/2026"],
    ["ja", "2026/12/16"],
    ["fr", "12/16/2026"],
  ])("a day alone in %s, also given in milliseconds", (lang, text) => {
    expect([formatDate(date, lang), formatDate(date.getTime(), lang)]).toEqual([text, text]);
  });

  it("an invalid date gives nothing", () => {
    expect([formatDateTime(new Date(Number.NaN), "en"), formatDate(Number.NaN, "ja")]).toEqual(["", ""]);
  });
});
