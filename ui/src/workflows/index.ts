// Connects the creation and deletion workflows to the store; the publish is
// reached through a `SitePublisher` built by the root.
import type { CmsStore } from "../stores/cms.svelte";
import { buildArticlesWithLayout } from "./prepareSite";
import { createProjectWorkflow } from "./siteCreation";
import { deleteProjectWorkflow } from "./siteDeletion";

export function installWorkflows(cms: CmsStore): void {
  cms.services.createSite = (host, args) => createProjectWorkflow(host, args);
  cms.services.deleteSite = (host, name) => deleteProjectWorkflow(host, name);
  cms.services.buildArticlesWithLayout = buildArticlesWithLayout;
}

export { SitePublisher, deploySite, handleDeployFromSettings, publishFromEditor, hasUnpublishedChanges } from "./dashboardPublish";
export { pollDomain, waitForSiteGone } from "./waits";
export { R2AlignmentService } from "./r2Alignment";
