/*
 * Serves a bucket and an assets database over loopback HTTP, so that the commands under test work
 * on state a test can fill and read back. The constructor points the environment and the
 * configuration at the server; each request then takes the lock, is offered to `refuse`, and
 * otherwise goes by path and method to the listing, a deletion or a query. Test and handler share
 * the ordered set of keys and the SQLite connection. A test fills them and sets `refuse` before it
 * calls a command, then checks the answer, the recorded requests and what is left.
 */
#pragma once
// A loopback stand-in for the parts of the Cloudflare REST API that the storage
// clean-ups use, answering as the API reference documents them: a bucket's
// object listing (prefix, `per_page` from 1 to 1000 with 20 by default, opaque
// cursor, a delimiter whose common prefixes come in `result_info.delimited`;
// `limit` is no parameter of it), the deletion of one object (its key
// the path as sent: "%2F" is no slash) and the bulk deletion of up to 1000
// keys (HTTP 200 with success false when any key was missing or locked), and
// a D1 query endpoint that runs each statement with its bound
// parameters on a real SQLite database. Every request is recorded; answers
// can be refused per request.

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cloud/login_token.hpp"
#include "deploy/deploy_fixture.hpp"
#include "fakes/loopback_http_server.hpp"
#include "storage/connection.hpp"

namespace quorvane::testing {

// With `keep_slashes` an encoded slash stays as the three characters sent: "site%2Fa.webp" comes
// back unchanged and so matches no object named "site/a.webp". The characters after any other
// percent sign must be hex digits, since std::stoi throws on text such as "zz".
inline std::string percent_decoded(std::string_view text, bool keep_slashes = false) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool encoded_slash = text.substr(i, 3) == "%2F" || text.substr(i, 3) == "%2f";
    // A percent sign with fewer than two characters behind it is copied as it stands: for "a%4"
    // the check 1 + 2 < 3 fails.
    if (text[i] == '%' && i + 2 < text.size() && !(keep_slashes && encoded_slash)) {
      out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(text[i] == '+' ? ' ' : text[i]);
    }
  }
  return out;
}

// The query's parameters in the order sent, values decoded.
inline std::vector<std::pair<std::string, std::string>> query_parameters(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!query.empty()) {
    // Without a further '&' find gives npos, which min turns into the length, so the last pair
    // runs to the end of the query.
    const std::size_t end = std::min(query.find('&'), query.size());
    const std::string_view pair = query.substr(0, end);
    // The first '=' splits the pair, so a value may hold more of them; a name without one gets an
    // empty value. "a=1&b" gives ("a", "1") and ("b", "").
    const std::size_t equals = pair.find('=');
    out.emplace_back(
        percent_decoded(pair.substr(0, equals)),
        equals == std::string_view::npos ? "" : percent_decoded(pair.substr(equals + 1)));
    // Takes the '&' along as well; min keeps the count within the text after the last pair, where
    // end + 1 would be one too many.
    query.remove_prefix(std::min(end + 1, query.size()));
  }
  return out;
}

// The first of several parameters with this name counts. An absent one is nullopt, which callers
// can tell from one sent empty.
inline std::optional<std::string> parameter(const fakes::ReceivedRequest& request,
                                            std::string_view name) {
  for (const auto& [key, value] : query_parameters(request.query))
    if (key == name) return value;
  return std::nullopt;
}

class CloudStorageTest : public DeployTest {
 protected:
  static constexpr const char* login_token = "login-token-0123456789";
  static constexpr const char* objects_path = "/accounts/acc/r2/buckets/quorvane-assets/objects";
  static constexpr const char* query_path = "/accounts/acc/d1/database/assets-db-1/query";

  CloudStorageTest() {
    // The cache outlives a single test, so it is cleared here and in the destructor; a token kept
    // from another test would otherwise be sent in place of this one.
    cloud::clear_wrangler_token_cache();
    home.env().set("FAKE_NPX_STDOUT", fmt::format(R"({{"token":"{}"}})", login_token));
    home.env().set("CLOUDFLARE_API_BASE_URL", server.origin());
    // The account and the database id have to agree with `objects_path` and `query_path`: a
    // command using other values gets the 404 at the end of the handler.
    write_file(
        home.roaming() / "config.json",
        R"({"access_token":"","selected_account_id":"acc","d1_assets_db_ids":{"acc":"assets-db-1"}})");
    exec(d1,
         "CREATE TABLE project_id (project_id INTEGER PRIMARY KEY, name TEXT);"
         "CREATE TABLE r2_assets (id INTEGER PRIMARY KEY, project_id INTEGER, file_name TEXT)");
  }
  ~CloudStorageTest() override {
    // The handler reaches the members through `this`, so the server stops before they are
    // destroyed.
    server.stop();
    cloud::clear_wrangler_token_cache();
  }

  // The bucket, key order being the listing's order.
  std::set<std::string> objects;
  // Keys that refuse deletion, as locked objects do.
  std::set<std::string> locked;
  // Answers that replace the fake's own for matching requests.
  std::function<std::optional<fakes::ServedResponse>(const fakes::ReceivedRequest&)> refuse =
      [](const fakes::ReceivedRequest&) { return std::nullopt; };
  // The assets database as D1 would hold it.
  storage::Connection d1 = storage::Connection::open(home.root() / "d1.db").value();
  // Held by the handler for the whole request and by `d1_rows`. It is not recursive, so a `refuse`
  // function must not call `d1_rows`.
  std::mutex lock;

  // Declared after the state its handler reads: members are built in this order and destroyed in
  // reverse, so the server never exists without that state.
  fakes::LoopbackHttpServer server{[this](const fakes::ReceivedRequest& request) {
    std::lock_guard guard(lock);
    // Asked before the routes, so a test can replace an answer for any path, even one the fake
    // does not serve, and the bucket and database stay untouched by that request.
    if (auto refused = refuse(request)) return *refused;
    if (request.path == objects_path && request.method == "GET") return list(request);
    if (request.path.starts_with(std::string(objects_path) + "/") && request.method == "DELETE") {
      // Erasing a key that is not in the set does nothing, and the answer is the same success
      // either way.
      objects.erase(
          percent_decoded(request.path.substr(std::string(objects_path).size() + 1), true));
      return fakes::ServedResponse{.status = 200, .body = R"({"success":true})"};
    }
    if (request.path == objects_path && request.method == "DELETE") return bulk_delete(request);
    if (request.path == query_path && request.method == "POST") return query(request);
    return fakes::ServedResponse{.status = 404, .body = "no route"};
  }};

  // The number is padded to five digits so that the set's text order is also the numeric order:
  // 1500 objects under "n" run from "n00000.webp" to "n01499.webp".
  void add_objects(std::string_view prefix, int count) {
    for (int i = 0; i < count; ++i) objects.insert(fmt::format("{}{:05}.webp", prefix, i));
  }

  std::vector<fakes::ReceivedRequest> requests(std::string_view method) const {
    std::vector<fakes::ReceivedRequest> found;
    for (auto& request : server.requests())
      if (request.method == method) found.push_back(request);
    return found;
  }

  // One text per row, the columns joined by "|": a row of 1 and NULL reads "1|NULL". A step that
  // fails ends the loop just as the last row does.
  std::vector<std::string> d1_rows(const std::string& sql) {
    std::lock_guard guard(lock);
    std::vector<std::string> out;
    auto select = d1.prepare(sql).value();
    while (select.step().value_or(false)) {
      std::string line;
      for (int column = 0; column < select.column_count(); ++column)
        line += (column ? "|" : "") +
                (select.column_is_null(column) ? std::string("NULL") : select.column_bytes(column));
      out.push_back(line);
    }
    return out;
  }

 private:
  fakes::ServedResponse list(const fakes::ReceivedRequest& request) {
    const std::string prefix = parameter(request, "prefix").value_or("");
    const std::string size = parameter(request, "per_page").value_or("20");
    // Checking for digits and for fewer than five characters first keeps std::stoul from throwing.
    // Whatever fails the check becomes 0 and is refused with the range check below, as "20x" is;
    // "1001" converts and is refused there too.
    const std::size_t limit = size.find_first_not_of("0123456789") == std::string::npos &&
                                      !size.empty() && size.size() < 5
                                  ? std::stoul(size)
                                  : 0;
    if (limit < 1 || limit > 1000) return {.status = 400, .body = "per_page out of range"};
    const std::string after = parameter(request, "cursor").value_or("");
    const std::string delimiter = parameter(request, "delimiter").value_or("");
    json::Array page;
    json::Array delimited;  // keys cut after the delimiter, each once; they fill the page too
    std::string last;
    bool more = false;
    // The cursor is the last key of the page before. upper_bound starts strictly after it, so no
    // key comes twice, and the listing goes on correctly even if that key has been deleted in
    // between.
    for (auto it = after.empty() ? objects.begin() : objects.upper_bound(after);
         it != objects.end();) {
      if (!it->starts_with(prefix)) {
        ++it;
        continue;
      }
      // Checked when a further matching key is at hand, not when the page fills up. Exactly 1000
      // matches at 1000 per page therefore end with a null cursor instead of leading to an empty
      // second page.
      if (page.size() + delimited.size() == limit) {
        more = true;
        break;
      }
      // The search starts behind the prefix, whose own delimiters do not count. With prefix
      // "site/media/" and delimiter "/", the key "site/media/sub/b.webp" is cut to
      // "site/media/sub/".
      const std::size_t cut =
          delimiter.empty() ? std::string::npos : it->find(delimiter, prefix.size());
      if (cut == std::string::npos) {
        page.emplace_back(json::Object{{"key", json::Value(*it)}, {"size", json::Value(1)}});
        last = *it++;
        continue;
      }
      const std::string common = it->substr(0, cut + delimiter.size());
      delimited.emplace_back(common);
      // Keys with a common start lie side by side in the set, so this passes the whole group.
      // `last` ends on its final key; otherwise the next page would report the same group again.
      for (; it != objects.end() && it->starts_with(common); ++it) last = *it;
    }
    json::Object info{{"cursor", more ? json::Value(last) : json::Value()},
                      {"delimited", json::Value(std::move(delimited))}};
    const json::Object body{{"result", json::Value(std::move(page))},
                            {"result_info", json::Value(std::move(info))},
                            {"success", json::Value(true)}};
    return {.status = 200, .body = json::write(json::Value(body))};
  }

  fakes::ServedResponse bulk_delete(const fakes::ReceivedRequest& request) {
    const auto keys = json::parse(request.body);
    if (!keys || !keys->is_array() || keys->as_array().empty() || keys->as_array().size() > 1000)
      return {.status = 400, .body = "a JSON array of 1 to 1000 keys"};
    int failed = 0;
    for (const json::Value& key : keys->as_array()) {
      // The order of the checks matters: as_string needs a text, and a locked key must not reach
      // erase. Erase gives 0 for a missing key, so a key named twice fails the second time.
      if (!key.is_string() || locked.contains(key.as_string()) || !objects.erase(key.as_string()))
        ++failed;
    }
    if (failed == 0) return {.status = 200, .body = R"({"success":true,"errors":[],"result":[]})"};
    // One error per failed key, without naming it. The other keys stay deleted: of three keys with
    // one locked, two are gone and the answer holds one error.
    json::Array errors(failed, json::Value(json::Object{{"code", json::Value(10007)}}));
    const json::Object body{{"success", json::Value(false)},
                            {"errors", json::Value(std::move(errors))},
                            {"result", json::Value()}};
    return {.status = 200, .body = json::write(json::Value(body))};
  }

  // The body needs a text "sql" and an array "params", which may be empty. A statement that cannot
  // be prepared or fails while running is answered with 400 and SQLite's error.
  fakes::ServedResponse query(const fakes::ReceivedRequest& request) {
    const auto body = json::parse(request.body).value();
    auto statement = d1.prepare(body.find("sql")->as_string());
    if (!statement) return {.status = 400, .body = statement.error()};
    // SQLite numbers bound parameters from 1, not 0.
    int index = 1;
    for (const json::Value& param : body.find("params")->as_array()) {
      if (param.is_string())
        EXPECT_TRUE(statement->bind(index++, param.as_string()));
      else
        EXPECT_TRUE(statement->bind(index++, *param.as_number().as_i64()));
    }
    json::Array rows;
    while (true) {
      auto row = statement->step();
      if (!row) return {.status = 400, .body = row.error()};
      if (!*row) break;
      json::Object object;
      for (int column = 0; column < statement->column_count(); ++column) {
        json::Value value;
        // Integers stay numbers and NULL stays the null `value` starts with; other column types go
        // out as text.
        if (statement->column_type(column) == SQLITE_INTEGER)
          value = json::Value(statement->column_int64(column));
        else if (!statement->column_is_null(column))
          value = json::Value(statement->column_bytes(column));
        object.emplace(statement->column_name(column), std::move(value));
      }
      rows.emplace_back(std::move(object));
    }
    // The rows sit two levels down, in "results" of the first entry of "result". A statement that
    // yields no rows still gives that entry, with an empty list.
    const json::Object answer{
        {"result", json::Array{json::Object{{"results", json::Value(std::move(rows))},
                                            {"success", json::Value(true)}}}},
        {"success", json::Value(true)}};
    return {.status = 200, .body = json::write(json::Value(answer))};
  }
};

}  // namespace quorvane::testing
