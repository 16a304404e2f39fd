// The program's own configuration (language, appearance, login and account
// choice): one JSON object that several parts of the interface change a few
// keys of at a time. It sits beside the bridge because the language object
// below every view stores the language through it.
import { invoke } from "./bridge";

export type SystemConfig = Record<string, unknown>;

/** The stored configuration; null when none was stored yet. Rejects with the backend's error text. */
export async function loadSystemConfig(): Promise<SystemConfig | null> {
  return (await invoke<SystemConfig | null>("load_system_config_command")) ?? null;
}

/** Replaces the stored configuration whole. Rejects with the backend's error text. */
export async function saveSystemConfig(cfg: SystemConfig): Promise<void> {
  await invoke("save_system_config_command", { cfg });
}

let lastUpdate: Promise<unknown> = Promise.resolve();

/**
 * Reads the configuration, lets `change` set its keys and writes it back.
 * Updates run one after another in the order they were asked for: a read
 * never starts before the write of the update before it was answered, so two
 * quick changes (the colour, then the language) cannot write over each other
 * with what each read before the other wrote. A failed update rejects with
 * its error and does not stop the ones after it.
 */
export function updateSystemConfig(change: (cfg: SystemConfig) => void | Promise<void>): Promise<SystemConfig> {
  const run = async () => {
    const cfg = (await loadSystemConfig()) ?? {};
    await change(cfg);
    await saveSystemConfig(cfg);
    return cfg;
  };
  const next = lastUpdate.then(run, run);
  lastUpdate = next.catch(() => {});
  return next;
}
