// The selected account as the folder routines see it. Kept apart so that the
// configuration's own reader can take this over: every folder routine asks only
// read_selected_account_id().

#include <fstream>
#include <iterator>
#include <system_error>

#include "json/value.hpp"
#include "platform/folders/folders.hpp"

namespace quorvane::folders {

std::string read_selected_account_id() {
  auto folder = roaming_dir();
  if (!folder) return {};
  auto file = *folder / "config.json";
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) return {};
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return {};
  auto value = json::parse(text);
  if (!value) return {};
  const json::Value* member = value->find("selected_account_id");
  if (member == nullptr || !member->is_string()) return {};
  return member->as_string();
}

}  // namespace quorvane::folders
