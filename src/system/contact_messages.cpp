/*
 * Fetches one page of a form's messages from a project's Worker and returns the body unparsed. The
 * address is built and its host parts are checked first, so a bad project name or subdomain fails
 * before a request is sent.
 */
#include "system/contact_messages.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "platform/folders/folders.hpp"
#include "platform/http/http_client.hpp"
#include "system/status_text.hpp"

namespace quorvane::system {

Result<std::string> contact_messages_address(const ContactPage& page) {
  QV_TRY(folders::check_project_name(page.project_name));
  // The subdomain becomes part of the host name: a "/" in it would end the host early and change
  // where the token is sent.
  if (!http::is_host_label(page.subdomain)) {
    return fail("Invalid Workers subdomain: " + page.subdomain);
  }
  return fmt::format("{}/api/custom-comments?project_id={}&form_id={}&limit={}&last_id={}",
                     http::worker_origin(page.project_name, page.subdomain), page.project_id,
                     page.form_id, page.limit, page.last_id);
}

Result<std::string> fetch_contact_messages(const ContactPage& page,
                                           const std::optional<std::string>& secret_token) {
  QV_TRY_ASSIGN(std::string address, contact_messages_address(page));
  http::HttpRequest request{.method = "GET", .url = std::move(address)};
  // Without a token the request goes out with no Authorization header.
  if (secret_token) request.headers.emplace_back("Authorization", "Bearer " + *secret_token);
  http::HttpClient client;
  auto response = client.send(request);
  if (!response) return fail("HTTP connection error: " + response.error().text);
  std::string text = response->text();
  if (!is_success(response->status)) {
    // Unlike a connection error, this text carries the status and the whole response body.
    return fail("API fetch error (Status: " + status_text(response->status) + "): " + text);
  }
  return text;
}

}  // namespace quorvane::system
