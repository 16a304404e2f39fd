// Catalogue texts that carry markup go through DOMPurify before insertion;
// anything else is shown as text by the views.
import DOMPurify from "dompurify";

export function sanitizeHtml(html: string): string {
  return DOMPurify.sanitize(html, { USE_PROFILES: { html: true } });
}
