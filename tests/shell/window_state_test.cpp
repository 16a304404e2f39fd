/*
 * Checks the text form of saved window states and the file that holds it. One sample with
 * different numbers in its members goes through formatting, parsing and the file, so a lost or
 * swapped member shows up as a difference. Damaged input is expected to give fewer entries or
 * none.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/shell/window_state.hpp"

using namespace quorvane::shell;

namespace {

// The members visible, decorated and fullscreen keep their defaults, which the expected text below
// shows as true, true and false.
WindowState sample() {
  WindowState s;
  s.width = 1000;
  s.height = 700;
  s.x = -40;
  s.y = 30;
  s.prev_x = 12;
  s.prev_y = 34;
  s.maximized = true;
  return s;
}

TEST(WindowStateTest, WritesTheIndentedFormInKeyOrder) {
  const std::string expected =
      "{\n"
      "  \"main\": {\n"
      "    \"width\": 1000,\n"
      "    \"height\": 700,\n"
      "    \"x\": -40,\n"
      "    \"y\": 30,\n"
      "    \"prev_x\": 12,\n"
      "    \"prev_y\": 34,\n"
      "    \"maximized\": true,\n"
      "    \"visible\": true,\n"
      "    \"decorated\": true,\n"
      "    \"fullscreen\": false\n"
      "  }\n"
      "}";
  EXPECT_EQ(format_window_states({{"main", sample()}}), expected);
}

TEST(WindowStateTest, ReadsBackWhatItWrites) {
  // The second entry sets only its first two members, so defaults have to survive the round trip
  // too.
  WindowStates states{{"main", sample()}, {"preview_window", WindowState{1400, 900}}};
  EXPECT_EQ(parse_window_states(format_window_states(states)), states);
  // Compact text and members in any order read the same.
  EXPECT_EQ(parse_window_states(
                R"({"main":{"fullscreen":false,"decorated":true,"visible":true,"maximized":true,)"
                R"("prev_y":34,"prev_x":12,"y":30,"x":-40,"height":700,"width":1000}})"),
            (WindowStates{{"main", sample()}}));
}

TEST(WindowStateTest, DamagedTextGivesNoEntries) {
  EXPECT_TRUE(parse_window_states("").empty());
  EXPECT_TRUE(parse_window_states("{\"main\": {\"width\": 10,").empty());
  EXPECT_TRUE(parse_window_states("[1, 2]").empty());
  EXPECT_TRUE(parse_window_states("{} trailing").empty());
}

TEST(WindowStateTest, SkipsEntriesWithValuesOfTheWrongKind) {
  std::string good = format_window_states({{"main", sample()}});
  good = good.substr(1, good.size() - 2);  // the member "main": {...} alone
  // The negative width, the missing members and the array each cost only their own entry. The good
  // entry comes last, so the parser has to get past all three to reach it.
  const auto states = parse_window_states(
      R"({"bad": {"width": -1, "height": 700, "x": 0, "y": 0, "prev_x": 0, "prev_y": 0,)"
      R"( "maximized": false, "visible": true, "decorated": true, "fullscreen": false},)"
      R"( "partial": {"width": 5}, "other": [1, {"a": 2}],)" +
      good + "}");
  EXPECT_EQ(states, (WindowStates{{"main", sample()}}));
}

TEST(WindowStateTest, WritesTheFileWhole) {
  const auto folder = std::filesystem::temp_directory_path() /
                      ("qv-window-state-" + std::to_string(::getpid())) / "com.quorvane.app";
  // Neither the folder nor its parent exists after this, so the write has to create both.
  std::filesystem::remove_all(folder.parent_path());
  const auto file = folder / window_state_file_name;
  ASSERT_TRUE(write_window_states(file, {{"main", sample()}}));
  EXPECT_EQ(read_window_states(file), (WindowStates{{"main", sample()}}));
  // A write that succeeded must leave no temporary file beside the target.
  EXPECT_FALSE(std::filesystem::exists(file.string() + ".tmp"));
  EXPECT_TRUE(read_window_states(folder / "missing.json").empty());
  std::filesystem::remove_all(folder.parent_path());
}

}  // namespace
