// Last touches that keep a built page valid HTML whatever its blocks wrote:
// style sheets move into the head, elements whose address setting was left
// empty are left out, links to the site's pages use the address the site
// serves them at, and a block placed twice gets ids of its own.
//
// Style sheets of blocks belong in the page's head: a <style> in the body is
// invalid, and a block type placed twice would repeat its sheet. Every body
// <style> moves (but see STYLE_HOSTS) and each distinct sheet is written once.

import { getAttr, rewriteTags, scanTags, type HtmlAttr, type HtmlTag } from "./htmlTags";

/**
 * Elements whose <style> stays where it is: valid there (drawings,
 * templates), or meant only for readers without script (a sheet moved out of
 * a noscript element would apply to everyone).
 */
const STYLE_HOSTS = new Set(["svg", "template", "math", "noscript"]);

interface Span {
  start: number;
  end: number;
}

/** Every <style> element of TEXT that lies outside the hosts above. */
function styleSpans(text: string, tags: readonly HtmlTag[]): Span[] {
  const spans: Span[] = [];
  let hosted = 0;
  for (let i = 0; i < tags.length; i++) {
    const tag = tags[i];
    if (STYLE_HOSTS.has(tag.name)) {
      hosted = Math.max(0, hosted + (tag.closing ? -1 : 1));
      continue;
    }
    if (tag.name !== "style" || tag.closing || hosted > 0) continue;
    const close = tags[i + 1];
    const end = close && close.name === "style" && close.closing ? close.end : text.length;
    spans.push({ start: tag.start, end });
  }
  return spans;
}

function cut(text: string, spans: Span[]): { html: string; styles: string[] } {
  let html = "";
  let from = 0;
  const styles: string[] = [];
  for (const span of spans) {
    html += text.slice(from, span.start);
    styles.push(text.slice(span.start, span.end));
    from = span.end;
  }
  return { html: html + text.slice(from), styles };
}

function distinct(styles: string[]): string[] {
  return [...new Set(styles)];
}

/**
 * The document with every style element after its head moved to the end of
 * the head, each distinct sheet once and in document order. A document
 * without a closing head tag is answered unchanged.
 */
export function hoistBodyStyles(document: string): string {
  const tags = scanTags(document);
  const headEnd = tags.find((t) => t.name === "head" && t.closing);
  if (!headEnd) return document;
  const inBody = styleSpans(document, tags).filter((span) => span.start >= headEnd.end);
  if (inBody.length === 0) return document;
  const head = document.slice(0, headEnd.start);
  const headSheets = new Set(cut(head, styleSpans(head, scanTags(head))).styles);
  const { html: body, styles } = cut(document.slice(headEnd.start), inBody.map((s) => ({ start: s.start - headEnd.start, end: s.end - headEnd.start })));
  const moved = distinct(styles).filter((style) => !headSheets.has(style));
  return head + (moved.length > 0 ? `${moved.join("\n")}\n` : "") + body;
}

function isBlank(value: string | null | undefined): boolean {
  return value === undefined || value === null || value.trim() === "";
}

/**
 * The page without the images whose address is empty (an image not chosen:
 * a header logo, a banner, an avatar, a card without a thumbnail, all hidden
 * by their block's style) and without an icon link of no address. An image
 * that still names a media hash keeps its place for the asset resolver.
 */
export function dropEmptyAddresses(html: string): string {
  return rewriteTags(html, (tag) => {
    if (tag.closing) return null;
    if (tag.name === "img") return isBlank(getAttr(tag, "src")?.value) && isBlank(getAttr(tag, "srcset")?.value) && isBlank(getAttr(tag, "data-hash")?.value) ? "" : null;
    if (tag.name === "link") return isBlank(getAttr(tag, "href")?.value) ? "" : null;
    return null;
  });
}

/**
 * The text of TAG with the values CHANGE answers (null: keep) written in
 * place, each in its own quotes; null when nothing changed.
 */
function withAttributeValues(tag: HtmlTag, text: string, change: (attr: HtmlAttr) => string | null): string | null {
  let out: string | null = null;
  let shift = 0;
  for (const attr of tag.attrs) {
    if (attr.value === null) continue;
    const value = change(attr);
    if (value === null) continue;
    out ??= text.slice(tag.start, tag.end);
    const quote = attr.quote === "" ? '"' : attr.quote;
    const written = `${text.slice(attr.start, attr.start + attr.name.length)}=${quote}${value}${quote}`;
    out = out.slice(0, attr.start - tag.start + shift) + written + out.slice(attr.end - tag.start + shift);
    shift += written.length - (attr.end - attr.start);
  }
  return out;
}

const LINK_ATTRIBUTES = ["href", "data-href"];

function decodedPath(path: string): string | null {
  try {
    return decodeURIComponent(path);
  } catch {
    return null;
  }
}

/** HREF with "/" after its path when that path names one of PAGES ("slug" form, "" the home page). */
function slashedHref(href: string, pages: ReadonlySet<string>): string | null {
  if (!href.startsWith("/") || href.startsWith("//")) return null;
  const cut = href.search(/[?#]/);
  const path = cut < 0 ? href : href.slice(0, cut);
  if (path.endsWith("/")) return null;
  const slug = decodedPath(path.slice(1).replace(/&amp;/g, "&"));
  if (slug === null || !pages.has(slug)) return null;
  return `${path}/${cut < 0 ? "" : href.slice(cut)}`;
}

/**
 * The page with every link to one of the site's pages written as the site
 * serves that page, with a trailing "/": the address without it answers a
 * redirect first. PAGES holds the slugs of the pages; other links stay.
 */
export function withPageAddresses(html: string, pages: ReadonlySet<string>): string {
  return rewriteTags(html, (tag, text) => {
    if (tag.closing) return null;
    return withAttributeValues(tag, text, (attr) => (LINK_ATTRIBUTES.includes(attr.name) ? slashedHref(attr.value!, pages) : null));
  });
}

const ID_REFERENCES = new Set(["for", "aria-labelledby", "aria-describedby", "aria-controls", "list", "form"]);

/**
 * One block's HTML with the ids an earlier block of the page already used
 * renamed "<id>-<suffix>", and the references to them inside the block
 * (labels, ARIA names, "#id" links) renamed alike. Adds the block's ids to SEEN.
 */
export function withUniqueIds(html: string, seen: Set<string>, suffix: string): string {
  const tags = scanTags(html);
  const renamed = new Map<string, string>();
  for (const tag of tags) {
    const id = tag.closing ? undefined : getAttr(tag, "id")?.value;
    if (id === undefined || id === null || id === "") continue;
    if (seen.has(id) && !renamed.has(id)) {
      let fresh = `${id}-${suffix}`;
      for (let n = 2; seen.has(fresh); n++) fresh = `${id}-${suffix}-${n}`;
      renamed.set(id, fresh);
      seen.add(fresh);
    } else if (!renamed.has(id)) seen.add(id);
  }
  if (renamed.size === 0) return html;
  const rename = (value: string, name: string): string => {
    if (name === "id" || name === "for" || name === "list" || name === "form") return renamed.get(value) ?? value;
    if (name === "href") return value.startsWith("#") && renamed.has(value.slice(1)) ? `#${renamed.get(value.slice(1))}` : value;
    return value
      .split(/\s+/)
      .map((part) => renamed.get(part) ?? part)
      .join(" ");
  };
  return rewriteTags(html, (tag, text) => {
    if (tag.closing) return null;
    return withAttributeValues(tag, text, (attr) => {
      if (!(attr.name === "id" || attr.name === "href" || ID_REFERENCES.has(attr.name))) return null;
      const value = rename(attr.value!, attr.name);
      return value === attr.value ? null : value;
    });
  });
}
