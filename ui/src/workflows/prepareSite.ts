// The inputs of the site build, prepared from the backend's build data and
// the open site: layouts with their stored block settings, page articles,
// the settings map, taxonomies, registered images and the error pages.
import { defaultLayout } from "../lib/defaults";
import { storedDateText } from "../lib/dates";
import type { Trans } from "../lib/trans.svelte";
import type { Article, BlogData, LayoutConfig } from "../lib/types";
import type { BlockInstanceRow, SiteData, TaxonomyInput } from "../site/buildStaticSite";
import type { RegisteredAsset, Settings } from "../site/types";

export interface BuildProject {
  account_id?: string | null;
  adsense_code?: string | null;
  custom_site_data_json?: string | null;
  global_layout_json?: string | null;
  project_id?: number | null;
  site_meta_description?: string | null;
  site_title?: string | null;
}

export interface BuildArticle {
  id: number;
  slug: string;
  status: number;
  article_type: number;
  use_custom_layout?: number | null;
  layouts_json?: string | null;
  date?: unknown;
  modified_date?: unknown;
  taxonomies?: Record<string, string[]> | null;
  [field: string]: unknown;
}

export interface ProjectBuildData {
  project: BuildProject | null;
  articles: BuildArticle[];
  block_instances: BlockInstanceRow[];
  project_assets: RegisteredAsset[];
  taxonomy_stats: { key: string; name: string; count: number }[];
}

/** A deployed article as the last published copy holds it. */
export interface DeployedArticle { id: number; slug: string; status: number }

function parseObject(text: string): Record<string, unknown> | null {
  const value: unknown = JSON.parse(text);
  return value && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
}

/** The stored row of a placed block ("<type>-<n>", an empty n counting as 1). */
function instanceRow(blockId: string, rows: BlockInstanceRow[]): BlockInstanceRow | undefined {
  const dash = blockId.lastIndexOf("-");
  const type = dash < 0 ? blockId : blockId.slice(0, dash);
  const last = dash < 0 ? "" : blockId.slice(dash + 1);
  const number = last === "" ? 1 : parseInt(last, 10);
  return rows.find((r) => String(r.block_id) === type && Number(r.instance_number) === number);
}

/** A layout text with each block's stored settings as its metadata. Throws when the text is not JSON. */
export function applyBlockSettings(layoutText: string, rows: BlockInstanceRow[]): LayoutConfig {
  const layout = parseObject(layoutText) as unknown as LayoutConfig;
  if (!layout) throw new Error("the layout is not an object");
  for (const block of layout.blocks ?? []) {
    const row = instanceRow(block.id, rows);
    if (!row || !row.settings_json) continue;
    try {
      const settings = parseObject(row.settings_json);
      if (settings) block.metadata = settings as Settings;
    } catch {
      // Settings that do not parse leave the block as the layout has it.
    }
  }
  return layout;
}

/** The page articles of the build data: every stored field, local dates, display defaults. */
export function buildArticlesWithLayout(articles: unknown[], _blogData: BlogData, blockInstances: unknown[]): Article[] {
  const rows = blockInstances as BlockInstanceRow[];
  return (articles as BuildArticle[]).map((a) => {
    let layout: LayoutConfig | null = null;
    if (a.use_custom_layout && a.layouts_json) {
      try {
        layout = applyBlockSettings(a.layouts_json, rows);
      } catch (error) {
        console.error("Layout reconstruction failed for article:", a.id, error);
      }
    }
    return {
      ...a,
      title: String(a.title ?? ""),
      content: String(a.content ?? ""),
      layout,
      date: storedDateText(a.date),
      modified_date: storedDateText(a.modified_date),
      show_header: true, show_footer: true, show_profile: true, show_tags: true, show_nav: true,
      comments_load_on_click: true,
      show_sidebar: a.article_type === 1,
      page_template: "post",
      bg_image: layout?.bg_image ?? null,
      bg_size: layout?.bg_size ?? null,
      bg_repeat: layout?.bg_repeat ?? null,
      bg_attachment: layout?.bg_attachment ?? null,
    } as Article;
  });
}

/** Setting key to the interface text that the pages show for it. */
const INTERFACE_TEXTS: Record<string, string> = {
  LABEL_READ_MORE: "BTN_VIEW_SITE",
  LABEL_RECENT_POSTS: "LABEL_LATEST_ARTICLES_TITLE",
  LABEL_NO_POSTS: "LABEL_NO_ARTICLES_YET",
  LABEL_TAGS: "LABEL_BLOCK_TAGS",
  LABEL_ALL_PAGES: "LABEL_PAGE_LIST",
  LABEL_COMMENTS: "PREVIEW_COMMENTS_TITLE",
  LABEL_NO_COMMENTS: "PREVIEW_NO_COMMENTS",
  BTN_VIEW_COMMENTS: "BTN_VIEW_COMMENTS",
  ALERT_SEND_FAILED: "ALERT_FORM_FAILED",
  ALERT_SEND_ERROR: "ALERT_FORM_ERROR",
  LABEL_RECENT_POSTS_WIDGET: "LABEL_BLOCK_RECENT_POSTS",
  BTN_LOAD_MORE: "BTN_LOAD_MORE",
  LABEL_SHARE_TITLE: "LABEL_SHARE_TITLE_CMS",
};
const SAME_KEY_TEXTS = [
  "LABEL_FORM_AUTHOR", "LABEL_FORM_EMAIL", "LABEL_FORM_CONTENT", "BTN_FORM_SUBMIT",
  "ALERT_FORM_SUCCESS", "ALERT_FORM_FAILED", "ALERT_FORM_ERROR",
  "LABEL_404_TITLE", "LABEL_404_DESCRIPTION", "BTN_404_GO_HOME",
  "LABEL_TAG_INDEX_TITLE", "LABEL_TAG_INDEX_DESCRIPTION", "LABEL_NO_ARTICLES_YET", "LABEL_LATEST_ARTICLES_TITLE",
  "LABEL_FORM_PREVIEW", "LABEL_DEFAULT_ADMIN", "LABEL_ANONYMOUS",
];

/** The stored settings with the page texts of the current language over them. */
export function combineMetadata(project: BuildProject, trans: Trans): Settings {
  let stored: Settings = {};
  try {
    stored = (project.custom_site_data_json ? parseObject(project.custom_site_data_json) : null) as Settings ?? {};
  } catch {
    stored = {};
  }
  const out: Settings = { ...stored };
  for (const [key, text] of Object.entries(INTERFACE_TEXTS)) out[key] = trans.t(text);
  for (const key of SAME_KEY_TEXTS) out[key] = trans.t(key);
  return out;
}

export function backgroundCss(layout: LayoutConfig): string {
  if (!layout.bg_image) return "background-image: none;";
  return `background-image: url('${layout.bg_image}'); background-size: ${layout.bg_size || "cover"}; ` +
    `background-repeat: ${layout.bg_repeat || "no-repeat"}; background-attachment: ${layout.bg_attachment || "fixed"}; background-position: center;`;
}

export function taxonomiesOf(data: ProjectBuildData): TaxonomyInput[] {
  return ["tag", "category"].map((key) => {
    const counts: Record<string, number> = {};
    for (const stat of data.taxonomy_stats ?? []) if (stat.key === key) counts[stat.name] = stat.count;
    const termsMap: Record<number, string[]> = {};
    for (const a of data.articles) {
      const terms = a.taxonomies?.[key] ?? [];
      if (terms.length > 0) termsMap[a.id] = terms;
    }
    return { key, prefix: key, counts, termsMap };
  });
}

/**
 * Slugs that must answer the error page: published in the last deployed copy
 * and now deleted, taken back or renamed, plus those the editor marked,
 * except any slug a published article holds now. Read from the deployed copy,
 * so they survive a restart of the program between the edit and the publish.
 */
export function errorPageSlugs(deployed: DeployedArticle[], current: BuildArticle[], marked: string[] = []): string[] {
  const byId = new Map(current.map((a) => [Number(a.id), a]));
  const live = new Set(current.filter((a) => Number(a.status) === 1).map((a) => a.slug));
  const out: string[] = [];
  const add = (slug: string) => {
    if (slug && !live.has(slug) && !out.includes(slug)) out.push(slug);
  };
  for (const d of deployed) {
    if (Number(d.status) !== 1) continue;
    const now = byId.get(Number(d.id));
    if (!now || Number(now.status) !== 1 || now.slug !== d.slug) add(d.slug);
  }
  for (const slug of marked) add(slug);
  return out;
}

/** The prepared site data. An unparsable site layout falls back to the open site's, then the default. */
export function prepareSiteData(data: ProjectBuildData, blogData: BlogData, trans: Trans, errorPages: string[]): SiteData {
  const project = data.project ?? {};
  let layout: LayoutConfig | null = null;
  if (project.global_layout_json) {
    try {
      layout = applyBlockSettings(project.global_layout_json, data.block_instances ?? []);
    } catch (error) {
      console.error("Global layout reconstruction failed:", error);
    }
  }
  layout ??= blogData.layout ?? structuredClone(defaultLayout);
  const custom = combineMetadata(project, trans);
  custom.SITE_BACKGROUND_IMAGE_CSS = backgroundCss(layout);
  return {
    project_id: Number(project.project_id ?? 0),
    account_id: project.account_id ?? null,
    site_title: String(project.site_title ?? ""),
    site_description: project.site_meta_description ?? "",
    pending_404_slugs: errorPages,
    layout,
    layouts: blogData.layouts ?? {},
    custom_site_data: custom,
    adsense_code: project.adsense_code ?? null,
    articles: buildArticlesWithLayout(data.articles, blogData, data.block_instances ?? []) as SiteData["articles"],
  };
}
