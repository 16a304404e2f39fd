// The backend's article commands: reading, writing and deleting one article,
// the count of the paged list, the terms of its taxonomies, and the resolved
// media of an article.
import { invoke, listen, type Unlisten } from "../lib/bridge";
import type { Article } from "../lib/types";

/** A stored article with the media its body names; `article` is null when none is stored. */
export interface ArticleDetails { article?: Record<string, unknown> | null; assets?: unknown }

/** The stored article of that id and type with its media; rejects with the backend's error text. */
export function readArticleDetails(site: string, articleId: number, articleType: number): Promise<ArticleDetails | null> {
  return invoke<ArticleDetails | null>("get_article_details_with_assets_api", { projectName: site, articleId, articleType });
}

/** Writes the article whole with its images; rejects with the backend's error text. */
export function saveArticleRecord(site: string, article: Article): Promise<void> {
  return invoke<void>("save_article_and_assets_api", { projectName: site, article });
}

/** Until the answered function is called, `take` hears how many of a saved article's images have their variants made. */
export function followImagesMade(take: (completed: number, total: number) => void): Promise<Unlisten> {
  return listen<{ completed?: unknown; total?: unknown }>("image-variants-progress", (p) => take(Number(p?.completed), Number(p?.total)));
}

/** Deletes the article of that id; rejects with the backend's error text. */
export function deleteArticleRecord(site: string, articleId: number): Promise<void> {
  return invoke<void>("delete_article_api", { projectName: site, articleId });
}

/**
 * How many articles the paged list holds of this type (2: the fixed pages with
 * the home page) and status (null: every status), counted in the database; an
 * answer that is no count counts 0. Rejects with the backend's error text.
 */
export async function countListedArticles(site: string, articleType: number, status: number | null): Promise<number> {
  const answer = await invoke<unknown>("get_articles_count_api", { projectName: site, articleType, status });
  return typeof answer === "number" && Number.isFinite(answer) ? answer : 0;
}

/** The ids of every stored article, templates included; rejects when the database cannot be read. */
export async function storedArticleIds(site: string): Promise<number[]> {
  const rows = await invoke<{ id?: unknown }[]>("query_project_data_api", { projectName: site, tableName: "articles", selectColumns: ["id"] });
  return (Array.isArray(rows) ? rows : []).map((row) => Number(row?.id));
}

/** The names of the terms of one taxonomy; empty when the taxonomy is not stored. Rejects on a failed read. */
export async function taxonomyTermNames(site: string, taxonomyKey: string): Promise<string[] | null> {
  const rows = await invoke<{ id: number }[]>("query_project_data_api", { projectName: site, tableName: "taxonomies", selectColumns: ["id"], filterColumn: "key", filterValue: taxonomyKey });
  if (!Array.isArray(rows) || rows.length === 0) return null;
  const names = await invoke<{ name: string }[]>("query_project_data_api", { projectName: site, tableName: "terms", selectColumns: ["name"], filterColumn: "taxonomy_id", filterValue: rows[0].id });
  return (names ?? []).map((n) => String(n.name));
}

export interface TermUsage { id: number; name: string; count: number }

/** Each term of the taxonomy with the number of articles using it; rejects with the backend's error text. */
export async function taxonomyTermsUsage(site: string, taxonomyId: string): Promise<TermUsage[]> {
  return (await invoke<TermUsage[] | null>("get_taxonomy_terms_usage_api", { projectName: site, taxonomyId })) ?? [];
}

/** Deletes the terms of these ids; rejects with the backend's error text. */
export function deleteTaxonomyTerms(site: string, termIds: number[]): Promise<void> {
  return invoke<void>("cleanup_selected_taxonomy_terms_api", { projectName: site, termIds });
}

/** Adds a term to a taxonomy of the site; rejects with the backend's error text. */
export function addTaxonomyTerm(site: string, taxonomyId: string, termName: string): Promise<void> {
  return invoke<void>("add_taxonomy_term", { name: site, taxonomyId, termName });
}

/** Deletes a term of a taxonomy of the site; rejects with the backend's error text. */
export function deleteTaxonomyTerm(site: string, taxonomyId: string, termName: string): Promise<void> {
  return invoke<void>("delete_taxonomy_term", { name: site, taxonomyId, termName });
}

/** The media the article's body names, as the backend resolves them; rejects with its error text. */
export function articleResolvedAssets(site: string, articleId: number): Promise<unknown> {
  return invoke<unknown>("get_article_resolved_assets_api", { projectName: site, articleId });
}
