// The dashboard's pages of the open site's articles: the shown page with its
// filter and pager, and the marks of what changed since the published copy.
import { invoke } from "../lib/bridge";
import { LS, lsSet } from "../lib/storage";
import type { Article } from "../lib/types";
import { listRow, typeMatches } from "../editor/articleLoaders";

export const PAGE_SIZE = 10;

export type SubTab = "articles" | "drafts" | "special" | "templates";

export interface CompareEntry { id: number; is_new?: boolean; past_status?: number; is_changed?: boolean; changed_fields?: string[]; diff_details?: unknown }

/** What the pages read of the open site: its name, its published statuses and the two paged reads. */
export interface PagesSource {
  readonly site: string;
  /** Statuses of the published copy by article id; replaced whole. */
  deployedStatuses: Record<string, number>;
  fetchArticlesCount(site: string, articleType: number, status: number | null): Promise<number>;
  fetchArticlesPaged(site: string, articleType: number, status: number | null, limit: number, page: number): Promise<Article[]>;
  /**
   * The articles of a past generation while one is viewed, null otherwise: the
   * list then pages these rather than the site's database, which holds the
   * current articles.
   */
  readonly heldArticles: readonly Article[] | null;
}

/**
 * The list's rows of one type and status among articles held in memory, in
 * the database's page order (newest first, the higher id first on the same
 * date).
 */
export function heldRows(articles: readonly Article[], articleType: number, status: number | null): Article[] {
  const dateOf = (article: Article) => Number((article as { date?: unknown }).date) || 0;
  return articles
    .filter((a) => typeMatches(Number(a.article_type), articleType) && (status === null || Number(a.status) === status))
    .sort((a, b) => dateOf(b) - dateOf(a) || Number(b.id) - Number(a.id));
}

/** The article type and status a filter's pages hold (null: every status). */
function pageQuery(filter: SubTab): { type: number; status: number | null } {
  return {
    type: filter === "special" ? 2 : filter === "templates" ? 3 : 1,
    status: filter === "articles" ? 1 : filter === "drafts" ? 0 : null,
  };
}

type PageRead = Promise<[number, Article[]]>;

export class ArticlePagesStore {
  articlesList = $state<Article[]>([]);
  currentPage = $state(1);
  totalPages = $state(1);
  hasMoreArticles = $state(false);
  loadingArticles = $state(false);
  subTab = $state<SubTab>("articles");

  readonly #source: PagesSource;
  /** How many comparisons with the published copy were asked; only the latest one's answer is used. */
  #comparisons = 0;
  /** The first page read before the list asked for it, with the site and query it is of. */
  #early: { key: string; read: PageRead } | null = null;

  constructor(source: PagesSource) {
    this.#source = source;
  }

  // The count and the rows are independent reads: asked together, the page
  // waits for the slower of them, not for both in turn.
  #read(site: string, type: number, status: number | null, page: number): PageRead {
    return Promise.all([
      this.#source.fetchArticlesCount(site, type, status),
      this.#source.fetchArticlesPaged(site, type, status, PAGE_SIZE, page),
    ]);
  }

  /**
   * Starts reading the first page of `filter` of `site` while the site is
   * still opening, so that the list, once shown, has its rows at hand. Only
   * the list's next read of that same first page takes it; any other read,
   * and reset(), drops it.
   */
  readFirstPageEarly = (site: string, filter: SubTab): void => {
    const { type, status } = pageQuery(filter);
    const read = this.#read(site, type, status, 1);
    // A failure is the list's own read's to report, when it takes this one.
    read.catch(() => {});
    this.#early = { key: JSON.stringify([site, type, status]), read };
  };

  /** Drops a first page read early that the list did not take. */
  forgetEarlyRead = (): void => {
    this.#early = null;
  };

  #takeEarly(site: string, type: number, status: number | null, page: number): PageRead | null {
    const early = this.#early;
    this.#early = null;
    return early && page === 1 && early.key === JSON.stringify([site, type, status]) ? early.read : null;
  }

  get deployedStatuses(): Record<string, number> {
    return this.#source.deployedStatuses;
  }

  /** Forgets the shown page when another site opens; the filter stays. */
  reset(): void {
    this.#early = null;
    this.articlesList = [];
    this.currentPage = 1;
    this.totalPages = 1;
    this.hasMoreArticles = false;
  }

  isArticleChanged = (article: Article): boolean => {
    if (article.is_changed === true) return true;
    const past = this.#source.deployedStatuses[String(article.id)];
    return past !== undefined && past !== article.status;
  };

  /** Shows `page` of `filter` (else of the current filter); a failed read is logged and leaves the page shown. */
  loadArticlesPage = async (page = 1, filter?: SubTab): Promise<void> => {
    if (this.loadingArticles) return;
    this.loadingArticles = true;
    try {
      const { type, status } = pageQuery(filter ?? this.subTab);
      const site = this.#source.site;
      const early = this.#takeEarly(site, type, status, page);
      const held = this.#source.heldArticles;
      if (held) {
        // A past generation is only looked at: its rows are not compared with
        // the published copy, which belongs to the site as it is now.
        const rows = heldRows(held, type, status);
        this.#show(rows.slice((page - 1) * PAGE_SIZE, page * PAGE_SIZE).map((a) => listRow(a as unknown as Record<string, unknown>)), rows.length, page, filter);
        return;
      }
      // The rows are shown with the pager they belong to, so a pager that
      // looks ready never ignores a click while the count is on its way.
      const [count, rows] = await (early ?? this.#read(site, type, status, page));
      this.#show(rows, count, page, filter);
      void this.#compareWithPublished(site, this.articlesList.map((a) => a.id));
    } catch (error) {
      console.error("[List] Page not loaded:", error);
    } finally {
      this.loadingArticles = false;
    }
  };

  #show(rows: Article[], count: number, page: number, filter: SubTab | undefined): void {
    // Rows shown anew: a comparison still on its way was about others.
    this.#comparisons++;
    this.totalPages = Math.max(1, Math.ceil(count / PAGE_SIZE));
    this.articlesList = rows;
    this.currentPage = page;
    this.hasMoreArticles = page < this.totalPages;
    if (filter) this.subTab = filter;
  }

  /** Remembers the filter for the open site and shows its first page; nothing without an open site. */
  changeSubTab = async (filter: SubTab): Promise<void> => {
    const site = this.#source.site;
    if (!site) return;
    lsSet(LS.lastSubTabFor(site), filter);
    await this.loadArticlesPage(1, filter);
  };

  /**
   * Whether an answer about `ids` of `site`, asked as comparison `asked`,
   * still speaks of the rows shown: it is the latest one asked, and every row
   * shown now was among those it was asked about (rows deleted meanwhile are
   * simply not there).
   */
  #answersShownRows(asked: number, site: string, ids: readonly number[]): boolean {
    if (asked !== this.#comparisons || this.#source.site !== site) return false;
    const askedIds = new Set(ids);
    return this.articlesList.every((a) => askedIds.has(a.id));
  }

  async #compareWithPublished(name: string, ids: number[]): Promise<void> {
    const asked = ++this.#comparisons;
    try {
      const answer = (await invoke<CompareEntry[]>("compare_articles_by_ids", { name, ids })) ?? [];
      // An answer for rows no longer shown (another page or site opened while
      // it was on its way) says nothing of the rows shown now.
      if (!this.#answersShownRows(asked, name, ids)) return;
      const byId = new Map(answer.map((e) => [Number(e.id), e]));
      const statuses = { ...this.#source.deployedStatuses };
      let statusesMoved = false;
      this.articlesList = this.articlesList.map((a) => {
        const key = String(a.id);
        const e = byId.get(a.id);
        if (!e || e.is_new) {
          statusesMoved ||= key in statuses;
          delete statuses[key];
          return { ...a, is_changed: false, changed_fields: [], diff_details: [] };
        }
        if (e.past_status !== undefined) {
          statusesMoved ||= statuses[key] !== e.past_status;
          statuses[key] = e.past_status;
        }
        return { ...a, is_changed: !!e.is_changed, changed_fields: e.changed_fields ?? [], diff_details: e.diff_details ?? [] };
      });
      // Views that count over every article of the site follow this record:
      // an unchanged one is not replaced, so a page switch does not recount.
      if (statusesMoved) this.#source.deployedStatuses = statuses;
    } catch (error) {
      console.error("[List] Comparison with the published copy failed:", error);
    }
  }
}
