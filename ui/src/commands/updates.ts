// The installation's update source and the installer that replaces the program.
import { invoke } from "../lib/bridge";

/** Where the installation looks for releases; empty addresses mean it has no update source. */
export interface FeedSettings {
  feedUrl: string;
  /** Download addresses under this prefix carry the feed token; empty: none do. */
  downloadPath: string;
  /** The feed's bearer token from the credential store, or null. */
  token: string | null;
}

/** The installation's feed settings; rejects with the backend's error text. */
export async function loadFeedSettings(): Promise<FeedSettings> {
  const answer = await invoke<{ feed_url?: unknown; download_path?: unknown; token?: unknown } | null>("load_update_feed_settings_api");
  const text = (value: unknown) => (typeof value === "string" ? value : "");
  return { feedUrl: text(answer?.feed_url), downloadPath: text(answer?.download_path), token: text(answer?.token) || null };
}

/** The feed's text; rejects with the backend's error text. */
export function fetchFeedText(url: string, headers: Record<string, string> | null): Promise<string> {
  return invoke<string>("fetch_remote_text_api", { url, headersOpt: headers });
}

/** Downloads and starts the installer; the program ends when it succeeds. Rejects with the backend's error text. */
export function installRelease(downloadUrl: string): Promise<void> {
  return invoke<void>("trigger_time_travel_api", { downloadUrl });
}
