// Waiting for a published site to answer, and for a deleted one to stop
// answering. Both only report progress; neither fails.
import { invoke } from "../lib/bridge";
import type { Trans } from "../lib/trans.svelte";
import { statusText, type StatusText } from "../lib/statusLine";

export type Sleep = (ms: number) => Promise<void>;
export const sleep: Sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export interface WaitOptions {
  trans: Trans;
  sleep?: Sleep;
  /** Later clean-up of the status line (the caller's store); none in tests. */
  clearStatusLater?: (word: string, ms: number) => void;
}

export const PUBLISH_TRIES = 20;
export const PUBLISH_PAUSE_MS = 3000;
export const GONE_TRIES = 5;
export const GONE_PAUSE_MS = 3000;

async function statusOf(url: string): Promise<number | null> {
  try {
    return Number(await invoke<number>("check_url_status", { url }));
  } catch {
    return null;
  }
}

/** True once the site answered 200; false after the last try. */
export async function pollDomain(url: string, onStatus: (line: StatusText) => void, options: WaitOptions): Promise<boolean> {
  const { t } = options.trans;
  const pause = options.sleep ?? sleep;
  onStatus(statusText("MSG_DEPLOY_POLLING"));
  for (let i = 0; i < PUBLISH_TRIES; i++) {
    if ((await statusOf(url)) === 200) {
      onStatus(statusText("MSG_DEPLOY_SUCCESS"));
      options.clearStatusLater?.(t("STATUS_SUCCESS_WORD"), 6000);
      return true;
    }
    await pause(PUBLISH_PAUSE_MS);
  }
  onStatus(statusText("MSG_DEPLOY_WAIT_NETWORK"));
  options.clearStatusLater?.(t("STATUS_PROPAGATION_WORD"), 10_000);
  return false;
}

export type GoneResult = "gone" | "still_reachable";

/**
 * Polls until the address stops answering 200 (a failed call counts as gone).
 * A site that still answers after the last try is reported as still
 * reachable: saying "deleted" then would be false.
 */
export async function waitForSiteGone(url: string, onStatus: (line: StatusText) => void, options: WaitOptions): Promise<GoneResult> {
  const pause = options.sleep ?? sleep;
  onStatus(statusText("MSG_DELETE_POLLING"));
  for (let i = 0; i < GONE_TRIES; i++) {
    if (i > 0) await pause(GONE_PAUSE_MS);
    const status = await statusOf(url);
    if (status !== 200) {
      onStatus(statusText("MSG_DELETE_SUCCESS"));
      return "gone";
    }
  }
  onStatus(statusText("MSG_DELETE_STILL_REACHABLE"));
  return "still_reachable";
}
