import { beforeEach, describe, expect, it, vi } from "vitest";
import {
  fileUsage, offersRepair, progressKey, readDeployedSummary, repairPlan, type AssetIntegrityReport, type AuditEntry,
} from "../../src/components/settings/systemStatus";
import { aiKeyArgument, areaLimitOf, readImageOptimisation, settingsSubTab } from "../../src/components/settings/siteSettings";
import { formIdNumber, formsFromSettings, InquiryState, type InquiryHost } from "../../src/components/settings/inquiries.svelte";
import { installBridge, type FakeBridge } from "./fakes";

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
