#pragma once
// The built-in templates: thirteen block templates known by their full file
// names and the page template "wp-like.html". Their texts are the interface's
// own files, compiled in; a name whose file was not compiled in is unknown.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::assets {

inline constexpr std::array<std::string_view, 13> builtin_block_template_names{
    "toc.html",          "nav-menu.html",      "custom-html.html",   "profile.html",
    "article-body.html", "share-buttons.html", "nav-links.html",     "form-block.html",
    "comments.html",     "recent-posts.html",  "content-block.html", "header-content.html",
    "taxonomy.html"};

inline constexpr std::string_view builtin_page_template_name = "wp-like.html";

// Block type ids that count as built in (the block manager lists every other
// id as a user-made type).
inline constexpr std::array<std::string_view, 14> builtin_block_type_ids{
    "toc",           "profile",       "comments",       "taxonomy",      "nav-menu",
    "nav-links",     "form-block",    "custom-html",    "article-body",  "recent-posts",
    "content-block", "share-buttons", "header-content", "privacy-policy"};

bool is_builtin_block_type_id(std::string_view id);

// The built-in block template whose file name equals `file_name` exactly
// (case-sensitive, with ".html"); nothing for any other name.
std::optional<std::string> builtin_block_template(std::string_view file_name);

// The built-in page template; nothing only when its file was not compiled in.
std::optional<std::string> builtin_page_template();

}  // namespace quorvane::assets
