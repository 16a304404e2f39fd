// The progress of the running publish, shown by the publish views: the step
// the publish is at, with the counts the backend sends while files go out
// (wrangler's upload of the site's files, the media sent to R2).
import { listen } from "../lib/bridge";
import { WorkProgress } from "../lib/workProgress.svelte";

export const publishProgress = new WorkProgress();

interface Counted { completed?: unknown; total?: unknown }

/** Until the answered function is called, the counts of both uploads reach `progress`. */
export async function followUploads(progress: WorkProgress): Promise<() => void> {
  const take = (p: Counted) => progress.count(Number(p?.completed), Number(p?.total), "files");
  const stops = await Promise.all([listen<Counted>("deploy-progress", take), listen<Counted>("r2-sync-progress", take)]);
  return () => stops.forEach((stop) => stop());
}
