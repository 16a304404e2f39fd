// What the publish workflow hands to the site build and what the build
// answers: the prepared site record, its taxonomies and the site's files.

import type { BuiltPages } from "./builtPages";
import type { TaxonomyPage } from "./taxonomyPages";
import type { BlogData, LayoutConfig } from "./types";

/** One stored block instance: its type, its number and its settings as stored JSON text. */
export interface BlockInstanceRow {
  block_id: string | number;
  instance_number: number;
  settings_json: string;
}

/** The prepared site record the publish workflow hands to the build. */
export interface SiteData extends BlogData {
  account_id?: string | null;
  pending_404_slugs?: string[] | null;
  published_layout?: LayoutConfig | null;
  block_instances?: BlockInstanceRow[] | null;
}

/** One taxonomy of the build: "tag" or "category", its term counts and each article's terms. */
export interface TaxonomyInput {
  key: string;
  prefix: string;
  counts: Record<string, number> | Map<string, number>;
  termsMap: Record<string | number, string[]> | Map<string | number, string[]>;
}

export type ImageDestination = "local" | "r2_custom" | string;

export interface SitePage {
  slug: string;
  html: string;
}

export interface StaticSiteOutput {
  wranglerToml: string;
  indexJs: string;
  sitemapXml: string;
  robotsTxt: string;
  articlePages: SitePage[];
  errorPages: Record<string, string>;
  tagPages: TaxonomyPage[];
  appShellHtml: string;
  /** The page an address that names nothing answers with, status 404. */
  notFoundHtml: string;
  /** Set when the build was given the last build's pages: which pages it took unchanged. */
  keptPages?: KeptPages;
  /** Images of published articles left out of their pages, because no variant of them is registered. */
  imagesLeftOut: ImageLeftOut[];
}

/** An image a published article shows that the build left out of its page. */
export interface ImageLeftOut {
  articleId: number;
  title: string;
  slug: string;
  hash: string;
  /** The name of the file the image was imported from, where it is known. */
  name?: string;
}

/** The pages a build took from the last one: their bytes are that build's, unchanged. */
export interface KeptPages {
  /** The article pages taken. */
  slugs: ReadonlySet<string>;
  /** Every file path (pages and the files written as built) whose bytes are the last build's. */
  files: ReadonlySet<string>;
  /**
   * The page files among them whose bytes this output does not hold (its
   * page is empty): only the folder of the last complete write does, and a
   * write into any other folder must refuse them.
   */
  inFolder: ReadonlySet<string>;
  /** The number of the build they came from, and of this build. */
  since: number;
  build: number;
  store: BuiltPages;
}

export const DEFAULT_DESCRIPTION = "Welcome to our site.";

/** R2 delivery: images go to R2 and the account has a delivery domain. */
export function isR2Delivery(imageDest: ImageDestination, r2Domain: string | null | undefined): boolean {
  return imageDest === "r2_custom" && (r2Domain ?? "") !== "";
}

export function nonEmpty(value: string | null | undefined, fallback: string): string {
  return value !== undefined && value !== null && value !== "" ? value : fallback;
}
