// Connects the publish, creation and deletion workflows to the store.
import type { CmsStore } from "../stores/cms.svelte";
import { buildArticlesWithLayout } from "./prepareSite";
import { publishSite } from "./publish";
import { createProjectWorkflow } from "./siteCreation";
import { deleteProjectWorkflow } from "./siteDeletion";

export function installWorkflows(cms: CmsStore): void {
  cms.services.publish = (host, name) => publishSite(host, name);
  cms.services.createSite = (host, args) => createProjectWorkflow(host, args);
  cms.services.deleteSite = (host, name) => deleteProjectWorkflow(host, name);
  cms.services.buildArticlesWithLayout = buildArticlesWithLayout;
}

export { handleDeployFromSettings, publishFromEditor, hasUnpublishedChanges } from "./dashboardPublish";
export { pollDomain, waitForSiteGone } from "./waits";
export { R2AlignmentService } from "./r2Alignment";
