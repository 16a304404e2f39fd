// The theme lists and preview targets shared by the theme page, its change
// dialog and the theme generator.
import { NOT_FOUND_PREVIEW_ID, TAG_PAGE_PREVIEW_ID } from "../../site/previewPage";

type T = (key: string) => string;
const HIDDEN: readonly string[] = ["base_template", "base-template", "base_template.html"];

/** The store's theme ids as lists show them: the standard theme first, the base template never. */
export function listedThemes(ids: readonly string[]): string[] {
  const rest = ids.filter((id) => id && id !== "wp-like" && !HIDDEN.includes(id));
  return ["wp-like", ...new Set(rest)];
}

export function themeLabel(id: string, t: T): string {
  return id === "wp-like" ? t("LABEL_STANDARD_THEME_NAME") : id;
}

const withoutColon = (text: string) => text.replace(/[:：]\s*$/, "");

export const PREVIEW_TARGETS: readonly { id: number; label: (t: T) => string }[] = [
  { id: 0, label: (t) => t("LABEL_HOME_RAW") },
  { id: 1, label: (t) => withoutColon(t("LABEL_PREFIX_PAGE")) },
  { id: TAG_PAGE_PREVIEW_ID, label: (t) => withoutColon(t("LABEL_PREFIX_TAG")) },
  { id: NOT_FOUND_PREVIEW_ID, label: (t) => withoutColon(t("LABEL_PREFIX_404")) },
];

/**
 * The theme the change dialog starts on: the theme the AI workspace saved and
 * that still waits for the page, found by its text among the listed themes;
 * else the page's own theme. The dialog then previews and applies one and the
 * same choice.
 */
export function dialogStartTheme(current: string, waiting: string, themes: readonly string[], texts: Readonly<Record<string, string>>): string {
  if (waiting === "") return current;
  return themes.find((id) => texts[`${id}.html`] === waiting) ?? current;
}
