// Block instances of a project and the block manager's list of block types.
// Block types live in global_assets.db, their instances in the project's own
// database; the two are joined by the type's number.

#include <fmt/format.h>

#include <limits>
#include <map>
#include <optional>

#include "api/articles/commands.hpp"
#include "assets/builtin_templates.hpp"
#include "assets/template_headers.hpp"
#include "platform/folders/folders.hpp"
#include "storage/databases.hpp"
#include "storage/layout_store.hpp"

namespace quorvane::api::articles {
namespace {

constexpr std::string_view user_block_prefix = "userblock-";
constexpr std::string_view user_block_label_prefix = "\U0001F6E0\uFE0F ";

struct BlockDatabases {
  storage::Connection project;
  storage::Connection global;
};

// The project's database (which must exist) and the store, in that order.
// The store is opened plainly: no table is created here.
Result<BlockDatabases> open_block_databases(std::string_view project_name) {
  QV_TRY_ASSIGN(auto project, storage::open_project_db(project_name, storage::IfMissing::fail));
  QV_TRY_ASSIGN(auto folder, folders::roaming_dir());
  QV_TRY_ASSIGN(auto global, storage::Connection::open(folder / storage::global_database_file));
  return BlockDatabases{std::move(project), std::move(global)};
}

Result<std::int64_t> registered_block_type(storage::Connection& global,
                                           std::string_view block_type) {
  auto number = storage::block_type_number(global, block_type);
  if (!number) {
    return fail(fmt::format("Block type '{}' not found in global_assets.db: {}", block_type,
                            number.error()));
  }
  return number;
}

Result<std::int64_t> highest_instance_number(storage::Connection& db, std::int64_t block_id) {
  QV_TRY_ASSIGN(auto select, db.prepare("SELECT COALESCE(MAX(instance_number), 0) FROM "
                                        "block_instances WHERE block_id = ?1"));
  QV_TRY(select.bind(1, block_id));
  QV_TRY_ASSIGN(bool found, select.step());
  if (!found) return 0;
  return select.read_int64(0);
}

Result<std::int64_t> next_instance_number(storage::Connection& db, std::int64_t block_id) {
  QV_TRY_ASSIGN(const std::int64_t highest, highest_instance_number(db, block_id));
  if (highest == std::numeric_limits<std::int64_t>::max()) {
    return fail(fmt::format("Instance number overflow for block type number {}", block_id));
  }
  return highest + 1;
}

Status insert_instance(storage::Connection& db, std::int64_t block_id, std::int64_t number,
                       std::string_view settings_json) {
  QV_TRY_ASSIGN(auto insert, db.prepare("INSERT INTO block_instances (block_id, "
                                        "instance_number, settings_json) VALUES (?1, ?2, ?3)"));
  QV_TRY(insert.bind_all(block_id, number, settings_json));
  return insert.run();
}

// Reads the highest number and inserts the next in one write transaction, so
// that two registrations never receive the same number; a plain INSERT fails
// rather than overwrite a row that exists.
Result<std::int64_t> insert_next_instance(storage::Connection& db, std::int64_t block_id,
                                          std::string_view settings_json) {
  QV_TRY_ASSIGN(auto transaction,
                storage::Transaction::begin(db, storage::TransactionKind::immediate));
  QV_TRY_ASSIGN(const std::int64_t next, next_instance_number(db, block_id));
  QV_TRY(insert_instance(db, block_id, next, settings_json));
  QV_TRY(transaction.commit());
  return next;
}

Status delete_instance(storage::Connection& db, std::int64_t block_id,
                       std::int64_t instance_number) {
  QV_TRY_ASSIGN(auto remove, db.prepare("DELETE FROM block_instances WHERE "
                                        "block_id = ?1 AND instance_number = ?2"));
  QV_TRY(remove.bind_all(block_id, instance_number));
  return remove.run();
}

struct StoredBlockType {
  std::int64_t block_id = 0;
  std::string id;
  std::string name;
  std::string html;
  std::string group;
  std::string allowed_area;
};

// The current row of `select`; none when a column does not read as its type.
std::optional<StoredBlockType> read_block_type_row(storage::Statement& select) {
  auto block_id = select.read_int64(0);
  auto id = select.read_text(1);
  auto name = select.read_text(2);
  auto html = select.read_text(3);
  auto group = select.read_text(4);
  auto area = select.read_text(5);
  if (!block_id || !id || !name || !html || !group || !area) return std::nullopt;
  return StoredBlockType{*block_id,        std::move(*id),    std::move(*name),
                         std::move(*html), std::move(*group), std::move(*area)};
}

Result<std::vector<StoredBlockType>> read_block_types(storage::Connection& global) {
  QV_TRY_ASSIGN(auto select, global.prepare("SELECT block_id, id, name, html_template, "
                                            "block_group, allowed_area FROM block_types ORDER BY "
                                            "block_id ASC"));
  std::vector<StoredBlockType> types;
  for (;;) {
    auto row = select.step();
    if (!row || !*row) break;
    if (auto type = read_block_type_row(select)) types.push_back(std::move(*type));
  }
  return types;
}

using InstanceNumbers = std::map<std::int64_t, std::vector<std::int64_t>>;

Result<InstanceNumbers> read_instance_numbers(storage::Connection& project) {
  QV_TRY_ASSIGN(auto select, project.prepare("SELECT block_id, instance_number FROM "
                                             "block_instances ORDER BY instance_number ASC"));
  InstanceNumbers numbers;
  for (;;) {
    auto row = select.step();
    if (!row || !*row) break;
    auto block_id = select.read_int64(0);
    auto number = select.read_int64(1);
    if (!block_id || !number) continue;
    numbers[*block_id].push_back(*number);
  }
  return numbers;
}

// Types the user made are told apart from the built-in ones by their id's
// prefix and their label's mark.
void name_block_type(BlockTypeWithInstances& entry, StoredBlockType& type) {
  if (assets::is_builtin_block_type_id(type.id)) {
    entry.id = std::move(type.id);
    entry.label = std::move(type.name);
  } else {
    entry.id = std::string(user_block_prefix) + type.id;
    entry.label = std::string(user_block_label_prefix) + type.name;
  }
}

void read_template_metadata(BlockTypeWithInstances& entry, const std::string& html) {
  entry.default_metadata = assets::preset_default_metadata(html);
  for (auto& property : assets::creation_properties(html)) {
    entry.creation_properties.push_back({std::move(property.key), std::move(property.label), ""});
  }
}

BlockTypeWithInstances describe_block_type(StoredBlockType type, InstanceNumbers& numbers) {
  BlockTypeWithInstances entry;
  read_template_metadata(entry, type.html);
  name_block_type(entry, type);
  entry.group = std::move(type.group);
  entry.allowed_area = std::move(type.allowed_area);
  if (auto found = numbers.find(type.block_id); found != numbers.end()) {
    entry.instances = std::move(found->second);
  }
  return entry;
}

}  // namespace

Result<std::string> register_new_block_instance_api(CommandContext&, std::string project_name,
                                                    std::string block_type,
                                                    std::string settings_json) {
  QV_TRY_ASSIGN(auto databases, open_block_databases(project_name));
  QV_TRY_ASSIGN(auto block_id, registered_block_type(databases.global, block_type));
  QV_TRY_ASSIGN(auto number, insert_next_instance(databases.project, block_id, settings_json));
  return fmt::format("{}-{}", block_type, number);
}

Result<bool> delete_block_instance_api(CommandContext&, std::string project_name,
                                       std::string block_type, std::int64_t instance_number) {
  QV_TRY_ASSIGN(auto databases, open_block_databases(project_name));
  QV_TRY_ASSIGN(auto block_id, registered_block_type(databases.global, block_type));
  QV_TRY(delete_instance(databases.project, block_id, instance_number));
  return true;
}

Result<std::vector<BlockTypeWithInstances>> get_block_manager_integrated_data_api(
    CommandContext&, std::string project_name) {
  QV_TRY_ASSIGN(auto databases, open_block_databases(project_name));
  QV_TRY_ASSIGN(auto types, read_block_types(databases.global));
  QV_TRY_ASSIGN(auto numbers, read_instance_numbers(databases.project));
  std::vector<BlockTypeWithInstances> entries;
  entries.reserve(types.size());
  for (auto& type : types) entries.push_back(describe_block_type(std::move(type), numbers));
  return entries;
}

}  // namespace quorvane::api::articles
