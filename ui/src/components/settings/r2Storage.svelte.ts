// The site's media in the shared R2 bucket: the comparison with the build
// folder and its synchronisation, the broken-image check, the choice of where
// images are delivered from, and the four phases of the bucket's own delivery
// domain.
import { invoke, listen } from "../../lib/bridge";
import type { Trans } from "../../lib/trans.svelte";
import type { R2AlignmentService, AlignmentResult } from "../../workflows/r2Alignment";
import { failureText } from "../../lib/failureText";

export const SHARED_BUCKET = "quorvane-assets";
export type SyncState = "idle" | "scanning" | "checked" | "syncing";
export type AutoSyncState = SyncState | "completed";
export type ImageDestination = "local" | "r2_custom";

const errorText = (error: unknown) => String(error instanceof Error ? error.message : error);

/** "assets." and the parent domain trimmed and in lower case; empty without one. */
export function deliveryDomain(parent: string): string {
  const name = parent.trim().toLowerCase();
  return name ? `assets.${name}` : "";
}

export interface R2MediaHost {
  trans: Trans;
  alignment: Pick<R2AlignmentService, "verifyR2Alignment" | "verifyR2DirectAlignment" | "syncR2Alignment" | "checkImageHealth404">;
  toast: { show(text: string): void };
  /** The shared message dialog, for the configuration error. */
  info: (title: string, message: string) => void;
  site: () => string;
}

export class R2MediaState {
  syncState = $state<SyncState>("idle");
  missing = $state<string[]>([]);
  orphans = $state<string[]>([]);
  r2Files = $state<string[]>([]);
  r2Count = $state(0);
  localCount = $state(0);
  broken = $state<string[]>([]);
  healthChecked = $state(false);
  healthRunning = $state(false);
  destinationOpen = $state(false);
  chosenDestination = $state<ImageDestination>("local");
  autoSyncOpen = $state(false);
  autoSyncState = $state<AutoSyncState>("idle");
  progressCompleted = $state(0);
  progressFile = $state("");

  constructor(private readonly host: R2MediaHost) {}

  #take(result: AlignmentResult): void {
    this.missing = result.missingInR2;
    this.orphans = result.orphanInR2;
    this.r2Files = result.r2Files;
    this.r2Count = result.r2Files.length;
    this.localCount = this.r2Count + this.missing.length - this.orphans.length;
  }

  #clear(): void {
    this.#take({ missingInR2: [], orphanInR2: [], r2Files: [] });
  }

  get hasDifferences(): boolean {
    return this.missing.length + this.orphans.length > 0;
  }

  scan = async (direct = false): Promise<void> => {
    this.syncState = "scanning";
    try {
      const verify = direct ? this.host.alignment.verifyR2DirectAlignment : this.host.alignment.verifyR2Alignment;
      this.#take(await verify(this.host.site()));
      this.syncState = "checked";
    } catch (error) {
      alert(this.host.trans.t("ALERT_R2_DIFF_FAILED") + failureText(error, this.host.trans.t));
      this.syncState = "idle";
    }
  };

  /** Sends the given differences; success returns to "idle" with everything cleared. */
  async #sync(toCopy: string[], toDelete: string[]): Promise<void> {
    this.syncState = "syncing";
    try {
      await this.host.alignment.syncR2Alignment(this.host.site(), toCopy, toDelete);
      this.#clear();
      this.syncState = "idle";
    } catch {
      this.syncState = "checked";
    }
  }

  executeSync = (): Promise<void> => this.#sync([...this.missing], [...this.orphans]);

  purgeAll = async (): Promise<void> => {
    if (!confirm(this.host.trans.t("CONFIRM_CLEAR_R2_ALL").replace("{count}", String(this.r2Count)))) return;
    await this.#sync([], [...this.r2Files]);
  };

  checkHealth = async (): Promise<void> => {
    if (this.r2Files.length === 0) await this.scan(true);
    let domain = "";
    try {
      domain = (await invoke<{ custom_domain?: string } | null>("load_account_config_command"))?.custom_domain ?? "";
    } catch (error) {
      console.error("[R2] Account configuration not readable:", error);
    }
    if (!domain) {
      alert(this.host.trans.t("ALERT_ACCOUNT_CONFIG_ERROR_TITLE"));
      return;
    }
    this.healthRunning = true;
    this.broken = [];
    this.healthChecked = false;
    try {
      this.broken = await this.host.alignment.checkImageHealth404(this.host.site(), [...this.r2Files], domain);
      this.healthChecked = true;
    } catch (error) {
      alert(failureText(error, this.host.trans.t));
    } finally {
      this.healthRunning = false;
    }
  };

  reuploadBroken = async (): Promise<void> => {
    this.syncState = "syncing";
    try {
      await this.host.alignment.syncR2Alignment(this.host.site(), [...this.broken], []);
      this.host.toast.show(this.host.trans.t("TOAST_R2_SYNC_COMPLETE"));
      this.broken = [];
      this.healthChecked = false;
      await this.scan(true);
    } catch (error) {
      alert(failureText(error, this.host.trans.t));
    } finally {
      this.syncState = "idle";
    }
  };

  openDestination(current: string): void {
    this.chosenDestination = current === "r2_custom" ? "r2_custom" : "local";
    this.destinationOpen = true;
  }

  /**
   * Saves the chosen destination through `save`; answers the destination now
   * in force. A failed save is reported and keeps the previous one.
   */
  confirmDestination = async (previous: string, r2Configured: boolean, save: (destination: ImageDestination) => Promise<void>): Promise<string> => {
    const { t } = this.host.trans;
    const next = this.chosenDestination;
    if (next === "r2_custom" && !r2Configured) {
      this.host.info(t("ALERT_ACCOUNT_CONFIG_ERROR_TITLE"), t("ALERT_ACCOUNT_CONFIG_ERROR_MSG"));
      return previous;
    }
    this.destinationOpen = false;
    try {
      await save(next);
    } catch (error) {
      alert(t("ALERT_SAVE_FAILED") + failureText(error, this.host.trans.t));
      return previous;
    }
    if (next === "local") {
      this.syncState = "idle";
      this.missing = [];
      this.orphans = [];
    }
    this.host.toast.show(t("TOAST_STORAGE_DEST_CHANGED"));
    if (next === "r2_custom" && previous !== "r2_custom") await this.#offerAutoSync();
    return next;
  };

  async #offerAutoSync(): Promise<void> {
    this.autoSyncOpen = true;
    this.autoSyncState = "scanning";
    try {
      this.#take(await this.host.alignment.verifyR2Alignment(this.host.site()));
      if (this.hasDifferences) {
        this.autoSyncState = "checked";
        return;
      }
    } catch (error) {
      console.error("[R2] Automatic comparison failed:", error);
    }
    this.autoSyncOpen = false;
    this.autoSyncState = "idle";
  }

  syncNow = async (): Promise<void> => {
    this.autoSyncState = "syncing";
    this.progressCompleted = 0;
    this.progressFile = "";
    const stop = await listen<{ completed: number; file_name: string }>("r2-sync-progress", (p) => {
      this.progressCompleted = p.completed;
      this.progressFile = p.file_name;
    });
    try {
      await invoke("sync_r2_alignment_api", { projectName: this.host.site(), subDir: "media", toCopy: [...this.missing], toDelete: [...this.orphans] });
      this.autoSyncState = "completed";
      this.missing = [];
      this.orphans = [];
    } catch (error) {
      alert(this.host.trans.t("MSG_R2_SYNC_ERROR") + failureText(error, this.host.trans.t));
      this.autoSyncState = "checked";
    } finally {
      stop();
    }
  };

  closeAutoSync = (): void => {
    if (this.autoSyncState === "syncing") return;
    this.autoSyncOpen = false;
    this.autoSyncState = "idle";
  };
}

export interface CdnSetupHost {
  trans: Trans;
  accountId: () => string;
  /** The shared message dialog; `errorBlock` shows the text preformatted. */
  show: (title: string, message: string, errorBlock?: boolean) => void;
}

export class R2CdnSetupState {
  status = $state<boolean | null>(null);
  checking = $state(false);
  busy = $state(false);
  busyMessage = $state("");
  parentDomain = $state("");
  zoneId = $state("");
  cacheRulesOpen = $state(false);

  constructor(private readonly host: CdnSetupHost) {}

  get domain(): string {
    return deliveryDomain(this.parentDomain);
  }

  check = async (): Promise<void> => {
    const accountId = this.host.accountId();
    if (!accountId) return;
    this.checking = true;
    try {
      this.status = !!(await invoke<boolean>("check_r2_status_api", { accountId }));
      if (this.status) {
        const config = await invoke<{ zone_id?: string; parent_domain?: string } | null>("load_account_config_command");
        if (config?.zone_id) this.zoneId = config.zone_id;
        if (config?.parent_domain) this.parentDomain = config.parent_domain;
      }
    } catch (error) {
      console.error("[R2] Status check failed:", error);
      this.status = false;
    } finally {
      this.checking = false;
    }
  };

  async #phase(processing: string, run: () => Promise<void>, errorTitle: string, errorText_: string): Promise<void> {
    const { t } = this.host.trans;
    this.busy = true;
    this.busyMessage = processing;
    try {
      await run();
    } catch (error) {
      this.busyMessage = t("ALERT_SAVE_FAILED");
      this.host.show(t(errorTitle), t(errorText_).replace("{error}", failureText(error, this.host.trans.t)), true);
    } finally {
      this.busy = false;
    }
  }

  createBucket = (): Promise<void> => {
    const { t } = this.host.trans;
    return this.#phase(t("MSG_R2_PHASE1_PROCESSING"), async () => {
      await invoke("create_common_r2_bucket_command", { accountId: this.host.accountId() });
      this.host.show(t("MSG_R2_PHASE1_SUCCESS_TITLE"), t("MSG_R2_PHASE1_SUCCESS_TEXT"));
    }, "MSG_R2_PHASE1_ERROR_TITLE", "MSG_R2_PHASE1_ERROR_TEXT");
  };

  bindDomain = async (): Promise<void> => {
    const { t } = this.host.trans;
    const domain = this.domain;
    if (!domain) return void alert(t("ALERT_CUSTOM_DOMAIN_REQUIRED"));
    const zoneId = this.zoneId.trim();
    if (!zoneId) return void alert(t("ALERT_ZONE_ID_REQUIRED"));
    await this.#phase(t("MSG_R2_PHASE2_PROCESSING").replace("{domain}", domain), async () => {
      await invoke("save_account_config_command", { parentDomain: this.parentDomain.trim().toLowerCase(), customDomain: domain, zoneId });
      await invoke("setup_r2_custom_domain_api", { accountId: this.host.accountId(), customDomain: domain, zoneId, bucketName: SHARED_BUCKET });
      this.host.show(t("MSG_R2_PHASE2_SUCCESS_TITLE"), t("MSG_R2_PHASE2_SUCCESS_TEXT").replace("{domain}", domain));
    }, "MSG_R2_PHASE2_ERROR_TITLE", "MSG_R2_PHASE2_ERROR_TEXT");
  };

  testCache = (): Promise<void> => {
    const { t } = this.host.trans;
    const domain = this.domain;
    return this.#phase(t("MSG_R2_PHASE3_PROCESSING"), async () => {
      const accountId = this.host.accountId();
      let test: { log?: string; object_key?: string };
      try {
        test = (await invoke<{ log?: string; object_key?: string }>("test_r2_upload_and_fetch_api", { accountId, customDomain: domain, bucketName: SHARED_BUCKET })) ?? {};
      } catch (error) {
        throw errorText(error).replace("[UPLOAD_FAILED]", "");
      }
      const report = await invoke<string>("verify_r2_cache_status_api", { accountId, customDomain: domain, bucketName: SHARED_BUCKET, objectKey: test.object_key ?? "" });
      this.host.show(t("MSG_R2_PHASE3_SUCCESS_TITLE"), t("MSG_R2_PHASE3_SUCCESS_TEXT").replace("{log}", `${test.log ?? ""}\n\n${report}`));
    }, "MSG_R2_PHASE3_ERROR_TITLE", "MSG_R2_PHASE3_ERROR_TEXT");
  };

  resetInput = (): void => {
    if (!confirm(this.host.trans.t("CONFIRM_R2_RESET_INPUT"))) return;
    this.parentDomain = "";
    this.zoneId = "";
  };
}
