#pragma once
// The schemas of the two D1 databases every account shares. The statements live
// in ui/src/worker/schema (one per line), where the Worker's tests read them too;
// the build compiles them in.

#include <string>
#include <string_view>

namespace quorvane::cloud {

enum class RemoteDatabase { comments, assets };

// The database's fixed name: "quorvane_db" or "quorvane_assets_db".
std::string_view remote_database_name(RemoteDatabase database);

// The statements as wrangler receives them: joined with nothing between them
// (the line ends of the file dropped).
std::string remote_schema_text(RemoteDatabase database);

namespace detail {
std::string_view quorvane_db_schema_file();
std::string_view quorvane_assets_db_schema_file();
}  // namespace detail

}  // namespace quorvane::cloud
