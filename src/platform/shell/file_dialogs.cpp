/*
 * Turns each filter into case-insensitive glob patterns, shows the native chooser and waits for
 * the answer.
 */
#include "platform/shell/file_dialogs.hpp"

#include "platform/shell/gobject_ptr.hpp"

namespace quorvane::shell {

// "tar.gz" gives "*.[tT][aA][rR].[gG][zZ]", and an empty extension gives "*.".
std::string extension_pattern(std::string_view extension) {
  std::string pattern = "*.";
  for (char c : extension) {
    if (!g_ascii_isalpha(c)) {
      pattern += c;
      continue;
    }
    pattern += '[';
    pattern += g_ascii_tolower(c);
    pattern += g_ascii_toupper(c);
    pattern += ']';
  }
  return pattern;
}

std::optional<std::string> run_open_file_dialog(GtkWindow* parent,
                                                const std::vector<FileFilter>& filters) {
  // A native chooser is not a widget and its reference is not floating, so it is adopted as it is
  // and released on every return path.
  auto dialog = adopt(
      gtk_file_chooser_native_new(nullptr, parent, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr));
  for (const auto& filter : filters) {
    // The chooser takes over the floating reference.
    auto* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    for (const auto& extension : filter.extensions) {
      gtk_file_filter_add_pattern(gtk_filter, extension_pattern(extension).c_str());
    }
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog.get()), gtk_filter);
  }
  // Other main-thread events are handled while this call waits, so callers must expect their state
  // to change meanwhile.
  const int response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog.get()));
  if (response != GTK_RESPONSE_ACCEPT) return std::nullopt;
  char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog.get()));
  // A chosen item without a local path has no file name and counts as no choice.
  if (!name) return std::nullopt;
  std::string path = name;
  g_free(name);
  return path;
}

}  // namespace quorvane::shell
