// The command table against the list of commands the interface relies on
// (command_rows.txt): every name once, its run mode, its argument keys and
// types in reading order and its answer's form.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "main/command_table.hpp"

namespace quorvane {
namespace {

struct ExpectedRow {
  std::string mode;
  std::string arguments;  // "key:type;key:type"
  std::string result;
};

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream stream(text);
  while (std::getline(stream, part, separator)) parts.push_back(part);
  if (!text.empty() && text.back() == separator) parts.emplace_back();
  return parts;
}

std::map<std::string, ExpectedRow> expected_rows() {
  std::ifstream file(QUORVANE_SOURCE_DIR "/tests/dispatch/command_rows.txt");
  EXPECT_TRUE(file.good());
  std::map<std::string, ExpectedRow> rows;
  std::string line;
  while (std::getline(file, line)) {
    if (line.empty() || line.front() == '#') continue;
    auto fields = split(line, '|');
    EXPECT_EQ(fields.size(), 4u) << line;
    if (fields.size() != 4) continue;
    EXPECT_TRUE(rows.emplace(fields[0], ExpectedRow{fields[1], fields[2], fields[3]}).second)
        << "listed twice: " << fields[0];
  }
  return rows;
}

std::string arguments_of(const CommandRow& row) {
  std::string text;
  for (const auto& argument : row.arguments) {
    if (!text.empty()) text += ';';
    text += std::string(argument.key) + ':' + std::string(argument_type_name(argument.type));
  }
  return text;
}

TEST(CommandTable, HoldsEveryCommandOnceWithItsModeArgumentsAndResult) {
  const auto expected = expected_rows();
  ASSERT_EQ(expected.size(), 167u);
  const auto table = command_table();
  ASSERT_EQ(table.size(), 167u);

  std::set<std::string_view> names;
  int synchronous = 0;
  for (const auto& row : table) {
    EXPECT_TRUE(names.insert(row.name).second) << "twice in the table: " << row.name;
    if (row.mode == RunMode::synchronous) ++synchronous;
    auto found = expected.find(std::string(row.name));
    if (found == expected.end()) {
      ADD_FAILURE() << "not an interface command: " << row.name;
      continue;
    }
    EXPECT_EQ(row.mode == RunMode::synchronous ? "sync" : "async", found->second.mode) << row.name;
    EXPECT_EQ(arguments_of(row), found->second.arguments) << row.name;
    EXPECT_EQ(row.result, found->second.result) << row.name;
    EXPECT_NE(row.run, nullptr) << row.name;
    // Each key is read once per call (a text is moved out of the arguments).
    std::set<std::string_view> keys;
    for (const auto& argument : row.arguments) {
      EXPECT_TRUE(keys.insert(argument.key).second) << row.name << " reads twice " << argument.key;
    }
  }
  EXPECT_EQ(synchronous, 71);
  EXPECT_EQ(static_cast<int>(table.size()) - synchronous, 96);
}

TEST(CommandTable, FindsNamesExactlyAndOnlyExactly) {
  for (const auto& row : command_table()) {
    const CommandRow* found = find_command(row.name);
    ASSERT_NE(found, nullptr) << row.name;
    EXPECT_EQ(found->name, row.name);
  }
  for (std::string_view near_miss :
       {"Get_local_projects", "get_local_projects ", " get_local_projects", "get_local_project",
        "get_local_projectss", "GET_LOCAL_PROJECTS", "", "get-local-projects"}) {
    EXPECT_EQ(find_command(near_miss), nullptr) << '"' << near_miss << '"';
  }
}

// The check that keeps the written table in order (the table does not compile
// otherwise): the first row that does not come strictly after the one before.
TEST(CommandTable, OrderCheckFindsTheFirstRowOutOfPlaceOrRepeated) {
  struct Case {
    std::vector<std::string_view> names;
    std::optional<std::size_t> misplaced;
  } cases[] = {
      {{}, std::nullopt},
      {{"only"}, std::nullopt},
      {{"Zeta", "_under", "alpha", "alpha_b", "alphab"}, std::nullopt},  // bytes, not letters
      {{"z", "\xC3\xA9t\xC3\xA9"}, std::nullopt},                        // bytes compared unsigned
      {{"a", "c", "b", "d"}, 2},
      {{"b", "a"}, 1},
      {{"a", "b", "b", "c"}, 2},
      {{"a", "b", "c", "c"}, 3},
  };
  for (const auto& c : cases) {
    std::vector<CommandRow> rows;
    for (auto name : c.names) rows.push_back({name, RunMode::synchronous, "null", {}, nullptr});
    EXPECT_EQ(first_misplaced_row(rows), c.misplaced) << ::testing::PrintToString(c.names);
  }
  EXPECT_EQ(first_misplaced_row(command_table()), std::nullopt);
}

}  // namespace
}  // namespace quorvane
