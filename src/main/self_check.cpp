#include "main/self_check.hpp"

#include <cstdio>
#include <string_view>

#include "main/app_context.hpp"
#include "platform/process/process_runner.hpp"

namespace quorvane {
namespace {

enum class SelfCheck { none, version, wrangler_version };

SelfCheck asked_check(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--version") return SelfCheck::version;
    if (arg == "--wrangler-version") return SelfCheck::wrangler_version;
  }
  return SelfCheck::none;
}

int print_version() {
  auto context = build_app_context(shell::compiled_interface_files());
  if (!context) {
    std::fprintf(stderr, "the compiled-in interface is damaged: %s\n", context.error().c_str());
    return 1;
  }
  std::printf("%s %s\n", context->product_name.c_str(), context->version.c_str());
  return 0;
}

int print_wrangler_version() {
  auto outcome = process::run_child(process::wrangler_command({"--version"}, ""));
  if (!outcome) {
    std::fprintf(stderr, "npx could not be started: %s\n", outcome.error().c_str());
    return 1;
  }
  std::fwrite(outcome->standard_output.data(), 1, outcome->standard_output.size(), stdout);
  std::fwrite(outcome->standard_error.data(), 1, outcome->standard_error.size(), stderr);
  return outcome->succeeded() ? 0 : 1;
}

}  // namespace

std::optional<int> run_self_check(int argc, char** argv) {
  switch (asked_check(argc, argv)) {
    case SelfCheck::version:
      return print_version();
    case SelfCheck::wrangler_version:
      return print_wrangler_version();
    case SelfCheck::none:
      break;
  }
  return std::nullopt;
}

}  // namespace quorvane
