// The editor's side of the live preview: it answers the preview window's
// requests with the page being edited, takes the edits made on that page
// back into the editor, and saves when the preview asks for it.

import DOMPurify from "dompurify";
import { emit, emitTo, invoke, listen, PREVIEW_WINDOW_LABEL, type Unlisten } from "../lib/bridge";
import type { Article } from "../lib/types";
import type { CmsStore } from "../stores/cms.svelte";
import { buildArticlePreviewHtml } from "./previewBuilders";
import { frameRequest, isOwnFrame } from "./frameMessages";

/**
 * Content that comes back from a previewed page: the page may carry a theme's
 * scripts, so its HTML is cleaned before the editor shows or stores it.
 */
export function cleanPreviewContent(html: string): string {
  return DOMPurify.sanitize(html, {
    USE_PROFILES: { html: true },
    ADD_TAGS: ["iframe"],
    ADD_ATTR: ["allow", "allowfullscreen", "frameborder", "target", "contenteditable", "data-hash", "loading"],
    FORBID_TAGS: ["script", "form", "input", "button", "textarea", "select"],
  });
}

async function storeAndSave(cms: CmsStore, id: number, title: string, content: string): Promise<void> {
  const type = cms.editor.articleType;
  const article = cms.blogData.articles.find((a) => a.id === id && a.article_type === type);
  if (!article) return;
  const saved: Article = await cms.editor.completeArticle({ ...article, title, content });
  cms.blogData.articles = cms.blogData.articles.map((a) => (a === article ? saved : a));
  await invoke("save_article_and_assets_api", { projectName: cms.selectedProjectName, article: saved });
  void cms.saveBlogDataToDisk();
  cms.editor.originalArticle = JSON.parse(JSON.stringify(saved)) as Article;
}

export interface PreviewEditsOptions {
  cms: CmsStore;
  updateEditorState(title: string, content: string): void;
}

/** Subscribes the editor page to the preview's edits; answers the function that stops listening. */
export function listenPreviewEdits({ cms, updateEditorState }: PreviewEditsOptions): () => void {
  const stops: Unlisten[] = [];
  let gone = false;
  const keep = (stop: Unlisten) => (gone ? stop() : stops.push(stop));
  const subscribe = (event: string, handler: (payload: { title?: unknown; content?: unknown } | null) => void) =>
    listen(event, handler).then(keep).catch((error) => console.warn("[Preview] Listening to", event, "failed:", error));
  const text = (value: unknown) => (typeof value === "string" ? value : "");

  void subscribe("preview-content-update", (p) => updateEditorState(text(p?.title), cleanPreviewContent(text(p?.content))));
  void subscribe("preview-save-current", (p) => {
    const title = text(p?.title);
    const content = cleanPreviewContent(text(p?.content));
    updateEditorState(title, content);
    void storeAndSave(cms, cms.editor.activeArticleId, title, content).catch((error) => console.error("[Preview] Save failed:", error));
  });

  // Previews drawn in frames of this window talk by window messages.
  const onMessage = (event: MessageEvent) => {
    if (!isOwnFrame(document, event.source)) return;
    const request = frameRequest(event.data);
    if (!request) return;
    const content = cleanPreviewContent(request.content);
    if (request.type === "preview-content-update") {
      updateEditorState(request.title, content);
    } else if (request.type === "preview-save-current") {
      cms.editor.editedTitle = request.title;
      cms.editor.editedContent = content;
      const id = cms.editor.activeArticleId;
      void storeAndSave(cms, id, request.title, content).catch((error) => console.error("[Preview] Save failed:", error));
    }
  };
  window.addEventListener("message", onMessage);
  return () => {
    gone = true;
    for (const stop of stops) stop();
    window.removeEventListener("message", onMessage);
  };
}

/** The preview of what the editor holds now, with the active article's own layout. */
export function currentArticlePreview(cms: CmsStore): Promise<string> {
  const editor = cms.editor;
  const id = cms.editor.activeArticleId;
  const stored = cms.blogData.articles.find((a) => a.id === id && a.article_type === editor.articleType);
  return buildArticlePreviewHtml(cms, editor.editedTitle, editor.editedContent, {
    custom_theme: editor.editedCustomTheme,
    use_custom_layout: stored?.use_custom_layout,
    layout: stored?.layout ?? null,
  });
}

// Whether a preview window has asked for the page since this window's start.
// The preview window asks as soon as it opens (and again at each focus), so
// before its first request none is open, and the page it would be sent is not
// built: the build reads the whole site's data (for 10,000 posts every body
// through the bridge, several hundred milliseconds of this window's script),
// and it ran after every pause in typing, where the next key waited for it.
// A window closed later cannot be told from one still open: once asked, the
// preview follows as before.
let previewAsked = false;

export interface PreviewSyncOptions {
  cms: CmsStore;
  save(): void;
}

/**
 * Answers the preview window: its requests for the page, its save key. While
 * the user types here, an open preview follows shortly after each pause.
 */
export function answerPreview({ cms, save }: PreviewSyncOptions): () => void {
  const stops: Unlisten[] = [];
  let gone = false;
  const keep = (stop: Unlisten) => (gone ? stop() : stops.push(stop));
  const send = async (target: "all" | "preview") => {
    try {
      const html = await currentArticlePreview(cms);
      if (target === "all") await emit("editor-html-update", { html });
      else await emitTo(PREVIEW_WINDOW_LABEL, "editor-html-update", { html });
    } catch (error) {
      console.error("[Preview] The preview could not be built:", error);
    }
  };
  listen("preview-request-sync", () => {
    previewAsked = true;
    void send("all");
  }).then(keep).catch((error) => console.warn("[Preview] Listening failed:", error));
  listen("preview-request-save", () => save()).then(keep).catch((error) => console.warn("[Preview] Listening failed:", error));

  let timer: ReturnType<typeof setTimeout> | null = null;
  const onInput = () => {
    if (!previewAsked) return;
    if (timer) clearTimeout(timer);
    timer = setTimeout(() => void send("preview"), FOLLOW_MS);
  };
  window.addEventListener("input", onInput);
  return () => {
    gone = true;
    for (const stop of stops) stop();
    if (timer) clearTimeout(timer);
    window.removeEventListener("input", onInput);
  };
}

const FOLLOW_MS = 700;
