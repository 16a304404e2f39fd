// The field comparison behind the draft banner and the change view: which
// edited fields differ between two article records, and a line diff of the
// body reduced to readable lines.
import type { Article } from "../lib/types";

export interface ChangeEntry { label: string; from: string; to: string; isText: boolean }
export type LineType = "unchanged" | "added" | "removed";
export interface LineEntry { type: LineType; text: string }

/** The part of the language object the comparison reads. */
export interface DiffTexts { lang: string; t(key: string, values?: Record<string, string | number>): string }

type Side = Partial<Article> | null | undefined;

const tagsOf = (a: Side): string => (a?.taxonomies?.tag ?? []).join(", ");
// Background fields travel among the terms but are no terms of a taxonomy.
const isTermTaxonomy = (key: string): boolean => key !== "tag" && !key.startsWith("bg_");
const termsOf = (a: Side, key: string): string => (a?.taxonomies?.[key] ?? []).join(", ");

/** The taxonomies beside the tags (categories, the user's own) whose terms differ, in name order. */
function changedTaxonomies(before: Side, after: Side): string[] {
  const keys = new Set([...Object.keys(before?.taxonomies ?? {}), ...Object.keys(after?.taxonomies ?? {})]);
  return [...keys].filter(isTermTaxonomy).sort().filter((key) => termsOf(before, key) !== termsOf(after, key));
}
const flag = (v: unknown): boolean => v === true;

/** Body text as compared: no white space between tags, no line breaks, trimmed. */
export function compactBody(html: string): string {
  return html.replace(/>\s+</g, "><").replace(/[\r\n]/g, "").trim();
}

function imageLine(tag: string, texts?: DiffTexts): string {
  const image = texts ? texts.t("LABEL_DIFF_IMAGE") : "Image";
  const widthWord = texts ? texts.t("LABEL_DIFF_WIDTH") : "Width";
  const styled = /style\s*=\s*(["'])[^"']*?\bwidth\s*:\s*(\d+(?:\.\d+)?)px/i.exec(tag);
  const attribute = /\swidth\s*=\s*["']?(\d+)/i.exec(tag);
  const width = styled ? styled[2] : attribute ? attribute[1] : null;
  return width === null ? `\n[${image}]\n` : `\n[${image} (${widthWord}: ${width}px)]\n`;
}

// Style sheets and scripts inside a body (the accordion carries its own) are
// not readable text; they would fill the change view with rules and code.
const UNREADABLE_ELEMENTS = /<(style|script)\b[^>]*>[\s\S]*?<\/\1\s*>/gi;

const INSERTED_BLOCK = /<!--\s*BLOCK_NAME:\s*([^>]*?)\s*-->\s*<[a-z]+[^>]*class\s*=\s*["'][^"']*\btl-preset-block\b[^"']*["'][^>]*>[\s\S]*?<\/div>\s*<\/div>/gi;

/** Readable lines of a body: blocks and images as markers, block ends as line breaks, style sheets, scripts and other tags dropped. */
export function bodyDiffText(html: string, texts?: DiffTexts): string {
  if (!html) return "";
  const block = texts ? texts.t("LABEL_DIFF_BLOCK") : "Block";
  return html
    .replace(UNREADABLE_ELEMENTS, "")
    .replace(INSERTED_BLOCK, (_m, name: string) => `\n[${block}: ${name}]\n`)
    .replace(/<img\b[^>]*>/gi, (tag) => imageLine(tag, texts))
    .replace(/<\/(?:h[1-6]|p|div|li|blockquote)\s*>|<br\s*\/?>/gi, "\n")
    .replace(/<[^>]*>/g, "")
    .replace(/\n\s*\n/g, "\n")
    .trim();
}

/**
 * Line diff by the longest common subsequence. Walking back, an equal line is
 * kept; otherwise the added line wins whenever dropping it keeps at least as
 * long a common part, so on a tie the added line comes after the removed one
 * in reading order.
 */
export function lineDiff(before: string, after: string): LineEntry[] {
  const a = before.split("\n");
  const b = after.split("\n");
  const n = a.length;
  const m = b.length;
  const width = m + 1;
  const lengths = new Uint32Array((n + 1) * width);
  for (let i = 1; i <= n; ++i) {
    for (let j = 1; j <= m; ++j) {
      lengths[i * width + j] = a[i - 1] === b[j - 1]
        ? lengths[(i - 1) * width + j - 1] + 1
        : Math.max(lengths[(i - 1) * width + j], lengths[i * width + j - 1]);
    }
  }
  const out: LineEntry[] = [];
  let i = n;
  let j = m;
  while (i > 0 || j > 0) {
    if (i > 0 && j > 0 && a[i - 1] === b[j - 1]) {
      out.push({ type: "unchanged", text: a[i - 1] });
      --i; --j;
    } else if (j > 0 && (i === 0 || lengths[i * width + j - 1] >= lengths[(i - 1) * width + j])) {
      out.push({ type: "added", text: b[j - 1] });
      --j;
    } else {
      out.push({ type: "removed", text: a[i - 1] });
      --i;
    }
  }
  return out.reverse();
}

function statusWord(status: unknown, texts?: DiffTexts): string {
  const published = status === 1;
  if (texts?.lang === "ja") return texts.t(published ? "STATUS_PUBLISH" : "STATUS_DRAFT");
  return published ? "publish" : "draft";
}

const textOr = (texts: DiffTexts | undefined, key: string, fallback: string) => (texts ? texts.t(key) : fallback);

/** The change entries between two records, in the fixed order of the change view. */
export function calculateDiff(before: Side, after: Side, _unused?: unknown, texts?: DiffTexts): ChangeEntry[] {
  const out: ChangeEntry[] = [];
  const push = (key: string, fallback: string, from: string, to: string, isText = false) => {
    out.push({ label: textOr(texts, key, fallback), from, to, isText });
  };
  const titleA = before?.title ?? "";
  const titleB = after?.title ?? "";
  if (titleA !== titleB) push("LABEL_ARTICLE_TITLE", "Article Title", titleA, titleB);

  const statusA = before?.status ?? 0;
  const statusB = after?.status ?? 0;
  if (statusA !== statusB) push("LABEL_PUBLISH_STATUS", "Publish Status", statusWord(statusA, texts), statusWord(statusB, texts));

  const tagsA = tagsOf(before);
  const tagsB = tagsOf(after);
  if (tagsA !== tagsB) {
    const none = `(${textOr(texts, "LABEL_NONE", "None")})`;
    push("COL_TAGS", "Tags", tagsA || none, tagsB || none);
  }
  for (const key of changedTaxonomies(before, after)) {
    const none = `(${textOr(texts, "LABEL_NONE", "None")})`;
    const label = key === "category" ? textOr(texts, "COL_CATEGORY", "Category") : key;
    out.push({ label, from: termsOf(before, key) || none, to: termsOf(after, key) || none, isText: false });
  }

  const bodyA = before?.content ?? "";
  const bodyB = after?.content ?? "";
  if (compactBody(bodyA) !== compactBody(bodyB)) {
    push("LABEL_HTML_BODY_DIFF", "HTML body code diffs", bodyDiffText(bodyA, texts), bodyDiffText(bodyB, texts), true);
  }

  const hideA = flag(before?.no_thumbnail);
  const hideB = flag(after?.no_thumbnail);
  const shown = (hide: boolean) => textOr(texts, hide ? "LABEL_HIDE" : "LABEL_SHOW", hide ? "Hide" : "Show");
  if (hideA !== hideB) push("LABEL_THUMBNAIL_SETTINGS", "Thumbnail Image Settings", shown(hideA), shown(hideB));

  const thumbA = before?.thumbnail_source ?? "";
  const thumbB = after?.thumbnail_source ?? "";
  const notSet = `(${textOr(texts, "LABEL_NOT_SET", "Not set")})`;
  if (thumbA !== thumbB) push("LABEL_THUMBNAIL_SETTINGS", "Thumbnail Image Settings", thumbA || notSet, thumbB || notSet);

  const recentA = flag(before?.exclude_from_recent);
  const recentB = flag(after?.exclude_from_recent);
  const recent = (x: boolean) => textOr(texts, x ? "LABEL_EXCLUDE" : "LABEL_INCLUDE", x ? "Exclude" : "Include");
  if (recentA !== recentB) push("LABEL_RECENT_EXCLUDE_DIFF", "Recent posts display", recent(recentA), recent(recentB));

  const indexA = flag(before?.noindex);
  const indexB = flag(after?.noindex);
  const index = (x: boolean) => textOr(texts, x ? "LABEL_NOINDEX_ON" : "LABEL_NOINDEX_OFF", x ? "Block Index (noindex)" : "Allow Index (Default)");
  if (indexA !== indexB) push("LABEL_NOINDEX_DIFF", "Search Engine Index Settings", index(indexA), index(indexB));
  return out;
}
