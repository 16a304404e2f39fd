/*
 * Saves the site-wide layout and rebuilds from it the layout row of every article read with
 * use_custom_layout = 2. update_site_layout parses the text, shortens its image references in
 * place and collects the hashes from the resulting text. It then passes write_site_layout as the
 * callback of write_naming_images, so the site's row, the articles' rows and the trimming of old
 * links share one transaction with the image rows.
 */
#include "articles/site_layout.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "articles/layout_images.hpp"
#include "articles/text_cuts.hpp"
#include "json/value.hpp"

namespace quorvane::articles {
namespace {

constexpr std::size_t hash_length = 16;
// A column is the main one when its width is exactly this string; no other mark is looked at.
constexpr std::string_view main_width = "1fr";

// What the site layout gives every article that follows it.
struct SiteValues {
  json::Value bg_image;
  json::Value favicon;
  json::Value bg_size;
  json::Value bg_repeat;
  json::Value bg_attachment;
  // Absent when the layout has no custom_theme or holds one that is not a string.
  std::optional<std::string> theme;
};

// The layout text is absent for an article without a layout row; such an article is still
// refreshed and gets its first row that way.
struct FollowingArticle {
  std::int64_t id = 0;
  std::optional<std::string> layout_text;
};

// Unparseable text and the JSON text "null" give the same answer, so callers cannot tell them
// apart.
json::Value parse_or_null(std::string_view text) {
  auto parsed = json::parse(text);
  return parsed ? std::move(*parsed) : json::Value();
}

json::Value member_or_null(const json::Object& object, std::string_view key) {
  const auto found = object.find(key);
  return found == object.end() ? json::Value() : found->second;
}

// Replaces a string reference by its short form in the layout and answers it.
json::Value shorten_reference(json::Object& layout, std::string_view key) {
  const auto found = layout.find(key);
  // A missing or non-string reference answers null and leaves the layout as it was.
  if (found == layout.end() || !found->second.is_string()) return json::Value();
  found->second = media_short_form(found->second.as_string());
  return found->second;
}

// Changes `layout` as well as reading it: the two image references are shortened in place, so the
// text to be stored must be written after this call. Anything but a non-empty object leaves every
// value null and the theme absent.
SiteValues take_site_values(json::Value& layout) {
  SiteValues site;
  if (!layout.is_object() || layout.as_object().empty()) return site;
  json::Object& object = layout.as_object();
  site.bg_image = shorten_reference(object, "bg_image");
  site.favicon = shorten_reference(object, "favicon");
  site.bg_size = member_or_null(object, "bg_size");
  site.bg_repeat = member_or_null(object, "bg_repeat");
  site.bg_attachment = member_or_null(object, "bg_attachment");
  const json::Value theme = member_or_null(object, "custom_theme");
  if (theme.is_string()) site.theme = theme.as_string();
  return site;
}

// All four keys are written even when the site sets none of them; an unset one appears as null.
std::string background_text(const SiteValues& site) {
  return json::write(json::Value(json::Object{{"bg_attachment", site.bg_attachment},
                                              {"bg_image", site.bg_image},
                                              {"bg_repeat", site.bg_repeat},
                                              {"bg_size", site.bg_size}}));
}

json::Array columns_of(const json::Value& layout) {
  const json::Value* columns = layout.find("columns");
  return columns && columns->is_array() ? columns->as_array() : json::Array();
}

bool is_main_column(const json::Value& column) {
  const json::Value* width = column.find("width");
  return width && width->is_string() && width->as_string() == main_width;
}

// Falls back to the first position when no column is marked as main, so an article's main column
// then takes the place of the site's first column.
std::size_t main_position(const json::Array& columns) {
  const auto found = std::ranges::find_if(columns, is_main_column);
  return found == columns.end() ? 0 : static_cast<std::size_t>(found - columns.begin());
}

// The site's columns, with the article's own main column in the site's main place.
json::Array merged_columns(const json::Array& site_columns, std::size_t main,
                           const json::Array& article_columns) {
  json::Array merged = site_columns;
  // With site columns of widths "200px", "1fr", "300px", main is 1 and only the middle one is
  // exchanged for the article's; the article's other columns are dropped. Without a main column of
  // its own the article gets the site's. The bounds check matters for a site with no columns,
  // where main is 0 and the list is empty.
  if (main < merged.size()) {
    const auto own = std::ranges::find_if(article_columns, is_main_column);
    if (own != article_columns.end()) merged[main] = *own;
  }
  return merged;
}

std::string article_layout_text(const json::Object& site_layout, const SiteValues& site,
                                json::Array columns) {
  // Starts from a copy of the whole site layout, so members not named below reach the article
  // unchanged. The assigned ones are present in every article's text, as null where the site has
  // no usable value.
  json::Object layout = site_layout;
  layout.insert_or_assign("columns", std::move(columns));
  layout.insert_or_assign("bg_image", site.bg_image);
  layout.insert_or_assign("bg_size", site.bg_size);
  layout.insert_or_assign("bg_repeat", site.bg_repeat);
  layout.insert_or_assign("bg_attachment", site.bg_attachment);
  layout.insert_or_assign("favicon", site.favicon);
  layout.insert_or_assign("custom_theme", site.theme ? json::Value(*site.theme) : json::Value());
  return json::write(json::Value(std::move(layout)));
}

// Serves both the site's own row, under article id -1, and the rows of the following articles.
Status write_layout_row(storage::Connection& db, std::int64_t article_id, std::string_view layout,
                        std::string_view background, const std::optional<std::string>& theme) {
  QV_TRY_ASSIGN(auto insert,
                db.cached("INSERT OR REPLACE INTO article_layouts (article_id, layouts_json, "
                          "background_json, custom_theme) VALUES (?1, ?2, ?3, ?4)"));
  QV_TRY(insert.bind_all(article_id, layout, background, theme));
  return insert.run();
}

// Every row is read before any is written.
Result<std::vector<FollowingArticle>> read_following_articles(storage::Connection& db) {
  // The left join keeps articles that have no layout row yet; an inner join would leave them out
  // of the refresh.
  QV_TRY_ASSIGN(auto select, db.cached("SELECT a.id, al.layouts_json\n"
                                       "    FROM articles a\n"
                                       "    LEFT JOIN article_layouts al ON a.id = al.article_id\n"
                                       "    WHERE a.use_custom_layout = 2"));
  std::vector<FollowingArticle> articles;
  for (;;) {
    const auto has_row = select.step();
    if (!has_row || !*has_row) break;
    auto id = select.read_int64(0);
    auto layout = select.read_optional_text(1);
    if (!id || !layout) continue;
    articles.push_back({*id, std::move(*layout)});
  }
  return articles;
}

Status refresh_following_articles(storage::Connection& db, std::string_view site_text,
                                  const SiteValues& site, std::string_view background) {
  const json::Value site_layout = parse_or_null(site_text);
  // Text that is not a JSON object offers nothing to merge: the articles keep their rows, and the
  // success answered here lets the site's own row still be committed.
  if (!site_layout.is_object()) return {};
  const json::Array site_columns = columns_of(site_layout);
  const std::size_t main = main_position(site_columns);
  QV_TRY_ASSIGN(auto articles, read_following_articles(db));
  for (const auto& article : articles) {
    // A missing or unreadable layout yields no columns, so the article takes over the site's
    // columns as they are.
    const json::Value own = parse_or_null(article.layout_text.value_or("{}"));
    const std::string text = article_layout_text(
        site_layout.as_object(), site, merged_columns(site_columns, main, columns_of(own)));
    QV_TRY(write_layout_row(db, article.id, text, background, site.theme));
  }
  return {};
}

// Drops the site-wide links of images that neither the layout nor a block's
// settings mention: the settings' images are linked to the site as well, and
// their pages would lose them. The hashes travel as one JSON array, so that no
// list is too long for the statement.
Status trim_site_links(storage::Connection& db, const std::vector<std::string>& hashes) {
  // Only links owned by -1 are candidates, so articles keep theirs. An empty hash list is allowed:
  // json_each then yields no rows, and just the images mentioned in some block's settings stay
  // linked.
  QV_TRY_ASSIGN(auto remove,
                db.prepare("DELETE FROM project_assets WHERE article_id = -1 AND asset_id NOT IN "
                           "(SELECT d.id FROM assets_dictionary d WHERE d.asset_hash IN (SELECT "
                           "value FROM json_each(?1)) OR EXISTS (SELECT 1 FROM block_instances b "
                           "WHERE instr(b.settings_json, d.asset_hash) > 0))"));
  const json::Array list(hashes.begin(), hashes.end());
  QV_TRY(remove.bind(1, json::write(json::Value(list))));
  return remove.run();
}

Status write_site_layout(storage::Connection& db, const SiteValues& site,
                         const std::string& site_text, const std::vector<std::string>& hashes) {
  // Built once, because the site's row and each following article's row store the same background
  // text.
  const std::string background = background_text(site);
  QV_TRY(write_layout_row(db, -1, site_text, background, site.theme));
  QV_TRY(refresh_following_articles(db, site_text, site, background));
  return trim_site_links(db, hashes);
}

}  // namespace

std::string media_short_form(std::string_view reference) {
  // Without a dot, find answers npos and the whole reference is kept. "0123456789abcdef_800.webp"
  // is first cut to "0123456789abcdef_800" and then to its first 16 bytes, "0123456789abcdef";
  // "logo.png" becomes "logo".
  const std::string_view before_dot = reference.substr(0, reference.find('.'));
  return std::string(first_bytes_on_boundary(before_dot, hash_length));
}

Status update_site_layout(std::string_view project_name, std::string_view layout_json) {
  json::Value layout = parse_or_null(layout_json);
  const SiteValues site = take_site_values(layout);
  // Written after take_site_values so that it holds the shortened references. When parsing gave
  // null, the caller's text is stored exactly as it came.
  const std::string site_text = layout.is_null() ? std::string(layout_json) : json::write(layout);
  // Searched in the text that will be stored, not in the caller's, so the images linked and those
  // kept by the trimming are the ones the saved row names.
  const std::vector<std::string> hashes = hexadecimal_runs(site_text);
  return write_naming_images(project_name, -1, hashes, [&](storage::Connection& db) {
    return write_site_layout(db, site, site_text, hashes);
  });
}

}  // namespace quorvane::articles
