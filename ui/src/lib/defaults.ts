// The initial data of a new site, the column presets and the default layout;
// the default block settings are the site generator's (`site/blockDefaults`)
// and passed on from here. Pure: no DOM and no bridge, so Node tests import it
// directly.
import { textOf } from "./i18n/catalogue";
import { todayLocal } from "./dates";
import type { Article, BlockConfig, BlogData, LayoutColumn, LayoutConfig } from "./types";
import { defaultBlockSettings, type Settings } from "../site/blockDefaults";

export { PLACEHOLDER_ADMIN_EMAIL, defaultBlockSettings, getDefaultMetadataValue } from "../site/blockDefaults";

/** The keys of interface texts that the initial data replaces by their texts. */
export const INITIAL_TEXT_KEYS = [
  "PROFILE_DEFAULT_NAME", "PROFILE_DEFAULT_BIO", "FORM_DEFAULT_NAME", "FORM_FIELD_NAME", "FORM_FIELD_EMAIL",
  "FORM_FIELD_CONTENT", "HEADER_DEFAULT_TEXT", "HEADER_DEFAULT_DESC", "PRIVACY_DEFAULT_TITLE", "PRIVACY_DEFAULT_DESC",
  "RECENT_POSTS_DEFAULT_TITLE", "SHARE_DEFAULT_TITLE", "SHARE_ALERT_COPY", "TAXONOMY_DEFAULT_TAG_TITLE",
  "TAXONOMY_DEFAULT_CAT_TITLE", "TOC_TITLE", "FORM_BLOCK_CONTACT_NAME", "FORM_BLOCK_FIELD_NAME", "FORM_BLOCK_FIELD_EMAIL",
  "FORM_BLOCK_FIELD_CONTENT", "SAMPLE_POST_TITLE_1", "SAMPLE_POST_EXCERPT_1", "CONTENT_BLOCK_DEFAULT_TEXT",
  "PAGE_CONTACT_TITLE", "PAGE_CONTACT_EXCERPT",
] as const;

/** The interface texts copied into a new site's settings, in the creation language. */
export const INITIAL_SITE_TEXT_KEYS = [
  "LABEL_READ_MORE", "LABEL_RECENT_POSTS", "LABEL_NO_POSTS", "LABEL_TAGS", "LABEL_ALL_PAGES", "LABEL_COMMENTS",
  "LABEL_NO_COMMENTS", "BTN_VIEW_COMMENTS", "ALERT_SEND_FAILED", "ALERT_SEND_ERROR", "LABEL_RECENT_POSTS_WIDGET",
  "BTN_LOAD_MORE", "LABEL_FORM_AUTHOR", "LABEL_FORM_EMAIL", "LABEL_FORM_CONTENT", "BTN_FORM_SUBMIT", "ALERT_FORM_SUCCESS",
  "ALERT_FORM_FAILED", "ALERT_FORM_ERROR", "LABEL_404_TITLE", "LABEL_404_DESCRIPTION", "BTN_404_GO_HOME",
  "LABEL_TAG_INDEX_TITLE", "LABEL_TAG_INDEX_DESCRIPTION", "LABEL_NO_ARTICLES_YET", "LABEL_SHARE_TITLE",
  "LABEL_LATEST_ARTICLES_TITLE", "LABEL_FORM_PREVIEW", "LABEL_DEFAULT_ADMIN", "LABEL_ANONYMOUS",
] as const;

const DEFAULT_BODY_FONT = "-apple-system, BlinkMacSystemFont, 'Segoe UI', Roboto";
export const SITE_BODY_FONT_DEFAULT = DEFAULT_BODY_FONT;

function column(width: string, rows: string[]): LayoutColumn {
  return { width, blocks: [], rows: rows.map((id) => ({ blocks: [id] })) };
}

export interface LayoutPreset { site_max_width: number; columns: LayoutColumn[] }

function presetsFor(lang: "ja" | "en"): Record<string, LayoutPreset> {
  return {
    [`${lang}_1`]: { site_max_width: 1000, columns: [column("1fr", ["article-body-1", "recent-posts-2", "profile-1", "taxonomy-2", "taxonomy-1"])] },
    [`${lang}_2`]: { site_max_width: 1200, columns: [column("1fr", ["article-body-1", "recent-posts-2"]), column("280px", ["profile-1", "taxonomy-2", "taxonomy-1"])] },
    [`${lang}_3`]: {
      site_max_width: 1400,
      columns: [column("240px", ["recent-posts-2"]), column("1fr", ["article-body-1", "recent-posts-2"]), column("280px", ["profile-1", "taxonomy-2", "taxonomy-1"])],
    },
  };
}

/** Column presets keyed "<language>_<column count>". */
export const layoutPresets: Readonly<Record<string, LayoutPreset>> = { ...presetsFor("ja"), ...presetsFor("en") };

function block(id: string, metadata: Settings = {}, visible = true): BlockConfig {
  return { id, visible, design_html: null, metadata };
}

/** The default site layout; it has no `id`, `name` or `site_max_width`. */
export const defaultLayout: Readonly<LayoutConfig> = {
  header_blocks: [],
  footer_blocks: [],
  header_rows: [{ blocks: ["header-content-1"] }, { blocks: ["nav-links-1"] }],
  footer_rows: [{ blocks: ["content-block-1"] }],
  columns: [column("1fr", ["article-body-1"]), column("280px", ["profile-1", "taxonomy-2", "taxonomy-1"])],
  blocks: [
    block("header-content-1"),
    block("nav-links-1"),
    block("content-block-1"),
    block("article-body-1"),
    block("comments-1"),
    block("profile-1"),
    block("taxonomy-1", { taxonomy_id: "tag", taxonomy_prefix: "tag", tags_title: "Tag" }),
    block("taxonomy-2", { taxonomy_id: "category", taxonomy_prefix: "category", tags_title: "Category" }),
    block("privacy-policy-1", {}, false),
    block("recent-posts-1"),
    block("share-buttons-1"),
    block("form-block-1"),
    block("custom-html-1"),
  ],
  favicon: null,
};

function clone<T>(value: T): T {
  return JSON.parse(JSON.stringify(value)) as T;
}

const HOME_PAGES = {
  en: {
    title: "Welcome to My Homepage",
    excerpt: "A personal site introducing daily life and favorite things at a relaxed pace",
    content:
      "<h1>My Homepage is Open</h1><p>This is a website where I write about fun daily events, reviews of things I bought, and memories of my travels at my own pace.</p><p>This website runs completely free and is protected by the world's strongest network security. I hope to add more articles little by little.</p>",
  },
  ja: {
    title: "ようこそ、マイホームページへ",
    excerpt: "日常の出来事やお気に入りのモノをのんびり紹介する個人サイトです",
    content: "<h2>ホームページを開設しました</h2><p>このホームページは完全無料で動いており、セキュリティも世界最強のネットワークで守られています</p>",
  },
} as const;

function replaceTextKeys(layout: LayoutConfig, lang: string): void {
  const keys = new Set<string>(INITIAL_TEXT_KEYS);
  for (const b of layout.blocks) {
    const settings = b.metadata ?? {};
    for (const [name, value] of Object.entries(settings)) {
      if (keys.has(value)) settings[name] = textOf(lang, value);
    }
  }
}

function withContentColumn(layout: LayoutConfig, rows: string[]): LayoutConfig {
  const copy = clone(layout);
  const main = copy.columns.find((c) => c.width === "1fr");
  if (main) {
    main.rows = rows.map((id) => ({ blocks: [id] }));
    main.blocks = [];
  }
  return copy;
}

function patchBlock(layout: LayoutConfig, id: string, patch: Settings): void {
  const b = layout.blocks.find((x) => x.id === id);
  if (b) b.metadata = Object.assign(b.metadata ?? {}, patch);
}

function baseArticle(fields: Partial<Article> & Pick<Article, "id" | "slug" | "title" | "content" | "status" | "article_type">): Article {
  return {
    show_header: true, show_sidebar: true, show_profile: true, show_tags: true, show_nav: true,
    is_direct_html: false, direct_html: "", thumbnail_source: null, thumbnail_file_name: null,
    thumbnail_file_name_large: null, thumbnail_file_name_small: null, no_thumbnail: false, custom_comment_id: null,
    page_template: "post",
    ...fields,
  };
}

/**
 * The initial data of a new site: "ja" selects the Japanese texts, any other
 * value the English. Fresh at every call (its project id is the call's time).
 */
export function getInitialBlogData(siteTitle: string, language: string, now: Date = new Date()): BlogData {
  const lang = language === "ja" ? "ja" : "en";
  const t = (key: string) => textOf(lang, key);
  const settings = defaultBlockSettings[lang];
  const preset = layoutPresets[`${lang}_2`] ?? layoutPresets.en_2;

  const layout = clone(defaultLayout) as LayoutConfig;
  layout.columns = clone(preset.columns);
  layout.site_max_width = preset.site_max_width;
  layout.blocks = Object.entries(settings).map(([id, s]) => block(id, { ...s }));
  console.log(
    `[DEBUG_FRONTEND_PRESET] Built finalBlocks for globalLayout.blocks (Total: ${layout.blocks.length} items):`,
    layout.blocks.map((b) => b.id),
  );
  replaceTextKeys(layout, lang);

  const homeLayout = withContentColumn(layout, ["article-body-1", "recent-posts-1"]);
  patchBlock(homeLayout, "recent-posts-1", { bottom_action: "pagination" });
  patchBlock(homeLayout, "article-body-1", { date_visible: "false", tags_visible: "false" });

  const contactLayout = withContentColumn(layout, ["article-body-1", "form-block-1"]);
  patchBlock(contactLayout, "form-block-1", {
    form_id: "101", form_type: "contact", form_name: t("FORM_BLOCK_CONTACT_NAME"),
    field_name_label: t("FORM_BLOCK_FIELD_NAME"), field_email_label: t("FORM_BLOCK_FIELD_EMAIL"),
    field_content_label: t("FORM_BLOCK_FIELD_CONTENT"), show_email_field: "true", allow_public_read: "0",
  });
  patchBlock(contactLayout, "article-body-1", { date_visible: "false", tags_visible: "false" });

  const today = todayLocal(now);
  const home = HOME_PAGES[lang];
  const articles: Article[] = [
    baseArticle({
      id: 1, slug: "sample-post", title: t("SAMPLE_POST_TITLE_1"), content: t("SAMPLE_POST_BODY_1"),
      taxonomies: { category: [t("CATEGORY_DIARY")], tag: [t("TAG_SAMPLE")] },
      date: today, excerpt: t("SAMPLE_POST_EXCERPT_1"), status: 1, article_type: 1, layout: null,
      comments_load_on_click: true,
    }),
    baseArticle({
      id: 0, slug: "", title: home.title, content: home.content, excerpt: home.excerpt, taxonomies: {},
      date: today, status: 1, article_type: 0, use_custom_layout: 2, layout: homeLayout,
    }),
    baseArticle({
      id: 3, slug: "contact", title: t("PAGE_CONTACT_TITLE"), content: t("PAGE_CONTACT_BODY"),
      excerpt: t("PAGE_CONTACT_EXCERPT"), date: today, status: 0, article_type: 2, page_template: "contact",
      use_custom_layout: 2, layout: contactLayout, show_sidebar: false,
    }),
  ];

  const custom: Record<string, string> = {
    SITE_BODY_FONT: DEFAULT_BODY_FONT,
    FONT_LOAD_LINK: "",
    // The same pixel-area limits as a site with no value at all gets, and as
    // the image settings' help texts name.
    LIMIT_AREA_LARGE: "960000",
    LIMIT_AREA_MEDIUM: "393216",
    LIMIT_AREA_SMALL: "86400",
  };
  for (const key of INITIAL_SITE_TEXT_KEYS) custom[key] = t(key);

  return {
    project_id: Math.floor(now.getTime() / 1000),
    site_title: siteTitle,
    site_description: t("SITE_DEFAULT_DESCRIPTION"),
    pending_404_slugs: [],
    layout,
    layouts: {},
    custom_site_data: custom,
    articles,
    header_logo: "", header_banner: "", header_logo_font: "", header_logo_color: "", header_logo_size: "",
    header_logo_custom_css: "", header_logo_custom_html: "", header_banner_height: "150",
    header_banner_position: "center", header_logo_manual_edit: false,
  };
}
