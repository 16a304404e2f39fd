// The compiled-in templates are the interface's files, byte for byte.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "assets/builtin_templates.hpp"
#include "assets/embedded_templates.hpp"
#include "assets/template_headers.hpp"

namespace quorvane::assets {
namespace {

// Compares the templates compiled into the program with the .html files below ui/src/templates,
// and checks the name lookup and the header parsing that work on them. The folder is found from
// QUORVANE_SOURCE_DIR, which the build has to define. The folder or single files may be absent:
// the comparisons then expect the compiled-in side to lack them too, and the header checks pass
// over them.
const std::filesystem::path template_root =
    std::filesystem::path(QUORVANE_SOURCE_DIR) / "ui" / "src" / "templates";

// Reads in binary mode, so that line endings are not translated and the comparison is truly by
// bytes. A file that cannot be opened gives an empty string.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Every template file of the interface, by its path below the template folder.
std::map<std::string, std::string> interface_templates() {
  std::map<std::string, std::string> files;
  if (!std::filesystem::exists(template_root)) return files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(template_root)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".html") continue;
    auto relative = entry.path().lexically_relative(template_root).generic_string();
    files.emplace(relative, read_file(entry.path()));
  }
  return files;
}

TEST(EmbeddedTemplates, EqualTheInterfaceFilesByteForByte) {
  auto files = interface_templates();
  std::map<std::string, std::string> embedded;
  for (const auto& file : embedded_template_files()) {
    embedded.emplace(std::string(file.path), std::string(file.bytes));
  }
  // The loop below only finds interface files that are not compiled in. Equal counts also catch
  // the reverse, an embedded file that has no counterpart in the folder.
  EXPECT_EQ(embedded.size(), files.size());
  for (const auto& [path, bytes] : files) {
    auto found = embedded.find(path);
    ASSERT_NE(found, embedded.end()) << path << " is not compiled in";
    EXPECT_EQ(found->second.size(), bytes.size()) << path;
    // Compared inside EXPECT_TRUE so that a failure prints the path and not two whole templates.
    EXPECT_TRUE(found->second == bytes) << path << " differs";
  }
}

TEST(BuiltinTemplates, AreTheBlockAndPageFilesOfTheInterface) {
  for (auto name : builtin_block_template_names) {
    auto path = template_root / "blocks" / name;
    auto text = builtin_block_template(name);
    // A name may be known while its file is not there yet; the lookup must then answer nothing
    // instead of an empty text.
    if (!std::filesystem::exists(path)) {
      EXPECT_FALSE(text) << name;
      continue;
    }
    ASSERT_TRUE(text) << name;
    EXPECT_TRUE(*text == read_file(path)) << name;
  }
  auto page_path = template_root / "themes" / builtin_page_template_name;
  auto page = builtin_page_template();
  // The page template must be compiled in exactly when its file exists.
  ASSERT_EQ(page.has_value(), std::filesystem::exists(page_path));
  if (page) {
    EXPECT_TRUE(*page == read_file(page_path));
  }
}

TEST(BuiltinTemplates, KnowOnlyTheExactBlockFileNames) {
  // The lookup does not fold case, add the extension or strip a folder. wp-like.html is refused as
  // well, because the page template has a function of its own.
  for (const char* name : {"TOC.html", "toc", "folder/toc.html", "wp-like.html", "blog1.html",
                           "privacy-policy.html", ""}) {
    EXPECT_FALSE(builtin_block_template(name)) << name;
  }
}

// The header values each built-in block must carry; checked on the files present.
TEST(BuiltinTemplates, CarryTheirHeaderValues) {
  struct Case {
    const char* file;
    const char* name;
    const char* group;
    const char* area;
  } cases[] = {
      {"toc.html", "目次 (TOC)", "design", "body"},
      {"nav-menu.html", "サイドバーメニュー", "menu", "body"},
      {"custom-html.html", "カスタムHTML", "design", "body"},
      {"profile.html", "プロフィール", "design", "body"},
      {"article-body.html", "記事本文", "database", "body"},
      {"share-buttons.html", "SNS共有ボタン", "design", "body"},
      {"nav-links.html", "固定ページリンク一覧", "design", "header"},
      {"form-block.html", "お問合せ・アンケートフォーム", "database", "body"},
      {"comments.html", "コメント投稿・表示", "database", "body, footer"},
      {"recent-posts.html", "新着記事一覧", "database", "body"},
      {"content-block.html", "自由テキスト/画像", "design", "any"},
      {"header-content.html", "ヘッダーロゴ・バナー", "design", "header"},
      {"taxonomy.html", "分類（タクソノミー）一覧", "database", "body"},
  };
  // The area is compared as one string, so "body, footer" has to come back with its comma and
  // space.
  for (const auto& c : cases) {
    auto text = builtin_block_template(c.file);
    if (!text) continue;
    // The last argument is the value for a missing marker. No case expects "?", so a template
    // without the header fails here.
    EXPECT_EQ(template_header_value(*text, block_name_marker, "?"), c.name) << c.file;
    EXPECT_EQ(template_header_value(*text, block_group_marker, "?"), c.group) << c.file;
    EXPECT_EQ(template_header_value(*text, allowed_area_marker, "?"), c.area) << c.file;
  }
  if (auto form = builtin_block_template("form-block.html")) {
    // The expected JSON has its keys in alphabetical order, and even the number 101 and the value
    // true are strings.
    EXPECT_EQ(json::write(preset_default_metadata(*form)),
              R"({"field_content_label":"お問い合わせ内容","field_email_label":"メールアドレス",)"
              R"("field_name_label":"お名前","form_id":"101","form_name":"お問い合わせ",)"
              R"("show_email_field":"true"})");
    // The properties keep the order in which the header lists them, so form_id comes first.
    auto properties = creation_properties(*form);
    ASSERT_EQ(properties.size(), 2u);
    EXPECT_EQ(properties[0].key, "form_id");
    EXPECT_EQ(properties[1].label, "表示タイトル");
  }
}

}  // namespace
}  // namespace quorvane::assets
