// The steps that make, delete or leave sites as a whole, over the site store:
// the logout, a site's creation and deletion with their progress, the
// removal of a local copy and the new reading of the local sites.
import { invoke } from "../lib/bridge";
import { LS, lsRemove } from "../lib/storage";
import { toast } from "../lib/toast.svelte";
import { trans } from "../lib/trans.svelte";
import { statusText } from "../lib/statusLine";
import { emptyBlogData } from "./siteOpening";
import type { CmsStore } from "./cms.svelte";

const messageOf = (error: unknown) => String(error instanceof Error ? error.message : error);

/** After the user's confirmation, logs out and closes the open site; a failure goes to the status line. */
export async function logOut(cms: CmsStore): Promise<void> {
  if (!confirm(trans.t("CONFIRM_LOGOUT"))) return;
  toast.showProgress(trans.t("TOAST_LOGGING_OUT"));
  try {
    await cms.session.executeLogout();
    cms.session.accessToken = "";
    cms.session.accounts = [];
    cms.session.selectedAccountId = "";
    // Without a login no site is running: the local sites are sorted again
    // as at a start without login, so none is left under the running ones.
    cms.session.cloudWorkers = [];
    cms.session.filterProjectsByAccount();
    cms.closeProject();
    cms.blogData = { ...emptyBlogData(), site_title: "", articles: [] };
    cms.blogUrl = "";
    cms.statusLine = statusText("NOT_LOGGED_IN_STATUS");
    for (const key of [LS.accounts, LS.selectedAccountId, LS.workers, LS.selectedProject]) lsRemove(key);
  } catch (error) {
    cms.statusLine = [statusText("LOGOUT_ERROR_PREFIX"), String(error)];
  } finally {
    toast.hide();
  }
}

/** Creates a site through the creation workflow, its progress shown from step 1; a failure ends the progress. */
export async function createSite(cms: CmsStore, args: { name: string; columns: number; theme: string; siteTitle: string; dashboardStyle: string }): Promise<void> {
  cms.progress.createStep = 1;
  cms.progress.creating = true;
  cms.statusLine = statusText("CREATING_SITE_STATUS");
  try {
    const result = await cms.services.createSite(cms, args);
    cms.statusLine = result.status;
    await refreshLocalProjects(cms, true);
  } catch (error) {
    cms.status = messageOf(error);
    cms.progress.creating = false;
  }
}

/** Deletes a site through the deletion workflow, its progress shown from step 1; a failure ends the progress. */
export async function deleteSite(cms: CmsStore, name: string): Promise<void> {
  cms.progress.deleteStep = 1;
  cms.progress.deleting = true;
  try {
    const report = await cms.services.deleteSite(cms, name);
    if (report) {
      cms.statusLine = report;
      cms.selectedProjectName = "";
      await refreshLocalProjects(cms, true);
    }
  } catch (error) {
    cms.status = messageOf(error);
    cms.progress.deleting = false;
  }
}

/** Removes the local copy of a site that has no Worker, then reads the local sites again. */
export async function deleteLocalCopy(cms: CmsStore, name: string): Promise<void> {
  if (!(await cms.services.deleteLocalGarbage(name))) return;
  cms.session.allLocalProjects = (await invoke("get_local_projects")) ?? [];
  await cms.session.init();
}

/** Reads the local sites again, then their cloud status (`silent`: without the progress of a visible refresh). */
export async function refreshLocalProjects(cms: CmsStore, silent = false): Promise<void> {
  cms.session.allLocalProjects = (await invoke("get_local_projects")) ?? [];
  await cms.session.init();
  if (silent) await cms.session.silentRefreshCloudStatus();
  else await cms.session.refreshCloudStatus();
}
