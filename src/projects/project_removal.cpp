#include "projects/project_removal.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "cloud/cloud_names.hpp"
#include "cloud/cloudflare_refusal.hpp"
#include "cloud/cloudflare_rest.hpp"
#include "cloud/login_token.hpp"
#include "cloud/tool_output.hpp"
#include "cloud/wrangler_run.hpp"
#include "config/config.hpp"
#include "config/file_io.hpp"
#include "deploy/r2_rest_objects.hpp"
#include "deploy/wrangler_deployment.hpp"
#include "json/value.hpp"
#include "platform/folders/folders.hpp"
#include "platform/http/http_client.hpp"
#include "projects/cloud_backup_removal.hpp"
#include "storage/databases.hpp"
#include "storage/deployed_comparison.hpp"
#include "support/error_texts.hpp"

namespace quorvane::projects {
namespace {

namespace fs = std::filesystem;

// How a step of the removal ended. A failed step makes the whole removal count
// as failed; a skipped step counts as done.
enum class StepOutcome : bool { done, failed };

struct ReportBuilder {
  records::DeleteProjectReport report;

  void add(std::string step, StepOutcome outcome, std::string detail) {
    const bool success = outcome == StepOutcome::done;
    report.steps.push_back({std::move(step), success, std::move(detail)});
    if (!success) report.overall_success = false;
  }
};

// index.json as JSON: none when it is absent, unreadable or no JSON text.
std::optional<json::Value> read_index_json(const fs::path& project_folder) {
  auto text = config::read_text_if_present(project_folder / "index.json");
  if (!text || !*text) return std::nullopt;
  auto parsed = json::parse(**text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// The id an index.json of the folder names; only an integer member counts
// (7.0 or "7" do not).
std::optional<std::int64_t> read_index_project_id(const fs::path& project_folder) {
  auto index = read_index_json(project_folder);
  if (!index || !index->is_object()) return std::nullopt;
  const json::Value* id = index->find("project_id");
  if (id == nullptr || !id->is_number() || !id->as_number().is_integer()) return std::nullopt;
  return id->as_number().as_i64();
}

// The id that publishing recorded in the project's own row; none without a
// database, a row or a positive integer id.
std::optional<std::int64_t> read_database_project_id(std::string_view project_name) {
  auto db = storage::open_project_db(project_name, storage::IfMissing::fail);
  if (!db) return std::nullopt;
  auto select = db->prepare(
      "SELECT project_id FROM projects WHERE name = ?1 AND typeof(project_id) = 'integer' AND "
      "project_id > 0");
  if (!select || !select->bind(1, project_name)) return std::nullopt;
  auto row = select->step();
  if (!row || !*row) return std::nullopt;
  return select->column_int64(0);
}

// The id under which the project was published. The program itself never
// writes index.json (a folder of an older program may hold one): without it
// the id is the one in the project's database.
std::optional<std::int64_t> read_project_id(std::string_view project_name,
                                            const fs::path& project_folder) {
  if (auto id = read_index_project_id(project_folder)) return id;
  return read_database_project_id(project_name);
}

// What the tool said about its failure, as plain text.
std::string tool_error_text(const cloud::ToolResult& result) {
  return cloud::without_terminal_codes(result.standard_error);
}

std::vector<std::string> worker_delete_arguments(std::string_view project_name) {
  return {"delete", "--name", std::string(project_name), "--force"};
}

// What the tool says when the account has no database of that name.
constexpr std::string_view missing_comments_database = "Couldn't find DB with name 'quorvane_db'";

void clean_comments(ReportBuilder& builder, std::string_view account_id,
                    std::optional<std::int64_t> project_id) {
  constexpr std::string_view step = "STEP1_D1_CLEAN_RECORDS";
  if (!project_id) {
    builder.add(std::string(step), StepOutcome::done, "STEP1_D1_CLEAN_SKIPPED_NOT_DEPLOYED");
    return;
  }
  const std::string statements = fmt::format(
      "DELETE FROM comments WHERE project_id = {0}; "
      "DELETE FROM custom_comments WHERE project_id = {0};",
      *project_id);
  auto run = cloud::run_wrangler_for_account(
      {"d1", "execute", "quorvane_db", "--remote", "--command", statements}, account_id);
  if (!run) {
    builder.add(std::string(step), StepOutcome::failed, "STEP1_D1_CLEAN_FAILED: " + run.error());
  } else if (!run->succeeded() &&
             tool_error_text(*run).find(missing_comments_database) != std::string::npos) {
    // The account never got the comments database: no site of it has comments.
    builder.add(std::string(step), StepOutcome::done, "STEP1_D1_CLEAN_SKIPPED_NOT_DEPLOYED");
  } else if (!run->succeeded()) {
    builder.add(std::string(step), StepOutcome::failed,
                "STEP1_D1_CLEAN_FAILED: " + tool_error_text(*run));
  } else {
    builder.add(std::string(step), StepOutcome::done, "STEP1_D1_CLEAN_SUCCESS");
  }
}

void delete_worker(ReportBuilder& builder, std::string_view account_id,
                   std::string_view project_name) {
  constexpr std::string_view step = "STEP2_WORKER_DELETE";
  // Whatever the outcome, the Worker's secret can no longer be taken as set.
  deploy::forget_worker_secret(project_name);
  auto run = cloud::run_wrangler_for_account(worker_delete_arguments(project_name), account_id);
  if (!run) {
    builder.add(std::string(step), StepOutcome::failed,
                "STEP2_WORKER_DELETE_FAILED: " + run.error());
    return;
  }
  if (run->succeeded()) {
    builder.add(std::string(step), StepOutcome::done, "STEP2_WORKER_DELETE_SUCCESS");
    return;
  }
  const std::string error = tool_error_text(*run);
  // The tool refuses a Worker that is already gone; the deletion's goal holds.
  if (error.find("does not exist") != std::string::npos ||
      error.find("10090") != std::string::npos) {
    builder.add(std::string(step), StepOutcome::done, "STEP2_WORKER_DELETE_SKIPPED_NOT_EXISTS");
  } else {
    builder.add(std::string(step), StepOutcome::failed, "STEP2_WORKER_DELETE_FAILED: " + error);
  }
}

void delete_cloud_backups(ReportBuilder& builder, std::string_view account_id,
                          std::optional<std::int64_t> project_id) {
  constexpr std::string_view step = "STEP3_KV_KEYS_DELETE";
  auto namespace_id = config::lookup_config_id(config::IdMap::kv_namespace_ids, account_id);
  if (!namespace_id) {
    builder.add(std::string(step), StepOutcome::done, "STEP3_KV_KEYS_DELETE_SKIPPED_NO_ID");
    return;
  }
  // A clean-up that could not finish says so instead of passing for a success.
  auto failed = [&](const std::string& why) {
    builder.add(std::string(step), StepOutcome::failed, "STEP3_KV_KEYS_DELETE_FAILED: " + why);
  };
  // The namespace id comes from our own configuration, which the user may edit:
  // it must not turn into an option of the tool.
  if (!cloud::check_zone_id(*namespace_id)) return failed("invalid namespace id");
  std::size_t deleted = 0;
  // A site never published has no id, and so no backups under it.
  if (project_id) {
    auto removal = delete_project_backups(account_id, *namespace_id, *project_id);
    if (!removal) return failed(removal.error());
    deleted = *removal;
  }
  builder.add(std::string(step), StepOutcome::done,
              fmt::format("STEP3_KV_KEYS_DELETE_SUCCESS: {}", deleted));
}

void delete_r2_objects(ReportBuilder& builder, std::string_view account_id,
                       std::string_view project_name) {
  constexpr std::string_view step = "STEP3_5_R2_ASSETS_CLEANUP";
  auto bucket = config::lookup_config_id(config::IdMap::r2_bucket_names, account_id);
  if (!bucket) {
    builder.add(std::string(step), StepOutcome::done,
                "STEP3_5_R2_ASSETS_CLEANUP_SKIPPED_NO_BUCKET");
    return;
  }
  auto failed = [&](std::string_view why) {
    builder.add(std::string(step), StepOutcome::failed,
                fmt::format("STEP3_5_R2_ASSETS_CLEANUP_FAILED: {}: {}", *bucket, why));
  };
  // The bucket name and the account id become parts of the request address.
  if (!cloud::check_bucket_name(*bucket)) return failed("invalid bucket name");
  auto login_token = cloud::get_wrangler_auth_token();
  if (!login_token) return failed("no login token");
  const deploy::BucketAccess access{std::string(account_id), *bucket, *login_token};
  http::HttpClient client;
  auto outcome = deploy::delete_objects_under(client, access, std::string(project_name) + "/",
                                              [](long, const http::HttpResponse& response) {
                                                return "the objects could not be listed: " +
                                                       cloud::refusal_text(response);
                                              });
  if (!outcome) return failed(outcome.error());
  if (outcome->left > 0)
    return failed(fmt::format("{} of {} deleted", outcome->deleted(), outcome->listed));
  builder.add(
      std::string(step), StepOutcome::done,
      fmt::format("STEP3_5_R2_ASSETS_CLEANUP_SUCCESS: {}: {}", *bucket, outcome->deleted()));
}

// Deletes the deployed copies directly in `folder`; keeps the last failure's text.
void delete_deployed_copies_in(const fs::path& folder, int& count, std::string& failure) {
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error) return;
  for (; entries != fs::directory_iterator(); entries.increment(error)) {
    if (error) break;
    const fs::directory_entry& entry = *entries;
    std::error_code status_error;
    // A link is not a copy of ours, wherever it points.
    if (!entry.is_regular_file(status_error) || entry.is_symlink(status_error)) continue;
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(storage::deployed_copy_prefix)) continue;
    std::error_code removal;
    if (fs::remove(entry.path(), removal)) {
      ++count;
    } else if (removal) {
      failure = io_error_text(removal);
    }
  }
}

void delete_deployed_copies(ReportBuilder& builder, const fs::path& project_folder) {
  constexpr std::string_view step = "STEP4_LOCAL_BACKUP_DB_DELETE";
  int count = 0;
  std::string failure;
  const fs::path backups = project_folder / "backups";
  std::error_code ignored;
  if (fs::is_directory(fs::symlink_status(backups, ignored))) {
    delete_deployed_copies_in(backups, count, failure);
    fs::remove(backups, ignored);  // only succeeds when nothing else is left in it
  }
  if (fs::is_directory(fs::symlink_status(project_folder, ignored))) {
    delete_deployed_copies_in(project_folder, count, failure);
  }
  if (!failure.empty()) {
    builder.add(std::string(step), StepOutcome::failed,
                "STEP4_LOCAL_BACKUP_DB_DELETE_FAILED: " + failure);
  } else {
    builder.add(std::string(step), StepOutcome::done,
                fmt::format("STEP4_LOCAL_BACKUP_DB_DELETE_SUCCESS: {}", count));
  }
}

// remove_all removes a link itself, never what it points to, so nothing
// outside the folder is touched.
std::error_code remove_tree(const fs::path& folder) {
  std::error_code error;
  fs::remove_all(folder, error);
  return error;
}

bool exists_here(const fs::path& path) {
  std::error_code ignored;
  return fs::exists(fs::symlink_status(path, ignored));
}

void delete_local_data(ReportBuilder& builder, std::string_view project_name,
                       const fs::path& project_folder) {
  constexpr std::string_view step = "STEP5_LOCAL_BLOG_DATA_DELETE";
  if (auto build = folders::build_dir(project_name); build && exists_here(*build)) {
    remove_tree(*build);
  }
  if (!exists_here(project_folder)) {
    builder.add(std::string(step), StepOutcome::done,
                "STEP5_LOCAL_BLOG_DATA_DELETE_SKIPPED_NOT_EXISTS");
    return;
  }
  std::error_code error = remove_tree(project_folder);
  if (error) {
    // Another program may still be letting go of a file.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    error = remove_tree(project_folder);
  }
  if (error) {
    builder.add(std::string(step), StepOutcome::failed,
                "STEP5_LOCAL_BLOG_DATA_DELETE_FAILED: " + io_error_text(error));
  } else {
    builder.add(std::string(step), StepOutcome::done, "STEP5_LOCAL_BLOG_DATA_DELETE_SUCCESS");
  }
}

// Clears the account in index.json. Nothing to do without the file, or when it
// holds no object (nor null); a file that is there but cannot be read, or
// whose new content cannot be written, is the failure.
Status clear_index_account(const fs::path& project_folder) {
  const fs::path path = project_folder / "index.json";
  std::lock_guard guard(config::file_lock(path));
  QV_TRY_ASSIGN(auto text, config::read_text_if_present(path));
  if (!text) return {};
  auto index = json::parse(*text);
  if (!index) return {};
  if (index->is_null()) *index = json::Value(json::Object{});
  if (!index->is_object()) return {};
  index->as_object()["account_id"] = json::Value();
  return config::write_file_atomically(path, json::write(*index));
}

void disconnect(ReportBuilder& builder, std::string_view project_name,
                const fs::path& project_folder) {
  constexpr std::string_view step = "STEP5_LOCAL_BLOG_DATA_DISCONNECT";
  Status update;
  if (auto db = storage::open_project_db(project_name, storage::IfMissing::fail)) {
    update = [&]() -> Status {
      QV_TRY_ASSIGN(auto statement,
                    db->prepare("UPDATE projects SET account_id = NULL WHERE name = ?1"));
      QV_TRY(statement.bind(1, project_name));
      return statement.run();
    }();
  }
  if (auto cleared = clear_index_account(project_folder); !cleared && update) {
    update = fail("index.json: " + cleared.error());
  }
  if (update) {
    builder.add(std::string(step), StepOutcome::done, "STEP5_LOCAL_BLOG_DATA_DISCONNECT_SUCCESS");
  } else {
    builder.add(std::string(step), StepOutcome::failed,
                "STEP5_LOCAL_BLOG_DATA_DISCONNECT_FAILED: " + update.error());
  }
}

}  // namespace

Result<records::DeleteProjectReport> delete_project(std::string_view account_id,
                                                    std::string_view name,
                                                    const records::DeleteProjectOptions& options) {
  QV_TRY_ASSIGN(const fs::path project_folder, folders::project_dir(name));
  // The account id travels to the tool's environment and into REST addresses.
  if (options.delete_cloud_worker || options.delete_cloud_kv_backup ||
      options.delete_cloud_r2_assets) {
    QV_TRY(folders::check_account_id(account_id));
  }
  ReportBuilder builder{{std::string(name), true, {}}};
  const std::optional<std::int64_t> project_id = read_project_id(name, project_folder);

  if (options.delete_cloud_r2_assets) delete_r2_objects(builder, account_id, name);
  if (options.delete_cloud_worker) {
    clean_comments(builder, account_id, project_id);
    delete_worker(builder, account_id, name);
  } else {
    builder.add("STEP_CLOUD_SERVICES_DELETE", StepOutcome::done, "STEP_SKIPPED_BY_CONFIG");
  }
  if (options.delete_cloud_kv_backup) {
    delete_cloud_backups(builder, account_id, project_id);
  } else {
    builder.add("STEP3_KV_KEYS_DELETE", StepOutcome::done, "STEP_SKIPPED_BY_CONFIG");
  }
  if (options.delete_local_backup_db) {
    delete_deployed_copies(builder, project_folder);
  } else {
    builder.add("STEP4_LOCAL_BACKUP_DB_DELETE", StepOutcome::done, "STEP_SKIPPED_BY_CONFIG");
  }
  if (options.delete_local_blog_data) {
    delete_local_data(builder, name, project_folder);
  } else {
    disconnect(builder, name, project_folder);
  }
  return std::move(builder.report);
}

Status delete_project_worker(std::string_view account_id, std::string_view name) {
  QV_TRY(folders::check_project_name(name));
  QV_TRY(folders::check_account_id(account_id));
  QV_TRY_ASSIGN(auto run,
                cloud::run_wrangler_for_account(worker_delete_arguments(name), account_id));
  if (!run.succeeded()) return fail("Cloud delete failed: " + run.standard_error);
  return {};
}

}  // namespace quorvane::projects
