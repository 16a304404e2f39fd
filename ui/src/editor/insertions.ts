// Markup the editor inserts: media tags for imported files, link cards and
// plain links for pasted addresses, and pasted HTML made safe.
import DOMPurify from "dompurify";
import { escapeAttr, escapeHtml } from "../site/escape";
import type { LinkPreview } from "../commands/media";

export type { LinkPreview };

/** The image tag of a stored media file: its hash, no address (the previews fill it in). */
export function mediaTag(fileName: string): string {
  const hash = fileName.split(".")[0].slice(0, 16);
  return `<img data-hash="${escapeAttr(hash)}" style="width: 100%; height: auto; display: inline-block; margin: 10px 0;" alt="${escapeAttr(fileName)}">`;
}

export function videoTag(src: string, fileName: string, style = "max-width: 100%; height: auto; display: block; margin: 10px 0;"): string {
  return `<video src="${escapeAttr(src)}" data-filename="${escapeAttr(fileName)}" controls style="${style}"></video>`;
}

export function audioTag(src: string, fileName: string, style = "width: 100%; display: block; margin: 10px 0;"): string {
  return `<audio src="${escapeAttr(src)}" data-filename="${escapeAttr(fileName)}" controls style="${style}"></audio>`;
}

export function fileLink(href: string, fileName: string): string {
  return `<a href="${escapeAttr(href)}" download="${escapeAttr(fileName)}">${escapeHtml(fileName)}</a>`;
}

/** What the shell's drop of a stored file inserts, by the file's extension. */
export function droppedFileTag(fileName: string): string {
  const lower = fileName.toLowerCase();
  if (lower.endsWith(".mp4") || lower.endsWith(".webm")) return videoTag(fileName, fileName, "max-width:100%; height:auto; display:block; margin: 10px 0;");
  if (lower.endsWith(".mp3") || lower.endsWith(".wav")) return audioTag(fileName, fileName, "width:100%; display:block; margin: 10px 0;");
  return mediaTag(fileName);
}

const isWebAddress = (text: string) => /^https?:\/\//i.test(text);

function hostOf(url: string): string {
  try {
    return new URL(url).hostname;
  } catch {
    return url;
  }
}

/** A plain link to an address, opening in a new tab. */
export function plainLink(url: string): string {
  return `<a href="${escapeAttr(url)}" target="_blank" rel="noopener">${escapeHtml(url)}</a>`;
}

/** The card of a pasted address: picture (or a glyph), title as a link, host name. */
export function linkCard(url: string, preview: LinkPreview | null): string {
  const title = preview?.title && preview.title.trim() !== "" ? preview.title : url;
  const image = preview?.image && isWebAddress(preview.image) ? preview.image : "";
  const picture = image
    ? `<img src="${escapeAttr(image)}" alt="${escapeAttr(title)}" style="width:80px; height:80px; object-fit:cover; border-radius:4px; flex:none;">`
    : `<div style="width:80px; height:80px; background:#e5e7eb; border-radius:4px; display:flex; align-items:center; justify-content:center; font-size:28px; flex:none;">🔗</div>`;
  return `<div class="tl-editor-block tl-preset-block" data-preset-id="textbox" contenteditable="false" style="display:flex; gap:12px; align-items:center; border:1px solid #cbd5e1; border-radius:6px; padding:10px; margin:15px 0;">`
    + picture
    + `<div style="min-width:0; flex:1;"><a href="${escapeAttr(url)}" target="_blank" rel="noopener" style="display:block; font-weight:bold; white-space:nowrap; overflow:hidden; text-overflow:ellipsis;">${escapeHtml(title)}</a>`
    + `<div style="color:#6b7280; font-size:0.85rem;">${escapeHtml(hostOf(url))}</div></div></div>`;
}

/** Pasted or dropped HTML, cleaned of scripts, handlers and foreign frames. */
export function cleanPastedHtml(html: string): string {
  return DOMPurify.sanitize(html, { USE_PROFILES: { html: true }, FORBID_TAGS: ["style", "form", "input", "button", "textarea", "select"] });
}

/** A preset's toolbar markup, made inert: the editor wires its controls itself. */
export function cleanToolbarHtml(html: string): string {
  return DOMPurify.sanitize(html, {
    USE_PROFILES: { html: true },
    ADD_ATTR: ["contenteditable", "data-tl-action", "data-tl-field", "data-bg", "data-border", "data-text", "data-value", "data-confirm-key"],
  });
}

export const isPastedAddress = (text: string) => /^https?:\/\//i.test(text.trim());
