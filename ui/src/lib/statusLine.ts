// What the status line holds: texts of the catalogue by their keys, shown in
// the language of the moment, so that a language switch redraws the line.
// Free text (a backend's message, an error's own words) is kept as it came.
import type { TextValues } from "./i18n/format";

/** A text of the catalogue by its key, filled with `values` when shown. */
export interface StatusText {
  readonly key: string;
  readonly values?: TextValues;
}

/** Free text, a catalogue text, or pieces of either shown one after the other. */
export type StatusLine = string | StatusText | readonly StatusLine[];

/** The catalogue text `key` as a status line. */
export function statusText(key: string, values?: TextValues): StatusText {
  return values ? { key, values } : { key };
}

/** The line as shown in the language of `t`; free text stays as it is. */
export function shownStatus(line: StatusLine, t: (key: string, values?: TextValues) => string): string {
  if (typeof line === "string") return line;
  if (Array.isArray(line)) return line.map((part) => shownStatus(part, t)).join("");
  const text = line as StatusText;
  return t(text.key, text.values);
}
