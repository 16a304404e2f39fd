#pragma once
// The application context: the program's fixed configuration (identity, the
// one declared window, security settings) together with the compiled-in
// interface files. Described once at start-up, before the windows exist; the
// files' full check runs beside the windows' set-up (see startup.cpp).

#include <string>
#include <vector>

#include "platform/shell/embedded_files.hpp"
#include "support/result.hpp"

namespace quorvane {

struct WindowConfig {
  std::string label;
  std::string page;
  std::string title;
  int width = 0;
  int height = 0;
};

struct AppContext {
  std::string product_name;
  std::string version;
  int version_major = 0, version_minor = 0, version_micro = 0;
  std::string identifier;
  std::vector<WindowConfig> windows;
  // Commands the pages of the preview window may call: what the interface's
  // start in that window reads. Everything else is refused there.
  std::vector<std::string> preview_commands;
  shell::FileTable files;
};

// The program's fixed configuration over `files`; fails when the table lacks
// the page a window shows. Reads no stored stream.
Result<AppContext> describe_app(shell::FileTable files);

// Decodes every stored stream of `files` in full; fails with the first one
// that is damaged.
Status check_interface_files(shell::FileTable files);

// Both of the above: the configuration of a build whose every stream is whole.
Result<AppContext> build_app_context(shell::FileTable files);

}  // namespace quorvane
