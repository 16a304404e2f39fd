// Derived settings of the blocks of a layout: page links, recent-post cards,
// term lists and the custom HTML code in attribute form, plus the site
// settings as defaults.

import { byDateNewestFirst, countTerms, dateText, deepCopy } from "./articles";
import { settingCount } from "./compileBlockTemplate";
import { encodeSlugPath, escapeAttr, escapeHtml, isAssetHash } from "./escape";
import type { Article, LayoutConfig, Settings } from "./types";

function isBlank(value: unknown): boolean {
  return value === undefined || value === null || String(value).trim() === "";
}

function isEmpty(value: unknown): boolean {
  return value === undefined || value === null || String(value) === "";
}

const CARD_POSITIONS = new Set(["top", "bottom", "left", "right"]);
const DIRECTIONS: Record<string, string> = { left: "row", right: "row-reverse", top: "column", bottom: "column-reverse" };

interface CardOptions {
  show: boolean;
  position: string;
  size: string;
  cardHeight: string;
  aspectRatio: string;
  showDate: boolean;
}

function recentPostCard(post: { title: string; slug: string; date: string; thumbnail: string }, options: CardOptions): string {
  const position = CARD_POSITIONS.has(options.position) ? options.position : "left";
  const vertical = position === "top" || position === "bottom";
  const cardStyle =
    `display:flex; flex-direction:${DIRECTIONS[position]}; gap:16px; padding:12px; background:var(--bg-card); ` +
    `border:1px solid var(--border); border-radius:8px; box-shadow:0 1px 3px rgba(0,0,0,0.06); text-decoration:none; color:inherit; ` +
    (vertical ? "align-items:flex-start; height:auto;" : `align-items:stretch; height:${escapeAttr(options.cardHeight)}px;`);
  let thumbnail = "";
  if (options.show && post.thumbnail !== "") {
    const boxStyle = vertical
      ? `width:100%; aspect-ratio:${escapeAttr(options.aspectRatio)}; margin-bottom:8px;`
      : "flex:0 0 auto; height:100%; aspect-ratio:4 / 3;";
    const hash = isAssetHash(post.thumbnail) ? ` data-hash='${post.thumbnail}'` : "";
    thumbnail =
      `<div class='post-card__thumbnail' style='${boxStyle} border-radius:6px; overflow:hidden; border:1px solid var(--border);'>` +
      `<img src='${escapeAttr(post.thumbnail)}'${hash} alt='' loading='lazy' style='width:100%; height:100%; object-fit:cover; display:block;'></div>`;
  }
  const meta = options.showDate ? `<div class='post-card__meta'><span class='post-date'>${escapeHtml(post.date)}</span></div>` : "";
  const title = `<h4 class='post-title' style='margin:0; white-space:nowrap; overflow:hidden; text-overflow:ellipsis;'>${escapeHtml(post.title)}</h4>`;
  return (
    `<a href='/${escapeAttr(encodeSlugPath(post.slug))}' class='tl-post-card' data-pos='${position}' data-size='${escapeAttr(options.size)}' style='${cardStyle}'>` +
    `${thumbnail}<div class='post-card__text' style='flex:1; min-width:0;'>${meta}${title}</div></a>`
  );
}

function addRecentPosts(settings: Settings, candidates: Article[]): void {
  const limit = settingCount(settings.recent_posts_limit);
  const options: CardOptions = {
    show: settings.show_thumbnail !== "false",
    position: settings.thumbnail_position || "top",
    size: settings.thumbnail_size || "medium",
    cardHeight: settings.card_height || "120",
    aspectRatio: settings.card_aspect_ratio || "16 / 9",
    showDate: settings.show_date === "true",
  };
  const data: { title: string; slug: string; date: string; thumbnail: string }[] = [];
  const cards: string[] = [];
  for (const post of candidates.slice(0, limit)) {
    let thumbnail = "";
    if (options.show) {
      if (!isBlank(post.thumbnail_source)) thumbnail = String(post.thumbnail_source).trim();
      else if (!isBlank(settings.default_thumbnail)) thumbnail = settings.default_thumbnail;
    }
    const entry = { title: String(post.title ?? ""), slug: String(post.slug ?? ""), date: dateText(post), thumbnail };
    data.push(entry);
    cards.push(recentPostCard(entry, options));
  }
  settings.recent_posts_list_html = cards.join("");
  settings.recent_posts_data = JSON.stringify(data);
}

function addTermList(settings: Settings, listed: Article[]): void {
  const limit = settingCount(settings.tags_limit);
  const taxonomy = settings.taxonomy_id || "tag";
  const data: { name: string; count: number; url_encoded: string }[] = [];
  const links: string[] = [];
  for (const { term, count } of countTerms(listed, taxonomy).slice(0, limit)) {
    const encoded = encodeURIComponent(term);
    data.push({ name: term, count, url_encoded: encoded });
    links.push(`<a href="/${escapeAttr(encodeURIComponent(taxonomy))}/${escapeAttr(encoded)}" class="post-tag">${escapeHtml(term)} (${count})</a>`);
  }
  settings.tags_list_html = links.join("");
  settings.tags_data = JSON.stringify(data);
}

// The site name and its description are typed as plain text (the name also
// stands in the logo's alternative text): a "<b>" in them is shown, not applied.
const HEADER_TEXT_SETTINGS = ["header_text", "header_desc"];

function escapeHeaderTexts(settings: Settings): void {
  for (const key of HEADER_TEXT_SETTINGS) {
    if (!isEmpty(settings[key])) settings[key] = escapeAttr(String(settings[key]));
  }
}

/**
 * A deep copy of `layout` whose blocks carry the derived settings. The three
 * labels are accepted for the callers' sake and not used.
 */
export function assembleBlockMetadata(
  layout: LayoutConfig,
  articles: Article[],
  siteSettings: Settings | null | undefined,
  blockHtmlById: Record<string, string>,
  navLinksHtml: string,
  _allPagesLabel?: string,
  _tagsLabel?: string,
  _shareTitle?: string,
): LayoutConfig {
  const copy = deepCopy(layout);
  if (!Array.isArray(copy.blocks)) copy.blocks = [];
  const published = articles.filter((a) => a.status === 1 && !a.exclude_from_recent);
  const candidates = byDateNewestFirst(published.filter((a) => a.article_type === 1 && !isEmpty(a.slug)));
  for (const block of copy.blocks) {
    if (!block.metadata || typeof block.metadata !== "object") block.metadata = {};
    const settings = block.metadata;
    if (block.id.startsWith("nav-links") || block.id.startsWith("nav-menu")) settings.nav_links_html = navLinksHtml;
    if (siteSettings) {
      for (const [key, value] of Object.entries(siteSettings)) {
        if (isEmpty(settings[key])) settings[key] = value;
      }
    }
    if (block.id.startsWith("header-content")) escapeHeaderTexts(settings);
    const template = blockHtmlById[block.id];
    if (!template) continue;
    if (template.includes("BLOCK_TYPE: recent-posts")) addRecentPosts(settings, candidates);
    if (template.includes("BLOCK_TYPE: taxonomy") || template.includes("BLOCK_TYPE: tags")) addTermList(settings, published);
    // The custom HTML block carries its code in an attribute: escaped there, it
    // can hold any character without breaking the block's script or being
    // taken for a page placeholder.
    if (template.includes("BLOCK_TYPE: custom-html")) settings.html_code_attr = escapeAttr(settings.html_code ?? "");
  }
  return copy;
}
