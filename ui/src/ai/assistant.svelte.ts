// The interface's one assistant, bound to the open site.
import { cms } from "../stores/cms.svelte";
import { AiService } from "./aiService.svelte";

export const aiService = new AiService({
  blogUrl: () => cms.blogUrl,
  siteName: () => cms.selectedProjectName,
});

/** The product's contact page, opened by the report buttons. */
export const AI_REPORT_URL = "https://quorvane.app/contact/";

// The article sidebar's excerpt summariser finds the assistant here.
if (typeof window !== "undefined") (window as unknown as { aiService?: AiService }).aiService = aiService;
