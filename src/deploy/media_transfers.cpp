/*
 * Uploads and deletes a project's media objects through the project's Worker. The batch calls find
 * the assets folder and the Worker access, turn file names into a TransferPlan and pass it to
 * run_transfers, whose runners share the plan, a shelf of clients and one progress count. The
 * calls for a single file need no plan and make one request. The upload of the build media walks a
 * folder instead, sending one file after another with a single client.
 */
#include "deploy/media_transfers.hpp"

#include <fmt/format.h>

#include <exception>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <unordered_set>

#include "config/config.hpp"
#include "deploy/worker_asset_client.hpp"
#include "platform/folders/folders.hpp"
#include "platform/secrets/secrets.hpp"
#include "platform/tasks/fan_out.hpp"
#include "support/error_texts.hpp"
#include "support/utf8.hpp"

namespace quorvane::deploy {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t no_article = -1;

// The Worker's answers about one project: its token and the account's subdomain.
struct WorkerAccess {
  std::string token;
  std::string subdomain;
};

// Without a stored token this fails, but a missing subdomain is passed on as empty text and is no
// error here.
Result<WorkerAccess> worker_access(std::string_view project_name) {
  QV_TRY_ASSIGN(const std::optional<std::string> token,
                secrets::load_project_api_token_api(project_name));
  if (!token) return fail(std::string("Project API Token not found"));
  return WorkerAccess{*token, config::load_account_config().subdomain.value_or("")};
}

Result<fs::path> assets_folder(std::string_view project_name) {
  QV_TRY_ASSIGN(const fs::path build, folders::build_dir(project_name));
  return build / "assets";
}

// Joining with `/` can drop the left side when the right side has a root, so such names are
// refused before any join; on Windows "C:x" is not absolute and still has a root name. Components
// are compared whole: "a/../b" is refused even though it would end inside, while "a..b" passes.
bool is_relative_inside(const fs::path& path) {
  if (path.is_absolute() || path.has_root_name() || path.has_root_directory()) return false;
  for (const fs::path& component : path)
    if (component == "..") return false;
  return true;
}

std::string local_file_not_found(std::string_view name) {
  return fmt::format("Local file not found: {}", name);
}

// Clients for the runners of one fan-out: a runner takes one for each transfer
// and gives it back, so no more clients (and connections) exist than transfers
// run at once, and each connection serves one transfer after another.
class ClientShelf {
 public:
  explicit ClientShelf(const TransferPlan& plan) : plan_(plan) {}

  std::unique_ptr<WorkerAssetClient> take() {
    {
      // The lock covers the list alone; a new client is made after it is released, so runners that
      // find the shelf empty do not wait for one another.
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        auto client = std::move(idle_.back());
        idle_.pop_back();
        return client;
      }
    }
    return std::make_unique<WorkerAssetClient>(plan_.subdomain, plan_.project_name, plan_.token,
                                               plan_.timeout);
  }
  void give_back(std::unique_ptr<WorkerAssetClient> client) {
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(client));
  }

 private:
  // A reference, so the plan must outlive the shelf; run_transfers keeps both for the whole call.
  const TransferPlan& plan_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<WorkerAssetClient>> idle_;
};

// Plans the uploads of `names` after the transfers already planned, stopping at
// the first name without a readable local file. Answers that name's error.
std::optional<std::string> plan_uploads(TransferPlan& plan, const fs::path& assets,
                                        const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    auto path = local_asset_path(assets, plan.sub_dir, name);
    if (!path) return local_file_not_found(name);
    // Names before the missing one stay planned: for a, b, c with b missing, a is in the plan, b's
    // error is answered and c is never looked at.
    plan.transfers.push_back({Transfer::Kind::upload, name, std::move(*path)});
  }
  return std::nullopt;
}

// Runs what was planned; a missing local file found while planning wins over the
// transfers' own failures, as it stopped the plan before them.
Status finish(const TransferPlan& plan, const std::optional<std::string>& missing,
              const ProgressSink& progress) {
  const Status transferred = run_transfers(plan, progress);
  if (missing) return fail(*missing);
  return transferred;
}

// `total` is passed in, not taken from the transfers, because planning may stop early. With two
// deletions and three uploads whose second file is missing, the total is 5 but only three
// transfers run, so the last event says at most 3 of 5.
TransferPlan empty_plan(WorkerAccess access, std::string_view project_name,
                        std::string_view sub_dir, std::size_t total) {
  return TransferPlan{.subdomain = std::move(access.subdomain),
                      .project_name = std::string(project_name),
                      .sub_dir = std::string(sub_dir),
                      .token = std::move(access.token),
                      .transfers = {},
                      .total = total};
}

// A name in both lists would be uploaded and deleted by runners that race, so
// whether the object stays would depend on which finished last.
Status refuse_names_in_both(const std::vector<std::string>& to_copy,
                            const std::vector<std::string>& to_delete) {
  const std::unordered_set<std::string_view> deleted(to_delete.begin(), to_delete.end());
  for (const std::string& name : to_copy)
    if (deleted.contains(name))
      return fail(fmt::format("A file cannot be both copied and deleted: {}", name));
  return {};
}

}  // namespace

std::string object_key(std::string_view project_name, std::string_view sub_dir,
                       std::string_view file_name) {
  return fmt::format("{}/{}/{}", project_name, sub_dir, file_name);
}

std::optional<fs::path> local_asset_path(const fs::path& assets_folder, std::string_view sub_dir,
                                         std::string_view name) {
  const fs::path sub{std::string(sub_dir)};
  const fs::path file{std::string(name)};
  if (!is_relative_inside(sub) || !is_relative_inside(file)) return std::nullopt;
  fs::path path = assets_folder / sub / file;
  std::error_code error;
  // The error_code form does not throw, and it follows links. A file that is missing and one whose
  // status cannot be read both end as no path.
  const fs::file_status status = fs::status(path, error);
  if (error || !fs::exists(status)) return std::nullopt;
  return path;
}

Status run_transfers(const TransferPlan& plan, const ProgressSink& progress) {
  // One slot for each transfer, made before the start: a runner writes only the slot of its own
  // index, so the slots need no lock as long as the vector is not resized.
  std::vector<Status> outcomes(plan.transfers.size());
  ClientShelf shelf(plan);
  std::mutex progress_mutex;
  std::uint64_t finished = 0;

  tasks::run_bounded(plan.transfers.size(), tasks::fan_out_permits, [&](std::size_t index) {
    const Transfer& transfer = plan.transfers[index];
    const std::string key = object_key(plan.project_name, plan.sub_dir, transfer.file_name);
    // A runner that threw would end the process: an item that fails this way
    // is reported like any failed transfer and the others go on.
    try {
      auto client = shelf.take();
      outcomes[index] = transfer.kind == Transfer::Kind::upload
                            ? client->upload_file(key, transfer.local_path, no_article)
                            : client->delete_object(key);
      // Reached also when the transfer answered a failure. When it threw, the client is destroyed
      // with the try block and not used again.
      shelf.give_back(std::move(client));
    } catch (const std::exception& error) {
      outcomes[index] =
          fail(fmt::format("Transfer of {} failed: {}", transfer.file_name, error.what()));
    }
    if (!outcomes[index]) return;
    // Counting and reporting under one lock keeps the events in the order of
    // their counts.
    std::lock_guard lock(progress_mutex);
    ++finished;
    try {
      if (progress) progress({finished, plan.total, transfer.file_name});
    } catch (const std::exception&) {
      // The transfer is done whether or not a window heard of it.
    }
  });

  for (const Status& outcome : outcomes)
    if (!outcome) return outcome;
  return {};
}

Status sync_r2_alignment(std::string_view project_name, std::string_view sub_dir,
                         const std::vector<std::string>& to_copy,
                         const std::vector<std::string>& to_delete, const ProgressSink& progress) {
  QV_TRY(refuse_names_in_both(to_copy, to_delete));
  if (folders::read_selected_account_id().empty()) return fail(std::string("Account ID not found"));
  QV_TRY_ASSIGN(WorkerAccess access, worker_access(project_name));
  TransferPlan plan =
      empty_plan(std::move(access), project_name, sub_dir, to_copy.size() + to_delete.size());
  if (plan.total == 0) return {};
  QV_TRY_ASSIGN(const fs::path assets, assets_folder(project_name));
  // Deletions are planned before the uploads, so a missing local file, which ends the planning,
  // leaves none of them out.
  for (const std::string& name : to_delete)
    plan.transfers.push_back({Transfer::Kind::remove, name, {}});
  const std::optional<std::string> missing = plan_uploads(plan, assets, to_copy);
  return finish(plan, missing, progress);
}

Status upload_batch(std::string_view project_name, std::string_view sub_dir,
                    const std::vector<std::string>& file_names, const ProgressSink& progress) {
  QV_TRY_ASSIGN(const fs::path assets, assets_folder(project_name));
  QV_TRY_ASSIGN(WorkerAccess access, worker_access(project_name));
  TransferPlan plan = empty_plan(std::move(access), project_name, sub_dir, file_names.size());
  if (plan.total == 0) return {};
  const std::optional<std::string> missing = plan_uploads(plan, assets, file_names);
  return finish(plan, missing, progress);
}

Status upload_single_file(std::string_view project_name, std::string_view sub_dir,
                          std::string_view file_name) {
  // The file is looked for before the token is loaded, so a missing file is reported even when
  // there is no token either.
  QV_TRY_ASSIGN(const fs::path assets, assets_folder(project_name));
  const auto path = local_asset_path(assets, sub_dir, file_name);
  if (!path) return fail(std::string("Local file not found"));
  QV_TRY_ASSIGN(const WorkerAccess access, worker_access(project_name));
  return upload_file_via_worker(access.subdomain, project_name, access.token,
                                object_key(project_name, sub_dir, file_name), *path, no_article);
}

Status delete_single_file(std::string_view project_name, std::string_view sub_dir,
                          std::string_view file_name) {
  QV_TRY_ASSIGN(const WorkerAccess access, worker_access(project_name));
  return delete_r2_object_via_worker(access.subdomain, project_name, access.token,
                                     object_key(project_name, sub_dir, file_name));
}

Status sync_build_media(std::string_view project_name) {
  QV_TRY_ASSIGN(const fs::path assets, assets_folder(project_name));
  const fs::path media = assets / "media";
  std::error_code error;
  if (!fs::is_directory(media, error)) return {};
  // The token is loaded only after the folder test, so a project without a media folder succeeds
  // even when it has no token.
  QV_TRY_ASSIGN(const WorkerAccess access, worker_access(project_name));

  fs::directory_iterator entries(media, error);
  if (error) return fail(io_error_text(error));
  WorkerAssetClient client(access.subdomain, std::string(project_name), access.token);
  std::size_t attempted = 0;
  std::size_t failed = 0;
  std::string first_failure;
  for (; entries != fs::directory_iterator(); entries.increment(error)) {
    if (error) break;
    // A code of its own keeps an entry whose kind cannot be read from looking like a failed folder
    // walk; such an entry is passed over.
    std::error_code kind_error;
    if (!entries->is_regular_file(kind_error) || kind_error) continue;
    const std::string name = entries->path().filename().string();
    if (!is_valid_utf8(name)) continue;
    ++attempted;
    const Status uploaded = client.upload_file(fmt::format("{}/media/{}", project_name, name),
                                               entries->path(), no_article);
    if (uploaded) continue;
    // The old value is tested, so only the first failure is kept: if the second and fourth of 4
    // files fail, the text says 2 of 4 and names the second.
    if (failed++ == 0) first_failure = fmt::format("{}: {}", name, uploaded.error());
  }
  // A failed increment makes the iterator equal to the end, so the loop ends as it does after the
  // last entry and only `error` tells the two apart. It is answered before the upload failures, as
  // the counts would then cover only a part of the folder.
  if (error) return fail(io_error_text(error));
  if (failed == 0) return {};
  return fail(fmt::format("ERR_MEDIA_UPLOAD_FAILED: {} of {} files were not uploaded; first: {}",
                          failed, attempted, first_failure));
}

}  // namespace quorvane::deploy
