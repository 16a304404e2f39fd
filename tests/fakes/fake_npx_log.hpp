#pragma once
// Reads what the recording fake npx (fake_npx/npx) wrote to FAKE_NPX_LOG: one
// call per line, in the order the calls ran.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/result.hpp"

namespace quorvane::fakes {

struct FakeNpxCall {
  std::vector<std::string> argv{};          // the arguments after "npx"
  std::optional<std::string> account_id{};  // CLOUDFLARE_ACCOUNT_ID; none when unset
  bool stdin_null = false;                  // standard input was the null device
  std::optional<std::string> stdin_text{};  // what was fed, when it was not
  std::string working_folder{};
  std::vector<std::string> json_files{};  // the texts of the arguments naming a .json file
};

// No file yet (no call made) is an empty list; a malformed line is an error.
Result<std::vector<FakeNpxCall>> read_fake_npx_log(const std::filesystem::path& log);

}  // namespace quorvane::fakes
