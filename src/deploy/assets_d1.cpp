/*
 * Finds and deletes rows of the shared assets database that belong to projects missing from a
 * given list. Each statement goes through one query function, which takes the account and database
 * ids from the local configuration, checks them, sends the SQL with its bound values and unwraps
 * the rows. Detection pages through the project names and counts the assets of each unknown one;
 * deletion works from a list of names.
 */
#include "deploy/assets_d1.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "cloud/cloud_names.hpp"
#include "cloud/cloudflare_call.hpp"
#include "cloud/cloudflare_refusal.hpp"
#include "cloud/cloudflare_rest.hpp"
#include "config/config.hpp"
#include "platform/folders/folders.hpp"
#include "platform/http/http_client.hpp"
#include "storage/unicode_text.hpp"

namespace quorvane::deploy {
namespace {

constexpr std::int64_t page_size = 1000;

// The id comes from a file and becomes a segment of the request address.
Status check_database_id(std::string_view id) {
  // The empty test is needed because `all_of` is true for an empty range. An id such as `ab/cd`
  // fails on the slash, which would otherwise add a segment to the address.
  const bool plain = !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
  if (!plain) return fail(fmt::format("Invalid D1 database ID: '{}'", id));
  return {};
}

}  // namespace

Result<json::Array> query_assets_d1(std::string_view sql, const std::vector<std::string>& params) {
  const std::string account_id = folders::read_selected_account_id();
  if (account_id.empty()) return fail(std::string("Account ID not found"));
  const std::optional<std::string> database_id =
      config::lookup_config_id(config::IdMap::d1_assets_db_ids, account_id);
  if (!database_id) return fail(std::string("D1 assets database ID not found"));
  QV_TRY(cloud::check_tool_account(account_id));
  QV_TRY(check_database_id(*database_id));

  json::Object body;
  body.emplace("params", json::Value(json::Array(params.begin(), params.end())));
  body.emplace("sql", json::Value(sql));
  http::HttpClient client;
  const auto response = cloud::call_with_login(
      client, {.method = "POST",
               .path = fmt::format("/accounts/{}/d1/database/{}/query", account_id, *database_id),
               .json_body = json::write(json::Value(std::move(body)))});
  if (!response) return fail(response.error().text);
  if (!cloud::is_success_status(response->status))
    return fail(fmt::format("D1 Query failed: {}", cloud::refusal_text(*response)));
  const auto parsed = json::parse(response->body);
  if (!parsed) return fail(fmt::format("error decoding response body: {}", parsed.error()));
  const json::Value* result = parsed->find("result");
  // The rows sit in `results` of the first element of `result`. A missing, empty or differently
  // shaped list counts as no rows rather than as a failure.
  if (!result || !result->is_array() || result->as_array().empty()) return json::Array{};
  const json::Value* rows = result->as_array().front().find("results");
  if (!rows || !rows->is_array()) return json::Array{};
  return rows->as_array();
}

std::string row_text(const json::Value& row, std::string_view column) {
  const json::Value* value = row.find(column);
  return value && value->is_string() ? value->as_string() : std::string();
}

std::int64_t row_integer(const json::Value& row, std::string_view column) {
  const json::Value* value = row.find(column);
  // A value such as 2.5 or the text "7" gives 0, which callers cannot tell from a stored 0.
  if (!value || !value->is_number() || !value->as_number().is_integer()) return 0;
  return value->as_number().as_i64().value_or(0);
}

Result<std::vector<records::OrphanD1Project>> detect_orphan_d1_projects(
    const std::vector<std::string>& active_names) {
  std::vector<records::OrphanD1Project> orphans;
  for (std::int64_t offset = 0;; offset += page_size) {
    QV_TRY_ASSIGN(const json::Array page,
                  query_assets_d1("SELECT project_id, name FROM project_id ORDER BY project_id "
                                  "LIMIT ?1 OFFSET ?2",
                                  {std::to_string(page_size), std::to_string(offset)}));
    for (const json::Value& row : page) {
      std::string name = row_text(row, "name");
      if (name.empty() ||
          std::find(active_names.begin(), active_names.end(), name) != active_names.end())
        continue;
      QV_TRY_ASSIGN(const json::Array counted,
                    query_assets_d1("SELECT COUNT(*) as cnt FROM r2_assets WHERE project_id = ?1",
                                    {std::to_string(row_integer(row, "project_id"))}));
      const std::int64_t count = counted.empty() ? 0 : row_integer(counted.front(), "cnt");
      orphans.push_back({std::move(name), count});
    }
    // The test uses the page's size, not the number of orphans, since rows may have been skipped.
    // With 2500 rows the offsets are 0, 1000 and 2000, and the last page of 500 ends the loop;
    // with exactly 1000, a second, empty page ends it.
    if (static_cast<std::int64_t>(page.size()) < page_size) return orphans;
  }
}

Status delete_orphan_d1_records(const std::vector<std::string>& orphan_names) {
  for (const std::string& name : orphan_names) {
    // Only this test trims; the name is bound below as given, including any spaces around it.
    if (storage::trim_unicode_whitespace(name).empty()) continue;
    const std::vector<std::string> params{name};
    // The asset rows first: a failure in between leaves a name row without
    // asset rows, which the next detection lists with the count 0.
    QV_TRY(query_assets_d1(
        "DELETE FROM r2_assets WHERE project_id = (SELECT project_id FROM project_id WHERE name "
        "= ?1)",
        params));
    // The statement above looks the id up through this row, so the row has to go last: without it
    // the lookup finds no id and the asset rows would stay.
    QV_TRY(query_assets_d1("DELETE FROM project_id WHERE name = ?1", params));
  }
  return {};
}

}  // namespace quorvane::deploy
