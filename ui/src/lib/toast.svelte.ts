// The single toast. Every call cancels the hide timer of the toast before it,
// so an old timer never hides a newer message.

export const TOAST_MS = 3000;

/** The toast's distance from the window's bottom edge, in pixels. */
export const TOAST_EDGE_PX = 24;
/** The free space kept between a dialog and the toast above the window's edge. */
const TOAST_GAP_PX = 12;

export class ToastStore {
  message = $state("");
  visible = $state(false);
  isLoading = $state(false);
  /** The shown toast's height in pixels, as the toast view measures it. */
  height = $state(0);
  #timer: ReturnType<typeof setTimeout> | null = null;

  #cancel(): void {
    if (this.#timer !== null) clearTimeout(this.#timer);
    this.#timer = null;
  }

  show = (message: string): void => {
    this.#cancel();
    this.message = message;
    this.isLoading = false;
    this.visible = true;
    this.#timer = setTimeout(() => {
      this.#timer = null;
      this.visible = false;
    }, TOAST_MS);
  };

  showProgress = (message: string): void => {
    this.#cancel();
    this.message = message;
    this.isLoading = true;
    this.visible = true;
  };

  /**
   * The strip along the window's bottom edge that the shown toast takes, with
   * a gap: dialogs keep out of it so the toast never covers their buttons.
   * Nothing while no toast shows.
   */
  get band(): number {
    return this.visible && this.height > 0 ? this.height + TOAST_EDGE_PX + TOAST_GAP_PX : 0;
  }

  hide = (): void => {
    this.#cancel();
    this.visible = false;
    this.isLoading = false;
  };
}

export const toast = new ToastStore();
