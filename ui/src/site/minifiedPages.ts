// The minified pages of a site's last build, kept for its next build.
//
// Every page goes through the backend's minifier, carried across the bridge
// there and back: for a site of a thousand pages, megabytes at each build.
// The minifier's answer depends on nothing but the text it is given, and that
// text is the finished page: everything the page shows (its article, the
// lists, the settings, the theme) is already in it. So a page whose text is
// the same as at the last build takes the last build's answer, and a page that
// shows any change is minified again; nothing can go stale.

import type { SiteCommands } from "./siteCommands";

type Minify = SiteCommands["minifyHtml"];
type MinifyPages = NonNullable<SiteCommands["minifyHtmlPages"]>;

export class MinifiedPages {
  /** Page text to minified text, for the pages of the last finished build. */
  private kept = new Map<string, string>();
  /** The same for the build under way: what the next build may take. */
  private used = new Map<string, string>();

  private known(text: string): string | undefined {
    const known = this.used.get(text) ?? this.kept.get(text);
    if (known !== undefined) this.used.set(text, known);
    return known;
  }

  /** The minified TEXT: the known answer, else MINIFY's, which is kept unless it rejects. */
  async minify(text: string, minify: Minify): Promise<string> {
    const known = this.known(text);
    if (known !== undefined) return known;
    const minified = await minify(text);
    this.used.set(text, minified);
    return minified;
  }

  /** Each of TEXTS minified: the known answers, the others from one call of MINIFY_PAGES; rejects as it does. */
  async minifyPages(texts: string[], minifyPages: MinifyPages): Promise<string[]> {
    const out = texts.map((text) => this.known(text));
    const unknown = texts.filter((_, i) => out[i] === undefined);
    if (unknown.length === 0) return out as string[];
    const minified = await minifyPages(unknown);
    let next = 0;
    return out.map((known, i) => {
      if (known !== undefined) return known;
      const text = minified[next++];
      this.used.set(texts[i], text);
      return text;
    });
  }

  /** Ends a build: only the pages it used are kept, so the store never outgrows one copy of the site. */
  finishBuild(): void {
    this.kept = this.used;
    this.used = new Map();
  }

  /** The pages kept for the next build. */
  get size(): number {
    return this.kept.size;
  }
}

/** COMMANDS with their minifier answered from PAGES where it can be. */
export function withMinifiedPages<T extends Pick<SiteCommands, "minifyHtml" | "minifyHtmlPages">>(commands: T, pages: MinifiedPages): T {
  const minifyPages = commands.minifyHtmlPages;
  return {
    ...commands,
    minifyHtml: (text: string) => pages.minify(text, (html) => commands.minifyHtml(html)),
    minifyHtmlPages: minifyPages ? (texts: string[]) => pages.minifyPages(texts, (unknown) => minifyPages.call(commands, unknown)) : undefined,
  };
}
