// The article-body block of one article: breadcrumbs, content, taxonomy
// lists and date in the order its settings give.

import { assetNameForContent } from "./contentImages";
import { removeSection } from "./compileBlockTemplate";
import { makeSiteEnv, type SiteEnv } from "./env";
import { escapeAttr, escapeHtml, replaceTextPlaceholder, replaceAll } from "./escape";
import { scanTags, getAttr } from "./htmlTags";
import { INLINE_TOC_CLASS, inlineTocScript } from "./inlineToc";
import type { ArticleAsset, Settings, Taxonomies } from "./types";

const defaultEnv = makeSiteEnv();

export function taxonomyOrderKey(taxonomyId: string): string {
  if (taxonomyId === "category") return "categories";
  if (taxonomyId === "tag") return "tags";
  return taxonomyId + "s";
}

function singularKey(key: string): string {
  if (key === "categories") return "category";
  return key.endsWith("s") ? key.slice(0, -1) : key;
}

/** The part order; throws the two texts of a missing or unparsable setting. */
export function readBlockLayoutOrder(settings: Settings | null | undefined): string[] {
  const raw = settings?.block_layout_order;
  if (raw === undefined || raw === null) throw new Error("Failed to load block_layout_order from database: metadata is missing.");
  let parsed: unknown;
  try {
    parsed = JSON.parse(String(raw));
  } catch {
    throw new Error("Failed to parse block_layout_order from database: JSON parse error.");
  }
  if (!Array.isArray(parsed)) throw new Error("Failed to parse block_layout_order from database: JSON parse error.");
  return parsed.map((key) => String(key));
}

function taxonomyEntries(taxonomies: Taxonomies | null | undefined): [string, string[]][] {
  if (!taxonomies) return [];
  if (Array.isArray(taxonomies)) return [["tag", taxonomies.map((t) => String(t ?? ""))]];
  return Object.entries(taxonomies).map(([id, terms]) => [id, Array.isArray(terms) ? terms.map((t) => String(t ?? "")) : []]);
}

function taxonomyPart(id: string, terms: string[]): string {
  const links = terms
    .filter((term) => term.trim() !== "")
    .map((term) => `<a href="/${escapeAttr(encodeURIComponent(id))}/${escapeAttr(encodeURIComponent(term))}" class="post-${escapeAttr(id)} tl-post-${escapeAttr(id)} post-tag">${escapeHtml(term)}</a>`);
  if (links.length === 0) return "";
  const key = escapeAttr(taxonomyOrderKey(id));
  return `<div class="post-${key} tl-post-${key}" contenteditable="false" style="margin:8px 0; display:flex; flex-wrap:wrap; gap:8px;">${links.join("")}</div>`;
}

/** Removes an element (opening tag to its matching closing `div`) for each div the predicate picks. */
function removeDivs(html: string, pick: (tag: ReturnType<typeof scanTags>[number]) => boolean): string {
  const tags = scanTags(html);
  const cuts: [number, number][] = [];
  for (let i = 0; i < tags.length; i++) {
    const tag = tags[i];
    if (tag.closing || tag.name !== "div" || !pick(tag)) continue;
    if (cuts.length > 0 && tag.start < cuts[cuts.length - 1][1]) continue;
    let depth = 0;
    let end = -1;
    for (let j = i + 1; j < tags.length; j++) {
      if (tags[j].name !== "div") continue;
      if (!tags[j].closing) depth++;
      else if (depth === 0) {
        end = tags[j].end;
        break;
      } else depth--;
    }
    cuts.push([tag.start, end < 0 ? tag.end : end]);
  }
  let out = "";
  let from = 0;
  for (const [start, end] of cuts) {
    out += html.slice(from, start);
    from = end;
  }
  return out + html.slice(from);
}

/** Editor-only sections, editor-only elements and name headers removed. */
export function cleanArticleBody(html: string): string {
  html = removeSection(removeSection(html, "EDITOR_UI"), "LAYOUT_PREVIEW");
  html = removeDivs(html, (tag) => {
    const cls = getAttr(tag, "class");
    if (cls && cls.quote === '"' && (cls.value ?? "").toLowerCase().includes("tl-editor-only")) return true;
    const flag = getAttr(tag, "data-editor-only");
    return !!flag && flag.quote === '"' && (flag.value ?? "").toLowerCase() === "true";
  });
  return html.replace(/<!--\s*BLOCK_NAME:[\s\S]*?-->/gi, "");
}

/**
 * The HTML of the `article-body` block. Title and date are text; the content
 * is HTML. Throws on a missing or unparsable `block_layout_order`.
 */
export function renderArticleBody(
  templateText: string,
  date: string,
  title: string,
  contentHtml: string,
  slug: string,
  taxonomies: Taxonomies | null | undefined,
  settings: Settings | null | undefined,
  assets?: ArticleAsset[] | null,
  env: Pick<SiteEnv, "t"> = defaultEnv,
): string {
  const order = readBlockLayoutOrder(settings);
  const values = settings ?? {};
  const entries = taxonomyEntries(taxonomies);
  for (const [id] of entries) {
    const key = taxonomyOrderKey(id);
    if (order.includes(id) || order.includes(key)) continue;
    const contentAt = order.indexOf("content");
    if (contentAt < 0) order.push(key);
    else order.splice(contentAt, 0, key);
  }

  const content = assets ? assetNameForContent(contentHtml, assets) : contentHtml;
  const parts = new Map<string, string>();
  parts.set("content", content);
  if (slug !== "") {
    parts.set(
      "breadcrumbs",
      `<nav class="breadcrumbs tl-breadcrumbs" aria-label="${escapeAttr(env.t("LABEL_BREADCRUMBS"))}" contenteditable="false" style="font-size:0.85rem; color:var(--ink-muted); margin-bottom:24px;">` +
        `<a href="/" style="color:inherit; text-decoration:none;">${escapeHtml(env.t("LABEL_BREADCRUMBS_HOME"))}</a> ＞ ` +
        `<span style="color:var(--ink);">${escapeHtml(title)}</span></nav>`,
    );
  }
  if (date !== "") {
    parts.set("date", `<div class="post-date tl-post-date" contenteditable="false" style="font-size:0.85rem; color:var(--ink-muted); margin:8px 0;">${escapeHtml(date)}</div>`);
  }
  for (const [id, terms] of entries) parts.set(id, taxonomyPart(id, terms));

  let joined = "";
  for (const key of order) {
    if (values[`${key}_visible`] === "false") continue;
    const part = parts.get(key) ?? parts.get(singularKey(key)) ?? "";
    if (part !== "") joined += part + "\n";
  }

  let html = String(templateText ?? "");
  html = replaceTextPlaceholder(html, "{{ARTICLE_TITLE_SLOT}}", title);
  html = replaceTextPlaceholder(html, "{{ARTICLE_TITLE}}", title);
  html = replaceAll(html, "{{ARTICLE_CONTENT_SLOT}}", joined);
  html = replaceAll(html, "{{ARTICLE_CONTENT}}", joined);
  html = cleanArticleBody(html);
  // After the body, never inside it: the preview's editing takes the body's
  // markup as the article's content.
  if (content.includes(INLINE_TOC_CLASS)) html += `\n${inlineTocScript(env.t("LABEL_TOC_EMPTY_PRESET"))}`;
  return html;
}
