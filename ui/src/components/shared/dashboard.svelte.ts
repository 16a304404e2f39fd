// The open site's dashboard: its host (the tabs, the status and address, the
// publish) and the appearance host shared with the display settings.
import { untrack } from "svelte";
import { afterFramesShown } from "../../lib/frames";
import { hostSlot } from "../../lib/hostSlot";
import type { Tab } from "../../stores/cms.svelte";
import { LS, lsGet, lsRemove, lsSet } from "../../lib/storage";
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

/**
 * Whether the dashboard builds the article list, which stays built (hidden)
 * behind the other tabs so that its page and selection wait there. Leaving the
 * editor for another tab would build the list behind that tab in the same
 * turn, before the tab's first frame: at 10,000 posts its pager alone is 669
 * buttons, 25 – 45 ms of script and 15 – 20 of style. It is built once that
 * tab has been shown instead; choosing the list builds it at once.
 */
export class ListBehindTabs {
  #waits = $state(false);
  #wasEditing: boolean;

  constructor(
    private readonly host: Pick<DashboardHost, "activeTab" | "isEditing">,
    private readonly afterShown: (run: () => void) => void = afterFramesShown,
  ) {
    this.#wasEditing = host.isEditing;
  }

  /** Follows the editing flag; runs before each update of the dashboard (in an `$effect.pre`). */
  follow(): void {
    const editing = this.host.isEditing;
    if (this.#wasEditing && !editing && untrack(() => this.host.activeTab) !== "list") {
      this.#waits = true;
      this.afterShown(() => (this.#waits = false));
    }
    this.#wasEditing = editing;
  }

  get built(): boolean {
    return this.host.activeTab === "list" || (!this.host.isEditing && !this.#waits);
  }
}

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

  /** A theme the workspace saved waits for the site's theme page, whose change dialog offers it first. */
  themeSaved = (site: string, html: string): void => {
    lsSet(LS.pasteTemplateHtmlFor(site), html);
    this.savedThemes += 1;
  };

  /** The theme text waiting for the site's theme page; empty when none. */
  pendingTheme = (site: string): string => {
    void this.savedThemes;
    return lsGet(LS.pasteTemplateHtmlFor(site)) ?? "";
  };

  /** A theme applied on the site's theme page, the waiting one or another, ends the wait. */
  themeApplied = (site: string): void => {
    lsRemove(LS.pasteTemplateHtmlFor(site));
    this.savedThemes += 1;
  };
}

export const designWorkspace = new DesignWorkspace();
