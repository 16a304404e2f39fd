// The chosen block kept in sight. In a narrow window the settings sheet stays
// at the window's bottom over the canvas, so a block chosen low on the screen
// would be edited unseen beneath it: the canvas scrolls the block up above the
// sheet. A press that may still become a drag is let go first, so nothing
// moves under the pointer.
export interface SightPanes {
  /** The canvas's pane, holding the blocks. */
  canvas(): HTMLElement | undefined;
  /** The settings sheet. */
  sheet(): HTMLElement | undefined;
  /** The block chosen now ("" for none). */
  chosen(): string;
}

export class BlockSight {
  #pressed = false;
  #awaiting = "";

  constructor(private readonly panes: SightPanes) {}

  /** Brings `blockId` above the sheet, at once or when the press under way ends. */
  keep(blockId: string): void {
    if (this.#pressed) this.#awaiting = blockId;
    else requestAnimationFrame(() => this.#scrollAboveSheet(blockId));
  }

  pressStarted = (): void => {
    this.#pressed = true;
  };

  pressEnded = (): void => {
    this.#pressed = false;
    const waiting = this.#awaiting;
    this.#awaiting = "";
    if (waiting && waiting === this.panes.chosen()) requestAnimationFrame(() => this.#scrollAboveSheet(waiting));
  };

  /** Follows the window's presses while the editor is shown; answers the undoing. */
  listen(): () => void {
    const started = this.pressStarted;
    const ended = this.pressEnded;
    window.addEventListener("pointerdown", started, true);
    window.addEventListener("pointerup", ended, true);
    window.addEventListener("pointercancel", ended, true);
    return () => {
      window.removeEventListener("pointerdown", started, true);
      window.removeEventListener("pointerup", ended, true);
      window.removeEventListener("pointercancel", ended, true);
    };
  }

  #scrollAboveSheet(blockId: string): void {
    const block = this.panes.canvas()?.querySelector<HTMLElement>(`.tl-layout-block[data-block-id="${CSS.escape(blockId)}"]`);
    const sheet = this.panes.sheet();
    if (!block || !sheet) return;
    const box = block.getBoundingClientRect();
    const sheetBox = sheet.getBoundingClientRect();
    // Beside the canvas (a wide window) the sheet covers none of it.
    if (box.right <= sheetBox.left || box.left >= sheetBox.right) return;
    // The sheet's full height, which a panel still being drawn will reach,
    // up from where it stays at the bottom (inside the page's padding).
    const sheetHeight = Math.max(sheetBox.height, parseFloat(getComputedStyle(sheet).maxHeight) || 0);
    const sheetTop = sheetBox.bottom - sheetHeight;
    block.style.scrollMarginBottom = `${Math.ceil(window.innerHeight - sheetTop) + 12}px`;
    block.scrollIntoView({ block: "nearest" });
  }
}
