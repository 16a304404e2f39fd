// A recording fake of the shell's bridge and an in-memory local storage, so
// the stores run in Node exactly as in the web view.
import { setBridge, type NativeBridge } from "../../src/lib/bridge";

export interface Call { cmd: string; args: Record<string, unknown> | undefined }
export type Answer = unknown | ((args: Record<string, unknown> | undefined) => unknown);

export class FakeBridge implements NativeBridge {
  calls: Call[] = [];
  answers = new Map<string, Answer>();
  label = "main";

  answer(cmd: string, value: Answer): this {
    this.answers.set(cmd, value);
    return this;
  }
  /** The command fails with this error text. */
  fail(cmd: string, text: string): this {
    return this.answer(cmd, () => { throw text; });
  }
  named(cmd: string): Call[] {
    return this.calls.filter((c) => c.cmd === cmd);
  }
  async invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown> {
    this.calls.push({ cmd, args: args === undefined ? undefined : JSON.parse(JSON.stringify(args)) });
    const a = this.answers.get(cmd);
    return typeof a === "function" ? (a as (x: unknown) => unknown)(args) : (a ?? null);
  }
  /** Handlers by event name; a handler leaves when its unlisten is called. */
  listeners = new Map<string, Set<(event: { payload: unknown }) => void>>();
  listen(event: string, handler: (event: { payload: unknown }) => void) {
    const set = this.listeners.get(event) ?? new Set();
    set.add(handler);
    this.listeners.set(event, set);
    return Promise.resolve(() => void set.delete(handler));
  }
  /** Sends an event to its current listeners, as the shell would. */
  fire(event: string, payload: unknown): void {
    for (const handler of this.listeners.get(event) ?? []) handler({ payload });
  }
  emit() {}
  emitTo() {}
  convertFileSrc(path: string) { return `asset://localhost/${path}`; }
}

export function installBridge(): FakeBridge {
  const bridge = new FakeBridge();
  setBridge(bridge);
  return bridge;
}

class MemoryStorage {
  #m = new Map<string, string>();
  get length() { return this.#m.size; }
  key(i: number) { return [...this.#m.keys()][i] ?? null; }
  getItem(k: string) { return this.#m.has(k) ? this.#m.get(k)! : null; }
  setItem(k: string, v: string) { this.#m.set(k, String(v)); }
  removeItem(k: string) { this.#m.delete(k); }
  clear() { this.#m.clear(); }
}

export function installStorage(): Storage {
  const s = new MemoryStorage() as unknown as Storage;
  (globalThis as { localStorage?: Storage }).localStorage = s;
  return s;
}
