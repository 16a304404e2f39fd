import { describe, expect, it, vi } from "vitest";
import { assembleBlockMetadata } from "../../src/site/assembleBlockMetadata";
import { isValidCustomBlockId, resolveBlockType, templateFileForType } from "../../src/site/blockType";
import { compileBlockTemplate } from "../../src/site/compileBlockTemplate";
import { makeSiteEnv } from "../../src/site/env";
import {
  allowedAreas,
  isAllowedInArea,
  readAllowedArea,
  readBlockGroup,
  readBlockName,
  readBlockPreset,
  readCreationProperties,
  readHeader,
} from "../../src/site/templateHeaders";
import { collectTemplates } from "../../src/site/templateStore";
import type { LayoutConfig } from "../../src/site/types";
import { article, testEnv } from "./fixtures";

const env = testEnv();
const compile = (text: string, settings: Record<string, string> = {}) => compileBlockTemplate(text, settings, env);

describe("conditional sections", () => {
  const section = "[<!-- IF_META_TRUE:k -->in<!-- /IF_META_TRUE:k -->]";
  it.each([
    ["absent key keeps", {}, "[in]"],
    ['"true" keeps', { k: "true" }, "[in]"],
    ['"False" keeps', { k: "False" }, "[in]"],
    ['"false" removes', { k: "false" }, "[]"],
    ['"0" removes', { k: "0" }, "[]"],
    ["empty removes", { k: "" }, "[]"],
  ])("%s", (_name, settings, expected) => {
    expect(compile(section, settings)).toBe(expected);
  });

  it("handles nested sections of different keys, outer first", () => {
    const text = "<!-- IF_META_TRUE:a -->A<!-- IF_META_TRUE:b -->B<!-- /IF_META_TRUE:b --><!-- /IF_META_TRUE:a -->";
    expect(compile(text, { a: "true", b: "false" })).toBe("A");
    expect(compile(text, { a: "false", b: "true" })).toBe("");
    expect(compile(text, {})).toBe("AB");
  });

  it("stops at a closer that lies before its opener and leaves later sections", () => {
    const text = "<!-- /IF_META_TRUE:a -->x<!-- IF_META_TRUE:a -->y<!-- IF_META_TRUE:b -->z<!-- /IF_META_TRUE:b -->";
    expect(compile(text, { a: "false", b: "false" })).toBe(text);
  });

  it("stops at an opener without a closer", () => {
    const text = "<!-- IF_META_TRUE:a -->x";
    expect(compile(text, { a: "false" })).toBe(text);
  });

  it("honours the not-empty marker", () => {
    const text = `<!-- IF_META_NOT_EMPTY:block_link --><a href="{{metadata.block_link}}"><!-- /IF_META_NOT_EMPTY:block_link -->T`;
    expect(compile(text, { block_link: "/x" })).toBe(`<a href="/x">T`);
    expect(compile(text, { block_link: " " })).toBe("T");
    expect(compile(text, {})).toBe("T");
  });
});

describe("editor-only sections", () => {
  it.each([
    ["removes every panel", "a<!-- EDITOR_UI -->p<!-- /EDITOR_UI -->b<!-- EDITOR_UI -->q<!-- /EDITOR_UI -->c", "abc"],
    ["removes previews and scripts", "a<!-- LAYOUT_PREVIEW -->m<!-- /LAYOUT_PREVIEW --><!-- EDITOR_SCRIPT -->s<!-- /EDITOR_SCRIPT -->b", "ab"],
    [
      "a stray closer first keeps every panel",
      "<!-- /EDITOR_UI -->a<!-- EDITOR_UI -->p<!-- /EDITOR_UI -->",
      "<!-- /EDITOR_UI -->a<!-- EDITOR_UI -->p<!-- /EDITOR_UI -->",
    ],
    ["an unclosed panel stays", "a<!-- EDITOR_UI -->p", "a<!-- EDITOR_UI -->p"],
  ])("%s", (_name, text, expected) => {
    expect(compile(text)).toBe(expected);
  });
});

describe("loops", () => {
  const tags = "<!-- LOOP_TAGS -->[{{tag.name}}:{{tag.count}}:{{tag.url_encoded}}]<!-- /LOOP_TAGS -->";
  const posts = "<!-- LOOP_POSTS -->[{{post.title}}|{{post.slug}}|{{post.date}}|{{post.thumbnail}}|{{post.has_thumbnail}}]<!-- /LOOP_POSTS -->";
  const postData = JSON.stringify([
    { title: "A", slug: "a", date: "2026-01-02", thumbnail: "" },
    { title: "B", slug: "b", date: "2026-01-01", thumbnail: "0123456789abcdef" },
    { title: "C", slug: "c", date: "2026-01-00" },
  ]);

  it("repeats the tag loop per entry", () => {
    const data = JSON.stringify([{ name: "x y", count: 2, url_encoded: "x%20y" }, { name: "z", count: "many" }]);
    expect(compile(tags, { tags_data: data })).toBe("[x y:2:x%20y][z:0:]");
  });

  it.each([
    ["missing data", {}, ""],
    ["bad JSON", { tags_data: "{oops" }, ""],
  ])("tag loop with %s gives no copies", (_n, settings, expected) => {
    const log = vi.fn();
    expect(compileBlockTemplate(tags, settings, testEnv({ log }))).toBe(expected);
    if ("tags_data" in settings) expect(log).toHaveBeenCalledWith("Failed to parse tags_data in compile", expect.anything());
  });

  it("expands only the first tag loop", () => {
    const two = `${tags}|${tags}`;
    const out = compile(two, { tags_data: JSON.stringify([{ name: "n", count: 1, url_encoded: "n" }]) });
    expect(out).toBe(`[n:1:n]|${tags}`);
  });

  it.each([
    ["no limit", {}, ""],
    ["non-numeric limit", { recent_posts_limit: "many" }, ""],
    ["limit 2", { recent_posts_limit: "2" }, "[A|a|2026-01-02|D|true][B|b|2026-01-01|0123456789abcdef|true]"],
    ["limit 5", { recent_posts_limit: "5" }, "[A|a|2026-01-02|D|true][B|b|2026-01-01|0123456789abcdef|true][C|c|2026-01-00|D|true]"],
  ])("post loop with %s", (_n, settings, expected) => {
    expect(compile(posts, { recent_posts_data: postData, default_thumbnail: "D", ...settings })).toBe(expected);
  });

  // A media thumbnail gets the candidates of its card's box, not of a post body.
  it.each([
    ["beside the text, by default", {}, ` sizes="(max-width: 768px) 100vw, 140px"`],
    ["beside the text, small", { thumbnail_size: "small" }, ` sizes="(max-width: 768px) 100vw, 80px"`],
    ["beside the text, large", { thumbnail_position: "right", thumbnail_size: "large" }, ` sizes="(max-width: 768px) 100vw, 200px"`],
    ["above the text in three columns", { thumbnail_position: "top", recent_posts_cols: "3" }, ` sizes="(max-width: 768px) 100vw, 267px"`],
    ["below the text in one column", { thumbnail_position: "bottom" }, ` sizes="(max-width: 768px) 100vw, 800px"`],
  ])("card thumbnail sizes %s", (_n, settings, expected) => {
    const loop = "<!-- LOOP_POSTS -->[{{post.thumbnail}}{{post.thumbnail_sizes}}]<!-- /LOOP_POSTS -->";
    const data = JSON.stringify([
      { title: "B", thumbnail: "0123456789abcdef" },
      { title: "E", thumbnail: "https://example.com/e.png" },
    ]);
    expect(compile(loop, { recent_posts_data: data, recent_posts_limit: "2", ...settings })).toBe(`[0123456789abcdef${expected}][https://example.com/e.png]`);
  });

  it("marks posts without any thumbnail", () => {
    expect(compile(posts, { recent_posts_data: JSON.stringify([{ title: "A" }]), recent_posts_limit: "1" })).toBe("[A||||false]");
  });

  it("logs unparsable post data", () => {
    const log = vi.fn();
    expect(compileBlockTemplate(posts, { recent_posts_data: "[", recent_posts_limit: "3" }, testEnv({ log }))).toBe("");
    expect(log).toHaveBeenCalledWith("Failed to parse recent_posts_data in compile", expect.anything());
  });
});

describe("metadata placeholders", () => {
  it.each([
    ["own value", "{{metadata.title}}", { title: "T" }, "T"],
    ["own value untrimmed", "{{metadata.title}}", { title: " T " }, " T "],
    ["single-quoted default over a blank", "{{metadata.title||'Hi'}}", { title: " " }, "Hi"],
    ["double-quoted default", '{{metadata.title||"Hi there"}}', {}, "Hi there"],
    ["unquoted default", "{{metadata.text_size|| 0.85rem }}", {}, "0.85rem"],
    ["default block setting, a text key translated", "{{metadata.toc_title}}", {}, "Table of Contents"],
    ["default block setting as is", "{{metadata.toc_depth}}", {}, "h3"],
    ["no default at all", "{{metadata.unknown}}", {}, ""],
    ["name around blanks", "{{metadata. title }}", { title: "T" }, "T"],
    ["every occurrence", "{{metadata.a}}-{{metadata.a}}", { a: "x" }, "x-x"],
    ["HTML kept raw", "{{metadata.html_code}}", { html_code: "<b>x</b>" }, "<b>x</b>"],
    ["a blank inside the name stays", "{{metadata.a b}}", { a: "x" }, "{{metadata.a b}}"],
    ["a quote inside the name stays", "{{metadata.a'b}}", {}, "{{metadata.a'b}}"],
    ["an empty name stays", "{{metadata.}}", {}, "{{metadata.}}"],
  ])("%s", (_name, text, settings, expected) => {
    expect(compile(text, settings)).toBe(expected);
  });

  it("skips a raw key of 120 characters or more and goes on", () => {
    const long = "{{metadata." + "k".repeat(120) + "}}";
    expect(compile(`${long} {{metadata.a}}`, { a: "x" })).toBe(`${long} x`);
    const just = "k".repeat(119);
    expect(compile(`{{metadata.${just}}}`, { [just]: "y" })).toBe("y");
  });

  it("skips a placeholder that runs over a line break", () => {
    const text = "<script>var s = '{{metadata.';\nvar t = 1; // }}\n</script>{{metadata.a}}";
    expect(compile(text, { a: "x" })).toBe("<script>var s = '{{metadata.';\nvar t = 1; // }}\n</script>x");
  });

  it("falls back to the shared default block settings, text keys translated", () => {
    const plain = makeSiteEnv();
    expect(compileBlockTemplate("{{metadata.widget_title}}|{{metadata.toc_depth}}|{{metadata.nope}}", {}, plain)).toBe("Recent Posts|h3|");
    expect(compileBlockTemplate("{{trans.t('TOC_TITLE')}}", {}, makeSiteEnv({ lang: "ja" }))).not.toBe("TOC_TITLE");
  });

  it("ends the scan when no closer follows", () => {
    expect(compile("{{metadata.a", { a: "x" })).toBe("{{metadata.a");
  });
});

describe("translation placeholders", () => {
  it.each([
    ["single quotes", "{{trans.t('HELLO')}}", "Hello"],
    ["double quotes", '{{trans.t("HELLO")}}', "Hello"],
    ["unknown key gives the key", "{{trans.t('NOPE_1')}}", "NOPE_1"],
    ["lower case is no key", "{{trans.t('hello')}}", "{{trans.t('hello')}}"],
    ["mixed quotes are no placeholder", `{{trans.t('HELLO")}}`, `{{trans.t('HELLO")}}`],
  ])("%s", (_n, text, expected) => {
    expect(compile(text)).toBe(expected);
  });
});

describe("block types", () => {
  it.each([
    ["article-body-1", "article-body", "article-body.html"],
    ["article-body", "article-body", "article-body.html"],
    ["taxonomy-2", "taxonomy", "taxonomy.html"],
    ["taxonomy", "taxonomy", "taxonomy.html"],
    ["form-block-3", "form-block", "form-block.html"],
    ["userblock-news-2", "userblock-news", "news.html"],
    ["userblock-my-block-2", "userblock-my", "my.html"],
    ["userblock-toc", "toc", "toc.html"],
    ["userblock-solo", "userblock-solo", "solo.html"],
    ["nav-links-1", "nav-links", "nav-links.html"],
    ["nav-menu-1", "nav-menu", "nav-menu.html"],
    ["tocx", "tocx", "tocx.html"],
    ["tags", "tags", "tags.html"],
  ])("%s is %s in %s", (id, type, file) => {
    expect(resolveBlockType(id)).toBe(type);
    expect(templateFileForType(resolveBlockType(id))).toBe(file);
  });

  it.each([
    ["news", true],
    ["my_block2", true],
    ["my-block", false],
    ["News", false],
    ["", false],
    ["../x", false],
    ["toc", false],
  ])("custom id %j valid: %s", (id, valid) => {
    expect(isValidCustomBlockId(id)).toBe(valid);
  });
});

describe("header comments", () => {
  const template = [
    "<!-- BLOCK_NAME: Tag list -->",
    "  <!-- BLOCK_GROUP: database -->",
    "<!-- ALLOWED_AREA: body, Footer -->",
    `<!-- BLOCK_PRESET: taxonomy-1 | Tags | taxonomy | {"taxonomy_id": "tag", "sep": "a|b"} -->`,
    `<!-- BLOCK_PRESET: taxonomy-2 | Categories | taxonomy | {"taxonomy_id": "category"} -->`,
    "<!-- CREATION_PROPERTY: taxonomy_id|Key, taxonomy_prefix, tags_title|Title -->",
    "<div></div>",
  ].join("\n");

  it("reads each header from its first line", () => {
    expect(readBlockName(template, "id")).toBe("Tag list");
    expect(readBlockGroup(template)).toBe("database");
    expect(readAllowedArea(template)).toBe("body, Footer");
    expect(readHeader(template, "MISSING:")).toBeNull();
  });

  it("falls back when headers are absent", () => {
    expect(readBlockName("<div>", "my-id")).toBe("my-id");
    expect(readBlockGroup("<div>")).toBe("design");
    expect(readAllowedArea("<div>")).toBe("body");
  });

  it("compares areas trimmed and in lower case", () => {
    expect(allowedAreas("body, Footer")).toEqual(["body", "footer"]);
    expect(isAllowedInArea("body, Footer", "footer")).toBe(true);
    expect(isAllowedInArea("body", "header")).toBe(false);
    expect(isAllowedInArea("any", "header")).toBe(true);
    expect(isAllowedInArea("", "header")).toBe(true);
  });

  it("reads the first and the last preset, joining later fields", () => {
    expect(readBlockPreset(template, "first")).toEqual({ instanceId: "taxonomy-1", label: "Tags", kind: "taxonomy", settings: { taxonomy_id: "tag", sep: "a|b" } });
    expect(readBlockPreset(template, "last")?.settings).toEqual({ taxonomy_id: "category" });
    expect(readBlockPreset("<!-- BLOCK_PRESET: a | b | c | {bad -->", "first")?.settings).toBeNull();
    expect(readBlockPreset("<div>", "first")).toBeNull();
  });

  it("reads creation properties with default labels", () => {
    expect(readCreationProperties(template)).toEqual([
      { key: "taxonomy_id", label: "Key" },
      { key: "taxonomy_prefix", label: "taxonomy_prefix" },
      { key: "tags_title", label: "Title" },
    ]);
    expect(readCreationProperties("<div>")).toEqual([]);
  });
});

describe("collectTemplates", () => {
  const builtins = {
    blocks: { toc: "BLOCK TOC", "article-body": "AB" },
    editor_presets: { toc: "PRESET TOC", textbox: "TB" },
    themes: { "wp-like": "THEME" },
  };

  it("keeps the block over the preset and built-ins over custom rows", async () => {
    const rows = {
      custom_templates: [{ id: "wp-like", name: "Mine", html: "X" }, { id: "mine", name: "", html: "MINE" }, { id: "", html: "E" }],
      block_types: [{ id: "toc", html_template: "CUSTOM" }, { id: "news", name: "News", html_template: "NEWS" }, { id: "empty", html_template: "" }],
    };
    const { cache, rawList } = await collectTemplates(builtins, async (table) => rows[table]);
    expect(cache["toc.html"]).toBe("BLOCK TOC");
    expect(cache["wp-like.html"]).toBe("THEME");
    expect(cache["mine.html"]).toBe("MINE");
    expect(cache["news.html"]).toBe("NEWS");
    expect(cache["empty.html"]).toBeUndefined();
    expect(rawList.map((t) => `${t.template_type}:${t.id}:${t.name}`)).toEqual([
      "block:article-body:article-body",
      "block:toc:toc",
      "editor_preset:textbox:textbox",
      "editor_preset:toc:toc",
      "theme:wp-like:wp-like",
      "theme:mine:mine",
      "block:news:News",
    ]);
  });

  it("keeps the built-ins when reading custom rows fails", async () => {
    const { cache } = await collectTemplates(builtins, async () => {
      throw new Error("no database");
    });
    expect(Object.keys(cache).sort()).toEqual(["article-body.html", "textbox.html", "toc.html", "wp-like.html"]);
  });
});

describe("assembleBlockMetadata", () => {
  const layout: LayoutConfig = {
    columns: [],
    blocks: [
      { id: "recent-posts-1", visible: true, metadata: { recent_posts_limit: "5", show_date: "true", thumbnail_position: "left" } },
      { id: "recent-posts-2", visible: true, metadata: {} },
      { id: "taxonomy-1", visible: true, metadata: { tags_limit: "2", taxonomy_id: "tag" } },
      { id: "nav-links-1", visible: true },
      { id: "plain-1", visible: true, metadata: { own: "x", EMPTY: "" } },
    ],
  };
  const html = {
    "recent-posts-1": "<!-- BLOCK_TYPE: recent-posts -->",
    "recent-posts-2": "<!-- BLOCK_TYPE: recent-posts -->",
    "taxonomy-1": "<!-- BLOCK_TYPE: taxonomy -->",
    "plain-1": "<!-- BLOCK_TYPE: custom-html -->",
  };
  const articles = [
    article({ id: 1, date: "2026-01-01", taxonomies: { tag: ["b", " a "] } }),
    article({ id: 2, date: "2026-03-01", taxonomies: { tag: ["a"] }, thumbnail_source: " 0123456789abcdef " }),
    article({ id: 3, date: "2026-02-01", taxonomies: ["c", "a"] }),
    article({ id: 4, status: 0, taxonomies: { tag: ["a"] } }),
    article({ id: 5, exclude_from_recent: true, taxonomies: { tag: ["z"] } }),
    article({ id: 6, article_type: 2, taxonomies: { tag: ["b"] } }),
    article({ id: 7, slug: "" }),
  ];
  const out = assembleBlockMetadata(layout, articles, { SITE: "s", EMPTY: "filled", own: "site" }, html, "<li>links</li>");
  const byId = (id: string) => out.blocks.find((b) => b.id === id)!.metadata!;

  it("does not touch the caller's layout", () => {
    expect(layout.blocks[3].metadata).toBeUndefined();
    expect(out).not.toBe(layout);
  });

  it("lists published posts newest first up to the limit", () => {
    expect(JSON.parse(byId("recent-posts-1").recent_posts_data).map((p: { slug: string }) => p.slug)).toEqual(["post-2", "post-3", "post-1"]);
    expect(JSON.parse(byId("recent-posts-1").recent_posts_data)[0].thumbnail).toBe("0123456789abcdef");
    expect(byId("recent-posts-1").recent_posts_list_html).toContain("data-hash='0123456789abcdef'");
    expect(byId("recent-posts-1").recent_posts_list_html).toContain("<span class='post-date'>2026-03-01</span>");
    expect(byId("recent-posts-1").recent_posts_list_html).toContain("data-pos='left'");
  });

  it("lists no posts without a limit", () => {
    expect(byId("recent-posts-2").recent_posts_data).toBe("[]");
    expect(byId("recent-posts-2").recent_posts_list_html).toBe("");
  });

  it("counts terms over published posts of any type, ties by first appearance", () => {
    expect(JSON.parse(byId("taxonomy-1").tags_data)).toEqual([
      { name: "a", count: 3, url_encoded: "a" },
      { name: "b", count: 2, url_encoded: "b" },
    ]);
    expect(byId("taxonomy-1").tags_list_html).toBe('<a href="/tag/a" class="post-tag">a (3)</a><a href="/tag/b" class="post-tag">b (2)</a>');
  });

  it("adds page links and site settings only where the block has none", () => {
    expect(byId("nav-links-1").nav_links_html).toBe("<li>links</li>");
    expect(byId("plain-1")).toMatchObject({ own: "x", EMPTY: "filled", SITE: "s" });
    expect(byId("plain-1").tags_data).toBeUndefined();
  });
});
