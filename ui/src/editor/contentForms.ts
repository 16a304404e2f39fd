// The two forms of an article body. The stored form refers to images by
// `data-hash` only and holds no editing furniture; the shown form has image
// addresses filled in, block texts translated, the editor-only parts of blocks
// removed and control bars on embedded applications. A body is the owner's
// HTML and is stored as written, but nothing in it runs inside the program:
// inline event handlers are parked under an inert attribute while shown,
// frames are shown sandboxed, and the stored form is rebuilt in a document of
// its own that has no window, where nothing loads and no event fires.

export interface PrepareContext {
  t(key: string): string;
  resolvePreviewSrc(hashOrName: string): string;
  /** The application-data folder as an asset address base, or "" while unknown. */
  appDataAssetBase: string;
  site: string;
}

const TRANSLATION = /\{\{\s*trans\.t\(\s*(['"])([A-Z0-9_]+)\1\s*\)\s*\}\}/g;
const EDITOR_UI = /<!--\s*EDITOR_UI\s*-->[\s\S]*?<!--\s*\/EDITOR_UI\s*-->/;
const HASH_RUN = /[0-9a-f]{16}/i;
const HASH_ONLY = /^[0-9a-f]{16}$/i;
export const INERT_PREFIX = "data-tl-inert-";
/** Marks a frame sandboxed for showing; its own `sandbox`, if any, is parked. */
export const SHOWN_SANDBOX_MARK = "data-tl-shown-sandbox";
/**
 * What a frame in the editing area may do: run its own scripts (an embedded
 * player) at an origin of its own, never the program's, and never move the
 * program's window.
 */
export const SHOWN_FRAME_SANDBOX = "allow-scripts allow-presentation";

/** Fills "{{trans.t('KEY')}}" placeholders; a key without text stands for itself. */
export function fillTranslations(html: string, t: (key: string) => string): string {
  return html.replace(TRANSLATION, (_m, _q, key: string) => {
    const text = t(key);
    return text === undefined || text === null || text === "" ? key : text;
  });
}

/** Removes every "EDITOR_UI" section, repeatedly while one is left. */
export function stripEditorUi(html: string): string {
  let out = html;
  for (let next = out.replace(EDITOR_UI, ""); next !== out; next = out.replace(EDITOR_UI, "")) out = next;
  return out;
}

/** The settings markup of a preset (between the "EDITOR_UI" comments), trimmed; "" when none. */
export function editorUiOf(html: string): string {
  const m = /<!--\s*EDITOR_UI\s*-->([\s\S]*?)<!--\s*\/EDITOR_UI\s*-->/.exec(html);
  return m ? m[1].trim() : "";
}

function fragment(html: string, doc: Document): HTMLTemplateElement {
  const template = doc.createElement("template");
  template.innerHTML = html;
  return template;
}

function parkHandlers(root: ParentNode): void {
  for (const el of root.querySelectorAll("*")) {
    for (const attr of [...el.attributes]) {
      if (!attr.name.toLowerCase().startsWith("on")) continue;
      el.setAttribute(INERT_PREFIX + attr.name.toLowerCase(), attr.value);
      el.removeAttribute(attr.name);
    }
  }
}

function restoreHandlers(root: ParentNode): void {
  for (const el of root.querySelectorAll("*")) {
    if (!el.hasAttributes()) continue;
    for (const attr of [...el.attributes]) {
      if (!attr.name.startsWith(INERT_PREFIX)) continue;
      el.removeAttribute(attr.name);
      el.setAttribute(attr.name.slice(INERT_PREFIX.length), attr.value);
    }
  }
}

function sandboxFrames(root: ParentNode): void {
  for (const frame of root.querySelectorAll("iframe, frame")) {
    const own = frame.getAttribute("sandbox");
    frame.removeAttribute(INERT_PREFIX + "sandbox");
    if (own !== null) frame.setAttribute(INERT_PREFIX + "sandbox", own);
    frame.setAttribute("sandbox", SHOWN_FRAME_SANDBOX);
    frame.setAttribute(SHOWN_SANDBOX_MARK, "");
  }
}

// Runs before the handlers come back, which also bring back a parked
// `sandbox` attribute.
function unsandboxFrames(root: ParentNode): void {
  for (const frame of root.querySelectorAll(`[${SHOWN_SANDBOX_MARK}]`)) {
    frame.removeAttribute(SHOWN_SANDBOX_MARK);
    frame.removeAttribute("sandbox");
  }
}

function embedBar(doc: Document, t: (key: string) => string): HTMLElement {
  const bar = doc.createElement("div");
  bar.className = "tl-editor-only tl-embed-bar";
  bar.setAttribute("contenteditable", "false");
  bar.setAttribute("style", "position:absolute; top:4px; right:4px; z-index:1000; display:flex; gap:4px;");
  const height = doc.createElement("button");
  height.type = "button";
  height.dataset.tlAction = "embed-height";
  height.textContent = "↕";
  const remove = doc.createElement("button");
  remove.type = "button";
  remove.className = "tl-embed-delete-btn";
  remove.dataset.tlAction = "embed-delete";
  remove.title = t("CONFIRM_DELETE_MEDIA_SHORT");
  remove.textContent = "✕";
  bar.append(height, remove);
  return bar;
}

function prepareImage(img: HTMLImageElement, ctx: PrepareContext): void {
  const hash = img.getAttribute("data-hash");
  if (hash) {
    const src = ctx.resolvePreviewSrc(hash);
    if (src) img.setAttribute("src", src);
    return;
  }
  const src = img.getAttribute("src") ?? "";
  if (/^(https?|asset):\/\//i.test(src)) return;
  const run = HASH_RUN.exec(src);
  if (!run) return;
  const name = `${run[0]}.jpg`;
  img.setAttribute("data-filename", name);
  if (ctx.appDataAssetBase) img.setAttribute("src", `${ctx.appDataAssetBase}/blog_${ctx.site}/assets/media/${name}`);
}

/** Parts of inserted blocks that take typing while the block itself does not. */
export const EDITABLE_BLOCK_PARTS = ".tl-accordion-title, .tl-accordion-content, .tl-color-box-content, .tl-simple-list-content";

/** The stored form keeps no editing marks: blocks are locked again for the area. */
export function lockBlocks(root: ParentNode): void {
  for (const block of root.querySelectorAll(".tl-preset-block, .tl-editor-block, [data-preset-id='embed_app']")) {
    block.setAttribute("contenteditable", "false");
    for (const part of block.querySelectorAll(EDITABLE_BLOCK_PARTS)) part.setAttribute("contenteditable", "true");
  }
}

/** Stored form to shown form (as HTML text for the editing area). */
export function prepareContent(html: string, ctx: PrepareContext, doc: Document = document): string {
  const template = fragment(stripEditorUi(fillTranslations(html ?? "", ctx.t)), doc);
  const root = template.content;
  parkHandlers(root);
  sandboxFrames(root);
  for (const block of root.querySelectorAll<HTMLElement>(".tl-app-embed-block")) {
    if ([...block.children].some((c) => c.classList.contains("tl-editor-only"))) continue;
    block.prepend(embedBar(doc, ctx.t));
  }
  for (const img of root.querySelectorAll("img")) prepareImage(img, ctx);
  lockBlocks(root);
  return template.innerHTML;
}

const MOVED_OUT_OF_PARAGRAPHS = "p > .tl-preset-block, p > .tl-editor-block, p > .tl-accordion-box, p > div";

function liftBlocksOutOfParagraphs(root: ParentNode): void {
  for (const block of [...root.querySelectorAll(MOVED_OUT_OF_PARAGRAPHS)]) {
    const paragraph = block.parentElement;
    if (!paragraph || paragraph.tagName !== "P") continue;
    paragraph.after(block);
    if ((paragraph.textContent ?? "").trim() === "" && !paragraph.querySelector("img")) paragraph.remove();
  }
}

// Reached through narrow selectors: a body has thousands of elements and
// this runs on every key, so untouched elements are never visited.
function removeFurniture(root: ParentNode): void {
  for (const el of [...root.querySelectorAll(".tl-editor-only, .tl-block-btn-del, [data-editor-only='true']")]) el.remove();
  for (const el of root.querySelectorAll(".active-editing-block")) el.classList.remove("active-editing-block");
  for (const el of root.querySelectorAll("[class='']")) el.removeAttribute("class");
  for (const el of root.querySelectorAll("[contenteditable]")) el.removeAttribute("contenteditable");
  for (const el of root.querySelectorAll<HTMLElement>("[style]")) {
    el.style.outline = "";
    el.style.cursor = "";
    if (el.getAttribute("style")?.trim() === "") el.removeAttribute("style");
  }
}

function storeImage(img: HTMLImageElement): void {
  if (img.style.maxWidth === "none") {
    img.style.maxWidth = "";
    if (img.getAttribute("style")?.trim() === "") img.removeAttribute("style");
  }
  const fileName = img.getAttribute("data-filename");
  const fromName = fileName ? fileName.split("/").pop()!.split(".")[0].slice(0, 16) : "";
  const hash = img.getAttribute("data-hash") || fromName;
  if (hash) {
    img.setAttribute("data-hash", hash);
    for (const a of ["src", "data-filename", "srcset", "sizes"]) img.removeAttribute(a);
    return;
  }
  if (fileName) {
    img.setAttribute("src", `/assets/media/${fileName}`);
    img.removeAttribute("data-filename");
  }
}

/**
 * A document without a window: elements made in it load nothing and run no
 * handler, whatever attributes they get. One is kept per live document.
 */
const inertDocuments = new WeakMap<Document, Document>();
export function inertDocumentFor(live: Document): Document {
  let inert = inertDocuments.get(live);
  if (!inert) {
    inert = live.implementation.createHTMLDocument("");
    inertDocuments.set(live, inert);
  }
  return inert;
}

/** Shown form (the editing area) to stored form; works on a copy in an inert document. */
export function serialiseContent(area: Element): string {
  const copy = inertDocumentFor(area.ownerDocument).importNode(area, true) as Element;
  liftBlocksOutOfParagraphs(copy);
  removeFurniture(copy);
  for (const img of copy.querySelectorAll("img")) storeImage(img);
  unsandboxFrames(copy);
  restoreHandlers(copy);
  return copy.innerHTML;
}

/** The stored form of one block of the area (its own markup, not only its content). */
export function storedFormOfBlock(block: Element): string {
  const inert = inertDocumentFor(block.ownerDocument);
  const holder = inert.createElement("div");
  holder.append(inert.importNode(block, true));
  return serialiseContent(holder);
}

/** Whether a text is a 16-digit asset hash. */
export const isAssetHash = (value: string): boolean => HASH_ONLY.test(value);
