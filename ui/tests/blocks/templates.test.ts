import { parse } from "parse5";
import { describe, expect, it } from "vitest";
import { compileBlockTemplate } from "../../src/site/compileBlockTemplate";
import { readAllowedArea, readBlockGroup, readBlockName, readBlockPreset, readCreationProperties, listBlockKind } from "../../src/site/templateHeaders";
import { BUILTIN_TEMPLATES } from "../../src/templates";
import { editorSection, fillPanelTexts } from "../../src/layout/panelHost";
import { textOf } from "../../src/lib/i18n/catalogue";
import { loadBuiltinTemplatesFromDisk } from "./diskTemplates";
import { BLOCK_IDS, PAGE_KINDS, pageOf, THEME_IDS, TRICKY_CODE } from "./pages";

const builtins = loadBuiltinTemplatesFromDisk();
const block = (id: string) => builtins.blocks[id];
const theme = (id: string) => builtins.themes[id];

describe("built-in template files", () => {
  it("holds the thirteen blocks and eleven themes, as the bundle sees them", () => {
    expect(Object.keys(builtins.blocks).sort()).toEqual([...BLOCK_IDS]);
    expect(Object.keys(builtins.themes).sort()).toEqual([...THEME_IDS]);
    expect(BUILTIN_TEMPLATES.blocks).toEqual(builtins.blocks);
    expect(BUILTIN_TEMPLATES.themes).toEqual(builtins.themes);
  });

  it.each([...BLOCK_IDS.map((id) => ["blocks", id]), ...THEME_IDS.map((id) => ["themes", id])])("%s/%s is UTF-8 with LF line ends", (folder, id) => {
    const text = (builtins as unknown as Record<string, Record<string, string>>)[folder][id];
    expect(text).not.toContain("\r");
    expect(text).not.toContain("\uFFFD");
  });
});

describe("block headers", () => {
  const HEADERS: [string, string, string, string][] = [
    ["article-body", "記事本文", "database", "body"],
    ["comments", "コメント投稿・表示", "database", "body, footer"],
    ["content-block", "自由テキスト/画像", "design", "any"],
    ["custom-html", "カスタムHTML", "design", "body"],
    ["form-block", "お問合せ・アンケートフォーム", "database", "body"],
    ["header-content", "ヘッダーロゴ・バナー", "design", "header"],
    ["nav-links", "固定ページリンク一覧", "design", "header"],
    ["nav-menu", "サイドバーメニュー", "menu", "body"],
    ["profile", "プロフィール", "design", "body"],
    ["recent-posts", "新着記事一覧", "database", "body"],
    ["share-buttons", "SNS共有ボタン", "design", "body"],
    ["taxonomy", "分類（タクソノミー）一覧", "database", "body"],
    ["toc", "目次 (TOC)", "design", "body"],
  ];
  it.each(HEADERS)("%s: name, group and area", (id, name, group, area) => {
    expect(readBlockName(block(id), id)).toBe(name);
    expect(readBlockGroup(block(id))).toBe(group);
    expect(readAllowedArea(block(id))).toBe(area);
  });

  it("places the list-kind lines where readers and the backend expect them", () => {
    expect(block("custom-html").split("\n")[0]).toBe("<!-- BLOCK_TYPE: custom-html -->");
    const recent = block("recent-posts").split("\n");
    expect(recent[0]).toBe("<!-- BLOCK_TYPE: recent-posts -->");
    expect(recent[1]).toBe("<style>");
    expect(block("recent-posts").indexOf("</style>")).toBeLessThan(block("recent-posts").indexOf("BLOCK_NAME:"));
    const taxonomy = block("taxonomy");
    expect(taxonomy.indexOf("<!-- /LAYOUT_PREVIEW -->")).toBeLessThan(taxonomy.indexOf("<!-- BLOCK_TYPE: taxonomy -->"));
    expect(taxonomy.indexOf("<!-- BLOCK_TYPE: taxonomy -->")).toBeLessThan(taxonomy.indexOf("<!-- EDITOR_UI -->"));
    expect(listBlockKind(block("recent-posts"))).toBe("recent-posts");
    expect(listBlockKind(block("taxonomy"))).toBe("taxonomy");
    expect(block("nav-links").split("\n").slice(0, 3).every((line) => line.startsWith("  <!-- "))).toBe(true);
    for (const id of ["form-block", "taxonomy"]) expect(block(id).split("\n")[0]).toContain("CREATION_PROPERTY:");
  });

  it("gives the form and taxonomy presets and creation properties", () => {
    expect(readCreationProperties(block("form-block"))).toEqual([
      { key: "form_id", label: "フォーム識別ID(数値)" },
      { key: "form_name", label: "表示タイトル" },
    ]);
    expect(readBlockPreset(block("form-block"), "first")).toEqual({
      instanceId: "form-block-1", label: "📋 お問い合わせ", kind: "form",
      settings: { form_id: "101", form_name: "お問い合わせ", field_name_label: "お名前", field_email_label: "メールアドレス", field_content_label: "お問い合わせ内容", show_email_field: "true" },
    });
    expect(readCreationProperties(block("taxonomy")).map((p) => p.key)).toEqual(["taxonomy_id", "taxonomy_prefix", "tags_title"]);
    expect(readBlockPreset(block("taxonomy"), "first")).toMatchObject({ instanceId: "taxonomy-1", label: "🏷️ タグ", settings: { taxonomy_id: "tag", taxonomy_prefix: "tag", tags_title: "タグ", taxonomy_style: "badge" } });
    expect(readBlockPreset(block("taxonomy"), "last")).toMatchObject({ instanceId: "taxonomy-2", label: "📁 カテゴリー一覧", settings: { taxonomy_id: "category", taxonomy_style: "list" } });
  });

  it("uses only prefixed ids and classes for what the templates own", () => {
    for (const id of BLOCK_IDS) {
      const page = compileBlockTemplate(block(id), {});
      for (const [, name] of page.matchAll(/\sid="([^"{]+)"/g)) {
        expect(name.startsWith("tl-") || ["header-nav-container", "nav-container", "form-"].some((p) => name.startsWith(p)), `${id}: ${name}`).toBe(true);
      }
      const panel = block(id).match(/<!-- EDITOR_UI -->([\s\S]*?)<!-- \/EDITOR_UI -->/)?.[1] ?? "";
      for (const [, name] of panel.matchAll(/\sid="([^"]+)"/g)) expect(name.startsWith("tl-edit-"), `${id} panel: ${name}`).toBe(true);
    }
  });
});

describe("settings panels", () => {
  // Names of services and formats, and units, read the same in both languages.
  const NAMES = new Set(["X", "Facebook", "LINE", "Instagram", "YouTube", "URL", "ID", "HTML", "iframe", "Georgia", "TOC", "H2", "H3", "H4", "SNS", "px"]);

  /** The words of Latin letters a person sees in a panel: texts outside scripts, and placeholders that are not example addresses. */
  function shownWords(panel: string): string[] {
    const words: string[] = [];
    const take = (text: string) => words.push(...(text.match(/[A-Za-z][A-Za-z_]+/g) ?? []).filter((word) => !NAMES.has(word)));
    const walk = (node: { nodeName: string; value?: string; attrs?: { name: string; value: string }[]; childNodes?: unknown[] }) => {
      if (node.nodeName === "script" || node.nodeName === "style") return;
      if (node.nodeName === "#text") take(node.value ?? "");
      for (const attr of node.attrs ?? []) {
        if (["placeholder", "title", "aria-label"].includes(attr.name) && !attr.value.startsWith("http")) take(attr.value);
      }
      for (const child of (node.childNodes ?? []) as typeof node[]) walk(child);
    };
    walk(parse(panel) as unknown as Parameters<typeof walk>[0]);
    return words;
  }

  it.each(BLOCK_IDS.filter((id) => editorSection(block(id)) !== null))("%s: the panel of a Japanese screen shows no English label", (id) => {
    const panel = fillPanelTexts(editorSection(block(id))!, (key) => textOf("ja", key));
    expect(shownWords(panel)).toEqual([]);
  });
});

describe("compiled blocks", () => {
  const compile = (id: string, settings: Record<string, string>) => compileBlockTemplate(block(id), settings);

  it("drops panels and mock-ups from pages", () => {
    for (const id of BLOCK_IDS) {
      const html = compile(id, {});
      expect(html, id).not.toMatch(/EDITOR_UI|LAYOUT_PREVIEW|tl-edit-|__CURRENT_BLOCK_/);
      expect(html, id).not.toContain("{{metadata.");
      expect(html, id).not.toContain("{{trans.");
    }
  });

  it.each([
    ["content-block", { content_type: "" }, 'data-content-type="text"'],
    ["content-block", { content_type: "image", content_image: "0123456789abcdef" }, 'data-hash="0123456789abcdef"'],
    ["content-block", {}, "Hello, welcome to my site."],
    ["header-content", {}, "My Website"],
    ["profile", {}, "Owner"],
    ["form-block", { form_id: "7", form_name: "Ask" }, 'id="form-7"'],
    ["toc", {}, 'data-depth="h3"'],
  ])("%s with %j holds %s", (id, settings, expected) => {
    expect(compile(id, settings as Record<string, string>)).toContain(expected);
  });

  it("links the content block only when a link is set", () => {
    expect(compile("content-block", {})).not.toContain("<a ");
    expect(compile("content-block", { block_link: "https://example.com/" })).toContain('<a class="tl-content-block-link" href="https://example.com/"');
  });

  it("keeps the e-mail fields unless switched off", () => {
    expect(compile("comments", {})).toContain('id="tl-comment-email"');
    expect(compile("comments", { show_email_field: "false" })).not.toContain('id="tl-comment-email"');
    expect(compile("form-block", { show_email_field: "false" })).not.toContain('name="email"');
  });

  it("shows profile links only for set addresses and only with show_sns", () => {
    const on = compile("profile", { show_sns: "true", sns_x: "https://x.example/me", sns_instagram: "", sns_youtube: "" });
    expect(on).toContain('href="https://x.example/me"');
    expect(on).not.toContain('aria-label="Instagram"');
    expect(compile("profile", { show_sns: "false", sns_x: "https://x.example/me" })).not.toContain('class="tl-prof-sns"');
  });

  it("carries custom HTML code only as an escaped attribute, never inside a script", () => {
    const html = compile("custom-html", { html_code: TRICKY_CODE, html_code_attr: "&lt;p&gt;" });
    expect(html).toContain('data-html-code="&lt;p&gt;"');
    const script = html.match(/<script>([\s\S]*?)<\/script>/)![1];
    expect(script).not.toContain("Tick");
    expect(() => new Function(script)).not.toThrow();
  });

  it("writes block scripts that parse", () => {
    for (const id of BLOCK_IDS) {
      const html = compile(id, {});
      for (const [, code] of html.matchAll(/<script>([\s\S]*?)<\/script>/g)) expect(() => new Function(code), id).not.toThrow();
      for (const [, code] of block(id).matchAll(/<script>([\s\S]*?)<\/script>/g)) expect(() => new Function(code), `${id} (template)`).not.toThrow();
    }
  });
});

describe("themes", () => {
  const PROPERTIES = ["--bg", "--bg-card", "--ink", "--ink-muted", "--accent", "--accent-soft", "--accent-ink", "--border", "--block-radius", "--block-padding", "--block-shadow", "--block-margin", "--element-gap", "--grid-gap", "--avatar-radius", "--badge-radius"];
  const ABSENT: Record<string, string[]> = { "wp-like": ["--block-margin", "--element-gap", "--grid-gap"], media2: ["--accent-ink"] };
  const PALETTE: Record<string, [string, string, string]> = {
    "wp-like": ["#f3f4f6", "#2271b1", "8px"], "wp-like2": ["#f4f7fb", "#2f6fed", "14px"], blog1: ["#faf5ef", "#e6a596", "22px"],
    blog2: ["#faf6f1", "#a8492c", "14px"], blog3: ["#f7f4ec", "#8c6919", "4px"], blog4: ["#fff8f2", "#d63300", "20px"],
    blog5: ["#f6f3f7", "#8a2c5e", "16px"], blog6: ["#fbf6ee", "#b3540f", "14px"], media1: ["#f4f1e8", "#3f5c3f", "3px"],
    media2: ["#f6f5f1", "#1a4b8c", "3px"], media3: ["#f6f7f9", "#2454ff", "4px"],
  };
  const rootBlock = (text: string) => text.match(/:root\s*\{([^}]*)\}/)![1];
  const value = (text: string, name: string) => rootBlock(text).match(new RegExp(`${name}:\\s*([^;]+);`))?.[1].trim();

  it.each(THEME_IDS)("%s follows the document structure", (id) => {
    const text = theme(id);
    const head = text.slice(text.indexOf("<head>"), text.indexOf("</head>"));
    const order = ['<meta charset="UTF-8">', '<meta name="viewport" content="width=device-width,initial-scale=1.0">', "<title>{{page_title}}</title>",
      '<meta name="description" content="{{page_description}}">', '<link rel="icon" href="{{metadata.favicon}}">', "\n{{og_tags}}\n", "\n{{FONT_LOAD_LINK}}\n", "<style>"];
    const at = order.map((part) => head.indexOf(part));
    expect(at.every((n) => n >= 0), `${id}: ${JSON.stringify(at)}`).toBe(true);
    expect([...at].sort((a, b) => a - b)).toEqual(at);
    expect(head.match(/<style>/g)).toHaveLength(1);
    expect(text.startsWith('<!DOCTYPE html>\n<html lang="ja">')).toBe(true);
    expect(text).toMatch(/\{\{body\}\}\n\{\{theme_engine\}\}\n<\/body>/);
    expect(text).toMatch(/body \{[^}]*font-family: \{\{SITE_BODY_FONT\}\},[^}]*background: var\(--bg\);[^}]*color: var\(--ink\)/);
    expect(text).toMatch(/body\.loaded \{ \{\{SITE_BACKGROUND_IMAGE_CSS\}\} \}/);
    expect(text).toContain("max-width: {{site_max_width}}px");
    expect(text).toContain("grid-template-columns: var(--grid-columns, 1fr)");
    expect(text).toMatch(/@media \(max-width: 768px\) \{\s*\.content-grid \{ grid-template-columns: 1fr; \}/);
    expect(text).toContain("html.dark {");
  });

  it.each(THEME_IDS)("%s defines its custom properties and palette", (id) => {
    const text = theme(id);
    for (const name of PROPERTIES) {
      const expected = !(ABSENT[id] ?? []).includes(name);
      expect(value(text, name) !== undefined, `${id} ${name}`).toBe(expected);
    }
    expect([value(text, "--bg"), value(text, "--accent"), value(text, "--block-radius")]).toEqual(PALETTE[id]);
    expect(value(text, "--bg")).toMatch(/^#[0-9a-f]{6}$/);
  });

  it("gives the themes their own head additions and fonts", () => {
    expect(theme("media1")).toContain('<meta name="application-name" content="{{site_title}}">');
    expect(theme("blog5")).toMatch(/<script type="application\/ld\+json">\{[^<]*"@type": "Organization", "name": "\{\{site_title\}\}"\}<\/script>/);
    expect(theme("blog6")).toContain("family=Zen+Maru+Gothic");
    for (const id of THEME_IDS.filter((t) => t !== "blog6")) expect(theme(id), id).not.toContain("fonts.googleapis.com/css");
    expect(theme("wp-like2")).toContain("@keyframes neon-pulse");
    expect(theme("wp-like2")).toContain("0.4s");
    expect(theme("blog1")).toContain("--font-hand");
    expect(theme("blog3")).toContain("Shippori Mincho");
    expect(theme("media2")).toContain("Noto Serif JP");
    expect(theme("media3")).toContain("Zilla Slab");
  });
});

type Node = { nodeName: string; tagName?: string; attrs?: { name: string; value: string }[]; childNodes?: Node[]; content?: Node; value?: string };

function walk(node: Node, visit: (n: Node) => void): void {
  visit(node);
  for (const child of node.childNodes ?? []) walk(child, visit);
  if (node.content) walk(node.content, visit);
}

const attr = (n: Node, name: string) => n.attrs?.find((a) => a.name === name)?.value;

/** The page's raw text without the preview data script, whose JSON legitimately holds stored settings. */
function withoutPreviewData(html: string): string {
  return html.replace(/<script>window\.__PREVIEW_SITE_DATA__ = [\s\S]*?<\/script>/, "");
}

describe("published pages: every theme and page kind", async () => {
  const cases = THEME_IDS.flatMap((themeId) => PAGE_KINDS.map((kind) => [themeId, kind] as const));
  const pages = new Map<string, string>();
  for (const [themeId, kind] of cases) pages.set(`${themeId}/${kind}`, await pageOf(kind, themeId));

  it.each(cases)("%s %s", (themeId, kind) => {
    const html = pages.get(`${themeId}/${kind}`)!;
    expect(withoutPreviewData(html)).not.toMatch(/\{\{[^{}\n]{0,200}\}\}/);
    expect(html).not.toMatch(/<!-- \/?(EDITOR_UI|LAYOUT_PREVIEW|EDITOR_SCRIPT|IF_META_TRUE|LOOP_TAGS|LOOP_POSTS)/);
    const doc = parse(html) as unknown as Node;
    let ogTitle = 0, ogImage = 0, twitter = 0, editorOnly = 0, styles = "";
    const ids = new Map<string, number>();
    walk(doc, (n) => {
      if (n.tagName === "meta" && attr(n, "property") === "og:title") ogTitle++;
      // A page without an image names none (an empty address would name the page).
      if (n.tagName === "meta" && attr(n, "property") === "og:image") ogImage += (attr(n, "content") ?? "").trim() === "" ? 10 : 1;
      if (n.tagName === "meta" && attr(n, "name") === "twitter:card") twitter++;
      const id = attr(n, "id");
      if (id?.startsWith("tl-edit-")) editorOnly++;
      if ((attr(n, "class") ?? "").split(/\s+/).includes("tl-editor-only")) editorOnly++;
      if (n.tagName === "style") for (const c of n.childNodes ?? []) styles += c.value ?? "";
      if (id) ids.set(id, (ids.get(id) ?? 0) + 1);
    });
    expect([ogTitle, twitter]).toEqual([1, 1]);
    expect(ogImage).toBeLessThanOrEqual(1);
    expect(editorOnly).toBe(0);
    for (const name of ["--bg", "--ink", "--accent", "--border", "--block-radius"]) expect(styles).toMatch(new RegExp(`:root \\{[^}]*${name}:`));
    expect(html).toContain("window.SiteData.project_id=");
    if (kind !== "tag") {
      expect(ids.get("preview-article-body")).toBe(1);
      expect(html).toContain('class="tl-comments-block"');
    }
  });

  it("escapes the custom HTML code once, in its attribute", () => {
    const html = pages.get("wp-like/post")!;
    expect(html).toContain('data-html-code="&lt;p class=&quot;tl-test-custom&quot;&gt;Tick ` $&#123;x} \\ &#123;&#123;site_title}} &lt;/script&gt; done&lt;/p&gt;"');
    let carried = "";
    walk(parse(html) as unknown as Node, (n) => {
      if (attr(n, "class") === "tl-custom-html-block") carried = attr(n, "data-html-code") ?? "";
    });
    expect(carried).toBe(TRICKY_CODE);
  });

  it("fills the comment labels and the article type, and lists recent posts and terms", () => {
    const html = pages.get("blog1/post")!;
    expect(html).toContain('data-article-type="1"');
    expect(html).toContain('<h2 class="tl-comments-title">Comments</h2>');
    expect(html.match(/class="tl-post-card"/g)).toHaveLength(23);
    expect(html).toContain('href="/tag/alpha" class="post-tag tl-tax-link">alpha <span class="tl-tax-count">(23)</span>');
    expect(html).toContain('href="/category/Notes"');
  });
});
