// What a person meets on a first walk through the program: names typed in
// their own language, refusals said where the text is typed, and read-only
// views that stay read-only.
import { beforeEach, describe, expect, it } from "vitest";
import { siteSettingsHost } from "../../src/app/wiring";
import { themeIdOf } from "../../src/components/design/design.svelte";
import { customDomainProblem, saveCustomDomain, saveSeo, saveSubdomain } from "../../src/components/settings/sitePanels";
import { CmsStore } from "../../src/stores/cms.svelte";
import { initialSiteData, siteIdProblem } from "../../src/workflows/siteCreation";
import { installBridge, installStorage, type FakeBridge } from "./fakes";

describe("theme names", () => {
  it.each([
    ["港カラー", "港カラー"],
    ["  Harbour Colours ", "harbour-colours"],
    ["Über Theme", "über-theme"],
    ["夏 の 海", "夏-の-海"],
    ["My theme! (v2)", "my-theme-v2"],
    ["!!! ???", ""],
    ["。、！", ""],
  ])("%j becomes the id %j", (typed, id) => {
    expect(themeIdOf(typed)).toBe(id);
  });
});

describe("site IDs", () => {
  const existing = ["harbour", "demo_page"];
  it.each([
    ["", "ALERT_PROJECT_ID_REQUIRED"],
    ["   ", "ALERT_PROJECT_ID_REQUIRED"],
    ["my blog", "MSG_SITE_ID_CHARACTERS"],
    ["灯台", "MSG_SITE_ID_CHARACTERS"],
    ["blog灯台", "MSG_SITE_ID_CHARACTERS"],
    ["my_blog", "MSG_SITE_ID_CHARACTERS"],
    ["-blog", "MSG_SITE_ID_LEADING_HYPHEN"],
    ["-", "MSG_SITE_ID_LEADING_HYPHEN"],
    ["harbour", "MSG_SITE_ID_TAKEN"],
    [" harbour ", "MSG_SITE_ID_TAKEN"],
    ["harbour-2", ""],
    ["my-blog", ""],
  ])("%j is refused with %j", (typed, key) => {
    expect(siteIdProblem(typed, existing)).toBe(key);
  });
});

describe("custom domains", () => {
  it.each([
    ["", ""],
    ["blog.example.com", ""],
    [" Example.COM ", ""],
    ["xn--fsq.jp", ""],
    ["my blog <b>x</b>", "MSG_CUSTOM_DOMAIN_INVALID"],
    ["example", "MSG_CUSTOM_DOMAIN_INVALID"],
    ["-blog.example.com", "MSG_CUSTOM_DOMAIN_INVALID"],
    ["blog..example.com", "MSG_CUSTOM_DOMAIN_INVALID"],
    ["https://example.com", "MSG_CUSTOM_DOMAIN_INVALID"],
    ["example.com/path", "MSG_CUSTOM_DOMAIN_INVALID"],
    ["1.2.3.4", "MSG_CUSTOM_DOMAIN_INVALID"],
  ])("%j gives %j", (typed, key) => {
    expect(customDomainProblem(typed)).toBe(key);
  });
});

describe("names that follow what was saved", () => {
  let bridge: FakeBridge;
  beforeEach(() => {
    installStorage();
    bridge = installBridge();
  });

  const openSite = () => {
    const cms = new CmsStore();
    cms.session.selectedAccountId = "acc";
    cms.session.allLocalProjects = [{ name: "harbour", site_title: "Harbour" }, { name: "other", site_title: "Other" }];
    cms.session.filterProjectsByAccount();
    cms.selectedProjectName = "harbour";
    cms.blogData.site_title = "Harbour";
    cms.blogUrl = cms.siteAddress("harbour");
    return cms;
  };
  const listedTitles = (cms: CmsStore) => cms.session.allLocalProjects.map((p) => p.site_title);

  it("shows a saved site title in the site list at once, and refuses a blank one before storing anything", async () => {
    const cms = openSite();
    const host = siteSettingsHost(cms);
    await saveSeo(host, "港の灯り", "A harbour");
    expect([cms.blogData.site_title, listedTitles(cms)]).toEqual(["港の灯り", ["港の灯り", "Other"]]);
    expect(bridge.named("update_project_seo_api").map((c) => c.args)).toEqual([{ projectName: "harbour", siteTitle: "港の灯り", siteDescription: "A harbour" }]);

    await expect(saveSeo(host, "   ", "")).rejects.toThrow("MSG_SEO_TITLE_REQUIRED");
    expect([cms.blogData.site_title, listedTitles(cms), bridge.named("update_project_seo_api").length]).toEqual(["港の灯り", ["港の灯り", "Other"], 1]);
  });

  it("stores nothing for a custom domain that is not a domain name", async () => {
    const cms = openSite();
    await expect(saveCustomDomain(siteSettingsHost(cms), "my blog <b>x</b>")).rejects.toThrow("MSG_CUSTOM_DOMAIN_INVALID");
    expect(bridge.named("save_project_metadata_api")).toEqual([]);
    await saveCustomDomain(siteSettingsHost(cms), " blog.example.com ");
    expect(cms.blogData.custom_site_data?.CUSTOM_DOMAIN).toBe("blog.example.com");
  });

  it("moves the open site's address to a saved subdomain at once", async () => {
    const cms = openSite();
    expect(cms.blogUrl).toBe("https://harbour.your-subdomain.workers.dev");
    await saveSubdomain(siteSettingsHost(cms), "harbour-works");
    expect(cms.blogUrl).toBe("https://harbour.harbour-works.workers.dev");
    expect(bridge.named("save_account_subdomain_command").map((c) => c.args)).toEqual([{ subdomain: "harbour-works" }]);
  });
});

describe("a new site's header", () => {
  it.each([
    ["en", "Harbour Lights"],
    ["ja", "港の灯り"],
  ])("names the site in %s in the site layout and in every page's layout", (lang, title) => {
    const data = initialSiteData("harbour", 2, "acc", title, lang);
    const headers = [data.layout, ...data.articles.map((a) => a.layout)]
      .flatMap((layout) => layout?.blocks ?? []).filter((b) => b.id === "header-content-1").map((b) => b.metadata?.header_text);
    expect(headers.length).toBeGreaterThan(0);
    expect(new Set(headers)).toEqual(new Set([title]));
  });
});
