// The release list of the update feed: which release is the latest, whether
// the list changed since the last look, and the start of an installation.
import { fetchFeedText, installRelease, loadFeedSettings, type FeedSettings } from "../../commands/updates";
import { LS, lsGet, lsSet } from "../../lib/storage";

export interface Release { version: string; date?: string; url?: string; note?: string }

export const LAST_LIST_KEY = LS.lastCheckedUpdateHistory;
export const RECHECK_MS = 60_000;

/** Dot-separated numbers compared from the left; a missing or odd part counts as 0. */
export function compareVersions(left: string, right: string): number {
  const a = String(left).split(".");
  const b = String(right).split(".");
  for (let i = 0; i < Math.max(a.length, b.length); i++) {
    const x = Number.parseInt(a[i] ?? "0", 10) || 0;
    const y = Number.parseInt(b[i] ?? "0", 10) || 0;
    if (x !== y) return x < y ? -1 : 1;
  }
  return 0;
}

/** The feed is the bare array or an object holding it as `releases`; anything else has no releases. */
export function releasesOf(feed: unknown): Release[] {
  const list = Array.isArray(feed) ? feed : (feed && typeof feed === "object" ? (feed as { releases?: unknown }).releases : null);
  return Array.isArray(list) ? list.filter((r): r is Release => !!r && typeof r === "object" && typeof (r as Release).version === "string") : [];
}

export function highestVersion(releases: Release[]): string {
  return releases.reduce((best, r) => (best === "" || compareVersions(r.version, best) > 0 ? r.version : best), "");
}

export type ReleaseAction = "installed" | "apply" | "restore";
export function releaseAction(release: Release, current: string): ReleaseAction {
  if (release.version === current) return "installed";
  return compareVersions(release.version, current) > 0 ? "apply" : "restore";
}

function parsedAddress(text: string): URL | null {
  try {
    return new URL(text);
  } catch {
    return null;
  }
}

/**
 * Whether `url` lies under the gated download path: the same scheme, host and
 * port exactly, and the path itself or, for a path ending in "/", a path
 * below it. A text that merely starts alike (another host named after it, a
 * sibling folder) does not.
 */
export function isGatedDownload(url: string, downloadPath: string): boolean {
  const address = parsedAddress(url);
  const gated = parsedAddress(downloadPath);
  if (!address || !gated || address.origin !== gated.origin || address.origin === "null") return false;
  if (address.username || address.password) return false;
  if (gated.pathname.endsWith("/")) return address.pathname.startsWith(gated.pathname);
  return address.pathname === gated.pathname;
}

/** The download address with the feed token as its `key` when it lies under the gated path. */
export function gatedAddress(url: string, settings: FeedSettings): string {
  if (!settings.token || !settings.downloadPath || !isGatedDownload(url, settings.downloadPath)) return url;
  return `${url}${url.includes("?") ? "&" : "?"}key=${encodeURIComponent(settings.token)}`;
}

/** An address without the query member `key` (a download address may carry it). */
export function withoutKey(text: string): string {
  return text.replace(/([?&])key=[^&\s"')]*(&?)/g, (_all, lead: string, tail: string) => (tail ? lead : "")).replace(/[?&](\s|$)/g, "$1");
}

export class UpdateService {
  showUpdateModal = $state(false);
  hasNewNotification = $state(false);
  loading = $state(false);
  latestVersion = $state("");
  releases = $state<Release[]>([]);
  currentVersion = $state("1.0.0");
  /** The installation has no update feed: nothing is asked, and the dialog says so. */
  noSource = $state(false);
  lastCheckedTime = 0;
  #settings: FeedSettings | null = null;

  constructor(
    private readonly now: () => number = Date.now,
    private readonly feedSettings: () => Promise<FeedSettings> = loadFeedSettings,
  ) {}

  /** The feed address of the installation, once read; empty without an update source. */
  get VERSIONS_JSON_URL(): string {
    return this.#settings?.feedUrl ?? "";
  }

  async #readSettings(): Promise<FeedSettings> {
    try {
      this.#settings = await this.feedSettings();
    } catch (error) {
      console.error("[Update Service] Update source not readable:", error);
      this.#settings = { feedUrl: "", downloadPath: "", token: null };
    }
    return this.#settings;
  }

  /** The running program's version, when its shell tells it. */
  readCurrentVersion(): void {
    try {
      const version = (globalThis as { __QUORVANE__?: { version?: unknown } }).__QUORVANE__?.version;
      if (typeof version !== "string" || !version) throw new Error("the shell gives no version");
      this.currentVersion = version;
    } catch (error) {
      console.error("Failed to get app version:", error);
    }
  }

  /**
   * Reads the feed of the installation, unless `demo` (the demo account asks
   * nothing) or a check succeeded within the last minute. Without an update
   * source nothing is asked and `noSource` is set; a failed or unreadable
   * feed becomes the error text of `latestVersion`.
   */
  checkUpdates = async (demo = false): Promise<void> => {
    if (demo) return;
    if (this.releases.length > 0 && this.now() - this.lastCheckedTime < RECHECK_MS) return;
    this.loading = true;
    const settings = await this.#readSettings();
    const url = settings.feedUrl;
    this.noSource = url === "";
    if (this.noSource) {
      this.latestVersion = "";
      this.releases = [];
      this.loading = false;
      return;
    }
    console.log("[Update Service] Checking feed:", url);
    let text: string | null = null;
    try {
      text = await fetchFeedText(url, settings.token ? { Authorization: `Bearer ${settings.token}` } : null);
    } catch (error) {
      console.error("[Update Service] Connection error:", error);
    }
    try {
      if (text === null) {
        this.latestVersion = `[Update Service] [ERROR] Failed to fetch update history (URL: ${url})`;
        console.error(this.latestVersion);
        this.releases = [];
        return;
      }
      this.#take(text, url);
    } catch (error) {
      this.latestVersion = `[Update Service] [ERROR] Connection Error (URL: ${url})`;
      console.error(this.latestVersion, error);
      this.releases = [];
    } finally {
      this.loading = false;
    }
  };

  #take(text: string, url: string): void {
    const releases = releasesOf(JSON.parse(text));
    this.releases = releases;
    this.latestVersion = highestVersion(releases);
    console.log(`[Update Service] Successfully fetched versions.json from URL: ${url} (Latest: v${this.latestVersion})`);
    const listText = JSON.stringify(releases);
    const stored = lsGet(LAST_LIST_KEY);
    if (stored !== null && stored !== listText) this.hasNewNotification = true;
    lsSet(LAST_LIST_KEY, listText);
    this.lastCheckedTime = this.now();
  }

  /**
   * Starts the installation of the release at `url` (nothing for an empty
   * address); the program ends when it succeeds. A failure is passed on
   * without the download key.
   */
  executeUpdate = async (url: string): Promise<void> => {
    if (!url) return;
    const settings = this.#settings ?? (await this.#readSettings());
    try {
      await installRelease(gatedAddress(url, settings));
    } catch (error) {
      const text = withoutKey(String(error));
      console.error("[Update Service] Update failed:", text);
      throw text;
    }
  };

  clearNotification = (): void => {
    this.hasNewNotification = false;
  };
}

export const updateService = new UpdateService();
