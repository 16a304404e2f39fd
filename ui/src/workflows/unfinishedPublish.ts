// A publish that the program did not see end: the window was closed, or the
// program stopped, while it ran. Its start is kept in the web view's storage
// until it ends either way, so that the next start can say the live site may
// be half old and half new.
import { lsGet, lsRemove, lsSet } from "../lib/storage";

const KEY = "tl_publish_unfinished";

export interface UnfinishedPublish { site: string; started: number }

/** Keeps the start of a publish of `site` until `publishEnded`. */
export function publishStarted(site: string, now = Date.now()): void {
  lsSet(KEY, JSON.stringify({ site, started: now }));
}

export function publishEnded(): void {
  lsRemove(KEY);
}

/** The publish that a previous run left unfinished, once: it is forgotten as it is read. */
export function takeUnfinishedPublish(): UnfinishedPublish | null {
  const raw = lsGet(KEY);
  if (raw === null) return null;
  lsRemove(KEY);
  try {
    const value = JSON.parse(raw) as Partial<UnfinishedPublish>;
    if (typeof value.site !== "string" || typeof value.started !== "number") return null;
    return { site: value.site, started: value.started };
  } catch {
    return null;
  }
}
