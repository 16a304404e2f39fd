// Publishing a site: resources, token, build, media, deployment, the Worker
// secret and the record of the published copy, in this order. A site whose
// deployed Worker cannot take its images yet (the first publish in R2
// delivery, or the switch to it) is deployed and given its secret first, and
// its images follow. Success is answered only when every step including the
// secret and the record is done, and only one publish runs at a time.
import type { PublishedDelivery } from "./publishedDelivery";
import { invoke } from "../lib/bridge";
import { siteCommandsOverInvoke, type SiteCommands } from "../site/siteCommands";
import type { ImageLeftOut, StaticSiteOutput } from "../site/buildStaticSite";
import { makeSiteEnv } from "../site/env";
import { MinifiedPages, withMinifiedPages } from "../site/minifiedPages";
import { BuiltPages } from "../site/builtPages";
import type { CmsStore } from "../stores/cms.svelte";
import { errorPageSlugs, prepareSiteData, taxonomiesOf, type DeployedArticle, type ProjectBuildData } from "./prepareSite";
import { hasMediaChanges, imageDestination, readMediaChanges, sendMediaChanges, waitForR2Worker, workerServesR2Assets, type MediaChanges } from "./mediaStep";
import { R2AlignmentService } from "./r2Alignment";
import { sleep as realSleep, type Sleep } from "./waits";
import { accountSubdomain, siteHost } from "../lib/siteAddress";
import { statusText, type StatusLine } from "../lib/statusLine";
import { followUploads, publishProgress } from "./publishProgress";
import { withFileNames } from "./reviewLeftOut";

const FAVICON_CANDIDATES = ["_small.webp", "_original.webp", ".webp", ".png", ".jpg", ".jpeg"];

/** What a publish reads and writes of the store. */
export type PublishHost = Pick<CmsStore, "session" | "selectedProjectName" | "blogData" | "templatesCache" | "deployedStatuses" | "shell">;

/** What a finished publish answers: the site's address, the completion text, the folder's summary and how its images were delivered. */
export interface PublishResult { url: string; status: StatusLine; summary: unknown; delivery?: PublishedDelivery; imagesLeftOut?: ImageLeftOut[] }

/** A publish of the open site or of the named one; rejects with the failure. */
export type PublishStep = (host: PublishHost, name?: string) => Promise<PublishResult>;

export interface PublishDeps {
  sleep: Sleep;
  /** Fills the array with cryptographic random bytes. */
  randomBytes: (bytes: Uint8Array) => Uint8Array;
}

const defaultDeps: PublishDeps = { sleep: realSleep, randomBytes: (b) => globalThis.crypto.getRandomValues(b) };

/** 16 random bytes as 32 lower-case hexadecimal digits. */
export function makeWorkerToken(randomBytes: PublishDeps["randomBytes"]): string {
  return Array.from(randomBytes(new Uint8Array(16)), (b) => b.toString(16).padStart(2, "0")).join("");
}

/**
 * The account a site publishes to: the one it was created under, else the
 * account chosen in the portal. The D1 database, the KV namespace and the
 * Worker all go to it, so the Worker's bindings name resources it can reach.
 */
export function publishAccount(siteAccount: string | null | undefined, selectedAccountId: string): string {
  return siteAccount || selectedAccountId;
}

let running = false;

// Each site's minified pages from its last build in this session.
const minifiedPagesBySite = new Map<string, MinifiedPages>();

function minifiedPagesOf(name: string): MinifiedPages {
  let pages = minifiedPagesBySite.get(name);
  if (!pages) minifiedPagesBySite.set(name, (pages = new MinifiedPages()));
  return pages;
}

// Each site's finished article pages from its last build, and what its last
// complete write left in the site folder. The first publish of a page session
// takes them from the folder, where the last write left them.
const builtPagesBySite = new Map<string, BuiltPages>();

/** The running program's version as its shell tells it; "" when it tells none. */
function programVersion(): string {
  const version = (globalThis as { __QUORVANE__?: { version?: unknown } }).__QUORVANE__?.version;
  return typeof version === "string" ? version : "";
}

function builtPagesOf(name: string): BuiltPages {
  let pages = builtPagesBySite.get(name);
  if (!pages) {
    const program = programVersion();
    // Without a version, pages of another program could not be told apart: nothing is stored.
    builtPagesBySite.set(name, (pages = new BuiltPages(program !== "" ? { site: name, program } : undefined)));
  }
  return pages;
}

/** True while a publish, with its secret and record steps, is under way. */
export function publishRunning(): boolean {
  return running;
}

function elapsed(started: number): string {
  return ((Date.now() - started) / 1000).toFixed(2);
}

/**
 * The login is valid and reaches the account the site publishes to. A login
 * of another account is told as such: a new browser login would not help
 * while the person stays signed in to that other account.
 */
async function ensureLogin(host: PublishHost, accountId: Promise<string>): Promise<void> {
  if (host.session.isDemo) return;
  const { t } = host.shell.trans;
  try {
    await invoke("check_publish_login", { accountId: await accountId });
  } catch (error) {
    // Told in the person's words where the failure is shown, with the account it names.
    if (String(error).includes("ERR_LOGIN_OTHER_ACCOUNT")) throw error;
    await invoke("run_wrangler_login").catch(() => {});
    host.shell.modal.show({ title: "⚠️ " + t("MODAL_TITLE_SESSION_EXPIRED"), message: t("MSG_SESSION_EXPIRED_REAUTH"), mode: "info" });
    throw new Error("Wrangler session expired. Auto-login triggered.");
  }
}

/**
 * The account's Workers subdomain, read from Cloudflare once more when it is
 * not known yet. Throws, saying so, when it is still unknown: the site's own
 * address goes into its sitemap, robots.txt and pages, and a guessed one
 * would send visitors and search engines to a host that is not the site.
 */
export async function publishSubdomain(host: Pick<PublishHost, "session" | "shell">): Promise<string> {
  const known = accountSubdomain(host.session) || (await host.session.readAccountSubdomain());
  if (!known) throw new Error(host.shell.trans.t("ERR_PUBLISH_SUBDOMAIN_UNKNOWN"));
  return known;
}

/**
 * The site as this publish builds it. The backend keeps the same state as the
 * built copy, which becomes the record of what was published: a save made while
 * the publish runs is then still listed by the next review. A read that is not
 * for a publish (`forPublish` false) keeps no copy and makes no file again.
 */
export async function readBuildData(name: string, forPublish = true): Promise<ProjectBuildData> {
  const answer = await invoke<unknown>("get_project_build_data_api", { projectName: name, forPublish });
  const data = (typeof answer === "string" ? JSON.parse(answer) : answer) as ProjectBuildData | null;
  if (!data || !Array.isArray(data.articles)) throw new Error(`No build data for ${name}.`);
  return data;
}

/** The site's token from the credential store, made and stored at its first publish. */
async function workerToken(name: string, deps: PublishDeps): Promise<string> {
  const stored = await invoke<string | null>("load_project_api_token_api", { projectName: name }).catch(() => null);
  if (typeof stored === "string" && stored !== "") return stored;
  const token = makeWorkerToken(deps.randomBytes);
  await invoke("save_project_api_token_api", { projectName: name, token });
  return token;
}

/** One pixel of translucent green as a PNG: the icon of a site that names none. */
export const DEFAULT_FAVICON_BASE64 = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

/**
 * The default icon, written as bytes (a text write would mangle them), then the
 * layout's own icon over it when one of its files is in the build folder.
 */
async function placeFavicon(buildFolder: string, favicon: unknown): Promise<void> {
  const icon = `${buildFolder}/favicon.ico`;
  await invoke("write_binary_file_command", { path: icon, contents: DEFAULT_FAVICON_BASE64 }).catch(() => {});
  if (typeof favicon !== "string" || !/^[0-9a-f]{16}$/i.test(favicon)) return;
  for (const suffix of FAVICON_CANDIDATES) {
    const src = `${buildFolder}/assets/media/${favicon}${suffix}`;
    const exists = await invoke<boolean>("check_file_exists", { path: src }).catch(() => false);
    if (exists !== true) continue;
    await invoke("copy_file_command", { src, dest: icon }).catch(() => {});
    return;
  }
}

/**
 * Slugs of the last published copy that must now answer the error page. The
 * comparison with the deployed copy lists the articles unpublished or deleted
 * since, with their deployed slug and status, so the pages survive a restart
 * that forgot the slugs marked in this session.
 */
async function errorPages(name: string, data: ProjectBuildData, marked: string[]): Promise<string[]> {
  const report = await invoke<ComparisonReport | null>("compare_deployed_db_command", { name }).catch(() => null);
  return errorPageSlugs([...(report?.deleted ?? []), ...renamedAway(report?.changed ?? [])], data.articles, marked);
}

interface ComparisonReport {
  deleted?: DeployedArticle[];
  changed?: { id: number; past_status?: unknown; diff_details?: Record<string, { past?: unknown }> }[];
}

/** The deployed addresses of articles whose slug changed since: they answer the error page now. */
function renamedAway(changed: NonNullable<ComparisonReport["changed"]>): DeployedArticle[] {
  const out: DeployedArticle[] = [];
  for (const entry of changed) {
    const past = entry.diff_details?.slug?.past;
    if (typeof past === "string" && past) out.push({ id: Number(entry.id), slug: past, status: Number(entry.past_status) });
  }
  return out;
}

export async function r2DeliveryDomain(): Promise<string> {
  try {
    const account = await invoke<{ custom_domain?: string } | null>("load_account_config_command");
    return account?.custom_domain ?? "";
  } catch {
    return "";
  }
}

/** The database step: the statuses before this publish, then the record of the new published copy. */
export async function commitDeployedDatabase(name: string, host: PublishHost, projectId: number): Promise<void> {
  try {
    host.deployedStatuses = (await invoke<Record<string, number>>("get_deployed_statuses_api", { name })) ?? host.deployedStatuses;
  } catch {
    // The old map stays; the statuses are only shown.
  }
  await invoke("commit_deployed_db_command", { name, subdomain: accountSubdomain(host.session), projectId: projectId || 0, builtCopy: true });
}

function stepFailure(prefix: string, error: unknown): Error {
  return new Error(prefix + String(error instanceof Error ? error.message : error));
}

/** The backend's answer when the Worker already holds the same secret: nothing was run. */
export const SECRET_UNCHANGED = "Secret unchanged";

/**
 * The Worker secret; its failure names the step, since the site itself is
 * already live. True when a new value was set, false when the Worker already
 * held it. A Worker that takes the token holds it as its secret: asking it is
 * one request, where setting the value again starts wrangler and then waits
 * for the value to reach the edge. The backend remembers what it set only
 * while it runs, so after a new start this is what spares the second publish
 * both.
 */
async function installSecret(name: string, buildFolder: string, token: string, host: PublishHost): Promise<boolean> {
  if ((await invoke<boolean>("check_worker_token_api", { name, subdomain: accountSubdomain(host.session) }).catch(() => false)) === true) return false;
  try {
    const answer = await invoke<string>("set_wrangler_secret_api", { currentDir: buildFolder, projectName: name, secretValue: token });
    return answer !== SECRET_UNCHANGED;
  } catch (error) {
    throw stepFailure(host.shell.trans.t("MSG_DEPLOY_SECRET_FAILED"), error);
  }
}

export const SECRET_CHECK_TRIES = 40;
export const SECRET_CHECK_PAUSE_MS = 250;

/**
 * Until the Worker takes the site's token: a new secret needs a moment to reach
 * the edge. At most SECRET_CHECK_TRIES checks SECRET_CHECK_PAUSE_MS apart; the
 * record then runs anyway and reports its own failure.
 */
export async function waitForWorkerSecret(name: string, subdomain: string, sleep: Sleep): Promise<boolean> {
  for (let i = 0; i < SECRET_CHECK_TRIES; i++) {
    if (i > 0) await sleep(SECRET_CHECK_PAUSE_MS);
    if ((await invoke<boolean>("check_worker_token_api", { name, subdomain }).catch(() => false)) === true) return true;
  }
  return false;
}

/** The record of the published copy, once a newly set secret has reached the edge. */
async function recordPublishedCopy(name: string, host: PublishHost, projectId: number, secretSet: boolean, deps: PublishDeps): Promise<void> {
  // The record uploads earlier copies to the Worker with the token.
  publishProgress.enter("PROGRESS_STEP_RECORD");
  if (secretSet) await waitForWorkerSecret(name, accountSubdomain(host.session), deps.sleep);
  try {
    await commitDeployedDatabase(name, host, projectId);
  } catch (error) {
    throw stepFailure(host.shell.trans.t("MSG_DEPLOY_COMMIT_FAILED"), error);
  }
}

/**
 * The images go through the Worker's asset routes, which only a Worker
 * deployed with the bucket's binding has. Asked only when there is something
 * to send in R2 delivery, so a site that stays on local delivery publishes
 * without the question.
 */
async function mustDeployBeforeMedia(name: string, changes: MediaChanges, r2Delivery: boolean): Promise<boolean> {
  if (!r2Delivery || !hasMediaChanges(changes)) return false;
  return !(await workerServesR2Assets(name));
}

/** What one publish deploys, and where from. */
interface Deployment {
  name: string;
  buildFolder: string;
  token: string;
  output: StaticSiteOutput;
  destination: string;
  domain: string;
  accountId: string;
  commands: SiteCommands;
}

/**
 * The media step, the deployment and the secret. Normally the images go first,
 * so that no deployed page names an image the bucket lacks; a Worker that
 * cannot take them yet is deployed first and the images follow. True when the
 * secret was newly set.
 */
async function deployWithMedia(host: PublishHost, deployment: Deployment, deps: PublishDeps, started: number): Promise<boolean> {
  const { isR2Delivery } = await import("../site/buildStaticSite");
  const r2Delivery = isR2Delivery(deployment.destination, deployment.domain);
  const r2 = new R2AlignmentService(host.shell);
  const changes = await readMediaChanges(deployment.name, deployment.buildFolder);
  const deployFirst = await mustDeployBeforeMedia(deployment.name, changes, r2Delivery);
  if (!deployFirst) {
    if (hasMediaChanges(changes)) publishProgress.enter("PROGRESS_STEP_MEDIA");
    await sendMediaChanges(deployment.name, changes, r2);
    console.log(`[Deploy] media aligned after ${elapsed(started)}s`);
  }

  const { writeSiteFiles, deployR2WorkerSite } = await import("../site/siteWriters");
  const account = { session: { selectedAccountId: deployment.accountId } };
  if (r2Delivery) await deployR2WorkerSite(deployment.name, deployment.output, account, deployment.domain, deployment.commands);
  else await writeSiteFiles(deployment.buildFolder, deployment.output, deployment.accountId, deployment.commands);
  console.log(`[Deploy] deployed after ${elapsed(started)}s`);

  publishProgress.enter("PROGRESS_STEP_SECRET");
  const secretSet = await installSecret(deployment.name, deployment.buildFolder, deployment.token, host);
  console.log(`[Deploy] secret ${secretSet ? "set" : "unchanged"} after ${elapsed(started)}s`);
  if (!deployFirst) return secretSet;
  // The uploads carry the token, so they wait for the secret as well as for
  // the new Worker to answer in place of the old one.
  await waitForR2Worker(deployment.name, deps.sleep);
  publishProgress.enter("PROGRESS_STEP_MEDIA");
  await sendMediaChanges(deployment.name, changes, r2);
  console.log(`[Deploy] media aligned after ${elapsed(started)}s`);
  return secretSet;
}

async function folderSummary(path: string): Promise<unknown> {
  return invoke("get_folder_assets_summary_api", { path }).catch(() => null);
}

export async function publishSite(host: PublishHost, projectName?: string, deps: PublishDeps = defaultDeps): Promise<PublishResult> {
  const { t } = host.shell.trans;
  if (running) throw new Error(t("MSG_PUBLISH_ALREADY_RUNNING"));
  running = true;
  publishProgress.begin("PROGRESS_STEP_BUILD");
  const stopFollowing = await followUploads(publishProgress).catch(() => () => {});
  try {
    return await runPublish(host, projectName || host.selectedProjectName, deps);
  } finally {
    stopFollowing();
    publishProgress.end();
    running = false;
  }
}

/** What the build hands to the media step and the writers. */
interface BuiltSite {
  buildFolder: string;
  token: string;
  projectId: number;
  destination: string;
  domain: string;
  hostName: string;
  accountId: string;
  output: StaticSiteOutput;
}

async function runPublish(host: PublishHost, name: string, deps: PublishDeps): Promise<PublishResult> {
  const started = Date.now();
  const trans = host.shell.trans;
  const subdomain = await publishSubdomain(host);
  // The login check may start the command-line tool and take seconds; the
  // build reads and writes only local files and the credential store
  // meanwhile. It starts once the site's account is read, is waited for before
  // the media step, the first step that reaches the cloud with the site, and
  // its failure is the one reported. A build that fails before the account is
  // known has the login alone checked.
  let accountKnown!: (accountId: string) => void;
  const login = ensureLogin(host, new Promise<string>((resolve) => (accountKnown = resolve)));
  // Handled where it is awaited; until then a failure must not count as unhandled.
  login.catch(() => {});
  let site: BuiltSite;
  try {
    site = await buildSite(host, name, subdomain, started, deps, accountKnown);
  } catch (error) {
    accountKnown("");
    await login;
    throw error;
  }
  await login;

  const { buildFolder, destination, domain, output } = site;
  const commands = siteCommandsOverInvoke(invoke);
  // The writers deploy once every file is written: the line splits the writes from wrangler's run.
  const deploy: SiteCommands["deploy"] = (folder, accountId) => {
    console.log(`[Deploy] files written after ${elapsed(started)}s`);
    publishProgress.enter("PROGRESS_STEP_DEPLOY");
    return commands.deploy(folder, accountId);
  };
  const deployment: Deployment = { name, buildFolder, token: site.token, output, destination, domain, accountId: site.accountId, commands: { ...commands, deploy } };
  const secretSet = await deployWithMedia(host, deployment, deps, started);
  await recordPublishedCopy(name, host, site.projectId, secretSet, deps);
  const summary = await folderSummary(destination === "r2_custom" ? `${buildFolder}_deploy_temp` : buildFolder);
  const seconds = ((Date.now() - started) / 1000).toFixed(1);
  console.log(`[Deploy] done in ${seconds}s`);
  return { url: `https://${site.hostName}`, status: [statusText("DEPLOY_COMPLETE"), ` (${seconds}s)`], summary, delivery: { destination, domain }, imagesLeftOut: await withFileNames(name, output.imagesLeftOut ?? []) };
}

/** The resources, the token, the prepared data and the built site, up to the media step. */
async function buildSite(host: PublishHost, name: string, subdomain: string, started: number, deps: PublishDeps, accountKnown: (accountId: string) => void): Promise<BuiltSite> {
  const trans = host.shell.trans;
  const buildFolder = String(await invoke("get_project_build_dir_api", { name })).replace(/[/\\]+$/, "");
  await invoke("create_dir_all_command", { path: buildFolder });

  // The pages the last write kept are read while the backend reads the site.
  const { buildStaticSite, isR2Delivery } = await import("../site/buildStaticSite");
  const { deployFolderOf, restoreBuiltPages } = await import("../site/siteWriters");
  const delivery = Promise.all([imageDestination(name), r2DeliveryDomain()]);
  const built = builtPagesOf(name);
  const restored = delivery
    .then(([destination, domain]) => restoreBuiltPages(built, deployFolderOf(buildFolder, isR2Delivery(destination, domain)), siteCommandsOverInvoke(invoke)))
    .catch(() => false);

  const data = await readBuildData(name);
  console.log(`[Deploy] build data read after ${elapsed(started)}s`);
  const accountId = publishAccount(data.project?.account_id, host.session.selectedAccountId);
  accountKnown(accountId);
  const d1Id = String(await invoke("get_or_create_d1_db_command", { accountId }));
  const kvId = String(await invoke("get_or_create_kv_namespace_command", { accountId }));
  const hostName = siteHost(name, "", subdomain);
  const token = await workerToken(name, deps);

  const pending = await errorPages(name, data, host.blogData.pending_404_slugs ?? []);
  const siteData = prepareSiteData(data, host.blogData, trans, pending);
  await placeFavicon(buildFolder, siteData.layout?.favicon);

  const [destination, domain] = await delivery;
  const pages = minifiedPagesOf(name);
  if (await restored) {
    console.log(`[Deploy] ${built.size} pages and ${built.fileCount} other files of the last write kept, after ${elapsed(started)}s`);
  }
  const output = await buildStaticSite(
    name, siteData, d1Id, kvId, hostName, host.templatesCache, taxonomiesOf(data), data.project_assets ?? [], destination, domain,
    withMinifiedPages(siteCommandsOverInvoke(invoke), pages),
    makeSiteEnv({ target: "site", lang: trans.lang, t: trans.t, log: (...parts) => console.log(...parts) }),
    built,
  ).finally(() => pages.finishBuild());
  console.log(`[Deploy] site built after ${elapsed(started)}s`);
  return { buildFolder, token, projectId: Number(siteData.project_id) || 0, destination, domain, hostName, accountId, output };
}
