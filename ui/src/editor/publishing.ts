// The editor's way into the publish-now flow of the publishing workflow.
import { cms } from "../stores/cms.svelte";

/** Publishes the open site now; the workflow reports its own failures. */
export async function publishNow(_articleSave: () => Promise<void>): Promise<void> {
  try {
    await cms.deployBlog();
  } catch (error) {
    console.error("[Editor] Publishing failed:", error);
  }
}
