// A site's stored records that the design and AI views write whole.
import { invoke } from "../lib/bridge";

/** Replaces the site's own layout. Rejects with the backend's error text. */
export async function updateProjectLayout(projectName: string, layoutJson: string): Promise<void> {
  await invoke("update_project_layout_api", { projectName, layoutJson });
}
