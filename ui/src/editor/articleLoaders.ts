// The article list's page data: the count of a filter and pages of rows as
// the list shows them.
import { invoke } from "../lib/bridge";
import { countListedArticles } from "../commands/articles";
import { storedDateText } from "../lib/dates";
import type { Article } from "../lib/types";
import { rememberFile } from "./previewAddresses";

/** Type 2 (fixed pages) also covers the home page (type 0); any other type matches itself. */
export function typeMatches(rowType: number, wanted: number): boolean {
  return wanted === 2 ? rowType === 0 || rowType === 2 : rowType === wanted;
}

/**
 * Counts the site's articles of a type and status as the paged list holds
 * them, in the database: nothing is read of the rows themselves, and nothing
 * is kept, so a changed article is counted anew on the next page. Any failure
 * counts 0.
 */
export async function fetchArticlesCount(site: string, articleType: number, status: number | null): Promise<number> {
  try {
    return await countListedArticles(site, articleType, status);
  } catch (error) {
    console.error("[List] Articles not counted:", error);
    return 0;
  }
}

/** A stored date (Unix seconds, or milliseconds above 9,999,999,999) as a local calendar date. */
export function listDateText(value: unknown): string {
  if (value === null || value === undefined || value === "") return "";
  const n = Number(value);
  if (!Number.isFinite(n) || n <= 0) return "";
  const d = new Date(n > 9_999_999_999 ? n : n * 1000);
  const two = (x: number) => String(x).padStart(2, "0");
  return `${String(d.getFullYear()).padStart(4, "0")}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
}

const set = (v: unknown) => v !== undefined && v !== null && v !== 0 && v !== "0" && v !== false;

export function listRow(row: Record<string, unknown>): Article {
  const thumbnailPath = typeof row.thumbnail_path === "string" ? row.thumbnail_path : "";
  const source = (row.thumbnail_source as string | null) ?? null;
  if (thumbnailPath && source) rememberFile(source, thumbnailPath);
  return {
    ...(row as Partial<Article>),
    id: Number(row.id),
    slug: String(row.slug ?? ""),
    title: String(row.title ?? ""),
    status: Number(row.status ?? 0),
    article_type: Number(row.article_type ?? 1),
    show_header: true, show_sidebar: true, show_footer: true, show_profile: true, show_tags: true, show_nav: true,
    comments_load_on_click: true, page_template: "post", custom_theme: "wp-like", layout: null,
    content: String(row.content ?? ""), direct_html: String(row.direct_html ?? ""),
    use_custom_layout: Number(row.use_custom_layout ?? 0),
    exclude_from_recent: set(row.exclude_from_recent), noindex: set(row.noindex), no_thumbnail: set(row.no_thumbnail),
    is_direct_html: set(row.is_direct_html),
    taxonomies: (row.taxonomies as Record<string, string[]>) ?? {},
    date: listDateText(row.date), modified_date: listDateText(row.modified_date),
    thumbnail_source: thumbnailPath ? source : null,
  };
}

export async function fetchArticlesPaged(site: string, articleType: number, status: number | null, limit: number, page: number): Promise<Article[]> {
  try {
    const rows = await invoke<Record<string, unknown>[] | null>("get_articles_paged_with_assets_api", {
      projectName: site, articleType, status, limit, offset: (page - 1) * limit,
    });
    return Array.isArray(rows) ? rows.map(listRow) : [];
  } catch (error) {
    console.error("[List] Page not loaded:", error);
    return [];
  }
}

/** The columns of the site's article index: what the views of an open site read of every article. */
const INDEX_COLUMNS = ["id", "slug", "title", "date", "status", "article_type"];
const TEMPLATE_TYPE = 3;

/** An article of the index: its bodies and settings stay in the database until something opens it. */
export function indexEntry(row: Record<string, unknown>): Article {
  // No `content` member at all: an empty one would read as an emptied body
  // when the entry is completed for a save.
  return {
    id: Number(row.id), slug: String(row.slug ?? ""), title: String(row.title ?? ""),
    date: storedDateText(row.date), status: Number(row.status ?? 0), article_type: Number(row.article_type ?? 1),
    index_only: true,
  } as Article;
}

/**
 * The site's articles as a light index in id order, templates left out (they
 * are never held in memory). A site of ten thousand articles carries about
 * 25 MB of bodies, which no view of the open site shows; whoever needs a body
 * reads that article. Rejects when the database cannot be read.
 */
export async function fetchArticleIndex(site: string): Promise<Article[]> {
  const answer = await invoke<Record<string, unknown>[] | null>("query_project_data_api", {
    projectName: site, tableName: "articles", selectColumns: INDEX_COLUMNS, filterColumn: null, filterValue: null,
  });
  return indexOf(Array.isArray(answer) ? answer : []);
}

function indexOf(rows: Record<string, unknown>[]): Article[] {
  return rows
    .filter((row) => Number(row.article_type) !== TEMPLATE_TYPE)
    .map(indexEntry)
    .sort((a, b) => a.id - b.id);
}

/**
 * The same index read from the site's whole article table, the other way to
 * the articles when the index query fails. Rejects when the table cannot be
 * read either.
 */
export async function fetchAllArticles(site: string): Promise<Article[]> {
  const answer = await invoke<{ rows?: Record<string, unknown>[] } | null>("get_local_db_table_data", {
    name: site, tableName: "articles", dbType: "local", limit: null, offset: null,
  });
  return indexOf(Array.isArray(answer?.rows) ? answer.rows : []);
}
