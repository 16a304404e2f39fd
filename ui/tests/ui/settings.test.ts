import { beforeEach, describe, expect, it, vi } from "vitest";
import {
  auditFailureText, fileUsage, offersRepair, progressKey, readDeployedSummary, repairPlan, type AssetIntegrityReport, type AuditEntry,
} from "../../src/components/settings/systemStatus";
import { aiKeyArgument, areaLimitOf, readImageOptimisation, settingsSubTab } from "../../src/components/settings/siteSettings";
import { formIdNumber, formsFromSettings, InquiryState, type InquiryHost } from "../../src/components/settings/inquiries.svelte";
import {
  browseGeneration, deleteSiteBatch, deletionArguments, deletionConsented, deletionReportText, allDeleteChoices,
  loadLocalGenerations, restoreGeneration, scanCloudGenerations, shownTimestamp,
} from "../../src/components/settings/siteManagement";
import { CmsStore } from "../../src/stores/cms.svelte";
import { compareVersions, gatedAddress, releaseAction, releasesOf, UpdateService, withoutKey } from "../../src/components/settings/updateService.svelte";
import { AppSettingsState, kvGroups, mediaCleanupQuestion } from "../../src/components/settings/appSettings.svelte";
import { deliveryDomain, R2CdnSetupState, R2MediaState } from "../../src/components/settings/r2Storage.svelte";
import { failureText } from "../../src/lib/failureText";
import { textOf } from "../../src/lib/i18n/catalogue";
import { trans } from "../../src/lib/trans.svelte";
import { installBridge, installStorage, type FakeBridge } from "./fakes";

const entry = (fields: Partial<AuditEntry> = {}): AuditEntry => ({
  hash: "0123456789abcdef", source_id: 3, source_title: "Post", size_label: "medium",
  db_status: "registered", file_status: "exists", d1_status: "registered", ...fields,
});

describe("file usage of the last publication", () => {
  it.each([
    [null, 0, "0.0", false],
    ["not json", 0, "0.0", false],
    [JSON.stringify({ total: 19000 }), 19000, "95.0", true],
    [JSON.stringify({ total: 18000 }), 18000, "90.0", false],
    [JSON.stringify({ total: 25000 }), 25000, "100.0", true],
  ])("summary %s gives %d files, %s%%", (raw, total, percent, warning) => {
    const usage = fileUsage(readDeployedSummary(raw));
    expect([usage.total, usage.percentText, usage.warning]).toEqual([total, percent, warning]);
  });
});

describe("integrity report", () => {
  it("counts a D1 'unknown' as a difference that offers a repair with nothing to repair", () => {
    const report: AssetIntegrityReport = { body_images: [entry({ d1_status: "unknown" })], db_orphans: [] };
    expect(offersRepair(report)).toBe(true);
    expect(repairPlan(report)).toEqual({ missing: [], orphans: [] });
  });

  it("repairs unregistered and missing entries of every list with their source ids", () => {
    const orphan = { article_id: 1, asset_id: 9, size: "small", hash: "ffff", size_label: "small" };
    const report: AssetIntegrityReport = {
      body_images: [entry(), entry({ hash: "aa", db_status: "unregistered" })],
      favicon: [entry({ hash: "bb", source_id: -1, file_status: "missing", size_label: "original" })],
      db_orphans: [orphan],
    };
    expect(repairPlan(report)).toEqual({
      missing: [{ hash: "aa", article_id: 3, size_label: "medium" }, { hash: "bb", article_id: -1, size_label: "original" }],
      orphans: [orphan],
    });
    expect(offersRepair({ body_images: [entry()] })).toBe(false);
  });

  it("counts no difference in the Worker column of a site that keeps no image index there", () => {
    expect(offersRepair({ body_images: [entry({ d1_status: "not_used" })], favicon: [entry({ d1_status: "not_used" })], db_orphans: [] })).toBe(false);
  });

  it.each([
    ["ERR_D1_SUBDOMAIN_MISSING", "The audit could not finish: the account's workers.dev subdomain is not known yet (Site Settings → Manual Subdomain Settings)."],
    ["ERR_D1_API_ERROR_HTTP_400 Bad Request: {\"error\":\"ERR_R2_NOT_CONFIGURED\"}", "The audit could not finish: R2 storage is not configured."],
    ["Database file not found at: /x/project_local.db", "The audit could not finish: Database file not found at: /x/project_local.db"],
  ])("names the cause of the failure %s", async (error, said) => {
    const { trans } = await import("../../src/lib/trans.svelte");
    expect(auditFailureText(error, trans.t)).toBe(said);
  });

  it.each([[0, "LABEL_PREPARED"], [7, "LABEL_AUDIT_PROGRESS_COMPLETE"], [11, "LABEL_FIX_PROGRESS_COMPLETE"], [12, null], [-1, null], [1.5, null]])(
    "progress step %s reads %s", (step, key) => expect(progressKey(step)).toBe(key));
});

describe("site settings values", () => {
  it("fills absent and empty image settings with their defaults", () => {
    expect(readImageOptimisation({ LIMIT_AREA_MEDIUM: "" })).toEqual({
      format: "webp", limits: { LIMIT_AREA_LARGE: "960000", LIMIT_AREA_MEDIUM: "393216", LIMIT_AREA_SMALL: "86400" },
    });
  });

  it.each([["", null], ["0", null], ["999", null], ["1000", 1000], [" 86400 ", 86400], ["12.5", null], ["1e6", null], [960000, 960000]])(
    "area limit %j reads %s (an empty field is never stored as 0)", (field, value) => expect(areaLimitOf(field)).toBe(value));

  it("keeps a masked key, deletes a cleared one and trims a new one", () => {
    expect([aiKeyArgument("********"), aiKeyArgument(""), aiKeyArgument("  k-1 ")]).toEqual([null, "", "k-1"]);
  });

  it("falls back to the first sub-tab for an unknown remembered one", () => {
    expect([settingsSubTab("ai_config"), settingsSubTab("bogus"), settingsSubTab(null)]).toEqual(["ai_config", "site_meta", "site_meta"]);
  });
});

describe("inquiries", () => {
  it("finds each form once, first name winning, in text order, skipping unreadable settings", () => {
    const texts = ['{"form_id":10,"form_name":"Ten"}', "{broken", "", '{"form_id":9}', '{"form_id":10,"form_name":"Other"}', '{"form_id":0}', '{"form_id":""}'];
    expect(formsFromSettings(texts)).toEqual([{ id: "10", name: "Ten" }, { id: "9", name: "Form 9" }]);
  });

  it("asks for form 101 when no number is chosen", () => {
    expect([formIdNumber("all"), formIdNumber(""), formIdNumber("7")]).toEqual([101, 101, 7]);
  });

  let bridge: FakeBridge;
  const host = (fields: Partial<InquiryHost> = {}): InquiryHost => ({
    selectedProjectName: "blog", isDemo: false, projectId: 4, subdomain: "sub", alertLoadFailed: vi.fn(), ...fields,
  });
  const page = (from: number, count: number) =>
    JSON.stringify(Array.from({ length: count }, (_, i) => ({ id: from - i, author_name: "a", content: "c", created_at: 0 })));
  beforeEach(() => (bridge = installBridge().answer("load_project_api_token_api", "tok")));

  it("pages by the id of the last message and stops after a short page", async () => {
    const state = new InquiryState(host());
    bridge.answer("get_contacts_data", (args) => ((args as { lastId: number }).lastId === 0 ? page(100, 50) : page(50, 49)));
    await state.loadContacts(true);
    expect(state.hasMoreContacts).toBe(true);
    await state.loadContacts(false);
    const asked = bridge.named("get_contacts_data").map((c) => c.args);
    expect(asked[1]).toMatchObject({ projectName: "blog", subdomain: "sub", projectId: 4, formId: 101, limit: 50, lastId: 51, secretToken: "tok" });
    expect([state.contacts.length, state.hasMoreContacts]).toEqual([99, false]);
  });

  it("keeps the shown messages and alerts once when a page fails; a non-JSON answer is no messages", async () => {
    const alertLoadFailed = vi.fn();
    const state = new InquiryState(host({ alertLoadFailed }));
    bridge.answer("get_contacts_data", page(10, 3));
    await state.loadContacts(true);
    bridge.fail("get_contacts_data", "503 Service Unavailable");
    await state.loadContacts(false);
    expect([state.contacts.length, alertLoadFailed.mock.calls.length, state.loadingContacts]).toEqual([3, 1, false]);
    bridge.answer("get_contacts_data", "<html>");
    await state.loadContacts(true);
    expect([state.contacts.length, state.hasLoadedContacts]).toEqual([0, true]);
  });

  it("asks nothing in demo mode", async () => {
    const state = new InquiryState(host({ isDemo: true }));
    await state.loadContacts(true);
    expect([bridge.calls.length, state.hasLoadedContacts, state.contacts.length]).toEqual([0, true, 0]);
  });
});

describe("site generations", () => {
  let bridge: FakeBridge;
  beforeEach(() => {
    installStorage();
    bridge = installBridge();
  });
  const cmsWith = (fields: { subdomain?: string; account?: string } = {}) => {
    const cms = new CmsStore();
    cms.session.manualSubdomain = fields.subdomain ?? "sub";
    cms.session.selectedAccountId = fields.account ?? "acc";
    vi.spyOn(cms, "refreshLocalProjects").mockResolvedValue();
    return cms;
  };

  it("keeps the local history when its sizes fail, and starts from 0 KB without copies", async () => {
    bridge.answer("get_backup_history_api", ["20250102_080000", "20250101_120000"]).fail("get_backup_sizes_api", "disk");
    expect(await loadLocalGenerations("blog")).toEqual({ generations: ["20250102_080000", "20250101_120000"], sizes: {}, total: "0 KB" });
    bridge.answer("get_backup_history_api", []).answer("get_backup_sizes_api", { formatted_total: "", items: [] });
    expect(await loadLocalGenerations("blog")).toEqual({ generations: [], sizes: {}, total: "0 KB" });
    bridge.answer("get_backup_sizes_api", { formatted_total: "3.1 KB", items: [{ timestamp: "20250101_120000", formatted_size: "1.5 KB" }] });
    expect((await loadLocalGenerations("blog")).sizes).toEqual({ "20250101_120000": "1.5 KB" });
    bridge.fail("get_backup_history_api", "gone");
    expect(await loadLocalGenerations("blog")).toEqual({ generations: [], sizes: {}, total: "0 KB" });
  });

  it("shows a timestamp with its first underscore as a blank", () => {
    expect(shownTimestamp("20250101_120000")).toBe("20250101 120000");
  });

  // A site never published has no cloud generations; without the account's
  // subdomain the list is not known, which is said rather than shown as empty.
  it.each([
    ["project id 0", { project_id: 0 }, "sub", false],
    ["no metadata", null, "sub", false],
    ["no subdomain", { project_id: 5 }, "", true],
    ["the placeholder subdomain", { project_id: 5 }, "your-subdomain", true],
  ])("asks the cloud nothing with %s", async (_case, meta, subdomain, unknownSubdomain) => {
    bridge.answer("load_project_metadata_api", meta);
    const cms = cmsWith({ subdomain });
    cms.session.predictedSubdomain = "";
    expect(await scanCloudGenerations(cms, "blog")).toEqual({ generations: [], unknownSubdomain, failure: "" });
    expect(bridge.named("fetch_remote_text_api")).toEqual([]);
  });

  it("lists cloud generations newest first with the Worker token, and a failed or odd answer as a failure, not as no generations", async () => {
    bridge.answer("load_project_metadata_api", { project_id: 5 }).answer("load_project_api_token_api", "tok")
      .answer("fetch_remote_text_api", JSON.stringify(["20250101_000000", "20250301_000000", "20250201_000000"]));
    expect(await scanCloudGenerations(cmsWith(), "blog")).toEqual({
      generations: ["20250301_000000", "20250201_000000", "20250101_000000"], unknownSubdomain: false, failure: "",
    });
    expect(bridge.named("fetch_remote_text_api")[0].args).toEqual({
      url: "https://blog.sub.workers.dev/api/backup?project_id=5", headersOpt: { Authorization: "Bearer tok" },
    });
    const failures: [string | (() => never), string][] = [
      [() => { throw "HTTP Error 401 Unauthorized: no"; }, "HTTP Error 401 Unauthorized: no"],
      [() => { throw "HTTP Error 500 Internal Server Error: x"; }, "HTTP Error 500 Internal Server Error: x"],
      ["{}", "{}"],
      ["not json", "not valid JSON"],
    ];
    for (const [answer, failure] of failures) {
      bridge.answer("fetch_remote_text_api", answer);
      const scan = await scanCloudGenerations(cmsWith(), "blog");
      expect([scan.generations, scan.unknownSubdomain]).toEqual([[], false]);
      expect(scan.failure).toContain(failure);
    }
    bridge.answer("load_project_api_token_api", null).answer("fetch_remote_text_api", "[]");
    await scanCloudGenerations(cmsWith(), "blog");
    expect(bridge.named("fetch_remote_text_api").at(-1)!.args!.headersOpt).toBeNull();
  });

  it("browses a generation read-only and reports a failure with its prefix", async () => {
    const alerts: string[] = [];
    vi.stubGlobal("alert", (text: string) => alerts.push(text));
    const cms = cmsWith();
    cms.isEditing = true;
    cms.blogUrl = "https://other.sub.workers.dev";
    const past = { project_id: 5, site_title: "Old title", custom_site_data: {}, articles: [] };
    bridge.answer("load_blog_index_from_backup_api", past);
    await browseGeneration(cms, "blog", "20250101_120000");
    expect([cms.selectedProjectName, cms.blogData.site_title, cms.isEditing, cms.editor.activeArticleId, cms.progress.deleting, cms.blogUrl])
      .toEqual(["blog", "Old title", false, -1, false, "https://blog.sub.workers.dev"]);
    expect(cms.status).toBe(trans.t("LABEL_TIME_TRAVEL_BROWSE_ONLY").replace("{ts}", "20250101_120000"));
    expect(localStorage.getItem("cf_selected_project_name")).toBe("blog");
    expect(bridge.calls.map((c) => c.cmd)).toEqual(["load_blog_index_from_backup_api"]);

    bridge.fail("load_blog_index_from_backup_api", "ERR_GENERATION_BACKUP_NOT_FOUND");
    await browseGeneration(cms, "blog", "20240101_000000");
    expect(alerts.at(-1)).toBe(trans.t("ALERT_TIME_TRAVEL_FAILED") + "ERR_GENERATION_BACKUP_NOT_FOUND");
    expect([cms.status, cms.progress.deleting]).toEqual(["", false]);
  });

  it("marks the browsed generation until the site is opened or closed again, and marks nothing when browsing fails", async () => {
    vi.stubGlobal("alert", () => {});
    const cms = cmsWith();
    bridge.answer("load_blog_index_from_backup_api", { project_id: 5, site_title: "Old title", custom_site_data: {}, articles: [] });
    await browseGeneration(cms, "blog", "20250101_120000");
    expect(cms.browsedGeneration).toBe("20250101_120000");
    bridge.answer("initialize_project_database_api", null).answer("load_project_metadata_api", null);
    await cms.selectProject("blog");
    expect(cms.browsedGeneration).toBe("");

    await browseGeneration(cms, "blog", "20250101_120000");
    cms.closeProject();
    expect(cms.browsedGeneration).toBe("");

    bridge.fail("load_blog_index_from_backup_api", "ERR_GENERATION_BACKUP_NOT_FOUND");
    await browseGeneration(cms, "blog", "20240101_000000");
    expect(cms.browsedGeneration).toBe("");
  });

  it("lists the viewed generation's articles, not the database's current ones, until the site is opened again", async () => {
    vi.stubGlobal("alert", () => {});
    const cms = cmsWith();
    const current = [{ id: 9, slug: "today", title: "Written today", content: "", status: 1, article_type: 1 }];
    cms.services.fetchArticlesCount = async () => current.length;
    cms.services.fetchArticlesPaged = async () => current;
    // As the backup's build data holds them: dates in seconds, fields of the record.
    const row = (id: number, date: number, status: number, article_type = 1) => ({ id, slug: `p${id}`, title: `Past ${id}`, date, status, article_type, content: "<p>x</p>" });
    const past = [row(1, 1_700_000_000, 1), row(2, 1_700_136_000, 1), row(3, 1_700_136_000, 1), row(4, 1_700_200_000, 0), row(5, 1_700_000_000, 1, 2), row(6, 1_700_000_000, 1, 0)];
    past.push(...Array.from({ length: 10 }, (_, i) => row(100 + i, 1_600_000_000 + i, 1)));
    bridge.answer("load_blog_index_from_backup_api", { project_id: 5, site_title: "Old title", custom_site_data: {}, articles: past });
    await browseGeneration(cms, "blog", "20250101_120000");
    const shown = () => cms.pages.articlesList.map((a) => a.title);
    // Newest first, the higher id first on the same date, ten to a page.
    expect([shown().slice(0, 4), cms.pages.totalPages, cms.pages.articlesList[0].date]).toEqual([["Past 3", "Past 2", "Past 1", "Past 109"], 2, "2023-11-16"]);
    await cms.pages.loadArticlesPage(2);
    expect(shown()).toEqual(["Past 102", "Past 101", "Past 100"]);
    for (const [filter, titles] of [["drafts", ["Past 4"]], ["special", ["Past 6", "Past 5"]], ["templates", []]] as const) {
      await cms.pages.changeSubTab(filter);
      expect(shown()).toEqual(titles);
    }
    // Looking at a generation compares nothing with the published copy.
    expect(bridge.named("compare_articles_by_ids")).toEqual([]);

    bridge.answer("initialize_project_database_api", null).answer("load_project_metadata_api", null);
    await cms.selectProject("blog");
    await cms.pages.changeSubTab("articles");
    expect(shown()).toEqual(["Written today"]);
  });

  it("a cloud generation is restored through the download with the site's subdomain; its failure ends in the restore alert", async () => {
    const alerts: string[] = [];
    vi.stubGlobal("alert", (text: string) => alerts.push(text));
    const cms = cmsWith();
    const opened: string[] = [];
    await restoreGeneration(cms, "blog", "20250101_120000", async (name) => void opened.push(name), "cloud");
    expect(bridge.calls.map((c) => [c.cmd, c.args])).toEqual([
      ["restore_cloud_backup_api", { name: "blog", subdomain: "sub", timestamp: "20250101_120000" }],
    ]);
    expect([alerts, opened]).toEqual([[trans.t("LABEL_TIME_TRAVEL_SUCCESS_ALERT")], ["blog"]]);
    bridge.fail("restore_cloud_backup_api", "ERR_BACKUP_DAMAGED: the backup 20250301_000000 cannot be restored: x");
    await restoreGeneration(cms, "blog", "20250301_000000", async (name) => void opened.push(name), "cloud");
    expect(alerts.at(-1)).toBe(trans.t("ALERT_RESTORE_BACKUP_FAILED") + "ERR_BACKUP_DAMAGED: the backup 20250301_000000 cannot be restored: x");
    expect([opened.length, cms.status, cms.progress.deleting]).toEqual([1, "", false]);
  });

  it("restores and reopens the site; a cloud generation without a local copy ends in the restore alert", async () => {
    const alerts: string[] = [];
    vi.stubGlobal("alert", (text: string) => alerts.push(text));
    const cms = cmsWith();
    const opened: string[] = [];
    await restoreGeneration(cms, "blog", "20250101_120000", async (name) => void opened.push(name));
    expect([alerts, opened, cms.progress.deleting]).toEqual([[trans.t("LABEL_TIME_TRAVEL_SUCCESS_ALERT")], ["blog"], false]);
    bridge.fail("restore_backup_api", "ERR_GENERATION_BACKUP_NOT_FOUND");
    await restoreGeneration(cms, "blog", "20250301_000000", async (name) => void opened.push(name));
    expect(alerts.at(-1)).toBe(trans.t("ALERT_RESTORE_BACKUP_FAILED") + "ERR_GENERATION_BACKUP_NOT_FOUND");
    expect([opened.length, cms.status, cms.progress.deleting]).toEqual([1, "", false]);
  });

  it.each([["blog", true], ["  blog  ", true], ["blog2", false], ["Blog", false]])(
    "typed name %j consents: %s", (typed, expected) => {
      const alerts: string[] = [];
      vi.stubGlobal("alert", (text: string) => alerts.push(text));
      vi.stubGlobal("confirm", () => true);
      expect(deletionConsented(trans, "blog", typed)).toBe(expected);
      expect(alerts).toEqual(expected ? [] : [trans.t("ALERT_PROJECT_ID_MISMATCH")]);
    });

  it("never sends the cloud options in demo mode and does not wait for the site there", async () => {
    expect(deletionArguments(allDeleteChoices(), true)).toEqual({
      delete_cloud_worker: false, delete_cloud_kv_backup: false, delete_cloud_r2_assets: false,
      delete_local_blog_data: true, delete_local_backup_db: true,
    });
    const cms = cmsWith({ account: "demo-user" });
    bridge.answer("delete_blog_project", { project_name: "blog", overall_success: true, steps: [] });
    await deleteSiteBatch(cms, "blog", allDeleteChoices(), async () => {});
    expect(bridge.named("check_url_status")).toEqual([]);
    expect(bridge.named("delete_blog_project")[0].args).toMatchObject({ accountId: "demo-user", name: "blog" });
    expect([cms.status, cms.progress.deleteStep]).toEqual([trans.t("DELETED_MSG"), 3]);
  });

  it("waits for a deleted Worker to stop answering, and a failed deletion says so and clears the overlay", async () => {
    const cms = cmsWith();
    bridge.answer("delete_blog_project", { project_name: "blog", overall_success: true, steps: [] }).answer("check_url_status", 404);
    await deleteSiteBatch(cms, "blog", allDeleteChoices(), async () => {});
    expect(bridge.named("check_url_status")[0].args).toEqual({ url: "https://blog.sub.workers.dev" });
    expect([cms.status, cms.shell.modal.message]).toEqual([trans.t("DELETED_MSG"), trans.t("DELETED_MSG")]);
    const alerts: string[] = [];
    vi.stubGlobal("alert", (text: string) => alerts.push(text));
    bridge.fail("delete_blog_project", "ERR_NOT_LOGGED_IN");
    await deleteSiteBatch(cms, "blog", allDeleteChoices(), async () => {});
    expect(alerts).toEqual([trans.t("DELETE_ERROR_PREFIX") + "ERR_NOT_LOGGED_IN"]);
    expect([cms.status, cms.progress.deleting]).toEqual(["", false]);
  });

  it("does not call a Worker that still answers after every check deleted", async () => {
    const cms = cmsWith();
    bridge.answer("delete_blog_project", { project_name: "blog", overall_success: true, steps: [] }).answer("check_url_status", 200);
    await deleteSiteBatch(cms, "blog", allDeleteChoices(), async () => {});
    expect(bridge.named("check_url_status").length).toBe(5);
    expect([cms.status, cms.shell.modal.message]).toEqual([trans.t("MSG_DELETE_STILL_REACHABLE"), trans.t("MSG_DELETE_STILL_REACHABLE")]);
  });

  it("names in its dialog each step that failed and what it left, the whole report beside", async () => {
    const cms = cmsWith();
    const report = {
      project_name: "blog", overall_success: false,
      steps: [
        { step_name: "STEP3_5_R2_ASSETS_CLEANUP", success: false, detail: "STEP3_5_R2_ASSETS_CLEANUP_FAILED: media: 3 of 5 deleted" },
        { step_name: "STEP1_D1_CLEAN_RECORDS", success: true, detail: "STEP1_D1_CLEAN_SUCCESS" },
        { step_name: "STEP2_WORKER_DELETE", success: true, detail: "STEP2_WORKER_DELETE_SUCCESS" },
        { step_name: "STEP3_KV_KEYS_DELETE", success: false, detail: "STEP3_KV_KEYS_DELETE_FAILED: 0 of 2 deleted" },
        { step_name: "STEP9_NEW", success: false, detail: "?" },
      ],
    };
    bridge.answer("delete_blog_project", report).answer("check_url_status", 404);
    await deleteSiteBatch(cms, "blog", allDeleteChoices(), async () => {});
    const { modal } = cms.shell;
    expect(modal.title).toBe(trans.t("REPORT_DELETE_LEFT_TITLE"));
    expect(modal.message).toBe([
      trans.t("REPORT_DELETE_LEFT_INTRO"),
      "• " + trans.t("REPORT_DELETE_LEFT_STEP3_5_R2_ASSETS_CLEANUP"),
      "• " + trans.t("REPORT_DELETE_LEFT_STEP3_KV_KEYS_DELETE"),
      "• " + trans.t("REPORT_DELETE_LEFT_UNKNOWN").replace("{step}", "STEP9_NEW"),
    ].join("\n"));
    expect(modal.report).toBe(deletionReportText(trans, report));
    expect(cms.status).toBe(trans.t("REPORT_DELETE_LEFT_TITLE"));
  });

  it("reports every step of a deletion with its result", () => {
    const text = deletionReportText(trans, {
      project_name: "blog", overall_success: false,
      steps: [{ step_name: "Worker", success: true, detail: "gone" }, { step_name: "KV", success: false, detail: "401" }],
    });
    expect(text).toBe("[Delete Process Results Report]\nTarget Site: blog\nOverall Result: ❌ Some steps failed\n\n" +
      "■ Worker: ✅ Success\n  Result: gone\n\n■ KV: ❌ Failure\n  Result: 401\n\n");
  });
});

describe("update service", () => {
  let bridge: FakeBridge;
  beforeEach(() => {
    installStorage();
    bridge = installBridge();
    source({ feed_url: "https://updates.example.test/versions.json", download_path: "", token: null });
  });
  const feed = (releases: unknown) => bridge.answer("fetch_remote_text_api", JSON.stringify(releases));
  const source = (settings: Record<string, unknown>) => bridge.answer("load_update_feed_settings_api", settings);

  it.each([
    ["1.10", "1.9", 1], ["1.2", "1.2.0", 0], ["1.9.5", "1.10.0", -1], ["2", "1.99.99", 1], ["1.x", "1.0", 0], ["", "0", 0],
  ])("orders %s against %s as %d", (a, b, expected) => expect(compareVersions(a, b)).toBe(expected));

  it("reads the bare list and the object form alike, and nothing else", () => {
    const list = [{ version: "1.0.0" }];
    expect(releasesOf({ releases: list })).toEqual(releasesOf(list));
    expect([releasesOf({}), releasesOf("x"), releasesOf(null)]).toEqual([[], [], []]);
  });

  it("marks the installed row, applies newer releases and restores older ones", () => {
    expect(["1.10.0", "1.9.5", "1.9.0"].map((version) => releaseAction({ version }, "1.9.5"))).toEqual(["apply", "installed", "restore"]);
  });

  it("puts the latest badge on the first row but names the highest version as latest", async () => {
    const service = new UpdateService();
    feed({ releases: [{ version: "1.9.5" }, { version: "1.10.0" }] });
    await service.checkUpdates();
    expect([service.releases[0].version, service.latestVersion]).toEqual(["1.9.5", "1.10.0"]);
  });

  it("sets the dot only when the list differs from an earlier check, and waits a minute between checks", async () => {
    let now = 1_000_000;
    const service = new UpdateService(() => now);
    feed([{ version: "1.0.0" }]);
    await service.checkUpdates();
    expect(service.hasNewNotification).toBe(false);
    feed([{ version: "1.1.0" }, { version: "1.0.0" }]);
    now += 59_000;
    await service.checkUpdates();
    expect(bridge.named("fetch_remote_text_api").length).toBe(1);
    now += 2_000;
    await service.checkUpdates();
    expect([service.hasNewNotification, service.latestVersion]).toEqual([true, "1.1.0"]);
    service.clearNotification();
    expect(service.hasNewNotification).toBe(false);
  });

  it("asks nothing in demo mode, and turns a failed or broken feed into an error line", async () => {
    await new UpdateService().checkUpdates(true);
    expect(bridge.calls).toEqual([]);
    const service = new UpdateService();
    bridge.fail("fetch_remote_text_api", "HTTP Error 500 Internal Server Error: x");
    await service.checkUpdates();
    expect(service.latestVersion).toBe("[Update Service] [ERROR] Failed to fetch update history (URL: https://updates.example.test/versions.json)");
    bridge.answer("fetch_remote_text_api", "{not json");
    await service.checkUpdates();
    expect([service.latestVersion, service.releases, service.loading]).toEqual(["[Update Service] [ERROR] Connection Error (URL: https://updates.example.test/versions.json)", [], false]);
  });

  it("without an update source asks no feed and says so", async () => {
    source({ feed_url: "", download_path: "", token: null });
    const service = new UpdateService();
    await service.checkUpdates();
    expect(bridge.calls.map((c) => c.cmd)).toEqual(["load_update_feed_settings_api"]);
    expect([service.noSource, service.latestVersion, service.releases, service.loading]).toEqual([true, "", [], false]);
  });

  it("sends the stored feed token to the feed and, as the key, to gated downloads only", async () => {
    source({ feed_url: "https://updates.example.test/versions.json", download_path: "https://dl.example.test/gated/", token: "t0k&n" });
    feed([{ version: "1.0.0" }]);
    const service = new UpdateService();
    await service.checkUpdates();
    expect(bridge.named("fetch_remote_text_api")[0].args).toEqual({ url: "https://updates.example.test/versions.json", headersOpt: { Authorization: "Bearer t0k&n" } });
    for (const url of ["https://dl.example.test/gated/q.deb", "https://dl.example.test/gated/q.deb?v=2", "https://dl.example.test/open/q.deb", ""]) await service.executeUpdate(url);
    expect(bridge.named("trigger_time_travel_api").map((c) => c.args!.downloadUrl)).toEqual([
      "https://dl.example.test/gated/q.deb?key=t0k%26n", "https://dl.example.test/gated/q.deb?v=2&key=t0k%26n", "https://dl.example.test/open/q.deb",
    ]);
  });

  it("adds the key only on the gated host under the gated path", () => {
    const settings = { feedUrl: "https://updates.example.test/versions.json", downloadPath: "https://dl.example.test/gated", token: "k" };
    const cases: Array<[string, boolean]> = [
      ["https://dl.example.test/gated", true],
      ["https://dl.example.test/gated?v=2", true],
      ["https://dl.example.test/gated-other/q.deb", false],
      ["https://dl.example.test/gated/q.deb", false],
      ["https://dl.example.test.evil.test/gated", false],
      ["https://dl.example.test:8443/gated", false],
      ["http://dl.example.test/gated", false],
      ["https://user@dl.example.test/gated", false],
      ["not an address", false],
    ];
    for (const [url, gated] of cases) expect(gatedAddress(url, settings) !== url, url).toBe(gated);
    const folder = { ...settings, downloadPath: "https://dl.example.test/gated/" };
    expect(gatedAddress("https://dl.example.test/gated/a/q.deb", folder)).toBe("https://dl.example.test/gated/a/q.deb?key=k");
    expect(gatedAddress("https://dl.example.test/gated", folder)).toBe("https://dl.example.test/gated");
  });

  it("sends no token header when none is stored", async () => {
    feed([]);
    await new UpdateService().checkUpdates();
    expect(bridge.named("fetch_remote_text_api")[0].args).toEqual({ url: "https://updates.example.test/versions.json", headersOpt: null });
  });

  it("never shows a download key in a failure", async () => {
    bridge.fail("trigger_time_travel_api", "download failed: https://dl.example.test/q.deb?key=s3cr3t&v=2 (404)");
    await expect(new UpdateService().executeUpdate("https://dl.example.test/q.deb?key=s3cr3t&v=2")).rejects.toBe("download failed: https://dl.example.test/q.deb?v=2 (404)");
    expect(withoutKey("https://x.test/a?key=1")).toBe("https://x.test/a");
  });
});

describe("application environment settings", () => {
  let bridge: FakeBridge;
  const toasts: string[] = [];
  const host = () => ({
    trans, accountId: () => "acc", localNames: () => ["blog"],
    toast: { show: (t: string) => void toasts.push(t), showProgress: (t: string) => void toasts.push(t), hide: () => {} },
  });
  beforeEach(() => {
    installStorage();
    bridge = installBridge();
    toasts.length = 0;
  });

  it("groups obsolete cloud backups by ascending project id, keeping the order within a group", () => {
    const entries = [
      { key: "k1", project_id: 10, timestamp: "b" }, { key: "k2", project_id: 2, timestamp: "z" }, { key: "k3", project_id: 10, timestamp: "a" },
    ];
    expect(kvGroups(entries).map((g) => [g.projectId, g.entries.map((e) => e.key)])).toEqual([["2", ["k2"]], ["10", ["k1", "k3"]]]);
  });

  it("asks about the unused files by name and reports what was removed", async () => {
    const asked: string[] = [];
    const alerts: string[] = [];
    vi.stubGlobal("confirm", (text: string) => (asked.push(text), true));
    vi.stubGlobal("alert", (text: string) => alerts.push(text));
    bridge.answer("get_unused_media_assets_api", [{ file_name: "a_small.webp", original_filename: "a.png" }, { file_name: "b.webp", original_filename: "" }])
      .answer("cleanup_unused_media_files_api", ["a_small.webp", "b.webp"]).answer("get_local_storage_audit_api", []);
    await new AppSettingsState(host()).cleanUnusedMedia("blog");
    expect(asked[0]).toBe(mediaCleanupQuestion(trans, "blog", [{ file_name: "a_small.webp", original_filename: "a.png" }, { file_name: "b.webp" }]));
    expect(asked[0]).toContain("\n\n[[Quorvane Delete Audit Report]]:\na_small.webp (a.png)\nb.webp");
    expect(alerts).toEqual([trans.t("ALERT_MEDIA_CLEANUP_CLEANED").replace("{detail}", "a_small.webp\nb.webp")]);
    bridge.answer("get_unused_media_assets_api", null);
    await new AppSettingsState(host()).cleanUnusedMedia("blog");
    expect(alerts.at(-1)).toBe(trans.t("ALERT_MEDIA_CLEANUP_NO_RESIDUE"));
  });

  it("forgets the cloud lists of sites that are gone and keeps those of existing sites", async () => {
    vi.stubGlobal("confirm", () => true);
    vi.stubGlobal("alert", () => {});
    localStorage.setItem("cf_cloud_workers_blog", "[]");
    localStorage.setItem("cf_cloud_workers_gone", "[]");
    localStorage.setItem("cf_other", "1");
    bridge.answer("cleanup_all_orphan_caches_api", ["gone"]).answer("get_local_projects", [{ name: "blog" }]);
    await new AppSettingsState(host()).cleanBuildFolders();
    expect([localStorage.getItem("cf_cloud_workers_blog"), localStorage.getItem("cf_cloud_workers_gone"), localStorage.getItem("cf_other")]).toEqual(["[]", null, "1"]);
  });

  it("clears the selection on a rescan and sends the local names to the D1 scan", async () => {
    bridge.answer("detect_orphan_d1_projects_api", [{ project_name: "old", record_count: 3 }]);
    const state = new AppSettingsState(host());
    await state.scanD1();
    state.d1Selected = ["old"];
    await state.scanD1();
    expect([state.d1Selected, bridge.named("detect_orphan_d1_projects_api")[0].args]).toEqual([[], { activeNames: ["blog"] }]);
    const alerts: string[] = [];
    vi.stubGlobal("alert", (text: string) => alerts.push(text));
    const limited = "Cloudflare limits how many requests an account may make (1,200 in five minutes), and this account has reached the limit: try again in 5 minutes";
    bridge.fail("detect_orphan_d1_projects_api", `D1 Query failed: ${limited}`);
    await state.scanD1();
    expect([state.d1Orphans, state.scanningD1, alerts]).toEqual([null, false, [`${trans.t("ALERT_D1_SCAN_FAILED")}D1 Query failed: ${limited}`]]);
    bridge.fail("detect_orphan_kv_backups_api", "401");
    await state.scanKv();
    expect([state.kvOrphans, state.scanningKv]).toEqual([[], false]);
  });

  it("says in the card that R2 is not set up, without an alert or an empty result; another failure is alerted with no list", async () => {
    const alerts: string[] = [];
    vi.stubGlobal("alert", (text: string) => alerts.push(text));
    const state = new AppSettingsState(host());
    bridge.fail("detect_orphan_r2_projects_api", "ERR_R2_NOT_CONFIGURED: the bucket quorvane-assets does not exist");
    await state.scanR2();
    expect([state.r2NotSetUp, state.r2Folders, alerts, state.scanningR2]).toEqual([true, null, [], false]);
    bridge.fail("detect_orphan_r2_projects_api", "R2 objects list failed: 502 Bad Gateway - Body: gateway");
    await state.scanR2();
    expect([state.r2NotSetUp, state.r2Folders]).toEqual([false, null]);
    expect(alerts).toEqual([trans.t("ALERT_R2_DIFF_FAILED") + "R2 objects list failed: 502 Bad Gateway - Body: gateway"]);
    bridge.answer("detect_orphan_r2_projects_api", ["old"]);
    await state.scanR2();
    expect([state.r2NotSetUp, state.r2Folders]).toEqual([false, ["old"]]);
  });

  it("marks an R2 folder busy while it is deleted and unmarks it even when that fails", async () => {
    const alerts: string[] = [];
    vi.stubGlobal("confirm", () => true);
    vi.stubGlobal("alert", (text: string) => alerts.push(text));
    const state = new AppSettingsState(host());
    let seenBusy: string[] = [];
    bridge.answer("cleanup_orphan_r2_project_api", () => { seenBusy = [...state.busyR2]; throw "403 Forbidden"; });
    await state.deleteR2Folder("old");
    expect([seenBusy, state.busyR2, alerts]).toEqual([["old"], [], [trans.t("ALERT_DELETE_FAILED") + "403 Forbidden"]]);
  });
});

describe("R2 media and delivery domain", () => {
  let bridge: FakeBridge;
  beforeEach(() => {
    installStorage();
    bridge = installBridge();
  });
  const aligned = { missingInR2: [], orphanInR2: [], r2Files: ["a.webp"] };
  const mediaWith = (verify: () => Promise<{ missingInR2: string[]; orphanInR2: string[]; r2Files: string[] }>) => {
    const infos: string[] = [];
    const toasts: string[] = [];
    const sync = vi.fn(async () => {});
    const state = new R2MediaState({
      trans, toast: { show: (t: string) => void toasts.push(t) }, info: (title: string) => void infos.push(title), site: () => "blog",
      alignment: { verifyR2Alignment: verify, verifyR2DirectAlignment: verify, syncR2Alignment: sync, checkImageHealth404: async () => [] },
    });
    return { state, infos, toasts, sync };
  };

  it("counts local files as R2 files plus missing minus obsolete, and a failed scan alerts and returns to idle", async () => {
    const { state } = mediaWith(async () => ({ missingInR2: ["n1", "n2"], orphanInR2: ["o1"], r2Files: ["o1", "k1", "k2"] }));
    await state.scan();
    expect([state.syncState, state.r2Count, state.localCount]).toEqual(["checked", 3, 4]);
    const alerts: string[] = [];
    vi.stubGlobal("alert", (text: string) => alerts.push(text));
    const failing = mediaWith(async () => { throw "401"; }).state;
    await failing.scan(true);
    expect([failing.syncState, alerts]).toEqual(["idle", [trans.t("ALERT_R2_DIFF_FAILED") + "401"]]);
  });

  it.each([
    ["a known code with its detail", "ERR_FILE_TOO_LARGE: 40000000 bytes", "ファイルが大きすぎます。 (40000000 bytes)"],
    ["a known code thrown as an Error", new Error("ERR_PATH_NOT_ALLOWED: /etc/passwd"), "この場所は読み書きできません。 (/etc/passwd)"],
    ["a known code alone", "ERR_R2_NOT_CONFIGURED", "R2 ストレージが設定されていません。"],
    ["a known code inside a longer text", "upload stopped: ERR_MEDIA_UPLOAD_FAILED: 2 of 3", "一部のメディアファイルをアップロードできませんでした。 (upload stopped: ERR_MEDIA_UPLOAD_FAILED: 2 of 3)"],
    ["a known code over a list", "ERR_ASSET_IN_USE:\n  - 港の朝 (using_body)\n  - 灯台 (using_thumb)", "このファイルは次のページでまだ使われています：\n  - 港の朝 (本文)\n  - 灯台 (サムネイル)"],
    ["every kind of use in words, a bracket in a title kept", "ERR_ASSET_IN_USE:\n  - Notes (using) (using_body_thumb)\n  - 地図 (using)\n  - 夜 (using_elsewhere)", "このファイルは次のページでまだ使われています：\n  - Notes (using) (本文とサムネイル)\n  - 地図 (ページに関連付け)\n  - 夜 (using_elsewhere)"],
    ["a cut-off picture, the decoder's English left out", "ERR_IMAGE_DAMAGED: harbour.jpg: Premature end of JPEG file", `${textOf("ja", "ERR_IMAGE_DAMAGED")} (harbour.jpg)`],
    ["images left out of a save, each cause in words", "ERR_IMAGE_NOT_PREPARED:\npasted_00ab.jpg: Premature end of JPEG file\nmap.bmp: The image format could not be determined\nicon.gif: The image format GIF is not supported\nnight.webp: WebP header is missing or damaged\nx.png: Image has no pixels\ny.png: Out of memory while reading PNG",
      `${textOf("ja", "ERR_IMAGE_NOT_PREPARED")}\npasted_00ab.jpg: ファイルが途中で切れているか壊れています\nmap.bmp: サイトで使えない形式の画像です\nicon.gif: サイトで使えない形式の画像です\nnight.webp: ファイルが途中で切れているか壊れています\nx.png: ファイルが画像ではありません\ny.png: 画像を読み込めません`],
    ["an unknown code", "ERR_SOMETHING_ELSE: x", "ERR_SOMETHING_ELSE: x"],
    ["no code at all", "401", "401"],
  ])("a failure with %s reads in the interface's language, its raw detail beside it", (_case, failure, shown) => {
    expect(failureText(failure, (key) => textOf("ja", key))).toBe(shown);
  });

  it("alerts a failed R2 scan of a Japanese screen in Japanese", async () => {
    const alerts: string[] = [];
    vi.stubGlobal("alert", (text: string) => alerts.push(text));
    trans.lang = "ja";
    try {
      const failing = mediaWith(async () => { throw "ERR_R2_NOT_CONFIGURED: the bucket quorvane-assets does not exist"; }).state;
      await failing.scan(true);
      expect(alerts).toEqual(["R2 のファイルをスキャンできませんでした：R2 ストレージが設定されていません。 (the bucket quorvane-assets does not exist)"]);
    } finally {
      trans.lang = "en";
    }
  });

  it("refuses R2 delivery without a recorded bucket and keeps the destination", async () => {
    const { state, infos } = mediaWith(async () => aligned);
    const save = vi.fn(async () => {});
    state.openDestination("local");
    state.chosenDestination = "r2_custom";
    expect(await state.confirmDestination("local", false, save)).toBe("local");
    expect([infos, save.mock.calls.length, state.destinationOpen]).toEqual([[trans.t("ALERT_ACCOUNT_CONFIG_ERROR_TITLE")], 0, true]);
  });

  it("closes the automatic sync by itself when aligned and offers it with differences", async () => {
    const quiet = mediaWith(async () => aligned);
    quiet.state.chosenDestination = "r2_custom";
    expect(await quiet.state.confirmDestination("local", true, async () => {})).toBe("r2_custom");
    expect([quiet.state.autoSyncOpen, quiet.toasts]).toEqual([false, [trans.t("TOAST_STORAGE_DEST_CHANGED")]]);
    const behind = mediaWith(async () => ({ missingInR2: ["n1"], orphanInR2: [], r2Files: [] }));
    behind.state.chosenDestination = "r2_custom";
    await behind.state.confirmDestination("local", true, async () => {});
    expect([behind.state.autoSyncOpen, behind.state.autoSyncState]).toEqual([true, "checked"]);
    bridge.answer("sync_r2_alignment_api", null);
    await behind.state.syncNow();
    expect(bridge.named("sync_r2_alignment_api")[0].args).toEqual({ projectName: "blog", subDir: "media", toCopy: ["n1"], toDelete: [] });
    expect(behind.state.autoSyncState).toBe("completed");
  });

  it("reports a failed save of the destination and keeps the previous one", async () => {
    const alerts: string[] = [];
    vi.stubGlobal("alert", (text: string) => alerts.push(text));
    const { state, toasts } = mediaWith(async () => aligned);
    state.chosenDestination = "r2_custom";
    expect(await state.confirmDestination("local", true, async () => { throw "disk full"; })).toBe("local");
    expect([alerts, toasts, state.autoSyncOpen]).toEqual([[trans.t("ALERT_SAVE_FAILED") + "disk full"], [], false]);
  });

  it("purges every R2 file after consent and returns to checked when the sync fails", async () => {
    vi.stubGlobal("confirm", () => true);
    const { state, sync } = mediaWith(async () => ({ missingInR2: [], orphanInR2: [], r2Files: ["a", "b"] }));
    await state.scan();
    sync.mockRejectedValueOnce("500");
    await state.purgeAll();
    expect([sync.mock.calls[0], state.syncState]).toEqual([["blog", [], ["a", "b"]], "checked"]);
  });

  it("binds the delivery domain made of the trimmed, lower-case parent domain", async () => {
    expect([deliveryDomain("  Example.COM "), deliveryDomain("  ")]).toEqual(["assets.example.com", ""]);
    const shown: string[] = [];
    const setup = new R2CdnSetupState({ trans, accountId: () => "acc", show: (title) => void shown.push(title) });
    setup.parentDomain = "  Example.COM ";
    setup.zoneId = " z1 ";
    await setup.bindDomain();
    expect(bridge.named("save_account_config_command")[0].args).toEqual({ parentDomain: "example.com", customDomain: "assets.example.com", zoneId: "z1" });
    expect(bridge.named("setup_r2_custom_domain_api")[0].args).toEqual({ accountId: "acc", customDomain: "assets.example.com", zoneId: "z1", bucketName: "quorvane-assets" });
    expect(shown).toEqual([trans.t("MSG_R2_PHASE2_SUCCESS_TITLE")]);
  });

  it("stops phase 2 without a zone id and shows a failed test without its upload marker", async () => {
    const alerts: string[] = [];
    vi.stubGlobal("alert", (text: string) => alerts.push(text));
    const shown: [string, string][] = [];
    const setup = new R2CdnSetupState({ trans, accountId: () => "acc", show: (title, message) => void shown.push([title, message]) });
    setup.parentDomain = "example.com";
    await setup.bindDomain();
    expect([alerts, bridge.calls]).toEqual([[trans.t("ALERT_ZONE_ID_REQUIRED")], []]);
    bridge.fail("test_r2_upload_and_fetch_api", "[UPLOAD_FAILED] bucket missing");
    await setup.testCache();
    expect(shown[0]).toEqual([trans.t("MSG_R2_PHASE3_ERROR_TITLE"), trans.t("MSG_R2_PHASE3_ERROR_TEXT").replace("{error}", " bucket missing")]);
    expect([setup.busy, setup.busyMessage]).toEqual([false, trans.t("ALERT_SAVE_FAILED")]);
  });
});

describe("the dashboard's inquiries", () => {
  it("reads the kept inquiries again from the first page on request, and does nothing before they were shown", async () => {
    const { keptInquiries, reloadKeptInquiries } = await import("../../src/components/settings/inquiries.svelte");
    await reloadKeptInquiries();
    const bridge = installBridge();
    bridge.answer("get_contacts_data", JSON.stringify([{ id: 9, author_name: "A", content: "x", created_at: 1 }]));
    expect(bridge.named("get_contacts_data")).toHaveLength(0);
    const host: InquiryHost = { selectedProjectName: "blog", isDemo: false, projectId: 3, subdomain: "me", alertLoadFailed: () => {} };
    const kept = keptInquiries(() => new InquiryState(host));
    expect(keptInquiries(() => { throw new Error("made twice"); })).toBe(kept);
    await reloadKeptInquiries();
    expect(bridge.named("get_contacts_data").map((c) => c.args!.lastId)).toEqual([0]);
    expect(kept.contacts.map((m) => m.id)).toEqual([9]);
  });
});
