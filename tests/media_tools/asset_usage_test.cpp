// Whether an image is in use, as every reader decides it: each way a page can
// name an image, for each kind of image (with size variants, or published as
// its original), through the commands as the interface calls them. A used
// image is never listed as unused, cleaned up, deleted, reported orphaned,
// repaired away or left out of the publish and its upload; an unused one still
// is listed, deleted and cleaned up.

#include <gtest/gtest.h>
#include <zlib.h>

#include <map>
#include <set>

#include "media_tools/media_tools_fixture.hpp"
#include "storage/template_store_schema.hpp"

namespace quorvane::testing {
namespace {

// Stores one image for each way a page can name one, plus two that stay unused, makes the
// references through the interface's commands, and then asks each reader in turn whether it sees
// them. The single test runs once for each ImageKind. A map from Reference to Image joins the
// parts: add_image supplies its images, make_references turns it into articles, blocks and a site
// layout, and the checks walk it, with owner_of and article_of telling them whom to ask. The order
// counts: what the saves left is checked before the repair, and deletions come last.
enum class ImageKind { variants, gif, svg, avif, too_large };

// The map in the test is sorted by these values, so make_references also makes the references in
// this order.
enum class Reference {
  body,
  // The article's thumbnail_source, in an article whose content names no image.
  thumbnail,
  block_setting,
  block_registration,  // a new instance of a block, registered with its settings
  // The header_logo of the site's layout.
  site_layout,
  // The header_image of a layout saved for one article by its own command.
  article_layout,
  layout_editor,  // a block of an article's own layout, saved with the article
  site_background,
  favicon
};

// Has to name every value of Reference: the test stores an image only for what is listed here, and
// make_references reads the three site values with at(), which throws when one is absent.
constexpr Reference all_references[] = {Reference::body,          Reference::thumbnail,
                                        Reference::block_setting, Reference::block_registration,
                                        Reference::site_layout,   Reference::article_layout,
                                        Reference::layout_editor, Reference::site_background,
                                        Reference::favicon};

// Names the reference in failure messages, since the checks run in loops and would otherwise not
// tell which one failed.
std::string reference_name(Reference reference) {
  switch (reference) {
    case Reference::body:
      return "body";
    case Reference::thumbnail:
      return "thumbnail";
    case Reference::block_setting:
      return "block setting";
    case Reference::block_registration:
      return "block registration";
    case Reference::site_layout:
      return "site layout";
    case Reference::article_layout:
      return "article layout";
    case Reference::layout_editor:
      return "layout editor";
    case Reference::site_background:
      return "site background";
    case Reference::favicon:
      // Leaves the switch for the return below it, so every path returns a value without a default
      // that would keep a compiler from warning about a new enumerator.
      break;
  }
  return "favicon";
}

// The article, or -1 for the site, whose pages the reference belongs to.
std::int64_t owner_of(Reference reference, std::int64_t article) {
  switch (reference) {
    case Reference::body:
    case Reference::thumbnail:
    case Reference::article_layout:
    case Reference::layout_editor:
      return article;
    // Block instances belong to the site as well, not to the article being edited, so both block
    // references end up here with the layout, background and favicon.
    default:
      return -1;
  }
}

// The audit lists these references (a thumbnail with the article's images).
bool audited(Reference reference) {
  // The two left out are still checked against the audit's orphans and leftovers. Only their
  // presence in its lists is not expected.
  return reference != Reference::site_layout && reference != Reference::article_layout;
}

// Builds one PNG chunk: the length of the data, the type, the data and a checksum. The length
// counts the data alone, so IEND with no data has length 0.
std::string png_chunk(std::string_view type, const std::string& data) {
  std::string chunk;
  const auto length = static_cast<std::uint32_t>(data.size());
  // PNG numbers are written with the highest byte first: a length of 13 gives the bytes 0, 0, 0,
  // 13.
  for (int shift = 24; shift >= 0; shift -= 8) chunk += static_cast<char>((length >> shift) & 0xff);
  const std::string body = std::string(type) + data;
  chunk += body;
  // The checksum covers the type and the data but not the length, which is why those two are
  // joined first.
  const auto crc = static_cast<std::uint32_t>(
      ::crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
  for (int shift = 24; shift >= 0; shift -= 8) chunk += static_cast<char>((crc >> shift) & 0xff);
  return chunk;
}

// A PNG whose header claims more pixels than variants are made for; no
// pixel is ever read from it.
std::string oversized_png(int seed) {
  std::string header;
  // The seed goes into the width, so each image has its own bytes and hash: seed 1 claims 20001 by
  // 20000, about 400 million pixels.
  for (const std::uint32_t side : {20000u + static_cast<std::uint32_t>(seed), 20000u})
    for (int shift = 24; shift >= 0; shift -= 8)
      header += static_cast<char>((side >> shift) & 0xff);
  // The length is given because the text holds zero bytes, at which a plain C string would end.
  // With the two sides this makes the 13 bytes of an IHDR.
  header += std::string("\x08\x02\x00\x00\x00", 5);
  // Signature, header and end, with no image data between them: enough to read the size from, but
  // nothing to decode.
  return std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", header) + png_chunk("IEND", "");
}

// Both names of a stored image are kept, because some references and readers use the bare hash and
// others the file name.
struct Image {
  std::string hash;
  std::string file;  // the original's stored name
};

// Every image of one run is of the same kind, taken from GetParam(), so a failure points to a kind
// by the test's name.
class AssetUsageTest : public MediaToolsTest, public ::testing::WithParamInterface<ImageKind> {
 protected:
  AssetUsageTest() {
    exec("UPDATE projects SET project_id = 1");
    auto global = storage::Connection::open(home.roaming() / "global_assets.db").value();
    EXPECT_TRUE(storage::create_template_store_tables(global));
    // These are the two types make_references uses: gallery for the saved block and the one in an
    // article's own layout, banner for the newly registered instance.
    EXPECT_TRUE(global.execute(
        "INSERT INTO block_types (id, name, html_template, block_group, allowed_area) VALUES "
        "('gallery', 'Gallery', '', 'design', 'any'), ('banner', 'Banner', '', 'design', 'any')"));
  }

  // An original of this test's kind, stored as an import stores it.
  Image add_image(int seed) {
    std::string bytes;
    // Holds for the two kinds stored as PNG, the ordinary one and the oversized one. The other
    // kinds set their own format below.
    std::int32_t format = media::target_format::png;
    switch (GetParam()) {
      case ImageKind::variants:
        bytes = png_bytes(400, 300, seed);
        break;
      case ImageKind::gif:
        // The length of 14 keeps the zero bytes. The seed follows the closing semicolon, so it
        // changes the hash without touching the image.
        bytes = std::string("GIF89a\x01\x00\x01\x00\x00\x00\x00;", 14) + std::to_string(seed);
        format = media::target_format::gif;
        break;
      case ImageKind::svg:
        // The seed sets the width, so the drawings differ in content and therefore in hash.
        bytes = R"(<svg xmlns="http://www.w3.org/2000/svg" width=")" + std::to_string(seed + 1) +
                R"(" height="1"/>)";
        format = media::target_format::svg;
        break;
      case ImageKind::avif:
        // The literal is split after \x1c because the f of ftyp is a hexadecimal digit and would
        // be read as part of the escape. The 28 bytes match the length that the first four of them
        // state, and the seed comes after that box.
        bytes = std::string(
                    "\0\0\0\x1c"
                    "ftypavif\0\0\0\0avifmif1miaf",
                    28) +
                std::to_string(seed);
        format = media::target_format::avif;
        break;
      case ImageKind::too_large:
        bytes = oversized_png(seed);
        break;
    }
    // The hash is taken from the finished bytes, seed included. Two images with equal bytes would
    // share a hash and a file, and the test could no longer tell them apart.
    const std::string hash = media::compute_asset_hash(bytes);
    const std::string file = media::original_asset_file_name(hash, format);
    write_file(media_folder() / file, bytes);
    exec("INSERT INTO assets_dictionary (asset_hash, target_format, created_at) VALUES ('" + hash +
         "', " + std::to_string(format) + ", 1000)");
    return {hash, file};
  }

  // For commands that must succeed. A failure ends only this helper: the caller goes on, so later
  // checks may fail as a consequence.
  void ok(const std::string& command, const std::string& arguments) {
    const Answer answer = call(command, arguments);
    ASSERT_TRUE(answer.ok) << command << " " << arguments << ": " << answer.error();
  }

  // Saves an article as the editor does. An empty thumbnail or a null layout leaves its fields out
  // of the request altogether instead of sending them empty, and use_custom_layout is sent only
  // together with a layout.
  void save_post(std::int64_t id, const std::string& content, const std::string& thumbnail,
                 json::Value layout = {}) {
    json::Object article{{"id", id},
                         {"slug", "post-" + std::to_string(id)},
                         {"title", "Post " + std::to_string(id)},
                         {"content", content},
                         {"article_type", 1},
                         {"date", "2024-05-01"},
                         {"status", 1}};
    if (!thumbnail.empty()) article.emplace("thumbnail_source", thumbnail);
    if (!layout.is_null()) {
      article.emplace("use_custom_layout", 1);
      article.emplace("layout", std::move(layout));
    }
    json::Object arguments{{"projectName", "site"}, {"article", json::Value(std::move(article))}};
    ok("save_article_and_assets_api", json::write(json::Value(std::move(arguments))));
  }

  // Each reference made the way the interface makes it.
  void make_references(const std::map<Reference, Image>& used, std::int64_t article) {
    // Each article carries one reference only. With article 10 the body is in 10, the thumbnail in
    // 11, the article layout in 12 and the layout editor's block in 13, and article_of must follow
    // the same offsets.
    for (const auto& [reference, image] : used) {
      switch (reference) {
        case Reference::body:
          save_post(article, R"(<p>Look.</p><img data-hash=")" + image.hash + R"(" alt="">)", "");
          break;
        case Reference::thumbnail:
          save_post(article + 1, "<p>Only a thumbnail.</p>", image.file);
          break;
        case Reference::block_setting:
          // The settings travel as JSON inside a JSON string, so the inner text is written once
          // more to have its quotes escaped.
          ok("save_block_instance_api",
             R"({"projectName":"site","blockType":"gallery","instanceNumber":1,"settingsJson":)" +
                 json::write(json::Value(R"({"image":")" + image.file + R"("})")) + "}");
          break;
        case Reference::block_registration:
          // Here the image is named by its bare hash, where the block setting above used the file
          // name. Both spellings must count as use.
          ok("register_new_block_instance_api",
             R"({"projectName":"site","blockType":"banner","settingsJson":)" +
                 json::write(json::Value(R"({"image":")" + image.hash + R"("})")) + "}");
          break;
        case Reference::article_layout:
          // The article is saved first without a layout, and the layout then arrives by its own
          // command with the image as a path below /assets/media/.
          save_post(article + 2, "<p>Own layout.</p>", "");
          ok("save_article_layout_api",
             R"({"projectName":"site","articleId":)" + std::to_string(article + 2) +
                 R"(,"layoutsJson":)" +
                 json::write(
                     json::Value(R"({"header_image":"/assets/media/)" + image.file + R"("})")) +
                 "}");
          break;
        case Reference::layout_editor: {
          // The image is named only in the block's metadata, not in the article's content, so a
          // reader that looked at the content alone would miss it.
          json::Object block{{"id", "gallery-2"},
                             {"visible", true},
                             {"metadata", json::Object{{"image", image.hash}}}};
          save_post(article + 3, "<p>Own block.</p>", "",
                    json::Object{{"columns", json::Array()},
                                 {"blocks", json::Array{json::Value(std::move(block))}}});
          break;
        }
        default:
          break;  // the site layout below
      }
    }
    // The three references of the site go into one saved layout, each spelled differently: a path,
    // a bare hash and a file name.
    json::Object layout{{"columns", json::Array()},
                        {"header_logo", "/assets/media/" + used.at(Reference::site_layout).file},
                        {"bg_image", used.at(Reference::site_background).hash},
                        {"favicon", used.at(Reference::favicon).file}};
    json::Object arguments{{"projectName", "site"},
                           {"layoutJson", json::write(json::Value(std::move(layout)))}};
    ok("update_project_layout_api", json::write(json::Value(std::move(arguments))));
  }

  // Repeats the offsets of make_references. For the site's references the result does not matter,
  // because owner_of replaces it with -1.
  std::int64_t article_of(Reference reference, std::int64_t article) const {
    if (reference == Reference::thumbnail) return article + 1;
    if (reference == Reference::article_layout) return article + 2;
    if (reference == Reference::layout_editor) return article + 3;
    return article;
  }

  // Elements that are not strings are skipped, not reported.
  static std::set<std::string> strings(const json::Value& array) {
    std::set<std::string> out;
    for (const json::Value& item : array.as_array())
      if (item.is_string()) out.insert(item.as_string());
    return out;
  }

  // Collects one field from every element of a command's answer. As a set it drops order and
  // duplicates, so an image listed once for each of its sizes counts once.
  std::set<std::string> members(const std::string& command, const std::string& arguments,
                                const char* key) {
    const Answer answer = call(command, arguments);
    EXPECT_TRUE(answer.ok) << command << ": " << answer.error();
    std::set<std::string> out;
    // The function returns a value, so a fatal ASSERT is not possible. A failure is recorded above
    // and an empty set returned, without reading a result that is not there.
    if (!answer.ok) return out;
    for (const json::Value& item : answer.value().as_array())
      out.insert(item.find(key)->as_string());
    return out;
  }

  // The hashes of the audit's entries that are not in order, and of its orphans.
  static std::set<std::string> audit_problems(const json::Value& report) {
    // The status in the Worker is left out, because this fixture sets up no Worker list to compare
    // with.
    std::set<std::string> out;
    for (const char* list : {"body_images", "block_images", "bg_images", "favicon"})
      for (const json::Value& entry : report.find(list)->as_array())
        if (entry.find("db_status")->as_string() != "registered" ||
            entry.find("file_status")->as_string() != "exists")
          out.insert(entry.find("hash")->as_string());
    for (const json::Value& orphan : report.find("db_orphans")->as_array())
      out.insert(orphan.find("hash")->as_string());
    return out;
  }

  // Every hash the audit lists, whether in order or not, so it answers whether a reference was
  // seen at all.
  static std::set<std::string> audited_hashes(const json::Value& report) {
    std::set<std::string> out;
    for (const char* list : {"body_images", "block_images", "bg_images", "favicon"})
      for (const json::Value& entry : report.find(list)->as_array())
        out.insert(entry.find("hash")->as_string());
    return out;
  }

  // The files each hash publishes, as the publish's build data names them.
  std::map<std::string, std::set<std::string>> published() {
    // Asked as a publish asks, so the checks see the rows a publish would work from.
    const Answer answer =
        call("get_project_build_data_api", R"({"projectName":"site","forPublish":true})");
    EXPECT_TRUE(answer.ok) << answer.error();
    std::map<std::string, std::set<std::string>> files;
    if (!answer.ok) return files;
    for (const json::Value& row : answer.value().find("project_assets")->as_array()) {
      const std::string hash = row.find("asset_hash")->as_string();
      // A row may carry its own file name. One without it stands for a variant, whose name follows
      // from the hash and the size. Several rows of one hash are gathered in one set.
      const json::Value* own = row.find("file_name");
      files[hash].insert(own ? own->as_string()
                             : media::variant_asset_file_name(
                                   hash, static_cast<std::int32_t>(
                                             row.find("size")->as_number().as_i64().value())));
    }
    return files;
  }
  // The publish names and places every file a used image publishes, and the
  // media difference uploads each of them.
  void expect_published(const std::map<Reference, Image>& used, bool kept) {
    // Both answers are fetched once and then compared with each image. With kept set, the image
    // must be published as its original and nothing else.
    const auto files = published();
    const Answer diff = call("get_media_diff_api", R"({"projectName":"site"})");
    ASSERT_TRUE(diff.ok) << diff.error();
    std::set<std::string> to_copy;
    for (const json::Value& entry : diff.value().find("to_copy")->as_array())
      to_copy.insert(entry.find("name")->as_string());
    for (const auto& [reference, image] : used) {
      SCOPED_TRACE(reference_name(reference));
      EXPECT_TRUE(files.contains(image.hash)) << "left out of the build data";
      // The failure is already recorded, and at() would throw on the absent hash and hide the
      // results for the other images.
      if (!files.contains(image.hash)) continue;
      for (const std::string& name : files.at(image.hash)) {
        EXPECT_TRUE(fs::exists(build_media_folder() / name)) << name;
        EXPECT_TRUE(to_copy.contains(name)) << name;
      }
      // An exact comparison, so a variant published beside the original would fail as well.
      if (kept) EXPECT_EQ(files.at(image.hash), std::set<std::string>{image.file});
    }
  }
};

TEST_P(AssetUsageTest, EveryReaderKeepsWhatAPageUsesAndLetsTheRestGo) {
  constexpr std::int64_t article = 10;
  std::map<Reference, Image> used;
  int seed = 1;
  // Every image gets its own seed and is named by one reference only, so no reader can find it in
  // use by way of another.
  for (const Reference reference : all_references) used.emplace(reference, add_image(seed++));
  const Image deleted = add_image(seed++);  // unused, removed by "delete all unused"
  const Image cleaned = add_image(seed++);  // unused, removed by the clean-up
  make_references(used, article);
  // All kinds but the ordinary PNG are published as their original.
  const bool kept = GetParam() != ImageKind::variants;

  // The unused listing names exactly the two unused images.
  EXPECT_EQ(members("get_unused_media_assets_api", R"({"projectName":"site"})", "file_name"),
            (std::set<std::string>{deleted.file, cleaned.file}));

  for (const auto& [reference, image] : used) {
    SCOPED_TRACE(reference_name(reference));
    // For the thumbnail this gives article 11, for the favicon -1, the site.
    const std::int64_t owner = owner_of(reference, article_of(reference, article));
    // Asset status and resolved assets of the page's owner.
    EXPECT_TRUE(members("get_article_assets_status_api",
                        R"({"projectName":"site","articleId":)" + std::to_string(owner) + "}",
                        "asset_hash")
                    .contains(image.hash));
    if (owner == -1) {
      // The site's answer is an object with the file names as keys, while an article's answer
      // below is an array whose elements hold a file_name.
      const Answer resolved = call("get_project_resolved_assets_api", R"({"projectName":"site"})");
      ASSERT_TRUE(resolved.ok) << resolved.error();
      EXPECT_NE(resolved.value().find(image.file), nullptr);
    } else {
      EXPECT_TRUE(members("get_article_resolved_assets_api",
                          R"({"projectName":"site","articleId":)" + std::to_string(owner) + "}",
                          "file_name")
                      .contains(image.file));
    }
    // A single deletion is refused and removes nothing.
    const Answer refused =
        call("delete_media_file_api", R"({"name":"site","fileName":")" + image.file + R"("})");
    // Checked for every reference in turn, so one that the deletion overlooked would show here as
    // a removed file.
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(refused.error().starts_with("ERR_ASSET_IN_USE:")) << refused.error();
    EXPECT_TRUE(fs::exists(media_folder() / image.file));
  }

  // Published as the saves left them: a repair is no step of a publish.
  expect_published(used, kept);

  // The audit: the saves left every audited reference in order, no used image
  // is orphaned or a leftover, and after the repair all is still in order.
  const json::Value report = audit();
  // Audited before any repair, so the saves alone must have left rows and files complete.
  EXPECT_EQ(audit_problems(report), std::set<std::string>());
  const std::set<std::string> orphan_files = strings(*report.find("file_orphans"));
  for (const json::Value& orphan : report.find("db_orphans")->as_array())
    EXPECT_EQ(orphan.find("hash")->as_string(), "") << "orphaned: " << json::write(orphan);
  for (const auto& [reference, image] : used) {
    SCOPED_TRACE(reference_name(reference));
    EXPECT_FALSE(orphan_files.contains(image.file));
    if (audited(reference)) EXPECT_TRUE(audited_hashes(report).contains(image.hash));
  }
  // The report holds nothing wrong with a used image, so the repair has to leave all of them as
  // they were, which the second audit and the second look at the publish confirm.
  const Answer repaired_answer = repair(report);
  ASSERT_TRUE(repaired_answer.ok) << repaired_answer.error();
  const json::Value repaired = audit();
  EXPECT_EQ(audit_problems(repaired), std::set<std::string>());
  expect_published(used, kept);

  // "Delete all unused" removes the listed image; the clean-up then removes
  // the files of the other and nothing else.
  ok("delete_media_file_api", R"({"name":"site","fileName":")" + deleted.file + R"("})");
  EXPECT_FALSE(fs::exists(media_folder() / deleted.file));
  // Comes after the single deletion, because the clean-up takes every unused file and would have
  // left nothing for that command to remove.
  const Answer cleanup = call("cleanup_unused_media_files_api", R"({"projectName":"site"})");
  ASSERT_TRUE(cleanup.ok) << cleanup.error();
  // The answer names what was removed: exactly the one unused image still left.
  EXPECT_EQ(strings(cleanup.value()), std::set<std::string>{cleaned.file});
  for (const auto& [reference, image] : used)
    EXPECT_TRUE(fs::exists(media_folder() / image.file)) << reference_name(reference);
}

// Each kind becomes a test of its own. GoogleTest needs suffixes that are unique and made of
// letters and digits, so the values are turned into names here.
INSTANTIATE_TEST_SUITE_P(ImageKinds, AssetUsageTest,
                         ::testing::Values(ImageKind::variants, ImageKind::gif, ImageKind::svg,
                                           ImageKind::avif, ImageKind::too_large),
                         [](const ::testing::TestParamInfo<ImageKind>& info) {
                           switch (info.param) {
                             case ImageKind::variants:
                               return std::string("Variants");
                             case ImageKind::gif:
                               return std::string("Gif");
                             case ImageKind::svg:
                               return std::string("Svg");
                             case ImageKind::avif:
                               return std::string("Avif");
                             case ImageKind::too_large:
                               break;
                           }
                           return std::string("TooLarge");
                         });

}  // namespace
}  // namespace quorvane::testing
