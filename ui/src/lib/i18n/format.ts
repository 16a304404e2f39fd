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

/** The moment written by `write` in the language's locale; "" for an invalid date. */
function written(date: Date | number, language: string, write: (moment: Date, locale: string) => string): string {
  const moment = typeof date === "number" ? new Date(date) : date;
  if (Number.isNaN(moment.getTime())) return "";
  return write(moment, language === "ja" ? "ja-JP" : "en-US");
}

/**
 * A date and time as the language writes it: "12/16/2026, 10:14:05 AM" in
 * English, "2026/12/16 10:14:05" in Japanese (any code but "ja" is English;
 * local time). A moment may also be given in milliseconds. An invalid date
 * gives "".
 */
export function formatDateTime(date: Date | number, language: string): string {
  return written(date, language, (moment, locale) => moment.toLocaleString(locale));
}

/** A day as the interface's language writes it: "2026/12/16" in Japanese, "12/16/2026" in English; empty for an invalid date. */
export function formatDate(date: Date | number, language: string): string {
  return written(date, language, (moment, locale) => moment.toLocaleDateString(locale));
}
