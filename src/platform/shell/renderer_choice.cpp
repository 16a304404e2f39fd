#include "platform/shell/renderer_choice.hpp"

#include <cstdlib>
#include <string_view>
#include <system_error>

namespace quorvane::shell {
namespace {

constexpr char dmabuf_variable[] = "WEBKIT_DISABLE_DMABUF_RENDERER";
constexpr char gdk_gl_variable[] = "GDK_GL";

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

// On the shared-memory path the program's window shows the page's frames
// without GL, yet GTK opens GLX at its start to choose a GL-capable visual:
// with Mesa's software GL that loads LLVM inside gtk_init, 100 – 300 ms
// before WebKit can launch its web process. With GDK's GL off, Mesa is loaded
// only by WebKit itself, right after it has launched the web process, so the
// two start side by side. A user's own GDK_GL stays.
void choose_renderer(const std::filesystem::path& device_folder) {
  const bool user_has_set = std::getenv(dmabuf_variable) != nullptr;
  if (choose_dmabuf_renderer(has_render_node(device_folder), user_has_set) ==
      DmabufRenderer::disable) {
    ::setenv(dmabuf_variable, "1", 0);
    ::setenv(gdk_gl_variable, "disable", 0);
  }
}

}  // namespace quorvane::shell
