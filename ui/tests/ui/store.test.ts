import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CmsStore, SAVE_DELAY_MS } from "../../src/stores/cms.svelte";
import { SitePublisher } from "../../src/workflows/dashboardPublish";
import { publishStarted, takeUnfinishedPublish } from "../../src/workflows/unfinishedPublish";
import { storedDateText } from "../../src/lib/dates";
import { modal } from "../../src/lib/modal.svelte";
import { installBridge, installStorage, type FakeBridge } from "./fakes";
import type { Article } from "../../src/lib/types";
import { trans } from "../../src/lib/trans.svelte";
import { translations } from "../../src/lib/i18n/catalogue";
import { browseGeneration } from "../../src/components/settings/siteManagement";
import { fetchArticlesCount, fetchArticlesPaged } from "../../src/editor/articleLoaders";
import { ListBehindTabs } from "../../src/components/shared/dashboard.svelte";

let bridge: FakeBridge;
let storage: Storage;

function article(id: number, type = 1, fields: Partial<Article> = {}): Article {
  return { id, slug: `a${id}`, title: `T${id}`, content: "<p>x</p>", status: 1, article_type: type, ...fields };
}

function openStore(site = "blog"): CmsStore {
  const cms = new CmsStore();
  cms.selectedProjectName = site;
  return cms;
}

beforeEach(() => {
  storage = installStorage();
  bridge = installBridge();
});

describe("debounced save of site data", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("saves a burst of three calls 500 ms apart once, 1,500 ms after the third", async () => {
    const cms = openStore();
    const save = vi.fn(async () => {});
    cms.services.saveSiteData = save;
    for (let i = 0; i < 3; i++) {
      void cms.saveBlogDataToDisk();
      vi.advanceTimersByTime(500);
    }
    expect(save).not.toHaveBeenCalled();
    vi.advanceTimersByTime(SAVE_DELAY_MS - 500 - 1);
    expect(save).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(save).toHaveBeenCalledTimes(1);
  });

  it("saves at once and cancels a pending save when immediate", async () => {
    const cms = openStore();
    const save = vi.fn(async () => {});
    cms.services.saveSiteData = save;
    void cms.saveBlogDataToDisk();
    await cms.saveBlogDataToDisk(true);
    expect(save).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(10_000);
    expect(save).toHaveBeenCalledTimes(1);
  });

  it("saves whatever site is open when the timer fires, and nothing without a site", async () => {
    const cms = openStore("first");
    const sites: string[] = [];
    cms.services.saveSiteData = async (c) => void sites.push(c.selectedProjectName);
    void cms.saveBlogDataToDisk();
    cms.selectedProjectName = "second";
    vi.advanceTimersByTime(SAVE_DELAY_MS);
    expect(sites).toEqual(["second"]);
    cms.selectedProjectName = "";
    void cms.saveBlogDataToDisk();
    vi.advanceTimersByTime(SAVE_DELAY_MS);
    expect(sites).toEqual(["second"]);
  });

  it("writes a failing save to the console only", async () => {
    const cms = openStore();
    cms.services.saveSiteData = async () => { throw "disk full"; };
    const spy = vi.spyOn(console, "error").mockImplementation(() => {});
    await expect(cms.saveBlogDataToDisk(true)).resolves.toBeUndefined();
    expect(spy).toHaveBeenCalled();
    spy.mockRestore();
  });
});

describe("site-data save pipeline", () => {
  function siteWithOpenArticle(activeId: number): CmsStore {
    const cms = openStore();
    cms.blogData.layout = { bg_image: "C:/x/assets/media/0123456789abcdef_large.webp", columns: [] } as unknown as CmsStore["blogData"]["layout"];
    cms.blogData.is_changed = true;
    cms.blogData.articles = [article(5, 1, { is_changed: true }), article(5, 2), article(6, 1, { is_changed: true })];
    cms.editor.activeArticleId = activeId;
    cms.editor.articleType = 1;
    storage.setItem("cf_backup_blog_5", "{}");
    return cms;
  }

  it("stores the open article, drops its unsaved copy and clears the change marks", async () => {
    const cms = siteWithOpenArticle(5);
    const log = vi.spyOn(console, "log").mockImplementation(() => {});
    await cms.saveBlogDataToDisk(true);
    log.mockRestore();
    const saved = bridge.named("save_article_and_assets_api");
    expect(saved.map((c) => [c.args!.projectName, (c.args!.article as Article).id, (c.args!.article as Article).article_type])).toEqual([["blog", 5, 1]]);
    expect(storage.getItem("cf_backup_blog_5")).toBeNull();
    expect([cms.blogData.is_changed, cms.blogData.articles.some((a) => a.is_changed)]).toEqual([false, false]);
    expect(cms.blogData.layout?.bg_image).toBe("0123456789abcdef");
  });

  it("stores nothing while the site layout is edited", async () => {
    const cms = siteWithOpenArticle(-1);
    await cms.saveBlogDataToDisk(true);
    expect(bridge.named("save_article_and_assets_api")).toEqual([]);
    expect(cms.blogData.is_changed).toBe(true);
  });

  it("keeps the change marks and the unsaved copy when the backend refuses", async () => {
    const cms = siteWithOpenArticle(5);
    bridge.fail("save_article_and_assets_api", "database is locked");
    const spy = vi.spyOn(console, "error").mockImplementation(() => {});
    await cms.saveBlogDataToDisk(true);
    expect(spy.mock.calls.flat()).toContain("database is locked");
    spy.mockRestore();
    expect([cms.blogData.is_changed, storage.getItem("cf_backup_blog_5")]).toEqual([true, "{}"]);
  });
});

describe("article list paging", () => {
  function pagedStore(count: number) {
    const cms = openStore();
    const requests: unknown[][] = [];
    cms.services.fetchArticlesCount = async (...a) => (requests.push(["count", ...a]), count);
    cms.services.fetchArticlesPaged = async (...a) => (requests.push(["page", ...a]), [article(1), article(2)]);
    bridge.answer("compare_articles_by_ids", [{ id: 1, past_status: 0, is_changed: true, changed_fields: ["title"] }, { id: 2, is_new: true }]);
    return { cms, requests };
  }

  it.each([
    ["articles", 1, 1],
    ["drafts", 1, 0],
    ["special", 2, null],
    ["templates", 3, null],
  ])("filter %s asks for type %s and status %s", async (filter, type, status) => {
    const { cms, requests } = pagedStore(5);
    await cms.pages.loadArticlesPage(1, filter as never);
    expect(requests).toEqual([["count", "blog", type, status], ["page", "blog", type, status, 10, 1]]);
    expect(cms.pages.subTab).toBe(filter);
  });

  it.each([[0, 1], [10, 1], [11, 2], [23, 3]])("%i articles make %i pages", async (count, pages) => {
    const { cms } = pagedStore(count);
    await cms.pages.loadArticlesPage(1);
    expect(cms.pages.totalPages).toBe(pages);
    expect(cms.pages.hasMoreArticles).toBe(pages > 1);
  });

  it("shows a page's rows only with its pager, so a click on the next page is never ignored", async () => {
    const { cms, requests } = pagedStore(25);
    let answerCount: (count: number) => void = () => {};
    cms.services.fetchArticlesCount = () => new Promise((resolve) => (answerCount = resolve));
    const loading = cms.pages.loadArticlesPage(1, "drafts");
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(cms.pages.articlesList).toEqual([]);
    answerCount(25);
    await loading;
    expect(cms.pages.articlesList.map((a) => a.id)).toEqual([1, 2]);
    expect(cms.pages.totalPages).toBe(3);
    expect(cms.pages.loadingArticles).toBe(false);
    cms.services.fetchArticlesCount = async () => 25;
    await cms.pages.loadArticlesPage(2);
    expect(requests.at(-1)).toEqual(["page", "blog", 1, 0, 10, 2]);
    expect(cms.pages.currentPage).toBe(2);
  });

  it("counts the filter in the database at every page, so a change to an article shows in the pager", async () => {
    const cms = openStore();
    cms.services.fetchArticlesCount = fetchArticlesCount;
    cms.services.fetchArticlesPaged = fetchArticlesPaged;
    let drafts = 25;
    bridge
      .answer("get_articles_count_api", () => drafts)
      .answer("get_articles_paged_with_assets_api", [{ id: 1, slug: "a1", title: "T1", status: 0, article_type: 1 }]);
    await cms.pages.loadArticlesPage(1, "drafts");
    expect(cms.pages.totalPages).toBe(3);
    drafts = 31;
    await cms.pages.loadArticlesPage(2);
    expect([cms.pages.totalPages, cms.pages.currentPage, cms.pages.hasMoreArticles]).toEqual([4, 2, true]);
    expect(bridge.named("get_articles_count_api").map((c) => c.args)).toEqual([
      { projectName: "blog", articleType: 1, status: 0 }, { projectName: "blog", articleType: 1, status: 0 },
    ]);
    await cms.pages.changeSubTab("special");
    expect(bridge.named("get_articles_count_api").at(-1)?.args).toEqual({ projectName: "blog", articleType: 2, status: null });
    // The rows themselves are never read to count them.
    expect(bridge.named("query_project_data_api")).toEqual([]);

    // A count the backend cannot give leaves one page with the rows it has.
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    for (const failing of [() => { throw "database is locked"; }, () => null, () => "12"]) {
      bridge.answer("get_articles_count_api", failing);
      await cms.pages.loadArticlesPage(1);
      expect([cms.pages.totalPages, cms.pages.articlesList.map((a) => a.id)]).toEqual([1, [1]]);
    }
    expect(log.mock.calls.flat()).toContain("database is locked");
    log.mockRestore();
  });

  it("ignores a page load while one is running", async () => {
    const { cms, requests } = pagedStore(30);
    cms.pages.loadingArticles = true;
    await cms.pages.loadArticlesPage(2);
    expect(requests).toEqual([]);
  });

  it("patches the page with the comparison against the published copy", async () => {
    const { cms } = pagedStore(2);
    cms.deployedStatuses = { "2": 1 };
    await cms.pages.loadArticlesPage(1);
    await vi.waitFor(() => expect(cms.pages.articlesList[0].is_changed).toBe(true));
    expect(cms.pages.articlesList[0].changed_fields).toEqual(["title"]);
    expect(cms.pages.articlesList[1].is_changed).toBe(false);
    expect(cms.deployedStatuses).toEqual({ "1": 0 });
    expect(bridge.named("compare_articles_by_ids")[0].args).toEqual({ name: "blog", ids: [1, 2] });
  });

  it("drops a comparison answer that arrives after other rows are shown", async () => {
    const { cms } = pagedStore(25);
    const pages: Record<number, Article[]> = { 1: [article(1), article(2)], 2: [article(11), article(12)] };
    cms.services.fetchArticlesPaged = async (_site, _type, _status, _limit, page) => pages[page];
    const answers: { ids: number[]; send: (entries: unknown[]) => void }[] = [];
    bridge.answer("compare_articles_by_ids", (args) => new Promise((send) => answers.push({ ids: args!.ids as number[], send })));
    cms.deployedStatuses = { "1": 1, "11": 0 };

    await cms.pages.loadArticlesPage(1);
    await cms.pages.loadArticlesPage(2);
    const pending = () => cms.pages.articlesList.map((a) => [a.id, a.is_changed, cms.pages.isArticleChanged(a)]);
    const shownBefore = pending();
    // Page 1's answer, late: page 2's rows keep what they show.
    answers[0].send([{ id: 1, past_status: 1, is_changed: true, changed_fields: ["title"] }]);
    await new Promise((resolve) => setTimeout(resolve, 10));
    expect(pending()).toEqual(shownBefore);
    expect(cms.pages.isArticleChanged(cms.pages.articlesList[0])).toBe(true);
    expect(cms.deployedStatuses).toEqual({ "1": 1, "11": 0 });

    // Page 2's own answer is used.
    expect(answers[1].ids).toEqual([11, 12]);
    answers[1].send([{ id: 11, past_status: 0, is_changed: true, changed_fields: ["content"] }, { id: 12, past_status: 1 }]);
    await vi.waitFor(() => expect(cms.pages.articlesList[0].changed_fields).toEqual(["content"]));
    expect(cms.deployedStatuses).toEqual({ "1": 1, "11": 0, "12": 1 });

    // Rows deleted while an answer is on its way leave the others to it.
    await cms.pages.loadArticlesPage(2);
    cms.pages.articlesList = cms.pages.articlesList.filter((a) => a.id !== 12);
    answers[2].send([{ id: 11, past_status: 0, is_changed: true, changed_fields: ["title"] }]);
    await vi.waitFor(() => expect(cms.pages.articlesList[0].changed_fields).toEqual(["title"]));
  });

  it("returns to page 1 when the filter changes and stores the filter", async () => {
    const { cms, requests } = pagedStore(40);
    await cms.pages.loadArticlesPage(3);
    await cms.pages.changeSubTab("drafts");
    expect(cms.pages.currentPage).toBe(1);
    expect(requests.at(-1)).toEqual(["page", "blog", 1, 0, 10, 1]);
    expect(storage.getItem("cf_last_sub_tab_blog")).toBe("drafts");
  });

  it("comes back from another tab to the page it showed, and starts from page 1 when the list is chosen again", async () => {
    const { cms, requests } = pagedStore(40);
    await cms.pages.loadArticlesPage(3);
    await cms.changeTab("settings");
    await cms.changeTab("list");
    expect([cms.pages.currentPage, requests.at(-1)]).toEqual([3, ["page", "blog", 1, 1, 10, 3]]);
    await cms.changeTab("list");
    expect(cms.pages.currentPage).toBe(1);
  });
});

describe("tabs", () => {
  it("stores tabs, remembers design tabs and ends editing outside the list", async () => {
    const cms = openStore();
    storage.setItem("cf_is_editing_blog", "true");
    cms.isEditing = true;
    await cms.changeTab("themes");
    expect(storage.getItem("cf_active_tab_blog")).toBe("themes");
    expect(storage.getItem("cf_last_design_tab_blog")).toBe("themes");
    expect([cms.isEditing, storage.getItem("cf_is_editing_blog")]).toEqual([false, null]);
    await cms.changeTab("settings");
    expect(storage.getItem("cf_last_design_tab_blog")).toBe("themes");
  });

  it("builds the list behind another tab at once, but after the new tab is shown when the editor is left for it", async () => {
    // Each case: whether the editor is open, then the steps (a tab chosen or the
    // editor closed on the list), and whether the list is built after each
    // step, then once the frames have been shown.
    const cases: [string, boolean, ("layout" | "themes" | "list" | "back")[], boolean[], boolean][] = [
      ["the editor left for the layout page", true, ["layout"], [false], true],
      ["the editor left for the themes, then the list chosen before the frames", true, ["themes", "list"], [false, true], true],
      ["the editor closed on the list", true, ["back"], [true], true],
      ["the list left for the layout page", false, ["layout", "themes"], [true, true], true],
    ];
    for (const [name, editing, steps, builtAfter, builtOnceShown] of cases) {
      const cms = openStore();
      cms.isEditing = editing;
      const shown: (() => void)[] = [];
      const list = new ListBehindTabs(cms, (run) => shown.push(run));
      const seen: boolean[] = [];
      for (const step of steps) {
        if (step === "back") cms.isEditing = false;
        else await cms.changeTab(step);
        list.follow();
        seen.push(list.built);
      }
      for (const run of shown) run();
      expect([name, seen, list.built]).toEqual([name, builtAfter, builtOnceShown]);
    }
  });
});

describe("opening a site", () => {
  it("creates and saves the initial data when the folder holds no stored data", async () => {
    bridge.answer("load_project_metadata_api", null);
    const cms = new CmsStore();
    const saved: string[] = [];
    cms.services.saveSiteData = async (c) => void saved.push(c.blogData.site_title);
    await cms.selectProject("fresh");
    expect(cms.selectedProjectName).toBe("fresh");
    expect(storage.getItem("cf_selected_project_name")).toBe("fresh");
    expect(saved).toEqual(["fresh"]);
    expect(bridge.named("save_article_and_assets_api").map((c) => (c.args!.article as Article).id)).toEqual([1, 0, 3]);
    expect(cms.blogData.articles).toEqual([]);
    expect(cms.blogUrl).toBe("https://fresh.your-subdomain.workers.dev");
  });

  it("opens with no article active when the remembered article no longer exists", async () => {
    storage.setItem("cf_is_editing_blog", "true");
    storage.setItem("cf_active_article_id_blog", "99");
    storage.setItem("cf_article_type_blog", "1");
    bridge
      .answer("load_project_metadata_api", { site_title: "Blog", project_id: 7, custom_site_data_json: '{"A":"b"}' })
      .answer("query_project_data_api", [{ id: 1, slug: "a1", title: "T1", date: 0, status: 1, article_type: 1 }])
      .answer("get_deployed_statuses_api", { "1": 1 });
    const cms = new CmsStore();
    await cms.selectProject("blog");
    expect(cms.status).toBe("");
    expect([cms.editor.activeArticleId, cms.isEditing]).toEqual([-1, false]);
    expect(cms.blogData.custom_site_data).toMatchObject({ A: "b", FONT_LOAD_LINK: "" });
    expect(cms.blogData.custom_site_data.SITE_BODY_FONT).toContain("BlinkMacSystemFont");
    expect(cms.activeTaxonomies.map((t) => t.id)).toEqual(["tag", "category"]);
    expect(bridge.named("get_article_details_with_assets_api")).toEqual([]);
  });

  it("reports a failing step behind its prefix and still selects the site", async () => {
    bridge.fail("initialize_project_database_api", "database is locked");
    const cms = new CmsStore();
    await cms.selectProject("blog");
    expect(cms.status).toBe("⚠️ Error loading project: database is locked");
    expect(cms.selectedProjectName).toBe("blog");
  });

  it("reads the site's stored parts together once its database is prepared", async () => {
    let askedBeforeTheMetadataCame: string[] = [];
    bridge
      .answer("initialize_project_database_api", () => {
        if (bridge.calls.length > 1) throw "read before the database was prepared";
        return new Promise((resolve) => setTimeout(() => resolve(null), 0));
      })
      .answer("load_project_metadata_api", () => new Promise((resolve) => setTimeout(() => {
        askedBeforeTheMetadataCame = bridge.calls.map((c) => c.cmd);
        resolve({ site_title: "Blog", project_id: 7 });
      }, 0)));
    const cms = new CmsStore();
    await cms.selectProject("blog");
    expect(cms.status).toBe("");
    expect(askedBeforeTheMetadataCame).toEqual([
      "initialize_project_database_api", "load_project_metadata_api", "load_article_layout_api",
      "load_project_editor_config_api", "get_deployed_statuses_api", "query_project_data_api",
    ]);
  });

  it("reads the list's first page while the site opens, for the list's first showing only", async () => {
    bridge.answer("load_project_metadata_api", { site_title: "Blog", project_id: 1 });
    const reads: string[] = [];
    const open = (tab: string | null) => {
      if (tab) storage.setItem("cf_active_tab_blog", tab); else storage.removeItem("cf_active_tab_blog");
      storage.setItem("cf_last_sub_tab_blog", "drafts");
      const cms = new CmsStore();
      cms.services.fetchArticlesCount = async (site, type, status) => (reads.push(`count ${site} ${type} ${status}`), 11);
      cms.services.fetchArticlesPaged = async (site, type, status, limit, page) => (reads.push(`page ${page}`), [article(3)]);
      return cms;
    };
    const cms = open(null);
    await cms.selectProject("blog");
    expect(reads).toEqual(["count blog 1 0", "page 1"]);
    await cms.restoreDashboardTabs();
    expect([reads.length, cms.pages.subTab, cms.pages.articlesList.map((a) => a.id), cms.pages.totalPages]).toEqual([2, "drafts", [3], 2]);
    await cms.pages.loadArticlesPage(1);
    expect(reads.length).toBe(4);
    // Opened on another tab, nothing is read early, and a later first page is read afresh.
    reads.length = 0;
    const onLayout = open("layout");
    await onLayout.selectProject("blog");
    await onLayout.restoreDashboardTabs();
    expect(reads).toEqual([]);
    await onLayout.changeTab("list");
    expect(reads).toEqual(["count blog 1 0", "page 1"]);
  });

  it("runs the session steps in order and overlays the stored site layout", async () => {
    const stored = { columns: [{ width: "1fr", rows: [["article-body-1"]], blocks: [] }], site_max_width: 900, custom_theme: "blog2" };
    bridge
      .answer("load_project_metadata_api", { site_title: "Blog", project_id: 7, account_id: "acc" })
      .answer("load_article_layout_api", JSON.stringify(stored))
      .answer("load_project_editor_config_api", '{"fontSize":18}')
      .answer("query_project_data_api", [{ id: 1, slug: "a1", title: "T1", date: 0, status: 1, article_type: 1 }]);
    const cms = new CmsStore();
    cms.session.manualSubdomain = "me";
    await cms.selectProject("blog");
    expect(bridge.calls.map((c) => c.cmd)).toEqual([
      "initialize_project_database_api", "load_project_metadata_api", "load_article_layout_api",
      "load_project_editor_config_api", "get_deployed_statuses_api", "query_project_data_api",
    ]);
    expect(bridge.named("load_article_layout_api")[0].args).toEqual({ projectName: "blog", articleId: -1 });
    expect(bridge.named("get_deployed_statuses_api")[0].args).toEqual({ name: "blog" });
    expect([cms.blogData.layout?.site_max_width, cms.blogData.layout?.custom_theme, cms.blogData.layout?.columns.length]).toEqual([900, "blog2", 1]);
    expect(cms.blogData.layout?.header_rows?.length).toBeGreaterThan(0);
    expect(cms.editorConfig).toEqual({ fontSize: 18, lineHeight: 1.75, fontId: "default" });
    expect(cms.blogUrl).toBe("https://blog.me.workers.dev");
    expect([cms.blogData.account_id, cms.blogData.project_id, cms.blogData.articles.length]).toEqual(["acc", 7, 1]);
  });

  it("opens a site without an error while optional commands are not built", async () => {
    const notBuilt = (cmd: string) => bridge.answer(cmd, () => { throw `ERR_NOT_BUILT: ${cmd}`; });
    bridge.answer("load_project_metadata_api", { site_title: "Blog", project_id: 1 });
    for (const cmd of ["get_deployed_statuses_api", "query_project_data_api", "load_article_layout_api"]) notBuilt(cmd);
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const cms = new CmsStore();
    await cms.selectProject("blog");
    warn.mockRestore();
    expect([cms.status, cms.selectedProjectName, cms.deployedStatuses]).toEqual(["", "blog", {}]);
  });

  it("holds the site's article index, without bodies or templates, in id order", async () => {
    const row = (id: number, type: number, status = 1) => ({ id, slug: `a${id}`, title: `T${id}`, date: 1_700_000_000, status, article_type: type });
    bridge
      .answer("load_project_metadata_api", { site_title: "Blog", project_id: 1 })
      .answer("query_project_data_api", [row(12, 1, 0), row(0, 0), row(30, 3), row(5, 2)]);
    const cms = new CmsStore();
    await cms.selectProject("blog");
    expect(bridge.named("get_project_build_data_api")).toEqual([]);
    expect(bridge.named("query_project_data_api")[0].args).toMatchObject({ projectName: "blog", tableName: "articles" });
    expect(cms.blogData.articles).toEqual([
      { id: 0, slug: "a0", title: "T0", date: storedDateText(1_700_000_000), status: 1, article_type: 0, index_only: true },
      { id: 5, slug: "a5", title: "T5", date: storedDateText(1_700_000_000), status: 1, article_type: 2, index_only: true },
      { id: 12, slug: "a12", title: "T12", date: storedDateText(1_700_000_000), status: 0, article_type: 1, index_only: true },
    ]);
  });

  it("reads the index from the whole article table when the index query fails, and says so when that fails too", async () => {
    const row = (id: number, type: number) => ({ id, slug: `a${id}`, title: `T${id}`, content: "<p>body</p>", date: 0, status: 1, article_type: type });
    bridge.answer("load_project_metadata_api", { site_title: "Blog", project_id: 1 }).fail("query_project_data_api", "no such column: slug")
      .answer("get_local_db_table_data", { rows: [row(7, 1), row(0, 0), row(9, 3)] });
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const cms = new CmsStore();
    await cms.selectProject("blog");
    expect(bridge.named("get_local_db_table_data")[0].args).toMatchObject({ name: "blog", tableName: "articles", dbType: "local" });
    expect(cms.blogData.articles.map((a) => [a.id, a.index_only, "content" in a])).toEqual([[0, true, false], [7, true, false]]);
    expect(cms.status).toBe("");
    bridge.fail("get_local_db_table_data", "database disk image is malformed");
    await cms.selectProject("blog");
    warn.mockRestore();
    error.mockRestore();
    expect([cms.blogData.articles, cms.status, cms.selectedProjectName]).toEqual([[], "⚠️ Error loading project: database disk image is malformed", "blog"]);
  });

  it("reads the articles with the fallback loader when the index fails", async () => {
    bridge.answer("load_project_metadata_api", { site_title: "Blog", project_id: 1 }).fail("query_project_data_api", "boom");
    const cms = new CmsStore();
    cms.services.fetchAllArticles = async () => [article(5)];
    await cms.selectProject("blog");
    expect(cms.blogData.articles.map((a) => a.id)).toEqual([5]);
  });
});

describe("editor", () => {
  it("refuses to delete the home page", async () => {
    const cms = openStore();
    cms.blogData.articles = [article(0, 0, { slug: "" })];
    cms.editor.articleType = 0;
    await cms.editor.deleteArticle(0);
    expect(cms.status).toBe("Homepage cannot be deleted.");
    expect(cms.blogData.articles).toHaveLength(1);
    expect(bridge.named("delete_article_api")).toEqual([]);
  });

  it("creates a fixed page above the highest id of any type, without sidebar", async () => {
    const cms = openStore();
    cms.services.saveSiteData = async () => {};
    cms.blogData.articles = [article(4, 1), article(9, 3)];
    bridge.answer("get_article_details_with_assets_api", null);
    await cms.editor.initiateNewArticle(2);
    const created = bridge.named("save_article_and_assets_api")[0].args!.article as Article;
    expect(created).toMatchObject({ id: 10, title: "New Page", article_type: 2, show_sidebar: false, status: 0, taxonomies: { tag: [] } });
    expect(created.slug).toMatch(/^[0-9a-z]{8}$/);
    expect(bridge.named("get_article_details_with_assets_api")[0].args).toEqual({ projectName: "blog", articleId: 10, articleType: 2 });
  });

  it.each([
    ["a template only the database holds", [{ id: 4 }, { id: 15 }], [article(4)], 16],
    ["an unsaved article above the database", [{ id: 2 }], [article(2), article(7)], 8],
    ["an empty site", [], [], 0],
  ])("numbers a new post one above %s", async (_case, rows, held, expected) => {
    const cms = openStore();
    cms.services.saveSiteData = async () => {};
    cms.blogData.articles = held;
    bridge.answer("query_project_data_api", rows);
    await cms.editor.initiateNewArticle(1);
    expect(bridge.named("query_project_data_api")[0].args).toEqual({ projectName: "blog", tableName: "articles", selectColumns: ["id"] });
    expect((bridge.named("save_article_and_assets_api")[0].args!.article as Article).id).toBe(expected);
  });

  it("creates nothing when the stored ids cannot be read", async () => {
    const cms = openStore();
    cms.blogData.articles = [article(1)];
    bridge.fail("query_project_data_api", "database is locked");
    await expect(cms.editor.initiateNewArticle(1)).rejects.toMatch("database is locked");
    expect(bridge.named("save_article_and_assets_api")).toEqual([]);
    expect(cms.blogData.articles).toEqual([article(1)]);
  });

  it("dates a new post by the local calendar, not by Greenwich", async () => {
    const zone = process.env.TZ;
    process.env.TZ = "Asia/Tokyo";
    vi.useFakeTimers({ now: new Date("2026-03-04T20:00:00Z"), toFake: ["Date"] });
    try {
      const cms = openStore();
      cms.services.saveSiteData = async () => {};
      await cms.editor.initiateNewArticle(1);
      expect((bridge.named("save_article_and_assets_api")[0].args!.article as Article).date).toBe("2026-03-05");
    } finally {
      vi.useRealTimers();
      if (zone === undefined) delete process.env.TZ;
      else process.env.TZ = zone;
    }
  });

  it("fails a merge without a matching stored article and changes nothing", async () => {
    const cms = openStore();
    cms.blogData.articles = [article(1)];
    cms.editor.activeArticleId = 2;
    await expect(cms.editor.saveArticleTemporarily({})).rejects.toThrow();
    expect(cms.blogData.articles).toEqual([article(1)]);
  });

  it("moves background lists out of the taxonomies when merging", async () => {
    const cms = openStore();
    cms.services.saveSiteData = async () => {};
    cms.blogData.articles = [article(1)];
    cms.editor.activeArticleId = 1;
    await cms.editor.saveArticleTemporarily({ taxonomies: { tag: ["a"], bg_image: ["url(0123456789abcdef.webp)"], bg_size: ["contain"] } });
    const merged = cms.blogData.articles[0];
    expect([merged.bg_image, merged.bg_size, merged.taxonomies]).toEqual(["0123456789abcdef", "contain", { tag: ["a"] }]);
    expect(cms.status).toBe("Saved temporarily.");
  });

  it.each([
    ["seconds and milliseconds of one instant", 1767225600, 1767225600000],
  ])("gives the same date text for %s", (_n, seconds, ms) => {
    expect(storedDateText(seconds)).toBe(storedDateText(ms));
    expect(storedDateText(seconds)).toMatch(/^\d{4}-\d{2}-\d{2}$/);
  });

  it.each([[0], [-5], ["abc"], [null], [undefined]])("gives no date for %s", (value) => {
    expect(storedDateText(value)).toBe("");
  });

  it("keeps unsaved copies per site and article, and ignores them without a site", () => {
    const cms = openStore();
    cms.editor.saveBackup(3, { title: "draft" });
    expect(cms.editor.loadBackup(3)).toMatchObject({ article: { title: "draft" } });
    storage.setItem("cf_backup_blog_4", "{not json");
    expect(cms.editor.loadBackup(4)).toBeNull();
    cms.editor.clearBackup(3);
    expect(cms.editor.loadBackup(3)).toBeNull();
    cms.selectedProjectName = "";
    cms.editor.saveBackup(5, {});
    expect(storage.getItem("cf_backup__5")).toBeNull();
  });
});

describe("publishing", () => {
  it("shows the demo refusal and calls no command for the demo account", async () => {
    const cms = openStore();
    cms.session.selectedAccountId = "demo-user";
    const publish = vi.fn();
    await new SitePublisher(cms, publish).deploy();
    expect(modal.visible).toBe(true);
    expect(modal.title).toBe("Demo Mode Limitation");
    expect(publish).not.toHaveBeenCalled();
    expect(bridge.calls).toEqual([]);
    modal.hide();
  });

  // A publish that left an image out is a success: the dialog says the site is
  // live and names each post and image left out; a title is text, never markup.
  it("names the images a publish left out under the success", async () => {
    const cms = openStore();
    const imagesLeftOut = [
      { articleId: 4, title: "<b>Harbour</b> at dawn", slug: "harbour", hash: "ffffffffffffffff" },
      { articleId: 5, title: " ", slug: "untitled", hash: "eeeeeeeeeeeeeeee" },
    ];
    await new SitePublisher(cms, async () => ({ url: "https://blog.test", status: "Published", summary: null, imagesLeftOut })).deploy();
    expect([modal.title, modal.html]).toEqual([translations.en.MSG_DEPLOY_SUCCESS_ALERT, true]);
    expect(modal.message.startsWith(translations.en.MSG_DEPLOY_SUCCESS_ALERT_BODY)).toBe(true);
    expect([...modal.message.matchAll(/<li class="tl-left-out-image"[^>]*>([^<]*)<\/li>/g)].map((m) => m[1])).toEqual([
      `"&lt;b&gt;Harbour&lt;/b&gt; at dawn": image ffffffffffffffff`,
      `"${translations.en.LABEL_NO_TITLE}": image eeeeeeeeeeeeeeee`,
    ]);
    modal.hide();
    await new SitePublisher(cms, async () => ({ url: "https://blog.test", status: "Published", summary: null, imagesLeftOut: [] })).deploy();
    expect(modal.message).toBe(translations.en.MSG_DEPLOY_SUCCESS_ALERT_BODY);
    modal.hide();
  });

  it("shows a failure as text and passes it on", async () => {
    const cms = openStore();
    const publisher = new SitePublisher(cms, async () => { throw "<img src=x onerror=alert(1)>"; });
    await expect(publisher.deploy()).rejects.toBe("<img src=x onerror=alert(1)>");
    expect(cms.status).toBe("Publishing error: <img src=x onerror=alert(1)>");
    expect([modal.title, modal.html, modal.errorBlock]).toEqual(["Publish Error", false, true]);
    expect(cms.deploying).toBe(false);
    modal.hide();
  });

  it("keeps a running publish's start until it ends, so that a start after it was cut off can say so once", async () => {
    const cms = openStore();
    let during: unknown = "never read";
    await new SitePublisher(cms, async () => {
      during = takeUnfinishedPublish();
      publishStarted("blog", 1_000);
      return { url: "https://blog.test", status: "Published", summary: null };
    }).deploy();
    modal.hide();
    expect(during).toMatchObject({ site: "blog" });
    expect(takeUnfinishedPublish()).toBeNull();
    publishStarted("blog", 1_000);
    expect(takeUnfinishedPublish()).toEqual({ site: "blog", started: 1_000 });
    expect(takeUnfinishedPublish()).toBeNull();
  });

  it.each([
    ["ends", async () => ({ url: "https://blog.test", status: "Published", summary: null })],
    ["fails", async () => { throw new Error("Deployment error: the upload failed"); }],
  ])("asks before the window closes while a publish runs, and no longer once it %s", async (_end, outcome) => {
    const cms = openStore();
    let during: unknown[] = [];
    await new SitePublisher(cms, async () => {
      during = bridge.named("ask_before_closing_window").map((c) => c.args);
      return outcome();
    }).deploy().catch(() => {});
    modal.hide();
    expect(during).toEqual([{ question: translations.en.CONFIRM_CLOSE_DURING_PUBLISH, confirmLabel: translations.en.BTN_CLOSE, cancelLabel: translations.en.BTN_CANCEL }]);
    expect(bridge.named("ask_before_closing_window").at(-1)?.args).toEqual({ question: null, confirmLabel: "", cancelLabel: "" });
  });

  // WebKit's stack holds only the frames, Chromium's starts with the message:
  // either way the dialog says the message, with the frames folded below.
  it.each([
    ["WebKit", "rt@app://localhost/assets/index-1.js:2:331\nasync*deploy@app://localhost/assets/index-1.js:9:12"],
    ["Chromium", "Error: Deployment error: the upload failed\n    at rt (app://localhost/assets/index-1.js:2:331)"],
  ])("shows a %s failure's message with its stack folded", async (_engine, stack) => {
    const cms = openStore();
    const failure = new Error("Deployment error: the upload failed");
    failure.stack = stack;
    await expect(new SitePublisher(cms, async () => { throw failure; }).deploy()).rejects.toBe(failure);
    expect(modal.message).toBe("Deployment error: the upload failed");
    expect(modal.details).toMatch(/^(rt@|at rt )/);
    expect(modal.details).not.toContain("Deployment error");
    modal.hide();
  });
});

describe("session", () => {
  it("sorts local sites into running and local-only, and cloud Workers without a local site", () => {
    const cms = new CmsStore();
    cms.session.selectedAccountId = "acc";
    cms.session.allLocalProjects = [
      { name: "live", account_id: "acc" }, { name: "gone", account_id: "acc" }, { name: "other", account_id: "zzz" }, { name: "none" },
    ];
    cms.session.cloudWorkers = [{ id: "live" }, { id: "cloud-only" }];
    cms.session.filterProjectsByAccount();
    expect(cms.session.workers.map((w) => w.id)).toEqual(["live"]);
    expect(cms.session.localGarbage.map((w) => w.id)).toEqual(["gone", "other", "none"]);
    expect(cms.session.cloudOnly).toEqual([{ id: "cloud-only" }]);
  });

  it.each([
    ["my-sub", "my-sub"],
    ["Forbidden", null],
    ["has space", null],
    ["error-page", null],
  ])("keeps a cached subdomain %s only when well formed", (value, kept) => {
    const cms = new CmsStore();
    storage.setItem("cf_subdomain", value);
    cms.session.cleanCache();
    expect(storage.getItem("cf_subdomain")).toBe(kept);
  });

  it("loads the Workers of an account, remembers them and sorts the sites", async () => {
    bridge.answer("get_cloudflare_workers", [{ id: "live" }]);
    const cms = new CmsStore();
    cms.session.selectedAccountId = "acc";
    cms.session.allLocalProjects = [{ name: "live", account_id: "acc" }, { name: "local", account_id: "acc" }];
    expect(await cms.session.loadWorkers("token", "acc")).toEqual([{ id: "live" }]);
    expect(bridge.named("get_cloudflare_workers")[0].args).toEqual({ token: "token", accountId: "acc" });
    expect(storage.getItem("cf_cloud_workers_acc")).toBe('[{"id":"live"}]');
    expect([cms.session.workers.map((w) => w.id), cms.session.localGarbage.map((w) => w.id)]).toEqual([["live"], ["local"]]);
  });

  it("asks for the configuration, the templates and the local sites together, and survives each failing", async () => {
    let askedBeforeTheConfigurationCame: string[] = [];
    bridge.answer("load_system_config_command", () => new Promise((resolve) => setTimeout(() => {
      askedBeforeTheConfigurationCame = bridge.calls.map((c) => c.cmd);
      resolve({ lang: "en" });
    }, 0))).answer("get_custom_templates", ["mine"]).answer("get_local_projects", [{ name: "a" }]);
    const cms = new CmsStore();
    await cms.session.init();
    expect(askedBeforeTheConfigurationCame).toEqual(["load_system_config_command", "get_custom_templates", "get_local_projects"]);
    expect([cms.templatesList, cms.session.allLocalProjects.map((p) => p.name)]).toEqual([["mine"], ["a"]]);
    bridge.fail("load_system_config_command", "unreadable").fail("get_custom_templates", "no").fail("get_local_projects", "locked");
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const other = new CmsStore();
    await other.session.init();
    error.mockRestore();
    expect([other.templatesList, other.session.allLocalProjects, other.session.loadingInit]).toEqual([["wp-like"], [], false]);
  });

  it("reopens the remembered site when it is still a local site, and forgets it otherwise", async () => {
    bridge.answer("load_system_config_command", { lang: "en" }).answer("get_local_projects", [{ name: "kept" }]).answer("load_project_metadata_api", { site_title: "K", project_id: 1 });
    storage.setItem("cf_selected_project_name", "kept");
    const cms = new CmsStore();
    await cms.session.init();
    expect([cms.selectedProjectName, cms.session.loadingInit]).toEqual(["kept", false]);
    storage.setItem("cf_selected_project_name", "vanished");
    const other = new CmsStore();
    await other.session.init();
    expect(other.selectedProjectName).toBe("");
    expect(storage.getItem("cf_selected_project_name")).toBeNull();
  });
});

describe("templates", () => {
  const tables = (custom: unknown[], blocks: unknown[]) => (args: Record<string, unknown> | undefined) =>
    ({ columns: [], rows: args?.tableName === "custom_templates" ? custom : blocks });

  it("caches built-in and stored templates, drops cached preset panels and synchronises the list", async () => {
    bridge.answer("get_local_db_table_data", tables([{ id: "mine", name: "Mine", html: "<p>m</p>" }, { id: "wp-like", html: "<p>shadow</p>" }], [{ id: "userblock-x", html_template: "<div>x</div>" }]));
    storage.setItem("cf_preset_ui_toc-1", "<div>");
    storage.setItem("cf_subdomain", "kept");
    const cms = new CmsStore();
    await cms.loadAllTemplates();
    expect(cms.isCacheLoaded).toBe(true);
    expect(cms.templatesCache["mine.html"]).toBe("<p>m</p>");
    expect(cms.templatesCache["userblock-x.html"]).toBe("<div>x</div>");
    expect(cms.templatesCache["wp-like.html"]).not.toBe("<p>shadow</p>");
    expect(bridge.named("get_local_db_table_data")[0].args).toEqual({ name: "global", tableName: "custom_templates", dbType: "global", limit: null, offset: null });
    const synced = bridge.named("sync_internal_templates_to_db")[0].args!.templates as { id: string; template_type: string }[];
    expect(synced.find((t) => t.id === "article-body")?.template_type).toBe("block");
    expect(synced.find((t) => t.id === "mine")?.template_type).toBe("theme");
    expect([storage.getItem("cf_preset_ui_toc-1"), storage.getItem("cf_subdomain")]).toEqual([null, "kept"]);
  });

  it("puts a failed synchronisation into the status line", async () => {
    bridge.answer("get_local_db_table_data", tables([], [])).fail("sync_internal_templates_to_db", "database is locked");
    const cms = new CmsStore();
    await cms.loadAllTemplates();
    expect(cms.status).toContain("database is locked");
  });
});

describe("local copy of a site without a Worker", () => {
  afterEach(() => vi.unstubAllGlobals());

  it.each([
    ["deletes after the confirmation and reloads the local sites", true, [{ name: "old" }], 1],
    ["does nothing when the user cancels", false, [], 0],
  ])("%s", async (_name, answer, deleted, reloads) => {
    const asked = vi.fn(() => answer);
    vi.stubGlobal("confirm", asked);
    bridge.answer("get_local_projects", []);
    const cms = new CmsStore();
    await cms.deleteLocalGarbageOnly("old");
    expect(asked.mock.calls[0]).toEqual(["Delete unused local files for 'old' from PC? This cannot be undone."]);
    expect(bridge.named("delete_local_project_only").map((c) => c.args)).toEqual(deleted);
    expect(bridge.named("get_local_projects").length > 0).toBe(reloads > 0);
  });

  it("fails behind the deletion prefix and keeps the list when the backend refuses", async () => {
    vi.stubGlobal("confirm", () => true);
    bridge.fail("delete_local_project_only", "ERR_PROJECT_NOT_FOUND: old");
    const cms = new CmsStore();
    await expect(cms.deleteLocalGarbageOnly("old")).rejects.toBe("Deletion error: ERR_PROJECT_NOT_FOUND: old");
    expect(bridge.named("get_local_projects")).toEqual([]);
  });
});

describe("system configuration updates", () => {
  /** The backend's configuration file: reads answer a copy of what the last write stored. */
  function storedConfig(initial: Record<string, unknown>) {
    let stored = { ...initial };
    bridge
      .answer("load_system_config_command", () => ({ ...stored }))
      .answer("save_system_config_command", (args) => void (stored = { ...(args!.cfg as Record<string, unknown>) }))
      .answer("get_local_projects", []);
    return () => stored;
  }

  const settle = async () => {
    for (let i = 0; i < 20; i++) await Promise.resolve();
  };

  // Each pair is asked for in one go, as two quick clicks do; both changes must survive.
  it.each([
    {
      name: "the font size, then the language",
      act: async (cms: CmsStore, trans: { setLanguage(lang: string): Promise<void> }) => {
        cms.appearance.fontSize = "large";
        await trans.setLanguage("ja");
      },
      expected: { font_size: "large", lang: "ja" },
    },
    {
      name: "the account and the button radius",
      act: async (cms: CmsStore) => {
        const accountChange = cms.session.handleAccountChange("second");
        cms.appearance.buttonRadius = "round";
        await accountChange;
      },
      expected: { button_radius: "round", selected_account_id: "second" },
    },
    {
      name: "the colour and the radius",
      act: async (cms: CmsStore) => {
        cms.appearance.themeColor = "orange";
        cms.appearance.buttonRadius = "sharp";
      },
      expected: { theme_color: "orange", button_radius: "sharp" },
    },
  ])("keeps both of two quick changes: $name", async ({ act, expected }) => {
    const config = storedConfig({ lang: "en", theme_color: "wordpress", button_radius: "soft", font_size: "normal", selected_account_id: "first" });
    const { trans } = await import("../../src/lib/trans.svelte");
    const cms = new CmsStore();
    await act(cms, trans);
    await settle();
    expect(config()).toMatchObject(expected);
    trans.lang = "en";
  });
});

describe("the status line after a language switch", () => {
  afterEach(() => {
    trans.lang = "en";
    modal.hide();
  });

  const { en, ja } = translations;
  // Each case sets the line in English through the real step, then the
  // language changes: catalogue texts are shown again in Japanese, while the
  // backend's own words stay as they came.
  it.each<[string, (cms: CmsStore) => Promise<unknown>, (table: Record<string, string>) => string]>([
    ["a temporary save", async (cms) => {
      cms.services.saveSiteData = async () => {};
      cms.blogData.articles = [article(1)];
      cms.editor.activeArticleId = 1;
      await cms.editor.saveArticleTemporarily({});
    }, (table) => table.SAVED_TEMPORARILY],
    ["a viewed generation, with its time", async (cms) => {
      vi.stubGlobal("alert", () => {});
      bridge.answer("load_blog_index_from_backup_api", { project_id: 5, site_title: "Old", custom_site_data: {}, articles: [] });
      await browseGeneration(cms, "blog", "20250101_120000");
    }, (table) => table.LABEL_TIME_TRAVEL_BROWSE_ONLY.replace("{ts}", "20250101_120000")],
    ["a failed publish keeps the backend's message", async (cms) => {
      await new SitePublisher(cms, async () => { throw new Error("ERR_WRANGLER_DEPLOY: quota"); }).deploy().catch(() => {});
    }, (table) => `${table.DEPLOY_ERROR_PREFIX}ERR_WRANGLER_DEPLOY: quota`],
    ["a finished publish keeps its seconds", async (cms) => {
      await new SitePublisher(cms, async () => ({ url: "https://blog.me.workers.dev", status: [{ key: "DEPLOY_COMPLETE" }, " (1.5s)"], summary: null })).deploy();
    }, (table) => `${table.DEPLOY_COMPLETE} (1.5s)`],
    ["a site that could not be read keeps the database's words", async (cms) => {
      bridge.fail("initialize_project_database_api", "database is locked");
      await cms.selectProject("blog");
    }, (table) => `${table.ALERT_PROJECT_LOAD_ERROR_PREFIX}database is locked`],
  ])("%s", async (_case, act, expected) => {
    const cms = openStore();
    await act(cms);
    expect(cms.status).toBe(expected(en));
    trans.lang = "ja";
    expect(cms.status).toBe(expected(ja));
    expect(expected(ja)).not.toBe(expected(en));
  });

  it("shows free text as it is in either language", () => {
    const cms = openStore();
    cms.status = "[Templates] Loading or synchronising templates failed: disk full";
    trans.lang = "ja";
    expect(cms.status).toBe("[Templates] Loading or synchronising templates failed: disk full");
  });
});
