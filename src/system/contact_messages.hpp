#pragma once
// One page of a form's contact messages, asked of the site's deployed Worker
// and handed on as the Worker answered it.

#include <cstdint>
#include <optional>
#include <string>

#include "support/result.hpp"

namespace quorvane::system {

struct ContactPage {
  std::string project_name;
  std::string subdomain;
  std::int64_t project_id = 0;
  std::int64_t form_id = 0;
  std::int64_t limit = 0;
  std::int64_t last_id = 0;
};

// "<Worker origin>/api/custom-comments?project_id=…&form_id=…&limit=…&last_id=…".
// Fails for a project name or subdomain that could change the address's host.
Result<std::string> contact_messages_address(const ContactPage& page);

// The Worker's body text for a 2xx answer. A token, even an empty one, goes
// as a bearer token. Fails with "HTTP connection error: …" or
// "API fetch error (Status: …): {body}". No time-out.
Result<std::string> fetch_contact_messages(const ContactPage& page,
                                           const std::optional<std::string>& secret_token);

}  // namespace quorvane::system
