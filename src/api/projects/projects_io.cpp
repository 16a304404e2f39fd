// Single rows of article_layouts and block_instances; the saves go with the
// variants of the images the rows name.

#include "api/projects/commands.hpp"
#include "articles/layout_images.hpp"
#include "storage/databases.hpp"
#include "storage/layout_store.hpp"

namespace quorvane::api::projects {
namespace {

// Copies the background entries and sets the theme on a layout object.
void fold_background_and_theme(json::Object& layout,
                               const std::optional<std::string>& background_json,
                               const std::optional<std::string>& custom_theme) {
  // Background text that is absent, does not parse or is not an object adds nothing, and the
  // layout is still answered.
  if (background_json) {
    auto background = json::parse(*background_json);
    if (background && background->is_object()) {
      for (auto& [key, value] : background->as_object()) {
        // An entry of the background replaces a layout entry of the same key: a layout with
        // "color": "red" and a background with "color": "blue" give "blue".
        layout.insert_or_assign(key, std::move(value));
      }
    }
  }
  // Set after the background entries, so the column wins over a "custom_theme" key found in either
  // text. The key is written even when the column is null.
  layout.insert_or_assign("custom_theme",
                          custom_theme ? json::Value(*custom_theme) : json::Value());
}

}  // namespace

// Joins the three columns of the article's row into one JSON text, so what is answered can differ
// from the stored layouts_json.
Result<std::optional<std::string>> load_article_layout_api(CommandContext&,
                                                           std::string project_name,
                                                           std::int64_t article_id) {
  QV_TRY_ASSIGN(auto db, storage::open_project_db(project_name, storage::IfMissing::fail));
  QV_TRY_ASSIGN(auto select, db.cached("SELECT layouts_json, background_json, custom_theme FROM "
                                       "article_layouts WHERE article_id = ?1"));
  // SQLite numbers bound parameters from 1, while the columns read below start at 0.
  QV_TRY(select.bind(1, article_id));
  QV_TRY_ASSIGN(bool found, select.step());
  // No row is a normal answer, not an error.
  if (!found) return std::optional<std::string>();
  QV_TRY_ASSIGN(auto layouts_json, select.read_text(0));
  QV_TRY_ASSIGN(auto background_json, select.read_optional_text(1));
  QV_TRY_ASSIGN(auto custom_theme, select.read_optional_text(2));
  // Layout text that does not parse becomes a default value instead of failing the load.
  json::Value layout = json::parse(layouts_json).value_or(json::Value());
  // Only an object can take the extra keys; a layout that is an array, for example, is answered
  // without its background and theme.
  if (layout.is_object())
    fold_background_and_theme(layout.as_object(), background_json, custom_theme);
  return std::optional<std::string>(json::write(layout));
}

Result<void> save_article_layout_api(CommandContext&, std::string project_name,
                                     std::int64_t article_id, std::string layouts_json) {
  // The text is handed on as received; nothing in this body parses it or opens the project first.
  return quorvane::articles::save_article_layout(project_name, article_id, layouts_json);
}

Result<std::optional<std::string>> load_block_instance_api(CommandContext&,
                                                           std::string project_name,
                                                           std::string block_type,
                                                           std::int64_t instance_number) {
  QV_TRY_ASSIGN(auto db, storage::open_project_db(project_name, storage::IfMissing::fail));
  // Two databases are needed: the global one turns the block type into its number, and the
  // project's own holds the rows under that number.
  QV_TRY_ASSIGN(auto global, storage::open_global_db());
  auto number = storage::block_type_number(global, block_type);
  // The lookup's error is dropped, so a lookup that fails for another reason also reads as "no
  // such instance".
  if (!number) return std::optional<std::string>();
  QV_TRY_ASSIGN(auto select, db.cached("SELECT settings_json FROM block_instances WHERE block_id "
                                       "= ?1 AND instance_number = ?2"));
  // The order matters: the type's number fills ?1 and the instance number ?2.
  QV_TRY(select.bind_all(*number, instance_number));
  QV_TRY_ASSIGN(bool found, select.step());
  if (!found) return std::optional<std::string>();
  QV_TRY_ASSIGN(auto settings, select.read_text(0));
  return std::optional<std::string>(std::move(settings));
}

Result<void> save_block_instance_api(CommandContext&, std::string project_name,
                                     std::string block_type, std::int64_t instance_number,
                                     std::string settings_json) {
  // A missing project is the error answered, whatever the block type.
  QV_TRY(storage::open_project_db(project_name, storage::IfMissing::fail));
  // The connection opened by the check above is not kept; the save below receives the project
  // name, not a connection.
  QV_TRY_ASSIGN(auto global, storage::open_global_db());
  auto number = storage::block_type_number(global, block_type);
  if (!number) {
    // The lookup's own error is appended, so the cause stays visible behind the general text.
    return fail("Block type '" + block_type + "' not found in global_assets.db: " + number.error());
  }
  return quorvane::articles::save_block_settings(project_name, *number, instance_number,
                                                 settings_json);
}

Result<std::vector<std::string>> get_block_instances_settings_api(CommandContext&,
                                                                  std::string project_name) {
  QV_TRY_ASSIGN(auto db, storage::open_project_db(project_name, storage::IfMissing::fail));
  // There is no ORDER BY, so callers must not rely on the order of the texts.
  QV_TRY_ASSIGN(auto select, db.prepare("SELECT settings_json FROM block_instances"));
  std::vector<std::string> settings;
  for (;;) {
    QV_TRY_ASSIGN(bool row, select.step());
    // The loop ends at the first step without a row; a step or read that fails discards the texts
    // gathered so far and answers the error.
    if (!row) break;
    QV_TRY_ASSIGN(auto text, select.read_text(0));
    settings.push_back(std::move(text));
  }
  return settings;
}

}  // namespace quorvane::api::projects
