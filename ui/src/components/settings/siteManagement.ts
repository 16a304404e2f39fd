// The work behind the site management window: the site's generations kept on
// this computer and in the cloud, browsing and restoring one, and the batch
// deletion with its report. The window only shows what these answer.
import { invoke } from "../../lib/bridge";
import { LS, lsSet } from "../../lib/storage";
import type { Trans } from "../../lib/trans.svelte";
import type { BlogData } from "../../lib/types";
import { knownSubdomain, siteHost, subdomainOf } from "../../lib/siteAddress";
import { waitForSiteGone, type Sleep } from "../../workflows/waits";
import { leftBehindText, type DeleteProjectOptions, type DeleteReport } from "../../workflows/siteDeletion";
import type { ManagementHost } from "../shared/portal.svelte";
import { shownStatus, statusText } from "../../lib/statusLine";

export type { ManagementHost };

export type DashboardStyle = "wordpress" | "blog" | "dark";

/** A generation as shown: its first underscore becomes a blank. */
export const shownTimestamp = (timestamp: string): string => timestamp.replace("_", " ");

export function dashboardStyleOf(stored: string | null): DashboardStyle {
  return stored === "blog" || stored === "dark" ? stored : "wordpress";
}

export interface LocalGenerations {
  generations: string[];
  sizes: Record<string, string>;
  total: string;
}

interface BackupSizes { formatted_total?: string; items?: { timestamp: string; formatted_size: string }[] }

/** The history as answered; the sizes are optional extras that may fail on their own. */
export async function loadLocalGenerations(site: string): Promise<LocalGenerations> {
  const result: LocalGenerations = { generations: [], sizes: {}, total: "0 KB" };
  try {
    result.generations = (await invoke<string[]>("get_backup_history_api", { name: site })) ?? [];
  } catch (error) {
    console.error("[Backup] Local history not readable:", error);
    return result;
  }
  try {
    const sizes = await invoke<BackupSizes>("get_backup_sizes_api", { name: site });
    result.total = sizes?.formatted_total || "0 KB";
    for (const item of sizes?.items ?? []) result.sizes[item.timestamp] = item.formatted_size;
  } catch (error) {
    console.error("[Backup] Local sizes not readable:", error);
  }
  return result;
}

const errorText = (error: unknown) => String(error instanceof Error ? error.message : error);

/**
 * A scan of the cloud generations: the Worker's list, newest first, or why
 * none could be had. A list that could not be read is never shown as an empty
 * one: the user would take it for "no backups in the cloud".
 */
export interface CloudScan {
  generations: string[];
  /** The account's Workers subdomain is not known, so the Worker could not be asked. */
  unknownSubdomain: boolean;
  /** The Worker was asked and did not answer a list: the reason; "" otherwise. */
  failure: string;
}

/** The Worker's list of cloud generations; a site never published (project id 0) has none. */
export async function scanCloudGenerations(host: Pick<ManagementHost, "session">, site: string): Promise<CloudScan> {
  const scan: CloudScan = { generations: [], unknownSubdomain: false, failure: "" };
  let projectId = 0;
  try {
    const meta = await invoke<{ project_id?: number } | null>("load_project_metadata_api", { projectName: site });
    projectId = Number(meta?.project_id ?? 0) || 0;
  } catch (error) {
    console.error("[Backup] Metadata not readable:", error);
  }
  const subdomain = knownSubdomain(host.session);
  if (projectId <= 0) return scan;
  if (!subdomain) return { ...scan, unknownSubdomain: true };
  let token: string | null = null;
  try {
    token = await invoke<string | null>("load_project_api_token_api", { projectName: site });
  } catch (error) {
    console.error("[Backup] Worker token not readable:", error);
  }
  try {
    const url = `https://${siteHost(site, "", subdomain)}/api/backup?project_id=${projectId}`;
    const headersOpt = token ? { Authorization: `Bearer ${token}` } : null;
    const text = await invoke<string>("fetch_remote_text_api", { url, headersOpt });
    const list: unknown = JSON.parse(text);
    if (!Array.isArray(list)) return { ...scan, failure: text.slice(0, 200) };
    return { ...scan, generations: list.map(String).sort().reverse() };
  } catch (error) {
    console.error("[Backup] Cloud history not readable:", error);
    return { ...scan, failure: errorText(error) };
  }
}

/**
 * Shows the generation's data read-only (the dashboard disables what would
 * change the site while `browsedGeneration` is set); the stored site is not
 * changed. A failure is alerted and leaves no generation browsed.
 */
export async function browseGeneration(host: ManagementHost, site: string, timestamp: string): Promise<void> {
  const { t } = host.shell.trans;
  host.progress.deleting = true;
  host.statusLine = statusText("MSG_TRAVELING_TO_BACKUP");
  try {
    const data = await invoke<BlogData>("load_blog_index_from_backup_api", { name: site, timestamp });
    host.selectedProjectName = site;
    lsSet(LS.selectedProject, site);
    // The address is the viewed site's, not that of the site open before.
    host.blogUrl = host.siteAddress(site);
    host.blogData = data;
    host.isEditing = false;
    host.editor.activeArticleId = -1;
    host.browsedGeneration = timestamp;
    // The list shows the generation's articles, not the database's current ones.
    await host.pages.loadArticlesPage(1);
    host.statusLine = statusText("LABEL_TIME_TRAVEL_BROWSE_ONLY", { ts: timestamp });
    alert(t("LABEL_TIME_TRAVEL_BROWSE_ONLY_ALERT").replace("{ts}", timestamp).replace("{name}", site));
  } catch (error) {
    alert(t("ALERT_TIME_TRAVEL_FAILED") + errorText(error));
    host.status = "";
  } finally {
    host.progress.deleting = false;
  }
}

/** Answers false when the user declined; the caller closes the window only after consent. */
export function confirmRollback(trans: Trans, timestamp: string): boolean {
  return confirm(trans.t("CONFIRM_ROLLBACK_GENERATION").replace("{ts}", timestamp));
}

/**
 * Where a restored generation comes from: a local copy, or the cloud's copy,
 * which the backend downloads and checks when this computer does not keep it.
 */
export type GenerationSource = "local" | "cloud";

export async function restoreGeneration(
  host: ManagementHost, site: string, timestamp: string, onSelectProject: (name: string) => Promise<void> | void, source: GenerationSource = "local",
): Promise<void> {
  const { t } = host.shell.trans;
  host.progress.deleting = true;
  host.statusLine = statusText("MSG_ROLLING_BACK_SITE");
  try {
    if (source === "cloud") await invoke("restore_cloud_backup_api", { name: site, subdomain: subdomainOf(host.session), timestamp });
    else await invoke("restore_backup_api", { name: site, timestamp });
    alert(t("LABEL_TIME_TRAVEL_SUCCESS_ALERT"));
    await onSelectProject(site);
  } catch (error) {
    alert(t("ALERT_RESTORE_BACKUP_FAILED") + errorText(error));
    host.status = "";
  } finally {
    host.progress.deleting = false;
  }
}

export type { DeleteReport };

export function deletionReportText(trans: Trans, report: DeleteReport): string {
  const { t } = trans;
  let text = t("REPORT_DELETE_HEADER") + t("REPORT_DELETE_PROJECT").replace("{name}", report.project_name);
  text += t(report.overall_success ? "REPORT_DELETE_RESULT_SUCCESS" : "REPORT_DELETE_RESULT_FAIL");
  for (const step of report.steps ?? []) {
    text += t(step.success ? "REPORT_DELETE_STEP_SUCCESS" : "REPORT_DELETE_STEP_FAILED")
      .replace("{name}", step.step_name).replace("{detail}", step.detail);
  }
  return text;
}

export type DeleteChoices = Record<keyof DeleteProjectOptions, boolean>;
export const allDeleteChoices = (): DeleteChoices => ({
  delete_cloud_worker: true, delete_cloud_kv_backup: true, delete_cloud_r2_assets: true,
  delete_local_blog_data: true, delete_local_backup_db: true,
});

/** Demo sites have no cloud parts: the three cloud options are never sent as set. */
export function deletionArguments(choices: DeleteChoices, demo: boolean): DeleteProjectOptions {
  return {
    delete_cloud_worker: choices.delete_cloud_worker && !demo,
    delete_cloud_kv_backup: choices.delete_cloud_kv_backup && !demo,
    delete_local_blog_data: choices.delete_local_blog_data,
    delete_local_backup_db: choices.delete_local_backup_db,
    delete_cloud_r2_assets: choices.delete_cloud_r2_assets && !demo,
  };
}

/** The typed name must be the site's (blanks around it allowed) and the final question agreed. */
export function deletionConsented(trans: Trans, site: string, typed: string): boolean {
  if (typed.trim() !== site) {
    alert(trans.t("ALERT_PROJECT_ID_MISMATCH"));
    return false;
  }
  return confirm(trans.t("ALERT_DELETE_PROJECT_CONFIRM"));
}

export async function deleteSiteBatch(host: ManagementHost, site: string, choices: DeleteChoices, sleep?: Sleep): Promise<void> {
  const { trans, modal } = host.shell;
  const { t } = trans;
  const demo = host.session.selectedAccountId === "demo-user";
  // A new deletion starts at its first step: the progress card leaves at the last.
  host.progress.deleteStep = 1;
  host.progress.deleting = true;
  host.statusLine = statusText("DELETING_LOCAL_DATA");
  try {
    const options = deletionArguments(choices, demo);
    const report = await invoke<DeleteReport>("delete_blog_project", { accountId: host.session.selectedAccountId, name: site, options });
    let gone = true;
    if (options.delete_cloud_worker) {
      gone = (await waitForSiteGone(`https://${siteHost(site, "", subdomainOf(host.session))}`, (line) => (host.statusLine = line), { trans, sleep })) === "gone";
    }
    await host.refreshLocalProjects(true);
    const reportText = report ? deletionReportText(trans, report) : "";
    if (reportText) console.log(reportText);
    host.progress.deleteStep = 3;
    const end = () => (host.progress.deleting = false);
    // A failed step names what it left behind, with the whole report beside it.
    const left = leftBehindText(t, report);
    if (left) {
      host.statusLine = statusText("REPORT_DELETE_LEFT_TITLE");
      modal.show({ title: t("REPORT_DELETE_LEFT_TITLE"), message: left, report: reportText, mode: "info", onConfirm: end, onClose: end, onDiscard: end });
      return;
    }
    // A Worker that still answers is not reported as deleted.
    const outcome = statusText(gone ? "DELETED_MSG" : "MSG_DELETE_STILL_REACHABLE");
    host.statusLine = outcome;
    modal.show({ title: t("DELETED_MSG"), message: shownStatus(outcome, t), mode: "info", onConfirm: end, onClose: end, onDiscard: end });
  } catch (error) {
    alert(t("DELETE_ERROR_PREFIX") + errorText(error));
    host.status = "";
    host.progress.deleting = false;
  }
}
