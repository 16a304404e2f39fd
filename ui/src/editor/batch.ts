// The list's batch actions, one command after another. A failure is reported
// to the caller, never passed over: the status run stops at the first failed
// save, and only the articles whose deletion succeeded count as deleted.
import { deleteArticleRecord, saveArticleRecord } from "../commands/articles";
import { storedWithImagesLeftOut } from "../lib/storedWithNote";
import type { Article } from "../lib/types";

/** An article a batch save stored with an image left out, and what the save said of it. */
export interface StoredWithNote {
  article: Article;
  note: unknown;
}

/**
 * Saves each article in turn, each first made whole by `complete` (the list
 * holds index entries without bodies); answers the error text of the first
 * failure, or "", and the articles stored with an image left out (a stored
 * article, so the run goes on after it).
 */
export async function saveStatusesInTurn(
  site: string,
  articles: Article[],
  complete: (article: Article) => Promise<Article>,
): Promise<{ failure: string; notes: StoredWithNote[] }> {
  const notes: StoredWithNote[] = [];
  for (const held of articles) {
    try {
      const article = await complete(held);
      await saveArticleRecord(site, JSON.parse(JSON.stringify(article)));
    } catch (error) {
      if (storedWithImagesLeftOut(error)) {
        notes.push({ article: held, note: error });
        continue;
      }
      console.error("[List] Batch save failed:", error);
      return { failure: String(error), notes };
    }
  }
  return { failure: "", notes };
}

/** Deletes each id in turn, going on after a failure. */
export async function deleteArticlesInTurn(site: string, ids: number[]): Promise<{ deleted: number[]; failures: string[] }> {
  const deleted: number[] = [];
  const failures: string[] = [];
  for (const id of ids) {
    try {
      await deleteArticleRecord(site, id);
      deleted.push(id);
    } catch (error) {
      console.error("[List] Batch delete failed:", error);
      failures.push(String(error));
    }
  }
  return { deleted, failures };
}
