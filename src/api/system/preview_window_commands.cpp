// The preview window beside the main window, and the preview document written
// to the local data folder.

#include <filesystem>
#include <system_error>

#include "api/system/commands.hpp"
#include "config/file_io.hpp"
#include "json/value.hpp"
#include "platform/folders/folders.hpp"
#include "support/error_texts.hpp"

namespace quorvane::api::system {
namespace {

constexpr std::string_view preview_label = "preview_window";
// One program, one name in its title bars, whichever way the window opens.
constexpr std::string_view preview_title = "Preview - Quorvane";
constexpr int preview_width = 1400;
constexpr int preview_height = 900;

// An open window is only brought forward (a failed focus changes nothing);
// otherwise a new one is opened, and its page asks the editor for its content.
// Answers whether the window was there already.
Result<bool> show_preview_window(ApplicationHandle& application) {
  if (application.focus_window(preview_label)) return true;
  QV_TRY(application.open_window(preview_label, preview_title, preview_width, preview_height));
  return false;
}

}  // namespace

Result<void> open_preview_in_browser(CommandContext& context, std::string html) {
  QV_TRY_ASSIGN(bool was_open, show_preview_window(*context.application));
  if (!was_open) return {};
  json::Object payload;
  payload.emplace("html", std::move(html));
  context.application->emit("editor-html-update", json::write(json::Value(std::move(payload))));
  return {};
}

Result<void> open_preview_window_command(CommandContext& context) {
  QV_TRY(show_preview_window(*context.application));
  return {};
}

Result<void> write_preview_temp(CommandContext&, std::string html) {
  QV_TRY_ASSIGN(auto folder, folders::local_dir());
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return fail(io_error_text(error));
  return config::write_file_atomically(folder / "preview_temp.html", html);
}

}  // namespace quorvane::api::system
