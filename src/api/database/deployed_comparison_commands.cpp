// The comparisons of a project's live database with its last deployed copy.

#include "api/database/commands.hpp"
#include "storage/deployed_comparison.hpp"

namespace quorvane::api::database {

Result<json::Value> compare_articles_by_ids(CommandContext&, std::string name,
                                            std::vector<std::int64_t> ids) {
  return storage::compare_articles_with_deployed_copy(name, ids);
}

Result<json::Value> compare_deployed_db_command(CommandContext&, std::string name) {
  return storage::compare_with_deployed_copy(name);
}

}  // namespace quorvane::api::database
