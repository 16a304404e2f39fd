// Escaping and name checks for values that come from text the user typed
// (titles, terms, excerpts, descriptions) and reach generated pages.

const TEXT_ESCAPES: Record<string, string> = {
  "&": "&amp;",
  "<": "&lt;",
  ">": "&gt;",
  '"': "&quot;",
  "'": "&#x27;",
  "{": "&#123;",
};

/**
 * Text for an element's content: `&<>` escaped. `{` is written as a
 * character reference too, so that a title cannot smuggle a page
 * placeholder into the later filling steps; it renders the same.
 */
export function escapeHtml(value: unknown): string {
  return String(value ?? "").replace(/[&<>{]/g, (c) => TEXT_ESCAPES[c]);
}

/** Text for an attribute value in either quote: `&<>"'` (and `{`) escaped. */
export function escapeAttr(value: unknown): string {
  return String(value ?? "").replace(/[&<>"'{]/g, (c) => TEXT_ESCAPES[c]);
}

/**
 * Replaces every `placeholder` by `value`, escaped for the place it stands in:
 * attribute form inside a tag, text form elsewhere.
 */
export function replaceTextPlaceholder(html: string, placeholder: string, value: string): string {
  let at = html.indexOf(placeholder);
  if (at < 0) return html;
  const asText = escapeHtml(value);
  const asAttr = escapeAttr(value);
  let out = "";
  let from = 0;
  while (at >= 0) {
    out += html.slice(from, at);
    out += isInsideTag(html, at) ? asAttr : asText;
    from = at + placeholder.length;
    at = html.indexOf(placeholder, from);
  }
  return out + html.slice(from);
}

function isInsideTag(html: string, position: number): boolean {
  return html.lastIndexOf("<", position) > html.lastIndexOf(">", position);
}

/** JSON for the inside of a script element: no `</script>` break-out, no JS line separators. */
export function jsonForScript(value: unknown): string {
  return JSON.stringify(value)
    .replace(/</g, "\\u003c")
    .replace(/>/g, "\\u003e")
    .replace(/\u2028/g, "\\u2028")
    .replace(/\u2029/g, "\\u2029")
    // The embedded text goes into templates whose placeholders are filled
    // afterwards; a "{{" in a value must not read as one of them.
    .replace(/\{\{/g, "{\\u007b");
}

/** One path component: non-empty, no `/`, `\` or NUL, not `.` or `..`. */
export function isPathSegment(value: string): boolean {
  if (value === "" || value === "." || value === "..") return false;
  return !/[/\\\0]/.test(value);
}

/** A slug that may name nested folders: every "/"-part a path component. */
export function isSlugPath(value: string): boolean {
  return value.split("/").every(isPathSegment);
}

/** The slug encoded part by part for an address. */
export function encodeSlugPath(slug: string): string {
  return slug.split("/").map(encodeURIComponent).join("/");
}

/** Replace every occurrence, value taken literally. */
export function replaceAll(text: string, needle: string, value: string): string {
  return text.indexOf(needle) < 0 ? text : text.split(needle).join(value);
}

/** Replace the first occurrence, value taken literally. */
export function replaceFirst(text: string, needle: string, value: string): string {
  const at = text.indexOf(needle);
  return at < 0 ? text : text.slice(0, at) + value + text.slice(at + needle.length);
}

export const HASH16 = /^[0-9a-fA-F]{16}$/;
export const HASH16_RUN = /[0-9a-fA-F]{16}/;

export function isAssetHash(value: unknown): value is string {
  return typeof value === "string" && HASH16.test(value);
}

/** True for an absolute address or a path: something a resolver must not treat as a hash. */
export function isAbsoluteAddress(value: string): boolean {
  return /^[a-zA-Z][a-zA-Z0-9+.-]*:/.test(value) || value.startsWith("//") || value.startsWith("/");
}
