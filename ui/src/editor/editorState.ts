// The records the editor page makes from the edited values: the state handed
// to the store's save, the local draft, and the values a draft restores.
import type { Article } from "../lib/types";

/** The edited values of the editor store, as far as these records read them. */
export interface EditedValues {
  editedTitle: string; editedContent: string; editedSlug: string; editedStatus: number; editedDate: string;
  editedExcerpt: string; editedTags: string; editedIsDirectHtml: boolean; editedDirectHtml: string;
  editedPageTemplate: string; editedCommentsLoadOnClick: boolean; editedThumbnailSource: string;
  editedNoThumbnail: boolean; editedCustomTheme: string; editedThumbnailFileNameLarge: string | null;
  editedThumbnailFileNameSmall: string | null; editedExcludeFromRecent: boolean; editedNoindex: boolean;
  originalArticle: Article | null;
}

/** The article with the edited values laid over it: what a local draft keeps. */
export function draftArticle(v: EditedValues, active: Article): Article {
  return {
    ...JSON.parse(JSON.stringify(active)),
    title: v.editedTitle, content: v.editedContent, slug: v.editedSlug, status: v.editedStatus, date: v.editedDate,
    excerpt: v.editedExcerpt, is_direct_html: v.editedIsDirectHtml, direct_html: v.editedDirectHtml,
    page_template: v.editedPageTemplate, comments_load_on_click: v.editedCommentsLoadOnClick,
    thumbnail_source: v.editedThumbnailSource, no_thumbnail: v.editedNoThumbnail, custom_theme: v.editedCustomTheme,
    thumbnail_file_name_large: v.editedThumbnailFileNameLarge, thumbnail_file_name_small: v.editedThumbnailFileNameSmall,
    exclude_from_recent: v.editedExcludeFromRecent, noindex: v.editedNoindex,
    taxonomies: JSON.parse(JSON.stringify(active.taxonomies ?? {})),
  };
}

/** The edited values a draft restores. */
export function valuesFromDraft(a: Partial<Article>): Partial<EditedValues> {
  return {
    editedTitle: a.title ?? "", editedContent: a.content ?? "", editedSlug: a.slug ?? "",
    editedTags: (a.taxonomies?.tag ?? []).join(", "), editedStatus: Number(a.status ?? 0),
    editedDate: a.date ?? "", editedExcerpt: a.excerpt ?? "", editedDirectHtml: a.direct_html ?? "",
    editedThumbnailSource: a.thumbnail_source ?? "", editedIsDirectHtml: a.is_direct_html === true,
    editedPageTemplate: a.page_template ?? "post", editedCommentsLoadOnClick: a.comments_load_on_click !== false,
    editedNoThumbnail: a.no_thumbnail === true, editedCustomTheme: a.custom_theme ?? "wp-like",
    editedThumbnailFileNameLarge: a.thumbnail_file_name_large ?? null, editedThumbnailFileNameSmall: a.thumbnail_file_name_small ?? null,
    editedExcludeFromRecent: a.exclude_from_recent === true, editedNoindex: a.noindex === true,
  };
}

/** Ctrl or Cmd with "s" (not "S": Shift+S is no save). */
export const isSaveKey = (e: { ctrlKey: boolean; metaKey: boolean; key: string }) => (e.ctrlKey || e.metaKey) && e.key === "s";

/** Accepts a keyboard save unless the last accepted one was less than a second ago. */
export class SaveKeyGuard {
  #last = -Infinity;
  accept(now: number): boolean {
    if (now - this.#last < 1000) return false;
    this.#last = now;
    return true;
  }
}
