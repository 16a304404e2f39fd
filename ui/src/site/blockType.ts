// Block ids, block types and the template file of a type.

export const BUILTIN_BLOCK_TYPES = [
  "header-content",
  "nav-links",
  "content-block",
  "article-body",
  "comments",
  "profile",
  "taxonomy",
  "nav-menu",
  "recent-posts",
  "share-buttons",
  "privacy-policy",
  "form-block",
  "custom-html",
  "toc",
] as const;

const BUILTIN = new Set<string>(BUILTIN_BLOCK_TYPES);
const USERBLOCK = "userblock-";

/** The block type of an instance id ("taxonomy-2" → "taxonomy", "userblock-news-1" → "userblock-news"). */
export function resolveBlockType(blockId: string): string {
  if (blockId === "taxonomy" || blockId.startsWith("taxonomy-")) return "taxonomy";
  if (blockId === "form-block" || blockId.startsWith("form-block-")) return "form-block";
  if (blockId.startsWith(USERBLOCK)) {
    const rest = blockId.slice(USERBLOCK.length);
    if (BUILTIN.has(rest)) return rest;
    const dash = rest.indexOf("-");
    return dash < 0 ? blockId : USERBLOCK + rest.slice(0, dash);
  }
  for (const name of BUILTIN_BLOCK_TYPES) {
    if (blockId === name || blockId.startsWith(name + "-")) return name;
  }
  return blockId;
}

/** The template file name of a type: "<type>.html", "<rest>.html" for "userblock-<rest>". */
export function templateFileForType(type: string): string {
  return (type.startsWith(USERBLOCK) ? type.slice(USERBLOCK.length) : type) + ".html";
}

/** The template file name for a block instance id. */
export function templateFileForBlock(blockId: string): string {
  return templateFileForType(resolveBlockType(blockId));
}

/** Whether a text may name a new custom block type: lower-case letters, digits and "_" only. */
export function isValidCustomBlockId(id: string): boolean {
  return /^[a-z0-9_]+$/.test(id) && !BUILTIN.has(id);
}
