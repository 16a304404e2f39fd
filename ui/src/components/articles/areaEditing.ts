// Edits of the rich-text area that answer a key or a button inside it: links
// on a medium, the removal of emptied editor blocks and of the empty line
// before an image, and the buttons of an embedded frame.
import type { SavedSelection } from "../../editor/richText";

const NO_ADDRESS = new Set(["", "https://", "http://"]);

/** The link around a node; null when there is none. */
export function linkAround(node: Node | null): HTMLAnchorElement | null {
  const el = node instanceof Element ? node : node?.parentElement;
  return (el?.closest("a") as HTMLAnchorElement | null) ?? null;
}

/** Links a medium to the address (opening in a new tab); an empty address removes its link. */
export function linkMedium(media: HTMLElement, answer: string): void {
  const address = answer.trim();
  const link = linkAround(media);
  if (NO_ADDRESS.has(address)) {
    if (link) link.replaceWith(...link.childNodes);
  } else if (link) {
    link.href = address;
  } else {
    const a = document.createElement("a");
    a.href = address;
    a.target = "_blank";
    media.replaceWith(a);
    a.append(media);
  }
}

/**
 * Asks for the address of a link on the chosen medium or the selection and
 * sets it (an empty one removes the link); answers whether a link changed.
 * A collapsed selection without a medium answers "select first".
 */
export function askForLink(range: Range, media: HTMLElement | null, question: string, selection: SavedSelection): "changed" | "select first" | "cancelled" {
  if (media) {
    const answer = prompt(question, linkAround(media)?.href ?? "https://");
    if (answer === null) return "cancelled";
    linkMedium(media, answer);
    return "changed";
  }
  if (range.collapsed) return "select first";
  const existing = linkAround(range.commonAncestorContainer);
  const answer = prompt(question, existing?.href ?? "https://");
  if (answer === null) return "cancelled";
  const address = answer.trim();
  selection.select(range);
  if (NO_ADDRESS.has(address)) {
    if (existing) existing.replaceWith(document.createTextNode(existing.textContent ?? ""));
  } else {
    document.execCommand("createLink", false, address);
  }
  return "changed";
}

/**
 * Enter leaves a sized span behind (the new line keeps normal text);
 * Backspace and Delete remove an emptied editor block, and Backspace at the
 * start of an image's line removes the empty line before it. `changed` runs
 * after each edit.
 */
export function handleAreaKey(area: HTMLElement, e: KeyboardEvent, selection: SavedSelection, changed: () => void): void {
  if (e.key === "Enter") {
    setTimeout(() => {
      const sel = document.getSelection();
      const parent = sel?.anchorNode?.parentElement;
      if (parent && parent.tagName === "SPAN" && parent.style.fontSize && area.contains(parent)) {
        const text = document.createTextNode(parent.textContent ?? "");
        parent.replaceWith(text);
        const caret = document.createRange();
        caret.setStart(text, text.length);
        caret.collapse(true);
        selection.select(caret);
      }
      changed();
    }, 10);
    return;
  }
  if (e.key !== "Backspace" && e.key !== "Delete") return;
  const sel = document.getSelection();
  const node = sel?.anchorNode ?? null;
  const el = node instanceof Element ? node : node?.parentElement;
  const block = el?.closest(".tl-editor-block");
  if (block && area.contains(block) && (block.textContent ?? "").replace(/✕/g, "").trim() === "") {
    e.preventDefault();
    block.remove();
    changed();
    return;
  }
  if (e.key !== "Backspace" || !el) return;
  let top: Element | null = el;
  while (top && top.parentElement !== area) top = top.parentElement;
  if (!top || !["P", "DIV"].includes(top.tagName)) return;
  if (!(top.tagName === "IMG" || top.querySelector("img"))) return;
  const caretAtStart = sel && sel.rangeCount > 0 && sel.getRangeAt(0).collapsed && sel.anchorOffset === 0;
  if (!caretAtStart) return;
  e.preventDefault();
  const previous = top.previousElementSibling;
  const isEmpty = (x: Element) => ["P", "DIV"].includes(x.tagName) && (x.textContent ?? "").trim() === "" && (x.children.length === 0 || (x.children.length === 1 && x.firstElementChild!.tagName === "BR"));
  if (previous && isEmpty(previous)) {
    previous.remove();
    changed();
  }
}

/** The delete and height buttons of an embedded frame's bar; `changed` runs after a press. */
export function handleEmbedButton(target: HTMLElement, e: MouseEvent, t: (key: string) => string, changed: () => void): void {
  const button = target.closest<HTMLElement>("[data-tl-action]");
  const block = target.closest<HTMLElement>(".tl-app-embed-block");
  if (!button || !block) return;
  e.preventDefault();
  if (button.dataset.tlAction === "embed-delete") {
    if (confirm(t("CONFIRM_DELETE_MEDIA_SHORT") || "Delete?")) block.remove();
  } else if (button.dataset.tlAction === "embed-height") {
    const frame = block.querySelector("iframe");
    const answer = prompt(t("PROMPT_EMBED_HEIGHT_PX"), String(frame ? parseInt(frame.style.height, 10) || 600 : 600));
    if (frame && answer !== null && Number.isFinite(Number(answer)) && answer.trim() !== "") frame.style.height = `${Number(answer)}px`;
  }
  changed();
}
