// The site the site-build bench builds: N articles of about 3 KB of text and
// one image each, 40 + 7 tags and 6 categories, a few drafts and pages under
// "docs/", the default layout and the built-in templates.
import { join, resolve } from "node:path";
import { getInitialBlogData } from "../src/lib/defaults";
import type { SiteData, TaxonomyInput } from "../src/site/buildStaticSite";
import type { Article, RegisteredAsset, TemplateStore } from "../src/site/types";
import { builtinStore, loadBuiltinTemplatesFromDisk } from "../tests/blocks/diskTemplates";

export const PARAGRAPH_TEXT = "Lorem ipsum dolor sit amet, consectetur adipiscing elit. ".repeat(8).trim();
export const PARAGRAPHS = 6;
export const IMAGE_HASHES = 500;

export const hashOf = (i: number) => (i % IMAGE_HASHES).toString(16).padStart(16, "0");

export interface BenchSite {
  site: SiteData;
  articles: Article[];
  taxonomies: TaxonomyInput[];
  assets: RegisteredAsset[];
}

export function benchArticles(count: number): Article[] {
  const paragraph = `<p>${PARAGRAPH_TEXT}</p>`;
  return Array.from({ length: count }, (_, i) => ({
    id: i,
    slug: i === 0 ? "" : i % 20 === 0 ? `docs/page-${i}` : `post-${i}`,
    title: i === 0 ? "Home" : `Post number ${i}`,
    content: paragraph.repeat(PARAGRAPHS) + `<p><img data-hash="${hashOf(i)}" alt=""></p>`,
    date: `2026-${String((i % 12) + 1).padStart(2, "0")}-${String((i % 28) + 1).padStart(2, "0")}`,
    excerpt: "An excerpt",
    status: i % 50 === 49 ? 0 : 1,
    article_type: i === 0 ? 0 : i % 20 === 0 ? 2 : 1,
    thumbnail_source: hashOf(i),
    taxonomies: i === 0 ? {} : { tag: [`tag${i % 40}`, `tag${i % 7}`], category: [`cat${i % 6}`] },
  }));
}

export function benchSite(count: number): BenchSite {
  const initial = getInitialBlogData("Bench", "en", new Date("2026-03-01T00:00:00Z"));
  const articles = benchArticles(count);
  const assets: RegisteredAsset[] = [];
  for (let h = 0; h < IMAGE_HASHES; h++) {
    for (const [size, width] of [[1, 1200], [2, 800], [3, 400], [4, 1600]]) assets.push({ asset_hash: hashOf(h), size, target_width: width, target_format: 1 });
  }
  const taxonomies: TaxonomyInput[] = ["tag", "category"].map((key) => {
    const counts: Record<string, number> = {};
    const termsMap: Record<number, string[]> = {};
    for (const a of articles) {
      const terms = (a.taxonomies as Record<string, string[]>)[key] ?? [];
      if (terms.length > 0) termsMap[a.id] = terms;
      if (a.status === 1) for (const t of terms) counts[t] = (counts[t] ?? 0) + 1;
    }
    return { key, prefix: key, counts, termsMap };
  });
  const site: SiteData = {
    project_id: 1765000000,
    account_id: "bench",
    site_title: "Bench",
    site_description: "A site for measuring",
    layout: initial.layout,
    custom_site_data: initial.custom_site_data,
    pending_404_slugs: ["gone-1", "gone-2"],
    articles,
  } as SiteData;
  return { site, articles, taxonomies, assets };
}

const REQUIRED_TEMPLATES = ["wp-like.html", "article-body.html", "comments.html", "taxonomy.html"];

/**
 * The built-in templates, from the interface folder that run.mjs names (or the
 * working folder). Without them every page would be built from nothing, and the
 * figure would measure that: refuse instead.
 */
export function benchTemplates(): TemplateStore {
  const templateRoot = join(resolve(process.env.QUORVANE_UI_ROOT ?? "."), "src", "templates");
  const templates = builtinStore(loadBuiltinTemplatesFromDisk(templateRoot));
  const missing = REQUIRED_TEMPLATES.filter((name) => typeof templates[name] !== "string" || templates[name] === "");
  if (missing.length > 0) {
    throw new Error(`site-build: no built-in templates under ${templateRoot} (missing ${missing.join(", ")}); run from ui/ through bench/run.mjs`);
  }
  return templates;
}
