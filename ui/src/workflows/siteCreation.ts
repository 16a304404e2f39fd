// Creating a site: the local database from a new site's data, a check that
// the required pages were stored, the first publish (not in demo mode), and
// a report of both parts.
import { defaultSchemeFor } from "../lib/appearance";
import { invoke } from "../lib/bridge";
import { getInitialBlogData, layoutPresets } from "../lib/defaults";
import { textOf } from "../lib/i18n/catalogue";
import { LS, lsSet } from "../lib/storage";
import type { Trans } from "../lib/trans.svelte";
import type { BlogData } from "../lib/types";
import type { CmsStore } from "../stores/cms.svelte";
import { siteHost, subdomainOf } from "../lib/siteAddress";
import { deploySite, realPublish, type DeployHost } from "./dashboardPublish";
import type { PublishStep } from "./publish";
import { pollDomain } from "./waits";
import { shownStatus, statusText, type StatusLine } from "../lib/statusLine";

export type CreationHost = DeployHost & Pick<CmsStore, "progress" | "selectProject">;

export interface CreateArgs { name: string; columns: number; theme: string; siteTitle: string; dashboardStyle: string }

export interface CleanedId {
  id: string;
  /** Each character that was dropped, once, in the order it was typed. */
  removed: string[];
}

/**
 * A typed site ID as the form holds it: lower-cased, with every character
 * other than a-z, 0-9 and "-" dropped. What was dropped is answered too, so
 * that the form can say so rather than lose it silently.
 */
export function cleanProjectId(text: string): CleanedId {
  let id = "";
  const removed: string[] = [];
  for (const char of text.toLowerCase()) {
    if (/^[a-z0-9-]$/.test(char)) id += char;
    else if (!removed.includes(char)) removed.push(char);
  }
  return { id, removed };
}

/** The dropped characters as the form names them, each in quotation marks. */
export function removedCharacters(removed: readonly string[]): string {
  return removed.map((char) => `"${char}"`).join(" ");
}

/**
 * Why a typed site ID cannot be created, as a text key ("" when it can): the
 * ID becomes a folder and a host name, so only a-z, 0-9 and "-" are allowed,
 * the first being a letter or a digit, and an ID a site on this computer
 * already has is refused before anything starts.
 */
export function siteIdProblem(typed: string, existing: readonly string[]): string {
  const id = typed.trim();
  if (!id) return "ALERT_PROJECT_ID_REQUIRED";
  if (!/^[a-z0-9-]+$/.test(id)) return "MSG_SITE_ID_CHARACTERS";
  // The backend refuses it too (it would read as an option on a command
  // line); the form says why first, in the user's language.
  if (id.startsWith("-")) return "MSG_SITE_ID_LEADING_HYPHEN";
  if (existing.includes(id)) return "MSG_SITE_ID_TAKEN";
  return "";
}

interface ArticleRow { id: number; article_type: number; title: string }

/** Fails with the missing kinds; answers the audit text otherwise. */
export function auditStoredArticles(logLines: string[], rows: ArticleRow[], t: Trans["t"]): { text: string; missing: string } {
  let text = t("AUDIT_LOG_HEADER") + t("LABEL_SYSTEM_WRITE_HISTORY_LOG");
  for (const line of logLines) text += `  - ${line}\n`;
  text += "\n" + t("AUDIT_LOG_ROWS_COUNT", { n: rows.length });
  let missing = "";
  const has = (type: number) => rows.some((r) => Number(r.article_type) === type);
  if (!has(0)) missing += t("AUDIT_CORRUPTION_HOME_0");
  if (!has(1)) missing += t("AUDIT_CORRUPTION_POST_0");
  if (!has(2)) missing += t("AUDIT_CORRUPTION_PAGE_0");
  if (missing) {
    text += t("AUDIT_RECORD_DETAIL_LINE");
    for (const r of rows) text += t("LABEL_AUDIT_LOG_ROW_DETAIL", { id: r.id, type: r.article_type, title: r.title });
  }
  return { text, missing };
}

/** The data a new site starts with, for the given columns and title. */
export function initialSiteData(name: string, columns: number, accountId: string, siteTitle: string, lang: string): BlogData {
  const data = getInitialBlogData(name, lang);
  data.account_id = accountId;
  if (siteTitle.trim() !== "") data.site_title = siteTitle.trim();
  const preset = layoutPresets[`${lang}_${columns}`] ?? layoutPresets[`en_${columns}`];
  if (preset && data.layout) {
    data.layout.columns = structuredClone(preset.columns) as typeof data.layout.columns;
    data.layout.site_max_width = preset.site_max_width;
  }
  nameTheHeader(data, textOf(lang, "HEADER_DEFAULT_TEXT"));
  return data;
}

// The header block of a new site shows the site's name, not the generic
// "My Website", in the site layout and in every page's own layout.
function nameTheHeader(data: BlogData, generic: string): void {
  const name = String(data.site_title ?? "").trim();
  if (!name) return;
  const layouts = [data.layout, ...(data.articles ?? []).map((article) => article.layout)];
  for (const layout of layouts) {
    for (const block of layout?.blocks ?? []) {
      if (block.id === "header-content-1" && block.metadata?.header_text === generic) block.metadata.header_text = name;
    }
  }
}

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** How the first publish went: done, failed (the error is given), or skipped because demo mode deploys nothing. */
export type FirstPublish = "published" | "demo";

/**
 * The creation's report in the interface's language: the step names and
 * statuses come from the catalogue; an error text stays as the failing part
 * wrote it, beside its translated status.
 */
export function creationReport(t: Trans["t"], name: string, localError: string, publishError: string, publish: FirstPublish = "published"): string {
  const lines = [t("AUDIT_REPORT_HEADER"), t("AUDIT_REPORT_PROJECT_NAME", { name }), "", t("AUDIT_REPORT_STEP_LOCAL")];
  const failed = (error: string) => [t("AUDIT_REPORT_STATUS_FAILED"), t("AUDIT_REPORT_ERROR", { error })];
  lines.push(...(localError ? failed(localError) : [t("AUDIT_REPORT_STATUS_SUCCESS")]));
  lines.push("", t("AUDIT_REPORT_STEP_PUBLISH"));
  if (localError) lines.push(t("AUDIT_REPORT_STATUS_SKIPPED_LOCAL"));
  else if (publishError) lines.push(...failed(publishError));
  else if (publish === "demo") lines.push(t("AUDIT_REPORT_STATUS_SKIPPED_DEMO"));
  else lines.push(t("AUDIT_REPORT_STATUS_SUCCESS"));
  return lines.join("\n");
}

async function createLocally(host: CreationHost, args: CreateArgs): Promise<BlogData> {
  const { trans, modal } = host.shell;
  const t = trans.t;
  host.blogData = { project_id: 0, site_title: args.name, site_description: "", layouts: {}, custom_site_data: {}, articles: [] };
  host.editor.activeArticleId = -1;
  host.editor.originalArticle = null;
  const data = initialSiteData(args.name, args.columns, host.session.selectedAccountId, args.siteTitle, trans.lang);
  const logLines = (await invoke<string[]>("create_new_project_api", { projectName: args.name, blogData: data, lang: trans.lang })) ?? [];
  for (const line of logLines) console.log(line);
  lsSet(LS.dashboardStyleFor(args.name), args.dashboardStyle);
  lsSet(LS.themeColorFor(args.dashboardStyle, args.name), defaultSchemeFor(args.dashboardStyle));
  const table = await invoke<{ rows?: ArticleRow[] }>("get_local_db_table_data", { name: args.name, tableName: "articles", dbType: "local" }).catch(() => null);
  const audit = auditStoredArticles(logLines, table?.rows ?? [], t);
  if (audit.missing) {
    modal.show({
      title: t("ALERT_DATABASE_INTEGRITY_AUDIT_TITLE"), mode: "info", errorBlock: true,
      message: `${audit.text}\n${audit.missing}\n${t("ALERT_DATABASE_INTEGRITY_AUDIT_DESC")}`,
    });
    throw new Error(audit.missing.trim());
  }
  return data;
}

async function firstPublish(host: CreationHost, name: string, data: BlogData, publish: PublishStep): Promise<void> {
  host.blogData = data;
  if (!host.session.isDemo) {
    host.progress.createStep = 2;
    host.statusLine = statusText("STATUS_INITIAL_DEPLOY");
    await deploySite(host, name, publish);
  }
  await invoke("save_last_updated_state", { name, data }).catch((error) => console.error("[Create] Last state not stored:", error));
}

async function verifyLoginForCreation(host: CreationHost): Promise<void> {
  if (host.session.isDemo) return;
  try {
    await invoke("check_wrangler_login");
  } catch (error) {
    alert(host.shell.trans.t("ALERT_NOT_LOGGED_IN") + "\n" + String(error));
    throw new Error(host.shell.trans.t("ALERT_NOT_LOGGED_IN_FAILURE"));
  }
}

/** Creates the site locally, then publishes it with `publish` (not in demo mode); rejects after showing the report of a failed part. */
export async function createProjectWorkflow(host: CreationHost, args: CreateArgs, publish: PublishStep = realPublish): Promise<{ status: StatusLine; name: string; url: string }> {
  const { trans, modal, toast } = host.shell;
  const t = trans.t;
  const started = Date.now();
  await verifyLoginForCreation(host);
  host.progress.createStep = 1;
  host.statusLine = statusText("STATUS_INIT_LOCAL_DB");
  let localError = "";
  let publishError = "";
  let data: BlogData | null = null;
  try {
    data = await createLocally(host, args);
  } catch (error) {
    localError = errorText(error);
  }
  console.log(`[Create Perf] local part ${Date.now() - started}ms`);
  if (data) {
    const publishStarted = Date.now();
    try {
      await firstPublish(host, args.name, data, publish);
    } catch (error) {
      publishError = `${errorText(error)}\n${t("AUDIT_REPORT_STACK_TRACE")}\n${error instanceof Error ? (error.stack ?? "") : ""}`;
    }
    console.log(`[Create Perf] first publish ${Date.now() - publishStarted}ms`);
  }
  const report = creationReport(t, args.name, localError, publishError, host.session.isDemo ? "demo" : "published");
  if (localError || publishError) {
    host.progress.creating = false;
    modal.show({ title: t("ALERT_PROJECT_CREATE_ERROR_TITLE"), message: `${t("ALERT_PROJECT_CREATE_ERROR_MSG")}\n${report}`, mode: "info", errorBlock: true });
    throw new Error(localError || publishError || t("ALERT_PROJECT_CREATE_FAILURE"));
  }
  const url = `https://${siteHost(args.name, "", subdomainOf(host.session))}`;
  let reachable = true;
  const verifyStarted = Date.now();
  if (!host.session.isDemo) {
    host.progress.createStep = 3;
    const waiting = statusText("STATUS_DEPLOY_SUCCESS_WAIT");
    host.statusLine = waiting;
    reachable = await pollDomain(url, (line) => (host.statusLine = [waiting, " (", line, ")"]), { trans }).catch(() => false);
  }
  console.log(`[Create Perf] domain verification ${Date.now() - verifyStarted}ms`);
  host.progress.createStep = 4;
  console.log(`[Create Perf] total ${Date.now() - started}ms`);
  const end = () => (host.progress.creating = false);
  modal.show({
    title: reachable ? t("MODAL_TITLE_CREATE_SUCCESS") : t("ALERT_CREATE_WAIT_PROPAGATION_TITLE"),
    report,
    message: t(reachable ? "MODAL_MSG_CREATE_SUCCESS" : "ALERT_CREATE_WAIT_PROPAGATION_DESC", { name: args.name }),
    mode: "create_success",
    onConfirm: () => {
      end();
      void host.selectProject(args.name);
    },
    onDiscard: () => {
      end();
      void invoke("open_in_browser", { url }).catch(() => {});
    },
    onClose: end,
  });
  const status = statusText("PROJECT_CREATED_INFO", { name: args.name });
  toast.show(shownStatus(status, t));
  return { status, name: args.name, url };
}
