// Builds the hosts of the article, layout and media views from the stores and
// hands them to the views through their slots. The root calls
// `provideArticlesHosts` once; a test page that mounts one of these views by
// hand passes `articlesHostContext` as the mount's context.
import { modal } from "../lib/modal.svelte";
import { toast } from "../lib/toast.svelte";
import { trans } from "../lib/trans.svelte";
import { subdomainOf } from "../lib/siteAddress";
import type { CmsStore } from "../stores/cms.svelte";
import { answerPreview, currentArticlePreview, listenPreviewEdits } from "../preview/editorLink";
import { SitePublisher } from "../workflows/dashboardPublish";
import type { ArticleSite } from "../components/shared/articleSite";
import { articleEditorSlot, type ArticleEditorHost } from "../components/articles/articleEditor.svelte";
import { directHtmlSlot, type DirectHtmlHost } from "../components/layout/directHtml.svelte";
import { fileLibrarySlot, type FileLibraryHost } from "../components/layout/fileLibrary.svelte";
import { articleListSlot, type ArticleListHost } from "../components/articles/articleList.svelte";
import { articlesTabSlot, type ArticlesTabHost } from "../components/articles/articlesTab.svelte";
import { articleSettingsSlot, type ArticleSettingsHost, type ExcerptWriter } from "../components/articles/articleSettings.svelte";
import { editorToolbarSlot, type EditorToolbarHost } from "../components/articles/editorToolbar.svelte";
import { standardEditorSlot, type StandardEditorHost } from "../components/articles/standardEditor.svelte";
import { editorSelectorSlot, type EditorSelectorHost } from "../components/articles/editorSelector.svelte";
import {
  articleLayoutSlot, blockManagerSlot, layoutEditorSlot, siteLayoutSlot,
  type ArticleLayoutHost, type BlockManagerHost, type LayoutEditorHost, type SiteLayoutHost,
} from "../components/layout/layoutHosts.svelte";
import { fetchArticlesCount, fetchArticlesPaged } from "../editor/articleLoaders";
import { loadNamedLayouts } from "../layout/namedLayouts";
import { mediaService } from "../media/mediaService.svelte";
import type { HostSlot } from "../lib/hostSlot";

/** The open site as the article views read it, always the store's current data. */
export function articleSiteOf(cms: CmsStore): ArticleSite {
  return {
    get selectedProjectName() { return cms.selectedProjectName; },
    get blogData() { return cms.blogData; },
    get subdomain() { return subdomainOf(cms.session); },
  };
}

export function articleEditorHost(cms: CmsStore, publisher = new SitePublisher(cms)): ArticleEditorHost {
  return {
    trans, toast, modal,
    site: articleSiteOf(cms),
    editor: cms.editor,
    get activeEditorTab() { return cms.activeEditorTab; },
    set activeEditorTab(tab) { cms.activeEditorTab = tab; },
    get isSidebarCollapsed() { return cms.isSidebarCollapsed; },
    toggleSidebar: () => cms.toggleSidebar(),
    get dashboardStyle() { return cms.appearance.dashboardStyle; },
    reloadList: () => void cms.pages.loadArticlesPage(1),
    publishNow: async () => {
      try {
        await publisher.fromEditor();
      } catch (error) {
        console.error("[Editor] Publishing failed:", error);
      }
    },
    listenPreviewEdits: (take) => listenPreviewEdits({ cms, updateEditorState: take }),
    answerPreview: (save) => answerPreview({ cms, save }),
  };
}

export function articlesTabHost(cms: CmsStore): ArticlesTabHost {
  return {
    trans,
    site: articleSiteOf(cms),
    editor: cms.editor,
    get isEditing() { return cms.isEditing; },
    set isEditing(on) { cms.isEditing = on; },
    get subTab() { return cms.pages.subTab; },
    get articlesList() { return cms.pages.articlesList; },
    reloadList: () => void cms.pages.loadArticlesPage(1),
  };
}

export function articleListHost(cms: CmsStore): ArticleListHost {
  return {
    trans, toast, modal,
    site: articleSiteOf(cms),
    pages: cms.pages,
    editor: cms.editor,
    get isEditing() { return cms.isEditing; },
    set isEditing(on) { cms.isEditing = on; },
  };
}

export function articleSettingsHost(cms: CmsStore): ArticleSettingsHost {
  return {
    trans, toast,
    site: articleSiteOf(cms),
    editor: cms.editor,
    get activeTaxonomies() { return cms.activeTaxonomies; },
    get editorConfig() { return cms.editorConfig; },
    saveEditorConfig: () => cms.saveEditorConfig(),
    loadAllTemplates: () => cms.loadAllTemplates(),
    aiService: () => (window as unknown as { aiService?: ExcerptWriter }).aiService,
    isLive: (id) => Number(cms.deployedStatuses[String(id)] ?? 0) !== 0,
  };
}

export function standardEditorHost(cms: CmsStore): StandardEditorHost {
  return {
    trans,
    site: articleSiteOf(cms),
    editor: cms.editor,
    get editMode() { return cms.editMode; },
    set editMode(mode) { cms.editMode = mode; },
    currentPreview: () => currentArticlePreview(cms),
  };
}

export function editorToolbarHost(cms: CmsStore): EditorToolbarHost {
  return {
    site: () => cms.selectedProjectName,
    layouts: () => cms.blogData.layouts ?? {},
    get editorConfig() { return cms.editorConfig; },
    saveEditorConfig: () => cms.saveEditorConfig(),
    area: cms.editor.area,
  };
}

export function editorSelectorHost(cms: CmsStore): EditorSelectorHost {
  return {
    trans, toast,
    site: () => cms.selectedProjectName,
    accountId: () => cms.session.selectedAccountId,
    editor: cms.editor,
    get editorConfig() { return cms.editorConfig; },
    get media() { return cms.services.media; },
  };
}

export function blockManagerHost(cms: CmsStore): BlockManagerHost {
  return { trans, toast, site: () => cms.selectedProjectName, templatesCache: () => cms.templatesCache };
}

export function layoutEditorHost(cms: CmsStore): LayoutEditorHost {
  return {
    trans, toast,
    site: articleSiteOf(cms),
    editor: cms.editor,
    get templatesList() { return cms.templatesList; },
    get activeTaxonomies() { return cms.activeTaxonomies; },
    updateActiveTaxonomies: () => cms.updateActiveTaxonomies(),
    saveSiteData: () => void cms.saveBlogDataToDisk(),
    layoutShown: (articleMode) => (articleMode ? cms.activeEditorTab === "layout" : cms.activeTab === "layout"),
    cacheProjectAssets: () => mediaService.cacheProjectAssets(),
  };
}

export function articleLayoutHost(cms: CmsStore): ArticleLayoutHost {
  return {
    site: articleSiteOf(cms),
    editor: cms.editor,
    get previewWorkingLayout() { return cms.previewWorkingLayout; },
    set previewWorkingLayout(layout) { cms.previewWorkingLayout = layout; },
    saveSiteData: () => void cms.saveBlogDataToDisk(),
  };
}

export function siteLayoutHost(cms: CmsStore): SiteLayoutHost {
  return { site: articleSiteOf(cms), editor: cms.editor, loadNamedLayouts: () => loadNamedLayouts(cms) };
}

export function directHtmlHost(cms: CmsStore): DirectHtmlHost {
  return { trans, toast, site: articleSiteOf(cms), editor: cms.editor };
}

export function fileLibraryHost(cms: CmsStore): FileLibraryHost {
  return {
    trans, toast,
    site: () => cms.selectedProjectName,
    projectId: () => Number(cms.blogData.project_id ?? 0) || 0,
    customDomain: () => String(cms.blogData.custom_site_data?.CUSTOM_DOMAIN ?? ""),
    subdomain: () => subdomainOf(cms.session),
    insertHtml: (html) => cms.editor.area.insertHtml(html),
  };
}

/** A slot with the builder of its host, so that the list below stays typed. */
function wire<T>(slot: HostSlot<T>, build: (cms: CmsStore) => T) {
  return { entry: (cms: CmsStore) => slot.entry(build(cms)), provide: (cms: CmsStore) => void slot.provide(build(cms)) };
}

const WIRING = [
  wire(articlesTabSlot, articlesTabHost),
  wire(articleListSlot, articleListHost),
  wire(articleEditorSlot, articleEditorHost),
  wire(directHtmlSlot, directHtmlHost),
  wire(fileLibrarySlot, fileLibraryHost),
  wire(articleSettingsSlot, articleSettingsHost),
  wire(standardEditorSlot, standardEditorHost),
  wire(editorToolbarSlot, editorToolbarHost),
  wire(editorSelectorSlot, editorSelectorHost),
  wire(blockManagerSlot, blockManagerHost),
  wire(layoutEditorSlot, layoutEditorHost),
  wire(articleLayoutSlot, articleLayoutHost),
  wire(siteLayoutSlot, siteLayoutHost),
];

/** Every slot entry of these views, built from `cms`. */
export function articlesHostContext(cms: CmsStore): Map<symbol, unknown> {
  return new Map<symbol, unknown>(WIRING.map((wiring) => wiring.entry(cms)));
}

/**
 * Gives the store the list's loaders and provides every host of these views
 * to the calling component's children; call during the root's set-up.
 */
export function provideArticlesHosts(cms: CmsStore): void {
  cms.services.fetchArticlesCount = fetchArticlesCount;
  cms.services.fetchArticlesPaged = fetchArticlesPaged;
  for (const wiring of WIRING) wiring.provide(cms);
}
