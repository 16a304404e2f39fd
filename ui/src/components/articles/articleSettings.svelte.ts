// The editor's sidebar: the publish menu's target, the slug and its live
// address, the terms of each taxonomy with their suggestions and clean-up,
// the excerpt written by the AI service, templates saved and loaded, the
// thumbnail, and the editor's display settings.
import { hostSlot } from "../../lib/hostSlot";
import { deleteTaxonomyTerms, saveArticleRecord, taxonomyTermNames, taxonomyTermsUsage, type TermUsage } from "../../commands/articles";
import { fetchArticlesPaged } from "../../editor/articleLoaders";
import { addTerm, cleanSlug, excerptFromAnswer, liveAddress, removeTermAt, slugOwner, templateRecord, termFromInput } from "../../editor/sidebarRules";
import { todayUtc } from "../../lib/dates";
import type { Trans } from "../../lib/trans.svelte";
import type { Article } from "../../lib/types";
import type { EditorConfig } from "../../stores/cms.svelte";
import type { EditorStore } from "../../stores/editor.svelte";
import type { ArticleSite } from "../shared/articleSite";

/** The AI service as the sidebar uses it; it may be missing or not ready. */
export interface ExcerptWriter {
  init?(): unknown;
  generateText?(prompt: string, system: string, history: unknown[]): Promise<string>;
  getExcerptSummarizerSystemPrompt?(): string;
}

export interface ArticleSettingsHost {
  trans: Trans;
  toast: { show(text: string): void };
  site: ArticleSite;
  editor: EditorStore;
  readonly activeTaxonomies: { id: string; label: string }[];
  /** The editor's font and line height, changed in place by the sidebar's fields. */
  readonly editorConfig: EditorConfig;
  saveEditorConfig(): Promise<void>;
  /** Reads the templates again (after the AI block creator stored one). */
  loadAllTemplates(): Promise<void>;
  aiService(): ExcerptWriter | undefined;
  /** Whether the last publish holds the article as a public page, so that its address is out there. */
  isLive(articleId: number): boolean;
}

export const articleSettingsSlot = hostSlot<ArticleSettingsHost>("article settings");

export interface TermCleanup { taxonomy: string; loading: boolean; rows: TermUsage[]; picked: number[] }

export class ArticleSettingsState {
  slugLocked = $state(true);
  menuOpen = $state(false);
  typed = $state<Record<string, string>>({});
  suggestions = $state<Record<string, string[]>>({});
  generating = $state(false);
  templates = $state<Article[] | null>(null);
  cleanup = $state<TermCleanup | null>(null);
  workspace = $state<"article" | "article_block" | null>(null);
  // Terms are edited on the stored article; a counter redraws the chips.
  #termsRevision = $state(0);

  constructor(readonly host: ArticleSettingsHost) {}

  #site(): string {
    return this.host.site.selectedProjectName;
  }

  loadSuggestions = async (): Promise<void> => {
    const out: Record<string, string[]> = {};
    for (const tax of this.host.activeTaxonomies) {
      try {
        const names = await taxonomyTermNames(this.#site(), tax.id);
        if (names) out[tax.id] = names;
      } catch (error) {
        console.error("[Sidebar] Terms of", tax.id, "not readable:", error);
      }
    }
    this.suggestions = out;
  };

  /** Reads the suggestions and readies the AI service. */
  start = (): void => {
    void this.loadSuggestions();
    try { this.host.aiService()?.init?.(); } catch (error) { console.warn("[Sidebar] AI service not ready:", error); }
  };

  // Only a published page has links that a new slug could break.
  unlockSlug = (): void => {
    if (!this.host.isLive(this.host.editor.activeArticleId) || confirm(this.host.trans.t("SLUG_CHANGE_WARNING"))) this.slugLocked = false;
  };

  /**
   * The typed slug in its address form, once the field is left. A slug that
   * holds nothing usable gives way to the article's stored one.
   */
  tidySlug = (active: Article | null): void => {
    const editor = this.host.editor;
    editor.editedSlug = cleanSlug(editor.editedSlug) || (active?.slug ?? "");
  };

  /** The title of the other article that already has the edited slug; null when it is free. */
  slugTakenBy(active: Article | null): string | null {
    const articles = this.host.site.blogData.articles.filter((a) => a.article_type !== 3);
    const owner = slugOwner(articles, this.host.editor.editedSlug, active?.id ?? null);
    return owner ? owner.title || this.host.editor.editedSlug : null;
  }

  copyLiveAddress = async (): Promise<void> => {
    const { site, editor, toast } = this.host;
    const { t } = this.host.trans;
    const url = liveAddress(String(site.blogData.custom_site_data?.CUSTOM_DOMAIN ?? ""), site.selectedProjectName, site.subdomain, editor.editedSlug);
    if (!url) {
      alert(t("ALERT_DOMAIN_NOT_CONFIGURED"));
      return;
    }
    try {
      await navigator.clipboard.writeText(url);
      toast.show(t("TOAST_COPIED_SIMPLE"));
    } catch {
      alert(t("ALERT_COPY_FAILED"));
    }
  };

  onTermKey = (e: KeyboardEvent, active: Article | null, taxonomyId: string): void => {
    if (e.key !== "Enter" && e.key !== ",") return;
    e.preventDefault();
    const term = termFromInput(this.typed[taxonomyId] ?? "");
    this.typed = { ...this.typed, [taxonomyId]: "" };
    if (!active || term === "") return;
    if (addTerm(active, taxonomyId, term)) {
      this.#termsRevision += 1;
      if (taxonomyId === "tag") this.host.editor.editedTags = (active.taxonomies?.tag ?? []).join(", ");
      void this.loadSuggestions();
    }
  };

  removeTerm = (active: Article | null, taxonomyId: string, index: number): void => {
    if (!active) return;
    removeTermAt(active, taxonomyId, index);
    if (taxonomyId === "tag") this.host.editor.editedTags = (active.taxonomies?.tag ?? []).join(", ");
    this.#termsRevision += 1;
  };

  termsOf(active: Article | null, taxonomyId: string): string[] {
    void this.#termsRevision;
    return active?.taxonomies?.[taxonomyId] ?? [];
  }

  /** Asks the AI service for the excerpt; `shown` runs once the new text is in. */
  generateExcerpt = async (shown: () => Promise<void>): Promise<void> => {
    const { editor, toast } = this.host;
    const { t } = this.host.trans;
    if (this.generating || editor.editedContent.trim() === "") return;
    this.generating = true;
    try {
      const service = this.host.aiService();
      if (!service?.generateText) throw new Error(t("MSG_FEATURE_NOT_AVAILABLE"));
      const answer = await service.generateText(`[HTML Content]:\n${editor.editedContent}`, service.getExcerptSummarizerSystemPrompt?.() ?? "", []);
      const text = excerptFromAnswer(String(answer ?? ""));
      if (text) {
        editor.editedExcerpt = text;
        await shown();
        toast.show(t("TOAST_AI_GENERATE_SUCCESS"));
      }
    } catch (error) {
      alert(t("ALERT_AI_GENERATE_FAILED") + String(error instanceof Error ? error.message : error));
    } finally {
      this.generating = false;
    }
  };

  saveAsTemplate = async (active: Article | null): Promise<void> => {
    const { editor, toast } = this.host;
    const { t } = this.host.trans;
    const name = prompt(t("PROMPT_NEW_PRESET_NAME"), editor.editedTitle);
    if (name === null || name.trim() === "") return;
    let id: number;
    try {
      id = await editor.generateNextArticleId();
    } catch (error) {
      alert(String(error));
      return;
    }
    const record = templateRecord({
      id, name, content: editor.editedContent, excerpt: editor.editedExcerpt, tags: editor.editedTags,
      commentsLoadOnClick: editor.editedCommentsLoadOnClick, noThumbnail: editor.editedNoThumbnail, thumbnailSource: editor.editedThumbnailSource,
      customTheme: editor.editedCustomTheme, isDirectHtml: editor.editedIsDirectHtml, directHtml: editor.editedDirectHtml, active, today: todayUtc(),
    });
    try {
      await saveArticleRecord(this.#site(), record);
      toast.show(t("TOAST_BLOCK_CREATED_SUCCESS", { id: record.title }));
    } catch (error) {
      alert(String(error));
    }
  };

  openTemplates = async (): Promise<void> => {
    try {
      this.templates = await fetchArticlesPaged(this.#site(), 3, null, 100, 1);
    } catch (error) {
      console.error("[Sidebar] Templates not listed:", error);
    }
  };

  /**
   * Lays a template over the edited values. The list's rows lack the direct
   * HTML, page theme and layout, so the template is read whole first; when it
   * cannot be read, the error is shown and nothing changes. The article takes
   * the template's own layout, or none.
   */
  loadTemplate = async (active: Article | null, row: Article): Promise<void> => {
    const { editor, site, toast } = this.host;
    const { t } = this.host.trans;
    if (!confirm(t("CONFIRM_DISCARD_CHANGES"))) return;
    let template: Article;
    try {
      template = await editor.completeArticle({ id: row.id, slug: row.slug, title: row.title, article_type: row.article_type, index_only: true } as Article);
    } catch (error) {
      console.error("[Sidebar] Template not readable:", error);
      alert(String(error instanceof Error ? error.message : error));
      return;
    }
    editor.editedTitle = template.title;
    editor.editedContent = template.content;
    editor.editedExcerpt = template.excerpt ?? "";
    editor.editedTags = (template.taxonomies?.tag ?? []).join(", ");
    editor.editedThumbnailSource = template.thumbnail_source ?? "";
    editor.editedNoThumbnail = !!template.no_thumbnail;
    editor.editedCustomTheme = template.custom_theme ?? "";
    editor.editedIsDirectHtml = !!template.is_direct_html;
    editor.editedDirectHtml = template.direct_html ?? "";
    editor.editedCommentsLoadOnClick = template.comments_load_on_click !== false;
    if (active) {
      const layout = template.layout ? JSON.parse(JSON.stringify(template.layout)) : null;
      const fields = { use_custom_layout: template.use_custom_layout && layout ? 1 : 0, layout };
      // The site's article list is replaced, never changed in place: views follow the list.
      site.blogData.articles = site.blogData.articles.map((a) => (a.id === active.id && a.article_type === active.article_type ? { ...a, ...fields } : a));
    }
    editor.area.show(template.content);
    this.templates = null;
    toast.show(t("TOAST_WORKSPACE_APPLIED"));
  };

  openCleanup = async (taxonomyId: string): Promise<void> => {
    this.cleanup = { taxonomy: taxonomyId, loading: true, rows: [], picked: [] };
    let rows: TermUsage[] = [];
    try {
      rows = await taxonomyTermsUsage(this.#site(), taxonomyId);
    } catch (error) {
      console.error("[Sidebar] Term usage not readable:", error);
    }
    if (this.cleanup?.taxonomy === taxonomyId) this.cleanup = { ...this.cleanup, loading: false, rows };
  };

  pickTerm = (id: number, on: boolean): void => {
    const cleanup = this.cleanup;
    if (!cleanup) return;
    this.cleanup = { ...cleanup, picked: on ? [...cleanup.picked, id] : cleanup.picked.filter((x) => x !== id) };
  };

  deletePickedTerms = async (): Promise<void> => {
    const { t } = this.host.trans;
    const cleanup = this.cleanup;
    if (!cleanup || cleanup.picked.length === 0 || !confirm(t("CONFIRM_DELETE_SELECTED_TERMS"))) return;
    try {
      await deleteTaxonomyTerms(this.#site(), cleanup.picked);
      this.host.toast.show(t("TOAST_TAXONOMY_CLEANED"));
      await this.openCleanup(cleanup.taxonomy);
      await this.loadSuggestions();
    } catch (error) {
      alert(t("ALERT_DELETE_FAILED") + String(error));
    }
  };

  /**
   * The image chosen in the library (or imported through it) becomes the
   * thumbnail under its asset hash, the name the pages resolve; an emptied
   * choice drops the thumbnail and both of its size variants.
   */
  thumbnailChosen = (fileName: string): void => {
    const { editor } = this.host;
    if (fileName === "") {
      editor.editedThumbnailSource = "";
      editor.editedThumbnailFileNameLarge = null;
      editor.editedThumbnailFileNameSmall = null;
      return;
    }
    editor.editedThumbnailSource = fileName.split(".")[0];
  };

  /** What the AI workspace made: the article's new body, or a stored block (the templates are read again). */
  applyWorkspace = (text: string): void => {
    const { editor, toast } = this.host;
    if (this.workspace === "article") {
      editor.editedContent = text;
      editor.area.show(text);
      toast.show(this.host.trans.t("TOAST_WORKSPACE_APPLIED"));
    } else {
      // The new block is offered in the open editor's chooser once the templates are stored.
      void this.host.loadAllTemplates().then(() => editor.area.reloadPresets());
    }
  };
}
