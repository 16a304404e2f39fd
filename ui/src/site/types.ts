// Record shapes the site generator reads. Only the fields used here are
// declared; records from the store may carry more.

export type Settings = Record<string, string>;

export interface BlockConfig {
  id: string;
  visible?: boolean;
  design_html?: string | null;
  metadata?: Settings | null;
}

export interface LayoutRow {
  blocks?: string[];
}

export interface LayoutColumn {
  width: string;
  blocks?: string[];
  rows?: LayoutRow[];
}

export interface LayoutConfig {
  id?: string;
  name?: string;
  site_max_width?: number;
  header_blocks?: string[];
  footer_blocks?: string[];
  header_rows?: LayoutRow[];
  footer_rows?: LayoutRow[];
  columns: LayoutColumn[];
  blocks: BlockConfig[];
  custom_template_html?: string | null;
  bg_image?: string | null;
  bg_size?: string | null;
  bg_repeat?: string | null;
  bg_attachment?: string | null;
  custom_theme?: string | null;
  favicon?: string | null;
}

export type Taxonomies = Record<string, string[]> | string[];

export interface Article {
  id: number;
  slug?: string;
  title?: string;
  content?: string;
  published_content?: string | null;
  date?: string | number;
  modified_date?: string | number;
  excerpt?: string;
  status?: number;
  article_type?: number;
  taxonomies?: Taxonomies | null;
  layout?: LayoutConfig | null;
  published_layout?: LayoutConfig | null;
  use_custom_layout?: number;
  custom_comment_id?: string | null;
  show_header?: boolean;
  show_sidebar?: boolean;
  show_profile?: boolean;
  show_tags?: boolean;
  show_nav?: boolean;
  comments_load_on_click?: boolean;
  noindex?: boolean;
  exclude_from_recent?: boolean;
  no_thumbnail?: boolean;
  thumbnail_file_name?: string | null;
  thumbnail_source?: string | null;
  is_direct_html?: boolean;
  direct_html?: string;
}

export interface BlogData {
  project_id: number | string;
  site_title: string;
  site_description?: string;
  articles: Article[];
  layout?: LayoutConfig | null;
  layouts?: Record<string, LayoutConfig> | null;
  custom_site_data?: Settings | null;
  adsense_code?: string | null;
}

/** One image of an article, for the content-image rewrite. */
export interface ArticleAsset {
  asset_hash: string;
  target_format: number;
}

/** One registered variant of an image. Sizes: 1 large, 2 medium, 3 small, 4 original. */
export interface RegisteredAsset {
  asset_hash: string;
  size: number;
  target_width: number;
  /** The height of the variant's pixels; absent for variants made before heights were kept. */
  target_height?: number | null;
  target_format: number;
  /** Set for an original published as it is (GIF, SVG, AVIF, too large for variants): its own file. */
  file_name?: string;
}

/** File name ("<id>.html") to template text. */
export type TemplateStore = Record<string, string>;
