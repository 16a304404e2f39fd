// What opening a site reads of its stored parts, each on its own, and how
// each is laid over the data the site opens with. Every read answers a value
// for what it could not read, so that one unreadable part never keeps the
// site closed.
import { invoke } from "../lib/bridge";
import { getInitialBlogData } from "../lib/defaults";
import type { Article, BlogData, LayoutConfig } from "../lib/types";
import { fetchArticleIndex } from "../editor/articleLoaders";
import { overlayLayout } from "./editor.svelte";

export const DEFAULT_SITE_BODY_FONT = "-apple-system, BlinkMacSystemFont, 'Segoe UI', Roboto";

export interface EditorConfig { fontSize: number; lineHeight: number; fontId: string }
export const DEFAULT_EDITOR_CONFIG: EditorConfig = { fontSize: 16, lineHeight: 1.75, fontId: "default" };

/** The data of no open site. */
export function emptyBlogData(): BlogData {
  return {
    project_id: 0, site_title: "", site_meta_description: "", header_logo: "", header_banner: "", adsense_code: "",
    header_logo_font: "", header_logo_color: "", header_logo_size: "", header_logo_custom_css: "",
    header_logo_custom_html: "", footer_custom_text: "", header_logo_manual_edit: false,
    layouts: {}, custom_site_data: {}, articles: [],
  };
}

function parseJsonObject(text: unknown): Record<string, unknown> | null {
  if (typeof text !== "string" || text.trim() === "") return null;
  try {
    const v = JSON.parse(text);
    return v && typeof v === "object" && !Array.isArray(v) ? v : null;
  } catch {
    return null;
  }
}

/** The stored metadata over a new site's layout in `lang`. */
export function withMetadata(data: BlogData, meta: Record<string, unknown>, lang: string): BlogData {
  const title = String(meta.site_title ?? "");
  return {
    ...data,
    site_title: title,
    site_meta_description: String(meta.site_meta_description ?? ""),
    account_id: (meta.account_id as string) ?? null,
    adsense_code: meta.adsense_code ?? "",
    project_id: Number(meta.project_id ?? 0),
    custom_site_data: (parseJsonObject(meta.custom_site_data_json) ?? {}) as Record<string, string>,
    layouts: {},
    articles: [],
    layout: getInitialBlogData(title, lang).layout,
  };
}

/** The site's stored layout text; null when it cannot be read. */
export function readStoredLayout(name: string): Promise<unknown> {
  return invoke<unknown>("load_article_layout_api", { projectName: name, articleId: -1 }).catch(() => null);
}

/** The stored layout, where it has members, over `layout`; `layout` itself when the text is empty or not JSON. */
export function withStoredLayout(layout: LayoutConfig, text: unknown): LayoutConfig {
  if (typeof text !== "string" || text.trim() === "") return layout;
  try {
    const stored = JSON.parse(text) as Partial<LayoutConfig>;
    return stored && typeof stored === "object" ? overlayLayout(layout, stored) : layout;
  } catch (error) {
    console.error("[Session] Stored site layout is not JSON:", error);
    return layout;
  }
}

/** The site settings with the defaults every page needs. */
export function completedSiteSettings(settings: Record<string, string>): Record<string, string> {
  const custom = { ...settings };
  if (!custom.SITE_BODY_FONT) custom.SITE_BODY_FONT = DEFAULT_SITE_BODY_FONT;
  if (!("FONT_LOAD_LINK" in custom)) custom.FONT_LOAD_LINK = "";
  return custom;
}

/** The site's editor settings over the defaults; null when they cannot be read. */
export async function readEditorConfig(name: string): Promise<EditorConfig | null> {
  try {
    const text = await invoke<string | null>("load_project_editor_config_api", { projectName: name });
    return text ? { ...DEFAULT_EDITOR_CONFIG, ...JSON.parse(text) } : { ...DEFAULT_EDITOR_CONFIG };
  } catch (error) {
    console.error("[Session] Editor settings not readable:", error);
    return null;
  }
}

/**
 * The site's article index (no bodies: the editor, previews and the publish
 * build read those themselves), read from the whole table (`readAll`) when
 * the index cannot be read. When neither can, the site opens without articles
 * and the failure is for the status line: an empty site is never shown as if
 * it were one.
 */
export async function readArticles(name: string, readAll: (site: string) => Promise<Article[]>): Promise<{ rows: Article[]; failure: string | null }> {
  try {
    return { rows: await fetchArticleIndex(name), failure: null };
  } catch (error) {
    console.warn("[Session] Article index not readable, reading the whole table:", error);
  }
  try {
    return { rows: await readAll(name), failure: null };
  } catch (error) {
    console.error("[Session] Articles not readable:", error);
    return { rows: [], failure: String(error instanceof Error ? error.message : error) };
  }
}

/** What the last publish recorded of each article's status; none when it cannot be read. */
export async function readDeployedStatuses(name: string): Promise<Record<string, number>> {
  try {
    return (await invoke<Record<string, number>>("get_deployed_statuses_api", { name })) ?? {};
  } catch (error) {
    console.warn("[Session] Deployed statuses not readable:", error);
    return {};
  }
}
