// A small project as the backend's build data answers it, and the inputs of
// the site build prepared from it the way the publish workflow prepares them.
import { getInitialBlogData } from "../../src/lib/defaults";
import type { BlockInstanceRow, SiteData, TaxonomyInput } from "../../src/site/buildStaticSite";
import type { Article, LayoutConfig, RegisteredAsset, Settings } from "../../src/site/types";

export interface BuildDataArticle {
  id: number;
  slug: string;
  title: string;
  content: string | null;
  date: number;
  modified_date: number | null;
  excerpt: string | null;
  status: number;
  use_custom_layout: number;
  exclude_from_recent: boolean;
  noindex: boolean;
  thumbnail_source: string | null;
  no_thumbnail: boolean;
  article_type: number;
  is_direct_html: boolean;
  layouts_json: string | null;
  direct_html: string;
  taxonomies: Record<string, string[]>;
}

export interface ProjectBuildData {
  project: {
    account_id: string | null;
    adsense_code: string | null;
    custom_site_data_json: string;
    global_layout_json: string | null;
    project_id: number;
    site_meta_description: string | null;
    site_title: string;
  } | null;
  articles: BuildDataArticle[];
  block_instances: BlockInstanceRow[];
  project_assets: RegisteredAsset[];
  taxonomy_stats: { key: string; name: string; count: number }[];
}

export const IMAGE_HASH = "0123456789abcdef";
export const FIXTURE_HOST = "harbour.demo-account.workers.dev";
export const FIXTURE_ACCOUNT = "acc-0123";

const initial = getInitialBlogData("Harbour Notes", "en", new Date("2026-03-01T00:00:00Z"));
// The owner has placed the comments block under the article body.
const siteLayout: LayoutConfig = withComments(initial.layout!);

function withComments(layout: LayoutConfig): LayoutConfig {
  const placed = structuredClone(layout);
  const main = placed.columns.find((column) => column.width === "1fr")!;
  const at = main.rows!.findIndex((row) => row.blocks.includes("article-body-1"));
  main.rows!.splice(at + 1, 0, { blocks: ["comments-1"] });
  return placed;
}
const aboutLayout: LayoutConfig = {
  ...structuredClone(siteLayout),
  columns: [{ width: "1fr", blocks: [], rows: [{ blocks: ["article-body-1"] }] }],
};

const DAY = 86_400;
const MARCH_1 = Date.UTC(2026, 2, 1) / 1000;

function row(fields: Partial<BuildDataArticle> & Pick<BuildDataArticle, "id" | "slug" | "title">): BuildDataArticle {
  return {
    content: `<p>${fields.title}</p>`,
    date: MARCH_1 + fields.id * DAY,
    modified_date: null,
    excerpt: null,
    status: 1,
    use_custom_layout: 0,
    exclude_from_recent: false,
    noindex: false,
    thumbnail_source: null,
    no_thumbnail: false,
    article_type: 1,
    is_direct_html: false,
    layouts_json: null,
    direct_html: "",
    taxonomies: {},
    ...fields,
  };
}

export const BUILD_DATA: ProjectBuildData = {
  project: {
    account_id: FIXTURE_ACCOUNT,
    adsense_code: null,
    custom_site_data_json: JSON.stringify({ ...initial.custom_site_data, SITE_TITLE_COLOR: "#123456" }),
    global_layout_json: JSON.stringify(siteLayout),
    project_id: 1765000000,
    site_meta_description: "Boats, tides & lights",
    site_title: "Harbour Notes",
  },
  articles: [
    row({ id: 0, slug: "", title: "Welcome aboard", article_type: 0, content: "<h2>Hello</h2><p>The harbour log.</p>", excerpt: "The harbour log" }),
    row({
      id: 1,
      slug: "harbour-lights",
      title: "Harbour lights",
      content: `<p>At night.</p><p><img data-hash="${IMAGE_HASH}" alt="lights"></p>`,
      excerpt: "Lights at night",
      thumbnail_source: IMAGE_HASH,
      taxonomies: { tag: ["night", "photo"], category: ["Diary"] },
    }),
    row({ id: 2, slug: "tide-tables", title: "Tide tables", taxonomies: { tag: ["night", "sea side"], category: ["Notes"] } }),
    row({ id: 3, slug: "docs/intro", title: "Introduction", article_type: 2 }),
    row({ id: 4, slug: "draft-plan", title: "Draft plan", status: 0, taxonomies: { tag: ["secret"] } }),
    row({ id: 5, slug: "hidden-note", title: "Hidden note", noindex: true, taxonomies: { tag: ["photo", "港"] } }),
    row({
      id: 6,
      slug: "raw-page",
      title: "Raw page",
      article_type: 2,
      is_direct_html: true,
      direct_html: `<!DOCTYPE html><html><head><meta charset="utf-8"><title>Raw</title></head><body><h1>Raw page</h1><a href="/">home</a></body></html>`,
    }),
    row({ id: 7, slug: "about", title: "About us", article_type: 2, use_custom_layout: 1, layouts_json: JSON.stringify(aboutLayout) }),
  ],
  block_instances: [],
  project_assets: [
    { asset_hash: IMAGE_HASH, size: 1, target_width: 1200, target_height: 900, target_format: 1 },
    { asset_hash: IMAGE_HASH, size: 2, target_width: 800, target_height: 600, target_format: 1 },
    { asset_hash: IMAGE_HASH, size: 3, target_width: 400, target_height: 300, target_format: 1 },
    { asset_hash: IMAGE_HASH, size: 4, target_width: 1600, target_height: 1200, target_format: 1 },
  ],
  taxonomy_stats: [
    { key: "category", name: "Diary", count: 1 },
    { key: "category", name: "Notes", count: 1 },
    { key: "tag", name: "night", count: 2 },
    { key: "tag", name: "photo", count: 2 },
    { key: "tag", name: "sea side", count: 1 },
    { key: "tag", name: "港", count: 1 },
  ],
};

function localDate(seconds: number | null): string {
  if (seconds === null || !Number.isFinite(seconds) || seconds <= 0) return "";
  const date = new Date((seconds > 9_999_999_999 ? seconds : seconds * 1000));
  const two = (n: number) => String(n).padStart(2, "0");
  return `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())}`;
}

export interface PreparedSite {
  siteData: SiteData;
  taxonomies: TaxonomyInput[];
  registeredAssets: RegisteredAsset[];
}

/** The build's inputs from build data, with the pending error pages of the open site. */
export function prepareSite(data: ProjectBuildData = BUILD_DATA, pending404: string[] = []): PreparedSite {
  const project = data.project!;
  const layout = project.global_layout_json ? (JSON.parse(project.global_layout_json) as LayoutConfig) : siteLayout;
  const articles: Article[] = data.articles.map((a) => ({
    ...a,
    content: a.content ?? undefined,
    excerpt: a.excerpt ?? undefined,
    date: localDate(a.date),
    modified_date: localDate(a.modified_date),
    layout: a.use_custom_layout && a.layouts_json ? (JSON.parse(a.layouts_json) as LayoutConfig) : null,
    show_header: true,
    show_profile: true,
    show_tags: true,
    show_nav: true,
    comments_load_on_click: true,
    show_sidebar: a.article_type === 1,
  }));
  const taxonomies: TaxonomyInput[] = ["tag", "category"].map((key) => {
    const counts: Record<string, number> = {};
    for (const stat of data.taxonomy_stats) if (stat.key === key) counts[stat.name] = stat.count;
    const termsMap: Record<number, string[]> = {};
    for (const a of data.articles) if ((a.taxonomies[key] ?? []).length > 0) termsMap[a.id] = a.taxonomies[key];
    return { key, prefix: key, counts, termsMap };
  });
  return {
    siteData: {
      project_id: project.project_id,
      account_id: project.account_id,
      site_title: project.site_title,
      site_description: project.site_meta_description ?? "",
      pending_404_slugs: pending404,
      layout,
      layouts: {},
      custom_site_data: JSON.parse(project.custom_site_data_json || "{}") as Settings,
      adsense_code: project.adsense_code,
      articles,
    },
    taxonomies,
    registeredAssets: data.project_assets,
  };
}
