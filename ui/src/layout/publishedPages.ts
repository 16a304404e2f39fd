// The published pages (everything but posts) that the layout previews list.
// Reading them walks every published row of the site, tens of milliseconds
// for thousands of posts, so the layout editor opens with the list it read
// last for the site and takes the fresh one when it comes.
import { invoke } from "../lib/bridge";
import type { PreviewPage } from "./blockPreview";

const lastRead = new Map<string, PreviewPage[]>();

export const lastPublishedPages = (site: string): PreviewPage[] => lastRead.get(site) ?? [];

/** Reads the site's published pages; a failure gives none, and forgets the last list. */
export async function readPublishedPages(site: string): Promise<PreviewPage[]> {
  try {
    const rows = await invoke<{ title?: string; slug?: string; article_type?: number }[]>("query_project_data_api", {
      // Only what the pages list shows: on a site of many posts this is every published row.
      projectName: site, tableName: "articles", selectColumns: ["title", "slug", "article_type"],
      filterColumn: "status", filterValue: 1,
    });
    const pages = (rows ?? []).filter((r) => Number(r.article_type) !== 1).map((r) => ({ title: String(r.title ?? ""), slug: String(r.slug ?? "") }));
    lastRead.set(site, pages);
    return pages;
  } catch (error) {
    console.warn("[Layout] Pages not listed:", error);
    lastRead.delete(site);
    return [];
  }
}
