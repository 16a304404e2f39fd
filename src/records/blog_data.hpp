#pragma once
// The whole data of one site as the interface holds it.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "records/article.hpp"
#include "records/layout.hpp"
#include "records/text_map.hpp"

namespace quorvane::records {

using NamedLayouts = std::map<std::string, LayoutConfig>;

struct BlogData {
  std::int64_t project_id = 0;  // required
  std::optional<std::string> account_id;
  std::string site_title;  // required
  std::string site_description;
  std::vector<std::string> pending_404_slugs;
  std::optional<LayoutConfig> layout;
  std::optional<LayoutConfig> published_layout;
  std::optional<NamedLayouts> layouts;
  TextMap custom_site_data;       // required
  std::vector<Article> articles;  // required
  std::optional<bool> is_changed;

  friend bool operator==(const BlogData&, const BlogData&) = default;
};

Result<BlogData> blog_data_from_value(const json::Value& value);
void blog_data_to_json(const BlogData& data, std::string& out);  // appends
// The reader of the command arguments `blogData` and `data`.
Result<BlogData> read_blog_data_argument(const json::Value& value);

}  // namespace quorvane::records
