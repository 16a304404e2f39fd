// The single message dialog of the store. `message` is shown as text unless
// the caller marks it as catalogue HTML (`html: true`); that HTML is sanitised.

export type ModalMode = "info" | "deploy_choice" | "create_success" | "confirm" | "prompt" | "loading" | string;

export interface ModalOptions {
  title: string;
  message: string;
  mode: ModalMode;
  /** The message is HTML from the text catalogue (sanitised before insertion). */
  html?: boolean;
  /** Shows a text message as a red, monospaced, scrolling block (error reports). */
  errorBlock?: boolean;
  /** A report shown as a monospaced block above the message. */
  report?: string;
  /** Technical detail (a stack) folded below the message, opened on request. */
  details?: string;
  placeholder?: string;
  confirmLabel?: string;
  onConfirm?: (text?: string) => void;
  onDiscard?: () => void;
  onClose?: () => void;
}

export class ModalStore {
  visible = $state(false);
  title = $state("");
  message = $state("");
  html = $state(false);
  errorBlock = $state(false);
  report = $state("");
  details = $state("");
  mode = $state<ModalMode>("info");
  placeholder = $state("");
  confirmLabel = $state("");
  onConfirm: ((text?: string) => void) | null = null;
  onDiscard: (() => void) | null = null;
  onClose: (() => void) | null = null;
  /** Counts openings, so the prompt field can empty itself on each one. */
  opened = $state(0);

  show = (options: ModalOptions): void => {
    this.title = options.title ?? "";
    this.message = options.message ?? "";
    this.html = options.html ?? false;
    this.errorBlock = options.errorBlock ?? false;
    this.report = options.report ?? "";
    this.details = options.details ?? "";
    this.mode = options.mode ?? "info";
    this.placeholder = options.placeholder ?? "";
    this.confirmLabel = options.confirmLabel ?? "";
    this.onConfirm = options.onConfirm ?? null;
    this.onDiscard = options.onDiscard ?? null;
    this.onClose = options.onClose ?? null;
    this.opened += 1;
    this.visible = true;
  };

  hide = (): void => {
    this.visible = false;
    this.onConfirm = null;
    this.onDiscard = null;
    this.onClose = null;
    this.confirmLabel = "";
  };
}

export const modal = new ModalStore();
