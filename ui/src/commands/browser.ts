// Pages the program hands to the person's own web browser.
import { invoke } from "../lib/bridge";

/** Opens the address in the default browser; rejects with the backend's error text. */
export function openInBrowser(url: string): Promise<void> {
  return invoke<void>("open_in_browser", { url });
}

/** Writes the page to a temporary file and opens it in the default browser; rejects with the backend's error text. */
export function openPreviewInBrowser(html: string): Promise<void> {
  return invoke<void>("open_preview_in_browser", { html });
}
