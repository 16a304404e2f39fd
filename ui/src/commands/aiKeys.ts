// The AI providers' keys, kept in the credential store: the interface only
// learns whether each is stored.
import { invoke } from "../lib/bridge";

export interface AiKeysStatus { has_gemini?: boolean; has_chatgpt?: boolean }

/** Whether each key is stored. Rejects with the backend's error text. */
export async function loadAiKeysStatus(): Promise<AiKeysStatus | null> {
  return (await invoke<AiKeysStatus | null>("load_ai_keys_status_api")) ?? null;
}

/** Stores, keeps (null) or forgets ("") each key. Rejects with the backend's error text. */
export async function saveAiKeys(gemini: string | null, chatgpt: string | null): Promise<void> {
  await invoke("save_ai_keys_api", { gemini, chatgpt });
}
