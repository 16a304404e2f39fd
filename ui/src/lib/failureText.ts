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

// Lists whose entries end in a kind in brackets ("  - Harbour (using_body)"):
// the kind is said in the catalogue's words; a kind not known stays as sent.
const ENTRY_KINDS: Record<string, Record<string, string>> = {
  ERR_ASSET_IN_USE: {
    using_body_thumb: "ASSET_USED_IN_BODY_AND_THUMBNAIL",
    using_body: "ASSET_USED_IN_BODY",
    using_thumb: "ASSET_USED_AS_THUMBNAIL",
    using: "ASSET_USED_LINKED",
  },
};

function entriesInWords(code: string, list: string, t: Lookup): string {
  const kinds = ENTRY_KINDS[code];
  if (!kinds) return list;
  return list.replace(/\(([a-z_]+)\)[ \t]*$/gm, (whole, kind: string) => {
    const key = kinds[kind];
    return key ? `(${t(key)})` : whole;
  });
}

// Why an image could not be read, in the catalogue's words: the decoders say
// it in their own English ("Premature end of JPEG file"), which stays in the
// diagnostic log only.
const IMAGE_CAUSES: [RegExp, string][] = [
  [/premature end|truncat|not enough|unexpected end|incomplete|read error|damaged|crc|corrupt/i, "IMAGE_CAUSE_CUT_OFF"],
  [/unsupported|unknown format|not supported|could not be determined/i, "IMAGE_CAUSE_UNKNOWN_FORMAT"],
  [/not a (jpeg|png|webp)|signature|not an image|no pixels|header is missing/i, "IMAGE_CAUSE_NOT_AN_IMAGE"],
];

function imageCauseInWords(cause: string, t: Lookup): string {
  const key = IMAGE_CAUSES.find(([pattern]) => pattern.test(cause))?.[1] ?? "IMAGE_CAUSE_UNREADABLE";
  return t(key);
}

// The images a failure names, one "name: decoder text" each: the name stays,
// the decoder's text becomes its cause in words (or nothing, where the code's
// own words already say it).
const IMAGE_DETAILS: Record<string, "cause" | "name only"> = {
  ERR_IMAGE_NOT_PREPARED: "cause",
  ERR_IMAGE_DAMAGED: "name only",
};

function imageDetailInWords(code: string, detail: string, t: Lookup): string {
  const form = IMAGE_DETAILS[code];
  if (!form) return detail;
  return detail.replace(/^(.+?): (.+)$/gm, (_whole, name: string, cause: string) =>
    form === "name only" ? name : `${name}: ${imageCauseInWords(cause, t)}`);
}

/** The failure in words: a known code's text with the detail in brackets, else the failure's own text. */
export function failureText(error: unknown, t: Lookup): string {
  const text = rawText(error);
  const code = CODE.exec(text)?.[0];
  if (!code) return text;
  const words = t(code);
  if (!words || words === code) return text;
  if (!text.startsWith(code)) return `${words} (${text})`;
  if (IMAGE_DETAILS[code]) console.info("[failure]", text);
  const rest = imageDetailInWords(code, text.slice(code.length).replace(/^:/, ""), t);
  // A list under the code (one line per entry) stays a list below the words.
  if (rest.trim().includes("\n") || /^\s*\n/.test(rest)) return `${words}\n${entriesInWords(code, rest.replace(/^\s*\n/, "").trimEnd(), t)}`;
  const detail = rest.trim();
  return detail ? `${words} (${detail})` : words;
}

/**
 * A failure split for a dialog: its message in words, and the stack that a
 * developer reads, without the message line some engines put first. WebKit's
 * `stack` holds only the frames, so the message is never taken from it.
 */
export function failureParts(error: unknown, t: Lookup): { message: string; stack: string } {
  const message = failureText(error, t);
  if (!(error instanceof Error) || !error.stack) return { message, stack: "" };
  const head = `${error.name}: ${error.message}`;
  const stack = error.stack.startsWith(head) ? error.stack.slice(head.length) : error.stack;
  return { message, stack: stack.trim() };
}
