/*
 * Reduces addresses to their origin and decides from it, the scheme and the cause whether a load
 * may go ahead.
 */
#include "platform/shell/navigation_policy.hpp"

#include <algorithm>
#include <cassert>

namespace quorvane::shell {

std::string origin_of(std::string_view uri) {
  const auto scheme_end = uri.find("://");
  if (scheme_end == std::string_view::npos) return {};
  const auto host_end = uri.find_first_of("/?#", scheme_end + 3);
  return std::string(uri.substr(0, host_end));
}

PageOrigins::PageOrigins(std::string dev_server_origin) : origins_{std::string(app_origin)} {
  if (!dev_server_origin.empty()) origins_.push_back(std::move(dev_server_origin));
}

std::string PageOrigins::start_page() const {
  assert(!origins_.empty() && origins_.size() <= 2);
  // The constructor puts the built-in origin first, so a second entry is the development server,
  // whose root then serves as start page.
  if (origins_.size() == 2) return origins_.back() + "/";
  return std::string(app_origin) + "/index.html";
}

bool PageOrigins::is_own_page(std::string_view uri) const {
  // An address without "://" gives an empty origin, which matches nothing because the constructor
  // never stores an empty one.
  const auto origin = origin_of(uri);
  return std::find(origins_.begin(), origins_.end(), origin) != origins_.end();
}

bool may_navigate(const PageOrigins& pages, std::string_view uri, NavigationCause cause) {
  if (pages.is_own_page(uri)) return true;
  if (uri.starts_with("about:") || uri.starts_with("data:") || uri.starts_with("blob:") ||
      origin_of(uri) == asset_origin || origin_of(uri) == frame_origin) {
    return true;
  }
  if (!uri.starts_with("https://") && !uri.starts_with("http://")) return false;
  return cause == NavigationCause::script_or_load;
}

}  // namespace quorvane::shell
