// Documents that carry scripts of their own (previewed pages, block panels,
// direct-HTML pages, themes) are never parsed at the interface's origin: its
// policy runs no inline script. A frame loads the frame scheme's small loader
// page, whose origin and policy are its own, and the holder hands it the
// document, which the loader writes in place of itself. The frames are
// sandboxed without `allow-same-origin`, so the documents get an opaque
// origin besides.

export const FRAME_WAITING = "tl-frame-waiting";
export const FRAME_DOCUMENT = "tl-frame-document";

/** The loader's address; `load` makes each address new, so that setting it loads again. */
export function frameLoaderAddress(page: { protocol: string; origin: string }, load: number): string {
  const origin = page.protocol === "app:" ? "frame://localhost" : page.origin;
  return `${origin}/frame.html?${load}`;
}

let loads = 0;

/**
 * Shows `html` as the whole document of `frame` (a Svelte action); a new
 * text loads the frame again, as a new `srcdoc` would. The frame keeps its
 * window throughout, so the holder's checks of a message's source hold.
 */
export function framedDocument(frame: HTMLIFrameElement, html: string) {
  let shown = html;
  const onMessage = (event: MessageEvent) => {
    const from = frame.contentWindow;
    if (!from || event.source !== from) return;
    const data = event.data as { type?: unknown } | null;
    if (data?.type !== FRAME_WAITING) return;
    from.postMessage({ type: FRAME_DOCUMENT, html: shown }, "*");
  };
  const load = () => {
    frame.src = frameLoaderAddress(window.location, ++loads);
  };
  window.addEventListener("message", onMessage);
  load();
  return {
    update(next: string) {
      if (next === shown) return;
      shown = next;
      load();
    },
    destroy() {
      window.removeEventListener("message", onMessage);
    },
  };
}
