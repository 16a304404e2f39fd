// The portal's host and the little state its views share: the login and the
// account's sites, the creation and deletion of a site with their progress,
// and each site's dashboard style as changed in its management window.
import { hostSlot } from "../../lib/hostSlot";
import type { CmsStore } from "../../stores/cms.svelte";
import type { SessionStore, SiteEntry } from "../../stores/session.svelte";

/** What the site management window reads and calls of the store. */
export type ManagementHost = Pick<CmsStore, "session" | "shell" | "status" | "statusLine" | "progress" | "selectedProjectName" | "blogData" | "isEditing" | "browsedGeneration" | "refreshLocalProjects" | "pages" | "blogUrl" | "siteAddress"> & {
  editor: { activeArticleId: number };
};

/** What the portal's views read and call of the session. */
export type PortalSession = Pick<
  SessionStore,
  | "loadingInit" | "accessToken" | "accounts" | "selectedAccountId" | "workers" | "localGarbage" | "cloudOnly" | "isDemo"
  | "isCloudStatusRefreshing" | "isCloudStatusValidated" | "allLocalProjects" | "loginBusy" | "manualSubdomain" | "predictedSubdomain"
  | "refreshCloudStatus" | "handleAccountChange" | "deleteCloudOnly" | "loginWithWrangler" | "startDemoMode"
>;

/** The steps of a site's creation or deletion, shown over the portal while they run. */
export interface SiteProgress {
  creating: boolean;
  deleting: boolean;
  readonly createStep: number;
  readonly deleteStep: number;
}

export interface PortalHost {
  readonly session: PortalSession;
  /** The status line, which the long steps also write their progress into. */
  status: string;
  readonly templatesList: string[];
  /** The program's colour scheme, for the icons of sites that chose none. */
  readonly themeColor: string;
  readonly progress: SiteProgress;
  /** The management window's work on one site. */
  readonly management: ManagementHost;
  logout(): Promise<void>;
  /** Deletes the local copy of a site that has no Worker. Rejects with the failure. */
  deleteLocalCopy(name: string): Promise<void>;
  createSite(name: string, columns: number, theme: string, siteTitle: string, dashboardStyle: string): Promise<void>;
}

export type { SiteEntry };

export const portalSlot = hostSlot<PortalHost>("portal");

/** Dashboard styles changed in the management window in this session, by site. */
export class ChosenStyles {
  bySite = $state<Record<string, string>>({});

  set(name: string, style: string): void {
    this.bySite = { ...this.bySite, [name]: style };
  }
}

export const chosenStyles = new ChosenStyles();
