// The design tab's host and the stores its theme pages write: the site's own
// layout and the custom themes of the global database.
import { hostSlot } from "../../lib/hostSlot";
import { updateProjectLayout } from "../../commands/projects";
import { deleteCustomTemplate, listCustomTemplates, saveCustomTemplate } from "../../commands/themes";
import type { BlogData, LayoutConfig } from "../../lib/types";
import type { CmsStore } from "../../stores/cms.svelte";

export interface DesignHost {
  readonly site: string;
  /** The open site's data; what the pages store is held in it as well. */
  readonly siteData: BlogData;
  templatesList: string[];
  templatesCache: Record<string, string>;
  /** What the preview builders read to draw a page of the open site. */
  readonly previewSource: CmsStore;
  /** The theme page belongs to no article. */
  leaveArticle(): void;
  /** Saves the site's data after the usual pause. */
  saveSiteData(): void;
}

export const designSlot = hostSlot<DesignHost>("design");

/** Stores the site's layout and holds it, with no change mark left. Rejects with the failure. */
export async function saveSiteLayout(host: DesignHost, layout: LayoutConfig): Promise<void> {
  await updateProjectLayout(host.site, JSON.stringify(layout));
  host.siteData.layout = layout;
  host.siteData.is_changed = false;
}

/** Deletes a custom theme, reads the list again and drops the site's layout of that theme. Rejects with the failure. */
export async function deleteTheme(host: DesignHost, id: string): Promise<void> {
  await deleteCustomTemplate(id);
  host.templatesList = (await listCustomTemplates()) ?? ["wp-like"];
  const layouts = host.siteData.layouts;
  if (layouts && id in layouts) {
    const { [id]: _gone, ...rest } = layouts;
    host.siteData.layouts = rest;
  }
  host.saveSiteData();
}

/**
 * A typed name as a theme id: trimmed and lower-cased, runs of blanks become
 * "-", and only letters and digits of any script and "-" are kept, so that a
 * name such as 「港カラー」 is its own id; "" when no letter or digit is left.
 */
export function themeIdOf(answer: string): string {
  const id = answer.trim().toLowerCase().replace(/\s+/g, "-").replace(/[^\p{L}\p{N}\p{M}-]/gu, "");
  return /[\p{L}\p{N}]/u.test(id) ? id : "";
}

/** Stores a new custom theme and offers it at once. Rejects with the failure. */
export async function saveTheme(host: DesignHost, id: string, html: string): Promise<void> {
  await saveCustomTemplate(id, html);
  host.templatesList = (await listCustomTemplates()) ?? host.templatesList;
  host.templatesCache = { ...host.templatesCache, [`${id}.html`]: html };
}
