// The finished article pages of a site's last build, kept for its next build,
// and what the last writer left in the site folder.
//
// An ordinary article page shows its own article and what every page shares:
// the layout, the theme, the settings, the site's texts, the registered
// images and the addresses of the site's pages. So when nothing shared
// changed, an article whose stored record is the same as at the last build
// gets the last build's bytes without being rendered or minified again; any
// change to what is shared drops every kept article page. A page of its own
// layout (the home page) also lists the other articles, through their
// listing alone (titles, addresses, dates, thumbnails, terms): it is kept by
// its record and that listing together.
//
// The pages that list other articles by more than that (taxonomy pages, the
// shell's navigation) and the error pages are rendered every time (which is
// cheap) and kept by the digest of their rendered text with the shared
// inputs: together they are everything the steps before the minifier read,
// and the minifier's answer depends on nothing else. The same key takes the
// last build's bytes without those steps or the minifier. The files
// written as built (the configuration, the script, the sitemap) are kept by
// the digest of their bytes, so that an unchanged one is not written again.
//
// Only pages the minifier finished are kept: a page kept as it was after a
// failed minifier would otherwise stay unminified while a full build would
// minify it.
//
// What is kept also goes into a file beside the marker of the last complete
// write, tied to the marker's token, so that a reload of the page or a new
// start of the program finds it again. That file is believed only whole: of
// the same format, program and site, for the same folder, with the token the
// marker holds now; anything else builds everything. It holds the pages by
// their records' or sources' digests alone: their bytes are in the folder the
// marker vouches for, which the next write leaves as it is, so a reload does
// not read them. Such a page can stand only for that folder: a build for
// another folder, or after a write that did not finish, makes it again.

/** What the writer last left whole in a site folder: which build, and the token of the marker it wrote. */
export interface WrittenFolder {
  folder: string;
  build: number;
  token: string;
}

/** Whose pages a store keeps: the site's name and the running program's version. */
export interface BuiltPagesOwner {
  site: string;
  program: string;
}

/** The marker of a complete write, inside wrangler's own folder (never uploaded). */
export const WRITTEN_MARKER_PATH = ".wrangler/quorvane-written-site";

/** The kept pages of the write the marker names, beside it. */
export const KEPT_PAGES_PATH = ".wrangler/quorvane-built-pages.json";

// Raised whenever what the file holds, or what a kept page means, changes.
const KEPT_PAGES_FORMAT = 4;

const TOKEN = /^[0-9a-f]{32}$/;
const DIGEST = /^[0-9a-f]{64}$/;

// Identifies the build code itself: in the program its module's address
// carries a hash of its content, so another build of the interface does not
// take pages made by this one even under the same version number.
const BUILDER_IDENTITY = import.meta.url;

interface KeptPage {
  /** The digest of the article's stored record. */
  record: string;
  /** The finished page; absent when only the folder of the last complete write holds it. */
  html?: string;
  /** The record itself, once this page session built the page or took it by the record's digest: the same text needs no digest. */
  text?: string;
}

/**
 * A file kept by its source: the digest of the text before the minifier and
 * the finished page, or of the bytes written as built (no page: null). The
 * page is absent when only the folder of the last complete write holds it.
 */
export interface KeptFile {
  source: string;
  html?: string | null;
  /** The source itself, once this page session built the file or took it by the source's digest: the same text needs no digest. */
  text?: string;
  /** For a listed page: the digest of its rendered text with the shared inputs, which takes it before the steps that make its source. */
  rendered?: string;
  /** That key's text, as `text` is the source's. */
  renderedText?: string;
}

/** The SHA-256 digest of TEXT's UTF-8 bytes, in lower-case hexadecimal. */
export async function sha256Hex(text: string): Promise<string> {
  const digest = await globalThis.crypto.subtle.digest("SHA-256", new TextEncoder().encode(text));
  return Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, "0")).join("");
}

export class BuiltPages {
  /** The digest of the shared inputs of the last finished build. */
  private shared: string | null = null;
  /** Article id to its record's digest and its finished page, for the last finished build. */
  private kept = new Map<string, KeptPage>();
  private used = new Map<string, KeptPage>();
  private pendingShared: string | null = null;
  /** File path to its kept source and page, for the last finished build. */
  private files = new Map<string, KeptFile>();
  private usedFiles = new Map<string, KeptFile>();
  /** The number of the last finished build. */
  private finished = 0;
  /** The last complete write, or null when no folder is known to be whole. */
  written: WrittenFolder | null = null;

  /** OWNER, when given, lets the kept pages be stored beside the folder's marker and found again. */
  constructor(readonly owner?: BuiltPagesOwner) {}

  /** Starts a build whose shared inputs are SHARED (their text); a difference forgets every page. */
  async startBuild(shared: string): Promise<void> {
    this.used = new Map();
    this.usedFiles = new Map();
    const digest = await sha256Hex(shared);
    this.pendingShared = digest;
    if (this.shared !== digest) this.kept = new Map();
  }

  /** The digest of RECORD, the stored record of article ID: the last build's when it had the same text. */
  recordDigest(id: string, record: string): Promise<string> {
    const known = this.kept.get(id);
    return known?.text === record ? Promise.resolve(known.record) : sha256Hex(record);
  }

  /** The key of a listed page whose rendered text is TEXT: that text with this build's shared inputs. */
  withSharedInputs(text: string): string {
    return `${this.pendingShared ?? ""}\n${text}`;
  }

  /** The digest of KEY, the key `withSharedInputs` made for the page at PATH: the last build's when it had the same text. */
  renderedDigest(path: string, key: string): Promise<string> {
    const known = this.files.get(path);
    return known?.renderedText === key ? Promise.resolve(known.rendered!) : sha256Hex(key);
  }

  /** As `fileOf`, by the digest RENDERED of the page's key KEY rather than by its source. */
  fileByRendered(path: string, rendered: string, fromFolder: boolean, key: string): KeptFile | undefined {
    const known = this.files.get(path);
    if (known === undefined || known.rendered !== rendered) return undefined;
    if (known.html === undefined && !fromFolder) return undefined;
    this.usedFiles.set(path, { ...known, renderedText: key });
    return known;
  }

  /** Keys the file this build keeps at PATH also by RENDERED, the digest of its key KEY. */
  keepRendered(path: string, rendered: string, key: string): void {
    const file = this.usedFiles.get(path);
    if (file) this.usedFiles.set(path, { ...file, rendered, renderedText: key });
  }

  /** The digest of TEXT, the source of the file at PATH: the last build's when it had the same text. */
  sourceDigest(path: string, text: string): Promise<string> {
    const known = this.files.get(path);
    return known?.text === text ? Promise.resolve(known.source) : sha256Hex(text);
  }

  /**
   * The last build's page of article ID when its record's digest is RECORD
   * (of the record TEXT) and nothing shared changed; null when it is kept but
   * only the folder of the last complete write holds its bytes and
   * FROM_FOLDER allows that (else it is not taken). A page restored from the
   * kept file has no text: the one taken here spares the next build of this
   * session the record's digest.
   */
  pageOf(id: string, record: string, fromFolder: boolean, text?: string): string | null | undefined {
    const known = this.kept.get(id);
    if (known === undefined || known.record !== record) return undefined;
    if (known.html === undefined && !fromFolder) return undefined;
    this.used.set(id, { ...known, text: text ?? known.text });
    return known.html ?? null;
  }

  /** The folder whose last complete write was of the last finished build, or null. */
  get vouchedFolder(): string | null {
    return this.written !== null && this.written.build === this.finished ? this.written.folder : null;
  }

  /** Forgets the pages only a folder holds: the next build makes them again. */
  dropFolderPages(): void {
    for (const [id, page] of this.kept) if (page.html === undefined) this.kept.delete(id);
    for (const [path, file] of this.files) if (file.html === undefined) this.files.delete(path);
  }

  /** Keeps the finished HTML of article ID, of record digest RECORD (of the record TEXT), for the next build. */
  keep(id: string, record: string, html: string, text?: string): void {
    this.used.set(id, { record, html, text });
  }

  /**
   * What the last build kept at PATH when its source digest is SOURCE (of
   * the source TEXT); a page only the folder holds only when FROM_FOLDER
   * allows it. As for a page, the text taken spares the next build the digest.
   */
  fileOf(path: string, source: string, fromFolder: boolean, text?: string): KeptFile | undefined {
    const known = this.files.get(path);
    if (known === undefined || known.source !== source) return undefined;
    if (known.html === undefined && !fromFolder) return undefined;
    this.usedFiles.set(path, { ...known, text: text ?? known.text });
    return known;
  }

  /** Keeps the file at PATH of source digest SOURCE (of the source TEXT; with its finished page, if any) for the next build. */
  keepFile(path: string, source: string, html: string | null, text?: string): void {
    this.usedFiles.set(path, { source, html, text });
  }

  /** Forgets what this build kept at PATH: the next build makes it again. */
  dropFile(path: string): void {
    this.usedFiles.delete(path);
  }

  /** Ends a build that finished: only its pages are kept. Answers the build's number. */
  finishBuild(): number {
    this.kept = this.used;
    this.files = this.usedFiles;
    this.shared = this.pendingShared;
    this.used = new Map();
    this.usedFiles = new Map();
    return ++this.finished;
  }

  /** The number of the last finished build (0 before the first). */
  get lastBuild(): number {
    return this.finished;
  }

  /** The article pages kept for the next build. */
  get size(): number {
    return this.kept.size;
  }

  /** The other files kept for the next build. */
  get fileCount(): number {
    return this.files.size;
  }

  /** The text of the file that lets a later store take this one's pages in FOLDER under the marker TOKEN; null without an owner. */
  keptText(folder: string, token: string): string | null {
    if (!this.owner || this.shared === null) return null;
    return JSON.stringify({
      format: KEPT_PAGES_FORMAT,
      program: this.owner.program,
      builder: BUILDER_IDENTITY,
      site: this.owner.site,
      folder,
      token,
      shared: this.shared,
      pages: [...this.kept].map(([id, page]) => [id, page.record]),
      // A page's bytes are in the folder: only whether the file is one is stored.
      files: [...this.files].map(([path, file]) => [path, file.source, file.html === null ? null : true, ...(file.rendered ? [file.rendered] : [])]),
    });
  }

  /**
   * Takes the pages of TEXT (a file `keptText` wrote) as the last build's,
   * with FOLDER whole under the marker MARKER, when this store has built
   * nothing yet and the file is of this store's owner, this folder and this
   * marker and parses whole. Answers whether it took them; when not, the
   * store is as it was and the next build builds everything.
   */
  restore(text: string, folder: string, marker: string): boolean {
    if (!this.owner || this.finished !== 0 || !TOKEN.test(marker)) return false;
    let value: unknown;
    try {
      value = JSON.parse(text);
    } catch {
      return false;
    }
    if (!value || typeof value !== "object") return false;
    const state = value as Record<string, unknown>;
    if (state.format !== KEPT_PAGES_FORMAT || state.program !== this.owner.program || state.builder !== BUILDER_IDENTITY) return false;
    if (state.site !== this.owner.site || state.folder !== folder || state.token !== marker) return false;
    if (typeof state.shared !== "string" || !DIGEST.test(state.shared) || !Array.isArray(state.pages) || !Array.isArray(state.files)) return false;
    const kept = new Map<string, KeptPage>();
    for (const entry of state.pages) {
      if (!Array.isArray(entry) || entry.length !== 2 || !entry.every((part) => typeof part === "string")) return false;
      const [id, record] = entry as string[];
      if (kept.has(id) || !DIGEST.test(record)) return false;
      kept.set(id, { record });
    }
    const files = keptFilesOf(state.files);
    if (files === null) return false;
    this.kept = kept;
    this.files = files;
    this.shared = state.shared;
    this.finished = 1;
    this.written = { folder, build: this.finished, token: marker };
    return true;
  }
}

/**
 * The kept files of a stored list of [path, source digest, true for a page or
 * null, and for a listed page the digest of its key]; null when any entry is
 * malformed or repeated.
 */
function keptFilesOf(entries: unknown[]): Map<string, KeptFile> | null {
  const files = new Map<string, KeptFile>();
  for (const entry of entries) {
    if (!Array.isArray(entry) || (entry.length !== 3 && entry.length !== 4)) return null;
    const [path, source, page, rendered] = entry as unknown[];
    if (typeof path !== "string" || typeof source !== "string" || !DIGEST.test(source)) return null;
    if ((page !== null && page !== true) || files.has(path)) return null;
    if (entry.length === 4 && (page !== true || typeof rendered !== "string" || !DIGEST.test(rendered))) return null;
    const file: KeptFile = page === true ? { source } : { source, html: null };
    if (typeof rendered === "string") file.rendered = rendered;
    files.set(path, file);
  }
  return files;
}
