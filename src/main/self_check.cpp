#include "main/self_check.hpp"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "main/app_context.hpp"
#include "platform/process/process_runner.hpp"
#include "platform/process/wrangler_command.hpp"

namespace quorvane {
namespace {

enum class SelfCheck { none, unknown_argument, help, version, wrangler_version, exchange_folders };

bool is_known_switch(std::string_view arg) {
  return arg == "--help" || arg == "-h" || arg == "--version" || arg == "--wrangler-version" ||
         arg == "--automation" || arg == "--dev-server";
}

// The program takes no operands: anything that is not one of its options (a
// misspelt switch above all) is refused before a window is tried, so that a
// typo answers on the terminal instead of opening the program.
// `--exchange-folders` takes the two paths after it.
const char* first_unknown_argument(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--exchange-folders") {
      i += 2;
      continue;
    }
    if (!is_known_switch(arg)) return argv[i];
  }
  return nullptr;
}

SelfCheck asked_check(int argc, char** argv) {
  if (first_unknown_argument(argc, argv) != nullptr) return SelfCheck::unknown_argument;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") return SelfCheck::help;
    if (arg == "--version") return SelfCheck::version;
    if (arg == "--wrangler-version") return SelfCheck::wrangler_version;
    if (arg == "--exchange-folders") return SelfCheck::exchange_folders;
  }
  return SelfCheck::none;
}

constexpr std::string_view usage_text =
    "Usage: quorvane [OPTION]\n"
    "Build websites on this computer and publish them to the Cloudflare edge.\n"
    "Without an option the program opens its window.\n"
    "\n"
    "  -h, --help            print this help and exit\n"
    "      --version         check the compiled-in interface, print the version and exit\n"
    "      --wrangler-version\n"
    "                        print the version of the wrangler the program runs and exit\n"
    "      --automation      let WebKitWebDriver drive the window (for tests)\n"
    "      --dev-server      load the interface from http://localhost:1420 (for development)\n"
    "\n"
    "The program keeps its data in ~/.local/share/com.quorvane.app and\n"
    "~/.local/state/com.quorvane.app. See quorvane(1).\n";

int print_usage() {
  std::fwrite(usage_text.data(), 1, usage_text.size(), stdout);
  return 0;
}

// The usage goes to standard error with the refused argument, and the status
// is 2, a command-line misuse, as with the usual tools.
int refuse_argument(int argc, char** argv) {
  const char* argument = first_unknown_argument(argc, argv);
  const bool is_option = argument[0] == '-';
  std::fprintf(stderr, "quorvane: %s '%s'\n\n",
               is_option ? "unknown option" : "unexpected argument", argument);
  std::fwrite(usage_text.data(), 1, usage_text.size(), stderr);
  return 2;
}

// `--exchange-folders A B`: the updater's launcher swaps the installation for
// the new one with this, in one step that an interruption cannot split (the
// shell's tools can only rename one way at a time).
int exchange_folders(int argc, char** argv) {
  for (int i = 1; i + 2 < argc; ++i) {
    if (std::string_view(argv[i]) != "--exchange-folders") continue;
    if (::renameat2(AT_FDCWD, argv[i + 1], AT_FDCWD, argv[i + 2], RENAME_EXCHANGE) == 0) return 0;
    std::fprintf(stderr, "cannot exchange %s and %s: %s\n", argv[i + 1], argv[i + 2],
                 std::strerror(errno));
    return 1;
  }
  std::fprintf(stderr, "--exchange-folders needs two paths\n");
  return 2;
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
    case SelfCheck::unknown_argument:
      return refuse_argument(argc, argv);
    case SelfCheck::help:
      return print_usage();
    case SelfCheck::exchange_folders:
      return exchange_folders(argc, argv);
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
