/*
 * Gives each database its fixed name and its compiled-in schema, the latter as a single line of
 * text.
 */
#include "cloud/remote_schemas.hpp"

namespace quorvane::cloud {

std::string_view remote_database_name(RemoteDatabase database) {
  return database == RemoteDatabase::comments ? "quorvane_db" : "quorvane_assets_db";
}

std::string remote_schema_text(RemoteDatabase database) {
  std::string_view file = database == RemoteDatabase::comments
                              ? detail::quorvane_db_schema_file()
                              : detail::quorvane_assets_db_schema_file();
  std::string text;
  text.reserve(file.size());
  for (char c : file) {
    // Nothing takes the place of a line end: "a;\nb;" becomes "a;b;".
    if (c != '\n' && c != '\r') text.push_back(c);
  }
  return text;
}

}  // namespace quorvane::cloud
