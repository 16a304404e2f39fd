// The contact-form messages that a published site's Worker keeps.

#include "api/system/commands.hpp"
#include "system/contact_messages.hpp"

namespace quorvane::api::system {

// The four numbers reach the page request unchecked and by position; they share one type, so
// swapping two of them would still compile. The token stays outside the page and is passed as the
// optional it arrived as, so an absent one is still absent at the fetch.
Result<std::string> get_contacts_data(CommandContext&, std::string project_name,
                                      std::string subdomain, std::int64_t project_id,
                                      std::int64_t form_id, std::int64_t limit,
                                      std::int64_t last_id,
                                      std::optional<std::string> secret_token) {
  const quorvane::system::ContactPage page{
      std::move(project_name), std::move(subdomain), project_id, form_id, limit, last_id};
  return quorvane::system::fetch_contact_messages(page, secret_token);
}

}  // namespace quorvane::api::system
