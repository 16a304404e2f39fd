// The file library's texts and addresses: sizes, public links of stored
// files and the embedded-application block for HTML files.
import { escapeAttr } from "../site/escape";
import { PLACEHOLDER_SUBDOMAIN, siteHost as addressOf } from "../lib/siteAddress";
import type { FileAsset } from "../commands/fileAssets";

export type { FileAsset };

export const FILE_CATEGORIES = ["all", "audio", "video", "documents", "others"] as const;
export type FileCategory = (typeof FILE_CATEGORIES)[number];

/** The site's host for a file link: the placeholder subdomain gives no address, since it reaches no Worker. */
export function siteHost(site: string, customDomain: string | null | undefined, subdomain: string | null | undefined): string {
  const sub = String(subdomain ?? "").trim();
  return addressOf(site, customDomain, sub === PLACEHOLDER_SUBDOMAIN ? "" : sub);
}

/** "0 B" for none; else the size in B, KB, MB or GB with at most two decimals. */
export function fileSizeText(size: number | null | undefined): string {
  if (!size) return "0 B";
  const units = ["B", "KB", "MB", "GB"];
  const i = Math.min(units.length - 1, Math.floor(Math.log(size) / Math.log(1024)));
  return `${Number((size / 1024 ** i).toFixed(2))} ${units[i]}`;
}

export function categoryIcon(category: string): string {
  if (category === "audio") return "🎵";
  if (category === "video") return "🎬";
  if (category === "documents") return "📄";
  return "📁";
}

export const isEmbeddable = (extension: string) => ["html", "htm"].includes(extension.toLowerCase());

export interface LinkContext { site: string; mediaDomain: string; customDomain: string; subdomain: string }

/**
 * The public address of a stored file; empty when the site has no address
 * for it (an R2 file without a media domain, a local file without any host).
 */
export function publicFileLink(file: FileAsset, ctx: LinkContext): string {
  const name = `${file.file_hash}.${file.extension}`;
  if (file.storage_type === "r2") {
    const domain = ctx.mediaDomain.trim();
    return domain ? `https://${domain}/${ctx.site}/files/${file.category}/${name}` : "";
  }
  const host = siteHost(ctx.site, ctx.customDomain, ctx.subdomain);
  return host ? `https://${host}/files/${file.category}/${name}` : "";
}

/** The embedded-application block that carries an HTML file into an article body. */
export function embedBlockHtml(link: string): string {
  const script =
    "var f=this;function fit(){try{var d=f.contentWindow.document;f.style.height=Math.max(d.documentElement.scrollHeight,d.body.scrollHeight)+'px';}catch(e){}}" +
    "fit();try{new ResizeObserver(fit).observe(f.contentWindow.document.body);}catch(e){}";
  return (
    `<div class="tl-editor-block tl-preset-block tl-app-embed-block" data-preset-id="embed_app" style="border:none;margin:15px 0;position:relative;width:100%;">` +
    `<iframe src="${escapeAttr(link)}" style="width:100%;height:600px;min-height:400px;border:none;overflow:hidden;display:block;" scrolling="no" onload="${escapeAttr(script)}"></iframe>` +
    `</div>`
  );
}
