// Small rules of the article settings sidebar, kept apart from the view.
import type { Article } from "../lib/types";
import { siteHost } from "../lib/siteAddress";
import { encodeSlugPath } from "../site/escape";

/** The text of the first fenced block marked "text", else of the first fenced block, else the whole answer; trimmed. */
export function excerptFromAnswer(answer: string): string {
  const marked = /```text[^\S\n]*\n([\s\S]*?)```/.exec(answer);
  if (marked) return marked[1].trim();
  const any = /```[^\n]*\n([\s\S]*?)```/.exec(answer);
  if (any) return any[1].trim();
  return answer.trim();
}

/** A typed term: commas removed, trimmed; "" adds nothing. */
export function termFromInput(text: string): string {
  return text.replace(/,/g, "").trim();
}

/** Adds a term to a taxonomy of the article unless it is there; answers whether it was added. */
export function addTerm(article: Article, taxonomyId: string, term: string): boolean {
  if (term === "") return false;
  const map = (article.taxonomies ??= {});
  const list = (map[taxonomyId] ??= []);
  if (list.includes(term)) return false;
  map[taxonomyId] = [...list, term];
  return true;
}

export function removeTermAt(article: Article, taxonomyId: string, index: number): void {
  const list = article.taxonomies?.[taxonomyId];
  if (!list) return;
  article.taxonomies![taxonomyId] = list.filter((_, i) => i !== index);
}

export interface TemplateSource {
  id: number; name: string; content: string; excerpt: string; tags: string; commentsLoadOnClick: boolean;
  noThumbnail: boolean; thumbnailSource: string; customTheme: string; isDirectHtml: boolean; directHtml: string;
  active: Article | null; today: string;
}

/** The stored template made from the edited article. */
export function templateRecord(s: TemplateSource): Article {
  return {
    id: s.id, title: s.name.trim(), content: s.content, slug: `template-${s.id}`, status: 0, article_type: 3, date: s.today,
    excerpt: s.excerpt, use_custom_layout: s.active?.use_custom_layout ?? 0,
    layout: s.active?.layout ? JSON.parse(JSON.stringify(s.active.layout)) : null,
    taxonomies: { tag: s.tags.split(",").map((x) => x.trim()).filter((x) => x !== "") },
    comments_load_on_click: s.commentsLoadOnClick, no_thumbnail: s.noThumbnail, thumbnail_source: s.thumbnailSource,
    custom_theme: s.customTheme, is_direct_html: s.isDirectHtml, direct_html: s.directHtml,
  };
}

/** The live address of an article, or "" without a host. */
export function liveAddress(customDomain: string, site: string, subdomain: string, slug: string): string {
  const host = siteHost(site, customDomain, subdomain);
  if (!host) return "";
  return `https://${host}/${encodeSlugPath(slug)}`;
}

// What a slug part may hold besides letters, marks and digits of any script.
const SLUG_KEPT = /[\p{L}\p{M}\p{N}_.-]/u;

/**
 * A typed slug made safe for an address: letters and digits of any script,
 * "-", "_" and "." kept; blanks and every other character (reserved ones such
 * as "!", "?", "#", "%", "&") become "-", runs of "-" are one, and each
 * "/"-part loses "-" at its ends; empty parts and parts of dots only are
 * dropped. The result may still be "" (the caller keeps the old slug then).
 */
export function cleanSlug(text: string): string {
  return text
    .normalize("NFC")
    .split("/")
    .map((part) => Array.from(part, (c) => (SLUG_KEPT.test(c) ? c : "-")).join("").replace(/-{2,}/g, "-").replace(/^-+|-+$/g, ""))
    .filter((part) => part !== "" && !/^\.+$/.test(part))
    .join("/");
}

/** The other article of the site that already has SLUG, if any; the home page's empty slug is never taken. */
export function slugOwner(articles: readonly Article[], slug: string, id: number | null | undefined): Article | null {
  if (slug === "") return null;
  const wanted = slug.normalize("NFC");
  return articles.find((a) => a.id !== id && (a.slug ?? "").normalize("NFC") === wanted) ?? null;
}

/** Two public articles with one address: the publish refuses to build the second page over the first. */
export interface SlugClash { first: Article; second: Article; slug: string }

const isPublic = (a: Article): boolean => Number(a.status) !== 0 && (a.slug ?? "") !== "";
const slugKey = (a: Article): string => (a.slug ?? "").normalize("NFC");

/** The public articles that share a slug with an earlier public one, in list order. */
export function publicSlugClashes(articles: readonly Article[]): SlugClash[] {
  const seen = new Map<string, Article>();
  const clashes: SlugClash[] = [];
  for (const article of articles) {
    if (!isPublic(article)) continue;
    const first = seen.get(slugKey(article));
    if (first) clashes.push({ first, second: article, slug: article.slug ?? "" });
    else seen.set(slugKey(article), article);
  }
  return clashes;
}

/**
 * Which of `ids` can be made public: those whose slug no public article holds,
 * nor one of `ids` made public before it. Answers the ids allowed and, for each
 * one left as it is, the public article that holds its slug.
 */
export function publishableWithoutClash(articles: readonly Article[], ids: readonly number[]): { allowed: Set<number>; clashes: SlugClash[] } {
  const wanted = new Set(ids);
  const holders = new Map<string, Article>();
  for (const a of articles) if (!wanted.has(a.id) && isPublic(a) && !holders.has(slugKey(a))) holders.set(slugKey(a), a);
  const allowed = new Set<number>();
  const clashes: SlugClash[] = [];
  for (const a of articles) {
    if (!wanted.has(a.id)) continue;
    const slug = a.slug ?? "";
    const first = slug === "" ? undefined : holders.get(slugKey(a));
    if (first) {
      clashes.push({ first, second: a, slug });
      continue;
    }
    allowed.add(a.id);
    if (slug !== "") holders.set(slugKey(a), a);
  }
  return { allowed, clashes };
}
