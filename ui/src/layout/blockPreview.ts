// The small mock-up of each block on the layout canvas: the template's
// LAYOUT_PREVIEW section with sample pages and the instance's settings filled
// in. Setting values are escaped, so a preview shows them as text.
import { escapeAttr, escapeHtml, replaceAll } from "../site/escape";
import { metadataPlaceholderKeys, parseMetadataKey, fillTranslations } from "../site/compileBlockTemplate";
import { readHeader } from "../site/templateHeaders";
import { resolveBlockType, templateFileForBlock } from "../site/blockType";

export interface PreviewPage { title: string; slug: string }

export interface PreviewContext {
  templatesCache: Record<string, string>;
  pages: PreviewPage[];
  siteTitle: string;
  siteDescription: string;
  taxonomies: { id: string; label: string }[];
  t: (key: string, values?: Record<string, string | number>) => string;
  defaultValue: (key: string) => string;
  previewSrc: (hash: string) => string;
}

const OPEN = "<!-- LAYOUT_PREVIEW -->";
const CLOSE = "<!-- /LAYOUT_PREVIEW -->";
const HASH_RUN = /[0-9a-fA-F]{16}/;

/** The shown name of a block without a preview. */
export function blockDisplayName(blockId: string, template: string | undefined, t: PreviewContext["t"]): string {
  const name = template ? readHeader(template, "BLOCK_NAME") : null;
  if (name) return name;
  if (blockId.startsWith("custom-")) return t("LABEL_CUSTOM_PREFIX") + blockId.slice("custom-".length);
  return blockId;
}

function between(text: string, open: string, close: string): string | null {
  const start = text.indexOf(open);
  const end = text.indexOf(close);
  if (start < 0 || end < 0 || end < start) return null;
  return text.slice(start + open.length, end);
}

function articleBodyPreview(metadata: Record<string, string>, ctx: PreviewContext): string {
  const raw = metadata.block_layout_order;
  if (raw === undefined || raw === null) throw new Error("Failed to load block_layout_order from database in getLayoutPreviewHtml.");
  let order: string[];
  try {
    const parsed: unknown = JSON.parse(raw);
    if (!Array.isArray(parsed)) throw new Error("not a list");
    order = parsed.map(String);
  } catch {
    throw new Error("Failed to parse block_layout_order JSON in getLayoutPreviewHtml.");
  }
  const parts: Record<string, string> = {
    breadcrumbs: `<div class="tl-pv-crumbs">${escapeHtml(ctx.t("PREVIEW_BREADCRUMBS_SAMPLE"))}</div>`,
    date: `<div class="tl-pv-date">${escapeHtml(ctx.t("PREVIEW_DATE_SAMPLE"))}</div>`,
    content: `<p class="tl-pv-content">${escapeHtml(ctx.t("PREVIEW_CONTENT_SAMPLE"))}</p>`,
  };
  const badge = (text: string) => `<span class="tl-pv-badge">${escapeHtml(text)}</span>`;
  for (const tax of ctx.taxonomies) parts[`${tax.id}s`] = badge(ctx.t("LABEL_TAXONOMY_SAMPLE", { label: tax.label }));
  parts.tags ??= badge(ctx.t("PREVIEW_TAG_SAMPLE"));
  parts.categories ??= badge(ctx.t("LABEL_CATEGORY_SAMPLE"));
  const list = [...order];
  for (const name of Object.keys(parts)) {
    if (list.includes(name)) continue;
    const at = list.indexOf("content");
    if (at < 0) list.push(name);
    else list.splice(at, 0, name);
  }
  const shown = list.filter((name) => parts[name] && metadata[`${name}_visible`] !== "false").map((name) => parts[name]);
  return `<h4 class="tl-pv-title">${escapeHtml(ctx.t("PREVIEW_TITLE_SAMPLE"))}</h4>${shown.join("")}`;
}

function fillPages(text: string, metadata: Record<string, string>, ctx: PreviewContext): string {
  const inner = between(text, "<!-- LOOP_PAGES -->", "<!-- /LOOP_PAGES -->");
  if (inner === null) return text;
  let config: Record<string, { visible?: boolean; label?: string }> = {};
  try {
    const parsed = JSON.parse(metadata.nav_links_config_json ?? "{}");
    if (parsed && typeof parsed === "object") config = parsed;
  } catch {
    config = {};
  }
  const rows = ctx.pages
    .filter((p) => config[p.slug]?.visible !== false)
    .map((p) => {
      const title = config[p.slug]?.label || p.title;
      return replaceAll(replaceAll(inner, "{{page.title}}", escapeHtml(title)), "{{page.slug}}", escapeAttr(p.slug));
    });
  const start = text.indexOf("<!-- LOOP_PAGES -->");
  const end = text.indexOf("<!-- /LOOP_PAGES -->") + "<!-- /LOOP_PAGES -->".length;
  return text.slice(0, start) + rows.join("") + text.slice(end);
}

const FONTS: Record<string, string> = { serif: "'Noto Serif JP', serif", rounded: "'M PLUS Rounded 1c', sans-serif", en_serif: "Georgia, serif" };

function textItemsHtml(json: string | undefined, ctx: PreviewContext): string {
  let items: unknown;
  try {
    items = JSON.parse(json ?? "");
  } catch {
    return "";
  }
  if (!Array.isArray(items)) return "";
  return items
    .map((raw) => {
      const item = (raw ?? {}) as Record<string, string>;
      if (item.type === "image") {
        const src = ctx.previewSrc(String(item.value ?? "")) || String(item.value ?? "");
        return `<div style="text-align:center;margin-bottom:${escapeAttr(item.margin_bottom ?? "0")}px"><img src="${escapeAttr(src)}" alt="" style="width:${escapeAttr(item.image_width || "100%")}"></div>`;
      }
      const font = FONTS[item.font ?? ""] ?? "inherit";
      return `<p style="font-size:${escapeAttr(item.size || "0.85rem")};font-family:${escapeAttr(font)};margin:0">${escapeHtml(item.value ?? item.text ?? "")}</p>`;
    })
    .join("");
}

function metadataValue(name: string, fallback: string, blockId: string, metadata: Record<string, string>, ctx: PreviewContext): string {
  if (name === "site_title") return ctx.siteTitle || fallback || "Site Title";
  if (name === "site_description") return ctx.siteDescription || fallback || "Welcome to this website.";
  if (name === "tags_title") {
    const v = metadata.tags_title ?? "";
    if (v === "" || ["Tags List", "Tags", "Tag", "Category"].includes(v)) return ctx.t(blockId.endsWith("taxonomy-2") ? "COL_CATEGORY" : "LABEL_BLOCK_TAGS");
    return v;
  }
  if (Object.prototype.hasOwnProperty.call(metadata, name)) return metadata[name];
  if (fallback !== "") return fallback;
  const d = ctx.defaultValue(name);
  return /^[A-Z0-9_]{3,}$/.test(d) && ctx.t(d) ? ctx.t(d) : d;
}

function fillMetadata(text: string, blockId: string, metadata: Record<string, string>, ctx: PreviewContext): string {
  for (const raw of metadataPlaceholderKeys(text)) {
    const placeholder = parseMetadataKey(raw);
    if (!placeholder) continue;
    const value =
      placeholder.name === "text_items_json"
        ? textItemsHtml(metadata.text_items_json, ctx)
        : escapeAttr(metadataValue(placeholder.name, placeholder.fallback, blockId, metadata, ctx));
    text = replaceAll(text, `{{metadata.${raw}}}`, value);
  }
  return text;
}

/** Images naming an asset get its preview address and the hash as `data-hash`. */
function resolveImages(html: string, ctx: PreviewContext): string {
  return html.replace(/<img\b[^>]*>/gi, (tag) => {
    const hashAttr = /data-hash="([^"]*)"/i.exec(tag)?.[1] ?? "";
    const srcAttr = /src="([^"]*)"/i.exec(tag)?.[1] ?? "";
    const hash = (HASH_RUN.exec(hashAttr) ?? HASH_RUN.exec(srcAttr))?.[0];
    if (!hash) return tag;
    const address = escapeAttr(ctx.previewSrc(hash));
    let out = /src="[^"]*"/i.test(tag) ? tag.replace(/src="[^"]*"/i, `src="${address}"`) : tag.replace(/^<img/i, `<img src="${address}"`);
    out = /data-hash="[^"]*"/i.test(out) ? out.replace(/data-hash="[^"]*"/i, `data-hash="${hash}"`) : out.replace(/^<img/i, `<img data-hash="${hash}"`);
    return out;
  });
}

/**
 * The preview HTML of one placed block. Throws the article body's two texts
 * when its order setting is missing or unreadable.
 */
export function getLayoutPreviewHtml(blockId: string, metadata: Record<string, string>, ctx: PreviewContext): string {
  if (resolveBlockType(blockId) === "article-body") return articleBodyPreview(metadata, ctx);
  const template = ctx.templatesCache[templateFileForBlock(blockId)];
  const section = template ? between(template, OPEN, CLOSE) : null;
  if (section === null) return `<div class="tl-pv-name">${escapeHtml(blockDisplayName(blockId, template, ctx.t))}</div>`;
  let html = fillPages(section, metadata, ctx);
  html = fillMetadata(html, blockId, metadata, ctx);
  html = fillTranslations(html, (key) => ctx.t(key));
  return resolveImages(html, ctx);
}

const STYLE_ELEMENT = /<style\b[^>]*>([\s\S]*?)<\/style\s*>/gi;

/**
 * A preview's HTML without its style elements, and their texts in order: an
 * inline preview's rules go to one sheet that stays (see the canvas), since
 * adding a style element to the document and above all removing it restyles
 * every element of the document.
 */
export function withoutStyleElements(html: string): { html: string; styles: string[] } {
  const styles: string[] = [];
  const rest = html.replace(STYLE_ELEMENT, (_element, text: string) => {
    styles.push(text);
    return "";
  });
  return { html: rest, styles };
}
