// Texts fetched by the backend on the interface's behalf. The backend bounds
// every fetch in time (10 seconds in all), so an unreachable service ends in
// a rejection, never a wait without end.
import { invoke } from "../lib/bridge";

/** The service answered, with a status outside 2xx. */
export class RemoteStatusError extends Error {
  constructor(readonly status: number, message: string) {
    super(message);
  }
}

/**
 * The text at `url`. Rejects with a `RemoteStatusError` when the service
 * answered with a status outside 2xx, and with the backend's error text when
 * no answer came (no network, refused, timed out).
 */
export async function fetchRemoteText(url: string): Promise<string> {
  try {
    return String((await invoke<string>("fetch_remote_text_api", { url, headersOpt: null })) ?? "");
  } catch (error) {
    const text = String(error instanceof Error ? error.message : error);
    const status = /^HTTP Error (\d{3})\b/.exec(text);
    if (status) throw new RemoteStatusError(Number(status[1]), text);
    throw error;
  }
}
