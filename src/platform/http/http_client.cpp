/*
 * Sends HTTP requests through one libcurl handle kept per client, and works out the addresses of
 * the Cloudflare API and of deployed Workers. A send resets the handle, sets every option again,
 * and lets the two callbacks fill a local response while the transfer runs; status, final address
 * and reason are added only after success. The body stays raw until a caller asks for text, which
 * picks the decoder from the Content-Type header. The address helpers share no state with the
 * client and read the environment on each call.
 */
#include "platform/http/http_client.hpp"

#include <curl/curl.h>
#include <iconv.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "platform/http/curl_transfer.hpp"
#include "platform/process/process_runner.hpp"

namespace quorvane::http {
namespace {

using detail::apply_common_options;
using detail::EasyHandle;
using detail::environment_value;
using detail::failure;
using detail::HeaderList;
using detail::initialise_curl_once;
using detail::lower_case;
using detail::trim;

// libcurl may call this many times for one body, so the bytes are appended. The explicit length
// keeps zero bytes inside the body. Returning any count other than the one received would make
// libcurl abort the transfer.
std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

// Header lines of every response in a redirect chain arrive here; each status
// line starts the list afresh so that only the final response's headers stay.
std::size_t collect_header(char* data, std::size_t size, std::size_t count, void* target) {
  // The cast must match the type given as CURLOPT_HEADERDATA in send, because the compiler cannot
  // check a void pointer.
  auto& headers = *static_cast<std::vector<std::pair<std::string, std::string>>*>(target);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    headers.clear();
  } else {
    detail::add_header_line(headers, line);
  }
  return size * count;
}

// The charset parameter of a Content-Type value, lower-cased; "" when none.
std::string declared_charset(std::string_view content_type) {
  std::string lowered = lower_case(content_type);
  std::string_view rest(lowered);
  while (true) {
    auto semicolon = rest.find(';');
    if (semicolon == std::string_view::npos) return "";
    rest.remove_prefix(semicolon + 1);
    std::string_view parameter = trim(rest.substr(0, rest.find(';')));
    if (parameter.starts_with("charset=")) {
      std::string_view value = trim(parameter.substr(8));
      // The size check comes first: a value of one lone quote mark is both front and back, and
      // size minus 2 would wrap round.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      // A copy is returned because the view points into the local lower-cased string.
      return std::string(value);
    }
  }
}

// Owns one iconv descriptor that converts to UTF-8. Copying is disabled because two owners would
// close the same descriptor twice.
class Converter {
 public:
  explicit Converter(const std::string& from) : handle_(iconv_open("UTF-8", from.c_str())) {}
  ~Converter() {
    if (valid()) iconv_close(handle_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  // iconv_open reports an unknown charset with the value -1, not with null, so a null check would
  // miss the failure. The destructor relies on this test too.
  bool valid() const { return handle_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return handle_; }

 private:
  iconv_t handle_;
};

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

// Each byte that does not start a valid sequence becomes U+FFFD and decoding
// goes on after it.
std::string decode_with_iconv(iconv_t converter, std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size() * 2);
  char* input = const_cast<char*>(bytes.data());
  std::size_t input_left = bytes.size();
  std::string chunk(16384, '\0');
  while (input_left > 0) {
    char* output = chunk.data();
    std::size_t output_left = chunk.size();
    std::size_t result = iconv(converter, &input, &input_left, &output, &output_left);
    // Output produced before an error is kept, so this must come ahead of the error check.
    text.append(chunk.data(), chunk.size() - output_left);
    if (result == static_cast<std::size_t>(-1)) {
      // The chunk is merely full. Its content is already saved, and the next round reuses it from
      // the start.
      if (errno == E2BIG) continue;
      // EILSEQ or an incomplete sequence at the end.
      text += replacement_character;
      ++input;
      --input_left;
      // Returns the converter to its initial shift state, so that a stateful charset does not
      // carry the state from before the bad byte into the following text.
      iconv(converter, nullptr, nullptr, nullptr, nullptr);
    }
  }
  char* output = chunk.data();
  std::size_t output_left = chunk.size();
  // A null input asks iconv to write out whatever it still holds back; without this call the last
  // character could be lost in some charsets.
  iconv(converter, nullptr, nullptr, &output, &output_left);
  text.append(chunk.data(), chunk.size() - output_left);
  return text;
}

// Expects a label already lower-cased by declared_charset. An empty label, meaning no charset was
// declared, counts as UTF-8.
bool is_utf8_label(std::string_view label) {
  return label.empty() || label == "utf-8" || label == "utf8" || label == "unicode-1-1-utf-8";
}

}  // namespace

// The comparison is exact, so asking for "Content-Type" finds nothing while "content-type" does.
// If a header is repeated, the first one received wins.
std::optional<std::string> HttpResponse::header(std::string_view lower_name) const {
  for (const auto& [name, value] : headers) {
    if (name == lower_name) return value;
  }
  return std::nullopt;
}

std::string HttpResponse::text() const {
  std::string charset = declared_charset(header("content-type").value_or(""));
  if (!is_utf8_label(charset)) {
    Converter converter(charset);
    // A charset that iconv does not know falls through and is read as UTF-8, so the caller gets
    // text in any case.
    if (converter.valid()) return decode_with_iconv(converter.get(), body);
  }
  std::string_view bytes(body);
  // A byte order mark is dropped only on the UTF-8 path, so that it does not show up as a
  // character at the start of the text.
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  return process::lossy_utf8(bytes);
}

struct HttpClient::State {
  ClientOptions options;
  EasyHandle handle;
};

HttpClient::HttpClient(ClientOptions options) : state_(std::make_unique<State>()) {
  // The library's global set-up has to come before the first handle is created.
  initialise_curl_once();
  state_->options = std::move(options);
  // curl_easy_init may return null. The constructor does not report that; send checks for it.
  state_->handle.reset(curl_easy_init());
}

// Defaulted here and not in the header because the unique_ptr needs the complete State type to
// destroy or replace it.
HttpClient::~HttpClient() = default;
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;

std::expected<HttpResponse, HttpFailure> HttpClient::send(const HttpRequest& request) {
  // The state is null in a client that has been moved from, and the handle is null when libcurl
  // could not create one.
  if (!state_ || !state_->handle) {
    return std::unexpected(HttpFailure{FailureKind::other, "could not create an HTTP client"});
  }
  CURL* handle = state_->handle.get();
  // Resetting keeps the connection cache, so the next request reuses the
  // connection to the same host.
  curl_easy_reset(handle);
  const ClientOptions& options = state_->options;

  HttpResponse response;
  std::array<char, CURL_ERROR_SIZE> message{};
  HeaderList connect_to;
  // Must follow the reset, which clears all options. The error buffer and the connect_to list are
  // locals of this call, declared before the transfer so that they outlive it.
  apply_common_options(handle, request.url, message.data(), connect_to);
  curl_easy_setopt(handle, CURLOPT_USERAGENT, options.user_agent.c_str());
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, options.follow_redirects ? 1L : 0L);
  if (options.total_timeout) {
    // libcurl reads 0 as no time-out at all, so a limit of 0 ms becomes 1 ms; 2500 stays 2500.
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS,
                     static_cast<long>(std::max<std::int64_t>(1, options.total_timeout->count())));
  }
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, collect_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &response.body);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, collect_header);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &response.headers);

  HeaderList headers;
  bool has_content_type = false;
  for (const auto& [name, value] : request.headers) {
    has_content_type = has_content_type || lower_case(name) == "content-type";
    // libcurl takes "Name:" as an order to leave that header out; "Name;" is its form for sending
    // a header with an empty value.
    headers.add(value.empty() ? name + ";" : name + ": " + value);
  }
  // The body goes out as it is: no form content type guessed by the library
  // and no waiting for "100 Continue".
  headers.add("Expect:");

  std::string method = request.method.empty() ? "GET" : request.method;
  // POST, PUT and PATCH send a body of length zero when the request has none. Another method, such
  // as DELETE, sends one only when the request carries it.
  bool sends_body =
      request.body.has_value() || method == "POST" || method == "PUT" || method == "PATCH";
  if (method == "HEAD") {
    // This makes libcurl send HEAD and expect no body. Setting only the method word would leave it
    // waiting for the bytes announced by Content-Length. A body in the request is ignored here.
    curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
  } else if (sends_body) {
    if (!has_content_type) headers.add("Content-Type:");
    // The library reads the body during the transfer, straight from the request.
    std::size_t size = request.body ? request.body->size() : 0;
    // The pointer must not be null even for an empty body, since libcurl would then ask its read
    // callback for the data.
    const char* data = request.body ? request.body->data() : "";
    // With an explicit size libcurl does not look for a terminating zero, so bodies containing
    // zero bytes go out whole.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, data);
    // CURLOPT_POSTFIELDS has already switched the transfer to POST; this replaces only the method
    // word in the request line.
    if (method != "POST") curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method != "GET") {
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  // Set only once the list is finished, because the first append is what creates its head; before
  // that the pointer is null.
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());

  CURLcode code = curl_easy_perform(handle);
  // The handle outlives this call: no pointer into it may remain.
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(handle, CURLOPT_CONNECT_TO, nullptr);
  if (code != CURLE_OK) return std::unexpected(failure(code, message.data(), request.url));

  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.status);
  char* effective = nullptr;
  curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effective);
  // The string behind this pointer belongs to the handle, so it is copied before the handle is
  // used again.
  response.effective_url = effective != nullptr ? effective : request.url;
  response.reason = std::string(reason_phrase(response.status));
  return response;
}

// The returned views refer to string literals and stay valid for the whole run. A code without an
// entry, such as 299, gives an empty view.
std::string_view reason_phrase(long status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 103:
      return "Early Hints";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return "";
  }
}

std::string cloudflare_api_base() {
  return environment_value("CLOUDFLARE_API_BASE_URL")
      .value_or("https://api.cloudflare.com/client/v4");
}

std::string worker_origin(std::string_view project, std::string_view subdomain) {
  // A "{project}" in the seam gives each site an origin of its own (the test
  // edge serves every deployed Worker below its name).
  if (auto origin = environment_value("QUORVANE_WORKER_ORIGIN")) {
    constexpr std::string_view placeholder = "{project}";
    for (auto at = origin->find(placeholder); at != std::string::npos;
         at = origin->find(placeholder, at + project.size())) {
      origin->replace(at, placeholder.size(), project);
    }
    return *origin;
  }
  return fmt::format("https://{}.{}.workers.dev", project, subdomain);
}

std::string through_worker_seam(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  constexpr std::string_view domain = ".workers.dev";
  if (!environment_value("QUORVANE_WORKER_ORIGIN") || !url.starts_with(scheme)) {
    return std::string(url);
  }
  const auto authority_end = url.find_first_of("/?#", scheme.size());
  // When nothing follows the host, authority_end is npos; the length is then still huge after the
  // subtraction, and substr cuts it to the end of the address.
  const auto host = url.substr(scheme.size(), authority_end - scheme.size());
  if (!host.ends_with(domain)) return std::string(url);
  const auto labels = host.substr(0, host.size() - domain.size());
  const auto dot = labels.find('.');
  // A host with a single label before the domain, such as "blog.workers.dev", names no subdomain
  // and is left as it is.
  if (dot == std::string_view::npos) return std::string(url);
  const auto project = labels.substr(0, dot);
  const auto subdomain = labels.substr(dot + 1);
  // Also turns away user information ("user@blog") and deeper hosts: "a.b.c" leaves "b.c" as the
  // subdomain, and a dot is not allowed in a label.
  if (!is_host_label(project) || !is_host_label(subdomain)) return std::string(url);
  const auto rest =
      authority_end == std::string_view::npos ? std::string_view() : url.substr(authority_end);
  return worker_origin(project, subdomain) + std::string(rest);
}

bool is_host_label(std::string_view text) {
  // Plain ASCII ranges do not depend on the locale and accept any char value, whereas std::isalnum
  // is undefined for negative ones.
  auto alphanumeric = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  };
  // The empty check must come first, because front and back are undefined on an empty view.
  if (text.empty() || text.size() > 63) return false;
  if (!alphanumeric(text.front()) || !alphanumeric(text.back())) return false;
  return std::all_of(text.begin(), text.end(), [&](char c) { return alphanumeric(c) || c == '-'; });
}

}  // namespace quorvane::http
