#include "platform/shell/dropped_files.hpp"

#include <gtk/gtk.h>

#include <utility>
#include <vector>

#include "files/chosen_files.hpp"

namespace quorvane {
namespace {

// What a drag onto one view brought: the web view asks for the data while the
// pointer moves, before the user lets go.
struct DropWatch {
  std::function<void(const std::string&)> on_file;
  std::vector<std::string> offered;
};

void on_data_received(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint,
                      gpointer user_data) {
  auto* watch = static_cast<DropWatch*>(user_data);
  watch->offered.clear();
  gchar** uris = gtk_selection_data_get_uris(data);
  if (!uris) return;
  for (gchar** uri = uris; *uri; ++uri) {
    gchar* path = g_filename_from_uri(*uri, nullptr, nullptr);
    if (!path) continue;  // not a local file
    watch->offered.emplace_back(path);
    g_free(path);
  }
  g_strfreev(uris);
}

// Runs before the web view's own handler, which still takes the drop.
gboolean on_drop(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer user_data) {
  auto* watch = static_cast<DropWatch*>(user_data);
  for (const std::string& path : watch->offered) {
    files::remember_chosen_file(path);
    if (watch->on_file) watch->on_file(path);
  }
  watch->offered.clear();
  return FALSE;
}

}  // namespace

void record_dropped_files(WebKitWebView* view, std::function<void(const std::string&)> on_file) {
  auto* watch = new DropWatch{std::move(on_file), {}};
  g_object_set_data_full(G_OBJECT(view), "quorvane-drop-watch", watch,
                         [](gpointer data) { delete static_cast<DropWatch*>(data); });
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data_received), watch);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), watch);
}

}  // namespace quorvane
