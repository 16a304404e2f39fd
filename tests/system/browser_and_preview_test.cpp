// The browser opener with a recording xdg-open on PATH, and the preview window
// commands with the headless application.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "dispatch/command_harness.hpp"
#include "store/temp_home.hpp"

namespace quorvane {
namespace {

using testing::call_command;

// An application without windows of its own, like a shell whose web view
// cannot start.
class WindowlessApplication final : public ApplicationHandle {
 public:
  std::string window_label() const override { return "main"; }
  // Events are dropped, since the test using this class looks at nothing but the command's reply.
  void emit(std::string_view, std::string) override {}
  void emit_to(std::string_view, std::string_view, std::string) override {}
  // Runs the work at once on the calling thread, so a command that hands work to the interface
  // thread is not left waiting for an event loop.
  void run_on_interface_thread(std::function<void()> work) override { work(); }
  std::optional<std::string> pick_file(const std::vector<FileFilter>&) override { return {}; }
  void request_exit(int) override {}
};

// Reads in binary so comparisons see the exact bytes. A file that cannot be opened gives an empty
// string, the same as an empty file, so a test that needs to tell them apart must ask the file
// system.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class BrowserOpener : public ::testing::Test {
 protected:
  BrowserOpener() {
    const char* path = std::getenv("PATH");
    // The fake's folder goes in front of the existing search path, so its xdg-open is found before
    // an installed one while other programs can still be found.
    env().set("PATH", std::string(QUORVANE_SOURCE_DIR "/tests/system/fake_xdg_open:") +
                          (path ? path : "/usr/bin:/bin"));
    env().set("FAKE_XDG_OPEN_LOG", log_.string());
    // Starts without a forced exit status; the test for failing launches sets one.
    env().set("FAKE_XDG_OPEN_EXIT", std::nullopt);
  }
  testing::ScopedEnv& env() { return home_.env(); }
  std::string log() const { return read_file(log_); }

  // Builds the arguments with json::write so that quotes and line breaks in an address are
  // escaped. Pasting the text in would produce broken JSON for some of the cases below.
  testing::Answer open(const std::string& url) {
    json::Object arguments{{"url", url}};
    return call_command("open_in_browser", json::write(json::Value(std::move(arguments))));
  }

  // Must stay ahead of log_, whose initializer uses home_.root().
  testing::TempHome home_;
  std::filesystem::path log_ = home_.root() / "xdg-open.log";
};

TEST_F(BrowserOpener, HandsAWebAddressOverAsOneArgument) {
  // The scheme is accepted in any case. The last address holds a command substitution, backticks,
  // a semicolon and both kinds of quote, which a shell would act on; the log must show them
  // unchanged in a single argument.
  const std::string cases[] = {"https://news.team.workers.dev/", "HTTP://example.com/x?a=1&b=2",
                               "https://example.com/a?q=$(touch%20x);`id`|y'\""};
  std::string expected;
  for (const auto& address : cases) {
    auto answer = open(address);
    ASSERT_TRUE(answer.ok) << address << ": " << answer.json;
    EXPECT_TRUE(answer.value().is_null());
    // The log grows with each launch, so the expected text collects all the addresses in order. It
    // is read right after the last answer, which means a command may not answer before the opener
    // has written its line.
    expected += "argc=1\narg=" + address + "\n";
  }
  EXPECT_EQ(log(), expected);
}

TEST_F(BrowserOpener, RefusesEverythingButWebAddresses) {
  const std::string cases[] = {"file:///etc/passwd",
                               "/usr/bin/xterm",
                               "--help",
                               "-https://example.com",
                               "javascript:alert(1)",
                               "mailto:a@example.com",
                               " https://example.com",
                               "https://example.com/a b",
                               "https://example.com/\nsecond",
                               "httpsx://example.com",
                               ""};
  for (const auto& address : cases) {
    auto answer = open(address);
    EXPECT_FALSE(answer.ok) << address;
    EXPECT_EQ(answer.error(), "Only http and https addresses can be opened in the browser");
  }
  // Asks for the file itself, because log() would return an empty string either way. No file means
  // the opener was never started.
  EXPECT_FALSE(std::filesystem::exists(log_));
}

TEST_F(BrowserOpener, ReportsALaunchThatFails) {
  // Makes the fake exit with 3. The error then joins that status with the message the opener
  // printed.
  env().set("FAKE_XDG_OPEN_EXIT", "3");
  auto failed = open("https://example.com/");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.error(),
            "xdg-open failed (exit status: 3): xdg-open: no method available for "
            "opening it");

  // This replaces the whole search path, so no xdg-open is found at all and the system's own error
  // comes back instead of an exit status.
  env().set("PATH", (home_.root() / "empty").string());
  auto missing = open("https://example.com/");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST(PreviewWindow, OpensOnceThenFocusesAndSendsTheDocument) {
  auto application = std::make_shared<HeadlessApplication>();
  auto first = call_command("open_preview_in_browser", R"({"html":"<p>one</p>"})", application);
  ASSERT_TRUE(first.ok) << first.json;
  ASSERT_EQ(application->windows().size(), 1u);
  auto window = application->windows().front();
  EXPECT_EQ(window.label, "preview_window");
  EXPECT_EQ(window.title, "Preview - Quorvane");
  EXPECT_EQ(window.width, 1400);
  EXPECT_EQ(window.height, 900);
  // A new window asks for its content itself.
  EXPECT_TRUE(application->events().empty());

  // The empty document matters too: it must be sent like any other, or the preview would keep
  // showing the old content.
  for (const std::string html : {"<p>two</p>", ""}) {
    json::Object arguments{{"html", html}};
    auto again = call_command("open_preview_in_browser",
                              json::write(json::Value(std::move(arguments))), application);
    ASSERT_TRUE(again.ok) << again.json;
    auto event = application->events().back();
    EXPECT_EQ(event.target, "");
    EXPECT_EQ(event.event, "editor-html-update");
    EXPECT_EQ(json::parse(event.payload_json).value(), json::Value(json::Object{{"html", html}}));
  }
  EXPECT_EQ(application->windows().size(), 1u);
  // Opening the window does not count as a focus, so the two later calls give 2.
  EXPECT_EQ(application->windows().front().focus_count, 2);

  // With the window already open, this command just focuses it. The focus count goes from 2 to 3
  // while the events stay at the two sent by the loop.
  ASSERT_TRUE(call_command("open_preview_window_command", "{}", application).ok);
  EXPECT_EQ(application->windows().front().focus_count, 3);
  EXPECT_EQ(application->events().size(), 2u);
}

TEST(PreviewWindow, TheWindowCommandOpensItsOwnTitleAndPassesOnShellFailures) {
  auto application = std::make_shared<HeadlessApplication>();
  ASSERT_TRUE(call_command("open_preview_window_command", "{}", application).ok);
  EXPECT_EQ(application->windows().front().title, "Preview - Quorvane");

  // The shell's failure to open the window is the answer.
  auto without = std::make_shared<WindowlessApplication>();
  for (const std::string command : {"open_preview_window_command", "open_preview_in_browser"}) {
    auto outcome = std::make_shared<testing::Outcome>();
    CommandCall call{command, json::parse(R"({"html":"x"})").value(), without,
                     testing::recording_reply(outcome)};
    // True here means that the command was found and taken on, not that it succeeded. Its failure
    // arrives through the reply, so wait() has to come before the outcome is read.
    ASSERT_TRUE(dispatch_command(call));
    ASSERT_TRUE(outcome->wait());
    EXPECT_FALSE(outcome->ok());
    EXPECT_EQ(outcome->json_text(), R"("this application cannot open windows")");
  }
}

TEST(PreviewFile, IsWrittenWholeInTheLocalDataFolder) {
  testing::TempHome home;
  // Removes the folder first, so the write succeeds only if the command creates the missing
  // folders itself.
  std::filesystem::remove_all(home.root() / "state");
  const auto file = home.local() / "preview_temp.html";
  ASSERT_TRUE(call_command("write_preview_temp", R"({"html":"<p>日本 long</p>"})").ok);
  EXPECT_EQ(read_file(file), "<p>日本 long</p>");
  // The second document is shorter than the first, so any bytes left over from the old file would
  // show up in the comparison.
  auto replaced = call_command("write_preview_temp", R"({"html":"<p/>"})");
  ASSERT_TRUE(replaced.ok) << replaced.json;
  EXPECT_TRUE(replaced.value().is_null());
  EXPECT_EQ(read_file(file), "<p/>");

  // A file where the folder should be.
  std::filesystem::remove_all(home.root() / "state");
  // The temporary stream closes at the end of this statement, so a plain file is in place of the
  // folder before the command runs.
  std::ofstream(home.root() / "state") << "x";
  auto blocked = call_command("write_preview_temp", R"({"html":"x"})");
  EXPECT_FALSE(blocked.ok);
  EXPECT_FALSE(blocked.error().empty());
}

TEST(CloseQuestion, IsSetWithItsTextsClearedByNullAndRefusedWithoutAText) {
  auto application = std::make_shared<HeadlessApplication>();
  ASSERT_TRUE(call_command("ask_before_closing_window",
                           R"({"question":"Close anyway?","confirmLabel":"Close","cancelLabel":"Cancel"})",
                           application)
                  .ok);
  ASSERT_TRUE(application->close_question());
  EXPECT_EQ(application->close_question()->message, "Close anyway?");
  EXPECT_EQ(application->close_question()->confirm_label, "Close");
  EXPECT_EQ(application->close_question()->cancel_label, "Cancel");

  // A question without a way to answer it would hold the window shut: refused,
  // and the question asked before stays.
  for (const char* arguments :
       {R"({"question":"","confirmLabel":"Close","cancelLabel":"Cancel"})",
        R"({"question":"Close anyway?","confirmLabel":"","cancelLabel":"Cancel"})",
        R"({"question":"Close anyway?","confirmLabel":"Close","cancelLabel":""})"}) {
    EXPECT_FALSE(call_command("ask_before_closing_window", arguments, application).ok) << arguments;
  }
  // Asks after all three refusals, so none of them may have cleared the earlier question.
  EXPECT_TRUE(application->close_question());

  // A null question clears the one that was set. The empty labels are accepted here, although with
  // a question text they would be refused.
  ASSERT_TRUE(call_command("ask_before_closing_window",
                           R"({"question":null,"confirmLabel":"","cancelLabel":""})", application)
                  .ok);
  EXPECT_FALSE(application->close_question());
}

}  // namespace
}  // namespace quorvane
