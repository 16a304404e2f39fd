// The hosts of the layout views: the block manager, the layout editor, the
// article's layout tab and the site layout page, with the commands they call.
import { hostSlot } from "../../lib/hostSlot";
import { addTaxonomyTerm, deleteTaxonomyTerm } from "../../commands/articles";
import { loadTemplateFiles, saveSiteLayout } from "../../commands/layout";
import { sameTemplateTexts } from "../../commands/templateTexts";
import { updateProjectLayout } from "../../commands/projects";
import { defaultLayout } from "../../lib/defaults";
import { deepCopy, layoutForSave, type EditorLayout } from "../../layout/layoutOps";
import type { Trans } from "../../lib/trans.svelte";
import type { LayoutConfig } from "../../lib/types";
import type { EditorStore } from "../../stores/editor.svelte";
import type { ArticleSite } from "../shared/articleSite";

export interface BlockManagerHost {
  trans: Trans;
  toast: { show(text: string): void };
  site(): string;
  /** Template texts by file name. */
  templatesCache(): Record<string, string>;
}

export const blockManagerSlot = hostSlot<BlockManagerHost>("block manager");

export interface LayoutEditorHost {
  trans: Trans;
  toast: { show(text: string): void };
  site: ArticleSite;
  editor: Pick<EditorStore, "activeArticleId" | "articleType" | "saveArticle">;
  readonly templatesList: string[];
  readonly activeTaxonomies: { id: string; label: string }[];
  updateActiveTaxonomies(): void;
  /** Saves the open site's data after a pause. */
  saveSiteData(): void;
  /** Whether the layout editor is the shown view (its save key acts only then). */
  layoutShown(articleMode: boolean): boolean;
  /** Reads the site's media addresses again after the layout was stored. */
  cacheProjectAssets(): Promise<void>;
}

export const layoutEditorSlot = hostSlot<LayoutEditorHost>("layout editor");

/**
 * The texts of these template files, read in one call (one round trip at each
 * opening of the editor, however many blocks it shows); a file that cannot be
 * read is left out. Null when the call fails (logged).
 */
export async function readTemplateTexts(files: Iterable<string>): Promise<Record<string, string> | null> {
  const names = [...files];
  try {
    const texts = await loadTemplateFiles(names);
    for (const name of names) if (!Object.hasOwn(texts, name)) console.warn(`[Layout] Template ${name} not loaded`);
    return texts;
  } catch (error) {
    console.warn("[Layout] Templates not loaded:", error);
    return null;
  }
}

/** The texts of these files as last read, if every one was read since the store's last write; else null. */
export { keptTemplateTexts } from "../../commands/templateTexts";

/**
 * Reads the texts of these files afresh and answers them where they differ
 * from the texts shown; null when they are the same or the call fails (the
 * texts shown then stay).
 */
export async function changedTemplateTexts(shown: Readonly<Record<string, string>>, files: Iterable<string>): Promise<Record<string, string> | null> {
  const fresh = await readTemplateTexts(files);
  return fresh && !sameTemplateTexts(shown, fresh) ? fresh : null;
}

/** Stores the layout as the open article's own and saves the article; a failure is reported. */
export async function saveIntoArticle(host: LayoutEditorHost, layout: EditorLayout): Promise<void> {
  const { editor, site, trans } = host;
  const id = editor.activeArticleId;
  const type = editor.articleType;
  site.blogData.articles = site.blogData.articles.map((a) => (a.id === id && a.article_type === type ? { ...a, layout: deepCopy(layout) } : a));
  try {
    await editor.saveArticle(undefined, false);
    host.toast.show(trans.t("SAVED_TEMPORARILY"));
  } catch (error) {
    alert(trans.t("ALERT_LAYOUT_SAVE_FAILED_PREFIX") + String(error));
  }
}

/** Stores the layout as the site's, with its named layouts and custom data; a failure is reported. */
export async function saveSiteLayoutOf(host: LayoutEditorHost, layout: EditorLayout): Promise<void> {
  const { site, trans } = host;
  const copy = layoutForSave(layout);
  const layouts = deepCopy(site.blogData.layouts ?? {});
  const custom = deepCopy(site.blogData.custom_site_data ?? {});
  try {
    await saveSiteLayout(site.selectedProjectName, copy, layouts, custom);
    site.blogData.layout = copy as LayoutConfig;
    site.blogData.layouts = layouts;
    site.blogData.custom_site_data = custom;
    site.blogData.is_changed = false;
    await host.cacheProjectAssets();
    host.toast.show(trans.t("TOAST_SAVE_LAYOUT_SUCCESS"));
  } catch (error) {
    alert(trans.t("ALERT_LAYOUT_SAVE_FAILED_PREFIX") + String(error));
  }
}

/** Adds or deletes a term of a taxonomy, then reads the site's taxonomies again; a failure is logged. */
export async function changeTerm(host: LayoutEditorHost, kind: "add" | "delete", taxonomyId: string, name: string): Promise<boolean> {
  const site = host.site.selectedProjectName;
  try {
    await (kind === "add" ? addTaxonomyTerm(site, taxonomyId, name) : deleteTaxonomyTerm(site, taxonomyId, name));
    host.updateActiveTaxonomies();
    return true;
  } catch (error) {
    console.error(`[Layout] ${kind === "add" ? "add_taxonomy_term" : "delete_taxonomy_term"} failed:`, error);
    return false;
  }
}

export interface ArticleLayoutHost {
  site: ArticleSite;
  editor: Pick<EditorStore, "activeArticleId" | "articleType">;
  /** The layout the article preview uses while the layout tab is open; null otherwise. */
  previewWorkingLayout: LayoutConfig | null;
  saveSiteData(): void;
}

export const articleLayoutSlot = hostSlot<ArticleLayoutHost>("article layout");

export interface SiteLayoutHost {
  site: ArticleSite;
  editor: Pick<EditorStore, "activeArticleId">;
  /** Fills the site's named layouts from the database once per opened site. */
  loadNamedLayouts(): Promise<void>;
}

export const siteLayoutSlot = hostSlot<SiteLayoutHost>("site layout");

/**
 * Replaces the site's layout by a copy of the default one and stores it; the
 * named layouts stay. Rejects with the failure, leaving the held layout as it was.
 */
export async function resetSiteLayout(host: SiteLayoutHost): Promise<LayoutConfig> {
  const layout = deepCopy(defaultLayout as LayoutConfig);
  await updateProjectLayout(host.site.selectedProjectName, JSON.stringify(layout));
  host.site.blogData.layout = layout;
  return layout;
}

