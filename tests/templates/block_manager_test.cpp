// Block instances and the block manager's list, across a project database
// and global_assets.db.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "api/articles/commands.hpp"
#include "api/shared/answer_writer.hpp"
#include "store/store_fixture.hpp"

namespace quorvane::api::articles {
namespace {

// Runs the block instance commands on real SQLite files: the project database "site" and
// global_assets.db in the roaming folder. Registering looks the type up in block_types and stores
// the instance in the project under that type's number, so the integrated listing has to bring
// rows of both files together. Every test starts with the types content-block and toc, may add
// more through add_block_type, and then checks the commands' answers or reads the rows back by
// SQL.
class BlockManagerTest : public testing::StoreTest {
 protected:
  void SetUp() override { make_block_types({"content-block", "toc"}); }

  storage::Connection global() { return open(home.roaming() / "global_assets.db"); }

  // Every added type gets the group design and the area body, which the listing is expected to
  // hand back.
  void add_block_type(const std::string& id, const std::string& name, const std::string& html) {
    auto db = global();
    auto insert = db.prepare(
        "INSERT INTO block_types (id, name, html_template, block_group, allowed_area) VALUES "
        "(?1, ?2, ?3, 'design', 'body')");
    ASSERT_TRUE(insert->bind_all(id, name, html));
    ASSERT_TRUE(insert->run());
  }

  // A failed registration is recorded without ending the test, and the empty string returned then
  // fails the caller's comparison too.
  std::string register_block(const std::string& type, const std::string& settings = "{}") {
    auto id = register_new_block_instance_api(context, "site", type, settings);
    EXPECT_TRUE(id) << id.error();
    return id.value_or("");
  }

  // Made while the fixture is constructed, thus before SetUp. Its name is the "site" that the
  // commands are given.
  storage::Connection project = make_project("site");
};

TEST_F(BlockManagerTest, NumbersInstancesFromOneAndReusesTheHighest) {
  EXPECT_EQ(register_block("content-block"), "content-block-1");
  EXPECT_EQ(register_block("content-block"), "content-block-2");
  EXPECT_EQ(register_block("toc"), "toc-1");
  EXPECT_TRUE(delete_block_instance_api(context, "site", "content-block", 2).value());
  // The next number is the highest present plus one. With 2 deleted the highest is 1, so 2 is
  // given again; with 1 deleted the highest is still 2, so 3 follows and the gap stays.
  EXPECT_EQ(register_block("content-block"), "content-block-2");
  EXPECT_TRUE(delete_block_instance_api(context, "site", "content-block", 1).value());
  EXPECT_EQ(register_block("content-block"), "content-block-3");
  // Deleting a number that is not there is no error.
  EXPECT_TRUE(delete_block_instance_api(context, "site", "content-block", 99).value());
}

TEST_F(BlockManagerTest, StoresSettingsUncheckedAndRefusesUnknownTypes) {
  EXPECT_EQ(register_block("toc", "not json"), "toc-1");
  EXPECT_EQ(text(project, "SELECT settings_json FROM block_instances"), "not json");

  auto unknown = register_new_block_instance_api(context, "site", "nope", "{}");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(),
            "Block type 'nope' not found in global_assets.db: Query returned no rows");
  // Only the toc row is there: the refused type left nothing behind.
  EXPECT_EQ(scalar(project, "SELECT COUNT(*) FROM block_instances"), 1);
  // An unknown type is an error on deletion, although an unknown number of a known type is not.
  EXPECT_FALSE(delete_block_instance_api(context, "site", "nope", 1));

  auto no_project = register_new_block_instance_api(context, "other", "toc", "{}");
  ASSERT_FALSE(no_project);
  EXPECT_TRUE(no_project.error().starts_with("Database file not found at: ")) << no_project.error();
}

TEST_F(BlockManagerTest, RefusesToGoPastTheLargestNumber) {
  auto db = global();
  auto toc = block_number(db, "toc");
  // Plants the largest signed 64-bit number as the highest instance, so that highest plus one
  // cannot be represented. The command must fail and leave this single row.
  ASSERT_TRUE(project.execute("INSERT INTO block_instances VALUES (" + std::to_string(toc) +
                              ", 9223372036854775807, '{}')"));
  auto next = register_new_block_instance_api(context, "site", "toc", "{}");
  ASSERT_FALSE(next);
  EXPECT_EQ(scalar(project, "SELECT COUNT(*) FROM block_instances"), 1);
}

TEST_F(BlockManagerTest, ConcurrentRegistrationsGetDistinctNumbers) {
  constexpr int thread_count = 16;
  std::vector<std::string> ids(thread_count);
  std::vector<std::thread> threads;
  for (int index = 0; index < thread_count; ++index) {
    // Each thread uses a context of its own and writes only its own element. The vector has its
    // full size before the first thread starts, so no lock is needed.
    threads.emplace_back([&ids, index] {
      CommandContext own{nullptr, "register_new_block_instance_api"};
      auto id = register_new_block_instance_api(own, "site", "content-block",
                                                "{\"n\":" + std::to_string(index) + "}");
      ids[static_cast<std::size_t>(index)] = id ? *id : "error: " + id.error();
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<std::string> distinct(ids.begin(), ids.end());
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(thread_count));
  // Sixteen distinct ids that include every number from 1 to 16 leave no room for a gap or for an
  // "error: " entry.
  for (int number = 1; number <= thread_count; ++number) {
    EXPECT_TRUE(distinct.contains("content-block-" + std::to_string(number))) << number;
  }
  // Each thread stored different settings, so sixteen distinct values show that no registration
  // overwrote another.
  EXPECT_EQ(scalar(project, "SELECT COUNT(DISTINCT settings_json) FROM block_instances"),
            thread_count);
}

TEST_F(BlockManagerTest, ListsEveryTypeWithItsHeadersAndInstances) {
  // Two presets share the form, and only the first supplies the default metadata. The bar inside
  // its JSON value "1|2" must not be taken for a field separator. In the property list, "a|A"
  // gives a key and a label, while "b" alone serves as both.
  add_block_type("form-block", "Form",
                 "<!-- CREATION_PROPERTY: a|A, b -->\n<!-- BLOCK_PRESET: f-1 | L | form | "
                 "{\"x\": \"1|2\"} -->\n<!-- BLOCK_PRESET: f-2 | L | form | {\"x\": \"2\"} -->\n");
  // This preset ends after its third field, with no JSON part, so its default metadata is expected
  // to be an empty object.
  add_block_type("x", "X", "<!-- BLOCK_PRESET: p | L | k -->\n");
  register_block("toc");
  register_block("x");
  register_block("x");

  auto list = get_block_manager_integrated_data_api(context, "site");
  ASSERT_TRUE(list) << list.error();
  // The entries follow the order in which the types were stored, not the alphabet: content-block,
  // toc, form-block, x. That is why toc's instance is looked for at index 1.
  ASSERT_EQ(list->size(), 4u);
  EXPECT_EQ(answers::answer_json((*list)[0]),
            R"({"id":"content-block","label":"content-block","group":"design","allowed_area":)"
            R"("any","default_metadata":{},"creation_properties":[],"instances":[]})");
  EXPECT_EQ((*list)[1].instances, (std::vector<std::int64_t>{1}));
  EXPECT_EQ(answers::answer_json((*list)[2]),
            R"({"id":"form-block","label":"Form","group":"design","allowed_area":"body",)"
            R"("default_metadata":{"x":"1|2"},"creation_properties":[{"key":"a","label":"A",)"
            R"("value":""},{"key":"b","label":"b","value":""}],"instances":[]})");
  // Type x is listed with a userblock- prefix and a symbol before its label, while content-block
  // and form-block keep their plain ids and labels.
  EXPECT_EQ((*list)[3].id, "userblock-x");
  EXPECT_EQ((*list)[3].label, "\U0001F6E0\uFE0F X");
  EXPECT_EQ(json::write((*list)[3].default_metadata), "{}");
  EXPECT_EQ((*list)[3].instances, (std::vector<std::int64_t>{1, 2}));
}

TEST_F(BlockManagerTest, ListingNeedsTheBlockTypesTable) {
  auto db = global();
  // The listing passes the database's message on as it is, whereas registration puts it behind its
  // own "not found" text.
  ASSERT_TRUE(db.execute("DROP TABLE block_types"));
  auto list = get_block_manager_integrated_data_api(context, "site");
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error(), "no such table: block_types");
  auto registered = register_new_block_instance_api(context, "site", "toc", "{}");
  ASSERT_FALSE(registered);
  EXPECT_EQ(registered.error(),
            "Block type 'toc' not found in global_assets.db: no such table: block_types");
}

// Every listing of block types or instances reads to the end or fails: a
// failing step is not the end of the rows.
TEST_F(BlockManagerTest, ListingsFailWhenAReadFailsPartWay) {
  add_block_type("x", "X", "<p>");
  register_block("toc");
  register_block("x");
  auto store = global();
  // Turns a success into an empty string, so that one comparison covers both outcomes.
  auto error_of = [](const auto& answer) { return answer ? std::string() : answer.error(); };
  auto manager = [&] { return error_of(get_block_manager_integrated_data_api(context, "site")); };
  auto layout_blocks = [&] { return error_of(get_editor_layout_blocks_api(context)); };
  auto ids = [&] { return error_of(get_custom_blocks(context)); };
  // Proves that the listing reads well before anything is broken, so the later errors come from
  // break_row alone.
  ASSERT_EQ(manager(), "");

  break_row(project, "block_instances", "block_id,instance_number,settings_json",
            "instance_number");
  EXPECT_EQ(manager(), "malformed JSON");
  EXPECT_EQ(ids(), "");  // the store alone still reads
  // break_row left a view under the table's name and the real rows in block_instances_rows. The
  // view must go first to free the name; after the rename, the failures below can only come from
  // block_types.
  ASSERT_TRUE(project.execute("DROP VIEW block_instances"));
  ASSERT_TRUE(project.execute("ALTER TABLE block_instances_rows RENAME TO block_instances"));

  break_row(store, "block_types", "block_id,id,name,html_template,block_group,allowed_area", "id");
  EXPECT_EQ(manager(), "malformed JSON");
  EXPECT_EQ(layout_blocks(), "malformed JSON");
  EXPECT_EQ(ids(), "malformed JSON");
}

}  // namespace
}  // namespace quorvane::api::articles
