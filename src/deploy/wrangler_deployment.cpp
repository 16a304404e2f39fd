#include "deploy/wrangler_deployment.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include "cloud/wrangler_run.hpp"
#include "config/config.hpp"
#include "platform/folders/folders.hpp"
#include "storage/unicode_text.hpp"
#include "support/crypto_lifetime.hpp"
#include "support/error_texts.hpp"
#include "support/secret_mask.hpp"

namespace quorvane::deploy {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 3> deployment_own_files = {"index.js", "wrangler.toml",
                                                                  ".wrangler"};

// A blank folder argument means the program's own working folder; otherwise the
// folder is used exactly as passed, blanks included.
std::optional<fs::path> working_folder_of(std::string_view current_dir) {
  if (storage::trim_unicode_whitespace(current_dir).empty()) return std::nullopt;
  return fs::path(std::string(current_dir));
}

// The folder the tool will run in, which must be there: wrangler would
// otherwise fail in the child with a less helpful text.
Result<fs::path> existing_site_folder(const std::optional<fs::path>& folder) {
  std::error_code error;
  const fs::path site_folder = folder ? *folder : fs::current_path(error);
  if (!error && !fs::is_directory(site_folder, error) && !error)
    error = std::make_error_code(std::errc::no_such_file_or_directory);
  if (error)
    return fail(fmt::format("Deployment command execution failed: {}", io_error_text(error)));
  return site_folder;
}

bool lists_entry(const std::vector<std::string>& lines, std::string_view name) {
  return std::any_of(lines.begin(), lines.end(), [name](const std::string& line) {
    std::string_view entry = storage::trim_unicode_whitespace(line);
    if (entry.starts_with('/')) entry.remove_prefix(1);
    if (entry.ends_with('/')) entry.remove_suffix(1);
    return entry == name;
  });
}

// What this run of the program set as each Worker's secret, as a keyed hash:
// a Worker keeps its secret across deployments, so an unchanged value need not
// start wrangler again. The key is random and lives only in this process, and
// the value itself is never kept, so nothing here can be checked against a
// guessed secret from outside. Forgotten with the program: the first publish
// of each run sets the secret again, which also heals a Worker whose secret
// was removed elsewhere.
class SetSecrets {
 public:
  using Digest = std::array<unsigned char, EVP_MAX_MD_SIZE>;

  SetSecrets() {
    if (RAND_bytes(key_.data(), static_cast<int>(key_.size())) != 1) usable_ = false;
  }

  bool holds(const std::string& worker, std::string_view value) {
    const auto digest = digest_of(worker, value);
    std::lock_guard lock(mutex_);
    const auto found = by_worker_.find(worker);
    return digest && found != by_worker_.end() && found->second == *digest;
  }

  void remember(const std::string& worker, std::string_view value) {
    const auto digest = digest_of(worker, value);
    std::lock_guard lock(mutex_);
    if (digest) {
      by_worker_[worker] = *digest;
    } else {
      by_worker_.erase(worker);
    }
  }

  void forget_project(std::string_view project_name) {
    std::lock_guard lock(mutex_);
    std::erase_if(by_worker_, [project_name](const auto& entry) {
      return project_of(entry.first) == project_name;
    });
  }

  // "account\0project": an account id and a project name hold no NUL.
  static std::string worker_key(std::string_view account_id, std::string_view project_name) {
    std::string key(account_id);
    key += '\0';
    key += project_name;
    return key;
  }

 private:
  static std::string_view project_of(std::string_view worker) {
    return worker.substr(worker.find('\0') + 1);
  }

  std::optional<Digest> digest_of(const std::string& worker, std::string_view value) const {
    if (!usable_) return std::nullopt;
    std::string message = worker;
    message += '\0';
    message += value;
    Digest digest{};
    unsigned int length = 0;
    const unsigned char* made = HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()),
                                     reinterpret_cast<const unsigned char*>(message.data()),
                                     message.size(), digest.data(), &length);
    OPENSSL_cleanse(message.data(), message.size());
    if (made == nullptr) return std::nullopt;
    return digest;
  }

  std::array<unsigned char, 32> key_{};
  bool usable_ = true;
  std::mutex mutex_;
  std::map<std::string, Digest> by_worker_;
};

SetSecrets& set_secrets() {
  static SetSecrets secrets;
  return secrets;
}

// The account wrangler will act for: the selected one, else the one the
// program was started with.
std::string effective_account_id(const std::string& selected) {
  if (!selected.empty()) return selected;
  const char* inherited = std::getenv("CLOUDFLARE_ACCOUNT_ID");
  return inherited == nullptr ? std::string() : std::string(inherited);
}

}  // namespace

Status check_assets_ignore(const fs::path& site_folder) {
  std::ifstream file(site_folder / assets_ignore_file_name);
  if (!file)
    return fail(
        fmt::format("ERR_ASSETSIGNORE_MISSING: {} has no {}; the site's index.js and "
                    "wrangler.toml would be served publicly",
                    site_folder.string(), assets_ignore_file_name));
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  std::vector<std::string_view> missing;
  for (std::string_view name : deployment_own_files)
    if (!lists_entry(lines, name)) missing.push_back(name);
  if (missing.empty()) return {};
  return fail(fmt::format("ERR_ASSETSIGNORE_MISSING: {} in {} does not list {}",
                          assets_ignore_file_name, site_folder.string(), fmt::join(missing, ", ")));
}

Result<std::string> deploy_worker_site(std::string_view current_dir, std::string_view account_id,
                                       const UploadProgressSink& progress) {
  const std::optional<fs::path> folder = working_folder_of(current_dir);
  QV_TRY_ASSIGN(const fs::path site_folder, existing_site_folder(folder));
  QV_TRY(check_assets_ignore(site_folder));

  const bool blank = storage::trim_unicode_whitespace(account_id).empty();
  UploadProgressReader reader(progress);
  auto outcome = cloud::run_wrangler(
      {.arguments = {"deploy"},
       .scope = blank ? cloud::AccountScope::none : cloud::AccountScope::always,
       .account_id = std::string(account_id),
       .working_folder = site_folder,
       .on_standard_output = [&reader](std::string_view piece) { reader.feed(piece); }});
  reader.finish();
  if (!outcome)
    return fail(fmt::format("Deployment command execution failed: {}", outcome.error()));
  if (outcome->succeeded()) return std::move(outcome->standard_output);
  return fail(
      fmt::format("Deployment error:\n{}\n{}", outcome->standard_output, outcome->standard_error));
}

Result<std::string> set_worker_secret(std::string_view current_dir, std::string_view project_name,
                                      std::string_view secret_value) {
  // The name becomes an argument of wrangler: a value starting with "-" would be
  // read as an option.
  QV_TRY(folders::check_project_name(project_name));
  // With two or more accounts wrangler refuses to guess: the selected account
  // is named. Without one, an account the program was started with stays.
  const std::string account_id = config::selected_account_id();
  if (!account_id.empty()) QV_TRY(folders::check_account_id(account_id));
  const std::string worker = SetSecrets::worker_key(effective_account_id(account_id), project_name);
  if (set_secrets().holds(worker, secret_value)) return std::string(secret_unchanged_text);
  auto outcome = cloud::run_wrangler(
      {.arguments = {"secret", "put", "API_SECRET_TOKEN", "--name", std::string(project_name)},
       .scope = cloud::AccountScope::given,
       .account_id = account_id,
       .working_folder = working_folder_of(current_dir),
       .standard_input = std::string(secret_value),
       .fed_input = cloud::FedInput::secret});
  if (!outcome) return fail(fmt::format("Secret set spawn failed: {}", outcome.error()));
  if (outcome->succeeded()) {
    set_secrets().remember(worker, secret_value);
    return mask_secrets(outcome->standard_output);
  }
  // A refused value may have replaced nothing or something: the next call tries again.
  set_secrets().forget_project(project_name);
  return fail(fmt::format("Secret set error: {}", mask_secrets(outcome->standard_error)));
}

void forget_worker_secret(std::string_view project_name) {
  set_secrets().forget_project(project_name);
}

}  // namespace quorvane::deploy
