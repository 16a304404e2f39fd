import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CmsStore } from "../../src/stores/cms.svelte";
import { SitePublisher } from "../../src/workflows/dashboardPublish";
import { installBridge, installStorage, type FakeBridge } from "./fakes";
import type { Article } from "../../src/lib/types";
import { bodyDiffText, calculateDiff, compactBody, lineDiff } from "../../src/editor/diff";
import { collapseTagBreaks, prettyPrintHtml } from "../../src/editor/prettyPrint";
import { addTerm, cleanSlug, excerptFromAnswer, publicSlugClashes, publishableWithoutClash, slugOwner, termFromInput } from "../../src/editor/sidebarRules";
import { SaveKeyGuard, isSaveKey } from "../../src/editor/editorState";
import { listDateText, listRow, typeMatches } from "../../src/editor/articleLoaders";
import { deleteArticlesInTurn, saveStatusesInTurn } from "../../src/editor/batch";
import { linkCard, mediaTag, plainLink } from "../../src/editor/insertions";
import { editorUiOf, fillTranslations, stripEditorUi } from "../../src/editor/contentForms";
import { textOf } from "../../src/lib/i18n/catalogue";
import { readToolbarMessage, TOOLBAR_MAX_HEIGHT } from "../../src/editor/presetToolbarFrame";
import { readFileSync } from "node:fs";
import { modal } from "../../src/lib/modal.svelte";
import { articleEditorHost, articleListHost, articleSettingsHost } from "../../src/app/articlesHosts";
import { ArticleSettingsState } from "../../src/components/articles/articleSettings.svelte";
import { ArticleListState } from "../../src/components/articles/articleList.svelte";
import { toast } from "../../src/lib/toast.svelte";
import { trans } from "../../src/lib/trans.svelte";
import { ArticleEditorState } from "../../src/components/articles/articleEditor.svelte";

let bridge: FakeBridge;
let storage: Storage;

const article = (id: number, fields: Partial<Article> = {}): Article =>
  ({ id, slug: `a${id}`, title: `T${id}`, content: "<p>x</p>", status: 1, article_type: 1, ...fields });

function storeWithOpenArticle(): CmsStore {
  const cms = new CmsStore();
  cms.selectedProjectName = "blog";
  cms.blogData.articles = [article(0, { slug: "", article_type: 0 }), article(7)];
  cms.editor.activeArticleId = 7;
  cms.editor.articleType = 1;
  storage.setItem("cf_active_article_id", "7");
  return cms;
}

beforeEach(() => {
  storage = installStorage();
  bridge = installBridge();
});
afterEach(() => {
  vi.unstubAllGlobals();
});

describe("saves of one article", () => {
  it("apply in the order they were sent: a save waits for the one in flight", async () => {
    const cms = storeWithOpenArticle();
    const log = vi.spyOn(console, "log").mockImplementation(() => {});
    const order: string[] = [];
    let releaseFirst: () => void = () => {};
    bridge.answer("save_article_and_assets_api", (args) => {
      const content = (args!.article as Article).content;
      order.push(`start ${content}`);
      if (content === "large") return new Promise<void>((ok) => (releaseFirst = () => { order.push("commit large"); ok(); }));
      order.push(`commit ${content}`);
      return null;
    });
    cms.blogData.articles[1].content = "large";
    const first = cms.saveBlogDataNow();
    await vi.waitFor(() => expect(order).toEqual(["start large"]));
    cms.blogData.articles = cms.blogData.articles.map((a) => (a.id === 7 ? { ...a, content: "small" } : a));
    const second = cms.saveBlogDataNow();
    await new Promise((ok) => setTimeout(ok, 10));
    expect(order).toEqual(["start large"]);
    releaseFirst();
    await Promise.all([first, second]);
    expect(order).toEqual(["start large", "commit large", "start small", "commit small"]);
    log.mockRestore();
  });

  it("a publishing save replaces the held record with the live copy, leaving the record it read unchanged", async () => {
    // Views that follow the site's article list see a new list only when it is replaced.
    const cms = storeWithOpenArticle();
    const held = cms.blogData.articles[1];
    cms.editor.editedContent = "<p>live</p>";
    await cms.editor.saveArticle(cms.editor, true);
    expect(held.published_content).toBeUndefined();
    expect([cms.blogData.articles[1].published_content, cms.blogData.articles[1].status]).toEqual(["<p>live</p>", 1]);
    expect(cms.blogData.articles[1]).not.toBe(held);
  });

  it("a failed save is reported to the editor and keeps the draft and the last saved copy", async () => {
    const cms = storeWithOpenArticle();
    cms.editor.originalArticle = article(7);
    storage.setItem("cf_backup_blog_7", "{\"article\":{}}");
    bridge.fail("save_article_and_assets_api", "database is locked");
    cms.editor.editedContent = "<p>new</p>";
    const spy = vi.spyOn(console, "error").mockImplementation(() => {});
    await expect(cms.editor.saveArticle(cms.editor, false)).rejects.toBe("database is locked");
    spy.mockRestore();
    expect(storage.getItem("cf_backup_blog_7")).not.toBeNull();
    expect(cms.editor.originalArticle?.content).toBe("<p>x</p>");
    expect(cms.status).not.toBe(cms.shell.trans.t("SAVED_TEMPORARILY"));
  });
});

describe("opening an article", () => {
  it("takes the thumbnail variant names of the opened article, never those of the one before", async () => {
    const cms = storeWithOpenArticle();
    const stored: Record<number, Partial<Article>> = {
      7: { thumbnail_source: "0123456789abcdef", thumbnail_file_name_large: "0123456789abcdef_l.webp", thumbnail_file_name_small: "0123456789abcdef_s.webp" },
      8: {},
    };
    bridge.answer("get_article_details_with_assets_api", (args: Record<string, unknown> | undefined) => {
      const id = Number(args!.articleId);
      return { article: { id, slug: `a${id}`, title: `T${id}`, content: "<p>x</p>", status: 1, article_type: 1, ...stored[id] } };
    });
    const variants = () => [cms.editor.editedThumbnailFileNameLarge, cms.editor.editedThumbnailFileNameSmall];
    await cms.editor.setActiveArticle(7, 1);
    expect(variants()).toEqual(["0123456789abcdef_l.webp", "0123456789abcdef_s.webp"]);
    await cms.editor.setActiveArticle(8, 1);
    expect(variants()).toEqual([null, null]);
  });
});

describe("the editing area", () => {
  it("hears each loaded article as a copy, and only the area shown last takes requests", async () => {
    const cms = storeWithOpenArticle();
    bridge.answer("get_article_details_with_assets_api", { article: { id: 7, slug: "a7", title: "T7", content: "<p>stored</p>", status: 1, article_type: 1 } });
    const heard: string[] = [];
    const stop = cms.editor.area.onArticleLoaded((a) => { heard.push(`area ${a.content}`); a.content = "changed"; });
    cms.editor.area.onArticleLoaded((a) => heard.push(`page ${a.id}`));
    await cms.editor.setActiveArticle(7, 1);
    stop();
    await cms.editor.setActiveArticle(7, 1);
    expect(heard).toEqual(["area <p>stored</p>", "page 7", "page 7"]);
    expect(cms.editor.originalArticle?.content).toBe("<p>stored</p>");

    const shown: string[] = [];
    cms.editor.area.show("<p>nobody</p>");
    const detachOld = cms.editor.area.attach({ show: (h) => shown.push(`old ${h}`), insertHtml: () => {}, toggleSearch: () => {}, resetFontSizes: () => {} });
    cms.editor.area.attach({ show: (h) => shown.push(`new ${h}`), insertHtml: () => {}, toggleSearch: () => {}, resetFontSizes: () => {} });
    detachOld();
    cms.editor.area.show("<p>x</p>");
    expect(shown).toEqual(["new <p>x</p>"]);
  });
});

describe("the editor page's publishing", () => {
  // A publish from the editor follows the article's save: the site is built
  // from what was just written, so writing it again would only repeat it.
  it.each([
    ["Save & Publish", (page: ArticleEditorState) => page.deploy(), 1],
    ["unpublishing", (page: ArticleEditorState) => page.unpublish(), 0],
  ])("%s, then publishing now, writes the article once", async (_name, act, status) => {
    const cms = storeWithOpenArticle();
    const publish = vi.fn(async () => ({ url: "https://blog.test", status: "Published", summary: null }));
    bridge.answer("check_url_status", 200);
    const log = vi.spyOn(console, "log").mockImplementation(() => {});
    const page = new ArticleEditorState(articleEditorHost(cms, new SitePublisher(cms, publish)));
    await act(page);
    expect(modal.mode).toBe("deploy_choice");
    modal.onConfirm!();
    await vi.waitFor(() => expect(bridge.named("check_url_status")).toHaveLength(1));
    await vi.waitFor(() => expect(cms.pages.loadingArticles).toBe(false));
    log.mockRestore();
    modal.hide();
    expect(publish).toHaveBeenCalledTimes(1);
    const saves = bridge.named("save_article_and_assets_api").map((c) => (c.args!.article as Article).status);
    expect(saves).toEqual([status]);
  });
});

describe("files and drafts as a person meets them", () => {
  it("restores the local draft into the editor without saying it reached the live site", async () => {
    const { toast } = await import("../../src/lib/toast.svelte");
    const cms = storeWithOpenArticle();
    const page = new ArticleEditorState(articleEditorHost(cms));
    page.draft = { article: article(7, { title: "Draft title", content: "<p>draft</p>" }) } as ArticleEditorState["draft"];
    page.restoreDraft();
    expect([cms.editor.editedTitle, toast.message]).toEqual(["Draft title", trans.t("TOAST_DRAFT_RESTORED")]);
    expect(toast.message).not.toMatch(/live site|公開中/);
    expect(bridge.calls.filter((c) => /save|deploy|publish/.test(c.cmd))).toEqual([]);
  });

  it("brings back the sidebar's terms with the draft, and a discard takes them back to the stored ones", () => {
    const cms = storeWithOpenArticle();
    cms.blogData.articles = cms.blogData.articles.map((a) => (a.id === 7 ? { ...a, taxonomies: { tag: ["old"] } } : a));
    cms.editor.originalArticle = { ...article(7), taxonomies: { tag: ["old"] } };
    const page = new ArticleEditorState(articleEditorHost(cms));
    const terms = { tag: ["harbour"], category: ["walks"] };
    page.draft = { article: article(7, { taxonomies: terms, thumbnail_source: "0123456789abcdef" }), timestamp: 0 };
    page.restoreDraft();
    expect(page.active?.taxonomies).toEqual(terms);
    expect([cms.editor.editedTags, cms.editor.editedThumbnailSource]).toEqual(["harbour", "0123456789abcdef"]);
    page.draft = { article: article(7, { taxonomies: terms }), timestamp: 0 };
    page.discardDraft();
    expect(page.active?.taxonomies).toEqual({ tag: ["old"] });
  });

  it("keeps a draft that differs from the stored article only in its category", () => {
    const cms = storeWithOpenArticle();
    cms.editor.originalArticle = { ...article(7), taxonomies: { tag: [] } };
    cms.editor.saveBackup(7, { ...article(7), taxonomies: { tag: [], category: ["walks"] } });
    const page = new ArticleEditorState(articleEditorHost(cms));
    page.checkDraft(article(7));
    expect(page.showBanner).toBe(true);
  });

  it.each([
    ["ja", /（最終自動保存：2026\/12\/16 9:05:03）$/u],
    ["en", /\(Last auto-saved: 12\/16\/2026, 9:05:03\sAM\)$/u],
  ])("the draft banner in %s gives the draft's time in that language's date format", (lang, shown) => {
    const cms = storeWithOpenArticle();
    trans.lang = lang;
    const page = new ArticleEditorState(articleEditorHost(cms));
    page.draft = { article: article(7), timestamp: new Date(2026, 11, 16, 9, 5, 3).getTime() };
    try {
      expect(page.draftNotice).toMatch(shown);
    } finally {
      trans.lang = "en";
    }
  });

  it.each([
    ["a dialog closed without a choice is no failure", "No file selected", "", []],
    ["a real failure is still shown", "ERR_ACCESS_DENIED: /etc", "", ["Failed to import file: ERR_ACCESS_DENIED: /etc"]],
    ["a known refusal is said in words, its detail beside", "ERR_INVALID_EXTENSION: .exe", "", ["Failed to import file: This kind of file cannot be imported. (.exe)"]],
  ])("importing a chosen file: %s", async (_case, failure, answer, alerts) => {
    const { MediaService } = await import("../../src/media/mediaService.svelte");
    const shown: string[] = [];
    vi.stubGlobal("alert", (text: string) => shown.push(text));
    bridge.fail("add_media_asset_api", failure);
    const service = new MediaService();
    service.siteName = () => "blog";
    expect(await service.importFile()).toBe(answer);
    expect(shown).toEqual(alerts);
    vi.unstubAllGlobals();
  });

  it.each([
    ["en", "ERR_PATH_NOT_ALLOWED: /etc/shadow", "Failed to edit image: The program may not read or write this place. (/etc/shadow)"],
    ["ja", "ERR_PATH_NOT_ALLOWED: /etc/shadow", "画像を編集できませんでした：この場所は読み書きできません。 (/etc/shadow)"],
    ["ja", "Source image file not found: /tmp/gone.png", "画像を編集できませんでした：Source image file not found: /tmp/gone.png"],
  ])("a failed image edit in %s is said as the other media failures are, and answers no hash", async (lang, failure, alert) => {
    const { MediaService } = await import("../../src/media/mediaService.svelte");
    const shown: string[] = [];
    vi.stubGlobal("alert", (text: string) => shown.push(text));
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    bridge.fail("edit_image_api", failure);
    const service = new MediaService();
    service.siteName = () => "blog";
    trans.lang = lang;
    try {
      const request = { projectName: "blog", fileKey: "k", imagePath: "/p/a.png", crop: { x: 0, y: 0, width: 1, height: 1 }, resize: { width: null, height: null }, format: "webp" as const, quality: 80 };
      expect(await service.saveEdit(request)).toBeNull();
      expect(shown).toEqual([alert]);
      expect(bridge.named("edit_image_api").at(-1)?.args).toMatchObject({ isPreview: false });
    } finally {
      trans.lang = "en";
      error.mockRestore();
      vi.unstubAllGlobals();
    }
  });
});

describe("entries of the site's article index", () => {
  // The list holds the index of a large site without bodies: whatever writes
  // one of its entries first reads the stored article, so a save never
  // empties a body or drops its terms and layout.
  const stored = {
    id: 7, slug: "a7", title: "T7", content: "<p>stored body</p>", status: 1, article_type: 1,
    taxonomies: { tag: ["harbour"] }, use_custom_layout: 1, layouts_json: '{"site_max_width":700}',
  };
  const indexEntry = (fields: Partial<Article> = {}): Article =>
    ({ id: 7, slug: "a7", title: "T7", date: "", status: 1, article_type: 1, index_only: true, ...fields }) as Article;
  const written = () => bridge.named("save_article_and_assets_api").map((c) => c.args!.article as Article);

  it("are written whole by the site data save, the held fields over the stored ones", async () => {
    const cms = storeWithOpenArticle();
    cms.blogData.articles = [indexEntry({ status: 0 })];
    bridge.answer("get_article_details_with_assets_api", { article: stored, assets: [] }).answer("save_article_and_assets_api", null);
    const log = vi.spyOn(console, "log").mockImplementation(() => {});
    await cms.saveBlogDataNow();
    log.mockRestore();
    expect(bridge.named("get_article_details_with_assets_api")[0].args).toEqual({ projectName: "blog", articleId: 7, articleType: 1 });
    const [article] = written();
    expect([article.content, article.status, article.taxonomies, article.layout?.site_max_width]).toEqual(["<p>stored body</p>", 0, { tag: ["harbour"] }, 700]);
    expect("index_only" in article).toBe(false);
  });

  it("are not written at all when the stored article cannot be read", async () => {
    const cms = storeWithOpenArticle();
    cms.blogData.articles = [indexEntry()];
    bridge.answer("get_article_details_with_assets_api", { article: null });
    const spy = vi.spyOn(console, "error").mockImplementation(() => {});
    await expect(cms.saveBlogDataNow()).rejects.toThrow("Article 7 is not stored");
    spy.mockRestore();
    expect(written()).toEqual([]);
  });

  it("keep their stored bodies through a batch status change; a complete record is not read again", async () => {
    const cms = storeWithOpenArticle();
    bridge.answer("get_article_details_with_assets_api", { article: stored }).answer("save_article_and_assets_api", null);
    expect(await saveStatusesInTurn("blog", [indexEntry({ status: 0 }), article(8, { status: 0 })], cms.editor.completeArticle)).toEqual({ failure: "", notes: [] });
    expect(written().map((a) => [a.id, a.content, a.status])).toEqual([[7, "<p>stored body</p>", 0], [8, "<p>x</p>", 0]]);
    expect(bridge.named("get_article_details_with_assets_api")).toHaveLength(1);
  });
});

describe("the edited body", () => {
  it("is built from the editing area when read, once an edit, and a value set later wins over an edit", async () => {
    const cms = storeWithOpenArticle();
    bridge.answer("save_article_and_assets_api", () => null);
    let shown = "<p>x</p>";
    let builds = 0;
    const build = () => { builds += 1; return shown; };
    for (const key of "typed") {
      shown = shown.replace("</p>", `${key}</p>`);
      cms.editor.contentEdited(build);
    }
    expect(builds).toBe(0);
    await cms.editor.saveArticle(cms.editor, false);
    expect(builds).toBe(1);
    expect(cms.blogData.articles[1].content).toBe("<p>xtyped</p>");
    expect(cms.editor.originalArticle?.content).toBe("<p>xtyped</p>");
    cms.editor.contentEdited(build);
    cms.editor.editedContent = "<p>restored</p>";
    expect(cms.editor.editedContent).toBe("<p>restored</p>");
    expect(builds).toBe(1);
  });
});

describe("batch actions", () => {
  it("stop the status run at the first failed save and delete only what the backend deleted", async () => {
    bridge.answer("save_article_and_assets_api", (args) => {
      if ((args!.article as Article).id === 2) throw "disk full";
      return null;
    });
    const spy = vi.spyOn(console, "error").mockImplementation(() => {});
    expect(await saveStatusesInTurn("blog", [article(1), article(2), article(3)], async (a) => a)).toEqual({ failure: "disk full", notes: [] });
    expect(bridge.named("save_article_and_assets_api").map((c) => (c.args!.article as Article).id)).toEqual([1, 2]);
    bridge.answer("delete_article_api", (args) => {
      if (args!.articleId === 5) throw "locked";
      return null;
    });
    expect(await deleteArticlesInTurn("blog", [4, 5, 6])).toEqual({ deleted: [4, 6], failures: ["locked"] });
    spy.mockRestore();
  });
});

// The backend stored the post but could not make one image ready: a success
// with a note wherever a save runs, never a failure that keeps a draft.
describe("a save that left an image out", () => {
  const leftOut = "ERR_IMAGE_NOT_PREPARED:\npasted_00ab.jpg: Premature end of JPEG file";

  it("is stored for the editor: no draft is offered again, the dialog names the image in words", async () => {
    const cms = storeWithOpenArticle();
    bridge.answer("save_article_and_assets_api", () => { throw leftOut; });
    const spy = vi.spyOn(console, "error").mockImplementation(() => {});
    const page = new ArticleEditorState(articleEditorHost(cms));
    cms.editor.editedTitle = "Harbour";
    cms.editor.saveBackup(7, { ...article(7), title: "Harbour" });
    await page.save();
    spy.mockRestore();
    expect(cms.editor.loadBackup(7)).toBeNull();
    expect(cms.editor.originalArticle?.title).toBe("Harbour");
    page.checkDraft(cms.editor.originalArticle!);
    expect(page.showBanner).toBe(false);
    expect(modal.title).toBe(trans.t("ALERT_SAVED_WITHOUT_IMAGE"));
    expect(modal.message).toBe(`${trans.t("ERR_IMAGE_NOT_PREPARED")}\npasted_00ab.jpg: ${trans.t("IMAGE_CAUSE_CUT_OFF")}`);
    modal.hide();
  });

  it("is a made-public post for the list's batch: the run goes on, says so, and names the post and image", async () => {
    const cms = storeWithOpenArticle();
    cms.blogData.articles = [article(1, { status: 0, title: "Harbour" }), article(2, { status: 0 })];
    bridge.answer("save_article_and_assets_api", (args) => {
      if ((args!.article as Article).id === 1) throw leftOut;
      return null;
    }).answer("get_article_details_with_assets_api", (args) => ({ article: cms.blogData.articles.find((a) => a.id === args!.articleId) }));
    const list = new ArticleListState(articleListHost(cms));
    for (const id of [1, 2]) list.toggle(id, true);
    await list.batchStatus("blog", 1);
    expect(bridge.named("save_article_and_assets_api").map((c) => (c.args!.article as Article).id)).toEqual([1, 2]);
    expect(cms.blogData.articles.map((a) => a.status)).toEqual([1, 1]);
    expect([toast.visible, toast.message]).toEqual([true, trans.t("TOAST_BATCH_UPDATE_SUCCESS")]);
    expect(modal.title).toBe(trans.t("ALERT_SAVED_WITHOUT_IMAGE"));
    expect(modal.message).toBe(`"Harbour"\n${trans.t("ERR_IMAGE_NOT_PREPARED")}\npasted_00ab.jpg: ${trans.t("IMAGE_CAUSE_CUT_OFF")}`);
    modal.hide();
  });
});

describe("two public pages with one slug", () => {
  const posts = () => [
    article(1, { slug: "harbour", title: "Harbour", status: 1 }),
    article(2, { slug: "harbour", title: "Harbour again", status: 0 }),
    article(3, { slug: "dawn", title: "Dawn", status: 0 }),
    article(4, { slug: "dawn", title: "", status: 0 }),
  ];

  it("are found in list order, and a batch makes public only the first of each slug", () => {
    expect(publicSlugClashes(posts()).length).toBe(0);
    const clashes = publicSlugClashes(posts().map((a) => ({ ...a, status: 1 })));
    expect(clashes.map((c) => [c.first.id, c.second.id, c.slug])).toEqual([[1, 2, "harbour"], [3, 4, "dawn"]]);
    const { allowed, clashes: kept } = publishableWithoutClash(posts(), [2, 3, 4]);
    expect([...allowed]).toEqual([3]);
    expect(kept.map((c) => [c.first.id, c.second.id])).toEqual([[1, 2], [3, 4]]);
  });

  it("leave the second one as it was when the list makes them public, and say why", async () => {
    const cms = storeWithOpenArticle();
    cms.blogData.articles = posts();
    bridge.answer("save_article_and_assets_api", null).answer("get_article_details_with_assets_api", (args) => ({ article: posts().find((a) => a.id === args!.articleId) }));
    const list = new ArticleListState(articleListHost(cms));
    for (const id of [2, 3, 4]) list.toggle(id, true);
    await list.batchStatus("blog", 1);
    expect(bridge.named("save_article_and_assets_api").map((c) => (c.args!.article as Article).id)).toEqual([3]);
    expect(cms.blogData.articles.map((a) => a.status)).toEqual([1, 0, 1, 0]);
    expect(modal.title).toBe(trans.t("LABEL_SLUG_CLASH_TITLE"));
    expect(modal.message.split("\n")).toEqual([
      trans.t("MSG_SLUG_CLASH_KEPT", { title: "Harbour again", other: "Harbour", slug: "harbour" }),
      trans.t("MSG_SLUG_CLASH_KEPT", { title: trans.t("LABEL_NO_TITLE"), other: "Dawn", slug: "dawn" }),
    ]);
    modal.hide();
  });
});

describe("batch status on the templates tab", () => {
  // Templates are not held among the site's articles: the batch saves each
  // checked template from its stored record, so only its status changes.
  const storedTemplate = {
    id: 40, slug: "template-40", title: "Card", content: "<p>card body</p>", status: 0, article_type: 3,
    is_direct_html: 1, direct_html: "<main>raw</main>", use_custom_layout: 1, layouts_json: '{"site_max_width":640,"custom_theme":"magazine"}',
  };
  it("publishes the checked templates, keeping their stored settings, and only then says so", async () => {
    const cms = storeWithOpenArticle();
    cms.pages.subTab = "templates";
    cms.pages.articlesList = [listRow({ ...storedTemplate, content: undefined, direct_html: undefined })];
    bridge.answer("get_article_details_with_assets_api", { article: storedTemplate }).answer("save_article_and_assets_api", null);
    const list = new ArticleListState(articleListHost(cms));
    list.toggle(40, true);
    await list.batchStatus("blog", 1);
    const saved = bridge.named("save_article_and_assets_api").map((c) => c.args!.article as Article);
    expect(saved.map((a) => [a.id, a.status, a.article_type, a.content, a.custom_theme, a.direct_html, a.layout?.site_max_width])).toEqual([
      [40, 1, 3, "<p>card body</p>", "magazine", "<main>raw</main>", 640],
    ]);
    expect(cms.pages.articlesList[0].status).toBe(1);
    expect([toast.visible, toast.message]).toEqual([true, trans.t("TOAST_BATCH_UPDATE_SUCCESS")]);
  });
});

describe("a new template", () => {
  // Its body opens with one heading holding the new article's title, followed
  // by the body text, and nests no heading inside a paragraph.
  it.each(["en", "ja"])("starts from a valid body in %s", async (lang) => {
    const cms = storeWithOpenArticle();
    trans.lang = lang;
    try {
      const made: number[] = [];
      const host = { ...articleListHost(cms), editor: { ...cms.editor, editedContent: "", initiateNewArticle: async (type: number) => void made.push(type) } };
      const list = new ArticleListState(host);
      cms.pages.subTab = "templates";
      list.add("blog", () => {}, () => {});
      modal.onConfirm!();
      await vi.waitFor(() => expect(host.isEditing).toBe(true));
      const body = host.editor.editedContent;
      const title = trans.t("NEW_ARTICLE_TITLE");
      expect(made).toEqual([3]);
      expect(body.startsWith(`<h2>${title}</h2><p>`)).toBe(true);
      expect(body.split(title)).toHaveLength(2);
      expect(body).not.toMatch(/<p>[^]*<h2>/);
    } finally {
      trans.lang = "en";
    }
  });
});

describe("loading a template into an article", () => {
  // The list's rows carry neither the direct HTML nor the page theme nor the
  // layout: the template is read whole before it is laid over the article.
  const stored = (fields: Record<string, unknown>) => ({
    id: 40, slug: "template-40", title: "Card", content: "<p>card body</p>", status: 0, article_type: 3,
    is_direct_html: 1, direct_html: "<main>raw</main>", excerpt: "short", ...fields,
  });
  it.each([
    ["its own layout", { use_custom_layout: 1, layouts_json: '{"site_max_width":640,"custom_theme":"magazine"}' }, 1, 640, "magazine"],
    ["no layout, though marked as having one", { use_custom_layout: 1 }, 0, undefined, "wp-like"],
    ["a layout it does not use", { use_custom_layout: 0, layouts_json: '{"site_max_width":500}' }, 0, 500, "wp-like"],
  ])("with %s", async (_name, fields, useLayout, width, theme) => {
    const cms = storeWithOpenArticle();
    const template = stored(fields);
    bridge.answer("get_articles_paged_with_assets_api", [{ ...template, content: undefined, direct_html: undefined, layouts_json: undefined }])
      .answer("get_article_details_with_assets_api", (args) => (args!.articleId === 40 ? { article: template } : null));
    vi.stubGlobal("confirm", () => true);
    const side = new ArticleSettingsState(articleSettingsHost(cms));
    await side.openTemplates();
    await side.loadTemplate(cms.blogData.articles[1], side.templates![0]);
    const editor = cms.editor;
    expect([editor.editedTitle, editor.editedContent, editor.editedExcerpt, editor.editedIsDirectHtml, editor.editedDirectHtml, editor.editedCustomTheme])
      .toEqual(["Card", "<p>card body</p>", "short", true, "<main>raw</main>", theme]);
    const article = cms.blogData.articles[1];
    expect([article.use_custom_layout, article.layout?.site_max_width]).toEqual([useLayout, width]);
    expect(side.templates).toBeNull();
  });

  it("changes nothing when the template cannot be read", async () => {
    const cms = storeWithOpenArticle();
    bridge.answer("get_article_details_with_assets_api", { article: null });
    vi.stubGlobal("confirm", () => true);
    const alerts: string[] = [];
    vi.stubGlobal("alert", (text: string) => alerts.push(text));
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    cms.editor.editedContent = "<p>mine</p>";
    const side = new ArticleSettingsState(articleSettingsHost(cms));
    await side.loadTemplate(cms.blogData.articles[1], { id: 40, slug: "template-40", title: "Card", article_type: 3 } as Article);
    error.mockRestore();
    expect(cms.editor.editedContent).toBe("<p>mine</p>");
    expect(alerts).toEqual(["Article 40 is not stored; it was not written."]);
  });
});

describe("change entries", () => {
  it("leave out bodies that differ only by white space between tags or line breaks", () => {
    expect(calculateDiff(article(1, { content: "<p>a</p>\n  <p>b</p>" }), article(1, { content: "<p>a</p><p>b</p>" }))).toEqual([]);
    expect(compactBody(" <div>\n<p>x</p> </div> ")).toBe("<div><p>x</p></div>");
  });

  it("show a changed body line by line, removed on the left and added on the right", () => {
    const [entry] = calculateDiff(article(1, { content: "<p>a</p>" }), article(1, { content: "<p>b</p>" }));
    expect(entry).toMatchObject({ label: "HTML body code diffs", isText: true, from: "a", to: "b" });
    expect(lineDiff(entry.from, entry.to)).toEqual([{ type: "removed", text: "a" }, { type: "added", text: "b" }]);
  });

  it("list the fields in their fixed order with their shown values", () => {
    const before = article(1, { title: "A", status: 1, taxonomies: { tag: [] }, no_thumbnail: false, noindex: false });
    const after = article(1, { title: "B", status: 0, taxonomies: { tag: ["x", "y"], category: ["walks"], series: [], bg_image: ["0123"] }, no_thumbnail: true, thumbnail_source: "0123456789abcdef", exclude_from_recent: true, noindex: true });
    expect(calculateDiff(before, after).map((e) => [e.label, e.from, e.to])).toEqual([
      ["Article Title", "A", "B"],
      ["Publish Status", "publish", "draft"],
      ["Tags", "(None)", "x, y"],
      ["Category", "(None)", "walks"],
      ["Thumbnail Image Settings", "Show", "Hide"],
      ["Thumbnail Image Settings", "(Not set)", "0123456789abcdef"],
      ["Recent posts display", "Include", "Exclude"],
      ["Search Engine Index Settings", "Allow Index (Default)", "Block Index (noindex)"],
    ]);
  });

  it("reduce a body to readable lines: blocks and images as markers", () => {
    const body = '<h2>Head</h2><!-- BLOCK_NAME: Box --><div class="tl-inline-color-box tl-preset-block"><div>in</div></div>'
      + '<p><img style="width: 300px" width="200"></p><p><img width="120"><img></p><ul><li>one</li><li>two</li></ul>';
    expect(bodyDiffText(body)).toBe("Head\n[Block: Box]\n[Image (Width: 300px)]\n[Image (Width: 120px)]\n[Image]\none\ntwo");
  });

  it("show an inserted accordion by its texts, never by the rules of its style sheet", () => {
    const template = readFileSync(new URL("../../src/templates/editor_presets/accordion.html", import.meta.url), "utf8");
    const stored = stripEditorUi(fillTranslations(template, (key) => ({ LABEL_ACCORDION_PRESET_TITLE: "Questions", LABEL_ACCORDION_PRESET_CONTENT: "Answers" })[key] ?? key))
      .replace(/<!--[\s\S]*?-->/g, "").trim();
    const lines = bodyDiffText(`<p>Before</p>${stored}<script>track()</script><p>After</p>`).split("\n").map((l) => l.replace(/&#8203;/g, ""));
    expect(lines).toEqual(["Before", "▼Questions", "Answers", "After"]);
  });
});

describe("pretty printer", () => {
  const bodies = [
    "<h2>Heading</h2><p>Write <b>bold</b> and <i>it</i> here.</p>",
    '<div class="tl-inline-color-box"><div class="tl-color-box-content">Text</div></div><p><img data-hash="0123456789abcdef"><br></p>',
    "<ul><li>one</li><li>two <a href=\"#x\">link</a></li></ul><!-- BLOCK_NAME: x --><p>end</p>",
    "<p><b>a</b> <i>b</i></p>",
    "<p>x <span>y</span>&nbsp;<em>z</em> <br> <a href=\"#w\">w</a></p>",
  ];
  it.each(bodies)("keeps the text and gives the same code on every switch: %s", (body) => {
    const once = prettyPrintHtml(body);
    expect(prettyPrintHtml(collapseTagBreaks(once))).toBe(once);
    expect(collapseTagBreaks(once)).toBe(body);
  });

  it("keeps a line break between inline markup as the space it reads as", () => {
    const once = prettyPrintHtml("<p><b>a</b>\n  <i>b</i></p>");
    expect(once).toBe("<p><b>a</b> <i>b</i>\n</p>");
    expect(collapseTagBreaks(once)).toBe("<p><b>a</b> <i>b</i></p>");
  });

  it("indents blocks and keeps inline markup on its line", () => {
    expect(prettyPrintHtml("<div><p>a <b>b</b></p><hr><p>c</p></div>")).toBe("<div>\n  <p>a <b>b</b>\n  </p>\n  <hr>\n  <p>c\n  </p>\n</div>");
  });
});

describe("sidebar rules", () => {
  it.each([
    ["Here:\n```text\nSummary\n```\n```\nother\n```", "Summary"],
    ["```md\n Any block \n```", "Any block"],
    ["  plain answer ", "plain answer"],
  ])("takes the excerpt from an AI answer %#", (answer, excerpt) => expect(excerptFromAnswer(answer)).toBe(excerpt));

  it("adds a typed term without commas, once", () => {
    const a = article(1, { taxonomies: {} });
    expect(termFromInput(" a,b ")).toBe("ab");
    expect(addTerm(a, "tag", termFromInput("a,b"))).toBe(true);
    expect(addTerm(a, "tag", "ab")).toBe(false);
    expect(addTerm(a, "tag", termFromInput(" , "))).toBe(false);
    expect(a.taxonomies).toEqual({ tag: ["ab"] });
  });

  it.each([
    ["Morning Market!", "Morning-Market"],
    ["灯台へ 歩く", "灯台へ-歩く"],
    ["  café au lait ", "café-au-lait"],
    ["cafe\u0301 noir", "caf\u00e9-noir"],
    ["a?b#c%d&e=f+g", "a-b-c-d-e-f-g"],
    ["<b>bold</b>", "b-bold/b"],
    ["docs//intro/", "docs/intro"],
    ["../../etc/passwd", "etc/passwd"],
    ["--x__y--", "x__y"],
    ["v1.2", "v1.2"],
    ["!!!", ""],
  ])("makes the slug %j safe for an address: %j", (typed, slug) => expect(cleanSlug(typed)).toBe(slug));

  it("finds the other article that holds a slug, never the article itself or the home page", () => {
    const articles = [article(0, { slug: "" }), article(1, { slug: "walk", title: "A walk" }), article(2, { slug: "caf\u00e9", title: "Café" })];
    expect(slugOwner(articles, "walk", 2)?.title).toBe("A walk");
    expect(slugOwner(articles, "walk", 1)).toBeNull();
    expect(slugOwner(articles, "cafe\u0301", 1)?.title).toBe("Café");
    expect(slugOwner(articles, "", 5)).toBeNull();
    expect(slugOwner(articles, "Walk", 2)).toBeNull();
  });
});

describe("keyboard save guard", () => {
  it("saves once for two presses 600 ms apart and again 1,100 ms after the first; Shift+S is no save", () => {
    const guard = new SaveKeyGuard();
    expect([guard.accept(0), guard.accept(600), guard.accept(1100)]).toEqual([true, false, true]);
    expect(isSaveKey({ ctrlKey: true, metaKey: false, key: "S" })).toBe(false);
    expect(isSaveKey({ ctrlKey: false, metaKey: true, key: "s" })).toBe(true);
  });
});

describe("list rows", () => {
  it("read stored dates as seconds, or milliseconds above 9,999,999,999", () => {
    const local = (d: Date) => `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
    expect(listDateText(1_700_000_000)).toBe(local(new Date(1_700_000_000_000)));
    expect(listDateText(1_700_000_000_000)).toBe(local(new Date(1_700_000_000_000)));
    expect([listDateText(0), listDateText(-5), listDateText("x"), listDateText(null)]).toEqual(["", "", "", ""]);
  });

  it("count the home page among the fixed pages", () => {
    expect([typeMatches(0, 2), typeMatches(2, 2), typeMatches(1, 2), typeMatches(3, 3), typeMatches(0, 1)]).toEqual([true, true, false, true, false]);
  });
});

describe("inserted markup", () => {
  it("escapes a hostile title and address in a link card", () => {
    const card = linkCard('https://x.test/?a="b"<c>', { title: '<img src=x onerror=alert(1)> "quoted"', image: "javascript:alert(1)" });
    expect(card).not.toContain("<img src=x");
    expect(card).not.toContain("javascript:");
    expect(card).toContain('&lt;img src=x onerror=alert(1)&gt; "quoted"</a>');
    expect(card).toContain("🔗");
    expect(plainLink("https://x.test/<b>")).toBe('<a href="https://x.test/&lt;b&gt;" target="_blank" rel="noopener">https://x.test/&lt;b&gt;</a>');
  });

  it("names a stored image by its hash and gives it no address", () => {
    expect(mediaTag("0123456789abcdef.png")).toBe('<img data-hash="0123456789abcdef" style="width: 100%; height: auto; display: inline-block; margin: 10px 0;" alt="0123456789abcdef.png">');
  });
});

describe("bundled preset toolbars", () => {
  // A pictograph, then the same one again after spaces: a label that already
  // begins with its icon, put after that icon once more.
  const doubledIcon = /(\p{Extended_Pictographic})\uFE0F?\s*\1/u;
  const presets = ["accordion", "simple_list", "textbox", "toc"];
  it.each(presets.flatMap((id) => [[id, "en"], [id, "ja"]]))("%s in %s shows each icon once", (id, lang) => {
    const template = readFileSync(new URL(`../../src/templates/editor_presets/${id}.html`, import.meta.url), "utf8");
    const toolbar = fillTranslations(editorUiOf(template), (key) => textOf(lang, key));
    const texts = toolbar.replace(/<[^>]*>/g, "\n").split("\n").map((line) => line.trim()).filter(Boolean);
    expect(texts.filter((text) => doubledIcon.test(text))).toEqual([]);
  });
});

describe("the article settings sidebar", () => {
  it("dates a saved template by the UTC calendar, whatever the machine's time zone", async () => {
    const zone = process.env.TZ;
    // Far east of Greenwich, noon UTC is already the next day.
    process.env.TZ = "Pacific/Kiritimati";
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date("2026-12-16T12:00:00Z"));
    try {
      const cms = storeWithOpenArticle();
      vi.stubGlobal("prompt", () => "My template");
      bridge.answer("query_project_data_api", [{ id: 7 }]);
      await new ArticleSettingsState(articleSettingsHost(cms)).saveAsTemplate(cms.blogData.articles[1]);
      const saved = bridge.named("save_article_and_assets_api")[0].args!.article as Article;
      expect([saved.article_type, saved.title, saved.date]).toEqual([3, "My template", "2026-12-16"]);
    } finally {
      vi.useRealTimers();
      vi.unstubAllGlobals();
      process.env.TZ = zone;
    }
  });

  it("takes a library image as the thumbnail by its hash, and an emptied choice drops both variants", () => {
    const cms = storeWithOpenArticle();
    const side = new ArticleSettingsState(articleSettingsHost(cms));
    side.thumbnailChosen("0123456789abcdef.jpg");
    expect(cms.editor.editedThumbnailSource).toBe("0123456789abcdef");
    cms.editor.editedThumbnailFileNameLarge = "0123456789abcdef_l.webp";
    cms.editor.editedThumbnailFileNameSmall = "0123456789abcdef_s.webp";
    side.thumbnailChosen("");
    expect([cms.editor.editedThumbnailSource, cms.editor.editedThumbnailFileNameLarge, cms.editor.editedThumbnailFileNameSmall]).toEqual(["", null, null]);
  });
});

describe("the slug's lock", () => {
  it.each([
    ["a post the last publish holds as a page", { "7": 1 }, true],
    ["a post never published", {}, false],
    ["a post published as a draft only", { "7": 0 }, false],
  ])("%s asks before unlocking: %s", (_case, statuses, asks) => {
    const cms = storeWithOpenArticle();
    cms.deployedStatuses = statuses;
    const asked: string[] = [];
    vi.stubGlobal("confirm", (text: string) => { asked.push(text); return true; });
    const side = new ArticleSettingsState(articleSettingsHost(cms));
    side.unlockSlug();
    expect(asked).toEqual(asks ? [trans.t("SLUG_CHANGE_WARNING")] : []);
    expect(side.slugLocked).toBe(false);
  });
});

describe("messages of a preset toolbar's frame", () => {
  it.each([
    ["the box's markup", { type: "tl-preset-box-changed", html: "<div></div>", extra: 1 }, { type: "tl-preset-box-changed", html: "<div></div>" }],
    ["the box's removal", { type: "tl-preset-box-removed" }, { type: "tl-preset-box-removed" }],
    ["a height", { type: "tl-preset-toolbar-size", height: 57.4 }, { type: "tl-preset-toolbar-size", height: 57 }],
    ["a page-tall height, cut", { type: "tl-preset-toolbar-size", height: 90000 }, { type: "tl-preset-toolbar-size", height: TOOLBAR_MAX_HEIGHT }],
    ["a control's bundled action", { type: "tl-preset-toolbar-control", event: "click", action: "color", value: "", data: { bg: "#fff", onclick: "x" } },
      { type: "tl-preset-toolbar-control", event: "click", action: "color", value: "", data: { bg: "#fff" } }],
    ["markup that is not text", { type: "tl-preset-box-changed", html: { toString: () => "<div>" } }, null],
    ["a height that is no number", { type: "tl-preset-toolbar-size", height: "12" }, null],
    ["a control's event of another kind", { type: "tl-preset-toolbar-control", event: "keydown", action: "color", value: "", data: {} }, null],
    ["a control's data that is not text", { type: "tl-preset-toolbar-control", event: "click", action: "color", value: "", data: { bg: 1 } }, null],
    ["a panel's message", { type: "CMS_BLOCK_METADATA_UPDATE", blockId: "a", key: "b", value: "c" }, null],
    ["the frame loader's own", { type: "tl-frame-waiting" }, null],
    ["no object", "tl-preset-box-removed", null],
  ])("reads %s", (_case, data, expected) => {
    expect(readToolbarMessage(data)).toEqual(expected);
  });
});
