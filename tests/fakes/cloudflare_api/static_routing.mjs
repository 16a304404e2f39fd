// How the edge reads a Worker's `[assets] run_worker_first`: `true` sends every
// request to the Worker first; a list of path patterns sends the matching
// paths to the Worker and, for the patterns written "!/…", to the assets,
// whatever the Worker would answer. Answers the part of Miniflare's assets
// router configuration that says so.
export function workerFirstRouting(runWorkerFirst) {
  if (!Array.isArray(runWorkerFirst)) {
    return { invoke_user_worker_ahead_of_assets: runWorkerFirst === true };
  }
  const assetWorker = runWorkerFirst.filter((rule) => rule.startsWith("!/")).map((rule) => rule.slice(1));
  const userWorker = runWorkerFirst.filter((rule) => rule.startsWith("/"));
  return { static_routing: { user_worker: userWorker, asset_worker: assetWorker } };
}
