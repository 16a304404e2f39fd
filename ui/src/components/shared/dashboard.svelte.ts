// The open site's dashboard: its host (the tabs, the status and address, the
// publish) and the appearance host shared with the display settings.
import { hostSlot } from "../../lib/hostSlot";
import type { Tab } from "../../stores/cms.svelte";
import { LS, lsGet, lsSet } from "../../lib/storage";
import type { StatusLine } from "../../lib/statusLine";

export type { Tab };

export interface DashboardHost {
  readonly site: string;
  readonly siteTitle: string;
  readonly siteAddress: string;
  /** The status line under the address as shown now, in the current language. */
  status: string;
  /** What the status line holds (catalogue texts by key); the template reload keeps and restores it. */
  statusLine: StatusLine;
  readonly activeTab: Tab;
  readonly isEditing: boolean;
  readonly deploying: boolean;
  readonly hasPendingChanges: boolean;
  aiWindowOpen: boolean;
  /** The past generation shown read-only, "" while the site's own data is open. */
  readonly browsedGeneration: string;
  /** Leaves the past generation: the site opens again with its own data. */
  leaveGeneration(): Promise<void>;
  changeTab(tab: Tab): Promise<void>;
  /** Returns to the site's stored list filter and tab. */
  restoreTabs(): Promise<void>;
  /** The publish behind the change review. */
  publish(): Promise<void>;
  /** The publish without the review; rejects with the failure. */
  deploy(): Promise<void>;
  /** Reads the template files again; a failure is reported in the status line. */
  reloadTemplates(): Promise<void>;
}

export const dashboardSlot = hostSlot<DashboardHost>("dashboard");

/** The program's look: the frame style of the open site and the colour, radius and text size. */
export interface AppearanceHost {
  readonly dashboardStyle: string;
  themeColor: string;
  buttonRadius: string;
  fontSize: string;
  /** The editor hides the sidebar while it has the whole window. */
  readonly sidebarHidden: boolean;
  setDashboardStyle(style: string): void;
}

export const appearanceSlot = hostSlot<AppearanceHost>("appearance");

/** The AI workspace of the design bar, which the theme page opens as well. */
export class DesignWorkspace {
  blocksOpen = $state(false);
  themesOpen = $state(false);
  /** Counts the themes the workspace saved, so that a shown theme page reads the pending text again. */
  savedThemes = $state(0);

  openThemes = (): void => {
    this.themesOpen = true;
  };

  /** A theme the workspace saved waits for the site's theme page, which previews it in place of the chosen one. */
  themeSaved = (site: string, html: string): void => {
    lsSet(LS.pasteTemplateHtmlFor(site), html);
    this.savedThemes += 1;
  };

  /** The theme text waiting for the site's theme page; empty when none. */
  pendingTheme = (site: string): string => {
    void this.savedThemes;
    return lsGet(LS.pasteTemplateHtmlFor(site)) ?? "";
  };
}

export const designWorkspace = new DesignWorkspace();
