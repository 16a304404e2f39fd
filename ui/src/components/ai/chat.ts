// The general AI chat's host: the open site, whose chat it is, and the
// floating window's place.
import { hostSlot } from "../../lib/hostSlot";
import { AI_REPORT_URL } from "../../ai/assistant.svelte";
import { openOrLog } from "../../commands/browser";
import type { AiWindowStore } from "../../stores/aiWindow.svelte";

export interface AiChatHost {
  readonly site: string;
  readonly window: AiWindowStore;
}

export const aiChatSlot = hostSlot<AiChatHost>("AI chat");

/** Opens the page where a wrong AI answer is reported; a failure is only logged. */
export function openReportPage(logPrefix: string): void {
  openOrLog(AI_REPORT_URL, logPrefix);
}
