// The interface's one store of the open site, with the session and editor
// sub-stores. Workflows that other modules own (creating and deleting sites,
// the site-data save pipeline, list loaders, templates, media) are reached
// through `services`, so the store can be tested with fakes; the publish is
// the workflows' own (`SitePublisher`).
import { invoke } from "../lib/bridge";
import { writingTemplateStore } from "../commands/templateTexts";
import { shownSiteAddress } from "../lib/siteAddress";
import { getInitialBlogData } from "../lib/defaults";
import { LS, lsGet, lsRemove, lsRemovePrefix, lsSet } from "../lib/storage";
import type { Article, BlogData, LayoutConfig } from "../lib/types";
import { modal } from "../lib/modal.svelte";
import { toast } from "../lib/toast.svelte";
import { trans } from "../lib/trans.svelte";
import { collectTemplates } from "../site/templateStore";
import { fetchAllArticles, fetchArticleIndex } from "../editor/articleLoaders";
import { Debouncer } from "./debounce";
import { deleteLocalGarbageWorkflow } from "./localCleanUp";
import { saveSiteDataWorkflow, type SiteDataHost } from "./siteDataSave";
import { EditorStore, deepCopy, overlayLayout, type EditorMedia, type EditorTab } from "./editor.svelte";
import { SessionStore } from "./session.svelte";
import { AiWindowStore } from "./aiWindow.svelte";
import { AppearanceStore } from "./appearance.svelte";
import { SiteProgressStore } from "./progress.svelte";
import { ArticlePagesStore, type SubTab } from "./articlePages.svelte";
import { shownStatus, statusText, type StatusLine } from "../lib/statusLine";

export { WORKERS_DOMAIN as WORKERS_DEFAULT_DOMAIN } from "../lib/siteAddress";
export const SAVE_DELAY_MS = 1500;
export { PAGE_SIZE, type SubTab, type CompareEntry } from "./articlePages.svelte";
export const DEFAULT_SITE_BODY_FONT = "-apple-system, BlinkMacSystemFont, 'Segoe UI', Roboto";

export type Tab = "list" | "layout" | "themes" | "blocks_tab" | "settings" | "contacts" | "design";
const DESIGN_TABS: readonly string[] = ["layout", "themes", "blocks_tab"];

export interface EditorConfig { fontSize: number; lineHeight: number; fontId: string }
const DEFAULT_EDITOR_CONFIG: EditorConfig = { fontSize: 16, lineHeight: 1.75, fontId: "default" };


export interface CmsServices {
  saveSiteData(host: SiteDataHost): Promise<void>;
  createSite(cms: CmsStore, args: { name: string; columns: number; theme: string; siteTitle: string; dashboardStyle: string }): Promise<{ status: StatusLine; name: string; url: string }>;
  deleteSite(cms: CmsStore, name: string): Promise<StatusLine | null>;
  deleteLocalGarbage(name: string): Promise<boolean>;
  buildArticlesWithLayout(articles: unknown[], blogData: BlogData, blockInstances: unknown[]): Article[];
  fetchAllArticles(site: string): Promise<Article[]>;
  fetchArticlesCount(site: string, articleType: number, status: number | null): Promise<number>;
  fetchArticlesPaged(site: string, articleType: number, status: number | null, limit: number, page: number): Promise<Article[]>;
  collectTemplates(): Promise<{ cache: Record<string, string>; raw: unknown[] }>;
  media: EditorMedia & {
    init?(): Promise<void>;
    cacheProjectAssets?(): Promise<void>;
  };
}

const notConnected = (what: string) => () => Promise.reject(`${what} is not available in this build.`);

/** All rows of a table of the global database (the custom templates and blocks). */
async function readGlobalTable(tableName: "custom_templates" | "block_types"): Promise<unknown[]> {
  const answer = await invoke<{ rows?: unknown[] } | null>("get_local_db_table_data", {
    name: "global", tableName, dbType: "global", limit: null, offset: null,
  });
  return Array.isArray(answer?.rows) ? answer.rows : [];
}

/** Defaults until the owning modules register themselves. */
function defaultServices(): CmsServices {
  return {
    saveSiteData: saveSiteDataWorkflow,
    createSite: notConnected("The site creation workflow"),
    deleteSite: notConnected("The site deletion workflow"),
    deleteLocalGarbage: async (name) => (await deleteLocalGarbageWorkflow(trans, name)) !== "",
    buildArticlesWithLayout: (articles) => articles as Article[],
    fetchAllArticles,
    fetchArticlesCount: async () => 0,
    fetchArticlesPaged: async () => [],
    collectTemplates: async () => {
      // The built-in texts are a large part of the bundle; loading them apart
      // lets the first view draw before they arrive.
      const { BUILTIN_TEMPLATES } = await import("../templates");
      const { cache, rawList } = await collectTemplates(BUILTIN_TEMPLATES, readGlobalTable);
      return { cache, raw: rawList };
    },
    media: {},
  };
}

function emptyBlogData(): BlogData {
  return {
    project_id: 0, site_title: "", site_meta_description: "", header_logo: "", header_banner: "", adsense_code: "",
    header_logo_font: "", header_logo_color: "", header_logo_size: "", header_logo_custom_css: "",
    header_logo_custom_html: "", footer_custom_text: "", header_logo_manual_edit: false,
    layouts: {}, custom_site_data: {}, articles: [],
  };
}

function parseJsonObject(text: unknown): Record<string, unknown> | null {
  if (typeof text !== "string" || text.trim() === "") return null;
  try {
    const v = JSON.parse(text);
    return v && typeof v === "object" && !Array.isArray(v) ? v : null;
  } catch {
    return null;
  }
}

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
  activeTaxonomies = $state<{ id: string; label: string }[]>([]);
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

  handleLogout = async (): Promise<void> => {
    if (!confirm(trans.t("CONFIRM_LOGOUT"))) return;
    toast.showProgress(trans.t("TOAST_LOGGING_OUT"));
    try {
      await this.session.executeLogout();
      this.session.accessToken = "";
      this.session.accounts = [];
      this.session.selectedAccountId = "";
      // Without a login no site is running: the local sites are sorted again
      // as at a start without login, so none is left under the running ones.
      this.session.cloudWorkers = [];
      this.session.filterProjectsByAccount();
      this.closeProject();
      this.blogData = { ...emptyBlogData(), site_title: "", articles: [] };
      this.blogUrl = "";
      this.statusLine = statusText("NOT_LOGGED_IN_STATUS");
      for (const key of [LS.accounts, LS.selectedAccountId, LS.workers, LS.selectedProject]) lsRemove(key);
    } catch (error) {
      this.statusLine = [statusText("LOGOUT_ERROR_PREFIX"), String(error)];
    } finally {
      toast.hide();
    }
  };

  // ---- appearance ----------------------------------------------------------
  get dashboardStyle(): string { return this.appearance.dashboardStyle; }
  setDashboardStyle(style: string): void { this.appearance.setDashboardStyle(style); }
  get appThemeColor(): string { return this.appearance.themeColor; }
  set appThemeColor(scheme: string) { this.appearance.themeColor = scheme; }
  get appButtonRadius(): string { return this.appearance.buttonRadius; }
  set appButtonRadius(radius: string) { this.appearance.buttonRadius = radius; }
  get appFontSize(): string { return this.appearance.fontSize; }
  set appFontSize(size: string) { this.appearance.fontSize = size; }
  /** Sets the appearance read at start without writing it back. */
  applyAppearance(scheme: string, radius: string, fontSize: string): void { this.appearance.apply(scheme, radius, fontSize); }
  saveAppearance = (): Promise<void> => this.appearance.save();

  // ---- progress of a creation or deletion ------------------------------------
  get creating(): boolean { return this.progress.creating; }
  set creating(on: boolean) { this.progress.creating = on; }
  get deleting(): boolean { return this.progress.deleting; }
  set deleting(on: boolean) { this.progress.deleting = on; }
  get createStep(): number { return this.progress.createStep; }
  set createStep(step: number) { this.progress.createStep = step; }
  get deleteStep(): number { return this.progress.deleteStep; }
  set deleteStep(step: number) { this.progress.deleteStep = step; }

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
  get articlesList(): Article[] { return this.pages.articlesList; }
  set articlesList(list: Article[]) { this.pages.articlesList = list; }
  get currentPage(): number { return this.pages.currentPage; }
  set currentPage(page: number) { this.pages.currentPage = page; }
  get totalPages(): number { return this.pages.totalPages; }
  set totalPages(count: number) { this.pages.totalPages = count; }
  get hasMoreArticles(): boolean { return this.pages.hasMoreArticles; }
  set hasMoreArticles(more: boolean) { this.pages.hasMoreArticles = more; }
  get loadingArticles(): boolean { return this.pages.loadingArticles; }
  set loadingArticles(on: boolean) { this.pages.loadingArticles = on; }
  get subTab(): SubTab { return this.pages.subTab; }
  set subTab(filter: SubTab) { this.pages.subTab = filter; }
  loadArticlesPage = (page = 1, filter?: SubTab): Promise<void> => this.pages.loadArticlesPage(page, filter);
  changeSubTab = (filter: SubTab): Promise<void> => this.pages.changeSubTab(filter);
  isArticleChanged = (article: Article): boolean => this.pages.isArticleChanged(article);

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
      const layoutRead = this.#readStoredLayout(name);
      const editorConfigRead = this.#readEditorConfig(name);
      const statusesRead = this.#readDeployedStatuses(name);
      const articlesRead = this.#readArticles(name);
      const meta = await metaRead;
      if (!meta) {
        await this.#openWithoutStoredData(name);
        return;
      }
      // The list's first page, when the list is what the dashboard will show.
      if (this.#rememberedTab(name) === "list") this.pages.readFirstPageEarly(name, this.#rememberedFilter(name) ?? this.subTab);
      this.#applyMetadata(meta);
      this.#overlayStoredLayout(await layoutRead);
      this.updateActiveTaxonomies();
      this.#completeSiteSettings();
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

  /** The stored metadata over a new site's layout in the current language. */
  #applyMetadata(meta: Record<string, unknown>): void {
    const title = String(meta.site_title ?? "");
    this.blogData = {
      ...this.blogData,
      site_title: title,
      site_meta_description: String(meta.site_meta_description ?? ""),
      account_id: (meta.account_id as string) ?? null,
      adsense_code: meta.adsense_code ?? "",
      project_id: Number(meta.project_id ?? 0),
      custom_site_data: (parseJsonObject(meta.custom_site_data_json) ?? {}) as Record<string, string>,
      layouts: {},
      articles: [],
      layout: getInitialBlogData(title, trans.lang).layout,
    };
  }

  /** The site's stored layout text; null when it cannot be read. */
  async #readStoredLayout(name: string): Promise<unknown> {
    return invoke<unknown>("load_article_layout_api", { projectName: name, articleId: -1 }).catch(() => null);
  }

  /** The stored layout, where it has members, replaces the defaults; an unreadable one is skipped. */
  #overlayStoredLayout(text: unknown): void {
    if (typeof text !== "string" || text.trim() === "") return;
    try {
      const stored = JSON.parse(text) as Partial<LayoutConfig>;
      if (stored && typeof stored === "object") this.blogData.layout = overlayLayout(this.blogData.layout as LayoutConfig, stored);
    } catch (error) {
      console.error("[Session] Stored site layout is not JSON:", error);
    }
  }

  /** Settings every page needs get their defaults. */
  #completeSiteSettings(): void {
    const custom = { ...this.blogData.custom_site_data };
    if (!custom.SITE_BODY_FONT) custom.SITE_BODY_FONT = DEFAULT_SITE_BODY_FONT;
    if (!("FONT_LOAD_LINK" in custom)) custom.FONT_LOAD_LINK = "";
    this.blogData.custom_site_data = custom;
  }

  /** The site's editor settings over the defaults; null when they cannot be read. */
  async #readEditorConfig(name: string): Promise<EditorConfig | null> {
    try {
      const text = await invoke<string | null>("load_project_editor_config_api", { projectName: name });
      return text ? { ...DEFAULT_EDITOR_CONFIG, ...JSON.parse(text) } : { ...DEFAULT_EDITOR_CONFIG };
    } catch (error) {
      console.error("[Session] Editor settings not readable:", error);
      return null;
    }
  }

  /**
   * The site's article index (no bodies: the editor, previews and the publish
   * build read those themselves), read from the whole table when the index
   * cannot be read. When neither can, the site opens without articles and the
   * failure is for the status line: an empty site is never shown as if it were one.
   */
  async #readArticles(name: string): Promise<{ rows: Article[]; failure: string | null }> {
    try {
      return { rows: await fetchArticleIndex(name), failure: null };
    } catch (error) {
      console.warn("[Session] Article index not readable, reading the whole table:", error);
    }
    try {
      return { rows: await this.services.fetchAllArticles(name), failure: null };
    } catch (error) {
      console.error("[Session] Articles not readable:", error);
      return { rows: [], failure: String(error instanceof Error ? error.message : error) };
    }
  }

  /** What the last publish recorded of each article's status; none when it cannot be read. */
  async #readDeployedStatuses(name: string): Promise<Record<string, number>> {
    try {
      return (await invoke<Record<string, number>>("get_deployed_statuses_api", { name })) ?? {};
    } catch (error) {
      console.warn("[Session] Deployed statuses not readable:", error);
      return {};
    }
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

  /**
   * Saves of one site run one after another in the order they were asked
   * for: a save starts only when the one before it has been answered, so a
   * later, smaller save can never be overtaken by an earlier, larger one.
   */
  #saveInFlight: Promise<unknown> | null = null;

  #queueSave(): Promise<void> {
    const before = this.#saveInFlight;
    const next = before ? before.then(() => this.services.saveSiteData(this)) : this.services.saveSiteData(this);
    const settled = next.catch(() => {}).then(() => {
      if (this.#saveInFlight === settled) this.#saveInFlight = null;
    });
    this.#saveInFlight = settled;
    return next;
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
    const out: { id: string; label: string }[] = [];
    for (const b of this.blogData.layout?.blocks ?? []) {
      if (!b.id.startsWith("taxonomy") && !b.id.startsWith("tags")) continue;
      const m = b.metadata ?? {};
      const id = m.taxonomy_id || "tag";
      if (out.some((x) => x.id === id)) continue;
      out.push({ id, label: m.tags_title || m.taxonomy_title || trans.t("LABEL_TAG_REASON") });
    }
    if (!out.some((x) => x.id === "tag")) out.push({ id: "tag", label: trans.t("LABEL_TAG_REASON") });
    this.activeTaxonomies = out;
  };

  changeTab = async (tab: Tab): Promise<void> => {
    const returning = tab === "list" && this.activeTab !== "list";
    this.activeTab = tab;
    const site = this.selectedProjectName;
    if (site) {
      lsSet(LS.activeTabFor(site), tab);
      if (DESIGN_TABS.includes(tab)) lsSet(LS.lastDesignTabFor(site), tab);
    }
    if (tab === "list") {
      // The list stays mounted behind the other tabs: coming back reads the
      // page it showed again (the rows may have changed meanwhile), and
      // choosing the list while on it starts from page 1.
      await this.loadArticlesPage(returning ? Math.min(this.currentPage, this.totalPages) : 1);
      return;
    }
    this.#noActiveArticle();
    this.isEditing = false;
    if (site) lsRemove(LS.isEditingFor(site));
  };

  /** The site's stored filter of the list; null when none or an unknown one is stored. */
  #rememberedFilter(site: string): SubTab | null {
    const filter = lsGet(LS.lastSubTabFor(site)) as SubTab | null;
    return filter && ["articles", "drafts", "special", "templates"].includes(filter) ? filter : null;
  }

  #rememberedTab(site: string): Tab {
    return (lsGet(LS.activeTabFor(site)) as Tab | null) ?? "list";
  }

  /** Restores the site's stored filter, then its stored tab (or "list"). */
  restoreDashboardTabs = async (): Promise<void> => {
    const site = this.selectedProjectName;
    if (!site) return;
    const filter = this.#rememberedFilter(site);
    if (filter) this.subTab = filter;
    try {
      await this.changeTab(this.#rememberedTab(site));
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

  handleCreateProject = async (name: string, columns: number, theme: string, siteTitle: string, dashboardStyle = "wordpress"): Promise<void> => {
    this.createStep = 1;
    this.creating = true;
    this.statusLine = statusText("CREATING_SITE_STATUS");
    try {
      const result = await this.services.createSite(this, { name, columns, theme, siteTitle, dashboardStyle });
      this.statusLine = result.status;
      await this.refreshLocalProjects(true);
    } catch (error) {
      this.status = String(error instanceof Error ? error.message : error);
      this.creating = false;
    }
  };

  handleDeleteProject = async (name: string): Promise<void> => {
    this.deleteStep = 1;
    this.deleting = true;
    try {
      const report = await this.services.deleteSite(this, name);
      if (report) {
        this.statusLine = report;
        this.selectedProjectName = "";
        await this.refreshLocalProjects(true);
      }
    } catch (error) {
      this.status = String(error instanceof Error ? error.message : error);
      this.deleting = false;
    }
  };

  deleteLocalGarbageOnly = async (name: string): Promise<void> => {
    if (await this.services.deleteLocalGarbage(name)) {
      this.session.allLocalProjects = (await invoke("get_local_projects")) ?? [];
      await this.session.init();
    }
  };

  refreshLocalProjects = async (silent = false): Promise<void> => {
    this.session.allLocalProjects = (await invoke("get_local_projects")) ?? [];
    await this.session.init();
    if (silent) await this.session.silentRefreshCloudStatus();
    else await this.session.refreshCloudStatus();
  };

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
    const changed = (a: Article) => this.isArticleChanged(a);
    return !!this.blogData.is_changed || this.blogData.articles.some(changed) || this.pages.articlesList.some(changed);
  }
}

export const cms = new CmsStore();
export { deepCopy };
