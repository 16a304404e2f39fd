/*
 * Holds the steps that libcurl transfers share: one-time library set-up, the options common to a
 * handle, the splitting of received header lines and the wording of failures. A result code is
 * first sorted into a FailureKind, which picks the opening words; the shortened URL and libcurl's
 * own message, minus the URL's query, follow. Two environment variables, read anew for each
 * handle, can replace the certificate file and redirect connections.
 */
#include "platform/http/curl_transfer.hpp"

#include <fmt/format.h>

#include <cctype>
#include <cstdlib>
#include <mutex>

#include "support/crypto_lifetime.hpp"

namespace quorvane::http::detail {
namespace {

// The URL as failure texts may show it: without query, fragment or user
// information, the places where secrets travel.
std::string shown_url(std::string_view url) {
  std::string shown(url.substr(0, url.find_first_of("?#")));
  auto authority = shown.find("://");
  if (authority != std::string::npos) {
    authority += 3;
    auto at = shown.find('@', authority);
    if (at != std::string::npos && at < shown.find('/', authority)) {
      shown.erase(authority, at + 1 - authority);
    }
  }
  return shown;
}

// Removes every occurrence of the URL's query from a library message, in case
// the message quotes the URL.
std::string without_query(std::string text, std::string_view url) {
  auto start = url.find('?');
  if (start == std::string_view::npos) return text;
  std::string_view query = url.substr(start);
  query = query.substr(0, query.find('#'));
  // The query still has its leading '?', so it is never empty; each pass therefore shortens the
  // text and the loop ends.
  for (auto found = text.find(query); found != std::string::npos; found = text.find(query)) {
    text.erase(found, query.size());
  }
  return text;
}

FailureKind kind_of(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return FailureKind::timed_out;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return FailureKind::connect;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED:
      return FailureKind::tls;
    default:
      // Codes not listed, such as the one for too many redirects, get the general "error sending
      // request" wording.
      return FailureKind::other;
  }
}

std::string_view kind_text(FailureKind kind) {
  switch (kind) {
    case FailureKind::timed_out:
      return "operation timed out";
    case FailureKind::connect:
      return "error trying to connect";
    case FailureKind::tls:
      return "TLS error";
    case FailureKind::other:
      break;
  }
  return "error sending request";
}

}  // namespace

std::optional<std::string> environment_value(const char* name) {
  const char* value = std::getenv(name);
  // Empty counts as unset, so an empty QUORVANE_CA_FILE leaves libcurl's default certificates in
  // use.
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

void initialise_curl_once() {
  static std::once_flag once;
  // Threads arriving during the first call wait until it has finished, so none goes on with a
  // half-initialised library.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string lower_case(std::string_view text) {
  std::string lowered(text);
  // std::tolower is undefined for negative values, which a plain char above 127 can be; hence the
  // cast.
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lowered;
}

std::string_view trim(std::string_view text) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  // The result is a view into the caller's text and must not outlive it.
  return text;
}

void apply_common_options(CURL* handle, const std::string& url, char* error_buffer,
                          HeaderList& connect_to) {
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects get the same limit, so a server cannot send the transfer on to another scheme such
  // as file.
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Keeps libcurl from using signals for timeouts, which would be unsafe with several threads.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  // libcurl keeps this pointer, so the buffer needs CURL_ERROR_SIZE bytes and must stay alive
  // while the handle uses it.
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  if (auto ca_file = environment_value("QUORVANE_CA_FILE")) {
    // The library copies the text.
    curl_easy_setopt(handle, CURLOPT_CAINFO, ca_file->c_str());
  }
  if (auto mapping = environment_value("QUORVANE_CONNECT_TO")) {
    std::string_view rest(*mapping);
    while (!rest.empty()) {
      auto comma = rest.find(',');
      std::string_view entry = trim(rest.substr(0, comma));
      // Blank entries are dropped: "a:443:b:8443, ,c:80:d:8080" adds two.
      if (!entry.empty()) connect_to.add(std::string(entry));
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    // Unlike string options, lists are not copied: connect_to must outlive the transfer.
    curl_easy_setopt(handle, CURLOPT_CONNECT_TO, connect_to.get());
  }
}

void add_header_line(std::vector<std::pair<std::string, std::string>>& headers,
                     std::string_view line) {
  // A status line's reason phrase may contain a colon, so it is dropped before the split.
  if (line.starts_with("HTTP/")) return;
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return;
  // Only the first colon splits: "X-Time: 12:30" gives "x-time" and "12:30". Repeated names stay
  // separate entries in order of arrival.
  headers.emplace_back(lower_case(trim(line.substr(0, colon))),
                       std::string(trim(line.substr(colon + 1))));
}

HttpFailure failure(CURLcode code, const char* message, std::string_view url) {
  // libcurl may leave the error buffer empty, and then its fixed text for the code stands in.
  std::string detail = message != nullptr && *message != '\0' ? message : curl_easy_strerror(code);
  FailureKind kind = kind_of(code);
  std::string text = fmt::format("{} for url ({}): {}", kind_text(kind), shown_url(url),
                                 without_query(std::string(trim(detail)), url));
  return HttpFailure{kind, std::move(text)};
}

}  // namespace quorvane::http::detail
