// What a failed command says to the person. The backend and the Worker begin
// a failure they can name with a code ("ERR_FILE_TOO_LARGE: 12 MiB ..."); the
// code's own words come from the catalogue in the interface's language, and
// the raw detail stays beside them for a report. A failure without a known
// code is shown as it was written.

type Lookup = (key: string) => string;

const CODE = /\bERR_[A-Z0-9_]+\b/;

function rawText(error: unknown): string {
  const text = error instanceof Error ? error.message : String(error);
  return text.replace(/^Error:\s*/, "");
}

/** The failure in words: a known code's text with the detail in brackets, else the failure's own text. */
export function failureText(error: unknown, t: Lookup): string {
  const text = rawText(error);
  const code = CODE.exec(text)?.[0];
  if (!code) return text;
  const words = t(code);
  if (!words || words === code) return text;
  if (!text.startsWith(code)) return `${words} (${text})`;
  const rest = text.slice(code.length).replace(/^:/, "");
  // A list under the code (one line per entry) stays a list below the words.
  if (rest.trim().includes("\n") || /^\s*\n/.test(rest)) return `${words}\n${rest.replace(/^\s*\n/, "").trimEnd()}`;
  const detail = rest.trim();
  return detail ? `${words} (${detail})` : words;
}
