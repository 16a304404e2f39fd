// The table of contents that an article carries inside its body (the editor
// preset's box). One builder serves the editor and the pages: the editor calls
// it directly, and every page whose body holds such a box carries it as a
// script that publishes it as `window.__BUILD_INLINE_TOC__`, which the box's
// own pointer handler calls.

import { jsonForScript } from "./escape";

export const INLINE_TOC_CLASS = "tl-inline-toc-box";

/**
 * Lists the headings of the article body up to the box's depth (`data-toc-depth`,
 * "h2" to "h4"); without any, the note takes the list's place. Headings
 * without an id get one. It runs inside pages as written, so it must not refer
 * to anything outside itself.
 */
export function buildInlineTocBox(box: HTMLElement, noteText: string): void {
  const doc = box.ownerDocument;
  const content = box.querySelector<HTMLElement>(".tl-toc-content");
  if (!content) return;
  const levels: Record<string, number> = { h2: 2, h3: 3, h4: 4 };
  const maxLevel = levels[box.getAttribute("data-toc-depth") || "h3"] ?? 3;
  const scope = doc.getElementById("preview-article-body") ?? doc.querySelector(".post-body") ?? doc.querySelector(".tl-classic-editor")
    ?? doc.getElementById("tl-preview-container") ?? box.parentElement ?? box;
  const selector = ["h2", "h3", "h4"].slice(0, maxLevel - 1).join(", ");
  const all = Array.prototype.slice.call(scope.querySelectorAll(selector)) as HTMLElement[];
  const counted = all.filter((h) => !h.classList.contains("tl-toc-title") && !h.closest(".tl-inline-toc-box") && (h.textContent ?? "").trim() !== "");
  if (counted.length === 0) {
    const note = doc.createElement("p");
    note.setAttribute("style", "color:var(--ink-muted, #6b7280); font-size:0.85rem; margin:0;");
    note.textContent = noteText;
    content.replaceChildren(note);
    return;
  }
  const list = doc.createElement("ul");
  list.setAttribute("style", "list-style:none; margin:0; padding:0;");
  for (const heading of counted) {
    if (!heading.id) heading.id = `inline-toc-heading-${all.indexOf(heading)}`;
    const level = Number(heading.tagName.slice(1));
    const item = doc.createElement("li");
    item.setAttribute("style", `margin:4px 0 4px ${(level - 2) * 16}px;`);
    const link = doc.createElement("a");
    link.href = `#${heading.id}`;
    link.textContent = (heading.textContent ?? "").trim();
    link.setAttribute("style", `color:${level === 2 ? "var(--accent, #2271b1)" : "var(--ink-muted, #6b7280)"}; text-decoration:none;`);
    item.append(link);
    list.append(item);
  }
  content.replaceChildren(list);
}

// Runs inside the page: publishes the builder once, and builds every box on
// load, when an article was loaded or the page changed, and a second after
// the last input anywhere in the page.
function inlineTocPage(build: (box: HTMLElement, note: string) => void, note: string): void {
  const w = window as unknown as { __BUILD_INLINE_TOC__?: (box: HTMLElement) => void };
  if (w.__BUILD_INLINE_TOC__) return;
  const one = (box: HTMLElement) => build(box, note);
  w.__BUILD_INLINE_TOC__ = one;
  const every = () => document.querySelectorAll<HTMLElement>(".tl-inline-toc-box").forEach(one);
  if (document.readyState === "complete") every();
  else window.addEventListener("load", every);
  window.addEventListener("cms-article-loaded", every);
  window.addEventListener("CMS_SPA_PAGE_CHANGED", every);
  let timer: ReturnType<typeof setTimeout> | undefined;
  document.addEventListener("input", () => {
    clearTimeout(timer);
    timer = setTimeout(every, 1000);
  });
}

/** The script element a page carries when its article body holds a table-of-contents box; `noteText` is shown without headings. */
export function inlineTocScript(noteText: string): string {
  return `<script>(${inlineTocPage.toString()})(${buildInlineTocBox.toString()}, ${jsonForScript(noteText)});</script>`;
}
