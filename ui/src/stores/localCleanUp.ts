// Removing the local copy of a site that has no Worker: only its folders on
// this computer, after the user confirmed it.
import { invoke } from "../lib/bridge";
import type { Trans } from "../lib/trans.svelte";

/**
 * Answers "Deleted successfully." once the copy is gone, the empty text when
 * the user cancelled; a refusal of the backend fails behind the deletion prefix.
 */
export async function deleteLocalGarbageWorkflow(trans: Trans, name: string): Promise<string> {
  const { t } = trans;
  if (!confirm(t("CONFIRM_DELETE_LOCAL_GARBAGE").replace("{name}", name))) return "";
  try {
    await invoke("delete_local_project_only", { name });
  } catch (error) {
    throw t("DELETE_ERROR_PREFIX") + String(error);
  }
  return t("DELETED_MSG");
}
