// The assistant: answer parsers, the workspace's id and paste rules, the prompt
// texts in both languages, and generation through the site's own Worker (the
// generated script under Miniflare with a stand-in for the Workers AI binding).
import { afterAll, beforeAll, beforeEach, describe, expect, test, vi } from "vitest";
import { parseHtml, parseHtmlAndJson, parseJson } from "../../src/ai/aiResponseParser";
import {
  layoutBlockRefusal, listedThemes, presetIdFor, readAnswer, splitPastedAnswer, themeRefusal, withBlockHeaders, withPresetId, type ContentType,
} from "../../src/ai/workspaceRules";
import { createAiPrompts } from "../../src/ai/aiPrompts";
import { surveyHeader } from "../../src/ai/survey";
import { AiService } from "../../src/ai/aiService.svelte";
import { themePreviewDocument, withDarkClass } from "../../src/ai/themePreview";
import { dialogStartTheme } from "../../src/components/design/themeChoices";
import { textOf } from "../../src/lib/i18n/catalogue";
import { readAllowedArea, readBlockGroup, readBlockName } from "../../src/site/templateHeaders";
import { fill } from "../../src/lib/i18n/format";
import { getInitialBlogData } from "../../src/lib/defaults";
import { makeSiteEnv } from "../../src/site/env";
import { BUILTIN_TEMPLATES } from "../../src/templates";
import { installBridge, installStorage, type FakeBridge } from "./fakes";
import { startWorkerSite, TOKEN, type WorkerSite } from "../worker/harness";

const t = (key: string, values?: Record<string, string>) => (values ? fill(textOf("en", key), values) : textOf("en", key));

const THEME = "<!DOCTYPE html>\n<html><head><title>{{page_title}}</title></head><body>{{body}}{{theme_engine}}</body></html>";
const LAYOUT = { header_rows: [], columns: [{ width: "1fr", blocks: [], rows: [] }], blocks: [] };

describe("answer parsers", () => {
  test.each([
    ["prose around one fenced json block", 'Here you go:\n```json\n{"title":"T","content":"<p>x</p>"}\n```\nEnjoy!', { title: "T", content: "<p>x</p>" }],
    ["a JSON fence in capitals", '```JSON\n{"a":1}\n```', { a: 1 }],
    ["an unfenced JSON object only", '  {"content":"<p>bare</p>"}  ', { content: "<p>bare</p>" }],
    ["the first fence of any kind when none is marked json", 'x\n```\n[1,2]\n```\n```json\n{"b":2}\n```', { b: 2 }],
    ["a fence marked text", "```text\n{\"c\":3}\n```", { c: 3 }],
    ["an empty answer", "   ", null],
  ])("parseJson: %s", (_name, answer, expected) => {
    expect(parseJson(answer)).toEqual(expected);
  });

  test.each([
    ["prose only", "I cannot help with that."],
    ["a json block cut off by the token limit", '```json\n{"title":"Half'],
    ["a broken closed block", "```json\n{title: 'single'}\n```"],
  ])("parseJson refuses %s with a message", (_name, answer) => {
    expect(() => parseJson(answer)).toThrow(/no readable JSON/);
  });

  test.each([
    ["the html block among others", "Sure!\n```css\nb{}\n```\n```html\n<div>a</div>\n```\nBye", "<div>a</div>"],
    ["an HTML block in capitals", "```HTML\n<p>x</p>\n```", "<p>x</p>"],
    ["an xml block when no html block", "```xml\n<svg/>\n```", "<svg/>"],
    ["no fence: the whole trimmed answer", "  <section>plain</section>\n", "<section>plain</section>"],
    ["a block cut off: what arrived", "```html\n<html><body>half", "<html><body>half"],
    ["an empty answer", "", ""],
  ])("parseHtml: %s", (_name, answer, expected) => {
    expect(parseHtml(answer)).toBe(expected);
  });

  test("parseHtmlAndJson takes both parts and a broken layout as none", () => {
    expect(parseHtmlAndJson("```html\n<p>a</p>\n```\n```json\n{\"columns\":[]}\n```")).toEqual({ html: "<p>a</p>", layout: { columns: [] } });
    expect(parseHtmlAndJson("```html\n<p>a</p>\n```\n```json\n{broken\n```").layout).toBeNull();
  });
});

describe("answers taken into the workspace", () => {
  const cases: [string, ContentType, string, { text?: string; refused?: string; unchanged?: true; layout?: boolean }][] = [
    ["a theme in an html block", "theme", "Here is your theme:\n```html\n" + THEME + "\n```", { text: THEME }],
    ["a theme with its layout block", "theme", "```html\n" + THEME + "\n```\n```json\n" + JSON.stringify(LAYOUT) + "\n```", { text: THEME, layout: true }],
    ["a theme cut off inside its block", "theme", "```html\n<!DOCTYPE html><html><head><style>body{", { refused: "ALERT_AI_ANSWER_INCOMPLETE" }],
    ["a theme that is only a fragment", "theme", "```html\n<div>no page</div>\n```", { refused: "ALERT_AI_ANSWER_INCOMPLETE" }],
    ["an empty answer", "theme", "  \n", { refused: "ALERT_AI_EMPTY_ANSWER" }],
    ["a layout block", "layout_block", "```html\n<!-- BLOCK_NAME: News -->\n<div>{{metadata.title}}</div>\n```", { text: "<!-- BLOCK_NAME: News -->\n<div>{{metadata.title}}</div>" }],
    ["a layout block cut off", "layout_block", "```html\n<!-- BLOCK_NAME: News -->\n<div>", { refused: "ALERT_AI_ANSWER_INCOMPLETE" }],
    ["an article block with an empty block", "article_block", "```html\n\n```", { refused: "ALERT_AI_EMPTY_ANSWER" }],
    ["an article as the writer's json", "article", '```json\n{"title":"T","description":"D","category":"c","tags":["a","b","c"],"content":"<h2>H</h2><p>P</p>"}\n```', { text: "<h2>H</h2><p>P</p>" }],
    ["an article json without content", "article", '```json\n{"title":"T"}\n```', { unchanged: true }],
    ["an article json cut off", "article", '```json\n{"title":"T","content":"<p>long', { refused: "ALERT_AI_ANSWER_INCOMPLETE" }],
    ["an article json block that is broken", "article", "```json\n{'content': 'x'}\n```", { refused: "ALERT_AI_ANSWER_BROKEN_JSON" }],
    ["an article answered as HTML", "article", "```html\n<p>Plain body</p>\n```", { text: "<p>Plain body</p>" }],
    ["an article answered as prose", "article", "Just a paragraph.", { text: "Just a paragraph." }],
  ];
  test.each(cases)("%s", (_name, type, answer, expected) => {
    const outcome = readAnswer(type, answer);
    if (expected.refused) {
      expect(outcome).toMatchObject({ kind: "refused", refusal: { key: expected.refused } });
      if (outcome.kind === "refused") expect(t(outcome.refusal.key, outcome.refusal.values)).not.toBe(outcome.refusal.key);
    } else if (expected.unchanged) {
      expect(outcome.kind).toBe("unchanged");
    } else {
      expect(outcome).toMatchObject({ kind: "text", text: expected.text });
      if (outcome.kind === "text") expect(outcome.layout).toEqual(expected.layout ? LAYOUT : null);
    }
  });
});

describe("pasting an outside AI's answer", () => {
  test.each([
    ["page then layout in one text fence", "```text\n" + THEME + "\n" + JSON.stringify(LAYOUT, null, 2) + "\n```"],
    ["page then layout without fences", THEME + "\n\n" + JSON.stringify(LAYOUT)],
    ["a layout before any closing html tag, found by its keys", "```html\n" + THEME.replace("</html>", "") + "\n" + JSON.stringify({ columns: [] }) + "\n```"],
  ])("%s leaves only the page", (_name, pasted) => {
    const split = splitPastedAnswer(pasted);
    expect(split).not.toBeNull();
    expect(split!.page.startsWith("<!DOCTYPE html>")).toBe(true);
    expect(split!.page).not.toMatch(/```|header_rows|"columns"/);
  });

  test.each([
    ["a page alone", THEME],
    ["a page followed by JSON without layout keys", THEME + '\n{"note":"hi"}'],
    ["a page followed by a broken layout", THEME + '\n{"header_rows": [}'],
  ])("%s changes nothing", (_name, pasted) => {
    expect(splitPastedAnswer(pasted)).toBeNull();
  });
});

describe("ids of new templates", () => {
  const listed = ["header-content", "profile", "userblock-news"];
  test.each([
    ["a fresh id", "my_block", null],
    ["a standard id", "profile", "ALERT_BLOCK_ID_REGISTERED"],
    ["an existing custom block's id", "news", "ALERT_BLOCK_ID_REGISTERED"],
    ["a hyphen, which the template language reads as an instance number", "my-block", "ALERT_BLOCK_ID_INVALID"],
    ["capitals", "MyBlock", "ALERT_BLOCK_ID_INVALID"],
    ["a space", "my block", "ALERT_BLOCK_ID_INVALID"],
    ["a path", "../x", "ALERT_BLOCK_ID_INVALID"],
    ["no id", "  ", "ALERT_INPUT_ALL"],
  ])("layout block: %s", (_name, blockId, refusal) => {
    expect(layoutBlockRefusal({ text: "<div></div>", blockId, nickname: "Nick" }, listed)?.key ?? null).toBe(refusal);
  });

  test("layout block: text and nickname come first", () => {
    expect(layoutBlockRefusal({ text: "  ", blockId: "ok", nickname: "N" }, [])?.key).toBe("ALERT_INPUT_HTML_REQUIRED");
    expect(layoutBlockRefusal({ text: "<p/>", blockId: "ok", nickname: " " }, [])?.key).toBe("ALERT_INPUT_ALL");
  });

  test.each([
    ["the standard theme", "wp-like", "ALERT_THEME_ID_REGISTERED"],
    ["a listed theme", "blog1", "ALERT_THEME_ID_REGISTERED"],
    ["a blank id", "  ", "ALERT_INPUT_THEME_ID_REQUIRED"],
    ["a new id, trimmed", " sunset ", null],
  ])("theme: %s", (_name, id, refusal) => {
    expect(themeRefusal(THEME, id, ["wp-like", "blog1"])?.key ?? null).toBe(refusal);
  });

  const AI_THEME = "<html><body><main class=ai>{{body}}</main></body></html>";
  test.each([
    ["nothing waits", "", "blog1"],
    ["the waiting theme is listed", AI_THEME, "sunset"],
    ["the waiting text matches no listed theme", "<html>gone</html>", "blog1"],
  ])("the theme-change dialog starts on: %s", (_name, waiting, start) => {
    const texts = { "wp-like.html": THEME, "blog1.html": "<html>blog</html>", "sunset.html": AI_THEME };
    expect(dialogStartTheme("blog1", waiting, ["wp-like", "blog1", "sunset"], texts)).toBe(start);
  });

  test("the theme list hides the base templates", () => {
    expect(listedThemes(["wp-like", "base_template", "base-template", "base_template.html", "mine"])).toEqual(["wp-like", "mine"]);
  });

  test.each([
    ["a nickname", "My Box!", [], "mybox"],
    ["symbols only: the clock", "★☆!", [], "preset_456789"],
    ["a taken id: the first free suffix", "box", ["box", "box_1"], "box_2"],
    ["a kept hyphen and underscore", "a-b_c", [], "a-b_c"],
  ])("article block id from %s", (_name, nickname, existing, expected) => {
    expect(presetIdFor(nickname, existing, 1_700_000_456_789)).toBe(expected);
  });

  test("a saved block's headers say what the form chose, so the next template load keeps it", () => {
    const headers: [string, string][] = [["BLOCK_NAME:", "Notice"], ["BLOCK_GROUP:", "menu"], ["ALLOWED_AREA:", "footer"]];
    const fresh = withBlockHeaders("<div>x</div>", headers);
    expect(fresh).toBe("<!-- BLOCK_NAME: Notice -->\n<!-- BLOCK_GROUP: menu -->\n<!-- ALLOWED_AREA: footer -->\n<div>x</div>");
    const edited = withBlockHeaders("<!-- BLOCK_NAME: Old -->\n<!-- ALLOWED_AREA: body-->\n<div>x</div>", headers);
    expect(edited).toBe("<!-- BLOCK_GROUP: menu -->\n<!-- BLOCK_NAME: Notice -->\n<!-- ALLOWED_AREA: footer -->\n<div>x</div>");
    expect([readBlockName(edited, ""), readBlockGroup(edited), readAllowedArea(edited)]).toEqual(["Notice", "menu", "footer"]);
  });

  test.each([
    ["no attribute: added to the first tag", '<div class="box"><p>x</p></div>', '<div class="box" data-preset-id="box_1"><p>x</p></div>'],
    ["double quotes replaced", '<div data-preset-id="old"><span data-preset-id="inner"></span></div>', '<div data-preset-id="box_1"><span data-preset-id="inner"></span></div>'],
    ["single quotes replaced", "<div data-preset-id='old'>x</div>", '<div data-preset-id="box_1">x</div>'],
  ])("preset id: %s", (_name, html, expected) => {
    expect(withPresetId(html, "box_1")).toBe(expected);
  });
});

describe("prompt texts", () => {
  const sample = "<div title=\"{{trans.t('COLOR_RED')}}\">{{SAMPLE_BLOCK_HTML}}</div>";
  test.each(["en", "ja"])("%s: every role and its placeholders", (lang) => {
    const p = createAiPrompts(() => lang);
    const ja = lang === "ja";
    for (const text of [p.getAiChatSystemPrompt(), p.getThemeChatSystemPrompt(), p.getArticleWriterSystemPrompt(), p.getExcerptSummarizerSystemPrompt()]) {
      expect(/[ぁ-んァ-ン一-龯]/.test(text)).toBe(ja);
    }
    expect(p.getArticleWriterSystemPrompt()).toMatch(/"title"[\s\S]*"description"[\s\S]*"category"[\s\S]*"tags"[\s\S]*"content"/);
    const block = p.getBlockCreatorInstructions(sample);
    for (const part of ["{{TEMPLATE_HTML}}", "BLOCK_NAME", "BLOCK_GROUP", "ALLOWED_AREA", "LAYOUT_PREVIEW", "EDITOR_UI", "CMS_BLOCK_METADATA_UPDATE", "__CURRENT_BLOCK_ID__", "4.5:1"]) {
      expect(block).toContain(part);
    }
    // The sample's interface text is filled in and its own placeholder is not expanded again.
    expect(block).toContain(`title="${textOf(lang, "COLOR_RED")}"`);
    expect(block.split("{{SAMPLE_BLOCK_HTML}}").length).toBe(2);
    expect(p.getArticleBlockCreatorInstructions("<b>x</b>")).toMatch(/data-preset-id[\s\S]*tl-preset-block[\s\S]*<b>x<\/b>/);
    const brief = p.getExternalAiThemePrompt("<html>REF</html>", "ja", '{"columns":[]}');
    for (const part of ["{{page_title}}", "{{og_tags}}", "{{body}}", "{{theme_engine}}", "{{SITE_BACKGROUND_IMAGE_CSS}}", "{{SITE_BODY_FONT}}", "{{FONT_LOAD_LINK}}", "{{metadata.favicon}}", "--accent-soft", "--grid-gap", "html.dark", "!important", "```html\n<html>REF</html>\n```", '```json\n{"columns":[]}\n```', "cubic-bezier"]) {
      expect(brief).toContain(part);
    }
    const combined = p.getExternalAiThemeAndLayoutPrompt("<html>REF</html>", "en", "{}");
    expect(combined).toContain("header_rows");
    expect(combined).not.toContain("cubic-bezier");
  });

  test("the survey header names the chosen options and an optional detail", () => {
    expect(surveyHeader({ genre: "cafe", color: "sky", vibe: "warm", detail: "  big photo " }, t)).toBe(
      [t("PROMPT_SURVEY_HEADER"), t("PROMPT_SURVEY_GENRE", { val: "Café / Shop" }), t("PROMPT_SURVEY_COLOR", { val: "Sky Blue (Light/Airy)" }),
        t("PROMPT_SURVEY_VIBE", { val: "Warm & Friendly" }), t("PROMPT_SURVEY_DETAIL", { val: "big photo" }), "", t("PROMPT_SURVEY_FOOTER"), ""].join("\n"),
    );
    expect(surveyHeader({ genre: "Gardening", color: "blue", vibe: "simple", detail: " " }, t)).not.toContain("detail");
    expect(surveyHeader({ genre: "Gardening", color: "blue", vibe: "simple", detail: "" }, t)).toContain("Gardening");
  });
});

describe("theme preview", () => {
  test("shows the given theme text with the chosen column count and no engine placeholder", async () => {
    const siteData = getInitialBlogData("Preview Site", "en");
    const templates: Record<string, string> = {};
    for (const [kind, group] of Object.entries(BUILTIN_TEMPLATES)) {
      for (const [id, html] of Object.entries(group as Record<string, string>)) templates[kind === "themes" || kind === "blocks" ? `${id}.html` : id] = html;
    }
    const page = await themePreviewDocument({
      siteData, templates, themeId: "wp-like", themeText: THEME.replace("<body>", "<body><i id=mine></i>"), columnCount: 3, articleId: -101, env: makeSiteEnv(),
    });
    expect(page).toContain('<i id=mine></i>');
    expect(page).not.toContain("{{theme_engine}}");
    expect(withDarkClass(page, true)).toMatch(/<html class="dark">/);
    expect(withDarkClass('<html lang="en" class="a dark">x</html>', false)).toBe('<html lang="en" class="a">x</html>');
    expect(withDarkClass('<html class="a">x</html>', true)).toBe('<html class="dark a">x</html>');
  });
});

// The stand-in model answers by the user prompt: a table of real-looking answers.
const AI_STAND_IN = `
const ANSWERS = {
  theme: "Here is your theme:\\n\\u0060\\u0060\\u0060html\\n<!DOCTYPE html><html><body>{{body}}</body></html>\\n\\u0060\\u0060\\u0060",
  cut: "\\u0060\\u0060\\u0060html\\n<!DOCTYPE html><html><body>",
};
export default function () {
  return {
    async run(model, input) {
      const asked = input.messages[1]?.content ?? "";
      if (asked === "fail") throw new Error("model overloaded");
      if (asked === "which model") return { response: model };
      if (asked === "no response") return { result: "elsewhere" };
      if (asked === "system") return { response: input.messages[0].role + ":" + input.messages[0].content };
      return { response: ANSWERS[asked] ?? "" };
    },
  };
}
`;

describe("generation through the site's Worker", () => {
  let site: WorkerSite;
  let bridge: FakeBridge;
  let service: AiService;
  let token: string | null;
  const seen: { url: string; init: RequestInit }[] = [];

  beforeAll(async () => {
    site = await startWorkerSite(["r2"], { aiScript: AI_STAND_IN });
  }, 60_000);
  afterAll(async () => {
    await site?.dispose();
  });
  beforeEach(() => {
    installStorage();
    bridge = installBridge();
    token = TOKEN;
    bridge.answer("load_project_api_token_api", () => token);
    seen.length = 0;
    service = new AiService({ blogUrl: () => "https://demo.example.workers.dev/", siteName: () => "demo" }, (url, init) => {
      seen.push({ url, init });
      return site.fetch("r2", new URL(url).pathname, init);
    });
  });

  test("sends one system and one user prompt with the token and the chosen model", async () => {
    service.setCFModel("@cf/qwen/qwen1.5-14b-chat");
    expect(await service.generateText("which model", "be brief")).toBe("@cf/qwen/qwen1.5-14b-chat");
    expect(await service.generateText("system", "be brief")).toBe("system:be brief");
    expect(seen[0].url).toBe("https://demo.example.workers.dev/api/ai");
    expect(JSON.parse(String(seen[0].init.body))).toEqual({
      messages: [{ role: "system", content: "be brief" }, { role: "user", content: "which model" }],
      model: "@cf/qwen/qwen1.5-14b-chat",
    });
    expect(bridge.named("load_project_api_token_api")[0].args).toEqual({ projectName: "demo" });
  });

  test.each([
    ["a theme", "theme", "theme", { kind: "text" }],
    ["a theme cut off", "cut", "theme", { kind: "refused", refusal: { key: "ALERT_AI_ANSWER_INCOMPLETE" } }],
    ["an answer without its response member", "no response", "theme", { kind: "refused", refusal: { key: "ALERT_AI_EMPTY_ANSWER" } }],
  ])("%s is parsed or refused", async (_name, prompt, type, outcome) => {
    expect(readAnswer(type as ContentType, await service.generateText(prompt, "sys"))).toMatchObject(outcome);
  });

  test.each([
    ["a failing model", () => {}, "fail", /model overloaded/],
    ["a wrong token", () => (token = TOKEN.replace(/0/g, "1")), "x", /Unauthorized/i],
    ["no token stored", () => (token = null), "x", /Unauthorized/i],
  ])("%s fails with the Worker's text and no token in it", async (_name, arrange, prompt, message) => {
    arrange();
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    const error = await service.generateText(prompt, "sys").then(() => null, (e: Error) => e);
    expect(error?.message).toMatch(message);
    expect(error?.message).not.toContain(TOKEN);
    expect(JSON.stringify(logged.mock.calls)).not.toContain(TOKEN);
    logged.mockRestore();
  });

  test("an unreachable Worker is said as such", async () => {
    const offline = new AiService({ blogUrl: () => "", siteName: () => "demo" }, async (url) => {
      seen.push({ url, init: {} });
      throw new TypeError("Load failed");
    });
    await expect(offline.generateText("x", "y")).rejects.toThrow(t("ALERT_AI_WORKER_UNREACHABLE") + "Load failed");
    expect(seen[0].url).toBe("/api/ai");
  });
});

describe("providers and models", () => {
  let bridge: FakeBridge;
  beforeEach(() => {
    installStorage();
    bridge = installBridge();
  });

  test("keys and remembered choices decide the lists and selections", async () => {
    localStorage.setItem("tl_active_ai_provider", "gemini");
    localStorage.setItem("tl_last_selected_gemini_model", "gemini-gone");
    localStorage.setItem("tl_last_selected_chatgpt_model", "gpt-4o");
    bridge.answer("load_ai_keys_status_api", { has_gemini: true, has_chatgpt: true });
    bridge.answer("get_gemini_models_api", ["gemini-2.0-flash", "gemini-1.5-pro"]);
    bridge.answer("get_chatgpt_models_api", ["gpt-4o", "gpt-4o-mini"]);
    const service = new AiService({ blogUrl: () => "", siteName: () => "s" });
    await service.init();
    expect(service.activeProvider).toBe("gemini");
    expect(service.selectedGeminiModelOpt).toBe("gemini-2.0-flash");
    expect(service.selectedChatgptModelOpt).toBe("gpt-4o");
    bridge.answer("generate_theme_via_custom_ai", "answer");
    expect(await service.generateText("p", "s")).toBe("answer");
    expect(bridge.named("generate_theme_via_custom_ai")[0].args).toEqual({ model: "gemini-2.0-flash", prompt: "p", systemPrompt: "s" });
  });

  test("without keys only the Worker is offered; a remembered provider stays and fails with the backend's text", async () => {
    localStorage.setItem("tl_active_ai_provider", "gemini");
    bridge.answer("load_ai_keys_status_api", { has_gemini: false, has_chatgpt: false });
    bridge.fail("generate_theme_via_custom_ai", "Gemini API key is not registered");
    const service = new AiService({ blogUrl: () => "", siteName: () => "s" });
    await service.init();
    expect([service.availGemini, service.availChatgpt]).toEqual([false, false]);
    expect(bridge.named("get_gemini_models_api")).toEqual([]);
    expect(service.activeProvider).toBe("gemini");
    await expect(service.generateText("p", "s")).rejects.toBe("Gemini API key is not registered");
  });

  test("a failed model list becomes its default name; conversations switch and clear", async () => {
    bridge.answer("load_ai_keys_status_api", { has_gemini: true, has_chatgpt: false });
    bridge.fail("get_gemini_models_api", "Failed to fetch Gemini models: 500");
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    const service = new AiService({ blogUrl: () => "", siteName: () => "s" });
    await service.init();
    logged.mockRestore();
    expect(service.geminiModelsList).toEqual(["gemini-1.5-flash"]);
    service.switchSession("a");
    service.activeHistory = [{ role: "user", text: "hi" }];
    service.switchSession("b");
    service.switchSession("a", false);
    expect(service.activeHistory).toEqual([{ role: "user", text: "hi" }]);
    service.clearSession("a");
    expect(service.activeHistory).toEqual([]);
  });
});
