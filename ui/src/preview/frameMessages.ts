// What a page that holds preview frames accepts from them. A previewed page
// may carry a theme's or an AI's scripts, so a message counts only when it
// comes from one of the holder's own frames, has a known type and carries
// plain texts; anything else is dropped.

import { FRAME_READY } from "./themeEngine";

export type FrameRequestType = "preview-content-update" | "preview-save-current" | "preview-request-save" | "preview-request-sync" | typeof FRAME_READY;

export interface FrameRequest {
  type: FrameRequestType;
  title: string;
  content: string;
}

const TYPES: readonly string[] = ["preview-content-update", "preview-save-current", "preview-request-save", "preview-request-sync", FRAME_READY];

/** The message as a request, or null when it is not one the holder knows. */
export function frameRequest(data: unknown): FrameRequest | null {
  if (!data || typeof data !== "object") return null;
  const { type, title, content } = data as { type?: unknown; title?: unknown; content?: unknown };
  if (typeof type !== "string" || !TYPES.includes(type)) return null;
  if (title !== undefined && typeof title !== "string") return null;
  if (content !== undefined && typeof content !== "string") return null;
  return { type: type as FrameRequestType, title: title ?? "", content: content ?? "" };
}

/** Whether `source` is the window of one of the frames in `doc`. */
export function isOwnFrame(doc: Document, source: MessageEventSource | null): boolean {
  if (!source) return false;
  for (const frame of Array.from(doc.querySelectorAll("iframe"))) {
    if (frame.contentWindow === source) return true;
  }
  return false;
}
