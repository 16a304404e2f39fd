/*
 * Applies the application id to the process name, the WebKit folders and the window icon. The
 * naming comes before GTK starts, whereas the icon lookup asks for the default icon theme and so
 * needs GTK initialised.
 */
#include "platform/shell/desktop_identity.hpp"

#include <gtk/gtk.h>

#include <system_error>

namespace quorvane::shell {
namespace {

namespace fs = std::filesystem;

// Where WebKit kept the storage while the program bore no name of its own.
void move_earlier_storage(const fs::path& data_folder) {
  std::error_code error;
  const fs::path earlier = fs::path(g_get_user_data_dir()) / "quorvane";
  // An existing data folder is left untouched, so the move happens at most once and never
  // overwrites newer storage.
  if (fs::exists(data_folder, error) || !fs::is_directory(earlier, error)) return;
  // The rename fails if the target's parent folder is absent. Errors land in the code instead of
  // being thrown, so start-up goes on either way.
  fs::create_directories(data_folder.parent_path(), error);
  fs::rename(earlier, data_folder, error);
}

}  // namespace

void set_program_identity(const std::string& application_id) {
  g_set_prgname(application_id.c_str());
  gdk_set_program_class(application_id.c_str());
}

WebKitWebContext* new_web_context(const std::string& application_id, const fs::path& data_folder) {
  // Must precede the data manager: once WebKit has created the data folder, the existence check
  // would skip the move.
  move_earlier_storage(data_folder);
  const fs::path cache = fs::path(g_get_user_cache_dir()) / application_id;
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data_folder.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  // The context holds its own reference to the manager. The context itself is returned with a
  // reference that the caller owns.
  g_object_unref(manager);
  return context;
}

void set_default_window_icon(const std::string& application_id) {
  if (gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), application_id.c_str())) {
    gtk_window_set_default_icon_name(application_id.c_str());
    return;
  }
  std::error_code error;
  const fs::path program = fs::read_symlink("/proc/self/exe", error);
  if (error) return;
  // Two steps up drop the file name and its folder: <prefix>/bin/program leads to
  // <prefix>/share/icons. The link in /proc gives the real binary, however it was started.
  const fs::path icon = program.parent_path().parent_path() / "share" / "icons" / "hicolor" /
                        "scalable" / "apps" / (application_id + ".svg");
  if (fs::exists(icon, error)) gtk_window_set_default_icon_from_file(icon.c_str(), nullptr);
}

}  // namespace quorvane::shell
