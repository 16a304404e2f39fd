// The HTML mode's view of a body: one block tag a line, indented by nesting,
// inline markup kept on its line. Switching back removes the line breaks the
// printer added, so repeated switches give the same text.

const INLINE = new Set(["a", "span", "strong", "em", "b", "i", "u", "img", "br"]);
const EMPTY_PREFIXES = ["area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "param", "source", "track", "wbr"];
const UNIT = "  ";

function tagName(tag: string): string {
  return /^<\/?\s*([^\s/>]+)/.exec(tag)?.[1]?.toLowerCase() ?? "";
}

/** A comment or declaration changes no nesting. */
const isMarkup = (tag: string) => tag.startsWith("<!") || tag.startsWith("<?");
const isInlineTag = (tag: string) => !isMarkup(tag) && INLINE.has(tagName(tag));
const isEmptyTag = (tag: string) => isMarkup(tag) || tag.includes("/>") || EMPTY_PREFIXES.some((p) => tagName(tag).startsWith(p));

/** Tags (from "<" to the next ">") and the text between them. */
function tokens(html: string): string[] {
  return html.split(/(<[^>]*>)/).filter((piece) => piece !== "");
}

/**
 * White space at an end of a text piece: a run holding a line break is layout,
 * not text. It disappears next to a block tag (where the printer puts its own
 * line breaks) and becomes one space next to inline markup, so that a word and
 * a neighbouring bold word stay apart.
 */
function settleText(text: string, blockBefore: boolean, blockAfter: boolean): string {
  return text
    .replace(/^\s*\n\s*/, blockBefore ? "" : " ")
    .replace(/\s*\n\s*$/, blockAfter ? "" : " ");
}

export function prettyPrintHtml(html: string): string {
  const pieces = tokens(html);
  const isTag = (i: number) => i >= 0 && i < pieces.length && pieces[i].startsWith("<") && pieces[i].endsWith(">");
  const blockAt = (i: number) => i < 0 || i >= pieces.length || (isTag(i) && !isInlineTag(pieces[i]));
  let depth = 0;
  let out = "";
  pieces.forEach((piece, i) => {
    if (!isTag(i)) {
      if (piece.trim() !== "") out += settleText(piece, blockAt(i - 1), blockAt(i + 1));
      // White space alone beside a block tag is layout; between inline markup
      // it is the space that keeps two words apart ("<b>a</b> <i>b</i>").
      else if (!blockAt(i - 1) && !blockAt(i + 1)) out += piece.includes("\n") ? " " : piece;
      return;
    }
    const inline = isInlineTag(piece);
    const closing = /^<\//.test(piece);
    if (closing && !inline) depth = Math.max(0, depth - 1);
    if (!inline && out !== "") out += "\n" + UNIT.repeat(depth);
    out += piece;
    if (!closing && !inline && !isEmptyTag(piece)) depth += 1;
  });
  return out.trim();
}

/**
 * Back to the visual mode: line-break runs between tags go, and so do those
 * the printer put in front of a closing tag after text.
 */
export function collapseTagBreaks(html: string): string {
  return html.replace(/>(\s*\n\s*)</g, "><").replace(/\s*\n\s*(?=<\/)/g, "");
}
