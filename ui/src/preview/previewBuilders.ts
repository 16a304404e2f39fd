// The two preview documents: the article being edited as a page of its site,
// and any theme over the site's (or the sample site's) articles. Both come
// out of the page assembly with the theme-engine script in place.

import { invoke } from "../lib/bridge";
import { getInitialBlogData, layoutPresets } from "../lib/defaults";
import { trans } from "../lib/trans.svelte";
import type { Article, BlogData, LayoutConfig } from "../lib/types";
import { resolvePreviewSrc } from "../editor/previewAddresses";
import { makeSiteEnv } from "../site/env";
import { renderPreviewPage } from "../site/previewPage";
import type { ArticleAsset, TemplateStore } from "../site/types";
import type { CmsStore } from "../stores/cms.svelte";
import { withThemeEngine } from "./themeEngine";

const FORMAT_CODES: Readonly<Record<string, number>> = { webp: 1, png: 2, jpg: 3, jpeg: 3, gif: 4, svg: 5, avif: 6 };

/** The format code of a file name's extension (1 for anything unknown). */
export function formatCodeOf(fileName: string): number {
  const dot = fileName.lastIndexOf(".");
  if (dot < 0) return 1;
  return FORMAT_CODES[fileName.slice(dot + 1).toLowerCase()] ?? 1;
}

/** The preview asset list of resolved files: the name without its extension as the hash, and its format. */
export function previewAssetList(files: unknown): ArticleAsset[] {
  if (!Array.isArray(files)) return [];
  return files
    .map((f) => String((f as { file_name?: unknown })?.file_name ?? ""))
    .filter((name) => name !== "")
    .map((name) => {
      const dot = name.lastIndexOf(".");
      return { asset_hash: dot < 0 ? name : name.slice(0, dot), target_format: formatCodeOf(name) } as ArticleAsset;
    });
}

/** The column preset for a count in a language, else in English, else no columns at 1200 px. */
export function columnPreset(lang: string, count: number): { columns: LayoutConfig["columns"]; site_max_width: number } {
  const preset = layoutPresets[`${lang}_${count}`] ?? layoutPresets[`en_${count}`];
  if (!preset) return { columns: [], site_max_width: 1200 };
  return { columns: structuredClone(preset.columns) as LayoutConfig["columns"], site_max_width: preset.site_max_width };
}

/** The theme text to preview: the stored theme, else the standard theme, else empty. */
export function themeTextFor(templates: TemplateStore, themeId: string): string {
  return templates[`${themeId}.html`] ?? templates["wp-like.html"] ?? "";
}

const deepCopy = <T>(value: T): T => JSON.parse(JSON.stringify(value ?? null)) as T;

export function previewEnv() {
  return makeSiteEnv({ lang: trans.lang, t: trans.t, resolvePreviewSrc, getBlockPresets: (name) => invoke("get_block_presets", { name }) });
}

/**
 * The site data refreshed with the backend's build data, every article with
 * its body and layout (the store's own index when that fails).
 */
export async function refreshedSiteData(cms: CmsStore): Promise<BlogData> {
  const copy = deepCopy(cms.blogData);
  try {
    const build = await invoke<{ articles?: unknown[]; block_instances?: unknown[]; taxonomy_stats?: unknown }>("get_project_build_data_api", { projectName: cms.selectedProjectName });
    if (build?.articles) {
      copy.articles = cms.services.buildArticlesWithLayout(build.articles, copy, build.block_instances ?? []);
      (copy as BlogData & { taxonomy_stats?: unknown }).taxonomy_stats = build.taxonomy_stats ?? {};
    }
  } catch (error) {
    console.warn("[PREVIEW_LOAD_WARNING] Failed to load fresh build data:", error);
  }
  return copy;
}

/** The preview asset list of an article; empty when it cannot be read. */
export async function assetsOf(site: string, articleId: number): Promise<ArticleAsset[]> {
  try {
    return previewAssetList(await invoke("get_article_resolved_assets_api", { projectName: site, articleId }));
  } catch {
    return [];
  }
}

export interface ArticlePreviewOptions {
  custom_theme?: string;
  use_custom_layout?: number;
  layout?: LayoutConfig | null;
}

/** The active article as a complete page of its site, with the given title and content. */
export async function buildArticlePreviewHtml(cms: CmsStore, title: string, content: string, options: ArticlePreviewOptions = {}): Promise<string> {
  const data = await refreshedSiteData(cms);
  const id = cms.editor.activeArticleId;
  const type = cms.editor.articleType;
  data.articles = data.articles.map((a) => {
    if (a.id !== id || a.article_type !== type) return a;
    const edited: Article = { ...a, title, content };
    if ("use_custom_layout" in options) edited.use_custom_layout = options.use_custom_layout;
    if ("layout" in options) edited.layout = options.layout ?? null;
    if (edited.layout && options.custom_theme) edited.layout = { ...edited.layout, custom_theme: options.custom_theme };
    return edited;
  });
  const assets = await assetsOf(cms.selectedProjectName, id);
  const html = await renderPreviewPage(data, id, cms.templatesCache, "preview", cms.previewWorkingLayout, type, assets, previewEnv());
  return withThemeEngine(html);
}

/** A theme over the site's articles (or the sample site's, for "demo_page"). */
export async function buildThemePreviewHtml(
  cms: CmsStore, site: string, columnCount: number, themeId: string, articleId: number | null = null,
): Promise<string> {
  const preset = columnPreset(trans.lang, columnCount);
  const data: BlogData = site === "demo_page" ? (getInitialBlogData("demo_page", trans.lang) as BlogData) : await refreshedSiteData(cms);
  const layout: LayoutConfig = {
    ...deepCopy(data.layout ?? ({} as LayoutConfig)),
    id: "simulated_layout",
    site_max_width: preset.site_max_width,
    columns: preset.columns,
    custom_template_html: themeTextFor(cms.templatesCache, themeId),
  } as LayoutConfig;
  data.layout = layout;
  data.articles = (data.articles ?? []).map((a) => ({ ...a, use_custom_layout: 0, layout: null }));
  const id = articleId ?? (site === "demo_page" ? 0 : cms.editor.activeArticleId !== -1 ? cms.editor.activeArticleId : 0);
  const type = data.articles.find((a) => a.id === id)?.article_type ?? 1;
  const assets = await assetsOf(site, id);
  const html = await renderPreviewPage(data, id, cms.templatesCache ?? {}, "preview", layout, type, assets, previewEnv());
  return withThemeEngine(html);
}
