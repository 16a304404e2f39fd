// The dashboard's article list: its four tabs with their change counts, the
// rows' badges, the batch status change and deletion, the pager's loads, and
// the confirmation before a new article, page or template.
import { hostSlot } from "../../lib/hostSlot";
import { openInBrowser } from "../../commands/browser";
import { deleteArticlesInTurn, saveStatusesInTurn, type StoredWithNote } from "../../editor/batch";
import { failureText } from "../../lib/failureText";
import { LS, lsSet } from "../../lib/storage";
import type { ModalOptions } from "../../lib/modal.svelte";
import type { Trans } from "../../lib/trans.svelte";
import { publishableWithoutClash, type SlugClash } from "../../editor/sidebarRules";
import type { Article } from "../../lib/types";
import type { EditorStore } from "../../stores/editor.svelte";
import { siteHost } from "../../lib/siteAddress";
import type { SubTab } from "../../stores/articlePages.svelte";
import type { ArticleSite } from "../shared/articleSite";

/** The list's pages of the open site and their comparison with the published copy. */
export interface ArticlePages {
  readonly subTab: SubTab;
  readonly currentPage: number;
  readonly totalPages: number;
  readonly loadingArticles: boolean;
  /** The shown page's rows; replaced whole. */
  articlesList: Article[];
  /** Statuses of the published copy by article id; replaced whole. */
  readonly deployedStatuses: Record<string, number>;
  loadArticlesPage(page?: number): Promise<void>;
  changeSubTab(tab: SubTab): Promise<void>;
  isArticleChanged(article: Article): boolean;
}

export interface ArticleListHost {
  trans: Trans;
  toast: { show(text: string): void };
  modal: { show(options: ModalOptions): void; hide(): void };
  site: ArticleSite;
  pages: ArticlePages;
  editor: Pick<EditorStore, "completeArticle" | "initiateNewArticle" | "editedContent">;
  /** Whether the dashboard shows the editor rather than the list. */
  isEditing: boolean;
}

export const articleListSlot = hostSlot<ArticleListHost>("article list");

export interface ListTab { id: SubTab; label: string; title: string; add: () => string; empty: string }
export interface Badge { text: string; tip: string; kind: string }

const TEMPLATE_TYPE = 3;
const countsAsPublished = (status: unknown) => ["publish", "1", "true"].includes(String(status ?? "").toLowerCase());

/**
 * A new template's body: a heading with the new article's title, then the
 * body text. The catalogue's body is itself markup that opens with that same
 * heading, so its heading is not repeated and its paragraphs are not wrapped
 * in another paragraph; a plain-text body becomes the paragraph.
 */
export function newTemplateBody(t: (key: string) => string): string {
  const heading = `<h2>${t("NEW_ARTICLE_TITLE")}</h2>`;
  const body = t("NEW_ARTICLE_BODY").trim();
  const rest = body.startsWith(heading) ? body.slice(heading.length).trim() : body;
  return heading + (rest.startsWith("<") ? rest : `<p>${rest}</p>`);
}

export class ArticleListState {
  selected = $state<number[]>([]);
  busy = $state(false);
  readonly tabs: ListTab[];

  /** A row's title as the list shows it: an article saved without one still reads as a row. */
  listedTitle = (title: string | null | undefined): string => (String(title ?? "").trim() !== "" ? String(title) : this.host.trans.t("LABEL_NO_TITLE"));

  constructor(readonly host: ArticleListHost) {
    const { t } = host.trans;
    this.tabs = [
      { id: "articles", label: "TAB_SUB_ARTICLES", title: "LABEL_PUBLISHED_ARTICLES", add: () => t("BTN_ADD_ARTICLE"), empty: "MSG_NO_PUBLISHED_ARTICLES" },
      { id: "drafts", label: "TAB_SUB_DRAFTS", title: "LABEL_DRAFT_ARTICLES", add: () => t("BTN_ADD_ARTICLE"), empty: "MSG_NO_DRAFTS" },
      { id: "special", label: "TAB_SUB_SPECIAL", title: "LABEL_SPECIAL_HEADER_PAGES", add: () => t("BTN_ADD_HEADER_PAGE"), empty: "MSG_NO_HEADER_PAGES" },
      { id: "templates", label: "TAB_SUB_TEMPLATES", title: "LABEL_TEMPLATES_TAB", add: () => t("TAB_SUB_TEMPLATES") + t("BTN_ADD_ARTICLE"), empty: "MSG_NO_CUSTOM_BLOCKS" },
    ];
  }

  get tab(): ListTab {
    return this.tabs.find((x) => x.id === this.host.pages.subTab) ?? this.tabs[0];
  }

  #deployed(id: number): number | undefined {
    return this.host.pages.deployedStatuses[String(id)];
  }

  /** Changed articles by tab, in one pass over the site's articles: each is read once, not once a tab. */
  tabCounts(): Record<SubTab, number> {
    const all = this.host.site.blogData.articles;
    const counts: Record<SubTab, number> = { articles: 0, drafts: 0, special: 0, templates: 0 };
    for (let i = 0; i < all.length; i++) {
      const a = all[i];
      if (!this.host.pages.isArticleChanged(a)) continue;
      if (i === 0) counts.special += 1;
      else if (a.article_type !== 1) counts.special += countsAsPublished(this.#deployed(a.id)) ? 1 : 0;
      else counts[countsAsPublished(this.#deployed(a.id)) ? "articles" : "drafts"] += 1;
    }
    return counts;
  }

  /** The live host of the site (its own domain first); empty without a subdomain. */
  liveHost(projectName: string, subdomain: string): string {
    return siteHost(projectName, this.host.site.blogData.custom_site_data?.CUSTOM_DOMAIN, subdomain);
  }

  toggle(id: number, on: boolean): void {
    this.selected = on ? [...this.selected.filter((x) => x !== id), id] : this.selected.filter((x) => x !== id);
  }

  badgeOf(a: Article): Badge | null {
    const { t } = this.host.trans;
    const past = this.#deployed(a.id);
    const status = Number(a.status);
    if (past !== undefined && Number(past) === 1 && status === 0) return { text: t("STATUS_PENDING_DRAFT"), tip: t("TOOLTIP_PENDING_DRAFT"), kind: "draft" };
    if (past !== undefined && Number(past) !== 1 && status === 1) return { text: t("STATUS_PENDING_PUBLISH"), tip: t("TOOLTIP_PENDING_PUBLISH"), kind: "publish" };
    if (this.host.pages.isArticleChanged(a) && status === 1) return { text: t("STATUS_PENDING_CHANGE"), tip: t("TOOLTIP_PENDING_CHANGE") + t("LABEL_CLICK_TO_VIEW_DETAILS"), kind: "change" };
    return null;
  }

  #changedFieldLine(field: string): string {
    const { t } = this.host.trans;
    const name = field.replace(/\([^)]*\)/, "").trim();
    if (name === "content" || name === t("LABEL_BODY_CONTENT_JA")) return t("LABEL_UPDATE_BODY_CONTENT");
    return t("LABEL_UPDATE_FIELD", { field: name });
  }

  showPending(a: Article): void {
    const { modal, trans } = this.host;
    const fields = a.changed_fields ?? [];
    if (fields.length === 0) return;
    modal.show({ title: trans.t("LABEL_PENDING_CHANGES"), message: fields.map((f) => `• ${this.#changedFieldLine(f)}`).join("\n"), mode: "info", onClose: () => modal.hide() });
  }

  async openLive(a: Article, host: string): Promise<void> {
    const url = `https://${host}${a.article_type === 0 ? "" : `/${a.slug}`}`;
    try {
      await openInBrowser(url);
    } catch (error) {
      console.error("[List] Opening the live page failed:", error);
    }
  }

  /**
   * Sets the status of the checked rows and saves them one by one. Templates
   * are never held in the site's articles, so a checked template is saved from
   * its stored record with only the status changed (its page row lacks the
   * layout, theme and direct HTML a save would otherwise overwrite). The first
   * failed save ends the run with its error; no success is shown for a run
   * that changed nothing.
   */
  batchStatus = async (projectName: string, status: number): Promise<void> => {
    const { site, pages, toast, trans, editor } = this.host;
    let ids = new Set(this.selected);
    // A second public page with one slug would stop every publish: it stays as it is, and the list says why.
    const clashes = status === 1 ? publishableWithoutClash(site.blogData.articles, [...ids]) : null;
    if (clashes) ids = new Set([...ids].filter((id) => clashes.allowed.has(id) || !site.blogData.articles.some((a) => a.id === id)));
    if (clashes && clashes.clashes.length > 0) this.#tellClashes(clashes.clashes);
    const held = new Set(site.blogData.articles.filter((a) => ids.has(a.id) && a.slug !== "").map((a) => a.id));
    const templates = pages.articlesList
      .filter((a) => ids.has(a.id) && !held.has(a.id) && a.article_type === TEMPLATE_TYPE && a.slug !== "")
      .map((a) => ({ id: a.id, slug: a.slug, title: a.title, status, article_type: TEMPLATE_TYPE, index_only: true }) as Article);
    site.blogData.articles = site.blogData.articles.map((a) => (held.has(a.id) ? { ...a, status } : a));
    this.selected = [];
    const targets = [...site.blogData.articles.filter((a) => held.has(a.id)), ...templates];
    if (targets.length === 0) return;
    this.busy = true;
    const { failure, notes } = await saveStatusesInTurn(projectName, targets, editor.completeArticle);
    this.busy = false;
    const changed = new Set(targets.map((a) => a.id));
    pages.articlesList = pages.articlesList.map((a) => (changed.has(a.id) && a.article_type === TEMPLATE_TYPE ? { ...a, status } : a));
    if (failure) {
      toast.show(trans.t("ALERT_SAVE_FAILED") + failure);
      return;
    }
    toast.show(trans.t("TOAST_BATCH_UPDATE_SUCCESS"));
    if (notes.length > 0) this.#tellImagesLeftOut(notes);
  };

  /** Articles stored with an image left out: stored, so said under their titles, not as a failure. */
  #tellImagesLeftOut(notes: StoredWithNote[]): void {
    const { modal, trans } = this.host;
    const lines = notes.map((n) => `"${this.listedTitle(n.article.title)}"\n${failureText(n.note, trans.t)}`);
    modal.show({ title: trans.t("ALERT_SAVED_WITHOUT_IMAGE"), message: lines.join("\n\n"), mode: "info", errorBlock: true, onClose: () => modal.hide() });
  }

  #tellClashes(clashes: SlugClash[]): void {
    const { modal, trans } = this.host;
    const untitled = (a: Article) => this.listedTitle(a.title);
    const lines = clashes.map((c) => trans.t("MSG_SLUG_CLASH_KEPT", { title: untitled(c.second), other: untitled(c.first), slug: c.slug }));
    modal.show({ title: trans.t("LABEL_SLUG_CLASH_TITLE"), message: lines.join("\n"), mode: "info", onClose: () => modal.hide() });
  }

  batchDelete = async (projectName: string): Promise<void> => {
    const { site, pages, toast, trans } = this.host;
    if (!confirm(trans.t("CONFIRM_BATCH_DELETE"))) return;
    this.busy = true;
    const { deleted, failures } = await deleteArticlesInTurn(projectName, this.selected.filter((id) => id !== 0));
    this.busy = false;
    const gone = new Set(deleted);
    site.blogData.articles = site.blogData.articles.filter((a) => !gone.has(a.id));
    pages.articlesList = pages.articlesList.filter((a) => !gone.has(a.id));
    this.selected = [];
    if (failures.length > 0) {
      toast.show(trans.t("ALERT_DELETE_FAILED") + failures.join("; "));
      return;
    }
    toast.show(trans.t("TOAST_BATCH_DELETE_SUCCESS"));
  };

  /** Asks before a new entry of the shown tab; `article` and `headerPage` make one. */
  add = (projectName: string, article: () => void, headerPage: () => void): void => {
    const { modal, pages } = this.host;
    const { t } = this.host.trans;
    const title = this.tab.add();
    const ask = (message: string, then: () => void) =>
      modal.show({ title, message, mode: "confirm", confirmLabel: t("BTN_CONFIRM"), onConfirm: () => { modal.hide(); then(); }, onClose: () => modal.hide() });
    if (pages.subTab === "special") return ask(t("CONFIRM_ADD_HEADER_PAGE"), headerPage);
    if (pages.subTab === "templates") return ask(t("CONFIRM_ADD_TEMPLATE"), () => void this.#addTemplate(projectName));
    ask(t("CONFIRM_ADD_ARTICLE"), article);
  };

  async #addTemplate(projectName: string): Promise<void> {
    const { editor, trans } = this.host;
    await editor.initiateNewArticle(3);
    editor.editedContent = newTemplateBody(trans.t);
    this.host.isEditing = true;
    lsSet(LS.isEditingFor(projectName), "true");
  }

  /** The position of the home page in the site's articles (the first when there is none). */
  homeIndex(): number {
    const at = this.host.site.blogData.articles.findIndex((a) => a.article_type === 0);
    return at < 0 ? 0 : at;
  }
}
