import { beforeAll, describe, expect, it, vi } from "vitest";
import { defaultLayout, getDefaultMetadataValue, getInitialBlogData, layoutPresets } from "../../src/lib/defaults";
import { en } from "../../src/lib/i18n/en";
import { ja } from "../../src/lib/i18n/ja";
import type { LayoutConfig } from "../../src/lib/types";

// The diagnostic line of the initial data is expected; keep the test output quiet.
beforeAll(() => void vi.spyOn(console, "log").mockImplementation(() => {}));

const NOW = new Date("2026-03-04T23:30:00Z");
const rowsOf = (layout: LayoutConfig, width: string) =>
  layout.columns.find((c) => c.width === width)!.rows!.map((r) => r.blocks!.join(","));
const meta = (layout: LayoutConfig, id: string) => layout.blocks.find((b) => b.id === id)!.metadata!;

describe("initial site data", () => {
  const data = getInitialBlogData("My Site", "en", NOW);

  it("carries the title, the time of the call as project id and the default description", () => {
    expect(data.site_title).toBe("My Site");
    expect(data.project_id).toBe(Math.floor(NOW.getTime() / 1000));
    expect(data.site_description).toBe(en.SITE_DEFAULT_DESCRIPTION);
    expect(data.pending_404_slugs).toEqual([]);
    expect(data.layouts).toEqual({});
  });

  it("builds the site layout from the two-column preset with all 16 standard blocks visible", () => {
    const layout = data.layout!;
    expect(layout.site_max_width).toBe(1200);
    expect(layout.columns.map((c) => c.width)).toEqual(["1fr", "280px"]);
    expect(layout.blocks).toHaveLength(16);
    expect(layout.blocks.every((b) => b.visible && b.design_html === null)).toBe(true);
    expect(layout.blocks.find((b) => b.id === "privacy-policy-1")!.visible).toBe(true);
    expect(layout.header_rows!.map((r) => r.blocks![0])).toEqual(["header-content-1", "nav-links-1"]);
  });

  it("replaces text keys in block settings by the texts of the language", () => {
    expect(meta(data.layout!, "toc-1").toc_title).toBe("Table of Contents");
    expect(meta(data.layout!, "profile-1").profile_name).toBe("Owner");
    const jaData = getInitialBlogData("サイト", "ja", NOW);
    expect(meta(jaData.layout!, "toc-1").toc_title).toBe(ja.TOC_TITLE);
    expect(jaData.custom_site_data.LABEL_READ_MORE).toBe(ja.LABEL_READ_MORE);
    const anyKeyLeft = data.layout!.blocks.some((b) => Object.values(b.metadata!).some((v) => v in en && /^[A-Z_0-9]+$/.test(v)));
    expect(anyKeyLeft).toBe(false);
  });

  it.each([
    ["LIMIT_AREA_LARGE", "LABEL_LIMIT_LARGE_HELP"],
    ["LIMIT_AREA_MEDIUM", "LABEL_LIMIT_MEDIUM_HELP"],
  ] as const)("starts %s at the default its help text names, in both languages", (key, help) => {
    const stated = (text: string) => /([\d,]+)/.exec(text)![1].replace(/,/g, "");
    expect([stated(en[help]), stated(ja[help])]).toEqual([data.custom_site_data[key], data.custom_site_data[key]]);
  });

  it("starts image limits at the values the media pipeline falls back to", () => {
    expect(data.custom_site_data.LIMIT_AREA_LARGE).toBe("960000");
    expect(data.custom_site_data.LIMIT_AREA_MEDIUM).toBe("393216");
    expect(data.custom_site_data.LIMIT_AREA_SMALL).toBe("86400");
    expect(data.custom_site_data.LABEL_TAG_INDEX_TITLE).toBe("Posts tagged with: {}");
  });

  it("holds the post, the home page and the contact page in this order", () => {
    const [post, home, contact] = data.articles;
    expect(data.articles.map((a) => [a.id, a.article_type, a.status, a.slug])).toEqual([
      [1, 1, 1, "sample-post"], [0, 0, 1, ""], [3, 2, 0, "contact"],
    ]);
    expect(post.taxonomies).toEqual({ category: ["Diary"], tag: ["Sample"] });
    expect(post.comments_load_on_click).toBe(true);
    expect(home.comments_load_on_click).toBeUndefined();
    expect(home.title).toBe("Welcome to My Homepage");
    expect(contact.show_sidebar).toBe(false);
    expect(contact.page_template).toBe("contact");
  });

  it.each([
    ["Asia/Tokyo", "2026-03-05"],
    ["America/New_York", "2026-03-04"],
  ])("dates the sample post by the calendar of %s", (zone, expected) => {
    const saved = process.env.TZ;
    process.env.TZ = zone;
    try {
      expect(getInitialBlogData("My Site", "en", NOW).articles[0].date).toBe(expected);
    } finally {
      if (saved === undefined) delete process.env.TZ;
      else process.env.TZ = saved;
    }
  });

  it("gives the home and contact pages their own content column", () => {
    const [, home, contact] = data.articles;
    expect(rowsOf(home.layout!, "1fr")).toEqual(["article-body-1", "recent-posts-1"]);
    expect(meta(home.layout!, "article-body-1").date_visible).toBe("false");
    expect(rowsOf(contact.layout!, "1fr")).toEqual(["article-body-1", "form-block-1"]);
    expect(meta(contact.layout!, "form-block-1")).toMatchObject({ form_id: "101", form_type: "contact", form_name: "Contact", field_name_label: "Your Name" });
    // The site layout itself is not touched by the page layouts.
    expect(rowsOf(data.layout!, "1fr")).toEqual(["article-body-1", "recent-posts-2"]);
    expect(meta(data.layout!, "form-block-1").form_id).toBeUndefined();
  });

  it("is made fresh at every call", () => {
    const a = getInitialBlogData("x", "en", NOW);
    a.layout!.blocks[0].metadata!.changed = "yes";
    expect(getInitialBlogData("x", "en", NOW).layout!.blocks[0].metadata!.changed).toBeUndefined();
    expect(defaultLayout.blocks.find((b) => b.id === "privacy-policy-1")!.visible).toBe(false);
  });

  it("uses the Japanese home page for ja and the English one for any other language", () => {
    expect(getInitialBlogData("x", "ja", NOW).articles[1].title).toBe("ようこそ、マイホームページへ");
    expect(getInitialBlogData("x", "de", NOW).articles[1].title).toBe("Welcome to My Homepage");
  });
});

describe("presets and default settings", () => {
  it.each([
    ["en_1", 1000, ["1fr"]],
    ["ja_2", 1200, ["1fr", "280px"]],
    ["en_3", 1400, ["240px", "1fr", "280px"]],
  ])("preset %s", (key, width, columns) => {
    expect(layoutPresets[key].site_max_width).toBe(width);
    expect(layoutPresets[key].columns.map((c) => c.width)).toEqual(columns);
    expect(layoutPresets[key].columns.every((c) => c.blocks!.length === 0 && c.rows!.every((r) => r.blocks!.length === 1))).toBe(true);
  });

  it.each([
    ["toc_title", "TOC_TITLE"],
    ["widget_title", "RECENT_POSTS_DEFAULT_TITLE"],
    ["recent_posts_limit", "1000"],
    ["taxonomy_id", "tag"],
    ["unknown_key", ""],
    ["LABEL_TAGS", "Tags"],
  ])("getDefaultMetadataValue(%s)", (name, value) => {
    expect(getDefaultMetadataValue(name)).toBe(value);
  });
});
