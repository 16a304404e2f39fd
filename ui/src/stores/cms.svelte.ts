// The interface's one store of the open site: the site session (which site
// is open, its data, its tabs and saves), with the session, editor,
// appearance, progress and list-page sub-stores beside it, which the views'
// hosts and the workflows use directly. Workflows that other modules own are
// reached through `services` (see `cmsServices.ts`), so the store can be
// tested with fakes; the publish is the workflows' own (`SitePublisher`).
import { invoke } from "../lib/bridge";
import { writingTemplateStore } from "../commands/templateTexts";
import { shownSiteAddress } from "../lib/siteAddress";
import { getInitialBlogData } from "../lib/defaults";
import { LS, lsGet, lsRemove, lsRemovePrefix, lsSet } from "../lib/storage";
import type { Article, BlogData, LayoutConfig } from "../lib/types";
import { modal } from "../lib/modal.svelte";
import { toast } from "../lib/toast.svelte";
import { trans } from "../lib/trans.svelte";
import { Debouncer } from "./debounce";
import { SaveQueue } from "./saveQueue";
import { rememberedFilter, rememberedTab, rememberTab, type Tab } from "./dashboardTabs";
import { activeTaxonomiesOf, type ActiveTaxonomy } from "./activeTaxonomies";
import { createSite, deleteLocalCopy, deleteSite, logOut, refreshLocalProjects } from "./siteLifecycle";
import { defaultServices, type CmsServices } from "./cmsServices";
import {
  completedSiteSettings, DEFAULT_EDITOR_CONFIG, emptyBlogData, readArticles, readDeployedStatuses, readEditorConfig, readStoredLayout,
  withMetadata, withStoredLayout, type EditorConfig,
} from "./siteOpening";
import { EditorStore, deepCopy, type EditorTab } from "./editor.svelte";
import { SessionStore } from "./session.svelte";
import { AiWindowStore } from "./aiWindow.svelte";
import { AppearanceStore } from "./appearance.svelte";
import { SiteProgressStore } from "./progress.svelte";
import { ArticlePagesStore } from "./articlePages.svelte";
import { shownStatus, statusText, type StatusLine } from "../lib/statusLine";

export { WORKERS_DOMAIN as WORKERS_DEFAULT_DOMAIN } from "../lib/siteAddress";
export const SAVE_DELAY_MS = 1500;
export { PAGE_SIZE, type SubTab, type CompareEntry } from "./articlePages.svelte";
export { DEFAULT_SITE_BODY_FONT, type EditorConfig } from "./siteOpening";
export type { CmsServices } from "./cmsServices";

export type { Tab } from "./dashboardTabs";

export class CmsStore {
  readonly shell = { trans, toast, modal };
  services: CmsServices = defaultServices();

  #statusLine = $state.raw<StatusLine>("");

  /** The status line as shown now, in the current language. */
  get status(): string {
    return shownStatus(this.#statusLine, trans.t);
  }

  /** Free text for the status line (a backend's message): shown as it is, in any language. */
  set status(text: string) {
    this.#statusLine = text;
  }

  /** What the status line holds; catalogue texts in it follow a language switch. */
  get statusLine(): StatusLine {
    return this.#statusLine;
  }

  set statusLine(line: StatusLine) {
    this.#statusLine = line;
  }

  deploying = $state(false);
  blogUrl = $state("");
  /**
   * The timestamp of the past generation shown read-only, "" while the site's
   * own data is open; opening or closing a site leaves the past generation.
   */
  browsedGeneration = $state("");
  showManualSubdomainInput = $state(false);
  selectedProjectName = $state("");
  // The site's articles (ten thousand on a large site, as an index without
  // bodies until one is opened) are held beside the deep state of the site
  // data, in one signal: the list's counts, the change mark and the editor's
  // lookups read every article, and a deep proxy would make and follow a
  // signal for each field of each. The list is always replaced whole, never
  // changed in place.
  #articles = $state.raw<Article[]>([]);
  #blogData = $state<BlogData>(this.#withHeldArticles(emptyBlogData()));

  get blogData(): BlogData {
    return this.#blogData;
  }

  set blogData(data: BlogData) {
    this.#blogData = this.#withHeldArticles(data);
  }

  #withHeldArticles(data: BlogData): BlogData {
    const { articles, ...rest } = data;
    this.#articles = articles ?? [];
    // The deep state leaves accessor properties to their own get and set.
    return Object.defineProperty(rest as BlogData, "articles", {
      enumerable: true,
      configurable: true,
      get: () => this.#articles,
      set: (list: Article[]) => (this.#articles = list),
    });
  }
  // Replaced whole, never changed in place: a site of many articles reads it
  // once per article in the list's counts, and a deep proxy would make a
  // signal for every id looked up.
  deployedStatuses = $state.raw<Record<string, number>>({});
  activeTaxonomies = $state<ActiveTaxonomy[]>([]);
  editorConfig = $state<EditorConfig>({ ...DEFAULT_EDITOR_CONFIG });
  templatesCache = $state<Record<string, string>>({});
  isCacheLoaded = $state(false);
  templatesList = $state<string[]>([]);
  activeTab = $state<Tab>("list");
  activeEditorTab = $state<EditorTab>("editor");
  isEditing = $state(lsGet(LS.isEditing) === "true");
  editMode = $state(lsGet(LS.editMode) ?? "visual");
  isSidebarCollapsed = $state(lsGet(LS.sidebarCollapsed) === "true");
  selectedFontId = $state(lsGet(LS.selectedFontId) ?? "default");
  previewWorkingLayout = $state<LayoutConfig | null>(null);

  readonly aiWindow = new AiWindowStore();
  readonly appearance = new AppearanceStore(() => this.selectedProjectName, () => trans.lang);
  readonly progress = new SiteProgressStore();
  readonly pages: ArticlePagesStore = new ArticlePagesStore(this.#pagesSource());
  readonly session: SessionStore = new SessionStore(this);
  readonly editor: EditorStore = new EditorStore(this);
  readonly #save = new Debouncer(SAVE_DELAY_MS);

  handleLogout = (): Promise<void> => logOut(this);

  // ---- the list's pages and their comparison with the published copy --------
  #pagesSource() {
    const cms = this;
    return {
      get site() { return cms.selectedProjectName; },
      get deployedStatuses() { return cms.deployedStatuses; },
      get heldArticles() { return cms.browsedGeneration ? cms.blogData.articles : null; },
      set deployedStatuses(statuses: Record<string, number>) { cms.deployedStatuses = statuses; },
      fetchArticlesCount: (site: string, articleType: number, status: number | null) => cms.services.fetchArticlesCount(site, articleType, status),
      fetchArticlesPaged: (site: string, articleType: number, status: number | null, limit: number, page: number) =>
        cms.services.fetchArticlesPaged(site, articleType, status, limit, page),
    };
  }

  // ---- site session ----------------------------------------------------------
  siteAddress(name: string): string {
    return shownSiteAddress(name, this.session);
  }

  /** The stored subdomain replaces the open site's address at once. */
  subdomainChanged = (): void => {
    if (this.selectedProjectName) this.blogUrl = this.siteAddress(this.selectedProjectName);
  };

  #select(name: string): void {
    this.selectedProjectName = name;
    lsSet(LS.selectedProject, name);
  }

  #noActiveArticle(): void {
    this.editor.activeArticleId = -1;
    this.editor.originalArticle = null;
  }

  /** Opens the remembered article of a site when it is among `articles`. */
  async #restoreEditing(name: string, articles: Article[], forgetOnMiss: boolean): Promise<void> {
    const idText = lsGet(LS.activeArticleIdFor(name));
    if (lsGet(LS.isEditingFor(name)) === "true" && idText !== null) {
      const id = parseInt(idText, 10);
      const type = parseInt(lsGet(LS.articleTypeFor(name)) ?? "1", 10);
      if (articles.some((a) => a.id === id && a.article_type === type)) {
        await this.editor.setActiveArticle(id, type);
        return;
      }
    }
    this.#noActiveArticle();
    this.isEditing = false;
    if (forgetOnMiss) {
      lsRemove(LS.isEditingFor(name));
      lsRemove(LS.activeArticleIdFor(name));
      lsRemove(LS.articleTypeFor(name));
    }
  }

  /**
   * Opens a site. Once its database is prepared, its stored parts are read
   * together, and applied in this order because each builds on the one
   * before: the layout overlays the metadata's defaults, the articles are
   * built against the finished layout, and the editing state needs the articles.
   */
  selectProject = async (name: string): Promise<void> => {
    this.#resetSession();
    try {
      await invoke("initialize_project_database_api", { projectName: name });
      const metaRead = invoke<Record<string, unknown> | null>("load_project_metadata_api", { projectName: name });
      const layoutRead = readStoredLayout(name);
      const editorConfigRead = readEditorConfig(name);
      const statusesRead = readDeployedStatuses(name);
      const articlesRead = readArticles(name, (site) => this.services.fetchAllArticles(site));
      const meta = await metaRead;
      if (!meta) {
        await this.#openWithoutStoredData(name);
        return;
      }
      // The list's first page, when the list is what the dashboard will show.
      if (rememberedTab(name) === "list") this.pages.readFirstPageEarly(name, rememberedFilter(name) ?? this.pages.subTab);
      this.blogData = withMetadata(this.blogData, meta, trans.lang);
      this.blogData.layout = withStoredLayout(this.blogData.layout as LayoutConfig, await layoutRead);
      this.updateActiveTaxonomies();
      this.blogData.custom_site_data = completedSiteSettings(this.blogData.custom_site_data);
      const editorConfig = await editorConfigRead;
      if (editorConfig) this.editorConfig = editorConfig;
      this.deployedStatuses = await statusesRead;
      this.blogUrl = this.siteAddress(name);
      this.status = "";
      const articles = await articlesRead;
      this.blogData.articles = articles.rows;
      if (articles.failure !== null) this.statusLine = [statusText("ALERT_PROJECT_LOAD_ERROR_PREFIX"), articles.failure];
      this.#select(name);
      await this.services.media.cacheProjectAssets?.();
      await this.#restoreEditing(name, this.blogData.articles, false);
    } catch (error) {
      this.statusLine = [statusText("ALERT_PROJECT_LOAD_ERROR_PREFIX"), String(error)];
      this.#select(name);
      this.#noActiveArticle();
    }
  };

  #resetSession(): void {
    this.status = "";
    this.browsedGeneration = "";
    this.blogUrl = "";
    this.showManualSubdomainInput = false;
    this.blogData = { project_id: 0, site_title: "", site_description: "", pending_404_slugs: [], layouts: {}, custom_site_data: {}, articles: [] };
    this.#noActiveArticle();
    this.pages.reset();
  }

  /** A site folder with no stored data starts from a new site's data. */
  async #openWithoutStoredData(name: string): Promise<void> {
    this.blogData = getInitialBlogData(name, trans.lang);
    this.#select(name);
    await this.saveBlogDataToDisk(true);
    const articles = this.blogData.articles;
    for (const article of articles) await invoke("save_article_and_assets_api", { projectName: name, article });
    this.blogData.articles = [];
    this.blogUrl = this.siteAddress(name);
    this.status = "";
    await this.#restoreEditing(name, articles, true);
  }

  /** Closes the open site and forgets its editing keys. */
  closeProject = (): void => {
    const site = this.selectedProjectName;
    this.selectedProjectName = "";
    this.browsedGeneration = "";
    // The site's last status (a failed publish, say) does not belong to the portal.
    this.status = "";
    this.isEditing = false;
    this.#noActiveArticle();
    lsRemove(LS.selectedProject);
    if (site) {
      lsRemove(LS.isEditingFor(site));
      lsRemove(LS.activeArticleIdFor(site));
      lsRemove(LS.articleTypeFor(site));
    }
  };

  readonly #saves = new SaveQueue();

  #queueSave(): Promise<void> {
    return this.#saves.run(() => this.services.saveSiteData(this));
  }

  saveBlogDataToDisk = async (immediate = false): Promise<void> => {
    if (!this.selectedProjectName) return;
    this.updateActiveTaxonomies();
    this.#save.cancel();
    const run = async () => {
      try {
        await this.#queueSave();
      } catch (error) {
        console.error("[Save] Site data not saved:", error);
      }
    };
    if (immediate) await run();
    else this.#save.schedule(() => void run());
  };

  /** Saves at once (after any save in flight); rejects with the failure so that callers can report it. */
  saveBlogDataNow = async (): Promise<void> => {
    if (!this.selectedProjectName) return;
    this.updateActiveTaxonomies();
    this.#save.cancel();
    await this.#queueSave();
  };

  get savePending(): boolean {
    return this.#save.pending;
  }

  updateActiveTaxonomies = (): void => {
    this.activeTaxonomies = activeTaxonomiesOf(this.blogData.layout, trans.t("LABEL_TAG_REASON"));
  };

  changeTab = async (tab: Tab): Promise<void> => {
    const returning = tab === "list" && this.activeTab !== "list";
    this.activeTab = tab;
    const site = this.selectedProjectName;
    if (site) rememberTab(site, tab);
    if (tab === "list") {
      // The list stays mounted behind the other tabs: coming back reads the
      // page it showed again (the rows may have changed meanwhile), and
      // choosing the list while on it starts from page 1.
      await this.pages.loadArticlesPage(returning ? Math.min(this.pages.currentPage, this.pages.totalPages) : 1);
      return;
    }
    this.#noActiveArticle();
    this.isEditing = false;
    if (site) lsRemove(LS.isEditingFor(site));
  };

  /** Restores the site's stored filter, then its stored tab (or "list"). */
  restoreDashboardTabs = async (): Promise<void> => {
    const site = this.selectedProjectName;
    if (!site) return;
    const filter = rememberedFilter(site);
    if (filter) this.pages.subTab = filter;
    try {
      await this.changeTab(rememberedTab(site));
    } finally {
      // The first page read while the site opened is for this first showing only.
      this.pages.forgetEarlyRead();
    }
  };

  loadAllTemplates = async (): Promise<void> => {
    try {
      const { cache, raw } = await this.services.collectTemplates();
      this.templatesCache = cache;
      this.isCacheLoaded = true;
      lsRemovePrefix(LS.presetUiPrefix);
      await writingTemplateStore(() => invoke("sync_internal_templates_to_db", { templates: raw }));
    } catch (error) {
      this.status = `[Templates] Loading or synchronising templates failed: ${String(error)}`;
    }
  };

  saveEditorConfig = async (): Promise<void> => {
    try {
      await invoke("save_project_editor_config_api", { projectName: this.selectedProjectName, configJson: JSON.stringify(this.editorConfig) });
    } catch (error) {
      console.error("[Editor] Settings not saved:", error);
    }
  };

  toggleSidebar = (): void => {
    this.isSidebarCollapsed = !this.isSidebarCollapsed;
    lsSet(LS.sidebarCollapsed, this.isSidebarCollapsed ? "true" : "false");
  };

  handleCreateProject = (name: string, columns: number, theme: string, siteTitle: string, dashboardStyle = "wordpress"): Promise<void> =>
    createSite(this, { name, columns, theme, siteTitle, dashboardStyle });
  handleDeleteProject = (name: string): Promise<void> => deleteSite(this, name);
  deleteLocalGarbageOnly = (name: string): Promise<void> => deleteLocalCopy(this, name);
  refreshLocalProjects = (silent = false): Promise<void> => refreshLocalProjects(this, silent);

  /** Opens an article from the dashboard and remembers that it is being edited. */
  openArticle = async (id: number, type = 1): Promise<void> => {
    await this.editor.setActiveArticle(id, type);
    this.isEditing = true;
    lsSet(LS.isEditingFor(this.selectedProjectName), "true");
  };

  addArticle = async (type: number): Promise<void> => {
    await this.editor.initiateNewArticle(type);
    this.isEditing = true;
    lsSet(LS.isEditingFor(this.selectedProjectName), "true");
  };

  /**
   * A site's change marks: the site data or any article, of the site's held
   * list or of the list's page, whose rows carry the comparison with the
   * published copy made after each save.
   */
  get hasPendingChanges(): boolean {
    const changed = (a: Article) => this.pages.isArticleChanged(a);
    return !!this.blogData.is_changed || this.blogData.articles.some(changed) || this.pages.articlesList.some(changed);
  }
}

export const cms = new CmsStore();
export { deepCopy };
