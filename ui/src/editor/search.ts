// The editor's search: every case-insensitive, non-overlapping match of a
// term in the text of the editing area, editor furniture left out.

export function isEditorOnly(element: Element | null): boolean {
  return !!element?.closest(".tl-editor-only, [data-editor-only='true']");
}

function escapeForPattern(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

/** The ranges of every match of the trimmed term; none for a blank term. */
export function findMatches(root: Node, rawTerm: string): Range[] {
  const term = rawTerm.trim();
  if (term === "") return [];
  const doc = root.ownerDocument ?? (root as Document);
  const pattern = new RegExp(escapeForPattern(term), "giu");
  const walker = doc.createTreeWalker(root, NodeFilter.SHOW_TEXT, {
    acceptNode: (node) => (isEditorOnly(node.parentElement) ? NodeFilter.FILTER_REJECT : NodeFilter.FILTER_ACCEPT),
  });
  const out: Range[] = [];
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const text = node.nodeValue ?? "";
    pattern.lastIndex = 0;
    for (let m = pattern.exec(text); m; m = pattern.exec(text)) {
      if (m[0].length === 0) break;
      const range = doc.createRange();
      range.setStart(node, m.index);
      range.setEnd(node, m.index + m[0].length);
      out.push(range);
    }
  }
  return out;
}

/** The next current match, 1-based, wrapping at both ends; 0 when there is none. */
export function stepMatch(current: number, count: number, forward: boolean): number {
  if (count === 0) return 0;
  if (forward) return current >= count ? 1 : current + 1;
  return current <= 1 ? count : current - 1;
}
