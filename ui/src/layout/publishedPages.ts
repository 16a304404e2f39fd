// The published pages (everything but posts) that the layout previews list.
// The database leaves the posts out, so a site of thousands of posts answers
// only its few pages; the layout editor still opens with the list it read
// last for the site and takes the fresh one when it comes.
import { publishedPageRows } from "../commands/layout";
import type { PreviewPage } from "./blockPreview";

const lastRead = new Map<string, PreviewPage[]>();

export const lastPublishedPages = (site: string): PreviewPage[] => lastRead.get(site) ?? [];

/** Reads the site's published pages; a failure gives none, and forgets the last list. */
export async function readPublishedPages(site: string): Promise<PreviewPage[]> {
  try {
    const rows = await publishedPageRows(site);
    const pages = rows.map((r) => ({ title: String(r.title ?? ""), slug: String(r.slug ?? "") }));
    lastRead.set(site, pages);
    return pages;
  } catch (error) {
    console.warn("[Layout] Pages not listed:", error);
    lastRead.delete(site);
    return [];
  }
}

/** Whether two lists name the same pages in the same order. */
export function samePages(a: readonly PreviewPage[], b: readonly PreviewPage[]): boolean {
  return a.length === b.length && a.every((page, i) => page.title === b[i].title && page.slug === b[i].slug);
}
