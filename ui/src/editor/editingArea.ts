// The rich-text area as the rest of the editor reaches it. The page, the
// sidebar, the toolbar and the file library ask it to show a text, insert
// markup, open its search, reset font sizes or read the site's presets again
// (a block was made); the store tells it (and the
// page) that a stored article was loaded. The area attaches itself while it
// is shown, so a call while no area is shown does nothing.
import type { Article } from "../lib/types";

/** What the shown area does on request. */
export interface AreaActions {
  /** Shows this text unless the area has the focus and already holds it. */
  show(html: string): void;
  insertHtml(html: string): void;
  toggleSearch(): void;
  resetFontSizes(): void;
  reloadPresets(): void;
}

export class EditingArea {
  #area: AreaActions | null = null;
  readonly #loaded = new Set<(article: Article) => void>();

  /** The shown area takes the requests until the answered function is called. */
  attach(area: AreaActions): () => void {
    this.#area = area;
    return () => {
      if (this.#area === area) this.#area = null;
    };
  }

  show(html: string): void {
    this.#area?.show(html);
  }

  insertHtml(html: string): void {
    this.#area?.insertHtml(html);
  }

  toggleSearch(): void {
    this.#area?.toggleSearch();
  }

  resetFontSizes(): void {
    this.#area?.resetFontSizes();
  }

  reloadPresets(): void {
    this.#area?.reloadPresets();
  }

  /** Calls `heard` with each article loaded from now on, until the answered function is called. */
  onArticleLoaded(heard: (article: Article) => void): () => void {
    this.#loaded.add(heard);
    return () => void this.#loaded.delete(heard);
  }

  /** Tells every listener, in the order they began to listen, that `article` was loaded. */
  articleLoaded(article: Article): void {
    for (const heard of [...this.#loaded]) heard(article);
  }
}
