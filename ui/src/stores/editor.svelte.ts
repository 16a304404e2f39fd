// The article open in the editor: loading, creating, merging edits, saving,
// deleting, and the unsaved copies kept in local storage.
import { storedWithImagesLeftOut } from "../lib/storedWithNote";
import { deleteArticleRecord, readArticleDetails, saveArticleRecord, storedArticleIds } from "../commands/articles";
import { randomSlug, storedDateText, todayLocal } from "../lib/dates";
import { getInitialBlogData } from "../lib/defaults";
import { LS, lsGet, lsRemove, lsSet } from "../lib/storage";
import type { Article, BlogData, LayoutConfig } from "../lib/types";
import type { Trans } from "../lib/trans.svelte";
import { EditingArea } from "../editor/editingArea";
import { Debouncer } from "./debounce";
import { statusText, type StatusLine } from "../lib/statusLine";

const HASH = /[0-9a-f]{16}/i;
const BG_FIELDS = ["bg_image", "bg_size", "bg_repeat", "bg_attachment"] as const;
const MEDIA_MARKERS = ["<iframe", "<img", "<video", "<audio", "<embed"];
const CONTENT_SETTLE_MS = 400;
const LAYOUT_FIELDS = ["header_rows", "footer_rows", "columns", "blocks", "site_max_width", "custom_theme", "bg_image", "bg_size", "bg_repeat", "bg_attachment"] as const;

export function deepCopy<T>(value: T): T {
  return value === undefined ? value : (JSON.parse(JSON.stringify(value)) as T);
}

/** Content that shows nothing (blanks and "&nbsp;" only) becomes empty; media always counts. */
export function normaliseContent(content: string): string {
  if (MEDIA_MARKERS.some((m) => content.includes(m))) return content;
  const visible = content.replace(/<[^>]*>/g, "").replace(/&nbsp;/g, "");
  return visible.trim() === "" ? "" : content;
}

/** A copy of `base` with the layout members that `stored` has. */
export function overlayLayout(base: LayoutConfig, stored: Partial<LayoutConfig>): LayoutConfig {
  const out = deepCopy(base);
  for (const f of LAYOUT_FIELDS) {
    if (stored[f] !== undefined && stored[f] !== null) (out as unknown as Record<string, unknown>)[f] = deepCopy(stored[f]);
  }
  return out;
}

function parseLayout(json: unknown): Partial<LayoutConfig> | null {
  if (typeof json !== "string" || json.trim() === "") return null;
  try {
    const parsed = JSON.parse(json);
    return parsed && typeof parsed === "object" ? (parsed as Partial<LayoutConfig>) : null;
  } catch {
    return null;
  }
}

const truthy = (v: unknown) => v !== undefined && v !== null && v !== 0 && v !== false && v !== "0";

/** The editor's record of a stored article (the answer's `article`), its own layout over the site's. */
export function storedArticle(a: Record<string, unknown>, siteLayout: LayoutConfig, type: number): Article {
  const stored = parseLayout(a.layouts_json);
  const layout = stored ? overlayLayout(siteLayout, stored) : null;
  return {
    show_header: true, show_sidebar: true, show_footer: true, show_profile: true, show_tags: true, show_nav: true,
    page_template: "post", comments_load_on_click: true,
    bg_image: layout?.bg_image ?? null, bg_size: layout?.bg_size ?? "cover", bg_repeat: layout?.bg_repeat ?? "no-repeat",
    bg_attachment: layout?.bg_attachment ?? "fixed",
    id: Number(a.id), slug: String(a.slug ?? ""), title: String(a.title ?? ""), content: String(a.content ?? ""),
    direct_html: String(a.direct_html ?? ""), date: storedDateText(a.date), modified_date: storedDateText(a.modified_date),
    excerpt: String(a.excerpt ?? ""), status: Number(a.status ?? 0),
    custom_theme: layout?.custom_theme ?? "wp-like",
    exclude_from_recent: truthy(a.exclude_from_recent), noindex: truthy(a.noindex), no_thumbnail: truthy(a.no_thumbnail),
    is_direct_html: truthy(a.is_direct_html),
    thumbnail_source: (a.thumbnail_source as string | null) ?? null,
    thumbnail_file_name_large: (a.thumbnail_file_name_large as string | null) ?? null,
    thumbnail_file_name_small: (a.thumbnail_file_name_small as string | null) ?? null,
    article_type: Number(a.article_type ?? type),
    use_custom_layout: Number(a.use_custom_layout ?? 0),
    taxonomies: (a.taxonomies as Record<string, string[]>) ?? {},
    layout,
  };
}

/** The media service's hooks the editor calls while an article loads. */
export interface EditorMedia {
  loadSavedImages?(): Promise<void>;
  setArticleResolvedAssets?(assets: unknown): void;
}

export type EditorTab = "editor" | "layout" | "direct_html";

/** What the editor needs of the store that holds it. */
export interface EditorHost {
  readonly shell: { readonly trans: Trans };
  readonly services: { readonly media: EditorMedia };
  readonly selectedProjectName: string;
  blogData: BlogData;
  /** The status line; catalogue texts go in by key, so that they follow the language. */
  statusLine: StatusLine;
  activeEditorTab: EditorTab;
  updateActiveTaxonomies(): void;
  saveBlogDataToDisk(immediate?: boolean): Promise<void>;
  saveBlogDataNow(): Promise<void>;
  readonly pages: { loadArticlesPage(page?: number): Promise<void> };
}

export class EditorStore {
  /** The open article's id, -1 when none is open: the one answer to "which article is open". */
  activeArticleId = $state(-1);
  articleType = $state(1);
  articleLoading = $state(false);
  originalArticle = $state<Article | null>(null);
  editedTitle = $state("");
  editedSlug = $state("");
  // The rich-text area hands over a way to build its stored form instead of
  // the form itself: building walks the whole body, so it runs when the
  // content is read (draft, save, preview, diff), not on every key. Views
  // that show something of the content hear of edits once typing pauses.
  #content = "";
  #contentRevision = $state(0);
  #buildContent: (() => string) | null = null;
  readonly #contentSettled = new Debouncer(CONTENT_SETTLE_MS);

  get editedContent(): string {
    void this.#contentRevision;
    const build = this.#buildContent;
    if (build) {
      this.#buildContent = null;
      this.#content = build();
    }
    return this.#content;
  }

  set editedContent(value: string) {
    this.#buildContent = null;
    this.#contentSettled.cancel();
    if (value === this.#content) return;
    this.#content = value;
    this.#contentRevision += 1;
  }

  /** The editing area changed; `build` gives its stored form when the content is next read. */
  contentEdited = (build: () => string): void => {
    this.#buildContent = build;
    this.#contentSettled.schedule(() => (this.#contentRevision += 1));
  };

  editedTags = $state("");
  editedDate = $state("");
  editedExcerpt = $state("");
  editedStatus = $state(0);
  editedIsDirectHtml = $state(false);
  editedDirectHtml = $state("");
  editedPageTemplate = $state("post");
  editedEnableComments = $state(false);
  editedCommentsLoadOnClick = $state(true);
  editedThumbnailSource = $state("");
  editedNoThumbnail = $state(false);
  editedCustomTheme = $state("");
  editedThumbnailFileNameLarge = $state<string | null>(null);
  editedThumbnailFileNameSmall = $state<string | null>(null);
  editedExcludeFromRecent = $state(false);
  editedNoindex = $state(false);

  /** The rich-text area of the open article, as the other views and this store reach it. */
  readonly area = new EditingArea();

  constructor(private readonly host: EditorHost) {}

  #site(): string {
    return this.host.selectedProjectName;
  }

  #siteLayout(): LayoutConfig {
    return this.host.blogData.layout ?? (getInitialBlogData("", this.host.shell.trans.lang).layout as LayoutConfig);
  }

  /**
   * The article whole, ready to be written: an entry of the site's index
   * (which holds no body) is read from the database and the held fields are
   * laid over it, so that a save never writes an empty body or drops terms
   * and layout. Rejects when the stored article cannot be read.
   */
  completeArticle = async (article: Article): Promise<Article> => {
    if (!article.index_only) return article;
    const answer = await readArticleDetails(this.#site(), article.id, article.article_type);
    if (!answer?.article) throw new Error(`Article ${article.id} is not stored; it was not written.`);
    const { index_only: _indexOnly, ...held } = article;
    return { ...storedArticle(answer.article, this.#siteLayout(), article.article_type), ...held };
  };

  resetEdits = (): void => {
    this.editedTitle = ""; this.editedSlug = ""; this.editedContent = ""; this.editedTags = "";
    this.editedDate = ""; this.editedExcerpt = ""; this.editedStatus = 0; this.editedIsDirectHtml = false;
    this.editedDirectHtml = ""; this.editedPageTemplate = "post"; this.editedEnableComments = false;
    this.editedCommentsLoadOnClick = true; this.editedThumbnailSource = ""; this.editedNoThumbnail = false;
    this.editedCustomTheme = ""; this.editedThumbnailFileNameLarge = null; this.editedThumbnailFileNameSmall = null;
    this.editedExcludeFromRecent = false; this.editedNoindex = false;
  };

  setActiveArticle = async (id: number, type = 1): Promise<void> => {
    const host = this.host;
    const site = this.#site();
    host.updateActiveTaxonomies();
    this.articleLoading = true;
    this.originalArticle = null;
    this.editedTitle = ""; this.editedSlug = ""; this.editedContent = "";
    host.activeEditorTab = "editor";
    this.activeArticleId = id;
    this.articleType = type;
    lsSet(LS.activeArticleIdFor(site), String(id));
    lsSet(LS.articleTypeFor(site), String(type));
    // The media list and the article are independent reads: asked together.
    const [, answer] = await Promise.all([
      host.services.media.loadSavedImages?.(),
      readArticleDetails(site, id, type).catch(() => null),
    ]);
    const a = answer?.article;
    if (!a) {
      this.articleLoading = false;
      return;
    }
    host.services.media.setArticleResolvedAssets?.(answer?.assets);

    const record = storedArticle(a, this.#siteLayout(), type);
    const list = host.blogData.articles;
    const at = list.findIndex((x) => x.id === record.id && x.article_type === record.article_type);
    host.blogData.articles = at >= 0 ? list.map((x, i) => (i === at ? record : x)) : [...list, record];
    this.articleType = record.article_type;
    lsSet(LS.activeArticleId, String(record.id));
    this.editedTitle = record.title;
    this.editedSlug = record.slug;
    this.editedContent = record.content;
    this.editedTags = (record.taxonomies?.tag ?? []).join(", ");
    this.editedDate = record.date ?? "";
    this.editedExcerpt = record.excerpt ?? "";
    this.editedStatus = a.status === undefined || a.status === null ? 1 : record.status;
    this.editedIsDirectHtml = !!record.is_direct_html;
    this.editedDirectHtml = record.direct_html ?? "";
    this.editedPageTemplate = record.page_template ?? "post";
    this.editedCommentsLoadOnClick = record.comments_load_on_click !== false;
    this.editedThumbnailSource = record.thumbnail_source ?? "";
    this.editedNoThumbnail = !!record.no_thumbnail;
    this.editedThumbnailFileNameLarge = record.thumbnail_file_name_large ?? null;
    this.editedThumbnailFileNameSmall = record.thumbnail_file_name_small ?? null;
    this.editedCustomTheme = record.custom_theme ?? "";
    this.editedExcludeFromRecent = !!record.exclude_from_recent;
    this.editedNoindex = !!record.noindex;
    this.originalArticle = deepCopy(record);
    this.area.articleLoaded(deepCopy(record));
    this.articleLoading = false;
  };

  /**
   * One above the largest id in the site's database, templates included (they
   * are never held in memory), or in memory when an unsaved article is higher.
   * A database that cannot be read fails: guessing could overwrite a stored article.
   */
  generateNextArticleId = async (): Promise<number> => {
    const stored = await storedArticleIds(this.#site());
    const held = this.host.blogData.articles.map((a) => Number(a.id));
    const ids = [...stored, ...held].filter(Number.isFinite);
    return ids.length === 0 ? 0 : Math.max(...ids) + 1;
  };

  initiateNewArticle = async (type = 1): Promise<void> => {
    const host = this.host;
    const t = host.shell.trans.t;
    const title = t(type === 1 ? "NEW_ARTICLE_TITLE" : type === 2 ? "NEW_PAGE_TITLE" : "NEW_TEMPLATE_TITLE");
    const id = await this.generateNextArticleId();
    this.resetEdits();
    const slug = randomSlug();
    const content = t("NEW_ARTICLE_BODY");
    const date = todayLocal();
    this.editedTitle = title; this.editedSlug = slug; this.editedContent = content; this.editedDate = date;
    this.editedEnableComments = true;
    const article: Article = {
      id, slug, title, content, date, article_type: type,
      show_header: true, show_sidebar: type === 1, show_profile: true, show_tags: true, show_nav: true,
      custom_theme: "", use_custom_layout: 0, status: 0, taxonomies: { tag: [] },
    };
    host.blogData.articles = [...host.blogData.articles, article];
    await saveArticleRecord(this.#site(), article);
    await host.saveBlogDataToDisk(true);
    await this.setActiveArticle(article.id, type);
  };

  saveArticleTemporarily = async (fields: Partial<Article> = {}): Promise<void> => {
    const host = this.host;
    const id = this.activeArticleId;
    const list = host.blogData.articles;
    const at = list.findIndex((a) => a.id === id && a.article_type === this.articleType);
    if (at < 0) throw new Error(`No stored article ${id} of type ${this.articleType} to merge into.`);
    const defaults: Partial<Article> = {
      show_header: true, show_sidebar: true, show_footer: true, show_profile: true, show_tags: true, show_nav: true,
      is_direct_html: false, direct_html: "", page_template: "post", article_type: this.articleType,
      comments_load_on_click: true, no_thumbnail: false, status: 0, taxonomies: {},
    };
    const merged: Article = {
      ...defaults,
      ...list[at],
      title: this.editedTitle, content: this.editedContent, slug: this.editedSlug,
      ...fields,
    } as Article;
    const taxonomies: Record<string, string[]> = { ...(list[at].taxonomies ?? {}), ...(fields.taxonomies ?? {}) };
    for (const f of BG_FIELDS) {
      if (!Object.prototype.hasOwnProperty.call(taxonomies, f)) continue;
      const first = taxonomies[f]?.[0];
      if (f === "bg_image") merged.bg_image = first ? (HASH.exec(first)?.[0] ?? first) : null;
      else merged[f] = first ?? null;
      delete taxonomies[f];
    }
    merged.taxonomies = taxonomies;
    host.blogData.articles = list.map((a, i) => (i === at ? merged : a));
    await host.saveBlogDataNow();
    host.statusLine = statusText("SAVED_TEMPORARILY");
  };

  saveArticle = async (state: EditorStore = this, publish = false): Promise<void> => {
    const host = this.host;
    const content = normaliseContent(state.editedContent);
    this.editedContent = content;
    const status = publish ? 1 : state.editedStatus;
    const stored = host.blogData.articles.find((a) => a.id === this.activeArticleId && a.article_type === this.articleType);
    const date = state.editedDate && state.editedDate.trim() !== "" ? state.editedDate : todayLocal();
    const fields: Partial<Article> = {
      comments_load_on_click: state.editedCommentsLoadOnClick, custom_theme: state.editedCustomTheme,
      page_template: state.editedPageTemplate, is_direct_html: state.editedIsDirectHtml, direct_html: state.editedDirectHtml,
      status, taxonomies: stored?.taxonomies ?? {}, date, excerpt: state.editedExcerpt,
      thumbnail_source: state.editedThumbnailSource || "", no_thumbnail: state.editedNoThumbnail,
      thumbnail_file_name_large: state.editedThumbnailFileNameLarge, thumbnail_file_name_small: state.editedThumbnailFileNameSmall,
      exclude_from_recent: state.editedExcludeFromRecent, noindex: state.editedNoindex,
    };
    // What a publish makes live goes in with the merge: the held list is replaced, never changed in place.
    if (stored && publish) {
      fields.published_content = content;
      fields.published_layout = stored.layout ? deepCopy(stored.layout) : null;
    }
    if (stored && stored.slug && stored.status === 1 && status === 0) {
      const pending = host.blogData.pending_404_slugs ?? [];
      if (!pending.includes(stored.slug)) host.blogData.pending_404_slugs = [...pending, stored.slug];
    }
    const settle = () => {
      const saved = host.blogData.articles.find((a) => a.id === this.activeArticleId && a.article_type === this.articleType);
      this.originalArticle = deepCopy({ ...(saved as Article), title: this.editedTitle, content: this.editedContent, ...fields });
    };
    try {
      await this.saveArticleTemporarily(fields);
    } catch (error) {
      // Stored with an image left out: what is stored is the new original, and the caller hears the note.
      if (storedWithImagesLeftOut(error)) settle();
      throw error;
    }
    settle();
  };

  deleteArticle = async (id: number): Promise<void> => {
    const host = this.host;
    const target = host.blogData.articles.find((a) => a.id === id && a.article_type === this.articleType);
    if (!target) return;
    if (!target.slug) {
      host.statusLine = statusText("HOME_DELETE_PROHIBITED");
      return;
    }
    host.blogData.articles = host.blogData.articles.filter((a) => a !== target);
    try {
      await deleteArticleRecord(this.#site(), id);
    } catch (error) {
      console.error("[Editor] Delete failed:", error);
    }
    const posts = this.articleType === 1;
    const next = host.blogData.articles.find((a) => (posts ? a.article_type === 1 : a.article_type !== 1));
    if (next) await this.setActiveArticle(next.id, this.articleType);
    else this.activeArticleId = -1;
    host.statusLine = statusText("ARTICLE_DELETED_MSG");
    void host.saveBlogDataToDisk();
    await host.pages.loadArticlesPage(1);
  };

  saveBackup = (id: number | string, article: unknown): void => {
    const site = this.#site();
    if (!site || id === "" || id === null || id === undefined) return;
    lsSet(LS.backupFor(site, id), JSON.stringify({ article, timestamp: Date.now() }));
  };

  loadBackup = (id: number | string): { article: unknown; timestamp: number } | null => {
    const site = this.#site();
    if (!site || id === "" || id === null || id === undefined) return null;
    const raw = lsGet(LS.backupFor(site, id));
    if (raw === null) return null;
    try {
      return JSON.parse(raw);
    } catch {
      return null;
    }
  };

  clearBackup = (id: number | string): void => {
    const site = this.#site();
    if (!site || id === "" || id === null || id === undefined) return;
    lsRemove(LS.backupFor(site, id));
  };
}
