// Placeholder substitution for catalogue texts. Each placeholder is replaced
// once, by plain text, so a value that itself contains "{name}" is left alone.

export type TextValues = Record<string, string | number>;

export function fill(text: string, values: TextValues = {}): string {
  let out = text;
  for (const [name, value] of Object.entries(values)) {
    out = out.replace(`{${name}}`, () => String(value));
  }
  return out;
}

/** Placeholder names of a text, sorted and without repeats. */
export function placeholdersOf(text: string): string[] {
  const names = new Set<string>();
  for (const m of text.matchAll(/\{([A-Za-z_][A-Za-z0-9_]*)?\}/g)) names.add(m[1] ?? "");
  return [...names].sort();
}

/**
 * A moment as the interface's language writes it: "2026/12/16 9:05:03" in
 * Japanese, "12/16/2026, 9:05:03 AM" in English (local time). An invalid
 * date gives the empty text rather than "Invalid Date".
 */
export function formatDateTime(date: Date | number, language: string): string {
  const moment = typeof date === "number" ? new Date(date) : date;
  if (Number.isNaN(moment.getTime())) return "";
  return moment.toLocaleString(language === "ja" ? "ja-JP" : "en-US");
}

/** A day as the interface's language writes it: "2026/12/16" in Japanese, "12/16/2026" in English; empty for an invalid date. */
export function formatDate(date: Date | number, language: string): string {
  const moment = typeof date === "number" ? new Date(date) : date;
  if (Number.isNaN(moment.getTime())) return "";
  return moment.toLocaleDateString(language === "ja" ? "ja-JP" : "en-US");
}
