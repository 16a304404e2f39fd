/*
 * Finds or creates one of two remote D1 databases by running wrangler, applies its schema and
 * answers its UUID. The steps run in a fixed order: list, create when the list has no match, then
 * schema, and the first failure ends the run. The schema is applied to a database that already
 * existed as well, so its text has to bear being run again. The wording picked at construction
 * sets the error texts and whether the steps are logged.
 */
#include "cloud/d1_database_setup.hpp"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "cloud/diagnostics.hpp"
#include "cloud/tool_output.hpp"
#include "cloud/wrangler_run.hpp"

namespace quorvane::cloud {
namespace {

// What differs between the two databases: the comments database reports every
// step in diagnostic lines and detailed failures; the asset index only short ones.
struct DatabaseWording {
  bool verbose;
  // The list, create and schema texts are formats that failure() fills in; `no_id` is shown as it
  // stands.
  std::string_view list_failed;
  std::string_view create_failed;
  std::string_view no_id;
  std::string_view schema_failed;
};

constexpr DatabaseWording comments_wording{
    true, "Failed to list D1 databases. Status: {}.\nStdout: {}\nStderr: {}",
    "D1 create command failed. Status: {}.\nStdout: {}\nStderr: {}",
    "Failed to initialize D1 database",
    "D1 schema execution command failed. Status: {}.\nStdout: {}\nStderr: {}"};
constexpr DatabaseWording assets_wording{
    false, "Failed to list D1. Status: {}", "D1 create failed. Status: {}",
    "Failed to initialize quorvane_assets_db", "D1 schema execution failed. Status: {}"};

class DatabaseSetup {
 public:
  // Both wordings are constants of the same type, so the choice yields one of them itself and
  // `wording_` refers to no temporary.
  DatabaseSetup(RemoteDatabase database, std::string_view account_id)
      : database_(database),
        name_(remote_database_name(database)),
        wording_(database == RemoteDatabase::comments ? comments_wording : assets_wording),
        account_id_(account_id) {}

  // A schema failure withholds the id, but a database created just before stays in the account;
  // the next run can find it in the list and go straight to the schema.
  Result<std::string> run() {
    note("[DEBUG] Starting get_or_create_d1_db");
    QV_TRY_ASSIGN(auto id, find_or_create());
    QV_TRY(apply_schema(id));
    return id;
  }

 private:
  // Only the writing is skipped for the asset index: callers have formatted their line by then.
  void note(std::string_view line) const {
    if (wording_.verbose) diagnostic_line(line);
  }

  // The form is picked at run time, hence fmt::runtime. Status, output and error text are all
  // passed in that order, and fmt ignores arguments a form has no place for, so "D1 create failed.
  // Status: {}" shows the status alone.
  ErrorText failure(std::string_view form, const ToolResult& run) const {
    return fmt::format(fmt::runtime(form), run.status, run.standard_output, run.standard_error);
  }

  // Fails only when the run gives no result at all. A command that ran and ended badly comes back
  // as a result, so each caller must test succeeded(). `start_failure` is a format with one place,
  // for the error text.
  Result<ToolResult> tool(std::vector<std::string> arguments,
                          std::string_view start_failure) const {
    auto run = run_wrangler_for_account(std::move(arguments), account_id_);
    if (!run) {
      note(fmt::format(fmt::runtime(start_failure), run.error()));
      return fail(run.error());
    }
    return run;
  }

  Result<std::string> find_or_create() {
    note(fmt::format("[DEBUG] Executing: wrangler d1 list --json with CLOUDFLARE_ACCOUNT_ID={}",
                     account_id_));
    QV_TRY_ASSIGN(auto listing,
                  tool({"d1", "list", "--json"}, "[DEBUG] Failed to execute wrangler d1 list: {}"));
    note(fmt::format("[DEBUG] list status: {}", listing.status));
    note(fmt::format("[DEBUG] list stdout: {}", listing.standard_output));
    if (!listing.succeeded()) return fail(failure(wording_.list_failed, listing));

    // Any listing without a matching entry leads on to creation, so a failed listing has to be
    // turned away first, as above.
    if (auto id = find_listed_member(listing.standard_output, "name", {name_}, "uuid")) {
      note(fmt::format("[DEBUG] Found existing {} UUID: {}", name_, *id));
      return std::move(*id);
    }
    note(fmt::format("[DEBUG] {} not found, creating new database", name_));
    QV_TRY_ASSIGN(auto creation, tool({"d1", "create", std::string(name_)},
                                      "[DEBUG] Failed to execute wrangler d1 create: {}"));
    note(fmt::format("[DEBUG] create status: {}", creation.status));
    note(fmt::format("[DEBUG] create stdout: {}", creation.standard_output));
    note(fmt::format("[DEBUG] create stderr: {}", creation.standard_error));
    if (!creation.succeeded()) return fail(failure(wording_.create_failed, creation));
    // Both streams are searched for the id. The newline keeps the end of one from running into the
    // start of the other.
    auto id = find_uuid(creation.standard_output + "\n" + creation.standard_error);
    if (!id) return fail(std::string(wording_.no_id));
    return std::move(*id);
  }

  Status apply_schema(std::string_view id) {
    note(fmt::format("[DEBUG] Ensuring schema table comments exists on UUID: {}", id));
    note(fmt::format(
        "[DEBUG] Executing schema creation command: npx wrangler d1 execute {} --remote", name_));
    // wrangler is given the database's name; `id` serves only the diagnostic line above.
    QV_TRY_ASSIGN(auto schema, tool({"d1", "execute", std::string(name_), "--remote", "--command",
                                     remote_schema_text(database_)},
                                    "[DEBUG] Schema execution command failed: {}"));
    note(fmt::format("[DEBUG] execute schema status: {}", schema.status));
    note(fmt::format("[DEBUG] execute schema stdout: {}", schema.standard_output));
    note(fmt::format("[DEBUG] execute schema stderr: {}", schema.standard_error));
    if (!schema.succeeded()) return fail(failure(wording_.schema_failed, schema));
    return {};
  }

  RemoteDatabase database_;
  std::string_view name_;
  const DatabaseWording& wording_;
  std::string account_id_;
};

}  // namespace

Result<std::string> set_up_remote_database(RemoteDatabase database, std::string_view account_id) {
  return DatabaseSetup(database, account_id).run();
}

}  // namespace quorvane::cloud
