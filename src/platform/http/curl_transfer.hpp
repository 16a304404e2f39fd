#pragma once
// What every libcurl transfer of the program shares: the library's one-time
// set-up, handle and header-list ownership, the options that keep transfers
// safe (http and https only, TLS verified, the test seams), header lines and
// failure texts. Used only inside the HTTP layer.

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http/http_client.hpp"

namespace quorvane::http::detail {

void initialise_curl_once();

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

// A curl header list, freed with its owner.
class HeaderList {
 public:
  HeaderList() = default;
  ~HeaderList() { curl_slist_free_all(list_); }
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;

  void add(const std::string& line) {
    if (curl_slist* grown = curl_slist_append(list_, line.c_str())) list_ = grown;
  }
  curl_slist* get() const { return list_; }

 private:
  curl_slist* list_ = nullptr;
};

// The variable's value; none when it is unset or empty.
std::optional<std::string> environment_value(const char* name);

std::string lower_case(std::string_view text);
std::string_view trim(std::string_view text);

// Sets the options every transfer shares: the URL, http and https only (also
// on redirects), no signals, the error buffer, at most ten redirects, TLS
// verified, and the test seams QUORVANE_CA_FILE and QUORVANE_CONNECT_TO, whose
// entries go into `connect_to`; both must outlive the transfer.
void apply_common_options(CURL* handle, const std::string& url, char* error_buffer,
                          HeaderList& connect_to);

// One received header line added as a lower-cased name and a trimmed value;
// status lines and blank lines are not headers and are left out.
void add_header_line(std::vector<std::pair<std::string, std::string>>& headers,
                     std::string_view line);

// The failure of a transfer, its text without the URL's query or user
// information.
HttpFailure failure(CURLcode code, const char* message, std::string_view url);

}  // namespace quorvane::http::detail
