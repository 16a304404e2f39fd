// Records exchanged with the backend, as the interface holds them.

// The layout records are the ones the site generator reads: stored layouts
// may lack any of the optional members, and both sides must treat them alike.
import type { BlockConfig, LayoutColumn, LayoutConfig, LayoutRow } from "../site/types";
export type { BlockConfig, LayoutColumn, LayoutConfig, LayoutRow };

export interface Article {
  id: number;
  slug: string;
  title: string;
  content: string;
  published_content?: string | null;
  use_custom_layout?: number;
  layout?: LayoutConfig | null;
  published_layout?: LayoutConfig | null;
  date?: string;
  modified_date?: string;
  bg_image?: string | null;
  bg_size?: string | null;
  bg_repeat?: string | null;
  bg_attachment?: string | null;
  custom_theme?: string | null;
  excerpt?: string;
  status: number;
  show_header?: boolean;
  show_sidebar?: boolean;
  show_footer?: boolean;
  show_profile?: boolean;
  show_tags?: boolean;
  show_nav?: boolean;
  is_direct_html?: boolean;
  direct_html?: string;
  page_template?: string;
  article_type: number;
  thumbnail_source?: string | null;
  thumbnail_file_name?: string | null;
  thumbnail_file_name_large?: string | null;
  thumbnail_file_name_small?: string | null;
  no_thumbnail?: boolean;
  custom_form_id?: string | null;
  custom_comment_id?: string | null;
  comments_load_on_click?: boolean;
  taxonomies?: Record<string, string[]>;
  is_changed?: boolean;
  /**
   * Set on an entry of the open site's article index: only the id, slug,
   * title, date, status and type are held; the body (`content` is absent)
   * and the settings are not. Such an entry is completed from the database
   * before it is written.
   */
  index_only?: boolean;
  changed_fields?: string[];
  diff_details?: unknown;
  exclude_from_recent?: boolean;
  noindex?: boolean;
  [extra: string]: unknown;
}

export interface BlogData {
  project_id: number;
  account_id?: string | null;
  site_title: string;
  site_description?: string;
  site_meta_description?: string;
  pending_404_slugs?: string[];
  layout?: LayoutConfig | null;
  published_layout?: LayoutConfig | null;
  layouts: Record<string, LayoutConfig>;
  custom_site_data: Record<string, string>;
  articles: Article[];
  is_changed?: boolean;
  [extra: string]: unknown;
}
