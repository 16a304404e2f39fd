// The search of the editing area: the matches of the typed term, the current
// one, and their highlights (the CSS highlight registry, so the body itself
// is never changed by a search).
import { findMatches, stepMatch } from "../../editor/search";

type Registry = Map<string, unknown>;
const highlights = (): Registry | null => (typeof CSS !== "undefined" && "highlights" in CSS ? (CSS as unknown as { highlights: Registry }).highlights : null);

export class EditorSearch {
  open = $state(false);
  term = $state("");
  matchCount = $state(0);
  current = $state(0);
  composing = false;
  field: HTMLInputElement | null = null;
  #matches: Range[] = [];

  constructor(private readonly area: () => HTMLElement | undefined) {}

  clearHighlights(): void {
    highlights()?.delete("search-match");
    highlights()?.delete("search-match-current");
  }

  #show(): void {
    this.clearHighlights();
    const registry = highlights();
    const HighlightClass = (globalThis as unknown as { Highlight?: new (...r: Range[]) => unknown }).Highlight;
    if (registry && HighlightClass && this.#matches.length > 0) {
      registry.set("search-match", new HighlightClass(...this.#matches));
      if (this.current > 0) registry.set("search-match-current", new HighlightClass(this.#matches[this.current - 1]));
    }
    const target = this.current > 0 ? this.#matches[this.current - 1] : null;
    target?.startContainer.parentElement?.scrollIntoView({ behavior: "smooth", block: "center" });
  }

  #focusSoon(): void {
    setTimeout(() => this.field?.focus(), 50);
  }

  run = (): void => {
    const area = this.area();
    if (!area) return;
    this.#matches = findMatches(area, this.term);
    this.matchCount = this.#matches.length;
    this.current = this.matchCount > 0 ? 1 : 0;
    this.#show();
    this.#focusSoon();
  };

  step = (forward: boolean): void => {
    this.current = stepMatch(this.current, this.matchCount, forward);
    this.#show();
  };

  toggle = (): void => {
    this.open = !this.open;
    if (this.open) {
      this.#focusSoon();
      return;
    }
    this.clearHighlights();
    this.term = "";
    this.#matches = [];
    this.matchCount = 0;
    this.current = 0;
    this.composing = false;
  };
}
