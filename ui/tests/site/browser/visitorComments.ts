// A visitor's comment on a published post, sent through the page's own form
// as a person sends it, and the reply form opened under it.
import type { Locator, Page } from "playwright-core";

/** Sends TEXT as a comment (with a double click when DOUBLE) and opens its reply form; answers the comments block. */
export async function commentAndOpenReply(page: Page, text: string, { double = false } = {}): Promise<Locator> {
  const block = page.locator(".tl-comments-block");
  const trigger = block.locator("#tl-trigger-load-btn");
  if (await trigger.isVisible()) await trigger.click();
  await block.locator("#tl-comment-author").fill("Visitor");
  await block.locator("#tl-comment-content").fill(text);
  const send = block.locator("#tl-form-btn");
  await (double ? send.dblclick() : send.click());
  // The visitor sees the own comment at once, with its Reply button.
  await block.locator(".tl-reply-btn").first().click({ timeout: 15_000 });
  await block.locator(".tl-reply-form-inline").waitFor({ timeout: 5_000 });
  return block;
}
