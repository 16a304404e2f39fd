// A dialog takes the keyboard while it is open: focus moves into it (so that a
// screen reader reads its name and Tab starts inside it), Escape closes it,
// and focus goes back to where it was once the dialog is gone.

/** Svelte action for a dialog's element; `close` runs on Escape. */
export function dialogFocus(node: HTMLElement, close: () => void) {
  let onEscape = close;
  const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
  if (!node.hasAttribute("tabindex")) node.tabIndex = -1;
  const onKey = (event: KeyboardEvent) => {
    if (event.key !== "Escape" || event.defaultPrevented) return;
    // An inner dialog closes alone.
    event.preventDefault();
    event.stopPropagation();
    onEscape();
  };
  node.addEventListener("keydown", onKey);
  if (!node.contains(document.activeElement)) node.focus({ preventScroll: true });
  return {
    update(next: () => void) {
      onEscape = next;
    },
    destroy() {
      node.removeEventListener("keydown", onKey);
      if (before?.isConnected) before.focus({ preventScroll: true });
    },
  };
}
