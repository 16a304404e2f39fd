// config.json: loading, saving and the per-account id maps.

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "config/config.hpp"
#include "config/helpers.hpp"
#include "store/temp_home.hpp"

namespace quorvane::config {
namespace {

using testing::files_starting;
using testing::read_file;
using testing::TempHome;
using testing::write_file;

// The exact text of a default record: maps as empty objects, absent options as null, keys in this
// order. Tests compare it whole, so adding or moving a field in the record means changing it here
// too.
constexpr const char* default_text =
    R"({"access_token":"","d1_db_ids":{},"d1_assets_db_ids":{},"kv_namespace_ids":{},)"
    R"("r2_bucket_names":{},"r2_custom_domains":{},"lang":null,"theme_color":null,)"
    R"("button_radius":null,"font_size":null,"accounts":null,"selected_account_id":null,"email":null})";

class SystemConfig : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return home.roaming() / "config.json"; }
  TempHome home;
};

TEST_F(SystemConfig, MissingFileLoadsTheDefaultAndMakesTheFolder) {
  // With the whole folder gone, the load has to create it again. It does not create the file:
  // reading alone writes no default.
  std::filesystem::remove_all(home.roaming());
  auto config = load_system_config();
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(*config, records::default_config());
  EXPECT_EQ(records::config_to_json(*config), default_text);
  EXPECT_TRUE(std::filesystem::is_directory(home.roaming()));
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(SystemConfig, TextsThatAreNoConfigLoadAsTheDefaultAndStayUntouched) {
  // Two of these are well-formed JSON objects that still do not count as a config. All five load
  // without an error, and the file keeps its bytes because a load never moves or rewrites it.
  const char* texts[] = {"{}", "not json at all", R"({"parent_domain":"a.example"})", "[]", ""};
  for (const char* text : texts) {
    write_file(file(), text);
    auto config = load_system_config();
    ASSERT_TRUE(config) << text;
    EXPECT_EQ(*config, records::default_config()) << text;
    EXPECT_EQ(read_file(file()), text);
    EXPECT_EQ(lookup_config_id(IdMap::d1_db_ids, "acc"), std::nullopt);
  }
}

// Neither a folder in the file's place nor bytes that are not UTF-8 can ever
// read as a record: they load as the default, and the next store keeps them
// aside before it writes, so the person is never stuck with them.
TEST_F(SystemConfig, AFolderOrBytesThatAreNotUtf8LoadAsTheDefaultAndAreKeptAsideByAStore) {
  struct Case {
    const char* name;
    void (*make)(const std::filesystem::path&);
  };
  const Case cases[] = {
      {"folder in the way",
       [](const std::filesystem::path& p) { std::filesystem::create_directory(p); }},
      {"not UTF-8",
       [](const std::filesystem::path& p) { write_file(p, "{\"access_token\":\"\xFF\"}"); }},
  };
  for (const auto& c : cases) {
    // Starting each case from an empty folder makes the count of one kept file below belong to
    // that case alone. It also removes the folder that the first case put in the file's place.
    std::filesystem::remove_all(home.roaming());
    std::filesystem::create_directories(home.roaming());
    c.make(file());
    auto loaded = load_system_config();
    ASSERT_TRUE(loaded) << c.name << ": " << loaded.error();
    EXPECT_EQ(*loaded, records::default_config()) << c.name;
    EXPECT_EQ(lookup_config_id(IdMap::r2_bucket_names, "acc"), std::nullopt);
    auto stored = store_config_id(IdMap::r2_bucket_names, "acc", "bucket");
    ASSERT_TRUE(stored) << c.name << ": " << stored.error();
    EXPECT_EQ(lookup_config_id(IdMap::r2_bucket_names, "acc"), "bucket") << c.name;
    EXPECT_EQ(files_starting(home.roaming(), "config.json.corrupt-").size(), 1u) << c.name;
  }
  // The folder still holds what the last case left, so this is the non-UTF-8 file, kept byte for
  // byte.
  const auto kept = files_starting(home.roaming(), "config.json.corrupt-");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(read_file(kept[0]), "{\"access_token\":\"\xFF\"}");
}

TEST_F(SystemConfig, NoHomeGivesUnknownPath) {
  // Both variables have to go, since the data folder can be derived from either one.
  home.env().set("XDG_DATA_HOME", std::nullopt);
  home.env().set("HOME", std::nullopt);
  auto loaded = load_system_config();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), "unknown path");
  EXPECT_EQ(store_config_id(IdMap::d1_db_ids, "a", "b").error(), "unknown path");
  // A lookup has no way to report an error: an unknown path and an unknown account both answer
  // nullopt.
  EXPECT_EQ(lookup_config_id(IdMap::d1_db_ids, "a"), std::nullopt);
}

TEST_F(SystemConfig, StoreKeepsEverythingElse) {
  // The text leaves out several maps and settings and still loads as a config, so the stores below
  // build on it instead of starting from the default.
  write_file(
      file(),
      R"({"access_token":"loggedIn","d1_db_ids":{"other":"x"},"r2_custom_domains":{"acc":"cdn.example"},)"
      R"("lang":"ja","accounts":[{"id":"acc","name":"A"}],"selected_account_id":"acc","extra":1})");
  ASSERT_TRUE(store_config_id(IdMap::d1_db_ids, "acc", "first"));
  // A second store for the same account replaces the first id, while the entry for "other" in the
  // same map stays.
  ASSERT_TRUE(store_config_id(IdMap::d1_db_ids, "acc", "second"));
  ASSERT_TRUE(store_config_id(IdMap::kv_namespace_ids, "acc", "kv"));
  auto config = load_system_config();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->access_token, "loggedIn");
  EXPECT_EQ(config->d1_db_ids, (records::TextMap{{"acc", "second"}, {"other", "x"}}));
  EXPECT_EQ(config->kv_namespace_ids, (records::TextMap{{"acc", "kv"}}));
  EXPECT_EQ(config->r2_custom_domains, (records::TextMap{{"acc", "cdn.example"}}));
  EXPECT_EQ(config->lang, "ja");
  EXPECT_EQ(config->selected_account_id, "acc");
  ASSERT_TRUE(config->accounts);
  EXPECT_EQ(config->accounts->size(), 1u);
  // A store writes the file anew from the loaded record, so a key the record does not know is
  // lost.
  EXPECT_EQ(read_file(file()).find("extra"), std::string::npos);

  EXPECT_EQ(lookup_config_id(IdMap::d1_db_ids, "acc"), "second");
  // Account ids are compared with their case.
  EXPECT_EQ(lookup_config_id(IdMap::d1_db_ids, "ACC"), std::nullopt);
  EXPECT_EQ(lookup_config_id(IdMap::r2_bucket_names, "acc"), std::nullopt);
  EXPECT_EQ(selected_account_id(), "acc");
}

TEST_F(SystemConfig, StoreOnEmptyObjectWritesTheDefaultWithOneId) {
  write_file(file(), "{}");
  ASSERT_TRUE(store_config_id(IdMap::r2_bucket_names, "acc", "quorvane-assets"));
  // Since the file held "{}", the result is the default plus one id, not the old object with one
  // map added.
  records::Config expected = records::default_config();
  expected.r2_bucket_names["acc"] = "quorvane-assets";
  EXPECT_EQ(read_file(file()), records::config_to_json(expected));
  // What could not be parsed is kept beside the file.
  auto kept = files_starting(home.roaming(), "config.json.corrupt-");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(read_file(kept[0]), "{}");
}

TEST_F(SystemConfig, SaveReplacesAnUnparsableFileButKeepsItAside) {
  write_file(file(), "{broken");
  records::Config config = records::default_config();
  config.email = "me@example.com";
  ASSERT_TRUE(save_system_config(config));
  // The email set above makes this record differ from the default, so a load that fell back to the
  // default would fail here.
  EXPECT_EQ(load_system_config().value(), config);
  auto kept = files_starting(home.roaming(), "config.json.corrupt-");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(read_file(kept[0]), "{broken");
  // A second save over a good file keeps nothing more aside.
  ASSERT_TRUE(save_system_config(config));
  // Still the one file from the first save: a config that parses is replaced without a copy.
  EXPECT_EQ(files_starting(home.roaming(), "config.json.corrupt-").size(), 1u);
}

TEST_F(SystemConfig, AbsentOptionalFieldsAreWrittenAsNull) {
  ASSERT_TRUE(save_system_config(records::default_config()));
  EXPECT_EQ(read_file(file()), default_text);
  EXPECT_EQ(load_system_config().value(), records::default_config());
}

// A store reads the whole file, changes one entry and writes everything back. If two stores
// interleaved, the later write would drop the other's id, so all 200 ids (8 threads with 25 each)
// are looked up afterwards.
TEST_F(SystemConfig, ConcurrentStoresLoseNoId) {
  constexpr int threads = 8;
  constexpr int per_thread = 25;
  std::vector<std::thread> writers;
  for (int t = 0; t < threads; ++t) {
    writers.emplace_back([t] {
      for (int i = 0; i < per_thread; ++i) {
        auto account = "acc" + std::to_string(t) + "_" + std::to_string(i);
        // Spreads the ids over the four maps, so that threads collide within one map and across
        // maps: thread 3 at step 2 gives 5 % 4, map 1.
        auto map = static_cast<IdMap>((t + i) % 4);
        // A failed assertion here returns from the lambda and so ends this one thread; the others
        // go on.
        ASSERT_TRUE(store_config_id(map, account, "id-" + account));
      }
    });
  }
  // All writers must be finished before the lookups, or an id not yet stored would look like a
  // lost one.
  for (auto& writer : writers) writer.join();
  for (int t = 0; t < threads; ++t) {
    for (int i = 0; i < per_thread; ++i) {
      auto account = "acc" + std::to_string(t) + "_" + std::to_string(i);
      EXPECT_EQ(lookup_config_id(static_cast<IdMap>((t + i) % 4), account), "id-" + account);
    }
  }
  EXPECT_TRUE(files_starting(home.roaming(), ".config.json.tmp").empty());
}

}  // namespace
}  // namespace quorvane::config
