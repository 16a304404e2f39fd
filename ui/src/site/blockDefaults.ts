// The default settings of the standard block instances, which the site
// generator reads when a block leaves a setting unset. Pure: no DOM and no
// bridge.
import { textOf } from "../lib/i18n/catalogue";
import { resolveBlockType } from "./blockType";
import type { BlockConfig } from "./types";

export type Settings = Record<string, string>;

/** A placeholder address that reaches no real mailbox. */
export const PLACEHOLDER_ADMIN_EMAIL = "admin@example.invalid";

const RECENT_POSTS: Settings = {
  widget_title: "RECENT_POSTS_DEFAULT_TITLE",
  recent_posts_limit: "1000",
  display_page_size: "10",
  show_thumbnail: "true",
  thumbnail_position: "left",
  card_height: "120",
  card_aspect_ratio: "16 / 9",
  show_date: "false",
  recent_posts_cols: "1",
  bottom_action: "pagination",
};

const TAXONOMY: Settings = {
  tags_title: "TAXONOMY_DEFAULT_TAG_TITLE",
  tags_limit: "10",
  display_page_size: "10",
  taxonomy_id: "tag",
  taxonomy_prefix: "tag",
  asset_item_limit: "1000",
  enable_dynamic_scale: "false",
  tags_max_font_size: "2.0",
  custom_prefix_enable: "false",
  taxonomy_style: "badge",
  show_thumbnail: "true",
  thumbnail_position: "left",
  card_height: "120",
  card_aspect_ratio: "16 / 9",
  show_date: "false",
};

/** Default settings of each standard block instance, in their fixed order. */
const BLOCK_SETTINGS: ReadonlyArray<readonly [string, Settings]> = [
  ["article-body-1", {
    block_layout_order: '["breadcrumbs","content","categories","tags","date"]',
    breadcrumbs_visible: "true", date_visible: "true", content_visible: "true", tags_visible: "true", categories_visible: "true",
  }],
  ["custom-html-1", { html_block_title: "Custom HTML", embed_mode: "direct", html_code: "" }],
  ["toc-1", { toc_title: "TOC_TITLE", toc_depth: "h3", show_border: "true", border_radius: "rounded", border_opacity: "light" }],
  ["comments-1", { comments_initial_limit: "50", comments_next_limit: "50", show_email_field: "true" }],
  ["content-block-1", { footer_text: "© 2026 Powered by Cloudflare Workers", text_items_json: "", content_type: "text", content_text: "CONTENT_BLOCK_DEFAULT_TEXT" }],
  ["form-block-1", {
    allow_public_read: "0", form_name: "FORM_DEFAULT_NAME", field_name_label: "FORM_FIELD_NAME",
    field_email_label: "FORM_FIELD_EMAIL", field_content_label: "FORM_FIELD_CONTENT", show_email_field: "true",
  }],
  ["header-content-1", {
    header_type: "text", header_text: "HEADER_DEFAULT_TEXT", header_desc: "HEADER_DEFAULT_DESC",
    header_logo_color: "", header_logo_size: "2.2rem", selected_font_id: "default",
  }],
  ["nav-menu-1", {}],
  ["nav-links-1", { nav_links_align: "flex-start" }],
  ["privacy-policy-1", { privacy_policy_title: "PRIVACY_DEFAULT_TITLE", privacy_policy_desc: "PRIVACY_DEFAULT_DESC", admin_email: PLACEHOLDER_ADMIN_EMAIL }],
  ["profile-1", { profile_avatar_type: "emoji", profile_name: "PROFILE_DEFAULT_NAME", profile_bio: "PROFILE_DEFAULT_BIO", profile_emoji: "👤", show_sns: "false" }],
  ["recent-posts-1", { ...RECENT_POSTS }],
  ["recent-posts-2", { ...RECENT_POSTS, recent_posts_limit: "5", display_page_size: "5" }],
  ["share-buttons-1", {
    share_title: "SHARE_DEFAULT_TITLE", enable_x: "true", enable_facebook: "true", enable_line: "true", enable_copy: "true",
    alert_copy_success: "SHARE_ALERT_COPY",
  }],
  ["taxonomy-1", { ...TAXONOMY }],
  ["taxonomy-2", { ...TAXONOMY, tags_title: "TAXONOMY_DEFAULT_CAT_TITLE", taxonomy_id: "category", taxonomy_prefix: "category", taxonomy_style: "list" }],
];

function settingsTable(): Record<string, Settings> {
  return Object.fromEntries(BLOCK_SETTINGS.map(([id, s]) => [id, { ...s }]));
}

/** Default block settings by language ("en" and "ja" hold the same values). */
export const defaultBlockSettings: Readonly<Record<"en" | "ja", Readonly<Record<string, Readonly<Settings>>>>> = {
  en: settingsTable(),
  ja: settingsTable(),
};

/**
 * The default value of one block setting, answered as stored: a text key
 * comes back as the key, which the block compile step translates.
 */
export function getDefaultMetadataValue(name: string): string {
  for (const lang of ["en", "ja"] as const) {
    for (const settings of Object.values(defaultBlockSettings[lang])) {
      if (Object.prototype.hasOwnProperty.call(settings, name)) return settings[name];
    }
  }
  if (name === "tags_title" || name === "LABEL_TAGS") return "Tags";
  if (name === "widget_title") return "Recent Posts";
  if (name === "toc_title") return textOf("en", "TOC_TITLE");
  return "";
}

const ARTICLE_BODY_DEFAULTS: Readonly<Settings> = defaultBlockSettings.en["article-body-1"];

/**
 * A block's settings with those it leaves unset taken from the defaults, for
 * the article body: it is the one block that cannot render without a setting
 * (the order of its parts), and a layout that never stored its settings, as
 * the default layout a reset puts back, means the standard body. Other blocks
 * fall back one placeholder at a time where their templates read them, so
 * their settings are answered as they are.
 */
export function withBodyDefaults(blockId: string, settings: Settings | null | undefined): Settings {
  const own = settings ?? {};
  if (resolveBlockType(blockId) !== "article-body") return own;
  const filled: Settings = { ...ARTICLE_BODY_DEFAULTS };
  for (const [key, value] of Object.entries(own)) if (value !== undefined && value !== null) filled[key] = value;
  return filled;
}

interface HoldsBlocks {
  blocks?: BlockConfig[] | null;
}

/** A copy of a layout whose article bodies carry their unset settings at the defaults. */
export function layoutWithBodyDefaults<L extends HoldsBlocks>(layout: L | null | undefined): L | null | undefined {
  if (!layout || !Array.isArray(layout.blocks)) return layout;
  const blocks = layout.blocks.map((block) =>
    typeof block?.id === "string" && resolveBlockType(block.id) === "article-body" ? { ...block, metadata: withBodyDefaults(block.id, block.metadata) } : block,
  );
  return { ...layout, blocks };
}

interface HoldsLayouts {
  layout?: HoldsBlocks | null;
  published_layout?: HoldsBlocks | null;
}

function withLayoutsFilled<T extends HoldsLayouts>(record: T): T {
  const out = { ...record };
  if (record.layout) out.layout = layoutWithBodyDefaults(record.layout);
  if (record.published_layout) out.published_layout = layoutWithBodyDefaults(record.published_layout);
  return out;
}

/**
 * A copy of the site data whose site layout and article layouts carry the
 * article body's unset settings at the defaults; the stored data is left as
 * it is, so that the owner's own settings stay the only ones written.
 */
export function siteWithBodyDefaults<S extends HoldsLayouts & { articles?: HoldsLayouts[] | null }>(site: S): S {
  const out = withLayoutsFilled(site);
  if (Array.isArray(site.articles)) out.articles = site.articles.map((article) => (article ? withLayoutsFilled(article) : article));
  return out;
}
