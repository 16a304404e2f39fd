// The interface's one assistant. The root hands it the open site while it is
// set up; until then it knows no site.
import { AiService, type AiSiteHost } from "./aiService.svelte";

let site: AiSiteHost = { blogUrl: () => "", siteName: () => "" };

export const aiService = new AiService({
  blogUrl: () => site.blogUrl(),
  siteName: () => site.siteName(),
});

/** Binds the assistant to the site the root keeps open; the root calls it once. */
export function bindAssistant(host: AiSiteHost): void {
  site = host;
}

/** The product's contact page, opened by the report buttons. */
export const AI_REPORT_URL = "https://quorvane.app/contact/";

// The article sidebar's excerpt summariser finds the assistant here.
if (typeof window !== "undefined") (window as unknown as { aiService?: AiService }).aiService = aiService;
