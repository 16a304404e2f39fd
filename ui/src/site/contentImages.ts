// Rewrites the images of an article's content to the files of its assets.

import { resolveOriginalAssetFilename } from "./assetNames";
import { escapeAttr } from "./escape";
import { getAttr, rewriteTags, setAttrInTag } from "./htmlTags";
import type { ArticleAsset } from "./types";

/** Every `img` whose `src` holds a listed hash gets "/assets/media/<original file>". */
export function assetNameForContent(html: string, assets: ArticleAsset[]): string {
  if (assets.length === 0) return html;
  const byHash = new Map<string, ArticleAsset>();
  for (const asset of assets) if (asset?.asset_hash) byHash.set(String(asset.asset_hash).toLowerCase(), asset);
  return rewriteTags(html, (tag, text) => {
    if (tag.closing || tag.name !== "img") return null;
    const src = getAttr(tag, "src")?.value;
    if (!src) return null;
    for (const run of src.match(/[0-9a-fA-F]{16}/g) ?? []) {
      const asset = byHash.get(run.toLowerCase());
      if (!asset) continue;
      return setAttrInTag(text, tag, "src", escapeAttr("/assets/media/" + resolveOriginalAssetFilename(asset.asset_hash, asset.target_format)));
    }
    return null;
  });
}
