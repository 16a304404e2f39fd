#include "platform/process/wrangler_command.hpp"

#include <cstdlib>
#include <system_error>

#include "platform/process/tool_places.hpp"

namespace quorvane::process {
namespace {

bool is_folder(const std::filesystem::path& path) {
  std::error_code ignored;
  return std::filesystem::is_directory(path, ignored);
}

std::optional<std::string> configured(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// The npm prefix installed beside the program (<prefix>/bin/quorvane and
// <prefix>/lib/quorvane/npx-prefix), found through the running executable so
// that an installed program never depends on the folder it was built in.
std::optional<std::filesystem::path> installed_tools_prefix() {
  std::error_code error;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  const std::filesystem::path prefix =
      executable.parent_path().parent_path() / "lib" / "quorvane" / "npx-prefix";
  if (!is_folder(prefix / "lib" / "node_modules" / "wrangler")) return std::nullopt;
  return prefix;
}

// Where the pinned wrangler lives: QUORVANE_NPX_PREFIX when set, else the
// prefix installed beside the program, else (in a build for tests) the one
// the build made.
std::string npx_prefix() {
  if (auto prefix = configured("QUORVANE_NPX_PREFIX")) return *prefix;
  if (auto installed = installed_tools_prefix()) return installed->string();
#ifdef QUORVANE_NPX_PREFIX
  const std::filesystem::path built(QUORVANE_NPX_PREFIX);
  if (is_folder(built / "lib" / "node_modules")) return built.string();
#endif
  return {};
}

// The folder put first on the child's PATH: QUORVANE_NODE_BIN when set, else
// the installed prefix's bin/, else (in a build for tests) the source tree's
// node_modules/.bin.
std::string node_bin_folder() {
  if (auto folder = configured("QUORVANE_NODE_BIN")) return *folder;
  if (auto installed = installed_tools_prefix()) return (*installed / "bin").string();
#ifdef QUORVANE_SOURCE_DIR
  const std::filesystem::path pinned =
      std::filesystem::path(QUORVANE_SOURCE_DIR) / "ui" / "node_modules" / ".bin";
  if (is_folder(pinned)) return pinned.string();
#endif
  return {};
}

// Loaded into wrangler's node processes so that its log lines are written at
// once rather than one queued round trip each (see the file itself); found in
// the same prefix as the wrangler it serves.
std::optional<std::filesystem::path> wrangler_log_preload(const std::string& prefix) {
  if (prefix.empty()) return std::nullopt;
  std::filesystem::path file = std::filesystem::path(prefix) / "lib" / "wrangler-log-writes.cjs";
  std::error_code ignored;
  if (!std::filesystem::is_regular_file(file, ignored)) return std::nullopt;
  return file;
}

// The user's own node options, then the preload, its path quoted the way node
// reads NODE_OPTIONS (double quotes, a backslash before " and \).
std::string node_options_with(const std::filesystem::path& preload) {
  std::string quoted = "\"";
  for (const char c : preload.string()) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string options = "--require " + quoted;
  if (auto inherited = configured("NODE_OPTIONS")) options = *inherited + " " + options;
  return options;
}

constexpr std::string_view log_path_variable = "WRANGLER_LOG_PATH";

// The folder the child starts in and where it writes; the user's working
// folder is never one of them. Logs beyond a few recent runs are removed.
void place_tool_run(ChildCommand& command, ToolLog log) {
  auto& environment = command.environment;
  auto places = tool_places();
  if (!places) {
    command.working_folder = "/";
    environment.emplace_back("QUORVANE_WRANGLER_LOG", "none");
    return;
  }
  command.working_folder = places->working_folder;
  prune_tool_logs(places->log_folder);
  environment.emplace_back(log_path_variable, next_tool_log(places->log_folder).string());
  if (log == ToolLog::none) environment.emplace_back("QUORVANE_WRANGLER_LOG", "none");
  environment.emplace_back("npm_config_cache", places->npm_cache.string());
  environment.emplace_back("npm_config_logs_dir", (places->npm_cache / "_logs").string());
}

}  // namespace

std::optional<std::filesystem::path> tool_log_of(const ChildCommand& command) {
  for (const auto& [name, value] : command.environment) {
    if (name == log_path_variable) return std::filesystem::path(value);
  }
  return std::nullopt;
}

ChildCommand wrangler_command(std::vector<std::string> arguments, std::string_view account_id,
                              ToolLog log) {
  ChildCommand command;
  command.program = "npx";
  command.arguments.reserve(arguments.size() + 1);
  command.arguments.push_back("wrangler");
  for (auto& argument : arguments) command.arguments.push_back(std::move(argument));

  if (account_id.empty()) {
    command.unset_environment.push_back("CLOUDFLARE_ACCOUNT_ID");
  } else {
    command.environment.emplace_back("CLOUDFLARE_ACCOUNT_ID", std::string(account_id));
  }

  if (const std::string node_bin = node_bin_folder(); !node_bin.empty()) {
    const char* inherited = std::getenv("PATH");
    std::string rest =
        inherited != nullptr && *inherited != '\0' ? inherited : "/usr/local/bin:/usr/bin:/bin";
    command.environment.emplace_back("PATH", node_bin + ":" + rest);
  }
  // npm's npx looks for a package in the working folder's node_modules and in
  // the global prefix, never on PATH: a prefix holding the pinned wrangler keeps
  // it from reaching for the registry wherever the program was started.
  const std::string prefix = npx_prefix();
  if (!prefix.empty()) command.environment.emplace_back("npm_config_prefix", prefix);
  if (auto preload = wrangler_log_preload(prefix))
    command.environment.emplace_back("NODE_OPTIONS", node_options_with(*preload));
  command.environment.emplace_back("npm_config_offline", "true");
  command.environment.emplace_back("npm_config_update_notifier", "false");
  command.environment.emplace_back("WRANGLER_SEND_METRICS", "false");
  command.environment.emplace_back("WRANGLER_HIDE_BANNER", "true");
  place_tool_run(command, log);
  return command;
}

}  // namespace quorvane::process
