// Block settings panels: the EDITOR_UI section of a block's template with the
// instance's settings. The compiled-in blocks' panels run in the interface's
// own document; every other panel runs in a frame sandboxed without
// `allow-same-origin`, so its scripts reach neither the command bridge nor the
// parent document, and only the messages of the panel contract are taken
// from it.

const OPEN = "<!-- EDITOR_UI -->";
const CLOSE = "<!-- /EDITOR_UI -->";
const HASH = /^[0-9a-f]{16}$/i;
const TRANS_KEY = /\{\{\s*trans\.t\(\s*(['"])([A-Z0-9_]+)\1\s*\)\s*\}\}/g;

export const PANEL_REQUESTS = [
  "CMS_BLOCK_METADATA_UPDATE",
  "CMS_REQUEST_IMAGE_EDIT",
  "CMS_REQUEST_MEDIA_LIBRARY",
  "CMS_REQUEST_ADD_TERM",
  "CMS_REQUEST_DELETE_TERM",
] as const;
export type PanelRequestType = (typeof PANEL_REQUESTS)[number];

export interface PanelRequest {
  type: PanelRequestType;
  blockId?: string;
  key?: string;
  value?: string;
  taxonomyId?: string;
  name?: string;
}

/** The editor text of a template, or null when it has no EDITOR_UI section. */
export function editorSection(template: string | undefined): string | null {
  if (!template) return null;
  const start = template.indexOf(OPEN);
  const end = template.indexOf(CLOSE);
  if (start < 0 || end < 0 || end < start) return null;
  return template.slice(start + OPEN.length, end);
}

export function fillPanelTexts(text: string, t: (key: string) => string): string {
  return text.replace(TRANS_KEY, (_all, _q, key: string) => t(key) || key);
}

/** A copy of the settings in which every asset hash becomes its preview address. */
export function panelMetadata(metadata: Record<string, string>, previewSrc: (hash: string) => string): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [key, value] of Object.entries(metadata ?? {})) {
    out[key] = typeof value === "string" && HASH.test(value) ? previewSrc(value) || value : value;
  }
  return out;
}

/** JSON that can stand inside a script element. */
export function scriptJson(value: unknown): string {
  return JSON.stringify(value)
    .replace(/</g, "\\u003c")
    .replace(/\u2028/g, "\\u2028")
    .replace(/\u2029/g, "\\u2029");
}

function globalsScript(blockId: string, metadata: Record<string, string>): string {
  return `<script>window.__CURRENT_BLOCK_ID__ = ${scriptJson(blockId)}; window.__CURRENT_BLOCK_METADATA__ = ${scriptJson(metadata)};</script>`;
}

/** The panel as it is inserted into the interface's document (compiled-in blocks). */
export function inlinePanelHtml(blockId: string, metadata: Record<string, string>, editorText: string): string {
  return `<div class="tl-inline-block-editor">${globalsScript(blockId, metadata)}${editorText}</div>`;
}

// Inside the frame: the same number boxes beside range inputs as in the
// interface's document.
const FRAME_RANGE_SCRIPT = `<script>(${String(wrapRangeInputs)})(document);</script>`;

const FRAME_STYLE =
  "<style>body{font:14px/1.5 -apple-system,BlinkMacSystemFont,'Segoe UI',Roboto,sans-serif;margin:8px;color:#1e293b}" +
  "input,select,textarea,button{font:inherit;box-sizing:border-box;max-width:100%}" +
  ".tl-edit-input{width:100%;margin-bottom:6px;padding:4px 6px}.tl-edit-label{display:block;font-weight:600;margin-top:6px}</style>";

/** The whole document of a sandboxed panel frame. */
export function framePanelDocument(blockId: string, metadata: Record<string, string>, editorText: string): string {
  return (
    `<!doctype html><html><head><meta charset="utf-8">${FRAME_STYLE}</head><body>` +
    `${inlinePanelHtml(blockId, metadata, editorText)}${FRAME_RANGE_SCRIPT}</body></html>`
  );
}

/**
 * Wraps every range input not yet processed in a row with a number box that
 * mirrors its bounds and value; typing in the box clamps, sets the range and
 * fires a bubbling "input" event on it. Self-contained: it also runs inside
 * the panel frame as text.
 */
export function wrapRangeInputs(root: ParentNode): void {
  const ranges = root.querySelectorAll('input[type="range"]:not(.tl-range-processed)');
  ranges.forEach((node) => {
    const range = node as HTMLInputElement;
    range.classList.add("tl-range-processed");
    const doc = range.ownerDocument;
    const row = doc.createElement("div");
    row.style.display = "flex";
    row.style.gap = "6px";
    row.style.alignItems = "center";
    const box = doc.createElement("input");
    box.type = "number";
    box.style.width = "70px";
    for (const attr of ["min", "max", "step"]) {
      const v = range.getAttribute(attr);
      if (v !== null) box.setAttribute(attr, v);
    }
    box.value = range.value;
    range.parentNode?.insertBefore(row, range);
    row.appendChild(range);
    row.appendChild(box);
    box.addEventListener("input", () => {
      let n = Number(box.value);
      if (!Number.isFinite(n)) return;
      const min = Number(range.min);
      const max = Number(range.max);
      if (range.min !== "" && Number.isFinite(min)) n = Math.max(n, min);
      if (range.max !== "" && Number.isFinite(max)) n = Math.min(n, max);
      range.value = String(n);
      range.dispatchEvent(new Event("input", { bubbles: true }));
    });
    range.addEventListener("input", () => {
      box.value = range.value;
    });
    // A script that sets the range's value also updates the box.
    const proto = Object.getPrototypeOf(range);
    const descriptor = Object.getOwnPropertyDescriptor(proto, "value");
    if (descriptor && descriptor.set && descriptor.get) {
      Object.defineProperty(range, "value", {
        configurable: true,
        get() {
          return descriptor.get!.call(this);
        },
        set(v) {
          descriptor.set!.call(this, v);
          box.value = descriptor.get!.call(this);
        },
      });
    }
  });
}

/** Replaces each script element by a fresh copy, so that inserted scripts run. */
export function runScripts(root: HTMLElement): void {
  const nonce = pageScriptNonce(document);
  for (const old of Array.from(root.querySelectorAll("script"))) {
    const fresh = document.createElement("script");
    for (const attr of Array.from(old.attributes)) fresh.setAttribute(attr.name, attr.value);
    fresh.nonce = nonce;
    fresh.textContent = old.textContent;
    old.replaceWith(fresh);
  }
}

/**
 * The nonce with which the program served this page. The page's policy runs
 * an inline script only when it carries it, so only scripts that the
 * interface itself makes run; "" when the page has none.
 */
export function pageScriptNonce(doc: Document): string {
  const meta = doc.querySelector<HTMLMetaElement>('meta[property="csp-nonce"]');
  return meta?.nonce || meta?.getAttribute("nonce") || "";
}

/**
 * A message that a panel may send: one of the five requests with text fields
 * only. Anything else (including a forged "CMS_IMAGE_EDIT_COMPLETE") is null.
 */
export function readPanelRequest(data: unknown): PanelRequest | null {
  if (!data || typeof data !== "object") return null;
  const record = data as Record<string, unknown>;
  if (!PANEL_REQUESTS.includes(record.type as PanelRequestType)) return null;
  const out: PanelRequest = { type: record.type as PanelRequestType };
  for (const field of ["blockId", "key", "value", "taxonomyId", "name"] as const) {
    const v = record[field];
    if (v === undefined || v === null) continue;
    if (typeof v !== "string" && typeof v !== "number" && typeof v !== "boolean") return null;
    out[field] = String(v);
  }
  return out;
}
