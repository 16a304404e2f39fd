// Builds the hosts of the article, layout and media views from the stores and
// hands them to the views through their slots. The root calls
// `provideArticlesHosts` once; a test page that mounts one of these views by
// hand passes `articlesHostContext` as the mount's context.
import { modal } from "../lib/modal.svelte";
import { toast } from "../lib/toast.svelte";
import { trans } from "../lib/trans.svelte";
import type { CmsStore } from "../stores/cms.svelte";
import { answerPreview, listenPreviewEdits } from "../preview/editorLink";
import { publishFromEditor } from "../workflows/dashboardPublish";
import type { ArticleSite } from "../components/articles/articleSite";
import { articleEditorSlot, type ArticleEditorHost } from "../components/articles/articleEditor.svelte";
import { directHtmlSlot, type DirectHtmlHost } from "../components/layout/directHtml.svelte";
import { fileLibrarySlot, type FileLibraryHost } from "../components/layout/fileLibrary.svelte";

/** The open site as the article views read it, always the store's current data. */
export function articleSiteOf(cms: CmsStore): ArticleSite {
  return {
    get selectedProjectName() { return cms.selectedProjectName; },
    get blogData() { return cms.blogData; },
    get subdomain() { return cms.session.manualSubdomain || cms.session.predictedSubdomain; },
  };
}

export function articleEditorHost(cms: CmsStore): ArticleEditorHost {
  return {
    trans, toast, modal,
    site: articleSiteOf(cms),
    editor: cms.editor,
    get activeEditorTab() { return cms.activeEditorTab; },
    set activeEditorTab(tab) { cms.activeEditorTab = tab; },
    get isSidebarCollapsed() { return cms.isSidebarCollapsed; },
    toggleSidebar: () => cms.toggleSidebar(),
    get dashboardStyle() { return cms.dashboardStyle; },
    reloadList: () => void cms.loadArticlesPage(1),
    publishNow: async () => {
      try {
        await publishFromEditor(cms);
      } catch (error) {
        console.error("[Editor] Publishing failed:", error);
      }
    },
    listenPreviewEdits: (take) => listenPreviewEdits({ cms, updateEditorState: take }),
    answerPreview: (save) => answerPreview({ cms, save }),
  };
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
    subdomain: () => cms.session.manualSubdomain || cms.session.predictedSubdomain,
    insertHtml: (html) => cms.editor.area.insertHtml(html),
  };
}

/** Every slot entry of these views, built from `cms`. */
export function articlesHostContext(cms: CmsStore): Map<symbol, unknown> {
  return new Map<symbol, unknown>([
    articleEditorSlot.entry(articleEditorHost(cms)),
    directHtmlSlot.entry(directHtmlHost(cms)),
    fileLibrarySlot.entry(fileLibraryHost(cms)),
  ]);
}

/** Provides every host of these views to the calling component's children; call during the root's set-up. */
export function provideArticlesHosts(cms: CmsStore): void {
  articleEditorSlot.provide(articleEditorHost(cms));
  directHtmlSlot.provide(directHtmlHost(cms));
  fileLibrarySlot.provide(fileLibraryHost(cms));
}
