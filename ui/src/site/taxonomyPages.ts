// Pages that list the published posts of one term of a taxonomy, with cards,
// a "load more" button and numbered pages for long lists.

import { byDateNewestFirst, dateText } from "./articles";
import { settingCount } from "./compileBlockTemplate";
import { makeSiteEnv, type SiteEnv } from "./env";
import { encodeSlugPath, escapeAttr, escapeHtml, isAssetHash, isPathSegment } from "./escape";
import { renderShellPage } from "./shellPage";
import type { Article, BlockConfig, BlogData, LayoutConfig, Settings } from "./types";

const defaultEnv = makeSiteEnv();

export interface TaxonomyPage {
  slug: string;
  html: string;
}

type TermsMap = Record<string | number, string[]> | Map<string | number, string[]>;
type Counts = Record<string, number> | Map<string, number>;

function firstBlock(layout: LayoutConfig | null | undefined, pick: (block: BlockConfig) => boolean): Settings {
  return (layout?.blocks ?? []).find(pick)?.metadata ?? {};
}

/** "a / b" as a ratio; 4 / 3 when it is not two numbers with b not 0. */
export function parseRatio(text: string | undefined): number {
  const parts = (text ?? "4 / 3").split("/").map((p) => p.trim());
  const [a, b] = parts.map(Number);
  if (parts.length === 2 && parts[0] !== "" && parts[1] !== "" && Number.isFinite(a) && Number.isFinite(b) && b !== 0) return a / b;
  return 4 / 3;
}

const POSITIONS = new Set(["top", "bottom", "left", "right"]);
const DIRECTIONS: Record<string, string> = { left: "row", right: "row-reverse", top: "column", bottom: "column-reverse" };

interface CardSettings {
  showThumbnail: boolean;
  columns: string;
  showTerms: boolean;
  position: string;
  verticalRatio: string;
  showDate: boolean;
  cardHeight: number;
  sideWidth: number;
}

function termsOfArticle(termsMap: TermsMap, id: number): string[] {
  const list = termsMap instanceof Map ? termsMap.get(id) ?? termsMap.get(String(id)) : termsMap[id];
  return Array.isArray(list) ? list.map((t) => String(t ?? "")) : [];
}

function card(post: Article, terms: string[], prefix: string, s: CardSettings): string {
  const vertical = s.position === "top" || s.position === "bottom";
  const slug = escapeAttr(encodeSlugPath(post.slug ?? ""));
  const style =
    `display:flex; flex-direction:${DIRECTIONS[s.position]}; gap:${vertical ? 8 : 16}px; ${vertical ? "" : `height:${s.cardHeight}px; `}` +
    "padding:12px; margin-bottom:var(--block-margin); cursor:pointer; box-sizing:border-box;";
  let thumbnail = "";
  const source = (post.thumbnail_source ?? "").trim();
  if (s.showThumbnail && !post.no_thumbnail && source !== "") {
    const box = vertical
      ? `width:100%; aspect-ratio:${escapeAttr(s.verticalRatio)};`
      : `height:100%; width:${s.sideWidth}px; flex:0 0 ${s.sideWidth}px;`;
    // A media image gets its variants for the card's box (the build writes
    // the candidates); the default candidates' sizes are those of a post body.
    const boxSizes = vertical ? `(max-width: 768px) 100vw, ${Math.ceil(800 / Number(s.columns))}px` : `${s.sideWidth}px`;
    const hash = isAssetHash(source) ? ` data-hash="${source}" sizes="${boxSizes}"` : "";
    thumbnail =
      `<div class="tl-post-card-thumb" style="${box} border-radius:6px; overflow:hidden; border:1px solid var(--border);">` +
      `<img${hash} src="${escapeAttr(source)}" alt="" loading="lazy" style="width:100%; height:100%; object-fit:cover; display:block;"></div>`;
  }
  let meta = "";
  if (s.showDate || s.showTerms) {
    const date = s.showDate ? `<span class="post-date tl-post-card-date">${escapeHtml(dateText(post))}</span> ` : "";
    const links = s.showTerms
      ? terms
          .filter((t) => t.trim() !== "")
          .map((t) => `<a href="/${escapeAttr(encodeURIComponent(prefix))}/${escapeAttr(encodeURIComponent(t))}" class="post-tag tl-tax-link" style="margin-right:6px;">${escapeHtml(t)}</a>`)
          .join("")
      : "";
    meta = `<div class="post-card__meta tl-post-card-meta">${date}${links}</div>`;
  }
  const title =
    `<h2 class="post-title tl-post-card-title" style="margin:0; display:-webkit-box; -webkit-line-clamp:2; -webkit-box-orient:vertical; overflow:hidden;">` +
    `<a href="/${slug}">${escapeHtml(post.title ?? "")}</a></h2>`;
  const excerpt = post.excerpt
    ? `<p class="post-excerpt tl-post-card-excerpt" style="margin:0; white-space:nowrap; overflow:hidden; text-overflow:ellipsis;">${escapeHtml(post.excerpt)}</p>`
    : "";
  return (
    `<article class="post-card tl-post-card" data-href="/${slug}" style="${style}">${thumbnail}` +
    `<div style="flex:1; min-width:0; display:flex; flex-direction:column; gap:6px;">${meta}${title}${excerpt}</div></article>`
  );
}

function paginationBar(prefix: string, term: string, current: number, total: number): string {
  if (total <= 1) return "";
  const base = `/${encodeURIComponent(prefix)}/${encodeURIComponent(term)}`;
  const entries: string[] = [];
  for (let n = 1; n <= total; n++) {
    if (n === current) {
      entries.push(`<span class="tl-page-current" style="padding:6px 12px; border:2px solid var(--accent); border-radius:6px; font-weight:bold;">${n}</span>`);
    } else {
      const href = n === 1 ? `${base}/` : `${base}/page/${n}/`;
      entries.push(`<a href="${escapeAttr(href)}" class="tl-page-link" style="padding:6px 12px;">${n}</a>`);
    }
  }
  return `<div class="pagination-nav-container" style="display:flex; justify-content:center; gap:8px; margin-top:24px;">${entries.join("")}</div>`;
}

function revealScript(step: number): string {
  return `<script>(function(){
var STEP=${step};var list=document.querySelector("#tl-paginated-post-list .tl-taxonomy-posts-list");if(!list)return;
var cards=Array.prototype.slice.call(list.querySelectorAll(".tl-post-card"));var btn=document.getElementById("tl-taxonomy-load-more-btn");
cards.forEach(function(c){c.addEventListener("click",function(e){if(e.target.closest&&e.target.closest("a"))return;var h=c.getAttribute("data-href");if(h)location.href=h;});});
var shown=STEP;if(cards.length<=STEP||!btn)return;
cards.forEach(function(c,i){if(i>=STEP)c.style.display="none";});btn.style.display="inline-block";
btn.addEventListener("click",function(){shown+=STEP;cards.forEach(function(c,i){if(i<shown)c.style.display="";});if(shown>=cards.length)btn.style.display="none";});
})();</script>`;
}

/**
 * The pages of every term of one taxonomy: "<prefix>/<term>" and
 * "<prefix>/<term>/page/<n>". Terms or prefixes that are not one path
 * component get no page.
 */
export function renderTaxonomyPages(
  siteData: BlogData,
  counts: Counts,
  key: string,
  prefix: string,
  layout: LayoutConfig | null | undefined,
  termsMap: TermsMap,
  env: Pick<SiteEnv, "t" | "lang" | "log"> = defaultEnv,
): TaxonomyPage[] {
  const missing = [
    !siteData && "siteData",
    !counts && "counts",
    !key && "key",
    !prefix && "prefix",
    !layout && "layout",
    !termsMap && "termsMap",
  ].filter(Boolean);
  env.log("[DEBUG_TAG_PAGES_BUILDER_START] Arguments:", { key, prefix, missing });
  if (!siteData || !counts || !termsMap || !isPathSegment(prefix ?? "")) return [];

  const listing = firstBlock(layout, (b) => b.id.startsWith("tags"));
  const pageSize = settingCount(listing.asset_item_limit) || 1000;
  const step = settingCount(listing.display_page_size) || 10;
  const cardHeight = settingCount(listing.card_height) || 120;
  const sideWidth = Math.round((cardHeight - 24) * parseRatio(listing.card_aspect_ratio || "4 / 3"));

  const cardBlock = firstBlock(
    layout,
    (b) => (b.id.startsWith("taxonomy") || b.id.startsWith("userblock-taxonomy") || b.id.startsWith("tags")) && b.metadata?.taxonomy_id === key,
  );
  const columns = String(Math.min(4, Math.max(1, settingCount(cardBlock.taxonomy_cols) || 1)));
  const settings: CardSettings = {
    showThumbnail: cardBlock.show_thumbnail !== "false",
    columns,
    showTerms: cardBlock.show_post_tags === "true",
    position: POSITIONS.has(cardBlock.thumbnail_position) ? cardBlock.thumbnail_position : "left",
    verticalRatio: cardBlock.card_aspect_ratio || "16 / 9",
    showDate: cardBlock.show_date === "true",
    cardHeight,
    sideWidth,
  };

  const label = key === "category" ? env.t("COL_CATEGORY") : key === "tag" ? env.t("LABEL_TAG_REASON") : key;
  const separator = env.lang === "ja" ? "：" : ": ";
  const published = (siteData.articles ?? []).filter((a) => a.status === 1 && !a.exclude_from_recent);
  const terms = counts instanceof Map ? [...counts.keys()] : Object.keys(counts);
  const pages: TaxonomyPage[] = [];

  for (const term of terms) {
    if (!isPathSegment(term)) {
      env.log("[TAXONOMY_PAGES] Skipped a term that is not a path component:", JSON.stringify(term));
      continue;
    }
    const posts = byDateNewestFirst(published.filter((a) => termsOfArticle(termsMap, a.id).includes(term)));
    const total = Math.ceil(posts.length / pageSize);
    for (let n = 1; n <= total; n++) {
      const cards = posts
        .slice((n - 1) * pageSize, n * pageSize)
        .map((post) => card(post, termsOfArticle(termsMap, post.id), prefix, settings))
        .join("");
      const headingText = `${escapeHtml(label)}${separator}${escapeHtml(term)}`;
      // In the merged page the list's heading is the page's one h1, drawn as the
      // h2 it was; the fallback has an h1 of its own above the list.
      const heading = `<h2>${headingText}</h2>`;
      const list =
        `<div class="post-list" id="tl-paginated-post-list"><h1 class="tl-taxonomy-title" style="font-size:1.5em; margin:0.83em 0;">${headingText}</h1>` +
        // The cards' titles are second-level headings under the page's h1, sized as the
        // third-level ones they were; a rule of the page's own styles still wins.
        `<style>.tl-taxonomy-posts-list{display:grid;gap:16px;grid-template-columns:1fr;}:where(.tl-taxonomy-posts-list h2.tl-post-card-title){font-size:1.17em;}` +
        `.tl-taxonomy-posts-list[data-cols="2"]{grid-template-columns:repeat(2,1fr);}.tl-taxonomy-posts-list[data-cols="3"]{grid-template-columns:repeat(3,1fr);}` +
        `.tl-taxonomy-posts-list[data-cols="4"]{grid-template-columns:repeat(4,1fr);}@media (max-width: 768px){.tl-taxonomy-posts-list[data-cols]{grid-template-columns:1fr;}}</style>` +
        `<div class="tl-taxonomy-posts-list posts-container" data-cols="${columns}">${cards}</div>` +
        `<button type="button" id="tl-taxonomy-load-more-btn" class="read-more" style="display:none; margin:16px auto 0;">${escapeHtml(env.t("BTN_LOAD_MORE_ARTICLES"))}</button>` +
        paginationBar(prefix, term, n, total) +
        `</div>`;
      // A tag page has its own title text; any other taxonomy is named as its list is.
      const name = key === "tag" ? env.t("LABEL_TAG_INDEX_TITLE").replace("{}", () => term) : `${label}${separator}${term}`;
      const title = `${name} - ${siteData.site_title ?? ""}`;
      const description = env.t("LABEL_TAG_PAGE_DESCRIPTION").replace("{tag}", () => term);
      const html = renderShellPage({
        title,
        description,
        projectId: siteData.project_id,
        rawContent: list + revealScript(step),
        fallbackHeading: env.t("LABEL_TAG_POST_LIST_HEADER_SIMPLE").replace("{tag}", () => term),
        fallbackHtml: heading + cards,
        adsenseCode: siteData.adsense_code,
      });
      pages.push({ slug: n === 1 ? `${prefix}/${term}` : `${prefix}/${term}/page/${n}`, html });
    }
  }
  return pages;
}
