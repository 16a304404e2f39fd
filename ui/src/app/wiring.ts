// The root's wiring: each feature's host built from the stores, provided
// once to the views below the root. Only the root imports this module.
import type { CmsStore } from "../stores/cms.svelte";
import { SitePublisher } from "../workflows/dashboardPublish";
import { appearanceSlot, dashboardSlot, type AppearanceHost, type DashboardHost } from "../components/shared/dashboard.svelte";
import { portalSlot, type PortalHost } from "../components/shared/portal.svelte";
import { siteSettingsSlot, type SiteSettingsHost } from "../components/settings/sitePanels";
import { designSlot, type DesignHost } from "../components/design/design.svelte";
import { aiChatSlot, type AiChatHost } from "../components/ai/chat";
import { aiWorkspaceSlot, type AiWorkspaceHost } from "../components/ai/aiWorkspace.svelte";
import { bindAssistant } from "../ai/assistant.svelte";
import type { AiSiteHost } from "../ai/aiService.svelte";


export function portalHost(cms: CmsStore): PortalHost {
  return {
    session: cms.session,
    get status() { return cms.status; },
    set status(text) { cms.status = text; },
    get templatesList() { return cms.templatesList; },
    get themeColor() { return cms.appearance.themeColor; },
    progress: cms.progress,
    management: cms,
    logout: () => cms.handleLogout(),
    deleteLocalCopy: (name) => cms.deleteLocalGarbageOnly(name),
    createSite: (name, columns, theme, siteTitle, dashboardStyle) => cms.handleCreateProject(name, columns, theme, siteTitle, dashboardStyle),
  };
}

export function dashboardHost(cms: CmsStore, publisher = new SitePublisher(cms)): DashboardHost {
  return {
    get site() { return cms.selectedProjectName; },
    get siteTitle() { return cms.blogData.site_title ?? ""; },
    get siteAddress() { return cms.blogUrl; },
    get status() { return cms.status; },
    set status(text) { cms.status = text; },
    get statusLine() { return cms.statusLine; },
    set statusLine(line) { cms.statusLine = line; },
    get activeTab() { return cms.activeTab; },
    get isEditing() { return cms.isEditing; },
    get deploying() { return cms.deploying; },
    get hasPendingChanges() { return cms.hasPendingChanges; },
    get aiWindowOpen() { return cms.aiWindow.open; },
    set aiWindowOpen(open) { cms.aiWindow.open = open; },
    get browsedGeneration() { return cms.browsedGeneration; },
    leaveGeneration: () => cms.selectProject(cms.selectedProjectName),
    changeTab: (tab) => cms.changeTab(tab),
    restoreTabs: () => cms.restoreDashboardTabs(),
    publish: () => publisher.fromDashboard(),
    deploy: () => publisher.deploy(),
    reloadTemplates: () => cms.loadAllTemplates(),
  };
}

export function appearanceHost(cms: CmsStore): AppearanceHost {
  const look = cms.appearance;
  return {
    get dashboardStyle() { return look.dashboardStyle; },
    get themeColor() { return look.themeColor; },
    set themeColor(scheme) { look.themeColor = scheme; },
    get buttonRadius() { return look.buttonRadius; },
    set buttonRadius(radius) { look.buttonRadius = radius; },
    get fontSize() { return look.fontSize; },
    set fontSize(size) { look.fontSize = size; },
    get sidebarHidden() { return cms.isEditing && cms.isSidebarCollapsed; },
    setDashboardStyle: (style) => look.setDashboardStyle(style),
  };
}

export function siteSettingsHost(cms: CmsStore): SiteSettingsHost {
  return {
    get site() { return cms.selectedProjectName; },
    get siteData() { return cms.blogData; },
    get deploying() { return cms.deploying; },
    session: cms.session,
    subdomainChanged: () => cms.subdomainChanged(),
    siteTitleChanged: (title) => cms.session.retitleLocalProject(cms.selectedProjectName, title),
  };
}

export function designHost(cms: CmsStore): DesignHost {
  return {
    get site() { return cms.selectedProjectName; },
    get siteData() { return cms.blogData; },
    get templatesList() { return cms.templatesList; },
    set templatesList(list) { cms.templatesList = list; },
    get templatesCache() { return cms.templatesCache; },
    set templatesCache(cache) { cms.templatesCache = cache; },
    previewSource: cms,
    leaveArticle: () => void (cms.editor.activeArticleId = -1),
    saveSiteData: () => void cms.saveBlogDataToDisk(),
  };
}

export function aiChatHost(cms: CmsStore): AiChatHost {
  return {
    get site() { return cms.selectedProjectName; },
    window: cms.aiWindow,
  };
}

export function aiWorkspaceHost(cms: CmsStore): AiWorkspaceHost {
  return {
    get site() { return cms.selectedProjectName; },
    get siteData() { return cms.blogData; },
    get templatesCache() { return cms.templatesCache; },
    set templatesList(list: string[]) { cms.templatesList = list; },
    previewSource: cms,
  };
}

/** The assistant's view of the open site: its Worker address and its name. */
export function assistantHost(cms: CmsStore): AiSiteHost {
  return {
    blogUrl: () => cms.blogUrl,
    siteName: () => cms.selectedProjectName,
  };
}

/** Provides every feature's host to the views below the caller; call while the root is set up. */
export function provideHosts(cms: CmsStore): void {
  portalSlot.provide(portalHost(cms));
  dashboardSlot.provide(dashboardHost(cms));
  appearanceSlot.provide(appearanceHost(cms));
  siteSettingsSlot.provide(siteSettingsHost(cms));
  designSlot.provide(designHost(cms));
  aiChatSlot.provide(aiChatHost(cms));
  aiWorkspaceSlot.provide(aiWorkspaceHost(cms));
  bindAssistant(assistantHost(cms));
}
