// The template store's commands and the template lookup: each resolves the
// application-data folder and hands over to the store in src/assets.

#include "api/articles/commands.hpp"
#include "api/articles/short_ids.hpp"
#include "assets/resolver.hpp"
#include "assets/theme.hpp"
#include "platform/folders/folders.hpp"

namespace quorvane::api::articles {

// As in the other bodies here, a failure to resolve the folder is returned at once, so the store
// is not called without one.
Result<std::vector<std::string>> get_custom_blocks(CommandContext&) {
  QV_TRY_ASSIGN(auto folder, folders::roaming_dir());
  return assets::list_block_type_ids(folder);
}

Result<void> save_custom_block(CommandContext&, std::string block_id, std::string name,
                               std::string html, std::string block_group,
                               std::string allowed_area) {
  QV_TRY_ASSIGN(auto folder, folders::roaming_dir());
  // The braces fill the store's record by position. All five values are strings, so swapping two
  // would still compile and put a text in the wrong field.
  return assets::save_custom_block(folder, {std::move(block_id), std::move(name), std::move(html),
                                            std::move(block_group), std::move(allowed_area)});
}

Result<void> delete_custom_block(CommandContext&, std::string block_id) {
  QV_TRY_ASSIGN(auto folder, folders::roaming_dir());
  return assets::delete_custom_block(folder, block_id);
}

Result<std::vector<std::string>> get_custom_templates(CommandContext&) {
  QV_TRY_ASSIGN(auto folder, folders::roaming_dir());
  return assets::list_custom_template_ids(folder);
}

Result<void> save_custom_template(CommandContext&, std::string template_id, std::string html) {
  // Checked before the folder is resolved, so a refused id reaches neither the folder nor the
  // store. The last two arguments only shape the message, which ends in "(a theme id has 1 to 128
  // bytes and no control characters)".
  QV_TRY(check_short_id(template_id, "ERR_INVALID_TEMPLATE_ID", "theme id"));
  QV_TRY_ASSIGN(auto folder, folders::roaming_dir());
  return assets::save_custom_template(folder, template_id, html);
}

Result<void> delete_custom_template(CommandContext&, std::string template_id) {
  QV_TRY_ASSIGN(auto folder, folders::roaming_dir());
  return assets::delete_custom_template(folder, template_id);
}

Result<void> restore_default_block(CommandContext&, std::string filename) {
  QV_TRY_ASSIGN(auto folder, folders::roaming_dir());
  // The file name goes to the store as received; what it may be is decided there.
  return assets::restore_default_block(folder, filename);
}

Result<std::vector<CustomBlockEntry>> get_editor_layout_blocks_api(CommandContext&) {
  QV_TRY_ASSIGN(auto folder, folders::roaming_dir());
  QV_TRY_ASSIGN(auto blocks, assets::list_editor_layout_blocks(folder));
  std::vector<CustomBlockEntry> entries;
  entries.reserve(blocks.size());
  // The reference is not const because the strings are moved out of each block. After the loop the
  // blocks still exist, but their texts must not be relied on.
  for (auto& block : blocks) {
    // Converts the store's record to the API's own type by position, so this order has to follow
    // the fields of CustomBlockEntry.
    entries.push_back({std::move(block.id), std::move(block.name), std::move(block.html),
                       std::move(block.group), std::move(block.allowed_area)});
  }
  return entries;
}

Result<void> sync_internal_templates_to_db(CommandContext&,
                                           std::vector<records::InternalTemplate> templates) {
  QV_TRY_ASSIGN(auto folder, folders::roaming_dir());
  // The whole list goes over in one call, an empty one included, so what an empty list means is up
  // to the store.
  return assets::sync_internal_templates(folder, templates);
}

Result<std::string> load_template_file(CommandContext&, std::string filename) {
  QV_TRY_ASSIGN(auto folder, folders::roaming_dir());
  return assets::load_template_file(folder, filename);
}

Result<json::Value> load_template_files(CommandContext&, std::vector<std::string> filenames) {
  QV_TRY_ASSIGN(auto folder, folders::roaming_dir());
  // The store's answer is wrapped directly, without QV_TRY, so the only error returned from this
  // body is that of the folder. load_template_file, by contrast, passes on the store's own Result.
  return json::Value(assets::load_template_files(folder, filenames));
}

Result<void> reset_default_template(CommandContext&) {
  QV_TRY_ASSIGN(auto folder, folders::roaming_dir());
  return assets::reset_default_template(folder);
}

}  // namespace quorvane::api::articles
