// Editing operations of the rich-text area that need the document but no
// view state: where the caret goes, how an inserted element is placed, font
// sizes of a selection, and the clean-up the area runs after every change.
import { prepareContent, type PrepareContext } from "./contentForms";

export function rangeInside(area: Element, range: Range | null | undefined): range is Range {
  return !!range && area.contains(range.commonAncestorContainer);
}

/** Makes the range the document's selection. */
export function selectRange(range: Range): void {
  const sel = range.startContainer.ownerDocument?.getSelection();
  if (!sel) return;
  sel.removeAllRanges();
  sel.addRange(range);
}

/**
 * The editing area's last selection inside it. A toolbar button, a dialog or
 * a panel takes the focus away before its command runs; the command then acts
 * where the person left the caret, not where the focus went.
 */
export class SavedSelection {
  #range: Range | null = null;

  /** The saved selection, else the current one, when it lies in the area; null otherwise. */
  working(area: Element): Range | null {
    if (rangeInside(area, this.#range)) return this.#range;
    const sel = area.ownerDocument.getSelection();
    const current = sel && sel.rangeCount > 0 ? sel.getRangeAt(0) : null;
    return rangeInside(area, current) ? current : null;
  }

  /** Keeps the document's selection when it lies in the area; any other is ignored. */
  save(area: Element): void {
    const sel = area.ownerDocument.getSelection();
    if (!sel || sel.rangeCount === 0) return;
    const range = sel.getRangeAt(0);
    if (rangeInside(area, range)) this.#range = range.cloneRange();
  }

  /** Selects the range in the document and keeps it. */
  select = (range: Range): void => {
    selectRange(range);
    this.#range = range.cloneRange();
  };
}

/** A collapsed range at the end of the area, selected. */
export function caretAtEnd(area: Element, select: (range: Range) => void = selectRange): Range {
  const range = area.ownerDocument.createRange();
  range.selectNodeContents(area);
  range.collapse(false);
  select(range);
  return range;
}

export function emptyParagraph(doc: Document): HTMLParagraphElement {
  const p = doc.createElement("p");
  p.append(doc.createElement("br"));
  return p;
}

function paragraphOf(area: Element, node: Node): HTMLElement | null {
  for (let n: Node | null = node; n && n !== area; n = n.parentNode) {
    if (n instanceof HTMLElement && n.tagName === "P" && n.parentElement === area) return n;
    if (n instanceof HTMLElement && n.tagName === "P" && !n.closest(".tl-preset-block")) return n;
  }
  return null;
}

const LOCKED_BLOCK = (el: Element) => el.classList.contains("tl-editor-block") || el.classList.contains("tl-preset-block") || el.getAttribute("data-preset-id") === "embed_app";

/**
 * Inserts the first element of some HTML (prepared first) at the range: after
 * the paragraph holding it, with a new empty paragraph for the caret; else in
 * place of the range; else at the end of the area.
 */
export function insertElement(area: HTMLElement, html: string, ctx: PrepareContext, range: Range | null, select: (range: Range) => void = selectRange): HTMLElement | null {
  const doc = area.ownerDocument;
  const element = preparedBlock(doc, html, ctx);
  if (!element) return null;
  const paragraph = range ? paragraphOf(area, range.startContainer) : null;
  if (paragraph) {
    const after = emptyParagraph(doc);
    paragraph.after(element, after);
    const caret = doc.createRange();
    caret.setStart(after, 0);
    caret.collapse(true);
    select(caret);
    return element;
  }
  if (range && area.contains(range.commonAncestorContainer)) {
    range.deleteContents();
    range.insertNode(element);
    const caret = doc.createRange();
    caret.setStartAfter(element);
    caret.collapse(true);
    select(caret);
    return element;
  }
  area.append(element);
  return element;
}

/** Scrolls an inserted element into view, and again once its image has its size. */
export function revealInserted(element: HTMLElement | null): void {
  if (!element) return;
  const show = () => element.scrollIntoView?.({ block: "nearest" });
  show();
  const image = element instanceof HTMLImageElement ? element : element.querySelector("img");
  if (image && !image.complete) image.addEventListener("load", show, { once: true });
}

/** The block of the stored-form markup `html` (its first element) as the area shows it; null when it holds none. */
export function preparedBlock(doc: Document, html: string, ctx: PrepareContext): HTMLElement | null {
  const template = doc.createElement("template");
  template.innerHTML = prepareContent(html, ctx, doc);
  const element = template.content.firstElementChild as HTMLElement | null;
  if (element && LOCKED_BLOCK(element)) element.setAttribute("contenteditable", "false");
  return element;
}

/** Wraps a non-collapsed range in a span of that font size; inner sizes follow. */
export function applyFontSize(range: Range, size: string, select: (range: Range) => void = selectRange): void {
  if (range.collapsed) return;
  const doc = range.startContainer.ownerDocument!;
  const contents = range.extractContents();
  for (const el of contents.querySelectorAll<HTMLElement>("[style]")) if (el.style.fontSize) el.style.fontSize = size;
  const span = doc.createElement("span");
  span.style.fontSize = size;
  span.append(contents);
  range.insertNode(span);
  const selection = doc.createRange();
  selection.selectNodeContents(span);
  select(selection);
}

function dropFontSize(el: HTMLElement): void {
  if (!el.style.fontSize) return;
  el.style.fontSize = "";
  if (el.getAttribute("style")?.trim() === "") el.removeAttribute("style");
}

/** Removes inline font sizes that the range touches and those of its ancestors up to the area. */
export function resetFontSizes(area: HTMLElement, range: Range): void {
  const holder = range.commonAncestorContainer instanceof HTMLElement ? range.commonAncestorContainer : range.commonAncestorContainer.parentElement;
  if (!holder || !area.contains(holder)) return;
  for (const el of holder.querySelectorAll<HTMLElement>("[style]")) if (range.intersectsNode(el)) dropFontSize(el);
  for (let el: HTMLElement | null = holder; el && el !== area; el = el.parentElement) dropFontSize(el);
}

const BLANK = /[\s\u200b\u00a0]/g;

/** After a change: empty headings go; an inserted block last, or nothing at all, gets a paragraph after it. */
/**
 * Whether changes can call for the media and tidy walks: added or removed
 * nodes, changed images, or text left blank (a heading emptied by typing).
 * Plain typing changes only the text of a node and needs neither.
 */
export function changesNeedTidying(records: MutationRecord[]): boolean {
  return records.some((r) => {
    if (r.type === "childList") return true;
    if (r.type === "attributes") return r.target instanceof HTMLImageElement || r.target instanceof HTMLVideoElement || r.target instanceof HTMLAudioElement;
    return (r.target.textContent ?? "").replace(BLANK, "") === "";
  });
}

export function tidyArea(area: HTMLElement): void {
  for (const h of area.querySelectorAll("h2, h3")) {
    if ((h.textContent ?? "").replace(BLANK, "") !== "") continue;
    if (h.querySelector("img, iframe, video, audio")) continue;
    if (h.closest(".tl-preset-block")) continue;
    h.remove();
  }
  const last = area.lastElementChild;
  const blockLast = !!last && (last.classList.contains("tl-editor-block") || last.classList.contains("tl-preset-block") || last.classList.contains("tl-simple-list") || last.hasAttribute("data-preset-id"));
  if (blockLast || area.childNodes.length === 0) area.append(emptyParagraph(area.ownerDocument));
}
