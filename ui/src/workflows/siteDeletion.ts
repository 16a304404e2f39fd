// Deleting a site: in demo mode only its local copy; otherwise the cloud
// parts (and, when the user says so, the local data), then a wait until the
// address stops answering.
import { invoke } from "../lib/bridge";
import type { CmsStore } from "../stores/cms.svelte";
import { siteHost, subdomainOf } from "../lib/siteAddress";
import { waitForSiteGone, type Sleep } from "./waits";
import { shownStatus, statusText, type StatusLine } from "../lib/statusLine";

export type DeletionHost = Pick<CmsStore, "session" | "shell" | "status" | "statusLine" | "progress" | "refreshLocalProjects">;

export interface DeleteProjectOptions {
  delete_cloud_worker: boolean;
  delete_cloud_kv_backup: boolean;
  delete_local_blog_data: boolean;
  delete_local_backup_db: boolean;
  delete_cloud_r2_assets: boolean;
}

/** A deletion's answer: one entry for each step that ran, in order. */
export interface DeleteReport {
  project_name: string;
  overall_success: boolean;
  steps: { step_name: string; success: boolean; detail: string }[];
}

// What each step deletes, and so leaves behind when it fails.
const LEFT_BY_STEP: Readonly<Record<string, string>> = {
  STEP1_D1_CLEAN_RECORDS: "REPORT_DELETE_LEFT_STEP1_D1_CLEAN_RECORDS",
  STEP2_WORKER_DELETE: "REPORT_DELETE_LEFT_STEP2_WORKER_DELETE",
  STEP3_5_R2_ASSETS_CLEANUP: "REPORT_DELETE_LEFT_STEP3_5_R2_ASSETS_CLEANUP",
  STEP3_KV_KEYS_DELETE: "REPORT_DELETE_LEFT_STEP3_KV_KEYS_DELETE",
  STEP4_LOCAL_BACKUP_DB_DELETE: "REPORT_DELETE_LEFT_STEP4_LOCAL_BACKUP_DB_DELETE",
  STEP5_LOCAL_BLOG_DATA_DELETE: "REPORT_DELETE_LEFT_STEP5_LOCAL_BLOG_DATA_DELETE",
  STEP5_LOCAL_BLOG_DATA_DISCONNECT: "REPORT_DELETE_LEFT_STEP5_LOCAL_BLOG_DATA_DISCONNECT",
};

/**
 * What the failed steps of REPORT leave behind, as the text of the result
 * dialog; the empty text when every step did its part.
 */
export function leftBehindText(t: (key: string) => string, report: DeleteReport | null | undefined): string {
  const lines = (report?.steps ?? []).filter((step) => !step.success).map((step) => {
    const key = LEFT_BY_STEP[step.step_name];
    const left = key ? t(key) : t("REPORT_DELETE_LEFT_UNKNOWN").replace("{step}", step.step_name);
    return t("REPORT_DELETE_LEFT_LINE").replace("{left}", left);
  });
  return lines.length === 0 ? "" : [t("REPORT_DELETE_LEFT_INTRO"), ...lines].join("\n");
}

/** The cloud Worker always goes; the rest goes with the local data or stays with it. */
export function deletionOptions(alsoLocal: boolean): DeleteProjectOptions {
  return {
    delete_cloud_worker: true,
    delete_cloud_kv_backup: alsoLocal,
    delete_local_blog_data: alsoLocal,
    delete_local_backup_db: alsoLocal,
    delete_cloud_r2_assets: alsoLocal,
  };
}

function showDone(host: DeletionHost, message: string, title = "MODAL_DELETE_REPORT_TITLE_SUCCESS"): void {
  const { modal, trans } = host.shell;
  const end = () => (host.progress.deleting = false);
  modal.show({ title: trans.t(title), message, mode: "info", onClose: end, onConfirm: end, onDiscard: end });
}

async function deleteDemoSite(host: DeletionHost, name: string): Promise<StatusLine> {
  const { t } = host.shell.trans;
  if (!confirm(t("CONFIRM_DELETE_LOCAL_GARBAGE").replace("{name}", name))) return "";
  await runDeletion(host, () => invoke("delete_local_project_only", { name }));
  showDone(host, t("DELETED_MSG"));
  return statusText("DELETED_MSG");
}

function beginDeletion(host: DeletionHost): void {
  const { t } = host.shell.trans;
  host.shell.toast.showProgress(t("DELETING_LOCAL_DATA"));
  host.progress.deleteStep = 1;
  host.statusLine = statusText("STATUS_DELETE_CLOUD_SERVICES");
}

/** Runs the deletion's steps; the lists are refreshed at the end and a failure is reported once. */
async function runDeletion<T>(host: DeletionHost, steps: () => Promise<T>): Promise<T> {
  const { toast } = host.shell;
  try {
    beginDeletion(host);
    const result = await steps();
    const started = Date.now();
    await host.refreshLocalProjects(true);
    console.log(`[Delete Perf] refresh ${Date.now() - started}ms`);
    host.progress.deleteStep = 3;
    toast.hide();
    return result;
  } catch (error) {
    toast.hide();
    throw failed(host, error);
  }
}

function failed(host: DeletionHost, error: unknown): string {
  host.progress.deleting = false;
  const message = host.shell.trans.t("DELETE_ERROR_PREFIX") + String(error instanceof Error ? error.message : error);
  host.shell.toast.show(message);
  return message;
}

/** Answers the report for the status line, or the empty text when the user cancelled. */
export async function deleteProjectWorkflow(host: DeletionHost, name: string, sleep?: Sleep): Promise<StatusLine> {
  const { toast, trans } = host.shell;
  const t = trans.t;
  if (host.session.isDemo) return deleteDemoSite(host, name);
  try {
    await invoke("check_wrangler_login");
  } catch (error) {
    alert(t("ALERT_NOT_LOGGED_IN") + "\n" + String(error));
    throw new Error(t("ALERT_NOT_LOGGED_IN_FAILURE"));
  }
  if (!confirm(t("CONFIRM_DELETE_CLOUD").replace("{name}", name))) return "";
  const options = deletionOptions(confirm(t("CONFIRM_DELETE_LOCAL_BACKUP")));
  let left = "";
  const gone = await runDeletion(host, async () => {
    let started = Date.now();
    left = leftBehindText(t, await invoke<DeleteReport>("delete_blog_project", { accountId: host.session.selectedAccountId, name, options }));
    console.log(`[Delete Perf] deletion ${Date.now() - started}ms`);
    host.progress.deleteStep = 2;
    const polling = statusText("STATUS_DELETE_POLLING");
    host.statusLine = polling;
    started = Date.now();
    const result = await waitForSiteGone(`https://${siteHost(name, "", subdomainOf(host.session))}`, (line) => {
      host.statusLine = [polling, " (", line, ")"];
      toast.showProgress(shownStatus(line, t));
    }, { trans, sleep });
    console.log(`[Delete Perf] wait ${Date.now() - started}ms`);
    return result;
  });
  if (left) {
    showDone(host, left, "REPORT_DELETE_LEFT_TITLE");
    return statusText("REPORT_DELETE_LEFT_TITLE");
  }
  const report = statusText(gone === "gone" ? "DELETED_MSG" : "MSG_DELETE_STILL_REACHABLE");
  showDone(host, shownStatus(report, t));
  return report;
}
