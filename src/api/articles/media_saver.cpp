// Importing images into a project's media: from a path, from the open-file
// dialog, or from pasted bytes.

#include <iterator>

#include "api/articles/commands.hpp"
#include "articles/media_import.hpp"
#include "storage/unicode_text.hpp"

namespace quorvane::api::articles {
namespace {

// Shared by both failing exits of the dialog branch, so the caller gets the same text whether
// there is no application to ask or nothing was picked.
constexpr std::string_view no_file_selected_text = "No file selected";

// No path, "dialog" or blank text: the user chooses in the dialog.
bool asks_for_dialog(const std::optional<std::string>& path) {
  // The null test has to come first, as the other two dereference the optional. "dialog" is
  // compared exactly: "Dialog" counts as a path, while a text of three spaces opens the dialog.
  return !path || *path == "dialog" || storage::trim_unicode_whitespace(*path).empty();
}

std::vector<FileFilter> image_filters() {
  using quorvane::articles::image_filter_extensions;
  // The outer braces make the vector, the inner ones its single FileFilter, made of a name and a
  // list of extensions.
  return {{std::string(quorvane::articles::image_filter_name),
           std::vector<std::string>(std::begin(image_filter_extensions),
                                    std::end(image_filter_extensions))}};
}

}  // namespace

Result<std::string> add_media_asset_api(CommandContext& context, std::string project_name,
                                        std::optional<std::string> src_path_opt,
                                        std::optional<std::string> sub_dir_opt) {
  std::string source;
  if (asks_for_dialog(src_path_opt)) {
    // The application pointer may be null, so it is tested before pick_file is called on it.
    if (!context.application) return fail(std::string(no_file_selected_text));
    auto chosen = context.application->pick_file(image_filters());
    if (!chosen) return fail(std::string(no_file_selected_text));
    source = std::move(*chosen);
  } else {
    // The dereference holds because asks_for_dialog answers false only for a path that is present.
    // Trimming served the test alone, so blanks around a real path are kept.
    source = std::move(*src_path_opt);
  }
  return quorvane::articles::import_media_file(project_name, source, sub_dir_opt);
}

Result<std::string> add_pasted_media_asset_api(CommandContext&, std::string project_name,
                                               std::vector<std::uint8_t> image_bytes,
                                               std::string ext) {
  return quorvane::articles::store_pasted_media(project_name, image_bytes, ext);
}

}  // namespace quorvane::api::articles
