// The editor's block presets in global_assets.db, shared by every project.

#include "api/articles/commands.hpp"
#include "api/articles/short_ids.hpp"
#include "storage/databases.hpp"
#include "storage/template_store_schema.hpp"

namespace quorvane::api::articles {

Result<void> add_block_preset(CommandContext&, std::string id, std::string label,
                              std::string html) {
  QV_TRY(check_short_id(id, "ERR_INVALID_PRESET_ID", "preset id"));
  QV_TRY_ASSIGN(auto db, storage::open_global_db());
  QV_TRY(db.execute(storage::editor_block_presets_table_sql));
  QV_TRY_ASSIGN(auto insert, db.prepare("INSERT OR REPLACE INTO editor_block_presets (id, name, "
                                        "html) VALUES (?1, ?2, ?3)"));
  QV_TRY(insert.bind_all(id, label, html));
  return insert.run();
}

// `name` (the selected project) is required by the interface's call but
// unused: presets belong to no project.
Result<json::Value> get_block_presets(CommandContext&, std::string) {
  QV_TRY_ASSIGN(auto db, storage::open_global_db());
  // A failure here shows in the query's own error below.
  (void)db.execute(storage::editor_block_presets_table_sql);
  QV_TRY_ASSIGN(auto select,
                db.cached("SELECT id, name, html FROM editor_block_presets ORDER BY id ASC"));
  json::Array presets;
  for (;;) {
    QV_TRY_ASSIGN(bool row, select.step());
    if (!row) break;
    auto id = select.read_text(0);
    auto name = select.read_text(1);
    auto html = select.read_text(2);
    if (!id || !name || !html) continue;
    presets.emplace_back(json::Object{
        {"html", std::move(*html)}, {"id", std::move(*id)}, {"name", std::move(*name)}});
  }
  return json::Value(std::move(presets));
}

Result<void> delete_block_preset(CommandContext&, std::string, std::string id) {
  QV_TRY_ASSIGN(auto db, storage::open_global_db());
  QV_TRY_ASSIGN(auto remove, db.prepare("DELETE FROM editor_block_presets WHERE id = ?1"));
  QV_TRY(remove.bind(1, id));
  return remove.run();
}

}  // namespace quorvane::api::articles
