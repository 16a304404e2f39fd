/*
 * Fills in the fixed configuration around a table of compiled-in files and checks that table in
 * two ways: a quick lookup of each window's page, and a full decompression of every file. The two
 * can run apart or in sequence, and a failure of either comes back as an error result.
 */
#include "main/app_context.hpp"

#include <brotli/decode.h>

namespace quorvane {

// A full decode of every file costs 12 – 45 ms; it turns a damaged build into a
// start-up failure instead of a blank window.
Status check_interface_files(shell::FileTable files) {
  for (const auto& file : files) {
    // The decoded bytes are dropped; only success counts, and the first failure ends the loop.
    QV_TRY(shell::decompress(file));
  }
  return {};
}

Result<AppContext> describe_app(shell::FileTable files) {
  AppContext context;
  context.product_name = "quorvane";
  context.version = QUORVANE_VERSION;
  context.version_major = QUORVANE_VERSION_MAJOR;
  context.version_minor = QUORVANE_VERSION_MINOR;
  context.version_micro = QUORVANE_VERSION_MICRO;
  context.identifier = "com.quorvane.app";
  context.windows.push_back({"main", "/index.html", "Quorvane", 1280, 800});
  context.preview_commands = {"get_app_paths", "load_system_config_command", "get_custom_templates",
                              "get_local_projects", "load_account_config_command"};
  context.files = files;
  for (const auto& window : context.windows) {
    // Covers every window listed above, so one added there needs no check of its own.
    if (!shell::find_file(files, window.page)) {
      return fail("the compiled-in files lack " + window.page);
    }
  }
  return context;
}

Result<AppContext> build_app_context(shell::FileTable files) {
  // The cheap lookup goes first, so a missing page is reported before anything is decoded.
  auto context = describe_app(files);
  if (!context) return context;
  QV_TRY(check_interface_files(files));
  return context;
}

}  // namespace quorvane
