// Local-storage keys of the interface and safe access to them. The web view's
// storage can throw (quota, privacy mode); a failed write only loses a view setting.

export const LS = {
  selectedProject: "cf_selected_project_name",
  isEditing: "cf_is_editing",
  isEditingFor: (site: string) => `cf_is_editing_${site}`,
  activeArticleId: "cf_active_article_id",
  activeArticleIdFor: (site: string) => `cf_active_article_id_${site}`,
  articleTypeFor: (site: string) => `cf_article_type_${site}`,
  activeTabFor: (site: string) => `cf_active_tab_${site}`,
  lastDesignTabFor: (site: string) => `cf_last_design_tab_${site}`,
  lastSubTabFor: (site: string) => `cf_last_sub_tab_${site}`,
  dashboardStyleFor: (site: string) => `cf_dashboard_style_${site}`,
  themeColorFor: (style: string, site: string) => `cf_theme_color_${style}_${site}`,
  deployedSummaryFor: (site: string) => `cf_deployed_summary_${site}`,
  publishedDeliveryFor: (site: string) => `cf_published_delivery_${site}`,
  editMode: "cf_edit_mode",
  sidebarCollapsed: "cf_editor_sidebar_collapsed",
  selectedFontId: "cf_selected_font_id",
  cloudWorkersFor: (account: string) => `cf_cloud_workers_${account}`,
  domainContact: "cf_domain_contact",
  emailCached: "cf_email_cached",
  /** Where the postal-code look-up is sent instead of the public service (a local stand-in in tests). */
  postalLookupBase: "tl_postal_code_lookup_url",
  subdomain: "cf_subdomain",
  accounts: "cf_accounts",
  workers: "cf_workers",
  selectedAccountId: "cf_selected_account_id",
  presetUiPrefix: "cf_preset_ui_",
  backupFor: (site: string, id: string | number) => `cf_backup_${site}_${id}`,
  scrollFor: (account: string, site: string, id: string | number, type: string | number) => `cf_scroll_${account}_${site}_${id}_${type}`,
  selectedCustomTheme: "cf_selected_custom_theme",
  systemStatusTabFor: (site: string) => `cf_system_status_tab_${site}`,
  imageEditorFormat: "cms_image_editor_format",
  customLayoutBlocks: "custom_layout_blocks",
  activeAiProvider: "tl_active_ai_provider",
  lastSelectedCfModel: "tl_last_selected_cf_model",
  lastSelectedChatgptModel: "tl_last_selected_chatgpt_model",
  lastSelectedGeminiModel: "tl_last_selected_gemini_model",
  lastActiveRightTab: "tl_last_active_right_tab",
  lastSelectedBlockId: "tl_last_selected_block_id",
  lastSettingsSubTabFor: (site: string) => `tl_last_settings_sub_tab_${site}`,
  pasteTemplateHtmlFor: (site: string) => `tl_paste_template_html_${site}`,
  previewSelectedTheme: "tl_preview_selected_theme",
  previewSelectedColumns: "tl_preview_selected_columns",
  versionsJsonUrl: "tl_versions_json_url",
  lastCheckedUpdateHistory: "tl_last_checked_update_history",
} as const;

function store(): Storage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}

export function lsGet(key: string): string | null {
  try {
    return store()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function lsSet(key: string, value: string): void {
  try {
    store()?.setItem(key, value);
  } catch (error) {
    console.warn("[Storage] Could not write", key, error);
  }
}

export function lsRemove(key: string): void {
  try {
    store()?.removeItem(key);
  } catch {
    /* nothing stored, nothing to remove */
  }
}

/** Every key stored now. */
export function lsKeys(): string[] {
  const s = store();
  if (!s) return [];
  const keys: string[] = [];
  for (let i = 0; i < s.length; i++) {
    const k = s.key(i);
    if (k) keys.push(k);
  }
  return keys;
}

/** Removes every key that begins with `prefix`. */
export function lsRemovePrefix(prefix: string): void {
  const s = store();
  if (!s) return;
  const doomed: string[] = [];
  for (let i = 0; i < s.length; i++) {
    const k = s.key(i);
    if (k && k.startsWith(prefix)) doomed.push(k);
  }
  doomed.forEach(lsRemove);
}

/** The parsed JSON stored under `key`, or `fallback` when absent or unreadable. */
export function lsGetJson<T>(key: string, fallback: T): T {
  const raw = lsGet(key);
  if (raw === null) return fallback;
  try {
    return JSON.parse(raw) as T;
  } catch {
    return fallback;
  }
}
