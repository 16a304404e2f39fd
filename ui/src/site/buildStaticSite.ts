// The published site in memory: every page, the application shell that pages
// merge themselves into, the sitemap and robots rules, the Worker script and
// its deployment configuration.

import { buildWorkerScript, buildWranglerToml, DEFAULT_AI_MODEL, errorPageRoutes } from "../worker";
import { fill } from "../lib/i18n/format";
import { renderAppShell } from "./appShell";
import { articlePage } from "./articlePages";
import { listedArticles } from "./articles";
import { AssetIndex } from "./assetIndex";
import { siteWithBodyDefaults } from "./blockDefaults";
import { imagesLeftOutOf, resolveLocalAssetReferences, resolveR2AssetReferences, type LeftOutImage } from "./assetReferences";
import type { BuiltPages } from "./builtPages";
import { makeSiteEnv, type SiteEnv } from "./env";
import { errorPage } from "./errorPage";
import { encodeSlugPath, isSlugPath } from "./escape";
import { pageBeforeMinifier, type Finisher } from "./finishPages";
import { finishWithKept, recordKeys, sharedInputsText, sharedPagePaths, unchangedFixedFiles, unchangedPaths, type ListedPage, type RecordKey } from "./keptPages";
import { isR2Delivery, type ImageDestination, type ImageLeftOut, type SiteData, type SitePage, type StaticSiteOutput, type TaxonomyInput } from "./siteData";
import { siteLayoutOf } from "./siteLayout";
import { renderRobots, renderSitemap } from "./sitemap";
import type { SiteCommands } from "./siteCommands";
import { APP_SHELL_PATH, fixedSiteFiles, NOT_FOUND_PAGE_PATH, pageFilePath } from "./siteWriters";
import { renderTaxonomyPages, type TaxonomyPage } from "./taxonomyPages";
import type { Article, RegisteredAsset, Settings, TemplateStore } from "./types";

export {
  DEFAULT_DESCRIPTION,
  isR2Delivery,
  type BlockInstanceRow,
  type ImageDestination,
  type ImageLeftOut,
  type KeptPages,
  type SiteData,
  type SitePage,
  type StaticSiteOutput,
  type TaxonomyInput,
} from "./siteData";
export { siteLayoutOf } from "./siteLayout";
export { renderRobots, renderSitemap } from "./sitemap";

const PROJECT_NAME = /^[a-z0-9][a-z0-9-]*$/;

function isValidProjectName(name: string): boolean {
  return PROJECT_NAME.test(name) || name === "demo_page";
}

function kindOf(value: unknown): string {
  if (value === null) return "null";
  if (Array.isArray(value)) return `array(${value.length})`;
  if (value instanceof Map) return `map(${value.size})`;
  return typeof value;
}

function slugError(slug: string, articleId: number): Error {
  return new Error(
    `ERR_INVALID_SLUG: article ${articleId} has the address "${slug}", which cannot be published: ` +
      `every part between "/" must be a non-empty name other than "." and "..", without "\\".`,
  );
}

/**
 * Builds every text file of the site. `commands` reaches the minifier and,
 * in R2 delivery mode, the asset database lookup; `env` gives the interface
 * texts, the language and the diagnostic lines. An image without registered
 * variants is left out of its page and named in `imagesLeftOut`, with the
 * published article that holds it. Rejects with
 * "ERR_INVALID_SLUG: …" when a published article's slug cannot be a path, or
 * with the text `ERR_DUPLICATE_SLUG` naming both titles when two published
 * articles share a slug (the second page would replace the first).
 */
export async function buildStaticSite(
  projectName: string,
  storedSite: SiteData,
  d1DatabaseId: string,
  kvNamespaceId: string,
  host: string,
  templates: TemplateStore,
  taxonomies: TaxonomyInput[],
  registeredAssets: RegisteredAsset[],
  imageDest: ImageDestination,
  r2Domain: string,
  commands: Pick<SiteCommands, "minifyHtml" | "minifyHtmlPages" | "assetsDatabaseId">,
  env: SiteEnv = makeSiteEnv({ target: "site" }),
  lastBuild?: BuiltPages,
): Promise<StaticSiteOutput> {
  const siteEnv: SiteEnv = { ...env, target: "site" };
  // A body the layout left without settings is published as the standard body.
  const siteData = siteWithBodyDefaults(storedSite);
  siteEnv.log("[DEBUG_BUILDER_STATIC_SITE_START] Detailed Arguments:", {
    projectName: kindOf(projectName),
    siteData: kindOf(siteData),
    d1DatabaseId: kindOf(d1DatabaseId),
    kvNamespaceId: kindOf(kvNamespaceId),
    host: kindOf(host),
    templates: kindOf(templates),
    taxonomies: kindOf(taxonomies),
    registeredAssets: kindOf(registeredAssets),
    imageDest: kindOf(imageDest),
    r2Domain: kindOf(r2Domain),
  });
  for (const taxonomy of taxonomies ?? []) {
    siteEnv.log("[DEBUG_BUILDER_TAXONOMY]", { key: taxonomy?.key, prefix: taxonomy?.prefix, counts: kindOf(taxonomy?.counts), termsMap: kindOf(taxonomy?.termsMap) });
  }
  if (!isValidProjectName(projectName)) throw new Error(`ERR_INVALID_PROJECT_NAME: ${projectName}`);

  const r2 = isR2Delivery(imageDest, r2Domain);
  const assets = new AssetIndex(Array.isArray(registeredAssets) ? registeredAssets : []);
  const articles = siteData.articles ?? [];
  const published = new Map<string, Article>();
  for (const article of articles) {
    const slug = article.slug ?? "";
    if (article.status === 0 || slug === "") continue;
    if (!isSlugPath(slug)) throw slugError(slug, article.id);
    const key = slug.normalize("NFC");
    const first = published.get(key);
    if (first) throw new Error(fill(siteEnv.t("ERR_DUPLICATE_SLUG"), { first: first.title ?? "", second: article.title ?? "", slug }));
    published.set(key, article);
  }

  let assetsDatabaseId = "";
  if (r2) {
    try {
      assetsDatabaseId = await commands.assetsDatabaseId(siteData.account_id ?? "");
    } catch (error) {
      siteEnv.log("[DEBUG_BUILDER_STATIC_SITE] Asset database lookup failed:", String(error));
    }
  }

  const settings: Settings = siteData.custom_site_data ?? {};
  const model = (settings.CLOUDFLARE_AI_MODEL ?? "").trim() !== "" ? settings.CLOUDFLARE_AI_MODEL : DEFAULT_AI_MODEL;
  const indexJs = buildWorkerScript(model);

  const layout = siteLayoutOf(siteData);
  const site: SiteData = { ...siteData, layout };
  const appShell = await renderAppShell(site, layout, templates, siteEnv);
  const sitemapXml = renderSitemap(host, articles);
  const robotsTxt = renderRobots(host);

  const publishedSlugs = new Set<string>();
  for (const article of articles) if (article.status !== 0) publishedSlugs.add(article.slug ?? "");

  const errorPages: Record<string, string> = {};
  const errorHtml = errorPage(site);
  for (const raw of siteData.pending_404_slugs ?? []) {
    const slug = String(raw ?? "");
    if (slug === "") continue;
    if (!isSlugPath(slug)) {
      siteEnv.log("[DEBUG_BUILDER_STATIC_SITE] Skipped an error page whose slug is not a path:", JSON.stringify(slug));
      continue;
    }
    // A slug that is published again keeps its article page.
    if (publishedSlugs.has(slug)) continue;
    errorPages[slug] = errorHtml;
  }

  const wranglerToml = buildWranglerToml({
    projectName,
    d1DatabaseId,
    kvNamespaceId,
    delivery: r2 ? { mode: "r2", assetsDatabaseId } : { mode: "local" },
    workerFirst: errorPageRoutes(Object.keys(errorPages).map(encodeSlugPath)),
  });

  const tagPages: TaxonomyPage[] = [];
  for (const taxonomy of taxonomies ?? []) {
    if (!taxonomy) continue;
    tagPages.push(...renderTaxonomyPages(site, taxonomy.counts, taxonomy.key, taxonomy.prefix, layout, taxonomy.termsMap, siteEnv));
  }

  const finisher: Finisher = {
    resolve: r2
      ? (html, leftOut) => resolveR2AssetReferences(html, assets, r2Domain, projectName, leftOut)
      : (html, leftOut) => resolveLocalAssetReferences(html, assets, host, leftOut),
    pages: new Set([...publishedSlugs, ...Object.keys(errorPages), ...tagPages.map((p) => p.slug)].filter((slug) => slug !== "")),
    lang: siteEnv.lang || "ja",
    preconnectHost: r2 ? r2Domain : host,
    minify: (html) => commands.minifyHtml(html),
    minifyPages: commands.minifyHtmlPages ? (pages) => commands.minifyHtmlPages!(pages) : undefined,
  };

  const since = lastBuild?.lastBuild ?? 0;
  await lastBuild?.startBuild(
    sharedInputsText(site, { projectName, host, imageDest, r2Domain, lang: finisher.lang, templates }, Array.isArray(registeredAssets) ? registeredAssets : [], finisher.pages),
  );
  const articlePages: SitePage[] = [];
  const imagesLeftOut: ImageLeftOut[] = [];
  // Hears the images an article's page leaves out, each hash once.
  const leftOutOf = (article: Article): LeftOutImage => {
    const seen = new Set<string>();
    return (hash) => {
      const key = hash.toLowerCase();
      if (seen.has(key)) return;
      seen.add(key);
      imagesLeftOut.push({ articleId: article.id, title: article.title ?? "", slug: article.slug ?? "", hash: key });
    };
  };
  // For each page to finish: the article it shows and its record's text, when it may be kept.
  const keepable: (RecordKey | null)[] = [];
  const rendered: SitePage[] = [];
  const keptSlugs = new Set<string>();
  const inFolder = new Set<string>();
  // Pages see the other articles only through their listing, made once here.
  const listing = listedArticles(articles);
  const records = lastBuild ? await recordKeys(articles, lastBuild, listing) : [];
  // The folder holds one file at a path two pages go to, so neither can be taken from it.
  const shared = sharedPagePaths([
    ...articles.filter((a) => a.status !== 0).map((a) => pageFilePath(a.slug ?? "")),
    ...Object.keys(errorPages).map(pageFilePath),
    ...tagPages.map((p) => pageFilePath(p.slug)),
  ]);
  const pageSite: SiteData = { ...site, articles: listing };
  for (const [i, article] of articles.entries()) {
    if (article.status === 0) continue;
    const slug = article.slug ?? "";
    const page: SitePage = { slug, html: "" };
    articlePages.push(page);
    const key = records[i] ?? null;
    const path = pageFilePath(slug);
    const kept = key ? lastBuild!.pageOf(key.id, key.record, !shared.has(path), key.text) : undefined;
    if (kept !== undefined) {
      // A page taken from the last build is not resolved again: its body says what it leaves out.
      const body = article.content ?? "";
      const note = leftOutOf(article);
      for (const hash of imagesLeftOutOf(body, assets)) note(hash);
      if (kept === null) inFolder.add(path);
      else page.html = kept;
      keptSlugs.add(slug);
      continue;
    }
    // The page is finished for the minifier at once: its addresses are resolved
    // in the same pass that finds the images it leaves out, and only the
    // finished text is held until the minifier takes it.
    const html = await articlePage(pageSite, article, layout, templates, assets, host, siteEnv);
    page.html = pageBeforeMinifier(html, finisher, !!article.is_direct_html, leftOutOf(article));
    rendered.push(page);
    keepable.push(key);
  }

  // Article pages, then error pages, then taxonomy pages, then the shell and the not-found page.
  const errorSlugs = Object.keys(errorPages);
  const listed: ListedPage[] = [
    ...errorSlugs.map((slug) => ({ path: pageFilePath(slug), html: errorPages[slug] })),
    ...tagPages.map((page) => ({ path: pageFilePath(page.slug), html: page.html })),
    { path: APP_SHELL_PATH, html: appShell },
    { path: NOT_FOUND_PAGE_PATH, html: errorHtml },
  ];
  const finished = await finishWithKept(
    rendered.map((p) => p.html),
    listed,
    finisher,
    lastBuild,
    shared,
    inFolder,
  );
  for (const [i, page] of rendered.entries()) {
    const done = finished.articles[i];
    page.html = done.html;
    const key = keepable[i];
    if (key && done.minified) lastBuild!.keep(key.id, key.record, done.html, key.text);
  }
  let next = 0;
  for (const slug of errorSlugs) errorPages[slug] = finished.listed[next++];
  for (const page of tagPages) page.html = finished.listed[next++];
  const appShellHtml = finished.listed[next++];
  const notFoundHtml = finished.listed[next];

  for (const image of imagesLeftOut) siteEnv.log(`[Build] image ${image.hash} of "${image.slug}" left out: no variant of it is registered`);
  const output: StaticSiteOutput = { wranglerToml, indexJs, sitemapXml, robotsTxt, articlePages, errorPages, tagPages, appShellHtml, notFoundHtml, imagesLeftOut };
  if (!lastBuild) return output;
  const fixed = fixedSiteFiles(output).filter((file) => file.path !== APP_SHELL_PATH && file.path !== NOT_FOUND_PAGE_PATH);
  const unchanged = new Set([...finished.kept, ...(await unchangedFixedFiles(fixed, lastBuild))]);
  const files = [
    ...fixed.map((file) => ({ path: file.path, kept: unchanged.has(file.path) })),
    ...articlePages.map((page) => ({ path: pageFilePath(page.slug), kept: keptSlugs.has(page.slug) })),
    ...listed.map((page) => ({ path: page.path, kept: unchanged.has(page.path) })),
  ];
  const paths = unchangedPaths(files, lastBuild);
  output.keptPages = { slugs: keptSlugs, files: paths, inFolder, since, build: lastBuild.finishBuild(), store: lastBuild };
  return output;
}
