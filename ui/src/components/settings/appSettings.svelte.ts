// The application environment settings: the login diagnosis, the audit of the
// sites' local storage with its clean-ups, and the cloud data that belongs to
// no local site. Scans replace their result; failures of the storage, D1 and KV
// scans are only logged and show an empty result.
import { invoke } from "../../lib/bridge";
import { LS, lsKeys, lsRemove } from "../../lib/storage";
import type { Trans } from "../../lib/trans.svelte";
import { failureText } from "../../lib/failureText";

export type SettingsTab = "lang" | "storage_audit" | "r2";

export interface StorageSummary {
  name: string; db_exists: boolean; db_size_formatted: string; backup_count: number; backup_size_formatted: string;
  kv_backup_count: number; media_count: number; media_size_formatted: string; total_size_formatted: string;
}
export interface OrphanD1Project { project_name: string; record_count: number }
export interface KvBackupEntry { key: string; project_id: number | string; timestamp: string }
interface UnusedMedia { file_name: string; original_filename?: string | null }

export interface SettingsHost {
  trans: Trans;
  accountId: () => string;
  localNames: () => string[];
  toast: { show(text: string): void; showProgress(text: string): void; hide(): void };
}

const text = (error: unknown) => String(error instanceof Error ? error.message : error);

/** KV entries grouped by project id in ascending order, each group in the order received. */
export function kvGroups(entries: KvBackupEntry[]): { projectId: string; entries: KvBackupEntry[] }[] {
  const groups = new Map<string, KvBackupEntry[]>();
  for (const entry of entries) {
    const id = String(entry.project_id);
    groups.set(id, [...(groups.get(id) ?? []), entry]);
  }
  return [...groups.entries()]
    .sort(([a], [b]) => (Number(a) - Number(b)) || a.localeCompare(b))
    .map(([projectId, list]) => ({ projectId, entries: list }));
}

/** The clean-up question: the question, a blank line, the report header in brackets, one line per file. */
export function mediaCleanupQuestion(trans: Trans, site: string, files: UnusedMedia[]): string {
  const header = trans.t("LABEL_PORTAL_DELETE_REPORT_HEADER").trim() || "Delete Targets";
  const lines = files.map((f) => f.file_name + (f.original_filename ? ` (${f.original_filename})` : ""));
  return `${trans.t("CONFIRM_MEDIA_CLEANUP").replace("{name}", site)}\n\n[${header}]:\n${lines.join("\n")}`;
}

export class AppSettingsState {
  tab = $state<SettingsTab>("lang");
  diagnosis = $state("");
  diagnosing = $state(false);
  storage = $state<StorageSummary[] | null>(null);
  scanningStorage = $state(false);
  r2Folders = $state<string[] | null>(null);
  /** The last scan found no shared bucket: R2 is not set up for the account. */
  r2NotSetUp = $state(false);
  scanningR2 = $state(false);
  busyR2 = $state<string[]>([]);
  d1Orphans = $state<OrphanD1Project[] | null>(null);
  scanningD1 = $state(false);
  d1Selected = $state<string[]>([]);
  kvOrphans = $state<KvBackupEntry[] | null>(null);
  scanningKv = $state(false);
  kvSelected = $state<string[]>([]);

  constructor(private readonly host: SettingsHost) {}

  diagnose = async (): Promise<void> => {
    this.diagnosing = true;
    try {
      this.diagnosis = String(await invoke<string>("debug_wrangler_auth_status_api"));
    } catch (error) {
      this.diagnosis = this.host.trans.t("LABEL_WRANGLER_AUTH_DIAG_FAILED") + text(error);
    } finally {
      this.diagnosing = false;
    }
  };

  scanStorage = async (): Promise<void> => {
    this.scanningStorage = true;
    this.storage = [];
    try {
      this.storage = (await invoke<StorageSummary[]>("get_local_storage_audit_api", { accountId: this.host.accountId() })) ?? [];
    } catch (error) {
      console.error("[Settings] Storage audit failed:", error);
    } finally {
      this.scanningStorage = false;
    }
  };

  cleanUnusedMedia = async (site: string): Promise<void> => {
    const { t } = this.host.trans;
    try {
      const unused = (await invoke<UnusedMedia[] | null>("get_unused_media_assets_api", { projectName: site })) ?? [];
      if (unused.length === 0) {
        alert(t("ALERT_MEDIA_CLEANUP_NO_RESIDUE"));
        return;
      }
      if (!confirm(mediaCleanupQuestion(this.host.trans, site, unused))) return;
      const removed = (await invoke<string[]>("cleanup_unused_media_files_api", { projectName: site })) ?? [];
      await this.scanStorage();
      alert(removed.length > 0 ? t("ALERT_MEDIA_CLEANUP_CLEANED").replace("{detail}", removed.join("\n")) : t("ALERT_MEDIA_CLEANUP_NO_RESIDUE"));
    } catch (error) {
      alert(t("ALERT_MEDIA_CLEANUP_FAILED_PREFIX") + text(error));
    }
  };

  deleteLeftoverFolder = async (site: string): Promise<void> => {
    const { t } = this.host.trans;
    if (!confirm(t("CONFIRM_PHYSICAL_DELETE_PROJECT").replace("{name}", site))) return;
    try {
      await invoke("delete_local_project_only", { name: site });
      await this.scanStorage();
      this.host.toast.show(t("TOAST_DELETE_RESIDUE_PROJECT_SUCCESS"));
    } catch (error) {
      alert(t("ALERT_DELETE_FAILED") + text(error));
    }
  };

  cleanBuildFolders = async (): Promise<void> => {
    const { t } = this.host.trans;
    if (!confirm(t("CONFIRM_CLEANUP_BUILD_CACHE"))) return;
    try {
      const removed = (await invoke<string[]>("cleanup_all_orphan_caches_api")) ?? [];
      const sites = new Set(((await invoke<{ name: string }[]>("get_local_projects")) ?? []).map((p) => p.name));
      const prefix = LS.cloudWorkersFor("");
      for (const key of lsKeys()) {
        if (key.startsWith(prefix) && !sites.has(key.slice(prefix.length))) lsRemove(key);
      }
      alert(removed.length > 0 ? t("ALERT_CLEANUP_BUILD_CACHE_DONE").replace("{detail}", removed.join("\n")) : t("ALERT_CLEANUP_BUILD_CACHE_NONE"));
      await this.scanStorage();
    } catch (error) {
      alert(t("ALERT_CLEANUP_BUILD_CACHE_FAILED_PREFIX") + text(error));
    }
  };

  /** Lists the leftover folders; without R2 set up it says so in the card, and another failure is alerted with no list shown. */
  scanR2 = async (): Promise<void> => {
    this.scanningR2 = true;
    this.r2Folders = [];
    this.r2NotSetUp = false;
    try {
      this.r2Folders = (await invoke<string[]>("detect_orphan_r2_projects_api")) ?? [];
    } catch (error) {
      this.r2Folders = null;
      if (text(error).startsWith("ERR_R2_NOT_CONFIGURED")) this.r2NotSetUp = true;
      else alert(this.host.trans.t("ALERT_R2_DIFF_FAILED") + failureText(error, this.host.trans.t));
    } finally {
      this.scanningR2 = false;
    }
  };

  deleteR2Folder = async (name: string): Promise<void> => {
    const { t } = this.host.trans;
    if (!confirm(t("CONFIRM_DELETE_R2_PROJECT_FOLDERS").replace("{name}", name))) return;
    this.busyR2 = [...this.busyR2, name];
    try {
      await invoke("cleanup_orphan_r2_project_api", { projectName: name });
      this.host.toast.show(t("TOAST_R2_FOLDER_DELETED_SUCCESS").replace("{name}", name));
      await this.scanR2();
    } catch (error) {
      alert(t("ALERT_DELETE_FAILED") + text(error));
    } finally {
      this.busyR2 = this.busyR2.filter((n) => n !== name);
    }
  };

  /** Lists the obsolete registrations; a failure is alerted in its own words, with no list (never as a clean result). */
  scanD1 = async (): Promise<void> => {
    this.scanningD1 = true;
    this.d1Selected = [];
    this.d1Orphans = [];
    try {
      this.d1Orphans = (await invoke<OrphanD1Project[]>("detect_orphan_d1_projects_api", { activeNames: this.host.localNames() })) ?? [];
    } catch (error) {
      this.d1Orphans = null;
      alert(this.host.trans.t("ALERT_D1_SCAN_FAILED") + failureText(error, this.host.trans.t));
    } finally {
      this.scanningD1 = false;
    }
  };

  deleteD1Selected = async (): Promise<void> => {
    const { t } = this.host.trans;
    if (!confirm(t("CONFIRM_DELETE_SELECTED_D1_RECORDS").replace("{count}", String(this.d1Selected.length)))) return;
    this.host.toast.showProgress(t("TOAST_DELETING_D1_RECORDS"));
    try {
      await invoke("delete_orphan_d1_records_api", { orphanNames: [...this.d1Selected] });
      this.host.toast.show(t("TOAST_D1_RECORDS_DELETED_SUCCESS"));
      await this.scanD1();
    } catch (error) {
      alert(t("ALERT_DELETE_FAILED") + text(error));
    } finally {
      this.host.toast.hide();
    }
  };

  scanKv = async (): Promise<void> => {
    this.scanningKv = true;
    this.kvSelected = [];
    this.kvOrphans = [];
    try {
      this.kvOrphans = (await invoke<KvBackupEntry[]>("detect_orphan_kv_backups_api")) ?? [];
    } catch (error) {
      console.error("[Settings] KV scan failed:", error);
    } finally {
      this.scanningKv = false;
    }
  };

  deleteKvSelected = async (): Promise<void> => {
    const { t } = this.host.trans;
    if (!confirm(t("CONFIRM_DELETE_SELECTED_KV_BACKUPS").replace("{count}", String(this.kvSelected.length)))) return;
    this.host.toast.showProgress(t("TOAST_DELETING_KV_RECORDS"));
    try {
      await invoke("delete_orphan_kv_backups_api", { keys: [...this.kvSelected] });
      this.host.toast.show(t("TOAST_KV_RECORDS_DELETED_SUCCESS"));
      await this.scanKv();
    } catch (error) {
      alert(t("ALERT_DELETE_FAILED") + text(error));
    } finally {
      this.host.toast.hide();
    }
  };
}
