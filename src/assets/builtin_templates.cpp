/*
 * Finds compiled-in template texts by path. The block and page functions put their own folder
 * before the file name and copy the bytes found into a string the caller owns.
 */
#include "assets/builtin_templates.hpp"

#include <algorithm>

#include "assets/embedded_templates.hpp"

namespace quorvane::assets {
namespace {

// Where the interface keeps each kind of template inside its template folder.
constexpr std::string_view block_folder = "blocks/";
constexpr std::string_view page_folder = "themes/";

std::optional<std::string> embedded_text(std::string_view folder, std::string_view file_name) {
  auto bytes = embedded_template_file(std::string(folder) + std::string(file_name));
  if (!bytes) return std::nullopt;
  return std::string(*bytes);
}

}  // namespace

std::optional<std::string_view> embedded_template_file(std::string_view path) {
  auto files = embedded_template_files();
  auto found = std::ranges::find(files, path, &EmbeddedFile::path);
  if (found == files.end()) return std::nullopt;
  return found->bytes;
}

bool is_builtin_block_type_id(std::string_view id) {
  // These ids are a separate list from the template file names: "privacy-policy" counts as built
  // in here although no block template has that name.
  return std::ranges::find(builtin_block_type_ids, id) != builtin_block_type_ids.end();
}

std::optional<std::string> builtin_block_template(std::string_view file_name) {
  // The fixed list is checked first, so a file that is compiled in under blocks/ but not listed is
  // still answered with nothing.
  if (std::ranges::find(builtin_block_template_names, file_name) ==
      builtin_block_template_names.end()) {
    return std::nullopt;
  }
  return embedded_text(block_folder, file_name);
}

std::optional<std::string> builtin_page_template() {
  return embedded_text(page_folder, builtin_page_template_name);
}

}  // namespace quorvane::assets
