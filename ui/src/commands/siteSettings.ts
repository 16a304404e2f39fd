// The open site's stored settings: its search texts, advertising code, single
// setting keys, the whole metadata record and where its images and backups go.
import { invoke } from "../lib/bridge";

export interface SiteMetadata {
  site_title: string;
  site_meta_description: string | null;
  account_id: string | null;
  project_id: number;
  custom_site_data_json: string;
  adsense_code: string | null;
}

export interface StorageConfig { image_destination?: string; backup_destination?: string }

/** Stores the site's title and meta description. Rejects with the backend's error text. */
export async function updateSeo(projectName: string, siteTitle: string, siteDescription: string): Promise<void> {
  await invoke("update_project_seo_api", { projectName, siteTitle, siteDescription });
}

/** Stores the site's advertising code. Rejects with the backend's error text. */
export async function updateAdsense(projectName: string, adsenseCode: string): Promise<void> {
  await invoke("update_project_adsense_api", { projectName, adsenseCode });
}

/** Stores one key of the site's settings. Rejects with the backend's error text. */
export async function updateCustomKey(projectName: string, key: string, value: string | number): Promise<void> {
  await invoke("update_project_custom_key_api", { projectName, key, value });
}

/** Replaces the site's metadata record. Rejects with the backend's error text. */
export async function saveProjectMetadata(projectName: string, metadata: SiteMetadata): Promise<void> {
  await invoke("save_project_metadata_api", { projectName, metadata });
}

/** The account's shared bucket name; null without one. Rejects with the backend's error text. */
export async function loadR2BucketName(accountId: string): Promise<string | null> {
  return (await invoke<string | null>("load_r2_bucket_name_command", { accountId })) ?? null;
}

/** Where the site's images and backups go; null when never chosen. Rejects with the backend's error text. */
export async function loadStorageConfig(projectName: string): Promise<StorageConfig | null> {
  return (await invoke<StorageConfig | null>("load_project_storage_config_command", { projectName })) ?? null;
}

/** Stores both destinations together. Rejects with the backend's error text. */
export async function saveStorageConfig(projectName: string, imageDest: string, backupDest: string): Promise<void> {
  await invoke("save_project_storage_config_command", { projectName, imageDest, backupDest });
}

/** Stores the account's Workers subdomain as the user typed it. Rejects with the backend's error text. */
export async function saveAccountSubdomain(subdomain: string): Promise<void> {
  await invoke("save_account_subdomain_command", { subdomain });
}
