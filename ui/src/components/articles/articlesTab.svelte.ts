// The dashboard's articles tab: the list, or the editor of the article opened
// from it, and the editing flag that survives a restart.
import { hostSlot } from "../../lib/hostSlot";
import { LS, lsRemove, lsSet } from "../../lib/storage";
import type { Trans } from "../../lib/trans.svelte";
import type { Article } from "../../lib/types";
import type { SubTab } from "../../stores/articlePages.svelte";
import type { EditorStore } from "../../stores/editor.svelte";
import type { ArticleSite } from "../shared/articleSite";

export interface ArticlesTabHost {
  trans: Trans;
  site: ArticleSite;
  editor: Pick<EditorStore, "activeArticleId" | "articleType" | "setActiveArticle" | "initiateNewArticle" | "editedContent" | "area">;
  isEditing: boolean;
  readonly subTab: SubTab;
  /** The shown page of the list. */
  readonly articlesList: Article[];
  /** Reloads the first page of the list. */
  reloadList(): void;
}

export const articlesTabSlot = hostSlot<ArticlesTabHost>("articles tab");

export class ArticlesTabState {
  constructor(readonly host: ArticlesTabHost) {}

  get showsEditor(): boolean {
    return this.host.isEditing && this.host.editor.activeArticleId >= 0;
  }

  #markEditing(): void {
    const site = this.host.site.selectedProjectName;
    this.host.isEditing = true;
    // The store reads the editing flag at start from the key without the site.
    lsSet(LS.isEditing, "true");
    lsSet(LS.isEditingFor(site), "true");
  }

  select = (id: number, articleType: number): void => {
    void this.host.editor.setActiveArticle(id, articleType);
    this.#markEditing();
  };

  add = async (type: 1 | 2): Promise<void> => {
    const { editor, trans } = this.host;
    await editor.initiateNewArticle(type);
    editor.editedContent = trans.t(type === 1 ? "DEFAULT_ARTICLE_BODY" : "DEFAULT_PAGE_BODY");
    editor.area.show(editor.editedContent);
    this.#markEditing();
  };

  back = (): void => {
    const site = this.host.site.selectedProjectName;
    this.host.isEditing = false;
    for (const key of [LS.isEditing, LS.isEditingFor(site), LS.activeArticleIdFor(site), LS.articleTypeFor(site)]) lsRemove(key);
    this.host.reloadList();
  };
}
