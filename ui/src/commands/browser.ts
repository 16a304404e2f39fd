// Pages opened outside the program, in the user's own web browser.
import { invoke } from "../lib/bridge";

/** Opens the address in the default browser. Rejects with the backend's error text. */
export async function openInBrowser(url: string): Promise<void> {
  await invoke("open_in_browser", { url });
}

/** Opens the address and only logs a failure, under the caller's log prefix: for links the user may simply click again. */
export function openOrLog(url: string, prefix: string): void {
  openInBrowser(url).catch((error) => console.error(`${prefix} Could not open the page:`, error));
}

/** Writes the page to a temporary file and opens it in the default browser; rejects with the backend's error text. */
export function openPreviewInBrowser(html: string): Promise<void> {
  return invoke<void>("open_preview_in_browser", { html });
}
