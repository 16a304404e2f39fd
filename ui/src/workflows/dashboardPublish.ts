// The two ways a user publishes an open site: from the dashboard after the
// change review, and from the editor after saving an article.
import { invoke } from "../lib/bridge";
import { escapeAttr, escapeHtml } from "../site/escape";
import type { CmsStore } from "../stores/cms.svelte";
import { reportHasChanges, reviewRows, type DeployDiffReport, type ReviewRow } from "./changeReview";
import { pollDomain, type WaitOptions } from "./waits";

export type DashboardHost = Pick<CmsStore, "session" | "shell" | "selectedProjectName" | "blogData" | "isEditing" | "editor" | "currentPage" | "status" | "deployBlog" | "loadArticlesPage" | "siteAddress">;

export async function compareWithPublished(name: string): Promise<DeployDiffReport> {
  return invoke<DeployDiffReport>("compare_deployed_db_command", { name });
}

/** A failed comparison counts as changed, so a publish is never refused on a guess. */
export async function hasUnpublishedChanges(name: string): Promise<boolean> {
  try {
    return reportHasChanges(await compareWithPublished(name));
  } catch {
    return true;
  }
}

const BADGE_STYLE: Record<string, string> = {
  primary: "color: var(--pico-primary); background: rgba(34, 113, 177, 0.1);",
  unpublish: "color: #ea580c; background: rgba(245, 158, 11, 0.1);",
  delete: "color: #ef4444; background: rgba(239, 68, 68, 0.1);",
};

/** The review as the dialog's HTML; titles are user text and are escaped. */
export function reviewHtml(rows: ReviewRow[]): string {
  const items = rows.map((row) => {
    const title = escapeHtml(row.title);
    const tooltip = escapeAttr(row.title);
    const badges = row.badges.map((b) => `<span class="tl-review-badge" data-kind="${b.kind}" style="${BADGE_STYLE[b.kind]}">${escapeHtml(b.label)}</span>`).join("");
    return `<div class="tl-review-row" data-id="${row.id}"><span class="tl-review-title" title="${tooltip}">${title}</span><span class="tl-review-badges">${badges}</span></div>`;
  });
  return `<div class="tl-review-list">${items.join("")}</div>`;
}

function waitOptions(host: DashboardHost): WaitOptions {
  return {
    trans: host.shell.trans,
    clearStatusLater: (word, ms) => setTimeout(() => {
      if (host.status.includes(word)) host.status = "";
    }, ms),
  };
}

async function publishAndWait(host: DashboardHost): Promise<void> {
  const { toast, trans } = host.shell;
  toast.showProgress(trans.t("DEPLOYING_STATUS"));
  if (!(await host.deployBlog())) {
    toast.hide();
    return;
  }
  host.blogData.pending_404_slugs = [];
  toast.showProgress(trans.t("DEPLOY_PROGRESS_TITLE"));
  await pollDomain(host.siteAddress(host.selectedProjectName), (text) => (host.status = text), waitOptions(host));
  toast.hide();
  await host.loadArticlesPage(host.currentPage);
  toast.show(trans.t("DEPLOY_COMPLETE"));
}

/** The dashboard's publish: the review, then on confirmation the publish and the wait for the site. */
export async function handleDeployFromSettings(host: DashboardHost): Promise<void> {
  const { modal, toast, trans } = host.shell;
  const t = trans.t;
  const name = host.selectedProjectName;
  if (host.isEditing) void host.editor.saveArticleTemporarily().catch(() => {});
  let message: string;
  let html = true;
  try {
    message = reviewHtml(reviewRows(await compareWithPublished(name), trans));
  } catch {
    message = t("CONFIRM_PUBLISH_ALL_CHANGES");
    html = false;
  }
  const changed = await hasUnpublishedChanges(name);
  const confirmed = await new Promise<boolean>((resolve) => {
    modal.show({
      title: changed ? t("LABEL_MODAL_CONFIRM_DEPLOY") : t("DEPLOY_NO_CHANGE_TITLE"),
      message: changed ? message : t("DEPLOY_NO_CHANGE_MSG"),
      html: changed && html,
      mode: "confirm",
      confirmLabel: changed ? t("BTN_CONFIRM") : t("BTN_FORCE_REPUBLISH_SUBMIT"),
      onConfirm: () => resolve(true),
      onClose: () => resolve(false),
    });
  });
  if (!confirmed) return;
  try {
    await publishAndWait(host);
  } catch {
    toast.hide();
  }
}

/**
 * The editor's publish of the site as stored (the article was saved by the
 * action that offered it): answers the address and the completion text, or
 * null when nothing was published (the store has said why); a failure is
 * shown and passed on.
 */
export async function publishFromEditor(cms: DashboardHost): Promise<{ blogUrl: string; statusMessage: string } | null> {
  const { modal, toast, trans } = cms.shell;
  try {
    toast.showProgress(trans.t("DEPLOYING_STATUS"));
    if (!(await cms.deployBlog())) {
      toast.hide();
      return null;
    }
    cms.blogData.pending_404_slugs = [];
    toast.showProgress(trans.t("DEPLOY_PROGRESS_TITLE"));
    const url = cms.siteAddress(cms.selectedProjectName);
    await pollDomain(url, (text) => (cms.status = text), waitOptions(cms));
    toast.hide();
    await cms.loadArticlesPage(cms.currentPage);
    toast.show(trans.t("DEPLOY_COMPLETE"));
    return { blogUrl: url, statusMessage: trans.t("DEPLOY_COMPLETE") };
  } catch (error) {
    toast.hide();
    const text = error instanceof Error ? (error.stack ?? error.message) : String(error);
    modal.show({ title: trans.t("DEPLOY_ERROR_TITLE"), message: trans.t("ALERT_DEPLOY_FAILED_PREFIX") + "\n" + text, mode: "info", errorBlock: true });
    throw error;
  }
}
