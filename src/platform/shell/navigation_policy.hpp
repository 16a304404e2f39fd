#pragma once
// Where the pages of a window may go. Pure functions of addresses, so that the
// rules are tested without a web view; the shell maps WebKit's policy decisions
// onto them.

#include <string>
#include <string_view>
#include <vector>

namespace quorvane::shell {

inline constexpr std::string_view app_origin = "app://localhost";
inline constexpr std::string_view asset_origin = "asset://localhost";
// Where documents with scripts of their own are shown: never a page's own origin.
inline constexpr std::string_view frame_origin = "frame://localhost";

// An address as WebKit answers it (possibly none) as text.
inline std::string_view uri_text(const char* uri) {
  return uri ? std::string_view(uri) : std::string_view();
}

// The origin ("scheme://host[:port]") of an address; empty when it has no "://".
std::string origin_of(std::string_view uri);

// The origins whose pages are the program's own: the compiled-in files and, when
// set, the development server ("http://localhost:1420").
class PageOrigins {
 public:
  explicit PageOrigins(std::string dev_server_origin = {});

  const std::vector<std::string>& origins() const { return origins_; }
  // The first page of a window.
  std::string start_page() const;
  // The origin that may read local files and error pages with fetch.
  const std::string& page_origin() const { return origins_.back(); }
  // Whether `uri` is one of the program's pages (and so may get the bridge and
  // be shown in the top frame).
  bool is_own_page(std::string_view uri) const;

 private:
  std::vector<std::string> origins_;
};

// How a frame came to ask for a load.
enum class NavigationCause : unsigned char {
  script_or_load,  // a page's own loading (src attributes, script), no gesture
  person,          // a click, a form, a gesture or history
};

// Frames may show local documents, generated documents and embedded players; a
// click or form that would take a frame to the web is refused. Any other scheme
// (file:, javascript:, a custom one) is refused.
bool may_navigate(const PageOrigins& pages, std::string_view uri, NavigationCause cause);

// The top frame shows only the program's own pages.
inline bool may_show_in_top_frame(const PageOrigins& pages, std::string_view uri) {
  return pages.is_own_page(uri);
}

}  // namespace quorvane::shell
