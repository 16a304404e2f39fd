import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CmsStore } from "../../src/stores/cms.svelte";
import { modal } from "../../src/lib/modal.svelte";
import { toast } from "../../src/lib/toast.svelte";
import { trans } from "../../src/lib/trans.svelte";
import { textOf } from "../../src/lib/i18n/catalogue";
import { fill } from "../../src/lib/i18n/format";
import { makeWorkerToken, publishSite, SECRET_CHECK_PAUSE_MS, SECRET_CHECK_TRIES, SECRET_UNCHANGED, type PublishDeps } from "../../src/workflows/publish";
import { errorPageSlugs } from "../../src/workflows/prepareSite";
import { pendingCounts, reviewRows } from "../../src/workflows/changeReview";
import { handleDeployFromSettings, publishFromEditor, SitePublisher, reviewHtml } from "../../src/workflows/dashboardPublish";
import { pollDomain, waitForSiteGone } from "../../src/workflows/waits";
import { shownStatus } from "../../src/lib/statusLine";
import { R2AlignmentService } from "../../src/workflows/r2Alignment";
import { auditStoredArticles, cleanProjectId, createProjectWorkflow, creationReport, removedCharacters } from "../../src/workflows/siteCreation";
import { deleteProjectWorkflow } from "../../src/workflows/siteDeletion";
import { BUILD_DATA } from "../site/buildDataFixture";
import { TEMPLATES } from "../site/fixtures";
import type { Article } from "../../src/lib/types";
import { installBridge, installStorage, type FakeBridge } from "./fakes";
import { escapeHtml } from "../../src/site/escape";
import { publishProgress } from "../../src/workflows/publishProgress";
import { WorkProgressLine } from "../../src/components/shared/workProgress.svelte";

let bridge: FakeBridge;
const noWait = async () => {};
const fixedBytes = (b: Uint8Array) => b.map((_, i) => i * 17);
const deps: PublishDeps = { sleep: noWait, randomBytes: fixedBytes };

beforeEach(() => {
  installStorage();
  bridge = installBridge();
  modal.hide();
  toast.hide();
  vi.spyOn(console, "log").mockImplementation(() => {});
});
afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

/** The Worker's answer to the token check: yes once the secret was set through B. */
function workerTakesTokenOnceSet(b: FakeBridge): () => boolean {
  return () => b.named("set_wrangler_secret_api").length > 0;
}

/** A bridge that answers every command of a publish of the fixture site. */
function answerPublish(b: FakeBridge): FakeBridge {
  return b
    .answer("check_publish_login", "account")
    .answer("get_project_build_dir_api", "/builds/harbour/")
    .answer("get_project_build_data_api", structuredClone(BUILD_DATA))
    .answer("get_or_create_d1_db_command", "d1-id")
    .answer("get_or_create_kv_namespace_command", "kv-id")
    .answer("minify_html_api", (args: Record<string, unknown> | undefined) => args!.html)
    .answer("minify_html_pages_api", (args: Record<string, unknown> | undefined) => args!.pages)
    .answer("get_media_diff_api", { to_copy: [{ name: "aaaaaaaaaaaaaaaa_small.webp" }], to_delete: ["bbbbbbbbbbbbbbbb_small.webp"] })
    .answer("deploy_wrangler_api", "Deployed")
    // The Worker refuses the token until its secret is set: a site published for the first time.
    .answer("check_worker_token_api", workerTakesTokenOnceSet(b))
    .answer("get_deployed_statuses_api", { "1": 1 })
    .answer("get_folder_assets_summary_api", { total_files: 9 });
}

function publishingStore(): CmsStore {
  const cms = new CmsStore();
  cms.selectedProjectName = "harbour";
  cms.session.selectedAccountId = "acc-0123";
  cms.session.manualSubdomain = "demo-account";
  cms.templatesCache = TEMPLATES;
  return cms;
}

/** The publish of the interface over the real publish step without its waits. */
const publisherOf = (cms: CmsStore) => new SitePublisher(cms, (host, name) => publishSite(host, name, deps));

describe("publishing a site", () => {
  it("runs the steps in order and reports success only after the secret and the record", async () => {
    answerPublish(bridge);
    const cms = publishingStore();
    await publisherOf(cms).deploy();
    const order = bridge.calls.map((c) => c.cmd).filter((c) => !["minify_html_api", "minify_html_pages_api", "write_text_file_command", "get_or_create_d1_assets_db_command", "ask_before_closing_window"].includes(c));
    expect(order).toEqual([
      // Where the site is delivered from is read beside the site itself.
      "get_project_build_dir_api", "create_dir_all_command",
      "load_project_storage_config_command", "load_account_config_command", "get_project_build_data_api",
      // The login check waits for the site's account, then runs beside the rest of the build.
      "get_or_create_d1_db_command", "check_publish_login", "get_or_create_kv_namespace_command", "load_project_api_token_api", "save_project_api_token_api",
      "compare_deployed_db_command", "write_binary_file_command",
      "create_dir_all_command", "load_project_storage_config_command", "get_media_diff_api",
      "remove_stale_site_pages_api", "deploy_wrangler_api", "check_worker_token_api", "set_wrangler_secret_api", "check_worker_token_api",
      "get_deployed_statuses_api", "commit_deployed_db_command", "get_folder_assets_summary_api",
    ]);
    const token = bridge.named("save_project_api_token_api")[0].args!.token as string;
    expect(token).toMatch(/^[0-9a-f]{32}$/);
    expect(bridge.named("set_wrangler_secret_api")[0].args).toEqual({ currentDir: "/builds/harbour", projectName: "harbour", secretValue: token });
    // The record is the state the build read, never the database at the end.
    expect(bridge.named("get_project_build_data_api")[0].args).toEqual({ projectName: "harbour", forPublish: true });
    expect(bridge.named("commit_deployed_db_command")[0].args).toEqual({ name: "harbour", subdomain: "demo-account", projectId: 1765000000, builtCopy: true });
    // The token reaches only the credential store and the secret step.
    const elsewhere = bridge.calls.filter((c) => !["save_project_api_token_api", "set_wrangler_secret_api"].includes(c.cmd));
    expect(JSON.stringify(elsewhere)).not.toContain(token);
    expect(cms.status).toMatch(/^Website update complete\. \(\d+\.\ds\)$/);
    expect(cms.blogUrl).toBe("https://harbour.demo-account.workers.dev");
    expect(modal.title).toBe(trans.t("MSG_DEPLOY_SUCCESS_ALERT"));
    // The media step never removes an original: the local delete command is not called.
    expect(bridge.named("delete_media_file_api")).toEqual([]);
  });

  it("shows each step with the counts the backend sends while it runs, and nothing of a count sent after the end", async () => {
    const line = new WorkProgressLine(publishProgress, trans.t);
    const seen: Record<string, string[]> = {};
    const look = (cmd: string) => (seen[cmd] = [line.stepText, line.countText]);
    answerPublish(bridge)
      .answer("get_media_diff_api", { to_copy: [], to_delete: [] })
      .answer("deploy_wrangler_api", () => {
        look("before the upload");
        bridge.fire("deploy-progress", { completed: 0, total: 25 });
        bridge.fire("deploy-progress", { completed: 10, total: 25 });
        look("deploy_wrangler_api");
        return "Deployed";
      })
      .answer("set_wrangler_secret_api", () => look("set_wrangler_secret_api"))
      .answer("commit_deployed_db_command", () => look("commit_deployed_db_command"))
      .answer("get_or_create_d1_db_command", () => (look("get_or_create_d1_db_command"), "d1-id"));
    await publisherOf(publishingStore()).deploy();
    expect(seen).toEqual({
      "get_or_create_d1_db_command": [trans.t("PROGRESS_STEP_BUILD"), ""],
      "before the upload": [trans.t("PROGRESS_STEP_DEPLOY"), ""],
      "deploy_wrangler_api": [trans.t("PROGRESS_STEP_DEPLOY"), "10 of 25 files sent"],
      "set_wrangler_secret_api": [trans.t("PROGRESS_STEP_SECRET"), ""],
      "commit_deployed_db_command": [trans.t("PROGRESS_STEP_RECORD"), ""],
    });
    expect(line.visible).toBe(false);
    bridge.fire("r2-sync-progress", { completed: 1, total: 2, file_name: "a.webp" });
    expect(publishProgress.completed).toBeNull();
  });

  it("writes the error page of an article unpublished since the deployed copy, known only from the comparison", async () => {
    const data = structuredClone(BUILD_DATA);
    const post = data.articles.find((a) => Number(a.status) === 1 && a.slug)!;
    post.status = 0;
    answerPublish(bridge)
      .answer("get_project_build_data_api", data)
      .answer("compare_deployed_db_command", { is_global_changed: false, changed: [],
        deleted: [{ id: post.id, title: post.title, slug: post.slug, status: 1, reason: "unpublished" }, { id: 999, title: "Gone", slug: "gone-post", status: 1, reason: "deleted" }] });
    const cms = publishingStore();
    cms.blogData.pending_404_slugs = [];
    await publisherOf(cms).deploy();
    const pages = bridge.named("write_text_file_command").map((c) => String(c.args!.path));
    expect(pages).toContain(`/builds/harbour/${post.slug}/index.html`);
    expect(pages).toContain("/builds/harbour/gone-post/index.html");
    const written = bridge.named("write_text_file_command").find((c) => c.args!.path === `/builds/harbour/${post.slug}/index.html`)!;
    expect(String(written.args!.content)).toContain(trans.t("LABEL_404_TITLE"));
  });

  it("writes the error page at the deployed address of a renamed article, known only from the comparison", async () => {
    const data = structuredClone(BUILD_DATA);
    const post = data.articles.find((a) => Number(a.status) === 1 && a.slug)!;
    const oldSlug = `${post.slug}-before`;
    answerPublish(bridge)
      .answer("get_project_build_data_api", data)
      .answer("compare_deployed_db_command", { is_global_changed: false, deleted: [],
        changed: [{ id: post.id, is_changed: true, changed_fields: ["slug"], diff_details: { slug: { current: post.slug, past: oldSlug } }, past_status: 1 }] });
    const cms = publishingStore();
    cms.blogData.pending_404_slugs = [];
    await publisherOf(cms).deploy();
    const written = bridge.named("write_text_file_command");
    const oldPage = written.find((c) => c.args!.path === `/builds/harbour/${oldSlug}/index.html`);
    expect(String(oldPage?.args!.content)).toContain(trans.t("LABEL_404_TITLE"));
    const newPage = written.find((c) => c.args!.path === `/builds/harbour/${post.slug}/index.html`)!;
    expect(String(newPage.args!.content)).not.toContain(trans.t("LABEL_404_TITLE"));
  });

  it.each([
    ["names no icon", null, [], null],
    ["names an icon whose small variant was built", "0123456789abcdef", ["0123456789abcdef_small.webp", "0123456789abcdef.png"], "0123456789abcdef_small.webp"],
    ["names an icon with only its original", "0123456789abcdef", ["0123456789abcdef.png"], "0123456789abcdef.png"],
    ["names an icon that was never built", "0123456789abcdef", [], null],
  ])("writes the one-pixel icon byte for byte when the layout %s, then its own icon over it", async (_case, favicon, present, copied) => {
    const data = structuredClone(BUILD_DATA);
    const layout = JSON.parse(data.project!.global_layout_json!);
    data.project!.global_layout_json = JSON.stringify({ ...layout, favicon });
    answerPublish(bridge)
      .answer("get_project_build_data_api", data)
      .answer("check_file_exists", (args: Record<string, unknown> | undefined) =>
        present.some((name) => args!.path === `/builds/harbour/assets/media/${name}`));
    await publisherOf(publishingStore()).deploy();
    const [written] = bridge.named("write_binary_file_command");
    expect(written.args!.path).toBe("/builds/harbour/favicon.ico");
    // The bytes travel as base64 text, the compact form the command reads.
    expect(written.args!.contents).toBe(
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==");
    expect(Buffer.from(written.args!.contents as string, "base64").length).toBe(70);
    const copies = bridge.named("copy_file_command").filter((c) => c.args!.dest === "/builds/harbour/favicon.ico");
    expect(copies.map((c) => c.args!.src)).toEqual(copied === null ? [] : [`/builds/harbour/assets/media/${copied}`]);
    if (copied !== null) expect(bridge.calls.indexOf(written)).toBeLessThan(bridge.calls.indexOf(copies[0]));
  });

  // The record needs the Worker to take the token: a new secret is waited for
  // by checking that condition, a bounded number of times; a secret the
  // Worker already holds is not waited for at all.
  // The first check asks whether the Worker already holds the token (after a
  // new start the backend no longer knows what it set): then nothing is set.
  it.each([
    ["held by the Worker before anything is set", null, [true], 0],
    ["known to the backend as set", SECRET_UNCHANGED, [false], 0],
    ["taken at once", "Success! Uploaded secret", [false, true], 0],
    ["taken at the third check", "Success! Uploaded secret", [false, false, false, true], 2],
    ["never taken", "Success! Uploaded secret", [false, ...Array(SECRET_CHECK_TRIES).fill(false)], SECRET_CHECK_TRIES - 1],
  ])("waits for a secret %s only as long as the Worker refuses the token", async (_case, secretAnswer, checks, pauses) => {
    const answers = [...checks];
    answerPublish(bridge).answer("set_wrangler_secret_api", secretAnswer ?? "Success! Uploaded secret").answer("check_worker_token_api", () => answers.shift() ?? true);
    const sleeps: number[] = [];
    const cms = publishingStore();
    await new SitePublisher(cms, (host, name) => publishSite(host, name, { ...deps, sleep: async (ms) => void sleeps.push(ms) })).deploy();
    expect(bridge.named("set_wrangler_secret_api").length).toBe(secretAnswer === null ? 0 : 1);
    expect(bridge.named("check_worker_token_api").length).toBe(checks.length);
    expect(bridge.named("check_worker_token_api").every((c) => JSON.stringify(c.args) === JSON.stringify({ name: "harbour", subdomain: "demo-account" }))).toBe(true);
    expect(sleeps).toEqual(Array(pauses).fill(SECRET_CHECK_PAUSE_MS));
    // The record follows in every case; a Worker that never took the token makes it fail on its own.
    const names = bridge.calls.map((c) => c.cmd);
    expect(names.indexOf("commit_deployed_db_command")).toBeGreaterThan(names.lastIndexOf("check_worker_token_api"));
  });

  it("reuses the stored token", async () => {
    answerPublish(bridge).answer("load_project_api_token_api", "f".repeat(32));
    await publisherOf(publishingStore()).deploy();
    expect(bridge.named("save_project_api_token_api")).toEqual([]);
    expect(bridge.named("set_wrangler_secret_api")[0].args!.secretValue).toBe("f".repeat(32));
  });

  it.each([
    ["deploy", "deploy_wrangler_api", "wrangler deploy failed", ""],
    ["secret", "set_wrangler_secret_api", "secret refused", "its Worker secret could not be set"],
    ["record", "commit_deployed_db_command", "backup upload failed", "the published copy could not be recorded"],
  ])("a failing %s step is reported and never as success", async (_step, cmd, text, prefix) => {
    answerPublish(bridge).fail(cmd, text);
    const cms = publishingStore();
    await expect(publisherOf(cms).deploy()).rejects.toThrow(text);
    expect(cms.status).toContain("Publishing error: ");
    expect(cms.status).toContain(prefix);
    expect(cms.status).toContain(text);
    expect(modal.title).toBe("Publish Error");
    expect(cms.deploying).toBe(false);
    // The next publish recovers.
    answerPublish(bridge).answer(cmd, null);
    await publisherOf(cms).deploy();
    expect(modal.title).toBe(trans.t("MSG_DEPLOY_SUCCESS_ALERT"));
  });

  it.each([
    ["the login's guess", { predictedSubdomain: "tester" }],
    ["the placeholder", { manualSubdomain: "your-subdomain" }],
    ["the demo's guess", { predictedSubdomain: "demo" }],
  ])("publishes nothing while the account's subdomain is only %s, and says so", async (_case, session) => {
    answerPublish(bridge).answer("get_workers_subdomain_command", "");
    const cms = publishingStore();
    Object.assign(cms.session, { manualSubdomain: "" }, session);
    await expect(publisherOf(cms).deploy()).rejects.toThrow(trans.t("ERR_PUBLISH_SUBDOMAIN_UNKNOWN"));
    // Asked of Cloudflare once more before giving up; nothing built or deployed.
    expect(bridge.named("get_workers_subdomain_command").map((c) => c.args)).toEqual([{ accountId: "acc-0123" }]);
    for (const cmd of ["get_project_build_data_api", "write_text_file_command", "deploy_wrangler_api"]) expect(bridge.named(cmd)).toEqual([]);
    expect(cms.status).toContain(trans.t("ERR_PUBLISH_SUBDOMAIN_UNKNOWN"));
  });

  it("reads the account's subdomain from Cloudflare when it is not known yet and publishes under it", async () => {
    answerPublish(bridge).answer("get_workers_subdomain_command", "harbour-team");
    const cms = publishingStore();
    cms.session.manualSubdomain = "";
    cms.session.predictedSubdomain = "tester";
    await publisherOf(cms).deploy();
    const robots = bridge.named("write_text_file_command").find((c) => String(c.args!.path).endsWith("/robots.txt"))!;
    expect(String(robots.args!.content)).toContain("Sitemap: https://harbour.harbour-team.workers.dev/sitemap.xml");
    expect(cms.blogUrl).toBe("https://harbour.harbour-team.workers.dev");
    expect(cms.session.manualSubdomain).toBe("harbour-team");
  });

  it("refuses a second publish while one runs", async () => {
    let release!: () => void;
    answerPublish(bridge).answer("deploy_wrangler_api", () => new Promise<string>((resolve) => (release = () => resolve("ok"))));
    const cms = publishingStore();
    const first = publisherOf(cms).deploy();
    await vi.waitFor(() => expect(bridge.named("deploy_wrangler_api")).toHaveLength(1));
    await expect(publisherOf(cms).deploy()).rejects.toThrow(trans.t("MSG_PUBLISH_ALREADY_RUNNING"));
    await expect(publishSite(cms, "harbour", deps)).rejects.toThrow(trans.t("MSG_PUBLISH_ALREADY_RUNNING"));
    expect(cms.deploying).toBe(true);
    release();
    await first;
    expect(bridge.named("deploy_wrangler_api")).toHaveLength(1);
  });

  it("checks the login against the account the site was created in, not the one chosen since", async () => {
    answerPublish(bridge);
    const cms = publishingStore();
    cms.session.selectedAccountId = "acc-chosen-later";
    await publisherOf(cms).deploy();
    expect(bridge.named("check_publish_login").map((c) => c.args)).toEqual([{ accountId: "acc-0123" }]);
  });

  it("says a login of another account is one, without a new browser login and without deploying", async () => {
    answerPublish(bridge).fail("check_publish_login", "ERR_LOGIN_OTHER_ACCOUNT: acc-0123");
    for (const lang of ["en", "ja"] as const) {
      trans.lang = lang;
      await expect(publisherOf(publishingStore()).deploy()).rejects.toThrow("ERR_LOGIN_OTHER_ACCOUNT");
      expect(modal.message).toBe(`${textOf(lang, "ERR_LOGIN_OTHER_ACCOUNT")} (acc-0123)`);
    }
    trans.lang = "en";
    expect(bridge.named("run_wrangler_login")).toEqual([]);
    expect(bridge.named("get_media_diff_api")).toEqual([]);
    expect(bridge.named("deploy_wrangler_api")).toEqual([]);
  });

  it("starts the browser login once and deploys nothing when the session expired", async () => {
    answerPublish(bridge).fail("check_publish_login", "not logged in");
    const cms = publishingStore();
    await expect(publisherOf(cms).deploy()).rejects.toThrow("Wrangler session expired. Auto-login triggered.");
    expect(bridge.named("run_wrangler_login")).toHaveLength(1);
    expect(bridge.named("deploy_wrangler_api")).toEqual([]);
    expect(modal.title).toBe("Publish Error");
  });

  it("reports the expired session, not the build's failure, when the build fails while the login is checked", async () => {
    answerPublish(bridge).fail("check_publish_login", "not logged in").fail("get_project_build_data_api", "database locked");
    const cms = publishingStore();
    await expect(publisherOf(cms).deploy()).rejects.toThrow("Wrangler session expired. Auto-login triggered.");
    expect(bridge.named("run_wrangler_login")).toHaveLength(1);
    // The site's account was never read: the login alone is checked.
    expect(bridge.named("check_publish_login").map((c) => c.args)).toEqual([{ accountId: "" }]);
  });

  it("minifies again at the next publish only the pages that changed", async () => {
    const data = structuredClone(BUILD_DATA);
    // A site of its own, so that no earlier publish in this file left its pages.
    answerPublish(bridge).answer("get_project_build_data_api", () => structuredClone(data));
    const cms = publishingStore();
    cms.selectedProjectName = "harbour-again";
    // In the order the pages were sent, one at a time or in batches.
    const minified = () =>
      bridge.calls.flatMap((c) =>
        c.cmd === "minify_html_api" ? [String(c.args!.html)] : c.cmd === "minify_html_pages_api" ? (c.args!.pages as string[]).map(String) : [],
      );
    await publisherOf(cms).deploy();
    const first = minified().length;
    data.articles.find((a) => a.slug === "tide-tables")!.content += "<p>A line added later.</p>";
    await publisherOf(cms).deploy();
    const second = minified().slice(first);
    expect(first).toBeGreaterThan(5);
    expect(second).toHaveLength(1);
    expect(second[0]).toContain("A line added later.");
    const written = bridge.named("write_text_file_command").filter((c) => String(c.args!.path).endsWith("/tide-tables/index.html"));
    expect(String(written.at(-1)!.args!.content)).toContain("A line added later.");
  });

  it("makes 16 random bytes into 32 lower-case hexadecimal digits in order", () => {
    expect(makeWorkerToken(fixedBytes)).toBe("00112233445566778899aabbccddeeff");
  });
});

/**
 * A bridge whose deployed Worker is what the last deployment's `wrangler.toml`
 * made it: the asset routes answer only with the bucket bound, and take
 * uploads only once the secret is set, as the Worker under Miniflare does.
 */
type Args = Record<string, unknown> | undefined;

function cloudWorker(b: FakeBridge, deployed: { r2Binding: boolean; secret: boolean } | null) {
  const files = new Map<string, string>();
  let worker = deployed;
  const assetRoutes = () => {
    if (!worker?.r2Binding) throw worker ? "D1 assets fetch failed (HTTP 400): ERR_R2_NOT_CONFIGURED" : "HTTP request failed: no such Worker";
  };
  answerPublish(b)
    .answer("load_project_storage_config_command", { image_destination: "r2_custom" })
    .answer("load_account_config_command", { custom_domain: "assets.example.test" })
    .answer("load_project_api_token_api", "f".repeat(32))
    .answer("write_text_file_command", (args: Args) => void files.set(String(args!.path), String(args!.content)))
    .answer("deploy_wrangler_api", (args: Args) => {
      const toml = files.get(`${args!.currentDir}/wrangler.toml`) ?? "";
      worker = { r2Binding: /binding = "ASSETS_BUCKET"/.test(toml), secret: worker?.secret ?? false };
      return "Deployed";
    })
    .answer("set_wrangler_secret_api", () => void (worker!.secret = true))
    .answer("verify_r2_alignment_api", () => (assetRoutes(), { to_copy: [], to_delete: [], r2_files: [] }))
    .answer("sync_r2_alignment_api", () => {
      assetRoutes();
      if (!worker!.secret) throw "Upload failed (HTTP 401): Unauthorized";
    });
}

describe("publishing in demo mode", () => {
  // The demo account never deploys: after the limitation dialog there is no
  // wait for the site, no reload and no completion notice.
  it.each(["dashboard", "editor"])("from the %s shows the limitation and nothing else", async (place) => {
    bridge.answer("compare_deployed_db_command", { is_global_changed: true, changed: [], deleted: [] }).answer("check_url_status", 200);
    const cms = new CmsStore();
    cms.selectedProjectName = "harbour";
    cms.session.selectedAccountId = "demo-user";
    const shown: string[] = [];
    const show = toast.show;
    toast.show = (text) => { shown.push(text); show(text); };
    try {
      if (place === "dashboard") {
        const run = handleDeployFromSettings(cms);
        await vi.waitFor(() => expect(modal.onConfirm).not.toBeNull());
        const confirm = modal.onConfirm!;
        modal.hide();
        confirm();
        await run;
      } else {
        expect(await publishFromEditor(cms)).toBeNull();
      }
    } finally {
      toast.show = show;
    }
    expect([modal.visible, modal.title, modal.message]).toEqual([true, trans.t("LABEL_DEMO_LIMIT_TITLE"), trans.t("LABEL_DEMO_DEPLOY_PROHIBITED")]);
    expect(bridge.named("check_url_status")).toHaveLength(0);
    expect(bridge.named("get_articles_paged_with_assets_api")).toHaveLength(0);
    expect(shown).not.toContain(trans.t("DEPLOY_COMPLETE"));
    expect(toast.visible).toBe(false);
  });
});

describe("the account of a publish", () => {
  // The D1 database, the KV namespace and the Worker must be of one account,
  // or the deployed Worker's bindings name resources it cannot reach.
  it.each([
    ["a site of another account, local delivery", "acc-site", "local", "acc-site"],
    ["a site of another account, R2 delivery", "acc-site", "r2_custom", "acc-site"],
    ["a site that names no account", null, "local", "acc-0123"],
    ["a site that names no account, R2 delivery", null, "r2_custom", "acc-0123"],
  ])("puts the database, the namespace and the Worker in one account: %s", async (_case, siteAccount, destination, expected) => {
    const data = structuredClone(BUILD_DATA);
    data.project!.account_id = siteAccount;
    answerPublish(bridge)
      .answer("get_project_build_data_api", data)
      .answer("load_project_storage_config_command", { image_destination: destination })
      .answer("load_account_config_command", { custom_domain: "assets.example.test" })
      .answer("verify_r2_alignment_api", { to_copy: [], to_delete: [], r2_files: [] });
    const cms = publishingStore();
    await publisherOf(cms).deploy();
    const accounts = ["get_or_create_d1_db_command", "get_or_create_kv_namespace_command", "deploy_wrangler_api"].map((cmd) => bridge.named(cmd)[0]?.args?.accountId);
    expect(accounts).toEqual([expected, expected, expected]);
  });
});

describe("publishing in R2 delivery", () => {
  const steps = (b: FakeBridge) =>
    b.calls.map((c) => c.cmd).filter((c) => ["deploy_wrangler_api", "set_wrangler_secret_api", "sync_r2_alignment_api", "commit_deployed_db_command"].includes(c));

  it.each([
    ["a site switched from local delivery", { r2Binding: false, secret: true }, ["deploy_wrangler_api", "set_wrangler_secret_api", "sync_r2_alignment_api", "commit_deployed_db_command"]],
    ["a site published for the first time", null, ["deploy_wrangler_api", "set_wrangler_secret_api", "sync_r2_alignment_api", "commit_deployed_db_command"]],
    ["a site that stays on R2 delivery", { r2Binding: true, secret: true }, ["sync_r2_alignment_api", "deploy_wrangler_api", "set_wrangler_secret_api", "commit_deployed_db_command"]],
  ])("sends the images through a Worker that can take them: %s", async (_case, deployed, order) => {
    cloudWorker(bridge, deployed);
    const cms = publishingStore();
    await publisherOf(cms).deploy();
    expect(modal.title).toBe(trans.t("MSG_DEPLOY_SUCCESS_ALERT"));
    expect(steps(bridge)).toEqual(order);
    expect(bridge.named("deploy_wrangler_api").map((c) => c.args!.currentDir)).toEqual(["/builds/harbour_deploy_temp"]);
    expect(bridge.named("sync_r2_alignment_api")[0].args).toEqual({
      projectName: "harbour", subDir: "media", toCopy: ["aaaaaaaaaaaaaaaa_small.webp"], toDelete: ["bbbbbbbbbbbbbbbb_small.webp"],
    });
  });

  it("waits for the new Worker to answer before sending, and fails the publish when it never takes the images", async () => {
    cloudWorker(bridge, { r2Binding: false, secret: true });
    // A deployment that left the old Worker in place: the routes never answer.
    bridge.answer("verify_r2_alignment_api", () => { throw "D1 assets fetch failed (HTTP 400): ERR_R2_NOT_CONFIGURED"; })
      .answer("sync_r2_alignment_api", () => { throw "D1 assets fetch failed (HTTP 400): ERR_R2_NOT_CONFIGURED"; });
    const alerts: string[] = [];
    vi.stubGlobal("window", { alert: (text: string) => alerts.push(text) });
    const cms = publishingStore();
    await expect(publisherOf(cms).deploy()).rejects.toThrow("ERR_R2_NOT_CONFIGURED");
    // One question before the deployment, then the bounded wait after it.
    expect(bridge.named("verify_r2_alignment_api")).toHaveLength(11);
    expect(steps(bridge)).toEqual(["deploy_wrangler_api", "set_wrangler_secret_api", "sync_r2_alignment_api"]);
    expect(alerts).toHaveLength(1);
    expect(modal.title).toBe("Publish Error");
  });

  it("asks the Worker nothing when a site stays on local delivery or has no images to send", async () => {
    answerPublish(bridge);
    await publisherOf(publishingStore()).deploy();
    cloudWorker(bridge, { r2Binding: false, secret: true });
    bridge.answer("get_media_diff_api", { to_copy: [], to_delete: [] });
    await publisherOf(publishingStore()).deploy();
    expect(bridge.named("verify_r2_alignment_api")).toEqual([]);
    expect(bridge.named("sync_r2_alignment_api")).toEqual([]);
  });
});

describe("error pages from the published copy", () => {
  const now = (id: number, slug: string, status: number) => ({ id, slug, status, article_type: 1 });
  it.each([
    ["a deleted article", [{ id: 1, slug: "gone", status: 1 }], [], [], ["gone"]],
    ["an unpublished article", [{ id: 1, slug: "draft", status: 1 }], [now(1, "draft", 0)], [], ["draft"]],
    ["a renamed article keeps its old address", [{ id: 1, slug: "old", status: 1 }], [now(1, "new", 1)], [], ["old"]],
    ["an article that was never published", [{ id: 1, slug: "x", status: 0 }], [now(1, "x", 0)], [], []],
    ["a slug another article now holds", [{ id: 1, slug: "taken", status: 1 }], [now(1, "moved", 1), now(2, "taken", 1)], [], []],
    ["marked slugs join once", [{ id: 1, slug: "a", status: 1 }], [], ["a", "b"], ["a", "b"]],
  ])("%s", (_name, deployed, current, marked, expected) => {
    expect(errorPageSlugs(deployed, current, marked)).toEqual(expected);
  });
});

/** The dashboard's review as it was shown, closed without publishing. */
async function reviewShown(cms: CmsStore): Promise<{ title: string; html: boolean; message: string }> {
  const run = handleDeployFromSettings(cms);
  await vi.waitFor(() => expect(modal.onClose).not.toBeNull());
  const shown = { title: modal.title, html: modal.html, message: modal.message };
  const close = modal.onClose!;
  modal.hide();
  close();
  await run;
  return shown;
}

describe("change review", () => {
  it("lists the site row first, then one row per article with every label once", () => {
    const rows = reviewRows({
      is_global_changed: true,
      changed: [{ id: 3, title: "<b>Post</b>", slug: "p", status: 0, reason: "changed_all" }, { id: 4, title: "New", slug: "n", status: 1, reason: "new" }],
      deleted: [{ id: 3, title: "<b>Post</b>", slug: "p", status: 1, reason: "unpublished" }, { id: 5, title: "Gone", slug: "g", status: 1, reason: "deleted" }],
    }, trans);
    expect(rows.map((r) => [r.id, r.badges.map((b) => b.label)])).toEqual([
      ["site", ["Config Change"]],
      [3, ["Post Update", "Layout Change", "Unpublish"]],
      [4, ["Post Update"]],
      [5, ["Delete"]],
    ]);
    expect(rows[0].title).not.toMatch(/⚙/);
    const html = reviewHtml(rows);
    expect(html).toContain("&lt;b&gt;Post&lt;/b&gt;");
    expect(html).not.toContain("<b>Post");
  });

  it("counts a switch of the image delivery or its domain since the last publish as a change of the whole site", async () => {
    answerPublish(bridge)
      .answer("compare_deployed_db_command", { is_global_changed: false, changed: [], deleted: [] })
      .answer("load_project_storage_config_command", { image_destination: "local" })
      .answer("load_account_config_command", { custom_domain: "media.harbour.example" });
    const cms = publishingStore();
    await publisherOf(cms).deploy();
    const review = () => reviewShown(cms);
    expect((await review()).title).toBe(trans.t("DEPLOY_NO_CHANGE_TITLE"));
    bridge.answer("load_project_storage_config_command", { image_destination: "r2_custom" });
    const switched = await review();
    expect(switched.title).toBe(trans.t("LABEL_MODAL_CONFIRM_DEPLOY"));
    expect(switched.message).toContain(trans.t("LABEL_DIFF_REASON_CONFIG_CHANGED"));
    // Published from R2 under one domain, then the domain changes.
    await publisherOf(cms).deploy();
    expect((await review()).title).toBe(trans.t("DEPLOY_NO_CHANGE_TITLE"));
    bridge.answer("load_account_config_command", { custom_domain: "img.harbour.example" });
    expect((await review()).title).toBe(trans.t("LABEL_MODAL_CONFIRM_DEPLOY"));
  });

  // A public post whose image the site registers no variant of (an older
  // post, a restored copy) is published without it: the review says so first,
  // naming the post and the image (the imported file's name where the library
  // knows it), as text, whether or not anything else changed. A draft's image
  // is not published and not named.
  it.each([
    { lang: "en", review: "a change list", changes: [{ id: 8, title: "x", slug: "x", status: 1, reason: "new" }] },
    { lang: "ja", review: "a change list", changes: [{ id: 8, title: "x", slug: "x", status: 1, reason: "new" }] },
    { lang: "en", review: "no change", changes: [] },
    { lang: "ja", review: "no change", changes: [] },
  ])("names each post and image the publish will leave out ($lang, $review)", async ({ lang, changes }) => {
    const data = structuredClone(BUILD_DATA);
    const img = (hash: string) => `<p><img data-hash="${hash}" alt="photo"></p>`;
    data.articles.push(
      { ...data.articles[1], id: 8, slug: "dawn", title: "<b>Dawn</b> & dusk", content: img("cccccccccccccccc") + img("DDDDDDDDDDDDDDDD") },
      { ...data.articles[1], id: 9, slug: "dusk", title: " ", content: img("cccccccccccccccc") },
      { ...data.articles[1], id: 10, slug: "plan", title: "Plan", status: 0, content: img("eeeeeeeeeeeeeeee") },
    );
    bridge
      .answer("get_project_build_data_api", data)
      .answer("compare_deployed_db_command", { is_global_changed: false, changed: changes, deleted: [] })
      .answer("get_db_media_assets_api", [
        { file_name: "dddddddddddddddd.jpg", asset_hash: "dddddddddddddddd", target_format: 1, original_filename: "harbour <dawn>.jpg" },
        { file_name: "cccccccccccccccc.png", asset_hash: "cccccccccccccccc", target_format: 2, original_filename: null },
      ]);
    trans.lang = lang;
    try {
      const shown = await reviewShown(publishingStore());
      const lines = [...shown.message.matchAll(/<li class="tl-left-out-image"[^>]*>([^<]*)<\/li>/g)].map((m) => m[1]);
      expect(shown.html).toBe(true);
      expect(shown.message).toContain(escapeHtml(textOf(lang, "MSG_REVIEW_IMAGES_LEFT_OUT")));
      expect(lines).toEqual(lang === "en"
        ? ['"&lt;b&gt;Dawn&lt;/b&gt; &amp; dusk": image cccccccccccccccc', '"&lt;b&gt;Dawn&lt;/b&gt; &amp; dusk": image harbour &lt;dawn&gt;.jpg', `"${textOf("en", "LABEL_NO_TITLE")}": image cccccccccccccccc`]
        : ["「&lt;b&gt;Dawn&lt;/b&gt; &amp; dusk」：画像 cccccccccccccccc", "「&lt;b&gt;Dawn&lt;/b&gt; &amp; dusk」：画像 harbour &lt;dawn&gt;.jpg", `「${textOf("ja", "LABEL_NO_TITLE")}」：画像 cccccccccccccccc`]);
      // The review reads the site as it is stored: it keeps no copy and makes no file again.
      expect(bridge.named("get_project_build_data_api").map((c) => c.args)).toEqual([{ projectName: "harbour", forPublish: false }]);
      // The rest of the review says what it said before.
      const rest = shown.message.replace(/<p class="tl-review-warning"[^>]*>[^<]*<\/p><ul class="tl-left-out-images">.*<\/ul>/, "");
      if (changes.length > 0) expect(rest).toContain('<div class="tl-review-list">');
      else expect(rest).toBe(`<p>${escapeHtml(textOf(lang, "DEPLOY_NO_CHANGE_MSG"))}</p>`);
    } finally {
      trans.lang = "en";
    }
  });

  it("counts changed articles by sub-tab, the home page among the special pages", () => {
    const a = (id: number, type: number, changed: boolean): Article => ({ id, slug: `s${id}`, title: "", content: "", status: 1, article_type: type, is_changed: changed });
    const counts = pendingCounts([a(0, 0, true), a(1, 1, true), a(2, 1, true), a(3, 2, true), a(4, 1, false)], { "1": "publish", "3": 1 }, (x) => !!x.is_changed);
    expect(counts).toEqual({ published: 1, drafts: 1, special: 2 });
  });
});

describe("waiting for a site", () => {
  it("ends with the propagation text after twenty misses", async () => {
    bridge.answer("check_url_status", 404);
    const texts: string[] = [];
    expect(await pollDomain("https://x", (line) => texts.push(shownStatus(line, trans.t)), { trans, sleep: noWait })).toBe(false);
    expect(bridge.named("check_url_status")).toHaveLength(20);
    expect(texts.at(-1)).toBe(trans.t("MSG_DEPLOY_WAIT_NETWORK"));
  });

  it("ends at the first 200", async () => {
    let n = 0;
    bridge.answer("check_url_status", () => (++n < 3 ? Promise.reject("offline") : 200));
    const texts: string[] = [];
    expect(await pollDomain("https://x", (line) => texts.push(shownStatus(line, trans.t)), { trans, sleep: noWait })).toBe(true);
    expect(texts).toEqual([trans.t("MSG_DEPLOY_POLLING"), trans.t("MSG_DEPLOY_SUCCESS")]);
  });

  it.each([
    ["a site that stops answering is gone", [200, 404], "gone", 2],
    ["a failed check counts as gone", ["fail"], "gone", 1],
    ["a site still answering after five tries is reported as reachable", [200, 200, 200, 200, 200, 200], "still_reachable", 5],
  ])("%s", async (_name, answers, expected, calls) => {
    let i = 0;
    bridge.answer("check_url_status", () => {
      const a = answers[i++];
      return a === "fail" ? Promise.reject("network") : a;
    });
    const texts: string[] = [];
    expect(await waitForSiteGone("https://x", (line) => texts.push(shownStatus(line, trans.t)), { trans, sleep: noWait })).toBe(expected);
    expect(bridge.named("check_url_status")).toHaveLength(calls as number);
    expect(texts.at(-1)).toBe(expected === "gone" ? trans.t("MSG_DELETE_SUCCESS") : trans.t("MSG_DELETE_STILL_REACHABLE"));
  });
});

describe("R2 alignment", () => {
  const shell = { trans, toast };

  it("syncs nothing and says so when both lists are empty", async () => {
    await new R2AlignmentService(shell).syncR2Alignment("site", [], []);
    expect(bridge.calls).toEqual([]);
    expect(toast.message).toBe(trans.t("TOAST_R2_SYNC_ALREADY_OK"));
  });

  it("shows the progress, and after a failure leaves no listener and no progress toast", async () => {
    const alerts: string[] = [];
    bridge.answer("sync_r2_alignment_api", () => {
      bridge.fire("r2-sync-progress", { completed: 1, total: 2, file_name: "a.webp" });
      expect(toast.message).toBe("Syncing R2... Progress: 1/2 items (a.webp)");
      return Promise.reject("bucket missing");
    });
    const service = new R2AlignmentService(shell, (t) => alerts.push(t));
    await expect(service.syncR2Alignment("site", ["a.webp"], ["b.webp"])).rejects.toBe("bucket missing");
    expect(bridge.named("sync_r2_alignment_api")[0].args).toEqual({ projectName: "site", subDir: "media", toCopy: ["a.webp"], toDelete: ["b.webp"] });
    expect([toast.visible, bridge.listeners.get("r2-sync-progress")?.size]).toEqual([false, 0]);
    expect(alerts).toEqual([trans.t("MSG_R2_SYNC_ERROR") + "bucket missing"]);
  });

  it("renames the comparison's lists, an absent one empty", async () => {
    bridge.answer("verify_r2_alignment_api", { to_copy: ["a"], to_delete: ["b"] });
    expect(await new R2AlignmentService(shell).verifyR2Alignment("site")).toEqual({ missingInR2: ["a"], orphanInR2: ["b"], r2Files: [] });
  });

  it("reports images that answer 404 or cannot be checked", async () => {
    bridge.answer("check_url_status", (args: Record<string, unknown> | undefined) => (String(args!.url).endsWith("bad.webp") ? 404 : String(args!.url).endsWith("down.webp") ? Promise.reject("x") : 200));
    const broken = await new R2AlignmentService(shell).checkImageHealth404("site", ["ok.webp", "bad.webp", "down.webp"], "img.example");
    expect(broken).toEqual(["bad.webp", "down.webp"]);
    expect(bridge.named("check_url_status")[0].args).toEqual({ url: "https://img.example/site/media/ok.webp" });
  });
});

/** The labels of the console's timing lines that begin with `prefix`, in their order. */
function perfLines(prefix: string): string[] {
  const log = console.log as unknown as { mock: { calls: unknown[][] } };
  return log.mock.calls.map((call) => String(call[0])).filter((line) => line.startsWith(prefix))
    .map((line) => line.slice(prefix.length).replace(/ \d+ms$/, ""));
}

describe("creating a site", () => {
  const rows = (...types: number[]) => types.map((t, i) => ({ id: i, article_type: t, title: `T${i}` }));

  it("stops with the data error when the contact page was not stored", async () => {
    const audit = auditStoredArticles(["created"], rows(0, 1), trans.t);
    expect(audit.missing).toBe("[System Error] Fixed page data not found.\n");
    expect(audit.text).toContain("  - created\n");
    expect(audit.text).toContain('Title: "T1"');
    bridge.answer("create_new_project_api", ["ok"]).answer("get_local_db_table_data", { rows: rows(0, 1) });
    const cms = new CmsStore();
    cms.session.selectedAccountId = "demo-user";
    await expect(createProjectWorkflow(cms, { name: "my-site", columns: 3, theme: "wp-like", siteTitle: "", dashboardStyle: "wordpress" }))
      .rejects.toThrow("Fixed page data not found");
    expect(modal.title).toBe(trans.t("ALERT_PROJECT_CREATE_ERROR_TITLE"));
    expect(modal.message).toContain("[System Error] Fixed page data not found.");
    expect(modal.message).toContain("SKIPPED (Due to Local build failure)");
  });

  it("in demo mode writes the site, skips the deployment and opens the result dialog", async () => {
    bridge.answer("create_new_project_api", ["ok"]).answer("get_local_db_table_data", { rows: rows(0, 1, 2) });
    const cms = new CmsStore();
    cms.session.selectedAccountId = "demo-user";
    cms.session.predictedSubdomain = "demo";
    const result = await createProjectWorkflow(cms, { name: "my-site", columns: 3, theme: "wp-like", siteTitle: " Mine ", dashboardStyle: "blog" });
    const sent = bridge.named("create_new_project_api")[0].args!.blogData as { site_title: string; account_id: string; layout: { site_max_width: number; columns: { width: string }[] } };
    expect([sent.site_title, sent.account_id, sent.layout.site_max_width, sent.layout.columns.map((c) => c.width)]).toEqual(["Mine", "demo-user", 1400, ["240px", "1fr", "280px"]]);
    expect(bridge.named("deploy_wrangler_api")).toEqual([]);
    expect(bridge.named("check_wrangler_login")).toEqual([]);
    expect(bridge.named("save_last_updated_state")).toHaveLength(1);
    expect([modal.mode, modal.title]).toEqual(["create_success", trans.t("MODAL_TITLE_CREATE_SUCCESS")]);
    expect(modal.report).toContain("[2. Cloudflare Worker Deploy (Publish)]\n  - Status: SKIPPED (Demo mode: nothing is deployed)");
    expect(modal.report).not.toMatch(/Publish\)\]\n  - Status: SUCCESS/);
    expect(result.url).toBe("https://my-site.demo.workers.dev");
    expect(perfLines("[Create Perf] ")).toEqual(["local part", "first publish", "domain verification", "total"]);
    expect(localStorage.getItem("cf_theme_color_blog_my-site")).toBe("green");
    modal.onConfirm?.();
    expect(cms.progress.creating).toBe(false);
  });

  it("on a Japanese screen fails a creation without a Cloudflare login in Japanese, creating nothing", async () => {
    vi.stubGlobal("alert", () => {});
    bridge.fail("check_wrangler_login", "not logged in");
    const cms = new CmsStore();
    cms.session.selectedAccountId = "acc-1";
    trans.lang = "ja";
    try {
      await expect(createProjectWorkflow(cms, { name: "my-site", columns: 3, theme: "wp-like", siteTitle: "", dashboardStyle: "wordpress" }))
        .rejects.toThrow(/^認証の確認に失敗しました$/);
      expect(bridge.named("create_new_project_api")).toEqual([]);
    } finally {
      trans.lang = "en";
      vi.unstubAllGlobals();
    }
  });

  it("writes the report of a failed first publish", () => {
    expect(creationReport(trans.t, "s", "", "boom")).toBe(
      "=== PROJECT SETUP AUDIT REPORT ===\nProject Name: s\n\n[1. Local Database & Assets Build]\n  - Status: SUCCESS\n\n[2. Cloudflare Worker Deploy (Publish)]\n  - Status: FAILED\n  - Error: boom");
  });

  it.each([
    ["the local part failed", "ローカルエラー", ""],
    ["the first publish failed", "", "公開エラー"],
    ["both parts succeeded", "", ""],
  ])("writes a Japanese report when %s, leaving only the error texts as written", (_case, localError, publishError) => {
    const japanese = (key: string, values?: Record<string, string | number>) => fill(textOf("ja", key), values);
    const outcomes = [false, true].map((demo) => creationReport(japanese, "サイト", localError, publishError, demo ? "demo" : "published"));
    for (const report of outcomes) {
      expect(report).toContain("サイト");
      expect(report.replace(/Cloudflare Worker/g, "")).not.toMatch(/[A-Za-z]{2,}/);
    }
  });

  it.each([
    ["My_Site 1", "mysite1", ["_", " "]],
    ["harbour-notes", "harbour-notes", []],
    ["灯台 blog", "blog", ["灯", "台", " "]],
    ["a__b  c", "abc", ["_", " "]],
    ["ＡＢ", "", ["ａ", "ｂ"]],
    ["", "", []],
  ])("lower-cases the typed project id %j to %j and names each character it drops once", (typed, id, removed) => {
    expect(cleanProjectId(typed)).toEqual({ id, removed });
  });

  it("names the dropped characters in quotation marks, a blank too", () => {
    expect(removedCharacters(["_", " "])).toBe('"_" " "');
  });
});

describe("deleting a site", () => {
  it("deletes only the cloud parts when local data is kept, and waits until the address is gone", async () => {
    const answers = [true, false];
    vi.stubGlobal("confirm", () => answers.shift());
    bridge.answer("check_wrangler_login", "ok").answer("check_url_status", 404).answer("get_local_projects", []);
    const cms = new CmsStore();
    cms.session.selectedAccountId = "acc";
    cms.session.manualSubdomain = "me";
    const report = await deleteProjectWorkflow(cms, "old", noWait);
    expect(bridge.named("delete_blog_project")[0].args).toEqual({
      accountId: "acc", name: "old",
      options: { delete_cloud_worker: true, delete_cloud_kv_backup: false, delete_local_blog_data: false, delete_local_backup_db: false, delete_cloud_r2_assets: false },
    });
    expect(bridge.named("check_url_status")[0].args).toEqual({ url: "https://old.me.workers.dev" });
    expect(shownStatus(report, trans.t)).toBe(trans.t("DELETED_MSG"));
    expect(cms.progress.deleteStep).toBe(3);
    expect(perfLines("[Delete Perf] ")).toEqual(["deletion", "wait", "refresh"]);
  });

  it("says the site is still reachable when it keeps answering", async () => {
    vi.stubGlobal("confirm", () => true);
    bridge.answer("check_wrangler_login", "ok").answer("check_url_status", 200).answer("get_local_projects", []);
    const cms = new CmsStore();
    cms.session.selectedAccountId = "acc";
    expect(shownStatus(await deleteProjectWorkflow(cms, "old", noWait), trans.t)).toBe(trans.t("MSG_DELETE_STILL_REACHABLE"));
  });

  it("says which part a failed step left behind instead of reporting the site deleted", async () => {
    vi.stubGlobal("confirm", () => true);
    bridge.answer("check_wrangler_login", "ok").answer("check_url_status", 404).answer("get_local_projects", [])
      .answer("delete_blog_project", {
        project_name: "old", overall_success: false,
        steps: [{ step_name: "STEP2_WORKER_DELETE", success: false, detail: "STEP2_WORKER_DELETE_FAILED: Authentication error" }],
      });
    const cms = new CmsStore();
    cms.session.selectedAccountId = "acc";
    expect(shownStatus(await deleteProjectWorkflow(cms, "old", noWait), trans.t)).toBe(trans.t("REPORT_DELETE_LEFT_TITLE"));
    expect(cms.shell.modal.title).toBe(trans.t("REPORT_DELETE_LEFT_TITLE"));
    expect(cms.shell.modal.message).toBe(trans.t("REPORT_DELETE_LEFT_INTRO") + "\n• " + trans.t("REPORT_DELETE_LEFT_STEP2_WORKER_DELETE"));
  });

  it("in demo mode removes only the local copy", async () => {
    vi.stubGlobal("confirm", () => true);
    bridge.answer("get_local_projects", []);
    const cms = new CmsStore();
    cms.session.selectedAccountId = "demo-user";
    expect(shownStatus(await deleteProjectWorkflow(cms, "mine", noWait), trans.t)).toBe(trans.t("DELETED_MSG"));
    expect(bridge.named("delete_local_project_only").map((c) => c.args)).toEqual([{ name: "mine" }]);
    expect(bridge.calls.some((c) => ["delete_blog_project", "check_wrangler_login", "check_url_status"].includes(c.cmd))).toBe(false);
  });
});

describe("signing in", () => {
  it("times out after the third failed check and can start again", async () => {
    bridge.fail("check_wrangler_login", "no");
    const cms = new CmsStore();
    await cms.session.loginWithWrangler(noWait);
    expect(bridge.named("check_wrangler_login")).toHaveLength(3);
    expect([cms.status, cms.session.loginBusy, cms.session.accessToken]).toEqual([trans.t("WRANGLER_TIMEOUT"), false, ""]);
  });

  it("loads the accounts after a finished login, replacing a stored account that is not among them", async () => {
    bridge.answer("check_wrangler_login", "ok").answer("load_system_config_command", { email: "ann@example.com" })
      .answer("get_cloudflare_accounts", [{ id: "a1", name: "Ann" }]).answer("get_cloudflare_workers", []);
    const cms = new CmsStore();
    cms.session.selectedAccountId = "gone";
    await cms.session.loginWithWrangler(noWait);
    expect([cms.session.accessToken, cms.session.selectedAccountId, cms.session.predictedSubdomain]).toEqual(["loggedIn", "a1", "ann"]);
    const saved = bridge.named("save_system_config_command")[0].args!.cfg as Record<string, unknown>;
    expect([saved.access_token, saved.selected_account_id]).toEqual(["loggedIn", "a1"]);
  });

  it("reads the account's workers.dev subdomain after sign-in and again for each account chosen", async () => {
    const subdomains: Record<string, string> = { a1: "ann-team", a2: "" };
    bridge.answer("check_wrangler_login", "ok").answer("load_system_config_command", { email: "ann@example.com" })
      .answer("get_cloudflare_accounts", [{ id: "a1", name: "Ann" }, { id: "a2", name: "Bob" }]).answer("get_cloudflare_workers", [])
      .answer("get_local_projects", []).answer("load_account_config_command", { subdomain: "typed-for-a2" })
      .answer("get_workers_subdomain_command", (args: Record<string, unknown> | undefined) => subdomains[String(args!.accountId)]);
    const cms = new CmsStore();
    await cms.session.loginWithWrangler(noWait);
    expect([cms.session.manualSubdomain, cms.siteAddress("harbour")]).toEqual(["ann-team", "https://harbour.ann-team.workers.dev"]);
    // An account with no workers.dev subdomain yet keeps the one stored with it.
    await cms.session.handleAccountChange("a2");
    expect(cms.session.manualSubdomain).toBe("typed-for-a2");
    expect(bridge.named("get_workers_subdomain_command").map((c) => c.args!.accountId)).toEqual(["a1", "a2"]);
  });

  it("starts demo mode with the fixed account and no cloud call", async () => {
    let stored: Record<string, unknown> = { lang: "en" };
    bridge.answer("load_system_config_command", () => stored).answer("save_system_config_command", (a: Record<string, unknown> | undefined) => void (stored = a!.cfg as Record<string, unknown>))
      .answer("get_local_projects", [{ name: "mine", account_id: "demo-user" }]);
    const cms = new CmsStore();
    await cms.session.startDemoMode();
    expect([stored.access_token, stored.selected_account_id, String(stored.email).split("@")[0]]).toEqual(["demo-token", "demo-user", "demo"]);
    expect(cms.session.workers.map((w) => w.id)).toEqual(["mine"]);
    expect(cms.session.predictedSubdomain).toBe("demo");
    expect(bridge.calls.some((c) => /cloudflare|wrangler/.test(c.cmd))).toBe(false);
    expect(cms.status).toBe("");
  });
});
