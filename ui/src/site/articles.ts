// Small readers of article records shared by the list builders.

import type { Article, LayoutConfig, LayoutRow } from "./types";

/** The trimmed, non-blank terms of one taxonomy; a plain list counts as the terms of "tag". */
export function termsOf(article: Article, taxonomyId: string): string[] {
  const taxonomies = article.taxonomies;
  if (!taxonomies) return [];
  const list = Array.isArray(taxonomies) ? (taxonomyId === "tag" ? taxonomies : []) : taxonomies[taxonomyId];
  if (!Array.isArray(list)) return [];
  return list.map((term) => String(term ?? "").trim()).filter((term) => term !== "");
}

/** The taxonomy map of an article, a plain list as the terms of "tag". */
export function taxonomyMap(article: Article): Record<string, string[]> {
  const taxonomies = article.taxonomies;
  if (!taxonomies) return {};
  if (Array.isArray(taxonomies)) return { tag: taxonomies.map((t) => String(t ?? "")) };
  const map: Record<string, string[]> = {};
  for (const [id, terms] of Object.entries(taxonomies)) map[id] = Array.isArray(terms) ? terms.map((t) => String(t ?? "")) : [];
  return map;
}

// Listings already made: a build makes one and hands it to every page, which
// then need not make it again.
const listings = new WeakSet<Article[]>();

/**
 * What a page's lists of other articles (recent posts, term counts, page
 * links) may show of each article, in their order. A page that reads the
 * other articles only through this is the same for the same listing, so a
 * change to another article's body leaves it as it was.
 */
export function listedArticles(articles: Article[]): Article[] {
  if (listings.has(articles)) return articles;
  const listing = articles.map((a) => ({
    id: a.id,
    slug: a.slug,
    title: a.title,
    date: a.date,
    status: a.status,
    article_type: a.article_type,
    exclude_from_recent: a.exclude_from_recent,
    thumbnail_source: a.thumbnail_source,
    taxonomies: a.taxonomies,
  }));
  listings.add(listing);
  return listing;
}

export function dateText(article: Article): string {
  return article.date === undefined || article.date === null ? "" : String(article.date);
}

/** Newest date text first (a text comparison); equal dates keep their order. */
export function byDateNewestFirst<T extends Article>(articles: T[]): T[] {
  return articles
    .map((article, index) => ({ article, index, date: dateText(article) }))
    .sort((a, b) => (a.date < b.date ? 1 : a.date > b.date ? -1 : a.index - b.index))
    .map((entry) => entry.article);
}

export interface TermCount {
  term: string;
  count: number;
}

/** Terms counted over articles, highest count first, ties in order of first appearance. */
export function countTerms(articles: Article[], taxonomyId: string): TermCount[] {
  const counts = new Map<string, number>();
  for (const article of articles) {
    for (const term of termsOf(article, taxonomyId)) counts.set(term, (counts.get(term) ?? 0) + 1);
  }
  return [...counts].map(([term, count]) => ({ term, count })).sort((a, b) => b.count - a.count);
}

function rowsOrSingles(rows: LayoutRow[] | undefined, singles: string[] | undefined): string[][] {
  if (Array.isArray(rows) && rows.length > 0) return rows.map((row) => (Array.isArray(row?.blocks) ? row.blocks : []));
  return Array.isArray(singles) ? singles.map((id) => [id]) : [];
}

export function headerRowsOf(layout: LayoutConfig): string[][] {
  return rowsOrSingles(layout.header_rows, layout.header_blocks);
}

export function footerRowsOf(layout: LayoutConfig): string[][] {
  return rowsOrSingles(layout.footer_rows, layout.footer_blocks);
}

export function columnRowsOf(column: { rows?: LayoutRow[]; blocks?: string[] }): string[][] {
  return rowsOrSingles(column.rows, column.blocks);
}

/**
 * Every block id placed in the layout, without repeats: header rows, header
 * blocks, footer rows, footer blocks, then each column's blocks and rows.
 */
export function placedBlockIds(layout: LayoutConfig): string[] {
  const ids = new Set<string>();
  const addRows = (rows: LayoutRow[] | undefined) => {
    for (const row of rows ?? []) for (const id of row?.blocks ?? []) ids.add(id);
  };
  const addList = (list: string[] | undefined) => {
    for (const id of list ?? []) ids.add(id);
  };
  addRows(layout.header_rows);
  addList(layout.header_blocks);
  addRows(layout.footer_rows);
  addList(layout.footer_blocks);
  for (const column of layout.columns ?? []) {
    addList(column.blocks);
    addRows(column.rows);
  }
  return [...ids];
}

export function deepCopy<T>(value: T): T {
  return structuredClone(value);
}
