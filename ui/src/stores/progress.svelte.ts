// The steps of a site's creation or deletion, shown over the portal while
// they run.
export class SiteProgressStore {
  creating = $state(false);
  deleting = $state(false);
  createStep = $state(1);
  deleteStep = $state(1);
}
