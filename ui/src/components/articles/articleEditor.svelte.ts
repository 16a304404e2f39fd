// The page of the open article: its local draft and the banner that offers
// it back, the save, the publish and unpublish with their choice of
// publishing now, the deletion, and edits that come from the preview window.
import { followImagesMade } from "../../commands/articles";
import { hostSlot } from "../../lib/hostSlot";
import { WorkProgress } from "../../lib/workProgress.svelte";
import { WorkProgressLine } from "../shared/workProgress.svelte";
import { storedWithImagesLeftOut } from "../../lib/storedWithNote";
import { failureText } from "../../lib/failureText";
import { formatDateTime } from "../../lib/i18n/format";
import { calculateDiff, type ChangeEntry } from "../../editor/diff";
import { draftArticle, isSaveKey, SaveKeyGuard, valuesFromDraft } from "../../editor/editorState";
import type { ModalOptions } from "../../lib/modal.svelte";
import type { Trans } from "../../lib/trans.svelte";
import type { Article } from "../../lib/types";
import { Debouncer } from "../../stores/debounce";
import type { EditorStore, EditorTab } from "../../stores/editor.svelte";
import type { ArticleSite } from "../shared/articleSite";

const DRAFT_MS = 800;

/** A dialog's message with the note of a save that left an image out below it. */
const withNote = (message: string, note: string): string => (note ? `${message}\n\n${note}` : message);

export interface ArticleEditorHost {
  trans: Trans;
  toast: { show(text: string): void };
  modal: { show(options: ModalOptions): void; hide(): void };
  site: ArticleSite;
  editor: EditorStore;
  /** The editor's tab ("editor", "layout", "direct_html"); the save key is the layout editor's own on "layout". */
  activeEditorTab: EditorTab;
  readonly isSidebarCollapsed: boolean;
  toggleSidebar(): void;
  /** The dashboard style of the open site ("blog" shows no sidebar toggle). */
  readonly dashboardStyle: string;
  /** Reloads the first page of the article list. */
  reloadList(): void;
  /** Publishes the open site now, as it is stored, and waits for it; shows its own failures. */
  publishNow(): Promise<void>;
  /** Edits typed on the preview page reach `take` until the answered function is called. */
  listenPreviewEdits(take: (title: string, content: string) => void): () => void;
  /** Answers the preview window's requests (its save key runs `save`) until the answered function is called. */
  answerPreview(save: () => void): () => void;
}

export const articleEditorSlot = hostSlot<ArticleEditorHost>("article editor");

interface Draft { article: Article; timestamp: number }

export class ArticleEditorState {
  draft = $state<Draft | null>(null);
  showBanner = $state(false);
  diffShow = $state(false);
  diffTitle = $state("");
  diffDetails = $state<ChangeEntry[]>([]);
  diffConfirmLabel = $state("");
  diffConfirm = $state<(() => void) | undefined>(undefined);
  saving = $state(false);
  /** How many of the article's images the running save has made, with its time. */
  readonly imagesMade = new WorkProgress();
  readonly imagesMadeLine: WorkProgressLine;
  readonly #draftTimer = new Debouncer(DRAFT_MS);
  readonly #keyGuard = new SaveKeyGuard();

  constructor(readonly host: ArticleEditorHost) {
    this.imagesMadeLine = new WorkProgressLine(this.imagesMade, host.trans.t);
  }

  /** The held record of the open article; null while none is held. */
  get active(): Article | null {
    const { editor, site } = this.host;
    return site.blogData.articles.find((a) => a.id === editor.activeArticleId && a.article_type === editor.articleType) ?? null;
  }

  get backLabel(): string {
    const { t } = this.host.trans;
    const active = this.active;
    const list = active && Number(active.status) === 0 ? t("TAB_SUB_DRAFTS") : (active?.article_type ?? 1) !== 1 ? t("TAB_SUB_SPECIAL") : t("TAB_SUB_ARTICLES");
    return list + t("LABEL_BACK_TO_LIST_SUFFIX");
  }

  /** The banner's line about the held draft, its time in the interface's language; empty while none is held. */
  get draftNotice(): string {
    if (!this.draft) return "";
    const { t, lang } = this.host.trans;
    return t("LABEL_UNSAVED_BACKUP_EXISTS", { time: formatDateTime(this.draft.timestamp, lang) });
  }

  get showsSidebarToggle(): boolean {
    return this.host.dashboardStyle !== "blog";
  }

  writeDraft = (): void => {
    const { editor } = this.host;
    if (editor.articleLoading) return;
    const a = this.active;
    if (!a || a.id === 0) return;
    editor.saveBackup(a.id, draftArticle(editor, a));
  };

  /** An edit was made: the draft is written once typing pauses. */
  edited = (): void => this.#draftTimer.schedule(this.writeDraft);

  /** Offers the stored draft of the loaded article when it differs from the stored article; forgets one that does not. */
  checkDraft = (loaded: Article | null): void => {
    const { editor, trans } = this.host;
    if (!loaded || loaded.id === undefined || loaded.id === null) return;
    const stored = editor.loadBackup(loaded.id) as Draft | null;
    if (!stored?.article) {
      this.draft = null;
      this.showBanner = false;
      return;
    }
    if (calculateDiff(editor.originalArticle, stored.article, false, trans).length === 0) {
      editor.clearBackup(loaded.id);
      this.draft = null;
      this.showBanner = false;
      return;
    }
    this.draft = stored;
    this.showBanner = true;
  };

  restoreDraft = (): void => {
    const { editor } = this.host;
    if (!this.draft) return;
    Object.assign(editor, valuesFromDraft(this.draft.article));
    // The sidebar's terms live on the held record, not among the edited values.
    this.#holdTerms(this.draft.article.taxonomies);
    editor.area.show(editor.editedContent);
    this.showBanner = false;
    // Only the editor holds the draft now: nothing was saved or published.
    this.host.toast.show(this.host.trans.t("TOAST_DRAFT_RESTORED"));
  };

  showDraftDiff = (): void => {
    const { editor, trans } = this.host;
    if (!this.draft) return;
    this.diffTitle = trans.t("LABEL_DIFF_CONFIRM_TITLE");
    this.diffDetails = calculateDiff(editor.originalArticle, this.draft.article, false, trans);
    this.diffConfirmLabel = trans.t("LABEL_DIFF_CONFIRM_BTN");
    this.diffConfirm = this.restoreDraft;
    this.diffShow = true;
  };

  discardDraft = (): void => {
    const { editor } = this.host;
    const a = this.active;
    if (a) editor.clearBackup(a.id);
    const o = editor.originalArticle;
    editor.editedTitle = o?.title ?? "";
    editor.editedContent = o?.content ?? "";
    editor.editedTags = (o?.taxonomies?.tag ?? []).join(", ");
    editor.editedStatus = Number(o?.status ?? 1);
    this.#holdTerms(o?.taxonomies);
    editor.area.show(editor.editedContent);
    this.showBanner = false;
    this.draft = null;
    this.host.toast.show(this.host.trans.t("TOAST_DISCARD_BACKUP_SUCCESS"));
  };

  /** The held record of the open article with these terms; the list is replaced whole, so the sidebar redraws. */
  #holdTerms(taxonomies: Article["taxonomies"] | undefined): void {
    const { site } = this.host;
    const held = this.active;
    if (!held) return;
    const copy = JSON.parse(JSON.stringify(taxonomies ?? {}));
    site.blogData.articles = site.blogData.articles.map((a) => (a === held ? { ...a, taxonomies: copy } : a));
  }

  /**
   * Runs one save: answers false after showing a failure, else true, with the
   * note of an image the stored article left out (shown here after a plain
   * save; a publish says it with its choice).
   */
  async #store(publish: boolean): Promise<{ stored: boolean; note: string }> {
    const { editor, modal, trans } = this.host;
    if (!this.active) return { stored: false, note: "" };
    this.saving = true;
    this.imagesMade.begin();
    const stopCounting = await followImagesMade((made, total) => this.imagesMade.count(made, total, "images")).catch(() => () => {});
    try {
      await editor.saveArticle(editor, publish);
      return { stored: true, note: "" };
    } catch (error) {
      const message = failureText(error, trans.t);
      // An image left out still leaves the post stored: a success with a note.
      if (storedWithImagesLeftOut(error)) return { stored: true, note: message };
      modal.show({ title: trans.t("ALERT_SAVE_FAILED"), message, mode: "info", errorBlock: true, onClose: () => modal.hide() });
      return { stored: false, note: "" };
    } finally {
      stopCounting();
      this.imagesMade.end();
      this.saving = false;
    }
  }

  #showNote(note: string): void {
    const { modal, trans } = this.host;
    modal.show({ title: trans.t("ALERT_SAVED_WITHOUT_IMAGE"), message: note, mode: "info", errorBlock: true, onClose: () => modal.hide() });
  }

  save = async (): Promise<void> => {
    const { editor } = this.host;
    const { stored, note } = await this.#store(false);
    if (!stored) return;
    editor.editedStatus = Number(this.active?.status ?? editor.editedStatus);
    this.host.reloadList();
    if (note) this.#showNote(note);
    else this.host.toast.show(this.host.trans.t("SAVED_TEMPORARILY"));
  };

  /**
   * After a save that changed what is live: publish now, or keep the change
   * for a later publish. The article was just written: publishing now builds
   * the site from that, it does not write the article again.
   */
  #deployChoice(title: string, message: string): void {
    const { modal, toast, trans } = this.host;
    modal.show({
      title, message, mode: "deploy_choice",
      onConfirm: () => { modal.hide(); void this.host.publishNow(); },
      onDiscard: () => { modal.hide(); toast.show(trans.t("TOAST_SAVE_ONLY_SUCCESS")); },
      onClose: () => modal.hide(),
    });
  }

  deploy = async (): Promise<void> => {
    const { t } = this.host.trans;
    const { stored, note } = await this.#store(true);
    if (!stored) return;
    this.host.editor.editedStatus = 1;
    this.#deployChoice(t("TITLE_SAVE_AND_APPLY_SUCCESS"), withNote(t("MESSAGE_SAVE_AND_APPLY_SUCCESS"), note));
  };

  unpublish = async (): Promise<void> => {
    const { t } = this.host.trans;
    this.host.editor.editedStatus = 0;
    const { stored, note } = await this.#store(false);
    if (!stored) return;
    this.#deployChoice(t("TITLE_UNPUBLISH_SUCCESS"), withNote(t("MESSAGE_UNPUBLISH_SUCCESS"), note));
  };

  /** Asks, then deletes the open article (its address answers 404 at the next publish) and calls `leave`. */
  requestDelete = (leave: () => void): void => {
    const { modal, site, editor } = this.host;
    const { t } = this.host.trans;
    modal.show({
      title: t("MODAL_TITLE_DELETE_ARTICLE"), message: t("MODAL_MSG_DELETE_ARTICLE"), mode: "confirm", confirmLabel: t("BTN_CONFIRM"),
      onConfirm: () => {
        modal.hide();
        const a = this.active;
        if (!a) return;
        if (a.slug) {
          const pending = site.blogData.pending_404_slugs ?? [];
          if (!pending.includes(a.slug)) site.blogData.pending_404_slugs = [...pending, a.slug];
        }
        void editor.deleteArticle(a.id);
        leave();
      },
      onClose: () => modal.hide(),
    });
  };

  /** An edit made on the preview page becomes the editor's text. */
  takePreviewEdit = (title: string, content: string): void => {
    const { editor } = this.host;
    editor.editedTitle = title.trim();
    editor.editedContent = content.trim();
    this.#draftTimer.schedule(this.writeDraft);
    editor.area.show(editor.editedContent);
  };

  /** Ctrl+S or Cmd+S saves, at most once a second, except on the layout tab (whose editor saves itself). */
  onKey = (e: KeyboardEvent): void => {
    if (!isSaveKey(e) || this.host.activeEditorTab === "layout") return;
    e.preventDefault();
    if (this.#keyGuard.accept(Date.now())) void this.save();
  };

  /** Starts hearing loads and the preview window; answers the function that stops all of it. */
  start = (): (() => void) => {
    const { editor } = this.host;
    const stopLoads = editor.area.onArticleLoaded(this.checkDraft);
    if (editor.originalArticle) this.checkDraft(editor.originalArticle);
    const stopEdits = this.host.listenPreviewEdits(this.takePreviewEdit);
    const stopAnswers = this.host.answerPreview(() => void this.save());
    return () => {
      stopLoads();
      stopEdits();
      stopAnswers();
      this.#draftTimer.cancel();
    };
  };
}
