// The editor's way into the publish-now flow of the publishing workflow.
import { cms } from "../stores/cms.svelte";
import { publishFromEditor } from "../workflows/dashboardPublish";

/** Saves the open article, publishes the site now and waits until it answers; the workflow shows its own failures. */
export async function publishNow(articleSave: () => Promise<void>): Promise<void> {
  try {
    await publishFromEditor({ cms, handleSaveArticle: articleSave });
  } catch (error) {
    console.error("[Editor] Publishing failed:", error);
  }
}
