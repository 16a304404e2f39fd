#pragma once
// Fetches made on the interface's behalf: a remote text with headers of the
// caller's choice, and the status of an address. Each call has a client of its
// own and keeps nothing.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/result.hpp"

namespace quorvane::system {

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

// The body at `url` decoded by its declared charset (10 seconds in all). Fails
// with "HTTP Connection Error: …" when no answer came or a header cannot be
// sent, and with "HTTP Error {status}: {body}" for a status outside 2xx.
Result<std::string> fetch_remote_text(const std::string& url, const HeaderPairs& headers);

// The final status of a GET of `url` (redirects followed, 5 seconds in all),
// whatever it is; the body is not read. Fails with "Connection error: …".
Result<std::uint16_t> check_url_status(const std::string& url);

// Whether a header can go on the wire as given: a token for a name, and no
// line breaks or other control characters in the value, so that no value can
// add a header or a request of its own.
bool is_valid_header_name(std::string_view name);
bool is_valid_header_value(std::string_view value);

}  // namespace quorvane::system
