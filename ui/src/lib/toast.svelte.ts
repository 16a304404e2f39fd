// The single toast. Every call cancels the hide timer of the toast before it,
// so an old timer never hides a newer message.

export const TOAST_MS = 3000;

export class ToastStore {
  message = $state("");
  visible = $state(false);
  isLoading = $state(false);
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

  hide = (): void => {
    this.#cancel();
    this.visible = false;
    this.isLoading = false;
  };
}

export const toast = new ToastStore();
