// Whether the desktop's keyring answers. The sites' Worker tokens and the AI
// keys are kept only there; without it a site's creation fails late, after
// its first steps have run, so the sign-in says so before anything starts.
import { loadAiKeysStatus } from "../../commands/aiKeys";
import { failureText } from "../../lib/failureText";

type Lookup = (key: string, values?: Record<string, string | number>) => string;

export class KeyringCheck {
  /** What the sign-in says about the keyring: empty while it answers, or before the first probe. */
  problem = $state("");

  /** Asks the keyring once for what it holds; a refusal is kept as the problem, in words. */
  probe = async (t: Lookup): Promise<void> => {
    try {
      await loadAiKeysStatus();
      this.problem = "";
    } catch (error) {
      this.problem = t("MSG_KEYRING_UNREACHABLE", { detail: failureText(error, t) });
    }
  };
}
