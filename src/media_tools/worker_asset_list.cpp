/*
 * Asks a project's deployed Worker for its asset list and reduces the JSON answer to a set of file
 * names plus log lines. Inputs are checked before a client exists, then transport, status, JSON
 * syntax and top-level shape are tested in turn, each with its own error text. An answer that
 * parses but is no array is described by the recursive renderer, which names the kind of every
 * value.
 */
#include "media_tools/worker_asset_list.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "media_tools/texts.hpp"
#include "platform/folders/folders.hpp"
#include "platform/http/http_client.hpp"

namespace quorvane::media_tools {
namespace {

constexpr std::chrono::seconds worker_timeout{5};

// Appends to one shared string while recursing, so nested values need no temporary results:
// [1,"a"] becomes Array [Number(1), String("a")]. Empty containers come out as "Array []" and
// "Object {}".
void append_rendering(std::string& out, const json::Value& value) {
  switch (value.type()) {
    case json::Type::null:
      out += "Null";
      return;
    case json::Type::boolean:
      out += value.as_bool() ? "Bool(true)" : "Bool(false)";
      return;
    case json::Type::number:
      out += "Number(" + value.as_number().text() + ")";
      return;
    case json::Type::string:
      out += "String(" + json::quote_for_error(value.as_string()) + ")";
      return;
    case json::Type::array: {
      out += "Array [";
      bool first = true;
      for (const json::Value& element : value.as_array()) {
        if (!first) out += ", ";
        first = false;
        append_rendering(out, element);
      }
      out += "]";
      return;
    }
    case json::Type::object: {
      out += "Object {";
      bool first = true;
      for (const auto& [key, member] : value.as_object()) {
        if (!first) out += ", ";
        first = false;
        out += json::quote_for_error(key);
        out += ": ";
        append_rendering(out, member);
      }
      out += "}";
      return;
    }
  }
}

}  // namespace

std::string diagnostic_rendering(const json::Value& value) {
  std::string out;
  append_rendering(out, value);
  return out;
}

Result<WorkerAssetNames> fetch_worker_asset_names(std::string_view project_name,
                                                  const std::optional<std::string>& token,
                                                  std::string_view subdomain) {
  if (!token) return fail(std::string(texts::token_missing));
  if (subdomain.empty()) return fail(std::string(texts::subdomain_missing));
  // Name and subdomain both go into the address, so they are checked before it is built.
  if (!folders::is_valid_project_name(project_name))
    return fail(fmt::format(texts::invalid_project_name, project_name));
  if (!http::is_host_label(subdomain))
    return fail(
        fmt::format(texts::connection_failed, "the Workers subdomain is not a host name label"));

  // The project name enters the query unescaped, which works because a valid one holds only
  // lower-case letters, digits and hyphens, or is "demo_page".
  const std::string address = http::worker_origin(project_name, subdomain) +
                              "/api/assets?project_name=" + std::string(project_name);
  // No redirects: the token is meant for the project's Worker alone.
  http::HttpClient client(
      http::ClientOptions{.total_timeout = worker_timeout, .follow_redirects = false});
  http::HttpRequest request;
  request.url = address;
  request.headers.emplace_back("Authorization", "Bearer " + *token);
  const auto response = client.send(request);
  if (!response) return fail(fmt::format(texts::connection_failed, response.error().text));

  // With redirects switched off a 302 arrives here as an ordinary response and is reported as an
  // error, body included.
  if (response->status < 200 || response->status > 299) {
    const std::string_view reason = response->reason.empty() ? texts::unknown_status_reason
                                                             : std::string_view(response->reason);
    return fail(fmt::format(texts::api_error_http, response->status, reason, response->text()));
  }
  const auto parsed = json::parse(response->text());
  if (!parsed) return fail(fmt::format(texts::parsing_failed, parsed.error()));
  if (!parsed->is_array())
    return fail(fmt::format(texts::format_mismatch, diagnostic_rendering(*parsed)));

  WorkerAssetNames result;
  for (const json::Value& record : parsed->as_array()) {
    // An element that is no object, or whose "file_name" is absent or not a string, is skipped
    // without failing the fetch; an empty array gives an empty set.
    const json::Value* file_name = record.is_object() ? record.find("file_name") : nullptr;
    if (file_name && file_name->is_string()) result.names.insert(file_name->as_string());
  }
  // The order matters to a reader of the log: success, address, then the count of distinct names.
  result.log_lines.emplace_back(texts::worker_fetch_done);
  result.log_lines.push_back(fmt::format(texts::worker_endpoint, address));
  result.log_lines.push_back(fmt::format(texts::worker_record_count, result.names.size()));
  return result;
}

}  // namespace quorvane::media_tools
