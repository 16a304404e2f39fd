// The finished article pages of a site's last build, kept for its next build,
// and what the last writer left in the site folder.
//
// An ordinary article page shows its own article and what every page shares:
// the layout, the theme, the settings, the site's texts, the registered
// images and the addresses of the site's pages. The lists that show other
// articles (taxonomy pages, the shell's navigation) are built every time. So
// when nothing shared changed, an article whose stored record is the same as
// at the last build gets the last build's bytes without being rendered or
// minified again; any change to what is shared drops every kept page.
//
// Only pages the minifier finished are kept: a page kept as it was after a
// failed minifier would otherwise stay unminified while a full build would
// minify it.

/** What the writer last left whole in a site folder: which build, and the token of the marker it wrote. */
export interface WrittenFolder {
  folder: string;
  build: number;
  token: string;
}

/** The marker of a complete write, inside wrangler's own folder (never uploaded). */
export const WRITTEN_MARKER_PATH = ".wrangler/quorvane-written-site";

export class BuiltPages {
  private shared: string | null = null;
  /** Article id to its record's text and its finished page, for the last finished build. */
  private kept = new Map<string, { record: string; html: string }>();
  private used = new Map<string, { record: string; html: string }>();
  private pendingShared: string | null = null;
  /** The number of the last finished build. */
  private finished = 0;
  /** The last complete write, or null when no folder is known to be whole. */
  written: WrittenFolder | null = null;

  /** Starts a build whose shared inputs are SHARED (their text); a difference forgets every page. */
  startBuild(shared: string): void {
    this.used = new Map();
    this.pendingShared = shared;
    if (this.shared !== shared) this.kept = new Map();
  }

  /** The last build's page of article ID when its record's text is RECORD and nothing shared changed. */
  pageOf(id: string, record: string): string | undefined {
    const known = this.kept.get(id);
    if (known === undefined || known.record !== record) return undefined;
    this.used.set(id, known);
    return known.html;
  }

  /** Keeps the finished HTML of article ID for the next build. */
  keep(id: string, record: string, html: string): void {
    this.used.set(id, { record, html });
  }

  /** Ends a build that finished: only its pages are kept. Answers the build's number. */
  finishBuild(): number {
    this.kept = this.used;
    this.shared = this.pendingShared;
    this.used = new Map();
    return ++this.finished;
  }

  /** The number of the last finished build (0 before the first). */
  get lastBuild(): number {
    return this.finished;
  }

  /** The pages kept for the next build. */
  get size(): number {
    return this.kept.size;
  }
}
