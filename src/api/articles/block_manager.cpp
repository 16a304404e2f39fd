// Block instances of a project and the block manager's list of block types.
// Block types live in global_assets.db, their instances in the project's own
// database (storage/block_instances.hpp).

#include <fmt/format.h>

#include "api/articles/commands.hpp"
#include "articles/layout_images.hpp"
#include "assets/builtin_templates.hpp"
#include "assets/template_headers.hpp"
#include "platform/folders/folders.hpp"
#include "storage/block_instances.hpp"
#include "storage/databases.hpp"
#include "storage/layout_store.hpp"

namespace quorvane::api::articles {
namespace {

// These mark the types a user made in the block manager's list: id 7 with the name Banner becomes
// userblock-7, and its label gets the symbol in front.
constexpr std::string_view user_block_prefix = "userblock-";
constexpr std::string_view user_block_label_prefix = "\U0001F6E0\uFE0F ";

// Block types and their instances lie in separate files, so the two connections are linked in code
// through the block type's number.
struct BlockDatabases {
  storage::Connection project;
  storage::Connection global;
};

// The project's database (which must exist) and the store, in that order.
// The store is opened plainly: no table is created here.
Result<BlockDatabases> open_block_databases(std::string_view project_name) {
  // A missing project is refused here, before the store is opened.
  QV_TRY_ASSIGN(auto project, storage::open_project_db(project_name, storage::IfMissing::fail));
  QV_TRY_ASSIGN(auto folder, folders::roaming_dir());
  QV_TRY_ASSIGN(auto global, storage::Connection::open(folder / storage::global_database_file));
  return BlockDatabases{std::move(project), std::move(global)};
}

// Turns a block type's text id into the number that instances are stored under. On failure the
// message names the type and keeps the lookup's own error at its end.
Result<std::int64_t> registered_block_type(storage::Connection& global,
                                           std::string_view block_type) {
  auto number = storage::block_type_number(global, block_type);
  if (!number) {
    return fail(fmt::format("Block type '{}' not found in global_assets.db: {}", block_type,
                            number.error()));
  }
  return number;
}

// Types the user made are told apart from the built-in ones by their id's
// prefix and their label's mark.
void name_block_type(BlockTypeWithInstances& entry, storage::StoredBlockType& type) {
  // The test must come before the moves, as a moved id could no longer be compared.
  if (assets::is_builtin_block_type_id(type.id)) {
    entry.id = std::move(type.id);
    entry.label = std::move(type.name);
  } else {
    entry.id = std::string(user_block_prefix) + type.id;
    entry.label = std::string(user_block_label_prefix) + type.name;
  }
}

// Both the default metadata and the creation properties are read out of the template's HTML, so it
// must still be intact when this runs.
void read_template_metadata(BlockTypeWithInstances& entry, const std::string& html) {
  entry.default_metadata = assets::preset_default_metadata(html);
  for (auto& property : assets::creation_properties(html)) {
    entry.creation_properties.push_back({std::move(property.key), std::move(property.label), ""});
  }
}

// Takes the type by value and empties it field by field. The HTML is read first and the rest moved
// afterwards.
BlockTypeWithInstances describe_block_type(storage::StoredBlockType type,
                                           storage::InstanceNumbers& numbers) {
  BlockTypeWithInstances entry;
  read_template_metadata(entry, type.html);
  name_block_type(entry, type);
  entry.group = std::move(type.group);
  entry.allowed_area = std::move(type.allowed_area);
  // Moves the list out of the shared map, so each block type can be described once per map. A type
  // without an entry there keeps an empty list.
  if (auto found = numbers.find(type.block_id); found != numbers.end()) {
    entry.instances = std::move(found->second);
  }
  return entry;
}

}  // namespace

Result<std::string> register_new_block_instance_api(CommandContext&, std::string project_name,
                                                    std::string block_type,
                                                    std::string settings_json) {
  // The project connection is not used further on, but opening it refuses a missing project before
  // anything is registered. The registration itself takes the project's name.
  QV_TRY_ASSIGN(auto databases, open_block_databases(project_name));
  QV_TRY_ASSIGN(auto block_id, registered_block_type(databases.global, block_type));
  // The images the settings name are published with the site's pages.
  QV_TRY_ASSIGN(auto number,
                quorvane::articles::register_block_instance(project_name, block_id, settings_json));
  // The block's id in the form layouts use: type toc with number 3 gives toc-3.
  return fmt::format("{}-{}", block_type, number);
}

Result<bool> delete_block_instance_api(CommandContext&, std::string project_name,
                                       std::string block_type, std::int64_t instance_number) {
  QV_TRY_ASSIGN(auto databases, open_block_databases(project_name));
  QV_TRY_ASSIGN(auto block_id, registered_block_type(databases.global, block_type));
  QV_TRY(storage::delete_block_instance(databases.project, block_id, instance_number));
  // Reached whenever the deletion reports no error; failures return earlier as errors, so false is
  // not an answer here.
  return true;
}

Result<std::vector<BlockTypeWithInstances>> get_block_manager_integrated_data_api(
    CommandContext&, std::string project_name) {
  QV_TRY_ASSIGN(auto databases, open_block_databases(project_name));
  QV_TRY_ASSIGN(auto types, storage::read_block_types(databases.global));
  // The instance numbers of all types are read once and looked up per type, instead of one query
  // for each. The entries keep the order in which the store returned the types.
  QV_TRY_ASSIGN(auto numbers, storage::read_instance_numbers(databases.project));
  std::vector<BlockTypeWithInstances> entries;
  entries.reserve(types.size());
  for (auto& type : types) entries.push_back(describe_block_type(std::move(type), numbers));
  return entries;
}

}  // namespace quorvane::api::articles
