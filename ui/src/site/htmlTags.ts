// A small, tolerant scanner for the tags of an HTML text. It never builds a
// document: it reports where each tag and attribute lies, so that callers can
// rewrite single tags and leave every other byte of the text as it was.
// Comments are skipped; the content of script and style elements is not
// scanned for tags.

export interface HtmlAttr {
  /** Name in lower case. */
  name: string;
  /** Decoded only of its quotes; null for an attribute without a value. */
  value: string | null;
  quote: '"' | "'" | "";
  /** Span of the whole attribute (name to end of value) in the text. */
  start: number;
  end: number;
}

export interface HtmlTag {
  /** Tag name in lower case. */
  name: string;
  closing: boolean;
  start: number;
  /** Index after the closing ">" (the text length for an unterminated tag). */
  end: number;
  attrs: HtmlAttr[];
}

const RAW_TEXT = new Set(["script", "style"]);

function isAsciiLetter(code: number): boolean {
  return (code >= 65 && code <= 90) || (code >= 97 && code <= 122);
}

function isSpaceCode(code: number): boolean {
  return code === 32 || code === 10 || code === 9 || code === 13 || code === 12;
}

/** Whether TEXT at AT starts with the closing tag's opening "</NAME", letter case ignored. */
function isClosingTagAt(text: string, at: number, name: string): boolean {
  for (let k = 0; k < name.length; k++) {
    const code = text.charCodeAt(at + 2 + k);
    // ASCII letters only: a name's letters match their upper-case forms.
    if (code !== name.charCodeAt(k) && code + 32 !== name.charCodeAt(k)) return false;
  }
  return true;
}

/** Where the raw text of element NAME (lower case) ends: its closing tag, else the text's end. */
function rawTextEnd(html: string, from: number, name: string): number {
  for (let at = html.indexOf("</", from); at >= 0; at = html.indexOf("</", at + 1)) {
    if (isClosingTagAt(html, at, name)) return at;
  }
  return html.length;
}

// A page's steps after rendering each look at its tags, and most leave the
// text as it was: the last text's tags serve the next step without a scan.
let lastScanned: string | null = null;
let lastTags: readonly HtmlTag[] = [];

/** Every tag of the text, in order. The list is shared with later calls for the same text: never change it. */
export function scanTags(html: string): readonly HtmlTag[] {
  if (html === lastScanned) return lastTags;
  const tags = scanAll(html);
  lastScanned = html;
  lastTags = tags;
  return tags;
}

function scanAll(html: string): HtmlTag[] {
  const tags: HtmlTag[] = [];
  const length = html.length;
  let i = 0;
  while (i < length) {
    const lt = html.indexOf("<", i);
    if (lt < 0) break;
    if (html.startsWith("<!--", lt)) {
      const close = html.indexOf("-->", lt + 4);
      i = close < 0 ? length : close + 3;
      continue;
    }
    const next = html.charCodeAt(lt + 1);
    if (next === 33 /* ! */ || next === 63 /* ? */) {
      const close = html.indexOf(">", lt + 2);
      i = close < 0 ? length : close + 1;
      continue;
    }
    const closing = next === 47; /* / */
    const nameStart = closing ? lt + 2 : lt + 1;
    if (!isAsciiLetter(html.charCodeAt(nameStart))) {
      i = lt + 1;
      continue;
    }
    const tag = readTag(html, lt, nameStart, closing);
    tags.push(tag);
    i = tag.end;
    if (!closing && RAW_TEXT.has(tag.name)) i = rawTextEnd(html, i, tag.name);
  }
  return tags;
}

// Character codes the scanner stops at; it reads codes, not one-letter strings.
const GT = 62; // >
const SLASH = 47; // /
const EQUALS = 61; // =
const DOUBLE_QUOTE = 34; // "
const SINGLE_QUOTE = 39; // '

function readTag(html: string, start: number, nameStart: number, closing: boolean): HtmlTag {
  const length = html.length;
  let p = nameStart;
  for (let code = html.charCodeAt(p); p < length && !isSpaceCode(code) && code !== GT && code !== SLASH; code = html.charCodeAt(++p));
  const name = html.slice(nameStart, p).toLowerCase();
  const attrs: HtmlAttr[] = [];
  while (p < length) {
    let code = html.charCodeAt(p);
    while (p < length && (isSpaceCode(code) || code === SLASH)) code = html.charCodeAt(++p);
    if (p >= length) break;
    if (code === GT) return { name, closing, start, end: p + 1, attrs };
    const attrStart = p;
    while (p < length && !isSpaceCode(code) && code !== EQUALS && code !== GT && code !== SLASH) code = html.charCodeAt(++p);
    if (p === attrStart) p++; // a lone "=": skip it
    const attrName = html.slice(attrStart, p).toLowerCase();
    let q = p;
    while (q < length && isSpaceCode(html.charCodeAt(q))) q++;
    if (html.charCodeAt(q) !== EQUALS) {
      attrs.push({ name: attrName, value: null, quote: "", start: attrStart, end: p });
      continue;
    }
    q++;
    while (q < length && isSpaceCode(html.charCodeAt(q))) q++;
    const quoteCode = html.charCodeAt(q);
    if (quoteCode === DOUBLE_QUOTE || quoteCode === SINGLE_QUOTE) {
      const quote = quoteCode === DOUBLE_QUOTE ? '"' : "'";
      const close = html.indexOf(quote, q + 1);
      const valueEnd = close < 0 ? length : close;
      attrs.push({ name: attrName, value: html.slice(q + 1, valueEnd), quote, start: attrStart, end: Math.min(length, valueEnd + 1) });
      p = valueEnd + 1;
      continue;
    }
    const valueStart = q;
    for (let c = quoteCode; q < length && !isSpaceCode(c) && c !== GT; c = html.charCodeAt(++q));
    attrs.push({ name: attrName, value: html.slice(valueStart, q), quote: "", start: attrStart, end: q });
    p = q;
  }
  return { name, closing, start, end: length, attrs };
}

export function getAttr(tag: HtmlTag, name: string): HtmlAttr | undefined {
  return tag.attrs.find((a) => a.name === name);
}

/**
 * Rebuilds the text with some tags rewritten. `rewrite` answers the new text of
 * a tag, or null to keep it.
 */
export function rewriteTags(html: string, rewrite: (tag: HtmlTag, text: string) => string | null): string {
  let out = "";
  let from = 0;
  for (const tag of scanTags(html)) {
    const replaced = rewrite(tag, html);
    if (replaced === null) continue;
    out += html.slice(from, tag.start) + replaced;
    from = tag.end;
  }
  return from === 0 ? html : out + html.slice(from);
}

/** The text of a tag with one attribute set (replaced in place, or appended). */
export function setAttrInTag(html: string, tag: HtmlTag, name: string, value: string): string {
  const text = html.slice(tag.start, tag.end);
  const written = `${name}="${value}"`;
  const attr = getAttr(tag, name);
  if (attr) return text.slice(0, attr.start - tag.start) + written + text.slice(attr.end - tag.start);
  return appendAttrs(text, " " + written);
}

/** Inserts attribute text before the tag's closing ">" (or "/>"). */
export function appendAttrs(tagText: string, attrsText: string): string {
  let end = tagText.endsWith(">") ? tagText.length - 1 : tagText.length;
  if (tagText[end - 1] === "/") end--;
  while (end > 0 && isSpaceCode(tagText.charCodeAt(end - 1))) end--;
  return tagText.slice(0, end) + attrsText + tagText.slice(end);
}
