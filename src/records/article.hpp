#pragma once
// One page of a site: a post, a fixed page, the home page or a template.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "records/layout.hpp"

namespace quorvane::records {

// Taxonomy key ("category", "tag") to the names of the article's terms in it.
using Taxonomies = std::map<std::string, std::vector<std::string>>;

struct Article {
  std::int64_t id = 0;
  std::string slug;
  std::string title;
  std::string content;
  std::optional<std::string> published_content;
  std::int64_t use_custom_layout = 0;
  std::optional<LayoutConfig> layout;
  std::optional<LayoutConfig> published_layout;
  std::string date;
  std::optional<std::string> bg_image;
  std::optional<std::string> bg_size;
  std::optional<std::string> bg_repeat;
  std::optional<std::string> bg_attachment;
  std::optional<std::string> custom_theme;
  std::string excerpt;
  std::int32_t status = 0;
  bool show_header = true;
  bool show_sidebar = true;
  bool show_footer = true;
  bool show_profile = true;
  bool show_tags = true;
  bool show_nav = true;
  bool is_direct_html = false;
  std::string direct_html;
  std::string page_template = "post";
  std::int32_t article_type = 0;
  std::optional<std::string> thumbnail_source;
  std::optional<std::string> thumbnail_file_name;
  std::optional<std::string> thumbnail_file_name_large;
  std::optional<std::string> thumbnail_file_name_small;
  bool no_thumbnail = false;
  std::optional<std::string> custom_form_id;
  std::optional<std::string> custom_comment_id;
  bool comments_load_on_click = true;
  std::optional<Taxonomies> taxonomies;
  std::optional<bool> is_changed;
  bool exclude_from_recent = false;
  bool noindex = false;

  friend bool operator==(const Article&, const Article&) = default;
};

Result<Article> article_from_value(const json::Value& value);
void article_to_json(const Article& article, std::string& out);  // appends
// The reader of the command argument `article`.
Result<Article> read_article_argument(const json::Value& value);

}  // namespace quorvane::records
