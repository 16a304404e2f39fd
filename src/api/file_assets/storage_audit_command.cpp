// The body of the local storage audit.

#include "api/file_assets/commands.hpp"
#include "file_assets/storage_audit.hpp"
#include "platform/folders/folders.hpp"

namespace quorvane::api::file_assets {

// The account examined is always the selected one: the id passed is not used,
// so that no caller can point the audit at another folder.
Result<std::vector<records::StorageSummary>> get_local_storage_audit_api(CommandContext&,
                                                                         std::string) {
  QV_TRY_ASSIGN(const auto roaming, folders::roaming_dir());
  const std::string account = folders::read_selected_account_id();
  auto folder = account.empty() ? Result<std::filesystem::path>(roaming)
                                : folders::roaming_account_dir(account);
  if (!folder) return std::vector<records::StorageSummary>{};
  return quorvane::file_assets::audit_local_storage(*folder,
                                                    quorvane::file_assets::stored_worker_access());
}

}  // namespace quorvane::api::file_assets
