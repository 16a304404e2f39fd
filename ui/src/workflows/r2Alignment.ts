// The interface's access to the comparison of a site's media with the shared
// R2 bucket and to their synchronisation through the site's Worker.
import { invoke, listen } from "../lib/bridge";
import type { ToastStore } from "../lib/toast.svelte";
import type { Trans } from "../lib/trans.svelte";
import { failureText } from "../lib/failureText";

export interface AlignmentResult { missingInR2: string[]; orphanInR2: string[]; r2Files: string[] }
interface AlignmentAnswer { to_copy?: string[]; to_delete?: string[]; r2_files?: string[] }
interface SyncProgress { completed: number; total: number; file_name: string }

const list = (v: unknown): string[] => (Array.isArray(v) ? (v as string[]) : []);
const resultOf = (a: AlignmentAnswer | null): AlignmentResult => ({
  missingInR2: list(a?.to_copy), orphanInR2: list(a?.to_delete), r2Files: list(a?.r2_files),
});

/** A comparison's answer with its lists renamed; a failure is logged and passed on. */
async function compare(command: string, failure: string, projectName: string, subDir: string): Promise<AlignmentResult> {
  try {
    return resultOf(await invoke<AlignmentAnswer>(command, { projectName, subDir }));
  } catch (error) {
    console.error(failure, error);
    throw error;
  }
}

export class R2AlignmentService {
  constructor(private readonly shell: { trans: Trans; toast: ToastStore }, private readonly alert: (text: string) => void = (t) => window.alert(t)) {}

  verifyR2Alignment = (project: string, subDir = "media"): Promise<AlignmentResult> =>
    compare("verify_r2_alignment_api", "R2 alignment check failed:", project, subDir);

  verifyR2DirectAlignment = (project: string, subDir = "media"): Promise<AlignmentResult> =>
    compare("verify_r2_direct_alignment_api", "R2 direct alignment check failed:", project, subDir);

  syncR2Alignment = async (project: string, toCopy: string[], toDelete: string[], subDir = "media"): Promise<void> => {
    const { trans, toast } = this.shell;
    if (toCopy.length === 0 && toDelete.length === 0) {
      toast.show(trans.t("TOAST_R2_SYNC_ALREADY_OK"));
      return;
    }
    const stop = await listen<SyncProgress>("r2-sync-progress", (p) => {
      toast.showProgress(trans.t("TOAST_R2_SYNC_PROGRESS", { completed: p.completed, total: p.total, file_name: p.file_name }));
    });
    try {
      await invoke("sync_r2_alignment_api", { projectName: project, subDir, toCopy, toDelete });
      toast.hide();
      toast.show(trans.t("TOAST_R2_SYNC_COMPLETE"));
    } catch (error) {
      toast.hide();
      this.alert(trans.t("MSG_R2_SYNC_ERROR") + failureText(error, trans.t));
      throw error;
    } finally {
      stop();
    }
  };

  /** Files whose published address answers 404 or cannot be checked. */
  checkImageHealth404 = async (project: string, files: string[], domain: string): Promise<string[]> => {
    if (!domain || files.length === 0) return [];
    const broken: string[] = [];
    for (const file of files) {
      try {
        const status = Number(await invoke("check_url_status", { url: `https://${domain}/${project}/media/${file}` }));
        if (status === 404) broken.push(file);
      } catch {
        broken.push(file);
      }
    }
    return broken;
  };
}
