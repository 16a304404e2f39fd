// After "reset to the default layout" every page the owner can still reach
// renders: the default layout carries no block settings, and the article body
// cannot lay out its parts without an order, so each reader of the stored
// layout has to treat the missing settings as the defaults.
import { beforeEach, describe, expect, it, vi } from "vitest";
import { resetSiteLayout } from "../../src/components/layout/layoutHosts.svelte";
import { getInitialBlogData } from "../../src/lib/defaults";
import { trans } from "../../src/lib/trans.svelte";
import type { BlogData } from "../../src/lib/types";
import { getLayoutPreviewHtml, type PreviewContext } from "../../src/layout/blockPreview";
import { blockSettingsOf, setBlockSetting } from "../../src/layout/layoutOps";
import { buildArticlePreviewHtml, buildThemePreviewHtml } from "../../src/preview/previewBuilders";
import { getDefaultMetadataValue } from "../../src/site/blockDefaults";
import { buildStaticSite, makeSiteEnv } from "../../src/site";
import { CmsStore } from "../../src/stores/cms.svelte";
import { prepareSiteData, type ProjectBuildData } from "../../src/workflows/prepareSite";
import { builtinStore } from "../blocks/diskTemplates";
import { BUILD_DATA, FIXTURE_HOST } from "../site/buildDataFixture";
import { installBridge, installStorage, type FakeBridge } from "./fakes";

const SITE = "harbour";
const DUSK_THEME = `<!DOCTYPE html><html><head><title>{{page_title}}</title></head><body class="harbour-dusk">{{body}}</body></html>`;

let bridge: FakeBridge;

beforeEach(() => {
  installStorage();
  bridge = installBridge();
  vi.spyOn(console, "log").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
});

/** The site as the backend answers it once the reset's layout text is stored. */
function buildDataAfter(storedLayout: string): ProjectBuildData {
  const data = structuredClone(BUILD_DATA) as unknown as ProjectBuildData;
  data.project = { ...data.project, global_layout_json: storedLayout };
  // The rows the site's creation stored, keyed by the block types' numbers.
  data.block_instances = [
    { block_id: 4, instance_number: 1, settings_json: `{"block_layout_order":"[\\"content\\",\\"date\\"]"}` },
    { block_id: 6, instance_number: 1, settings_json: `{"profile_name":"Owner"}` },
  ] as ProjectBuildData["block_instances"];
  return data;
}

/** An open site whose owner has just confirmed the layout reset. */
async function siteAfterReset(): Promise<{ cms: CmsStore; storedLayout: string }> {
  const cms = new CmsStore();
  cms.selectedProjectName = SITE;
  cms.blogData = getInitialBlogData("Harbour Notes", "en") as BlogData;
  cms.templatesCache = { ...builtinStore(), "harbour-dusk.html": DUSK_THEME };
  const site = { selectedProjectName: SITE, blogData: cms.blogData, subdomain: "" };
  await resetSiteLayout({ site, editor: cms.editor, loadNamedLayouts: async () => {} });
  const storedLayout = String(bridge.named("update_project_layout_api")[0].args?.layoutJson);
  bridge.answer("get_project_build_data_api", buildDataAfter(storedLayout));
  bridge.answer("get_article_resolved_assets_api", []);
  bridge.answer("get_block_presets", []);
  return { cms, storedLayout };
}

describe("a site whose layout was just reset", () => {
  it("stores the default layout, whose article body holds no settings", async () => {
    const { storedLayout } = await siteAfterReset();
    const body = (JSON.parse(storedLayout) as BlogData["layout"])!.blocks.find((b) => b.id === "article-body-1");
    expect(body?.metadata ?? {}).toEqual({});
  });

  it.each([
    ["the chosen theme over a post", 1, "harbour-dusk", "<p>At night.</p>"],
    ["the chosen theme over the home page", 0, "harbour-dusk", "The harbour log."],
    ["the standard theme over a post", 1, "wp-like", "<p>At night.</p>"],
  ])("the theme-change dialog previews %s", async (_name, articleId, theme, content) => {
    const { cms } = await siteAfterReset();
    const html = await buildThemePreviewHtml(cms, SITE, 2, theme, articleId);
    if (theme === "harbour-dusk") expect(html).toContain('<body class="harbour-dusk">');
    else expect(html).not.toContain("harbour-dusk");
    expect(html).toContain(content);
  });

  it("previews the article being edited with the parts in the default order", async () => {
    const { cms } = await siteAfterReset();
    cms.editor.activeArticleId = 1;
    cms.editor.articleType = 1;
    const html = await buildArticlePreviewHtml(cms, "Harbour lights at dusk", "<p>Lamps come on.</p>");
    expect(html).toContain("<p>Lamps come on.</p>");
    // breadcrumbs, content, categories, tags, date
    const at = (text: string) => html.indexOf(text);
    expect(at("Lamps come on.")).toBeGreaterThan(-1);
    expect(at('href="/category/Diary"')).toBeGreaterThan(at("Lamps come on."));
    expect(at('href="/tag/night"')).toBeGreaterThan(at('href="/category/Diary"'));
    expect(at('class="post-date')).toBeGreaterThan(at('href="/tag/night"'));
  });

  it("draws the article body on the layout canvas and keeps an owner's change over the default order", async () => {
    const { cms } = await siteAfterReset();
    const ctx: PreviewContext = {
      templatesCache: cms.templatesCache, pages: [], siteTitle: "Harbour Notes", siteDescription: "", taxonomies: [],
      t: (key) => key, defaultValue: getDefaultMetadataValue, previewSrc: (hash) => hash,
    };
    const reset = cms.blogData.layout!;
    const drawn = getLayoutPreviewHtml("article-body-1", blockSettingsOf(reset, "article-body-1"), ctx);
    expect(drawn.indexOf("PREVIEW_BREADCRUMBS_SAMPLE")).toBeLessThan(drawn.indexOf("PREVIEW_CONTENT_SAMPLE"));
    expect(drawn.indexOf("PREVIEW_CONTENT_SAMPLE")).toBeLessThan(drawn.indexOf("PREVIEW_DATE_SAMPLE"));
    // The settings panel posts one setting at a time: hiding the date leaves the order unset.
    const edited = setBlockSetting(reset, "article-body-1", "date_visible", "false");
    const settings = blockSettingsOf(edited, "article-body-1");
    expect(settings).toMatchObject({ date_visible: "false", breadcrumbs_visible: "true", block_layout_order: getDefaultMetadataValue("block_layout_order") });
    expect(getLayoutPreviewHtml("article-body-1", settings, ctx)).not.toContain("PREVIEW_DATE_SAMPLE");
    // Other blocks are drawn with their own settings only.
    expect(blockSettingsOf(reset, "taxonomy-1")).toEqual({ taxonomy_id: "tag", taxonomy_prefix: "tag", tags_title: "Tag" });
    cms.blogData.layout = edited;
    const page = await buildThemePreviewHtml(cms, SITE, 2, "harbour-dusk", 1);
    expect(page).toContain("<p>At night.</p>");
    expect(page).not.toContain('class="post-date');
  });

  it("builds every page of the site for publishing", async () => {
    const { cms, storedLayout } = await siteAfterReset();
    const siteData = prepareSiteData(buildDataAfter(storedLayout), cms.blogData, trans, []);
    const output = await buildStaticSite(SITE, siteData, "d1", "kv", FIXTURE_HOST, cms.templatesCache, [], [], "local", "", {
      minifyHtml: async (html: string) => html,
      minifyHtmlPages: async (pages: string[]) => pages,
      assetsDatabaseId: async () => "",
    }, makeSiteEnv({ target: "site" }));
    const pages = JSON.stringify(output);
    expect(pages).toContain("At night.");
    expect(pages).toContain("Tide tables");
  });
});
