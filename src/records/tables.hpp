/*
 * Maps each record struct to its JSON form by specialising RecordTraits with a name and a
 * constexpr tuple of entries. An entry ties a key to a member pointer and a presence class, and
 * the routines in records.cpp reach these tables through fields::Kind. The order of a tuple is
 * part of the format: it sets the key order of written text and the position of each value when a
 * record is read from an array. Renaming a struct member therefore leaves the JSON alone, while
 * renaming a key or moving an entry changes it.
 */
#pragma once
// The field table of every record: keys, members and presence classes in
// declaration order. This is the only place a record's JSON form is described.

#include <tuple>

#include "records/fields.hpp"
#include "records/records.hpp"

namespace quorvane::records::fields {

// Short names that keep the entries below readable. Article and Config use all but one of the four
// between them; the presence is chosen for each entry, so the same key may have different classes
// in two records.
inline constexpr Presence required = Presence::required;
inline constexpr Presence optional = Presence::optional;
inline constexpr Presence optional_with_default = Presence::optional_with_default;
inline constexpr Presence defaulted = Presence::defaulted;

// In array form the outer list is the record and the inner one its only field: [["a","b"]] reads
// as a row with the blocks a and b.
template <>
struct RecordTraits<LayoutRow> {
  static constexpr std::string_view name = "LayoutRow";
  static constexpr std::tuple fields{field("blocks", &LayoutRow::blocks, defaulted)};
};

template <>
struct RecordTraits<LayoutColumn> {
  static constexpr std::string_view name = "LayoutColumn";
  // Only width must be given. The array ["30%",["a"],[]] sets width to 30%, puts block a in blocks
  // and leaves rows empty.
  static constexpr std::tuple fields{
      field("width", &LayoutColumn::width, required),
      field("blocks", &LayoutColumn::blocks, defaulted),
      field("rows", &LayoutColumn::rows, defaulted),
  };
};

template <>
struct RecordTraits<BlockConfig> {
  static constexpr std::string_view name = "BlockConfig";
  // Both id and visible must be present. The initialiser false of visible does not stand in for a
  // missing key: an object without it is refused, not read as hidden.
  static constexpr std::tuple fields{
      field("id", &BlockConfig::id, required),
      field("visible", &BlockConfig::visible, required),
      field("design_html", &BlockConfig::design_html, optional),
      field("metadata", &BlockConfig::metadata, defaulted),
  };
};

template <>
struct RecordTraits<LayoutConfig> {
  using L = LayoutConfig;
  static constexpr std::string_view name = "LayoutConfig";
  // The shortest object accepted is {"columns":[],"blocks":[]}. It yields the id "default", the
  // name "Default" and a width of 1200, all from the struct's initialisers, so changing an
  // initialiser also changes how stored layouts lacking that key are read.
  static constexpr std::tuple fields{
      field("id", &L::id, defaulted),
      field("name", &L::name, defaulted),
      field("site_max_width", &L::site_max_width, defaulted),
      field("header_blocks", &L::header_blocks, defaulted),
      field("footer_blocks", &L::footer_blocks, defaulted),
      field("header_rows", &L::header_rows, defaulted),
      field("footer_rows", &L::footer_rows, defaulted),
      field("columns", &L::columns, required),
      field("blocks", &L::blocks, required),
      field("custom_template_html", &L::custom_template_html, optional),
      field("bg_image", &L::bg_image, optional),
      field("bg_size", &L::bg_size, optional),
      field("bg_repeat", &L::bg_repeat, optional),
      field("bg_attachment", &L::bg_attachment, optional),
      field("custom_theme", &L::custom_theme, optional),
      field("favicon", &L::favicon, optional),
  };
};

// No entry here is required, so an empty object reads as an article with default values. That is
// why read_article_argument checks for the id itself.
template <>
struct RecordTraits<Article> {
  using A = Article;
  static constexpr std::string_view name = "Article";
  // Keep id first: read_article_argument rejects only the empty list and relies on the first
  // element being the id. Put new fields at the end, or later positions shift for articles given
  // as arrays.
  static constexpr std::tuple fields{
      field("id", &A::id, defaulted),
      field("slug", &A::slug, defaulted),
      field("title", &A::title, defaulted),
      field("content", &A::content, defaulted),
      field("published_content", &A::published_content, optional_with_default),
      field("use_custom_layout", &A::use_custom_layout, defaulted),
      field("layout", &A::layout, optional_with_default),
      field("published_layout", &A::published_layout, optional_with_default),
      field("date", &A::date, defaulted),
      field("bg_image", &A::bg_image, optional_with_default),
      field("bg_size", &A::bg_size, optional_with_default),
      field("bg_repeat", &A::bg_repeat, optional_with_default),
      field("bg_attachment", &A::bg_attachment, optional_with_default),
      field("custom_theme", &A::custom_theme, optional_with_default),
      field("excerpt", &A::excerpt, defaulted),
      field("status", &A::status, defaulted),
      field("show_header", &A::show_header, defaulted),
      field("show_sidebar", &A::show_sidebar, defaulted),
      field("show_footer", &A::show_footer, defaulted),
      field("show_profile", &A::show_profile, defaulted),
      field("show_tags", &A::show_tags, defaulted),
      field("show_nav", &A::show_nav, defaulted),
      field("is_direct_html", &A::is_direct_html, defaulted),
      field("direct_html", &A::direct_html, defaulted),
      field("page_template", &A::page_template, defaulted),
      field("article_type", &A::article_type, defaulted),
      field("thumbnail_source", &A::thumbnail_source, optional_with_default),
      field("thumbnail_file_name", &A::thumbnail_file_name, optional_with_default),
      field("thumbnail_file_name_large", &A::thumbnail_file_name_large, optional_with_default),
      field("thumbnail_file_name_small", &A::thumbnail_file_name_small, optional_with_default),
      field("no_thumbnail", &A::no_thumbnail, defaulted),
      field("custom_form_id", &A::custom_form_id, optional_with_default),
      field("custom_comment_id", &A::custom_comment_id, optional_with_default),
      field("comments_load_on_click", &A::comments_load_on_click, defaulted),
      field("taxonomies", &A::taxonomies, optional_with_default),
      field("is_changed", &A::is_changed, optional_with_default),
      field("exclude_from_recent", &A::exclude_from_recent, defaulted),
      field("noindex", &A::noindex, defaulted),
  };
};

template <>
struct RecordTraits<BlogData> {
  using B = BlogData;
  static constexpr std::string_view name = "BlogData";
  // Four entries are required: project_id, site_title, custom_site_data and articles. A site
  // without articles must still send an empty list. The layout entries and the articles are read
  // through their own tables, so a change to LayoutConfig or Article also changes this record's
  // JSON.
  static constexpr std::tuple fields{
      field("project_id", &B::project_id, required),
      field("account_id", &B::account_id, optional),
      field("site_title", &B::site_title, required),
      field("site_description", &B::site_description, defaulted),
      field("pending_404_slugs", &B::pending_404_slugs, defaulted),
      field("layout", &B::layout, optional),
      field("published_layout", &B::published_layout, optional),
      field("layouts", &B::layouts, optional),
      field("custom_site_data", &B::custom_site_data, required),
      field("articles", &B::articles, required),
      field("is_changed", &B::is_changed, optional),
  };
};

template <>
struct RecordTraits<Config> {
  using C = Config;
  static constexpr std::string_view name = "Config";
  // Only access_token is required, so the text {} is refused for that missing field, while a
  // configuration holding just the token is accepted. Making a further entry required would refuse
  // configuration texts that lack its key.
  static constexpr std::tuple fields{
      field("access_token", &C::access_token, required),
      field("d1_db_ids", &C::d1_db_ids, defaulted),
      field("d1_assets_db_ids", &C::d1_assets_db_ids, defaulted),
      field("kv_namespace_ids", &C::kv_namespace_ids, defaulted),
      field("r2_bucket_names", &C::r2_bucket_names, defaulted),
      field("r2_custom_domains", &C::r2_custom_domains, defaulted),
      field("lang", &C::lang, optional_with_default),
      field("theme_color", &C::theme_color, optional_with_default),
      field("button_radius", &C::button_radius, optional_with_default),
      field("font_size", &C::font_size, optional_with_default),
      field("accounts", &C::accounts, optional_with_default),
      field("selected_account_id", &C::selected_account_id, optional_with_default),
      field("email", &C::email, optional_with_default),
  };
};

template <>
struct RecordTraits<AccountConfig> {
  using A = AccountConfig;
  static constexpr std::string_view name = "AccountConfig";
  // The entry for api_token alone passes a fourth argument, OnRead::drop, which governs how this
  // key is handled on reading. Keep it with the entry when the table is edited.
  static constexpr std::tuple fields{
      field("parent_domain", &A::parent_domain, optional),
      field("custom_domain", &A::custom_domain, optional),
      field("api_token", &A::api_token, optional, OnRead::drop),
      field("zone_id", &A::zone_id, optional),
      field("backup_bucket_name", &A::backup_bucket_name, optional),
      field("subdomain", &A::subdomain, optional),
  };
};

template <>
struct RecordTraits<ProjectStorageConfig> {
  static constexpr std::string_view name = "ProjectStorageConfig";
  // Both destinations are optional and have separate keys, so setting one says nothing about the
  // other; none is written as null.
  static constexpr std::tuple fields{
      field("image_destination", &ProjectStorageConfig::image_destination, optional),
      field("backup_destination", &ProjectStorageConfig::backup_destination, optional),
  };
};

template <>
struct RecordTraits<InternalTemplate> {
  static constexpr std::string_view name = "InternalTemplate";
  // All four strings must be present, but their content is not checked here: any text is accepted
  // as template_type, which fits the rule that unknown types count as page templates.
  static constexpr std::tuple fields{
      field("id", &InternalTemplate::id, required),
      field("name", &InternalTemplate::name, required),
      field("html", &InternalTemplate::html, required),
      field("template_type", &InternalTemplate::template_type, required),
  };
};

template <>
struct RecordTraits<ProjectMetadata> {
  using P = ProjectMetadata;
  static constexpr std::string_view name = "ProjectMetadata";
  // The required project_id stands fourth, after two optional entries. An array must therefore
  // hold their places, as in ["Site",null,null,7,null,null], which sets the title to Site and the
  // project to 7.
  static constexpr std::tuple fields{
      field("site_title", &P::site_title, required),
      field("site_meta_description", &P::site_meta_description, optional),
      field("account_id", &P::account_id, optional),
      field("project_id", &P::project_id, required),
      field("custom_site_data_json", &P::custom_site_data_json, optional),
      field("adsense_code", &P::adsense_code, optional),
  };
};

template <>
struct RecordTraits<DeleteProjectOptions> {
  using D = DeleteProjectOptions;
  static constexpr std::string_view name = "DeleteProjectOptions";
  // All five switches are required although the struct starts them at false, so a caller must
  // state each choice and a forgotten key is an error. In array form
  // [true,false,false,false,false] selects only the cloud worker.
  static constexpr std::tuple fields{
      field("delete_cloud_worker", &D::delete_cloud_worker, required),
      field("delete_cloud_kv_backup", &D::delete_cloud_kv_backup, required),
      field("delete_local_blog_data", &D::delete_local_blog_data, required),
      field("delete_local_backup_db", &D::delete_local_backup_db, required),
      field("delete_cloud_r2_assets", &D::delete_cloud_r2_assets, required),
  };
};

template <>
struct RecordTraits<ImageCropParams> {
  static constexpr std::string_view name = "ImageCropParams";
  // The array [10,20,300,200] means x 10, y 20, width 300 and height 200. Whether the rectangle
  // fits the image is not tested by this table; code that crops has to know the image size.
  static constexpr std::tuple fields{
      field("x", &ImageCropParams::x, required),
      field("y", &ImageCropParams::y, required),
      field("width", &ImageCropParams::width, required),
      field("height", &ImageCropParams::height, required),
  };
};

template <>
struct RecordTraits<ImageResizeParams> {
  static constexpr std::string_view name = "ImageResizeParams";
  // The object {"width":800,"height":null} sets only the width; the height stays none.
  static constexpr std::tuple fields{
      field("width", &ImageResizeParams::width, optional),
      field("height", &ImageResizeParams::height, optional),
  };
};

// Result records are only written; their tables give the key order.
template <>
struct RecordTraits<OrphanD1Project> {
  static constexpr std::string_view name = "OrphanD1Project";
  // Written as {"project_name":"a","record_count":3}.
  static constexpr std::tuple fields{
      field("project_name", &OrphanD1Project::project_name, required),
      field("record_count", &OrphanD1Project::record_count, required),
  };
};

template <>
struct RecordTraits<R2SyncProgress> {
  static constexpr std::string_view name = "R2SyncProgress";
  // The order differs between the two written forms: to_json gives completed, total, file_name,
  // while a value from to_value is written as completed, file_name, total.
  static constexpr std::tuple fields{
      field("completed", &R2SyncProgress::completed, required),
      field("total", &R2SyncProgress::total, required),
      field("file_name", &R2SyncProgress::file_name, required),
  };
};

template <>
struct RecordTraits<WorkProgress> {
  static constexpr std::string_view name = "WorkProgress";
  // Two events share this record, so a changed key reaches the listeners of both.
  static constexpr std::tuple fields{
      field("completed", &WorkProgress::completed, required),
      field("total", &WorkProgress::total, required),
  };
};

template <>
struct RecordTraits<MediaAssetItem> {
  using M = MediaAssetItem;
  static constexpr std::string_view name = "MediaAssetItem";
  // The number in target_format is written as it stands, with no name or check attached. An item
  // without an original name ends in "original_filename":null.
  static constexpr std::tuple fields{
      field("file_name", &M::file_name, required),
      field("asset_hash", &M::asset_hash, required),
      field("target_format", &M::target_format, required),
      field("absolute_path", &M::absolute_path, required),
      field("original_filename", &M::original_filename, optional),
  };
};

template <>
struct RecordTraits<UnusedMediaItem> {
  static constexpr std::string_view name = "UnusedMediaItem";
  // Uses the same two keys as MediaAssetItem for the same kind of data; rename them in both tables
  // if a reader of the JSON treats the two lists alike.
  static constexpr std::tuple fields{
      field("file_name", &UnusedMediaItem::file_name, required),
      field("original_filename", &UnusedMediaItem::original_filename, optional),
  };
};

template <>
struct RecordTraits<ResolvedAssetFile> {
  static constexpr std::string_view name = "ResolvedAssetFile";
  // Both strings are plain, not optional, so an unset path is written as an empty string and not
  // as null.
  static constexpr std::tuple fields{
      field("file_name", &ResolvedAssetFile::file_name, required),
      field("absolute_path", &ResolvedAssetFile::absolute_path, required),
  };
};

template <>
struct RecordTraits<AssetsSummary> {
  using S = AssetsSummary;
  static constexpr std::string_view name = "AssetsSummary";
  // Two entries share a source line, and the order runs left to right, then down: html, json,
  // css_js, image, audio, video, other, total.
  static constexpr std::tuple fields{
      field("html", &S::html, required),     field("json", &S::json, required),
      field("css_js", &S::css_js, required), field("image", &S::image, required),
      field("audio", &S::audio, required),   field("video", &S::video, required),
      field("other", &S::other, required),   field("total", &S::total, required),
  };
};

template <>
struct RecordTraits<StorageSummary> {
  using S = StorageSummary;
  static constexpr std::string_view name = "StorageSummary";
  // Sizes meant for display are strings, while the counts and total_size_bytes are numbers. A
  // receiver that sorts or adds up should use the numbers.
  static constexpr std::tuple fields{
      field("name", &S::name, required),
      field("db_exists", &S::db_exists, required),
      field("db_size_formatted", &S::db_size_formatted, required),
      field("backup_count", &S::backup_count, required),
      field("backup_size_formatted", &S::backup_size_formatted, required),
      field("kv_backup_count", &S::kv_backup_count, required),
      field("media_count", &S::media_count, required),
      field("media_size_formatted", &S::media_size_formatted, required),
      field("total_size_bytes", &S::total_size_bytes, required),
      field("total_size_formatted", &S::total_size_formatted, required),
  };
};

template <>
struct RecordTraits<DeleteStepResult> {
  static constexpr std::string_view name = "DeleteStepResult";
  // Each element of a report's steps is written with these keys, so a change here also alters the
  // text of DeleteProjectReport.
  static constexpr std::tuple fields{
      field("step_name", &DeleteStepResult::step_name, required),
      field("success", &DeleteStepResult::success, required),
      field("detail", &DeleteStepResult::detail, required),
  };
};

template <>
struct RecordTraits<DeleteProjectReport> {
  static constexpr std::string_view name = "DeleteProjectReport";
  // A report with one failed step comes out as
  // {"project_name":"p","overall_success":false,"steps":[{"step_name":"s","success":false,"detail":"d"}]};
  // without steps the last member is an empty array.
  static constexpr std::tuple fields{
      field("project_name", &DeleteProjectReport::project_name, required),
      field("overall_success", &DeleteProjectReport::overall_success, required),
      field("steps", &DeleteProjectReport::steps, required),
  };
};

}  // namespace quorvane::records::fields
