/*
 * Works out from a call's raw arguments which calls concern one article and so must run in turn. A
 * save carries the id inside `article`, a delete in `articleId`; both go through `article_key`, so
 * the same project and id text give the same key.
 */
#include "main/call_order.hpp"

#include <fmt/format.h>

namespace quorvane {
namespace {

// "article {project} {id}", with the id as the interface wrote it.
std::optional<std::string> article_key(const json::Value& project, const json::Value* id) {
  if (!project.is_string() || id == nullptr || !id->is_number()) return std::nullopt;
  return fmt::format("article {} {}", project.as_string(), id->as_number().text());
}

}  // namespace

// These names must match the ones in `ordering_key`: call_intake.cpp sends just these commands
// through its ordered chain.
bool has_call_order(std::string_view command) {
  return command == "save_article_and_assets_api" || command == "delete_article_api";
}

std::optional<std::string> ordering_key(const CommandCall& call) {
  const auto* arguments = std::get_if<json::Value>(&call.arguments);
  if (arguments == nullptr || !arguments->is_object()) return std::nullopt;
  const json::Value* project = arguments->find("projectName");
  if (project == nullptr) return std::nullopt;
  if (call.command == "save_article_and_assets_api") {
    const json::Value* article = arguments->find("article");
    if (article == nullptr || !article->is_object()) return std::nullopt;
    return article_key(*project, article->find("id"));
  }
  if (call.command == "delete_article_api")
    return article_key(*project, arguments->find("articleId"));
  return std::nullopt;
}

}  // namespace quorvane
