#pragma once
// Answers that the program gives on the command line without opening a
// window, for installers, packagers and a user checking an installation.

#include <optional>

namespace quorvane {

// `--help`: prints the usage. `--version`: checks that the compiled-in interface is whole and
// prints "quorvane <version>". `--wrangler-version`: runs `npx wrangler --version` the way every
// cloud command runs the tool and prints what it printed. `--exchange-folders A B`: swaps two
// folders in one step, for the updater's launcher. An argument that is none of the program's
// options prints the usage on standard error and answers 2. Answers the exit status when one of
// them was asked for (0 on success, 1 when the check failed), nothing otherwise.
std::optional<int> run_self_check(int argc, char** argv);

}  // namespace quorvane
