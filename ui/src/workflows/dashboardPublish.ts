// The ways a user publishes a site: the publish itself with its status and
// dialogs, from the dashboard after the change review, and from the editor
// after saving an article. A `SitePublisher` is built with the publish step it
// runs, the real one unless a test gives another.
import { invoke } from "../lib/bridge";
import { publicSlugClashes } from "../editor/sidebarRules";
import { failureParts } from "../lib/failureText";
import { LS, lsSet } from "../lib/storage";
import { escapeAttr, escapeHtml } from "../site/escape";
import type { CmsStore } from "../stores/cms.svelte";
import { reportHasChanges, reviewRows, type DeployDiffReport, type ReviewRow } from "./changeReview";
import { imageDestination } from "./mediaStep";
import { publishSite, r2DeliveryDomain, readBuildData, type PublishHost, type PublishStep } from "./publish";
import { imagesLeftOutOfBuildData, withFileNames } from "./reviewLeftOut";
import type { ImageLeftOut } from "../site/buildStaticSite";
import { deliveryChangedSincePublish, rememberPublishedDelivery } from "./publishedDelivery";
import { publishEnded, publishStarted } from "./unfinishedPublish";
import { pollDomain, type WaitOptions } from "./waits";
import { statusText } from "../lib/statusLine";
import { askBeforeClosing, closeWithoutAsking } from "../commands/windowClose";

/** What a publish from the interface reads and writes of the store. */
export type DeployHost = PublishHost & Pick<CmsStore, "status" | "statusLine" | "deploying" | "blogUrl" | "showManualSubdomainInput" | "editor">;

export type DashboardHost = DeployHost & Pick<CmsStore, "isEditing" | "pages" | "siteAddress">;

export const realPublish: PublishStep = (host, name) => publishSite(host, name);

/** Clears the change marks after the open site was published. */
function clearChangeMarks(host: DeployHost): void {
  host.blogData.is_changed = false;
  host.blogData.articles = host.blogData.articles.map((a) => ({ ...a, is_changed: false, changed_fields: [], diff_details: [] }));
  if (host.editor.originalArticle) host.editor.originalArticle = { ...host.editor.originalArticle, is_changed: false };
}

/** A close of the window while the publish runs would stop it half-way: the window asks first. */
async function holdCloseDuringPublish(t: DeployHost["shell"]["trans"]["t"]): Promise<void> {
  const question = { question: t("CONFIRM_CLOSE_DURING_PUBLISH"), confirmLabel: t("BTN_CLOSE"), cancelLabel: t("BTN_CANCEL") };
  await askBeforeClosing(question).catch((error) => console.error("[Publish] The window will close without asking:", error));
}

/**
 * Publishes the open site, or the named one, and shows the outcome: the demo
 * account is refused with a dialog and nothing is called; without a site
 * nothing happens; a publish while one runs, or a failed one, rejects (the
 * failure is shown in the status and the error dialog first). Answers false
 * when nothing was published, so that a caller does not wait for a site that
 * was never sent.
 */
export async function deploySite(host: DeployHost, name: string | undefined, publish: PublishStep): Promise<boolean> {
  const { modal, toast, trans } = host.shell;
  const t = trans.t;
  if (host.session.isDemo) {
    modal.show({ title: t("LABEL_DEMO_LIMIT_TITLE"), message: t("LABEL_DEMO_DEPLOY_PROHIBITED"), mode: "info" });
    return false;
  }
  if (!name && !host.selectedProjectName) return false;
  // One publish at a time: a second one would race the first one's secret and record steps.
  if (host.deploying) throw new Error(t("MSG_PUBLISH_ALREADY_RUNNING"));
  const site = name || host.selectedProjectName;
  host.deploying = true;
  publishStarted(site);
  await holdCloseDuringPublish(t);
  host.statusLine = statusText("DEPLOYING_STATUS");
  host.showManualSubdomainInput = false;
  try {
    const result = await publish(host, name);
    host.blogUrl = result.url;
    host.statusLine = result.status;
    lsSet(LS.deployedSummaryFor(site), JSON.stringify(result.summary ?? null));
    if (result.delivery) rememberPublishedDelivery(site, result.delivery);
    if (!name) clearChangeMarks(host);
    toast.hide();
    modal.show({ title: t("MSG_DEPLOY_SUCCESS_ALERT"), message: t("MSG_DEPLOY_SUCCESS_ALERT_BODY") + imagesLeftOutHtml(result.imagesLeftOut ?? [], t), html: true, mode: "info" });
    return true;
  } catch (error) {
    const { message, stack } = failureParts(error, t);
    host.statusLine = [statusText("DEPLOY_ERROR_PREFIX"), String(error instanceof Error ? error.message : error)];
    toast.hide();
    modal.show({ title: t("DEPLOY_ERROR_TITLE"), message, details: stack, mode: "info", errorBlock: true });
    throw error;
  } finally {
    publishEnded();
    void closeWithoutAsking().catch(() => {});
    host.deploying = false;
  }
}

/**
 * The images a publish left out of their pages (or, said by the review, will
 * leave out), each under the title of the post that shows it, by its file's
 * name where one is known, else its hash: the site is live without them until
 * they are replaced. Titles and names are user text and are escaped.
 */
export function imagesLeftOutHtml(images: ImageLeftOut[], t: DeployHost["shell"]["trans"]["t"], heading = "MSG_PUBLISH_IMAGES_LEFT_OUT"): string {
  if (images.length === 0) return "";
  const items = images.map((image) => {
    const title = image.title.trim() !== "" ? image.title : t("LABEL_NO_TITLE");
    const line = t("MSG_PUBLISH_IMAGE_LEFT_OUT", { title, image: image.name || image.hash });
    return `<li class="tl-left-out-image" data-article-id="${image.articleId}" data-hash="${escapeAttr(image.hash)}">${escapeHtml(line)}</li>`;
  });
  return `<p class="tl-review-warning" role="alert">⚠ ${escapeHtml(t(heading))}</p><ul class="tl-left-out-images">${items.join("")}</ul>`;
}

/**
 * What the review says of the images the publish will leave out, as the
 * dialog's HTML; "" when there are none or the site's data cannot be read
 * (the publish itself then says what it left out).
 */
async function reviewedImagesLeftOut(name: string, t: DeployHost["shell"]["trans"]["t"]): Promise<string> {
  try {
    const images = await withFileNames(name, imagesLeftOutOfBuildData(await readBuildData(name, false)));
    return imagesLeftOutHtml(images, t, "MSG_REVIEW_IMAGES_LEFT_OUT");
  } catch {
    return "";
  }
}

export async function compareWithPublished(name: string): Promise<DeployDiffReport> {
  return invoke<DeployDiffReport>("compare_deployed_db_command", { name });
}

/**
 * The comparison with the published copy, where a switch of the image
 * delivery or its domain since the last publish counts as a change of the
 * whole site: every image address on every page changes with it.
 */
async function reviewedChanges(name: string): Promise<DeployDiffReport> {
  const [report, destination, domain] = await Promise.all([compareWithPublished(name), imageDestination(name), r2DeliveryDomain()]);
  if (deliveryChangedSincePublish(name, { destination, domain })) return { ...report, is_global_changed: true };
  return report;
}

/** A failed comparison counts as changed, so a publish is never refused on a guess. */
export async function hasUnpublishedChanges(name: string): Promise<boolean> {
  try {
    return reportHasChanges(await reviewedChanges(name));
  } catch {
    return true;
  }
}

const BADGE_STYLE: Record<string, string> = {
  primary: "color: var(--pico-primary); background: rgba(34, 113, 177, 0.1);",
  unpublish: "color: #ea580c; background: rgba(245, 158, 11, 0.1);",
  delete: "color: #ef4444; background: rgba(239, 68, 68, 0.1);",
};

const warningsHtml = (warnings: string[]): string =>
  warnings.map((w) => `<p class="tl-review-warning" role="alert">⚠ ${escapeHtml(w)}</p>`).join("");

/**
 * The review as the dialog's HTML, warnings first, then NOTES (HTML) and the
 * list; titles and warnings are user text and are escaped.
 */
export function reviewHtml(rows: ReviewRow[], warnings: string[] = [], notes = ""): string {
  const items = rows.map((row) => {
    const title = escapeHtml(row.title);
    const tooltip = escapeAttr(row.title);
    const badges = row.badges.map((b) => `<span class="tl-review-badge" data-kind="${b.kind}" style="${BADGE_STYLE[b.kind]}">${escapeHtml(b.label)}</span>`).join("");
    return `<div class="tl-review-row" data-id="${row.id}"><span class="tl-review-title" title="${tooltip}">${title}</span><span class="tl-review-badges">${badges}</span></div>`;
  });
  return `${warningsHtml(warnings)}${notes}<div class="tl-review-list">${items.join("")}</div>`;
}

/** Public pages that share a slug, said before the publish that would stop on them. */
function slugClashWarnings(host: DashboardHost): string[] {
  const { t } = host.shell.trans;
  const titled = (title: string | undefined) => (String(title ?? "").trim() !== "" ? String(title) : t("LABEL_NO_TITLE"));
  return publicSlugClashes(host.blogData.articles).map((c) =>
    t("MSG_REVIEW_SLUG_CLASH", { first: titled(c.first.title), second: titled(c.second.title), slug: c.slug }));
}

function waitOptions(host: DashboardHost): WaitOptions {
  return {
    trans: host.shell.trans,
    clearStatusLater: (word, ms) => setTimeout(() => {
      if (host.status.includes(word)) host.status = "";
    }, ms),
  };
}

async function publishAndWait(host: DashboardHost, publish: PublishStep): Promise<void> {
  const { toast, trans } = host.shell;
  toast.showProgress(trans.t("DEPLOYING_STATUS"));
  if (!(await deploySite(host, undefined, publish))) {
    toast.hide();
    return;
  }
  host.blogData.pending_404_slugs = [];
  toast.showProgress(trans.t("DEPLOY_PROGRESS_TITLE"));
  await pollDomain(host.siteAddress(host.selectedProjectName), (line) => (host.statusLine = line), waitOptions(host));
  toast.hide();
  await host.pages.loadArticlesPage(host.pages.currentPage);
  toast.show(trans.t("DEPLOY_COMPLETE"));
}

/** The dashboard's publish: the review, then on confirmation the publish and the wait for the site. */
export async function handleDeployFromSettings(host: DashboardHost, publish: PublishStep = realPublish): Promise<void> {
  const { modal, toast, trans } = host.shell;
  const t = trans.t;
  const name = host.selectedProjectName;
  if (host.isEditing) void host.editor.saveArticleTemporarily().catch(() => {});
  const warnings = slugClashWarnings(host);
  const reading = reviewedImagesLeftOut(name, t);
  let message: string;
  // A failed comparison counts as changed, so a publish is never refused on a guess.
  let changed = true;
  try {
    const report = await reviewedChanges(name);
    changed = reportHasChanges(report);
    message = reviewHtml(reviewRows(report, trans), warnings, await reading);
  } catch {
    message = `${warningsHtml(warnings)}${await reading}<p>${escapeHtml(t("CONFIRM_PUBLISH_ALL_CHANGES"))}</p>`;
  }
  // A republish without changes builds every page again and leaves the same images out.
  const leftOut = await reading;
  const unchanged = leftOut === "" ? t("DEPLOY_NO_CHANGE_MSG") : `<p>${escapeHtml(t("DEPLOY_NO_CHANGE_MSG"))}</p>${leftOut}`;
  const confirmed = await new Promise<boolean>((resolve) => {
    modal.show({
      title: changed ? t("LABEL_MODAL_CONFIRM_DEPLOY") : t("DEPLOY_NO_CHANGE_TITLE"),
      message: changed ? message : unchanged,
      html: changed || leftOut !== "",
      mode: "confirm",
      confirmLabel: changed ? t("BTN_CONFIRM") : t("BTN_FORCE_REPUBLISH_SUBMIT"),
      onConfirm: () => resolve(true),
      onClose: () => resolve(false),
    });
  });
  if (!confirmed) return;
  try {
    await publishAndWait(host, publish);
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
export async function publishFromEditor(cms: DashboardHost, publish: PublishStep = realPublish): Promise<{ blogUrl: string; statusMessage: string } | null> {
  const { modal, toast, trans } = cms.shell;
  try {
    toast.showProgress(trans.t("DEPLOYING_STATUS"));
    if (!(await deploySite(cms, undefined, publish))) {
      toast.hide();
      return null;
    }
    cms.blogData.pending_404_slugs = [];
    toast.showProgress(trans.t("DEPLOY_PROGRESS_TITLE"));
    const url = cms.siteAddress(cms.selectedProjectName);
    await pollDomain(url, (line) => (cms.statusLine = line), waitOptions(cms));
    toast.hide();
    await cms.pages.loadArticlesPage(cms.pages.currentPage);
    toast.show(trans.t("DEPLOY_COMPLETE"));
    return { blogUrl: url, statusMessage: trans.t("DEPLOY_COMPLETE") };
  } catch (error) {
    toast.hide();
    const { message, stack } = failureParts(error, trans.t);
    modal.show({ title: trans.t("DEPLOY_ERROR_TITLE"), message: trans.t("ALERT_DEPLOY_FAILED_PREFIX") + "\n" + message, details: stack, mode: "info", errorBlock: true });
    throw error;
  }
}

/** The publishes of one store, all running the publish step it was built with. */
export class SitePublisher {
  readonly #host: DashboardHost;
  readonly #publish: PublishStep;

  constructor(host: DashboardHost, publish: PublishStep = realPublish) {
    this.#host = host;
    this.#publish = publish;
  }

  /** The publish without the review (`deploySite`): rejects with the failure. */
  deploy = async (name?: string): Promise<void> => {
    await deploySite(this.#host, name, this.#publish);
  };

  /** The dashboard's publish behind the change review (`handleDeployFromSettings`). */
  fromDashboard = (): Promise<void> => handleDeployFromSettings(this.#host, this.#publish);

  /** The editor's publish of the saved site (`publishFromEditor`): null when nothing was published; rejects with the failure. */
  fromEditor = (): Promise<{ blogUrl: string; statusMessage: string } | null> => publishFromEditor(this.#host, this.#publish);
}
