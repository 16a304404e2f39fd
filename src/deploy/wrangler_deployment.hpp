#pragma once
// Publishing a generated site folder as the project's Worker with `npx wrangler
// deploy`, and installing the project's Worker token as its secret with
// `npx wrangler secret put`. Both run the pinned wrangler through
// cloud/wrangler_run, waited for in place on the calling thread, with no
// time-out.

#include <filesystem>
#include <string>
#include <string_view>

#include "deploy/wrangler_progress.hpp"
#include "support/result.hpp"

namespace quorvane::deploy {

// The static-file exclusions the interface writes next to `wrangler.toml`.
inline constexpr std::string_view assets_ignore_file_name = ".assetsignore";

// The site folder is itself the Worker's static-file folder: without these
// entries the Worker script, its configuration and wrangler's own folder would
// be served to every visitor. Fails with
// "ERR_ASSETSIGNORE_MISSING: ..." naming the folder and what is missing.
Status check_assets_ignore(const std::filesystem::path& site_folder);

// `npx wrangler deploy` in `current_dir` (the program's working folder when it
// is blank), with CLOUDFLARE_ACCOUNT_ID = `account_id` unless that is blank.
// Refuses a folder without a complete .assetsignore before running anything.
// Answers the tool's standard output; fails with
// "Deployment command execution failed: {}" (the tool could not be started) or
// "Deployment error:\n{stdout}\n{stderr}" (a non-zero exit). While it runs,
// each line telling how far the upload of the static files is goes to
// `progress` as it arrives (wrangler_progress.hpp).
Result<std::string> deploy_worker_site(std::string_view current_dir, std::string_view account_id,
                                       const UploadProgressSink& progress = {});

// `npx wrangler secret put API_SECRET_TOKEN --name {project}` in `current_dir`
// for the selected account (CLOUDFLARE_ACCOUNT_ID; an inherited value stays
// when none is selected), the secret fed on standard input with no line end:
// it never reaches the command line, the environment, a log or an error text. A name that is no
// project name is refused before it reaches the command line. Answers the
// tool's standard output; fails with "Secret set spawn failed: {}" or
// "Secret set error: {stderr}". The value is remembered as a secret, so
// that both texts show "[hidden]" where the tool echoes it.
// A value this run of the program already set for the same Worker of the same
// account is not set again: the answer is then secret_unchanged_text and
// wrangler is not started.
Result<std::string> set_worker_secret(std::string_view current_dir, std::string_view project_name,
                                      std::string_view secret_value);

inline constexpr std::string_view secret_unchanged_text = "Secret unchanged";

// Forgets what was set as the secret of the project's Worker in any account,
// so that the next set_worker_secret runs wrangler: called when the Worker is
// deleted, which takes its secret with it. Does not fail.
void forget_worker_secret(std::string_view project_name);

}  // namespace quorvane::deploy
