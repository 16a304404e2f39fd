// Whether closing the window asks first: while work runs that a close would
// cut off, the window's close button asks the question in the screen's
// language, and closes only when the user confirms.
import { invoke } from "../lib/bridge";

export interface CloseQuestion { question: string; confirmLabel: string; cancelLabel: string }

/** From now on a close of this window asks `question` first. */
export function askBeforeClosing(question: CloseQuestion): Promise<void> {
  return invoke<void>("ask_before_closing_window", { ...question });
}

/** From now on the window closes at once again. */
export function closeWithoutAsking(): Promise<void> {
  return invoke<void>("ask_before_closing_window", { question: null, confirmLabel: "", cancelLabel: "" });
}
