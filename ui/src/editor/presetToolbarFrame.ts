// The toolbar of a box whose preset the program did not ship (one the AI
// workspace made, or the user wrote) runs its own scripts, so it never runs
// in the editor's document. It gets a frame of its own, sandboxed without
// `allow-same-origin`, holding its markup and a copy of the box as
// `window.__ACTIVE_EDITING_BOX__`; whatever it does to that copy comes back as
// the box's new markup by message, is cleaned like pasted HTML and then
// replaces the box in the editor. The frame is handed nothing else of the
// article, and none of the program.
import { jsonForScript } from "../site/escape";
import { INERT_PREFIX, SHOWN_SANDBOX_MARK } from "./contentForms";
import { cleanPastedHtml } from "./insertions";

export const BOX_CHANGED = "tl-preset-box-changed";
export const BOX_REMOVED = "tl-preset-box-removed";
export const TOOLBAR_SIZE = "tl-preset-toolbar-size";
export const TOOLBAR_CONTROL = "tl-preset-toolbar-control";

/** The data attributes of a control that the bundled actions read. */
const CONTROL_DATA = ["bg", "border", "text", "value", "confirmKey"] as const;
export type ControlData = Partial<Record<(typeof CONTROL_DATA)[number], string>>;

export type ToolbarMessage =
  | { type: typeof BOX_CHANGED; html: string }
  | { type: typeof BOX_REMOVED }
  | { type: typeof TOOLBAR_SIZE; height: number }
  | { type: typeof TOOLBAR_CONTROL; event: "click" | "input" | "change"; action: string; value: string; data: ControlData };

/** The tallest a toolbar frame grows, in px: a toolbar is a strip, not a page. */
export const TOOLBAR_MAX_HEIGHT = 320;

// Runs first in the frame: the copy of the box, found by the toolbar's rules
// (the marked box of its preset, else `window.__ACTIVE_EDITING_BOX__`), and a
// watch on it that reports the box's markup after each task that changed it,
// or that the box is gone. The copy sits in a hidden holder: the toolbar
// edits it, the editor shows it. Controls that name a bundled action in
// `data-tl-action` (as the bundled toolbars, which the workspace hands the AI
// as its example, do) are told to the editor, which runs the action.
const BOX_SCRIPT = `(function (html) {
  var holder = document.getElementById("tl-preset-box-holder");
  holder.innerHTML = html;
  var box = holder.firstElementChild;
  if (box) box.classList.add("active-editing-block");
  window.__ACTIVE_EDITING_BOX__ = box;
  var pending = false;
  function report() {
    pending = false;
    var current = holder.firstElementChild;
    if (!current) return window.parent.postMessage({ type: "${BOX_REMOVED}" }, "*");
    window.__ACTIVE_EDITING_BOX__ = current;
    window.parent.postMessage({ type: "${BOX_CHANGED}", html: current.outerHTML }, "*");
  }
  new MutationObserver(function () {
    if (pending) return;
    pending = true;
    setTimeout(report, 0);
  }).observe(holder, { childList: true, subtree: true, attributes: true, characterData: true });
  function control(event) {
    var found = event.target && event.target.closest ? event.target.closest("[data-tl-action]") : null;
    if (!found || holder.contains(found)) return;
    var data = {};
    ${JSON.stringify(CONTROL_DATA)}.forEach(function (name) {
      if (found.dataset[name] !== undefined) data[name] = found.dataset[name];
    });
    window.parent.postMessage({ type: "${TOOLBAR_CONTROL}", event: event.type, action: found.dataset.tlAction,
      value: typeof found.value === "string" ? found.value : "", data: data }, "*");
  }
  ["click", "input", "change"].forEach(function (name) { document.addEventListener(name, control); });
})`;

// Runs last: the frame tells its height, so that the editor sizes it.
const SIZE_SCRIPT = `(function () {
  var last = -1;
  function tell() {
    var height = Math.ceil(document.documentElement.scrollHeight);
    if (height === last) return;
    last = height;
    window.parent.postMessage({ type: "${TOOLBAR_SIZE}", height: height }, "*");
  }
  new ResizeObserver(tell).observe(document.body);
  tell();
})();`;

const FRAME_STYLE =
  "<style>html,body{margin:0;background:#ffffff}" +
  "body{font:12px/1.4 -apple-system,BlinkMacSystemFont,'Segoe UI',Roboto,sans-serif;color:#1e293b;padding:6px 8px;box-sizing:border-box}" +
  "button,input,select{font:inherit}</style>";

/**
 * The whole document of a toolbar frame: `toolbar` is the preset's toolbar
 * markup with its texts filled in, `box` the stored form of the box.
 */
export function toolbarFrameDocument(toolbar: string, box: string): string {
  return (
    `<!doctype html><html><head><meta charset="utf-8">${FRAME_STYLE}</head><body>` +
    `<div id="tl-preset-box-holder" hidden></div>` +
    `<script>${BOX_SCRIPT}(${jsonForScript(box)});</script>` +
    toolbar +
    `<script>${SIZE_SCRIPT}</script>` +
    `</body></html>`
  );
}

/** A message a toolbar frame may send, or null for anything else. */
export function readToolbarMessage(data: unknown): ToolbarMessage | null {
  if (!data || typeof data !== "object") return null;
  const record = data as Record<string, unknown>;
  if (record.type === BOX_CHANGED && typeof record.html === "string") return { type: BOX_CHANGED, html: record.html };
  if (record.type === BOX_REMOVED) return { type: BOX_REMOVED };
  if (record.type === TOOLBAR_SIZE && typeof record.height === "number" && Number.isFinite(record.height)) {
    return { type: TOOLBAR_SIZE, height: Math.min(Math.max(Math.round(record.height), 0), TOOLBAR_MAX_HEIGHT) };
  }
  if (record.type === TOOLBAR_CONTROL) return readControl(record);
  return null;
}

function readControl(record: Record<string, unknown>): ToolbarMessage | null {
  const { event, action, value, data } = record;
  if (event !== "click" && event !== "input" && event !== "change") return null;
  if (typeof action !== "string" || typeof value !== "string" || !data || typeof data !== "object") return null;
  const fields: ControlData = {};
  for (const name of CONTROL_DATA) {
    const text = (data as Record<string, unknown>)[name];
    if (text === undefined) continue;
    if (typeof text !== "string") return null;
    fields[name] = text;
  }
  return { type: TOOLBAR_CONTROL, event, action, value, data: fields };
}

/** A stand-in for a framed toolbar's control, as the bundled actions read one. */
export function controlStandIn(doc: Document, message: { action: string; value: string; data: ControlData }): HTMLInputElement {
  const control = doc.createElement("input");
  control.dataset.tlAction = message.action;
  for (const [name, text] of Object.entries(message.data)) control.dataset[name] = text;
  control.value = message.value;
  return control;
}

/**
 * The markup a toolbar sent back, made safe as pasted HTML is (no scripts,
 * handlers, style sheets, forms or foreign frames), as one box of the preset
 * `presetId`: only its first element counts, and that element keeps the
 * preset's id and its mark as an inserted box. A style sheet reaches the
 * whole window, so the frame may not bring one: the box keeps the sheets it
 * had before (`keptSheets`, their texts), first in it. Null when nothing of an
 * element is left.
 */
export function cleanToolbarBox(html: string, presetId: string, keptSheets: readonly string[] = []): string | null {
  const clean = cleanPastedHtml(html);
  // A template's content lives in a document of its own: nothing in it loads.
  const template = document.createElement("template");
  template.innerHTML = clean;
  const box = template.content.firstElementChild;
  if (!box) return null;
  dropEditorMarks(box);
  box.classList.add("tl-preset-block");
  box.classList.remove("active-editing-block");
  box.setAttribute("data-preset-id", presetId);
  const sheets = keptSheets.map((text) => {
    const sheet = template.ownerDocument.createElement("style");
    sheet.textContent = text;
    return sheet;
  });
  box.prepend(...sheets);
  return box.outerHTML;
}

/** The texts of the style sheets a box holds, in order. */
export function sheetsOf(box: Element): string[] {
  return [...box.querySelectorAll("style")].map((sheet) => sheet.textContent ?? "");
}

// The editor parks a body's handlers under attributes of its own and brings
// them back when it stores the body; a toolbar must not hand it any.
function dropEditorMarks(root: Element): void {
  for (const el of [root, ...root.querySelectorAll("*")]) {
    for (const attr of [...el.attributes]) {
      if (attr.name.startsWith(INERT_PREFIX) || attr.name === SHOWN_SANDBOX_MARK) el.removeAttribute(attr.name);
    }
  }
}
