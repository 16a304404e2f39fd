// Link previews, remote texts, status checks and the browser opener: fetches
// and launches made on the interface's behalf, each on its own.

#include "api/system/commands.hpp"
#include "system/browser_opener.hpp"
#include "system/link_preview.hpp"
#include "system/remote_fetches.hpp"

namespace quorvane::api::system {

Result<json::Value> fetch_ogp_api(CommandContext&, std::string url) {
  QV_TRY_ASSIGN(auto preview, quorvane::system::fetch_link_preview(url));
  // Built in place: a moved-in object trips a false uninitialised warning of g++ 12.
  Result<json::Value> answer(std::in_place, json::Object{});
  answer->as_object().emplace("title", std::move(preview.title));
  answer->as_object().emplace("image", std::move(preview.image));
  answer->as_object().emplace("url", std::move(preview.url));
  return answer;
}

Result<std::string> fetch_remote_text_api(CommandContext&, std::string url,
                                          std::optional<records::TextMap> headers_opt) {
  quorvane::system::HeaderPairs headers;
  if (headers_opt) headers.assign(headers_opt->begin(), headers_opt->end());
  return quorvane::system::fetch_remote_text(url, headers);
}

Result<std::int64_t> check_url_status(CommandContext&, std::string url) {
  QV_TRY_ASSIGN(std::uint16_t status, quorvane::system::check_url_status(url));
  return status;
}

Result<void> open_in_browser(CommandContext&, std::string url) {
  return quorvane::system::open_in_browser(url);
}

}  // namespace quorvane::api::system
