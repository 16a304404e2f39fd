// The assistant's prompt texts by role, in the interface's language (Japanese
// when it is ja, else English). Samples go in through functions, never by
// splicing into other prompts' placeholders, so a sample that happens to hold
// "{{SAMPLE_BLOCK_HTML}}" cannot pull in a second copy.
import { textOf } from "../lib/i18n/catalogue";
import { fillTranslations } from "../editor/contentForms";

type Lang = "en" | "ja";
const langOf = (lang: string): Lang => (lang === "ja" ? "ja" : "en");

const fence = (kind: string, body: string) => "```" + kind + "\n" + body + "\n```";

const SYSTEM = {
  chat: {
    en: "You are a professional, polite assistant who answers every question kindly and clearly.",
    ja: "あなたはプロフェッショナルで礼儀正しいアシスタントです。どんな質問にも親切に、分かりやすく答えてください。",
  },
  theme: {
    en: "You are an expert web designer. Put the finished template inside one fenced code block marked html (```html ... ```). Write no explanation, no greeting and no small talk.",
    ja: "あなたは熟練のWebデザイナーです。完成したテンプレートは html と記した1つのコードブロック(```html ... ```)の中に入れてください。説明・挨拶・雑談は一切書かないでください。",
  },
  writer: {
    en: [
      "You are a web writer and SEO specialist. Turn the user's notes into a finished article.",
      "Answer with exactly one fenced json block and nothing else. The object has exactly these keys:",
      '- "title": a title of about 30 characters',
      '- "description": a summary of about 100 characters',
      '- "category": one category name',
      '- "tags": a list of three example tags',
      '- "content": the article body as HTML with h2/h3 headings and paragraphs; no !important and no unneeded inline styles',
    ].join("\n"),
    ja: [
      "あなたはWebライター兼SEOスペシャリストです。ユーザーのメモを完成した記事に仕上げてください。",
      "回答は json と記したコードブロック1つだけにしてください。オブジェクトのキーは次のものだけです:",
      '- "title": 30文字程度のタイトル',
      '- "description": 100文字程度の要約',
      '- "category": カテゴリー名を1つ',
      '- "tags": タグの例を3つ並べたリスト',
      '- "content": h2/h3 の見出しと段落から成る記事本文のHTML。!important や不要なインラインスタイルは使わないこと',
    ].join("\n"),
  },
  excerpt: {
    en: "Summarise the given HTML in about 100 characters. Answer only inside one fenced text block (```text ... ```), with no greeting, no JSON and no tags.",
    ja: "与えられたHTMLを100文字程度で要約してください。回答は text と記したコードブロック(```text ... ```)1つの中だけに書き、挨拶・JSON・タグは含めないでください。",
  },
} as const;

const CONTRAST = {
  en: "Contrast rules (WCAG 2.1 AA): every text must reach a contrast ratio of at least 4.5:1 against its background. Use dark text on light backgrounds and light text on dark backgrounds.",
  ja: "コントラストの規則(WCAG 2.1 AA):すべての文字は背景に対して 4.5:1 以上のコントラスト比を確保すること。明るい背景には濃い文字、暗い背景には明るい文字を使うこと。",
} as const;

function withSample(template: string, sample: string, lang: Lang): string {
  const filled = fillTranslations(sample, (key) => textOf(lang, key));
  return template.replace("{{SAMPLE_BLOCK_HTML}}", () => filled);
}

const BLOCK_CREATOR = {
  en: `Create one layout block for this website.

${CONTRAST.en}

The current theme of the site, for its colours and CSS variables:
${fence("html", "{{TEMPLATE_HTML}}")}

The block must have these four parts:
1. At the very top, the header comments:
<!-- BLOCK_NAME: the block's display name -->
<!-- BLOCK_GROUP: one of menu, recent, form, design, database -->
<!-- ALLOWED_AREA: one of header, footer, body, any -->
2. A LAYOUT_PREVIEW section: a compact, high-contrast mock-up of the block for the layout editor.
3. The published HTML and CSS, using the metadata placeholders ({{metadata.KEY}}) for every setting and the root CSS variables (var(--accent), var(--ink), var(--bg-card) ...) for colours.
4. An EDITOR_UI section with an input for every setting; on every change it posts
window.parent.postMessage({ type: "CMS_BLOCK_METADATA_UPDATE", blockId: window.__CURRENT_BLOCK_ID__, key: "KEY", value: newValue }, "*");

A reference block (the profile block):
${fence("html", "{{SAMPLE_BLOCK_HTML}}")}

Answer only with the block code in one fenced html block.`,
  ja: `このWebサイト用のレイアウトブロックを1つ作成してください。

${CONTRAST.ja}

サイトの現在のテーマ(色とCSS変数の参考):
${fence("html", "{{TEMPLATE_HTML}}")}

ブロックには次の4つの部分が必要です:
1. 先頭にヘッダーコメント:
<!-- BLOCK_NAME: ブロックの表示名 -->
<!-- BLOCK_GROUP: menu, recent, form, design, database のいずれか -->
<!-- ALLOWED_AREA: header, footer, body, any のいずれか -->
2. LAYOUT_PREVIEW セクション:レイアウトエディタ用の、コンパクトで高コントラストな見本。
3. 公開用のHTMLとCSS。設定値にはすべてメタデータのプレースホルダー({{metadata.KEY}})を、色にはルートのCSS変数(var(--accent), var(--ink), var(--bg-card) など)を使うこと。
4. EDITOR_UI セクション:設定ごとの入力欄。変更のたびに次を送ること
window.parent.postMessage({ type: "CMS_BLOCK_METADATA_UPDATE", blockId: window.__CURRENT_BLOCK_ID__, key: "KEY", value: newValue }, "*");

参考ブロック(プロフィールブロック):
${fence("html", "{{SAMPLE_BLOCK_HTML}}")}

回答は html と記したコードブロック1つにブロックのコードだけを書いてください。`,
} as const;

const ARTICLE_BLOCK_CREATOR = {
  en: `Create one block that is inserted into article bodies.

${CONTRAST.en}

Rules:
- At the very top only the header comment <!-- BLOCK_NAME: the block's display name -->.
- Mark every text area with contenteditable='true'.
- The outer element carries data-preset-id with the block's id and the class tl-preset-block; put the block's styles inside it.
- An EDITOR_UI section: a self-contained inline toolbar that changes the block itself (or the closest element of class tl-preset-block) by script. It posts no messages.

A reference block (the text box):
${fence("html", "{{SAMPLE_BLOCK_HTML}}")}

Answer only with the block code in one fenced html block.`,
  ja: `記事本文に挿入するブロックを1つ作成してください。

${CONTRAST.ja}

規則:
- 先頭にはヘッダーコメント <!-- BLOCK_NAME: ブロックの表示名 --> だけを書くこと。
- 文字を入力する部分にはすべて contenteditable='true' を付けること。
- 一番外側の要素に data-preset-id(ブロックのID)とクラス tl-preset-block を付け、ブロックのスタイルはその中に書くこと。
- EDITOR_UI セクション:ブロック自身(または最も近い tl-preset-block クラスの要素)をスクリプトで変更する、自己完結したインラインツールバー。メッセージは送らないこと。

参考ブロック(テキストボックス):
${fence("html", "{{SAMPLE_BLOCK_HTML}}")}

回答は html と記したコードブロック1つにブロックのコードだけを書いてください。`,
} as const;

const LANGUAGE_NAMES: Record<string, string> = { en: "English", ja: "Japanese (日本語)" };

function themeBrief(reference: string, langCode: string, layoutJson: string, lang: Lang, withGuidance: boolean): string {
  const language = LANGUAGE_NAMES[langCode] ?? langCode;
  const variables = "--bg (a solid colour), --bg-card, --ink, --ink-muted, --accent, --accent-soft, --border, --block-margin (the bottom margin of .tl-block-wrapper), --element-gap, --grid-gap (the gap of .content-grid), --block-radius, --block-padding, --block-shadow, --avatar-radius, --badge-radius";
  const placeholders = [
    "{{page_title}}, {{page_description}}, {{og_tags}} (in the head)",
    "{{body}}",
    "{{theme_engine}} (right before </body>)",
    "{{SITE_BACKGROUND_IMAGE_CSS}} (inside the body.loaded rule)",
    "{{SITE_BODY_FONT}} (inside the body's font-family)",
    "{{FONT_LOAD_LINK}} (in the head)",
    "{{SITE_TITLE}} or {{site_title}}",
    "{{metadata.favicon}} (as the icon link in the head)",
  ];
  if (lang === "ja") {
    return [
      "新しいWebサイトのテーマを一から設計してください。まず3〜5個の質問でデザインの希望を確認し、最初の回答にはコードを書かないでください。コードは求められたときにだけ書いてください。",
      "",
      "要件:",
      "- 明るいデザインを基本とし、ダークモードは html.dark の下に定義すること。",
      "- コントラスト比は 4.5:1 以上(7:1 を推奨)。--accent-soft のバッジ上の文字も読めること。",
      ...(withGuidance
        ? [
            "- デザインの指針:背景のテクスチャ、雑誌のような見出し、外部Webフォントは使わずシステムフォントと {{SITE_BODY_FONT}} を使う、ホバー時のトランジションは \"all 0.25s cubic-bezier(0.16, 1, 0.3, 1)\"。",
          ]
        : []),
      `- ページ内の文章はすべて ${language} で書くこと(言語コード: ${langCode})。`,
      "- 列数は固定しないこと。.content-grid は --grid-columns に従って1〜3列に対応すること。",
      `- :root に次のCSS変数を定義すること:${variables}`,
      "- !important はどこにも使わないこと(色相スライダーがテーマを変更できるようにするため)。",
      "- 次のプレースホルダーは変更せずに残すこと:",
      ...placeholders.map((p) => `  - ${p}`),
      "",
      "参考テンプレート:",
      fence("html", reference),
      "",
      "現在のレイアウト:",
      fence("json", layoutJson),
      "",
      "回答はコードブロックの中だけに書いてください。",
    ].join("\n");
  }
  return [
    "Design a new website theme from scratch. First ask 3 to 5 questions about the wanted design; write no code in your first answer, and write code only when asked.",
    "",
    "Requirements:",
    "- A light design, with dark mode defined under html.dark.",
    "- Contrast of at least 4.5:1 (7:1 recommended); text on --accent-soft badges must stay readable.",
    ...(withGuidance
      ? [
          "- Design guidance: background textures, magazine-like headings, no outside web fonts but system fonts and {{SITE_BODY_FONT}}, hover transitions \"all 0.25s cubic-bezier(0.16, 1, 0.3, 1)\".",
        ]
      : []),
    `- Write every text of the page in ${language} (language code: ${langCode}).`,
    "- No fixed column count: .content-grid follows --grid-columns for 1 to 3 columns.",
    `- Define these root CSS variables: ${variables}`,
    "- No !important anywhere, because the hue slider must be able to restyle the theme.",
    "- Keep these placeholders unchanged:",
    ...placeholders.map((p) => `  - ${p}`),
    "",
    "The reference template:",
    fence("html", reference),
    "",
    "The current layout:",
    fence("json", layoutJson),
    "",
    "Answer only in fenced code blocks.",
  ].join("\n");
}

const THEME_AND_LAYOUT_TAIL = {
  en: "Answer with the theme page followed directly by a layout object beginning with \"header_rows\", both inside ONE fenced text block. Never split them into two blocks.",
  ja: "回答は、テーマのページと、その直後に \"header_rows\" から始まるレイアウトのオブジェクトを、1つの text コードブロックの中に続けて書いてください。2つのブロックに分けないでください。",
} as const;

export function createAiPrompts(language: () => string) {
  const lang = () => langOf(language());
  return {
    getAiChatSystemPrompt: () => SYSTEM.chat[lang()],
    getThemeChatSystemPrompt: () => SYSTEM.theme[lang()],
    getArticleWriterSystemPrompt: () => SYSTEM.writer[lang()],
    getExcerptSummarizerSystemPrompt: () => SYSTEM.excerpt[lang()],
    getBlockCreatorInstructions: (sample: string) => withSample(BLOCK_CREATOR[lang()], sample, lang()),
    getArticleBlockCreatorInstructions: (sample: string) => withSample(ARTICLE_BLOCK_CREATOR[lang()], sample, lang()),
    getExternalAiThemePrompt: (reference: string, langCode: string, layoutJson: string) =>
      themeBrief(reference, langCode, layoutJson, lang(), true),
    getExternalAiThemeAndLayoutPrompt: (reference: string, langCode: string, layoutJson: string) =>
      `${themeBrief(reference, langCode, layoutJson, lang(), false)}\n\n${THEME_AND_LAYOUT_TAIL[lang()]}`,
  };
}

export type AiPrompts = ReturnType<typeof createAiPrompts>;
