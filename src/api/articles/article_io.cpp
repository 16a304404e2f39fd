// Saving and deleting articles; the work is done by the articles library.

#include "api/articles/commands.hpp"
#include "articles/article_delete.hpp"
#include "articles/article_save.hpp"
#include "records/records.hpp"

namespace quorvane::api::articles {

Result<std::vector<std::string>> save_article_and_assets_api(CommandContext& context,
                                                             std::string project_name,
                                                             records::Article article) {
  // The callbacks hold a copy of this pointer, not the context. It may be null when a command runs
  // without a window, and then both callbacks drop their events while the save goes on.
  auto application = context.application;
  auto emit_line = [application](std::string_view line) {
    if (!application) return;
    std::string payload;
    // The payload is JSON text, so a bare log line must be quoted and escaped first: the line done
    // becomes "done" with its quotes.
    json::append_string(payload, line);
    application->emit("wrangler-log", std::move(payload));
  };
  auto images_made = [application](const records::WorkProgress& made) {
    if (application)
      application->emit(quorvane::articles::images_made_event, records::to_json(made));
  };
  return quorvane::articles::save_article(project_name, article, emit_line, images_made);
}

Result<void> delete_article_api(CommandContext&, std::string project_name,
                                std::int64_t article_id) {
  return quorvane::articles::delete_article(project_name, article_id);
}

}  // namespace quorvane::api::articles
