// The preview window's side of its events with the main window: the editor's
// page and content come in, the page's requests and edits go out.
import { emit, listen, type Unlisten } from "../lib/bridge";

/** Sends one of the preview's events (a request or an edit) to the main window; a failure is the backend's error text. */
export function sendToEditor(event: string, payload: unknown = {}): Promise<void> {
  return emit(event, payload);
}

/** Calls `onContent` with each content update of the open article; the answer stops it. */
export function followEditorContent(onContent: (payload: { title?: unknown; content?: unknown } | null) => void): Promise<Unlisten> {
  return listen<{ title?: unknown; content?: unknown } | null>("editor-content-update", onContent);
}

/** Calls `onPage` with each whole page the editor sends; the answer stops it. */
export function followEditorPage(onPage: (payload: { html?: string } | null) => void): Promise<Unlisten> {
  return listen<{ html?: string } | null>("editor-html-update", onPage);
}
