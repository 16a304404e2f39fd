// Asset references of generated pages: the 16-digit hashes that editors
// store, rewritten to the addresses of published variant files (site build)
// or to local preview addresses (previews).

import { AssetIndex } from "./assetIndex";
import { resolveAssetFilename } from "./assetNames";
import { escapeAttr, HASH16 } from "./escape";
import { appendAttrs, getAttr, rewriteTags, setAttrInTag, type HtmlTag } from "./htmlTags";
import type { RegisteredAsset } from "./types";

const HASH_RUN = /[0-9a-fA-F]{16}/;
const OWN_MEDIA_PATH = /^(?:[a-zA-Z][a-zA-Z0-9+.-]*:)?\/\/[^/]*(\/assets\/(?:media|thumbnails)\/.*)$/;

/**
 * The hash an address refers to: a run of 16 hexadecimal digits in a relative
 * value, or in the media path of an absolute address. Other absolute addresses
 * (external images, data addresses) refer to no asset.
 */
export function hashInAddress(value: string): string | null {
  const trimmed = value.trim();
  let searched = trimmed;
  if (/^[a-zA-Z][a-zA-Z0-9+.-]*:/.test(trimmed) || trimmed.startsWith("//")) {
    const own = OWN_MEDIA_PATH.exec(trimmed);
    if (!own) return null;
    searched = own[1];
  }
  const run = HASH_RUN.exec(searched);
  return run ? run[0] : null;
}

function isIconLink(tag: HtmlTag): boolean {
  const rel = getAttr(tag, "rel");
  return tag.name === "link" && !!rel && rel.quote !== "" && (rel.value ?? "").toLowerCase() === "icon";
}

/** The hash of an `img`: its 16-digit `data-hash`, else the hash in its `src`; null for neither. */
function imageHash(tag: HtmlTag, trimDataHash: boolean): string | null {
  const dataHash = getAttr(tag, "data-hash")?.value;
  if (dataHash !== undefined && dataHash !== null) {
    const value = trimDataHash ? dataHash.trim() : dataHash;
    if (value !== "" || !trimDataHash) return HASH16.test(value) ? value : null;
  }
  const src = getAttr(tag, "src")?.value;
  return src ? hashInAddress(src) : null;
}

function isOgImage(tag: HtmlTag): boolean {
  return tag.name === "meta" && (getAttr(tag, "property")?.value ?? "").toLowerCase() === "og:image" && getAttr(tag, "content") !== undefined;
}

// A background image whose address is a hash, optionally after "/assets/media/"
// (on any host), followed by any suffix.
const BACKGROUND =
  /background-image\s*:\s*url\(\s*(['"]?)\s*((?:(?:[a-zA-Z][a-zA-Z0-9+.-]*:)?\/\/[^/'")\s]*)?\/assets\/media\/)?([0-9a-fA-F]{16})[^'")]*\1\s*\)\s*;?/gi;

// ---------------------------------------------------------------------------
// Site build

/**
 * The registered images a page may name: the rows themselves, or a whole
 * site's rows indexed once, which a build hands every page so that none of
 * them indexes the rows again or searches its text for the hashes it holds.
 */
export type RegisteredAssets = RegisteredAsset[] | AssetIndex;

/** Hears the hash of each image a page leaves out, because no variant of it is registered. */
export type LeftOutImage = (hash: string) => void;

interface DeliveryPlan {
  /** Address of a variant file name, for pages. */
  address(file: string): string;
  /** Address of a variant file name, for the Open Graph image. */
  ogAddress(file: string): string;
  leftOut: LeftOutImage;
}

/** The file a row publishes: a kept original's own file, else the variant's. */
function rowFile(row: RegisteredAsset): string {
  return typeof row.file_name === "string" && row.file_name !== "" ? row.file_name : resolveAssetFilename(row.asset_hash, row.size, row.target_format);
}

function variantFile(rows: RegisteredAsset[], size: number): string | null {
  const row = rows.find((r) => r.size === size);
  return row ? rowFile(row) : null;
}

/** An original published as it is has one file and no widths to choose from. */
const isKeptOriginal = (rows: RegisteredAsset[]) => rows.some((r) => typeof r.file_name === "string" && r.file_name !== "");

function originalFile(rows: RegisteredAsset[]): string {
  return variantFile(rows, 4) ?? resolveAssetFilename(rows[0].asset_hash, 4, rows[0].target_format);
}

const BODY_SIZES = "(max-width: 768px) 100vw, 800px";

/**
 * The `width` and `height` to write on an image that has neither, so that the
 * browser reserves its box before the file arrives: the width the image takes
 * where nothing narrows it (the last length of `sizes`, when in pixels; else
 * the file's own width) and the height in the variants' proportions. Empty
 * when no variant of the image knows its height.
 */
function boxAttrs(tag: HtmlTag, rows: RegisteredAsset[], sizes: string): string {
  if (getAttr(tag, "width") || getAttr(tag, "height")) return "";
  const known = rows.find((r) => r.size === 4 && (r.target_height ?? 0) > 0 && r.target_width > 0) ?? rows.find((r) => (r.target_height ?? 0) > 0 && r.target_width > 0);
  if (!known) return "";
  const slot = /^(\d+(?:\.\d+)?)px$/.exec(sizes.split(",").pop()!.trim());
  const width = slot ? Math.round(Number(slot[1])) : known.target_width;
  if (width <= 0) return "";
  const height = Math.max(1, Math.round((width * known.target_height!) / known.target_width));
  return ` width="${width}" height="${height}"`;
}

// An image without registered variants (an older post, a restored copy, a
// file removed by hand, a picture that could not be converted) is left out of
// its page: one such image must never stop the whole site's publish, and an
// address that answers nothing would show a broken picture.
function resolveForDelivery(html: string, registered: RegisteredAssets, plan: DeliveryPlan): string {
  const index = registered instanceof AssetIndex ? registered : new AssetIndex(registered);
  const lookup = (hash: string): RegisteredAsset[] | null => {
    const rows = index.rowsOf(hash);
    if (rows) return rows;
    plan.leftOut(hash);
    return null;
  };

  html = rewriteTags(html, (tag, text) => {
    if (tag.closing) return null;
    if (isIconLink(tag)) {
      const href = getAttr(tag, "href")?.value ?? "";
      const rows = HASH16.test(href) ? index.rowsOf(href) : undefined;
      if (!rows) return null;
      return setAttrInTag(text, tag, "href", escapeAttr(plan.address(variantFile(rows, 3) ?? originalFile(rows))));
    }
    if (tag.name === "img") {
      const hash = imageHash(tag, true);
      if (!hash) return null;
      const rows = lookup(hash);
      if (!rows) return "";
      let out = setAttrInTag(text, tag, "src", escapeAttr(plan.address(originalFile(rows))));
      const ownSizes = getAttr(tag, "sizes");
      const hasSrcset = !!getAttr(tag, "srcset");
      if (isKeptOriginal(rows)) return out;
      if (!hasSrcset) {
        const srcset = rows.map((r) => `${plan.address(rowFile(r))} ${r.target_width}w`).join(", ");
        const sizes = ownSizes ? "" : ` sizes="${BODY_SIZES}"`;
        out = appendAttrs(out, ` srcset="${escapeAttr(srcset)}"${sizes}`);
      }
      const slotSizes = ownSizes ? ownSizes.value ?? "" : hasSrcset ? "" : BODY_SIZES;
      return appendAttrs(out, boxAttrs(tag, rows, slotSizes));
    }
    if (tag.name === "meta" && isOgImage(tag)) {
      const hash = hashInAddress(getAttr(tag, "content")?.value ?? "");
      if (!hash) return null;
      const rows = lookup(hash);
      if (!rows) return "";
      const file = [1, 4, 2, 3].map((size) => variantFile(rows, size)).find((f) => f !== null) ?? originalFile(rows);
      return `<meta property="og:image" content="${escapeAttr(plan.ogAddress(file))}" />`;
    }
    return null;
  });

  return html.replace(BACKGROUND, (whole, _quote, _prefix, hash: string) => {
    const rows = lookup(hash);
    if (!rows) return "";
    const pick = (size: number) => variantFile(rows, size) ?? originalFile(rows);
    const url = (size: number) => `url('${plan.address(pick(size)).replace(/'/g, "%27")}')`;
    return (
      `background-image: ${url(3)}; ` +
      `@media (min-width: 768px) { background-image: ${url(2)}; } ` +
      `@media (min-width: 1200px) { background-image: ${url(1)}; }`
    );
  });
}

const ignored: LeftOutImage = () => {};

/**
 * Local delivery: hashes to "/assets/media/<variant>" ("https://<host>/…" for
 * the Open Graph image). An image, Open Graph image or background image of an
 * unregistered hash is left out and its hash given to `leftOut`.
 */
export function resolveLocalAssetReferences(html: string, registeredAssets: RegisteredAssets, host: string, leftOut: LeftOutImage = ignored): string {
  return resolveForDelivery(html, registeredAssets, {
    address: (file) => `/assets/media/${file}`,
    ogAddress: (file) => `https://${host}/assets/media/${file}`,
    leftOut,
  });
}

/** R2 delivery: hashes to "https://<domain>/<project>/media/<variant>"; unregistered hashes are left out as in local delivery. */
export function resolveR2AssetReferences(html: string, registeredAssets: RegisteredAssets, r2Domain: string, projectName: string, leftOut: LeftOutImage = ignored): string {
  const base = `https://${r2Domain}/${projectName}/media/`;
  return resolveForDelivery(html, registeredAssets, {
    address: (file) => base + file,
    ogAddress: (file) => base + file,
    leftOut,
  });
}

/** The hashes of the images a build leaves out of HTML, once each, in their order. */
export function imagesLeftOutOf(html: string, registeredAssets: RegisteredAssets): string[] {
  const hashes = new Set<string>();
  resolveLocalAssetReferences(html, registeredAssets, "", (hash) => hashes.add(hash.toLowerCase()));
  return [...hashes];
}

// ---------------------------------------------------------------------------
// Previews

/** Asset references to local preview addresses; unknown hashes stay as they are. */
export function resolvePreviewHtmlAssets(
  html: string,
  resolvePreviewSrc: (hash: string) => string,
  log: (...parts: unknown[]) => void = () => {},
): string {
  if (!html) return html;
  log("[PREVIEW_RESOLVER_DEBUG] Starting resolvePreviewHtmlAssets workflow.");
  const address = (hash: string) => resolvePreviewSrc(hash) || "";

  html = rewriteTags(html, (tag, text) => {
    if (tag.closing) return null;
    if (isIconLink(tag)) {
      const href = getAttr(tag, "href");
      if (!href || href.quote === "" || !HASH16.test(href.value ?? "")) return null;
      const found = address(href.value!);
      return found ? setAttrInTag(text, tag, "href", escapeAttr(found)) : null;
    }
    if (tag.name === "img") {
      const hash = imageHash(tag, false);
      if (!hash) return null;
      const found = address(hash);
      log(`[PREVIEW_RESOLVER_DEBUG] Resolve <img> tag: hash=${hash} -> ${found || "FAILED"}`);
      return found ? setAttrInTag(text, tag, "src", escapeAttr(found)) : null;
    }
    if (isOgImage(tag)) {
      const hash = hashInAddress(getAttr(tag, "content")?.value ?? "");
      if (!hash) return null;
      const found = address(hash);
      log(`[PREVIEW_RESOLVER_DEBUG] Resolve og:image: hash=${hash} -> ${found || "FAILED"}`);
      return found ? `<meta property="og:image" content="${escapeAttr(found)}" />` : null;
    }
    const src = getAttr(tag, "src");
    if (src && src.quote !== "" && HASH16.test(src.value ?? "")) {
      const found = address(src.value!);
      log(`[PREVIEW_RESOLVER_DEBUG] Resolve bare src: hash=${src.value} -> ${found || "FAILED"}`);
      return found ? setAttrInTag(text, tag, "src", escapeAttr(found)) : null;
    }
    return null;
  });

  return html.replace(BACKGROUND, (whole, _quote, _prefix, hash: string) => {
    const found = address(hash);
    log(`[PREVIEW_RESOLVER_DEBUG] Resolve background-image: hash=${hash} -> ${found || "FAILED"}`);
    return found ? `background-image: url('${found.replace(/'/g, "%27")}');` : whole;
  });
}
