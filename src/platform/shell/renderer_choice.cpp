#include "platform/shell/renderer_choice.hpp"

#include <cstdlib>
#include <string_view>
#include <system_error>

namespace quorvane::shell {
namespace {

constexpr char dmabuf_variable[] = "WEBKIT_DISABLE_DMABUF_RENDERER";

bool is_render_node_name(std::string_view name) {
  constexpr std::string_view prefix = "renderD";
  if (!name.starts_with(prefix) || name.size() == prefix.size()) return false;
  for (char c : name.substr(prefix.size())) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

// Without a render node WebKit still hands its frames over as DMA-BUF buffers
// and composites them with Mesa's software GL, which costs the web process
// several times what drawing into shared memory does (a key's frame, a page
// switch). With a GPU the defaults are the fast path and stay.
DmabufRenderer choose_dmabuf_renderer(bool render_node_present, bool user_has_set_variable) {
  if (user_has_set_variable || render_node_present) return DmabufRenderer::keep_defaults;
  return DmabufRenderer::disable;
}

bool has_render_node(const std::filesystem::path& device_folder) {
  std::error_code error;
  for (std::filesystem::directory_iterator entry(device_folder, error), end; !error && entry != end;
       entry.increment(error)) {
    if (is_render_node_name(entry->path().filename().native())) return true;
  }
  return false;
}

void choose_renderer(const std::filesystem::path& device_folder) {
  const bool user_has_set = std::getenv(dmabuf_variable) != nullptr;
  if (choose_dmabuf_renderer(has_render_node(device_folder), user_has_set) ==
      DmabufRenderer::disable) {
    ::setenv(dmabuf_variable, "1", 0);
  }
}

}  // namespace quorvane::shell
