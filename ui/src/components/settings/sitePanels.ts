// The work behind the open site's settings panels: what each one stores and
// where, and what the site's data in memory then says. The root provides the
// panels' host; the panels only show and bind.
import { hostSlot } from "../../lib/hostSlot";
import { openOrLog } from "../../commands/browser";
import { loadAiKeysStatus, saveAiKeys, type AiKeysStatus } from "../../commands/aiKeys";
import { auditLocalAssets, fixLocalAssets, followAuditProgress } from "../../commands/assetAudit";
import { blockInstanceSettings } from "../../commands/blocks";
import * as stored from "../../commands/siteSettings";
import { subdomainOf } from "../../lib/siteAddress";
import type { BlogData } from "../../lib/types";
import { LS, lsGet } from "../../lib/storage";
import { toast } from "../../lib/toast.svelte";
import { trans } from "../../lib/trans.svelte";
import { aiKeyArgument, aiKeyField } from "./siteSettings";
import type { AssetIntegrityReport } from "./systemStatus";
import type { InquiryHost } from "./inquiries.svelte";
import { DEFAULT_POSTAL_LOOKUP_BASE, type DomainContact, type DomainContactHost } from "./domainContact.svelte";

/** What the settings panels read of the session. */
export interface SettingsSession {
  readonly selectedAccountId: string;
  /** The registrant record of a domain purchase, kept across sites. */
  readonly domainContact: DomainContact;
  saveDomainContact(): void;
  /** The e-mail address the account signed in with; empty when none is known. */
  readonly accountEmail: string;
  manualSubdomain: string;
  readonly predictedSubdomain: string;
  readonly isDemo: boolean;
}

/** What the settings panels use of the open site. */
export interface SiteSettingsHost {
  readonly site: string;
  /** The open site's data; the panels write what they stored back into it. */
  readonly siteData: BlogData;
  readonly deploying: boolean;
  readonly session: SettingsSession;
  /** The typed subdomain was stored: the open site's address follows it. */
  subdomainChanged(): void;
  /** The site's title was stored: the site list shows it from now on. */
  siteTitleChanged(title: string): void;
}

export const siteSettingsSlot = hostSlot<SiteSettingsHost>("site settings");

const CLOUDFLARE_DASHBOARD = "https://dash.cloudflare.com";

/** Opens a page of the account's dashboard; a failure is only logged. */
export function openDashboard(path: string, logPrefix: string): void {
  openOrLog(CLOUDFLARE_DASHBOARD + path, logPrefix);
}

export { openOrLog };

/** Why a typed site title cannot be stored, as a text key; "" when it can. */
export function seoTitleProblem(title: string): string {
  return title.trim() ? "" : "MSG_SEO_TITLE_REQUIRED";
}

/**
 * Stores the title and description, then holds them in the site's data and
 * the site list. Rejects with the failure; a blank title is refused with its
 * message before anything is stored.
 */
export async function saveSeo(host: SiteSettingsHost, title: string, description: string): Promise<void> {
  const problem = seoTitleProblem(title);
  if (problem) throw new Error(problem);
  await stored.updateSeo(host.site, title, description);
  host.siteData.site_title = title;
  host.siteData.site_meta_description = description;
  host.siteTitleChanged(title);
}

/** Stores the advertising code, then holds it in the site's data. Rejects with the failure. */
export async function saveAdsense(host: SiteSettingsHost, code: string): Promise<void> {
  await stored.updateAdsense(host.site, code);
  host.siteData.adsense_code = code;
}

/** Stores each key in turn, then all of them in the site's data; a failure leaves the data as it was. */
export async function saveSettingKeys(host: SiteSettingsHost, entries: [string, string | number][]): Promise<void> {
  for (const [key, value] of entries) await stored.updateCustomKey(host.site, key, value);
  host.siteData.custom_site_data ??= {};
  for (const [key, value] of entries) host.siteData.custom_site_data[key] = String(value);
}

export interface Destinations { r2Configured?: boolean; imageDestination?: string; backupDestination?: string }

/** Whether the account has the shared bucket and where the site's images and backups go; each read may fail alone. */
export async function loadDestinations(host: SiteSettingsHost): Promise<Destinations> {
  host.siteData.adsense_code ??= "";
  host.siteData.site_meta_description ??= "";
  const found: Destinations = {};
  try {
    found.r2Configured = !!(await stored.loadR2BucketName(host.session.selectedAccountId));
  } catch (error) {
    console.error("[Settings] R2 bucket name not readable:", error);
  }
  try {
    const config = await stored.loadStorageConfig(host.site);
    found.imageDestination = config?.image_destination || "local";
    found.backupDestination = config?.backup_destination || "kv";
  } catch (error) {
    console.error("[Settings] Storage configuration not readable:", error);
  }
  return found;
}

/** Stores both destinations together; a failure is the caller's to report. */
export function saveStorage(host: SiteSettingsHost, imageDestination: string, backupDestination: string): Promise<void> {
  return stored.saveStorageConfig(host.site, imageDestination, backupDestination);
}

const DOMAIN_LABEL = /^[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?$/i;

/**
 * Why a typed custom domain cannot be stored, as a text key; "" when it can.
 * Empty means "no custom domain"; anything else must be a host name of at
 * least two labels (letters, digits and inner "-"), as it becomes the site's
 * address in the published pages and the Worker's route.
 */
export function customDomainProblem(typed: string): string {
  const name = typed.trim();
  if (!name) return "";
  const labels = name.split(".");
  const valid = name.length <= 253 && labels.length >= 2 && labels.every((label) => DOMAIN_LABEL.test(label)) && /[a-z]/i.test(labels.at(-1)!);
  return valid ? "" : "MSG_CUSTOM_DOMAIN_INVALID";
}

/**
 * Stores the site's whole metadata with the new custom domain, then holds it.
 * Rejects with the failure; a domain that is not a host name is refused with
 * its message before anything is stored.
 */
export async function saveCustomDomain(host: SiteSettingsHost, customDomain: string): Promise<void> {
  const problem = customDomainProblem(customDomain);
  if (problem) throw new Error(problem);
  const data = host.siteData;
  const settings = { ...(data.custom_site_data ?? {}), CUSTOM_DOMAIN: customDomain.trim() };
  await stored.saveProjectMetadata(host.site, {
    site_title: data.site_title,
    site_meta_description: (data.site_meta_description as string) || null,
    account_id: host.session.selectedAccountId || null,
    project_id: data.project_id ?? 0,
    custom_site_data_json: JSON.stringify(settings),
    adsense_code: (data.adsense_code as string) || null,
  });
  data.custom_site_data = settings;
}

/** Takes the typed subdomain at once, and stores it for the account when one is chosen. Rejects with the failure. */
export async function saveSubdomain(host: SiteSettingsHost, subdomain: string): Promise<void> {
  host.session.manualSubdomain = subdomain;
  if (host.session.selectedAccountId) await stored.saveAccountSubdomain(subdomain);
  host.subdomainChanged();
}

/** The fields of the two AI keys: only whether each is stored. Rejects with the failure. */
export async function aiKeyFields(): Promise<{ gemini: string; chatgpt: string }> {
  const status: AiKeysStatus | null = await loadAiKeysStatus();
  return { gemini: aiKeyField(!!status?.has_gemini), chatgpt: aiKeyField(!!status?.has_chatgpt) };
}

/** Stores the keys typed over the fields; a field left as shown keeps its key. Rejects with the failure. */
export function storeAiKeys(gemini: string, chatgpt: string): Promise<void> {
  return saveAiKeys(aiKeyArgument(gemini), aiKeyArgument(chatgpt));
}

/** The media check of the open site. Rejects with the failure. */
export function auditSite(host: SiteSettingsHost): Promise<AssetIntegrityReport> {
  return auditLocalAssets<AssetIntegrityReport>(host.site);
}

/** The repair of the open site's media. Rejects with the failure. */
export function repairSite(host: SiteSettingsHost, missing: unknown[], orphans: unknown[]): Promise<void> {
  return fixLocalAssets(host.site, missing, orphans);
}

export { followAuditProgress };

/** The settings of the site's placed blocks, where its forms are found. Rejects with the failure. */
export function placedBlockSettings(host: SiteSettingsHost): Promise<string[]> {
  return blockInstanceSettings(host.site);
}

/** The inquiry list's view of the open site, followed live. */
export function inquiryHost(host: SiteSettingsHost, alertLoadFailed: () => void): InquiryHost {
  return {
    get selectedProjectName() { return host.site; },
    get isDemo() { return host.session.isDemo; },
    get projectId() { return Number(host.siteData.project_id ?? 0) || 0; },
    get subdomain() { return subdomainOf(host.session); },
    alertLoadFailed,
  };
}

/** The registrant assistant's host: the session's record, the signed-in address and the look-up service. */
export function registrantHost(host: SiteSettingsHost): DomainContactHost {
  return {
    trans, toast,
    get contact() { return host.session.domainContact; },
    save: () => host.session.saveDomainContact(),
    // Nothing in the program writes the cached address; the signed-in one stands in for it.
    cachedEmail: () => lsGet(LS.emailCached) || host.session.accountEmail,
    lookupBase: () => lsGet(LS.postalLookupBase) || DEFAULT_POSTAL_LOOKUP_BASE,
    writeClipboard: (text) => navigator.clipboard.writeText(text),
  };
}
