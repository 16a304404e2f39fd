// What the toolbars of the inserted boxes do. The toolbar markup is inert
// (sanitised, no handlers of its own); its controls name their action in
// `data-tl-action`, and the editor dispatches them here against the box being
// edited. A box keeps its whole state in its attributes and content, so the
// stored body carries it.
import type { PresetRow } from "../commands/presets";

import { builtinName } from "../lib/i18n/catalogue";
import { buildInlineTocBox } from "../site/inlineToc";

export type { PresetRow };

export const PRESET_BOX_CLASS: Record<string, string> = {
  accordion: "tl-accordion-box",
  simple_list: "tl-simple-list",
  textbox: "tl-inline-color-box",
  toc: "tl-inline-toc-box",
};

/** The catalogue key of each bundled preset's name. */
const BUILTIN_PRESET_NAMES: Readonly<Record<string, string>> = {
  accordion: "LABEL_EDITOR_PRESET_NAME_ACCORDION",
  simple_list: "LABEL_EDITOR_PRESET_NAME_SIMPLE_LIST",
  textbox: "LABEL_EDITOR_PRESET_NAME_TEXTBOX",
  toc: "LABEL_EDITOR_PRESET_NAME_TOC",
};

/**
 * The name a preset shows in the chooser, in the current language for a
 * bundled preset. A bundled preset is known by its id and by the name its
 * file carries (written in one language); a preset whose name was changed,
 * or one of the user's own, shows its "BLOCK_NAME:" header, else its stored
 * name.
 */
export function presetDisplayName(row: PresetRow, lang: string): string {
  const m = /<!--\s*BLOCK_NAME:\s*([\s\S]*?)\s*-->/.exec(row.html ?? "");
  const ownName = m && m[1].trim() !== "" ? m[1].trim() : row.name || row.id;
  return builtinName(BUILTIN_PRESET_NAMES[row.id], ownName, lang) ?? ownName;
}

declare global {
  interface Window { __BUILD_INLINE_TOC__?: (box: HTMLElement) => void }
}

/** The box a toolbar control acts on: the enclosing one, the marked one, else `editing` (the box whose panel is open). */
export function boxForControl(control: Element, presetId: string, editing: HTMLElement | null = null): HTMLElement | null {
  const cls = PRESET_BOX_CLASS[presetId];
  const enclosing = cls ? control.closest<HTMLElement>(`.${cls}`) : null;
  if (enclosing) return enclosing;
  const doc = control.ownerDocument;
  const active = doc.querySelector<HTMLElement>(`[data-preset-id="${presetId}"].active-editing-block`);
  return active ?? editing;
}

const numberOr = (text: string | null, fallback: number) => {
  const n = Number(text);
  return text !== null && text !== "" && Number.isFinite(n) ? n : fallback;
};

/** The items' markup without their check marks. */
function itemContents(box: HTMLElement): string[] {
  return [...box.querySelectorAll(".tl-simple-list-content li")].map((li) => {
    const copy = li.cloneNode(true) as HTMLElement;
    copy.querySelectorAll(".tl-check-mark").forEach((m) => m.remove());
    const onlySpan = copy.children.length === 1 && copy.firstElementChild!.tagName === "SPAN" && copy.childNodes.length === 1;
    return (onlySpan ? copy.firstElementChild!.innerHTML : copy.innerHTML).trim();
  });
}

/** Rebuilds a simple list from its attributes, keeping the item texts. */
export function rebuildSimpleList(box: HTMLElement): void {
  const doc = box.ownerDocument;
  const content = box.querySelector<HTMLElement>(".tl-simple-list-content");
  if (!content) return;
  const style = box.getAttribute("data-list-style") || "dot";
  const gap = numberOr(box.getAttribute("data-list-gap"), 6);
  const size = numberOr(box.getAttribute("data-list-font-size"), 16);
  const items = itemContents(box);
  const list = doc.createElement(style === "number" ? "ol" : "ul");
  list.setAttribute("style", `margin:0; padding-left:20px; list-style:${style === "number" ? "decimal" : style === "check" ? "none" : "disc"};`);
  items.forEach((html, i) => {
    const li = doc.createElement("li");
    li.style.fontSize = `${size}px`;
    if (i < items.length - 1) li.style.marginBottom = `${gap}px`;
    if (style === "check") {
      const mark = doc.createElement("span");
      mark.className = "tl-check-mark";
      mark.setAttribute("contenteditable", "false");
      mark.setAttribute("style", "font-weight:bold; color:var(--accent); margin-right:6px;");
      mark.textContent = "✓";
      const text = doc.createElement("span");
      text.innerHTML = html;
      li.append(mark, text);
    } else {
      li.innerHTML = html;
    }
    list.append(li);
  });
  content.replaceChildren(list);
}

function setSimpleListTitle(box: HTMLElement, title: string): void {
  box.setAttribute("data-list-title", title);
  const el = box.querySelector<HTMLElement>(".tl-simple-list-title");
  if (!el) return;
  el.textContent = title;
  el.style.display = title.trim() === "" ? "none" : "";
}

function applyColour(box: HTMLElement, control: HTMLElement): void {
  const { bg, border, text } = control.dataset;
  if (!bg || !border || !text) return;
  box.style.background = bg;
  box.style.borderColor = border;
  box.style.color = text;
  if (box.classList.contains("tl-simple-list")) {
    box.setAttribute("data-list-bg", bg);
    box.setAttribute("data-list-border", border);
    box.setAttribute("data-list-color", text);
    box.style.setProperty("--tl-list-color", text);
  }
}

/** Lists the headings of the body up to the box's depth; the note stays when there are none. */
export function buildInlineToc(box: HTMLElement, noteText = "No headings found"): void {
  buildInlineTocBox(box, noteText);
}

export type PresetActionResult = "changed" | "deleted" | "none";

/**
 * Runs the action of one toolbar control on its box. `confirm` asks the
 * deletion question; `t` gives the texts.
 */
export function runPresetAction(
  box: HTMLElement, control: HTMLElement, ask: (question: string) => boolean, t: (key: string) => string,
): PresetActionResult {
  const action = control.dataset.tlAction ?? "";
  const value = (control as HTMLInputElement).value ?? control.dataset.value ?? "";
  switch (action) {
    case "color": applyColour(box, control); return "changed";
    case "border-style": box.style.borderStyle = control.dataset.value ?? "solid"; return "changed";
    case "accordion-title": {
      const title = box.querySelector(".tl-accordion-title");
      if (title) title.textContent = `\u200b${value}`;
      return "changed";
    }
    case "list-style": box.setAttribute("data-list-style", value); rebuildSimpleList(box); return "changed";
    case "list-title": setSimpleListTitle(box, value); return "changed";
    case "list-gap": box.setAttribute("data-list-gap", value); rebuildSimpleList(box); return "changed";
    case "list-size": box.setAttribute("data-list-font-size", value); rebuildSimpleList(box); return "changed";
    case "list-border-width": box.setAttribute("data-list-border-width", value); box.style.borderWidth = `${value}px`; return "changed";
    case "toc-depth": box.setAttribute("data-toc-depth", value); buildInlineToc(box, t("LABEL_TOC_EMPTY_PRESET")); return "changed";
    case "delete": {
      const key = control.dataset.confirmKey ?? "";
      const question = key ? t(key) : "Delete?";
      if (!ask(question || "Delete?")) return "none";
      box.remove();
      return "deleted";
    }
    default: return "none";
  }
}

/** Sets a toolbar's fields from the box's attributes (accordion title from its text). */
export function fillToolbarFields(toolbar: HTMLElement, box: HTMLElement): void {
  const defaults: Record<string, string> = { "data-list-style": "dot", "data-list-gap": "6", "data-list-font-size": "16", "data-list-title": "", "data-list-border-width": "1", "data-toc-depth": "h3" };
  for (const field of toolbar.querySelectorAll<HTMLInputElement | HTMLSelectElement>("[data-tl-field]")) {
    const name = field.dataset.tlField!;
    if (name === "accordion-title") {
      field.value = (box.querySelector(".tl-accordion-title")?.textContent ?? "").replace(/\u200b/g, "");
      continue;
    }
    field.value = box.getAttribute(name) ?? defaults[name] ?? "";
  }
}

/** Controls whose action runs on every input rather than on a click or change. */
export const INPUT_ACTIONS = new Set(["accordion-title", "list-title", "list-gap", "list-size", "list-border-width"]);
export const CHANGE_ACTIONS = new Set(["list-style", "toc-depth"]);
