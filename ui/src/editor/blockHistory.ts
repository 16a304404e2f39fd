// Boxes that the editor replaces or removes itself (what a box's own toolbar
// made of it) are steps of their own in the area's undo. The web view's
// editing commands cannot do it: inserting a box's markup through them merges
// the box into the text around it. So the editor swaps the elements and keeps
// the swaps here: the undo key takes back the latest swap while no typing
// came after it, the redo key puts it back. Once the user types, the web
// view's own history runs again and the swaps before stand as they are.

interface Swap {
  /** The element the swap took out of the area. */
  out: Element;
  /** What stands in its place: the new box, or an empty text where a removed box stood. */
  in: Node;
}

export type HistoryKey = "undo" | "redo" | null;

/** Which of the two the key press asks for: Ctrl or Cmd with Z undoes, with Shift+Z or Y redoes. */
export function historyKey(e: Pick<KeyboardEvent, "key" | "ctrlKey" | "metaKey" | "shiftKey" | "altKey">): HistoryKey {
  if (!(e.ctrlKey || e.metaKey) || e.altKey) return null;
  const key = e.key.toLowerCase();
  if (key === "z") return e.shiftKey ? "redo" : "undo";
  if (key === "y" && !e.shiftKey) return "redo";
  return null;
}

export class BlockHistory {
  #done: Swap[] = [];
  #undone: Swap[] = [];

  /** Replaces `out` by `replacement`, or removes it when there is none, as one step. */
  swap(out: Element, replacement: Element | null): void {
    const stand: Node = replacement ?? out.ownerDocument.createTextNode("");
    out.replaceWith(stand);
    this.#done.push({ out, in: stand });
    this.#undone = [];
  }

  /** The user edited the area: the swaps so far are no longer taken back by the undo key. */
  edited(): void {
    this.#done = [];
    this.#undone = [];
  }

  get canUndo(): boolean {
    return this.#done.length > 0;
  }

  get canRedo(): boolean {
    return this.#undone.length > 0;
  }

  /** Takes the latest swap back; answers the element brought back, or null when there was none to take back. */
  undo(): Element | null {
    return this.#turn(this.#done, this.#undone, "back");
  }

  /** Puts the latest undone swap back; answers the box it placed (null for a removal, or none to put back). */
  redo(): Element | null {
    return this.#turn(this.#undone, this.#done, "forth");
  }

  #turn(from: Swap[], to: Swap[], way: "back" | "forth"): Element | null {
    const step = from.pop();
    if (!step) return null;
    const [present, absent] = way === "back" ? [step.in, step.out] : [step.out, step.in];
    if (!present.isConnected) {
      // Something else took the element out meanwhile: nothing to turn.
      from.length = 0;
      return null;
    }
    (present as ChildNode).replaceWith(absent);
    to.push(step);
    return absent instanceof Element ? absent : null;
  }
}
