// The one place that reaches the backend. The desktop shell injects
// `window.__QUORVANE__` before the page scripts run; tests put a recording
// fake there (or call `setBridge`) instead.

export type Unlisten = () => void;

export interface NativeBridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(
    event: string,
    handler: (event: { payload: unknown }) => void,
  ): Promise<Unlisten> | Unlisten;
  emit(event: string, payload?: unknown): unknown;
  emitTo(label: string, event: string, payload?: unknown): unknown;
  convertFileSrc(path: string): string;
  label: string;
}

let override: NativeBridge | null = null;

/** Replaces the injected bridge (tests); `null` returns to the injected one. */
export function setBridge(bridge: NativeBridge | null): void {
  override = bridge;
}

function native(): NativeBridge | null {
  if (override) return override;
  const g = globalThis as { __QUORVANE__?: NativeBridge };
  return g.__QUORVANE__ ?? null;
}

const MISSING = "The program's command bridge is not available.";
const NOT_BUILT_CODE = "ERR_NOT_BUILT: ";
const NOT_BUILT_NOTE = " (this function is not available in this version of the program)";

/**
 * The backend answers a command whose body is not written yet with its code
 * and name only; the code stays first so the text still reads like any other
 * command error, but the user learns why the action did nothing.
 */
export function explainError(text: string): string {
  if (!text.startsWith(NOT_BUILT_CODE) || text.endsWith(NOT_BUILT_NOTE)) return text;
  return text + NOT_BUILT_NOTE;
}

/**
 * Calls a backend command. Resolves with its JSON result; rejects with the
 * command's error text (always a string, so callers can show it as text).
 */
export async function invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  const bridge = native();
  if (!bridge) throw MISSING;
  try {
    return (await (args === undefined ? bridge.invoke(cmd) : bridge.invoke(cmd, args))) as T;
  } catch (error) {
    throw explainError(typeof error === "string" ? error : String((error as Error)?.message ?? error));
  }
}

/** Listens to an event; answers the function that stops listening. */
export async function listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  const bridge = native();
  if (!bridge) return () => {};
  const stop = await bridge.listen(event, (e) => handler((e && typeof e === "object" && "payload" in e ? e.payload : e) as T));
  return typeof stop === "function" ? stop : () => {};
}

/** Sends an event to every window. */
export async function emit(event: string, payload?: unknown): Promise<void> {
  await native()?.emit(event, payload);
}

/** Sends an event to the window with that label only. */
export async function emitTo(label: string, event: string, payload?: unknown): Promise<void> {
  await native()?.emitTo(label, event, payload);
}

/** The asset address of an absolute local path (written with "/" separators). */
export function convertFileSrc(path: string): string {
  const bridge = native();
  const normalised = path.replace(/\\/g, "/");
  return bridge ? bridge.convertFileSrc(normalised) : normalised;
}

/** The label of the current window ("main" when the shell gives none). */
export function windowLabel(): string {
  return native()?.label || "main";
}

export const PREVIEW_WINDOW_LABEL = "preview_window";
