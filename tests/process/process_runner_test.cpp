/*
 * Starts real child processes and checks what comes back: output, input, exit status, environment,
 * lifetime, and the commands built for wrangler. Most tests fill a ChildCommand, by hand or
 * through shell() or wrangler_command(), pass it to run() or run_child(), and compare the
 * ChildOutcome. Variables are changed in this program's own environment, which children inherit
 * and wrangler_command() reads, so they must be set before the command is built or started. That
 * environment is shared by the whole process, so these tests cannot run side by side in threads.
 * The lifetime tests start this same binary again and talk to it through files in a temporary
 * folder.
 */
#include "platform/process/process_runner.hpp"
#include "platform/process/wrangler_command.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string_view>
#include <thread>

#include "fakes/fake_npx_log.hpp"
#include "platform/process/tool_places.hpp"

namespace quorvane::process {
namespace {

namespace fs = std::filesystem;

// Sets (or, with nullopt, removes) one variable for the length of a test.
class ScopedVariable {
 public:
  // An empty string and nullopt differ here: the first leaves the variable present but empty, the
  // second takes it out of the environment.
  ScopedVariable(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    // The old value is copied into a string before setenv runs, because the pointer from getenv
    // may stop being valid once the variable changes.
    if (const char* old = std::getenv(name_.c_str())) previous_ = old;
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  // Puts back the value found at construction. Two objects for one variable nest correctly because
  // locals are destroyed in reverse order: the later one restores the earlier one's value, then
  // the earlier one restores the original.
  ~ScopedVariable() {
    if (previous_) {
      ::setenv(name_.c_str(), previous_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  // Stays nullopt when the variable did not exist before, so the destructor removes it instead of
  // leaving it empty.
  std::optional<std::string> previous_;
};

// Owns a fresh folder for one test and deletes it with its contents at the end of the scope.
// Anything that uses the folder, such as a variable naming it, should be declared after it so that
// it is destroyed first.
class TemporaryFolder {
 public:
  TemporaryFolder() {
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer of its own
    // rather than a literal.
    std::string pattern = (fs::temp_directory_path() / "qv-process-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TemporaryFolder() {
    // The error_code overload keeps a failed removal from throwing out of a destructor. remove_all
    // deletes symbolic links themselves and does not follow them, so a link to another folder does
    // not empty that folder.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// For tests that expect the child to start. A failure to start is recorded but does not stop the
// test, which goes on with an empty outcome; a child that starts and exits with an error is not a
// failure here. error() is evaluated only when the expectation fails, which matters because an
// outcome with a value has no error to read.
ChildOutcome run(const ChildCommand& command) {
  auto outcome = run_child(command);
  EXPECT_TRUE(outcome.has_value()) << outcome.error();
  return outcome.value_or(ChildOutcome{});
}

// The value a command sets for `name` in its child's environment (the last one
// wins, as in the child).
std::optional<std::string> environment_value(const ChildCommand& command, std::string_view name) {
  // nullopt means only that the command sets nothing itself; the child may still inherit a value
  // from this program.
  std::optional<std::string> found;
  for (const auto& [key, value] : command.environment)
    if (key == name) found = value;
  return found;
}

// The script is the argument after -c, so arguments a caller appends later become $0, $1 and so on
// inside it.
ChildCommand shell(std::string script) {
  return ChildCommand{.program = "sh", .arguments = {"-c", std::move(script)}};
}

// A trailing newline does not add an empty last line: "a\nb\n" and "a\nb" both give two lines, and
// empty text gives none.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// This is 10485760, the same number written out in the shell script of the first test below;
// change both together. It is far beyond the usual 64 KiB of a Linux pipe.
constexpr std::size_t ten_megabytes = 10 * 1024 * 1024;

// A runner that deadlocks would hang the whole test run: an alarm ends the
// test program instead, which reports the test as failed.
class Deadline {
 public:
  // A process has a single alarm, so two Deadlines must not overlap: the second would replace the
  // first, and the end of either would cancel both. The 60 seconds cover the whole scope, not each
  // child in it.
  Deadline() { ::alarm(60); }
  ~Deadline() { ::alarm(0); }
};

TEST(ChildPipes, BothOutputsFilledBeyondThePipeBuffersDoNotBlock) {
  Deadline deadline;
  // Standard error first: a runner reading standard output to its end first
  // would wait forever on a child blocked writing standard error.
  auto outcome = run(
      shell("head -c 10485760 /dev/zero | tr '\\0' e >&2; head -c 10485760 /dev/zero | tr '\\0' o; "
            "head -c 1000 /dev/zero | tr '\\0' e >&2"));
  EXPECT_TRUE(outcome.succeeded());
  EXPECT_EQ(outcome.standard_output.size(), ten_megabytes);
  // The extra 1000 bytes are written after standard output is done, so a runner that stops
  // listening to standard error too early comes up short.
  EXPECT_EQ(outcome.standard_error.size(), ten_megabytes + 1000);
  // Each stream holds a single letter, so one byte delivered to the wrong stream shows up here.
  EXPECT_EQ(outcome.standard_output.find_first_not_of('o'), std::string::npos);
  EXPECT_EQ(outcome.standard_error.find_first_not_of('e'), std::string::npos);
}

TEST(ChildPipes, InputIsFedWhileTheEchoedOutputIsRead) {
  Deadline deadline;
  std::string input(ten_megabytes, '\0');
  // Gives varied bytes, including zeros and bytes that are not valid text: index 0 gives 0, and
  // index 1 gives 7919 >> 3 = 989, which is 221 as a byte. The pattern repeats every 2048 bytes,
  // so a lost block of exactly that length shows in the size check rather than in the bytes around
  // it.
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<char>((i * 7919) >> 3);
  // cat stops reading once its own output pipe is full. A runner that wrote all the input before
  // reading anything would then wait on cat while cat waits on it.
  auto outcome = run(ChildCommand{.program = "cat", .standard_input = input});
  EXPECT_TRUE(outcome.succeeded());
  EXPECT_EQ(outcome.standard_output.size(), input.size());
  // Compared inside EXPECT_TRUE because EXPECT_EQ would put both ten-megabyte strings in its
  // failure message.
  EXPECT_TRUE(outcome.standard_output == input);
}

TEST(ChildPipes, ChildThatNeverReadsItsInputEndsNormally) {
  Deadline deadline;
  // The parent must survive writing into a pipe whose reader has gone.
  auto outcome = run(ChildCommand{.program = "sh",
                                  .arguments = {"-c", "exec 0<&-; echo done"},
                                  .standard_input = std::string(ten_megabytes, 'x')});
  // Input the child did not take is not an error of the run: the outcome still carries the child's
  // own status and output. The default action of SIGPIPE would have ended this program at the
  // write.
  EXPECT_EQ(outcome.status_display(), "exit status: 0");
  EXPECT_EQ(outcome.standard_output, "done\n");
}

TEST(ChildPipes, EmptyAndAbsentInput) {
  struct Case {
    std::optional<std::string> input;
    std::string expected;
  } cases[] = {
      {std::nullopt, "/dev/null\n"},  // no input: the null device, never the parent's own
      {std::string(), "pipe:"},
  };
  for (const auto& c : cases) {
    auto outcome = run(ChildCommand{
        .program = "readlink", .arguments = {"/proc/self/fd/0"}, .standard_input = c.input});
    // Only the start is compared, since the link text of a pipe goes on with an inode number that
    // differs on each run.
    EXPECT_TRUE(outcome.standard_output.starts_with(c.expected)) << outcome.standard_output;
  }
  // Empty input still has to be closed by the runner: cat ends only when it sees end of file.
  auto empty = run(ChildCommand{.program = "cat", .standard_input = std::string()});
  EXPECT_TRUE(empty.succeeded());
  EXPECT_EQ(empty.standard_output, "");
}

// The caller hears the child's output while the child still runs: this child
// prints its second line only once the caller, having heard the first, has
// answered by making a file; without it the child gives up and says so.
TEST(ChildPipes, StandardOutputReachesTheCallerAsItArrives) {
  TemporaryFolder folder;
  const fs::path answer = folder.path() / "heard";
  ChildCommand command = shell(
      "echo one; i=0; while [ ! -e \"$1\" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i+1)); done; "
      "if [ -e \"$1\" ]; then echo two; else echo unheard; fi; echo error >&2");
  // The first added argument becomes $0 and the second $1, the file the script waits for.
  command.arguments.push_back("sh");
  command.arguments.push_back(answer.string());
  std::string heard;
  command.on_standard_output = [&](std::string_view piece) {
    heard.append(piece);
    // A piece may end anywhere, even inside "one", so the search runs over all that was heard so
    // far. Later pieces open the file again, which does no harm.
    if (heard.find("one\n") != std::string::npos) std::ofstream{answer};
  };
  const auto outcome = run(command);
  // If output were handed over only at the end, the script would give up after 100 sleeps of 0.1
  // seconds, about ten seconds, and print "unheard" as its second line.
  EXPECT_EQ(outcome.standard_output, "one\ntwo\n");
  EXPECT_EQ(heard, outcome.standard_output);  // every piece once, standard error never
  EXPECT_EQ(outcome.standard_error, "error\n");
}

TEST(ChildPipes, OnlyTheThreeStandardDescriptorsReachTheChild) {
  // A descriptor opened this way survives exec, so it would appear in the child's list unless the
  // runner keeps it out.
  int stray = ::open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
  ASSERT_GE(stray, 0);
  auto outcome = run(shell("ls /proc/$$/fd"));
  ::close(stray);
  EXPECT_EQ(lines_of(outcome.standard_output), (std::vector<std::string>{"0", "1", "2"}));
}

// A child quiet for longer than its limit is ended with all it started (a
// grandchild holding the pipes too); one that keeps printing, however long it
// runs, is left alone.
TEST(ChildSilence, AChildThatPrintsNothingForItsLimitIsEndedWithItsGroup) {
  Deadline deadline;
  const auto started = std::chrono::steady_clock::now();
  // The background sleep inherits both pipes. Ending only the shell would leave them open, and a
  // reader waiting for end of file would sit there until that sleep finished.
  ChildCommand quiet = shell("sleep 60 & sleep 60");
  quiet.silence_limit = std::chrono::milliseconds(300);
  const ChildOutcome ended = run(quiet);
  EXPECT_TRUE(ended.ended_for_silence);
  EXPECT_EQ(ended.signal, SIGTERM);
  // The bound lies between the 300 ms limit and the 60 second sleeps: wide enough for a slow
  // machine, yet too short for a run that waited for a sleep to end by itself.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));

  // Six rounds of half a second take about 3 seconds, longer than the 2 second limit, while no
  // single silence comes near it. A limit counted from the start of the child would end this one
  // wrongly.
  ChildCommand talking = shell("for i in 1 2 3 4 5 6; do echo $i; sleep 0.5; done; echo done >&2");
  talking.silence_limit = std::chrono::milliseconds(2000);
  const ChildOutcome finished = run(talking);
  EXPECT_FALSE(finished.ended_for_silence);
  EXPECT_TRUE(finished.succeeded());
  EXPECT_EQ(finished.standard_output, "1\n2\n3\n4\n5\n6\n");
}

TEST(ChildStatus, ExitCodesAndSignalsAreRendered) {
  struct Case {
    std::string script;
    bool succeeded;
    std::string display;
    std::string debug;
  } cases[] = {
      {"exit 0", true, "exit status: 0", "ExitStatus(ExitStatus(0))"},
      {"exit 1", false, "exit status: 1", "ExitStatus(ExitStatus(1))"},
      {"exit 255", false, "exit status: 255", "ExitStatus(ExitStatus(255))"},
      {"kill -9 $$", false, "signal: 9 (SIGKILL)", "ExitStatus(ExitStatus(signal: 9))"},
      {"kill -15 $$", false, "signal: 15 (SIGTERM)", "ExitStatus(ExitStatus(signal: 15))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto outcome = run(shell(c.script));
    EXPECT_EQ(outcome.succeeded(), c.succeeded);
    EXPECT_EQ(outcome.status_display(), c.display);
    EXPECT_EQ(outcome.status_debug(), c.debug);
    // Exactly one of the two is set. The scripts with kill aim at $$, the shell itself, so the
    // signal must be reported as a signal and not as an exit code such as 137.
    EXPECT_NE(outcome.exit_code.has_value(), outcome.signal.has_value());
  }
}

TEST(ChildStart, FailuresToStartCarryTheOperatingSystemText) {
  TemporaryFolder folder;
  fs::path not_executable = folder.path() / "plain.txt";
  // The stream is a temporary, so the file is closed at the end of the statement. It is created
  // without execute permission, which is what gives error 13 below.
  std::ofstream(not_executable) << "text";
  struct Case {
    ChildCommand command;
    std::string expected;
  } cases[] = {
      {{.program = "quorvane-no-such-program"}, "No such file or directory (os error 2)"},
      {{.program = (folder.path() / "missing").string()}, "No such file or directory (os error 2)"},
      {{.program = not_executable.string()}, "Permission denied (os error 13)"},
      {{.program = "true", .working_folder = folder.path() / "missing"},
       "No such file or directory (os error 2)"},
      {{.program = "quorvane-no-such-program", .environment = {{"PATH", folder.path().string()}}},
       "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command.program);
    // Calls run_child directly because run() would record the expected failure as a test failure.
    // A missing working folder gives the same text as a missing program, so the message alone does
    // not tell them apart.
    auto outcome = run_child(c.command);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), c.expected);
  }
}

// ---- Children never outlive the program ----
//
// The "program" is this test binary started again on the helper case below;
// its child is a shell that starts a sleep in the background, as npx starts
// node, and both write their ids.

constexpr const char* helper_variable = "QV_LIFETIME_HELPER";

// A process that has ended but was not yet collected by its parent keeps its /proc entry with
// state Z, so it counts as dead here. An unreadable or absent stat file also means dead.
bool is_alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  if (text.empty()) return false;
  // The program name in parentheses may itself hold spaces or parentheses, so the last ')' is the
  // reliable mark. The state letter is two places after it: in "123 (sleep) S 1" the ')' is at 10
  // and the S at 12.
  const auto state = text.rfind(')');
  return state != std::string::npos && state + 2 < text.size() && text[state + 2] != 'Z';
}

// Tests the condition before the clock, so a condition that already holds returns at once, and one
// that comes true during the last sleep still counts. The steady clock keeps changes of the system
// time out of the limit.
template <class Condition>
bool wait_for(Condition condition, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Reads numbers until the end of the file or the first text that is not one. A missing file gives
// an empty list, so callers check the size or use at().
std::vector<pid_t> read_pids(const fs::path& file) {
  std::ifstream in(file);
  std::vector<pid_t> pids;
  for (pid_t pid; in >> pid;) pids.push_back(pid);
  return pids;
}

// Writes two ids, the shell's ($$) and the background sleep's ($!), to a temporary name and then
// renames it. A rename within one folder is atomic, so whoever sees "children" sees both ids. The
// final wait keeps the shell running as long as its sleep. The paths stand in single quotes and so
// must not contain one.
ChildCommand grandchild_script(const fs::path& folder) {
  return shell("sleep 60 & echo $$ $! > '" + (folder / "children.tmp").string() + "' && mv '" +
               (folder / "children.tmp").string() + "' '" + (folder / "children").string() +
               "'; wait");
}

// The helper: `mode:folder`. It never returns while its child runs.
TEST(ChildLifetimeHelper, Run) {
  const char* asked = std::getenv(helper_variable);
  // The helper is registered like any other test, so an ordinary full run reaches it too and must
  // skip it.
  if (asked == nullptr) GTEST_SKIP() << "only run as the helper of ChildLifetime";
  const std::string text = asked;
  // Splits at the first colon only, so the folder may contain colons: "exits:/tmp/x" gives mode
  // "exits" and folder "/tmp/x".
  const std::string mode = text.substr(0, text.find(':'));
  const fs::path folder = text.substr(text.find(':') + 1);
  // Written and closed before any child starts, so the file is complete by the time "children"
  // appears.
  std::ofstream(folder / "program") << ::getpid();
  // On Linux a parent-death signal is tied to the thread that created the child, not to the whole
  // process. This mode fails a runner whose children end with the starting thread. The
  // "thread-ended" file is written after join, so its presence proves that the thread is gone.
  if (mode == "thread-ends") {
    // Started from a thread that ends at once: the child must stay.
    std::thread([&] { ASSERT_TRUE(start_child(grandchild_script(folder))); }).join();
    std::ofstream(folder / "thread-ended") << "yes";
    for (;;) ::pause();
  }
  // The mode "killed" has no branch of its own: it goes straight to run_child below and blocks
  // there until the test kills it. In "exits" a second thread ends the process while the first is
  // still blocked; _exit runs no destructors or exit handlers, so no cleanup there can end the
  // children.
  if (mode == "exits") {
    std::thread([folder] {
      wait_for([&] { return fs::exists(folder / "children"); }, std::chrono::seconds(20));
      ::_exit(0);
    }).detach();
  }
  (void)run_child(grandchild_script(folder));
  ::_exit(1);
}

TEST(ChildLifetime, NothingAChildStartedOutlivesTheProgram) {
  const Deadline deadline;
  for (const std::string mode : {"killed", "exits", "thread-ends"}) {
    SCOPED_TRACE(mode);
    TemporaryFolder folder;
    // Set in this process so that the started binary inherits it, and renewed for each mode
    // because each has its own folder.
    ScopedVariable helper(helper_variable, mode + ":" + folder.path().string());
    const auto guard =
        start_child(ChildCommand{.program = fs::read_symlink("/proc/self/exe").string(),
                                 .arguments = {"--gtest_filter=ChildLifetimeHelper.Run"}});
    ASSERT_TRUE(guard) << guard.error();
    ASSERT_TRUE(
        wait_for([&] { return fs::exists(folder.path() / "children"); }, std::chrono::seconds(20)));
    const std::vector<pid_t> children = read_pids(folder.path() / "children");
    ASSERT_EQ(children.size(), 2u);
    // The id comes from the file the program wrote, because the kill below must hit the program
    // itself and not the process whose id start_child returned.
    const pid_t program = read_pids(folder.path() / "program").at(0);
    if (mode == "thread-ends") {
      ASSERT_TRUE(wait_for([&] { return fs::exists(folder.path() / "thread-ended"); },
                           std::chrono::seconds(20)));
      // The thread that started it is gone; the program is not: the child runs on.
      for (const pid_t child : children) EXPECT_TRUE(is_alive(child)) << child;
    }
    // SIGKILL cannot be caught, so the program gets no chance to clean up after itself. In "exits"
    // it ends without help.
    if (mode != "exits") ::kill(program, SIGKILL);
    int status = 0;
    // The id from start_child is a direct child of this process, so it can be waited for here, and
    // that wait returns only after the guard has ended.
    ASSERT_EQ(::waitpid(*guard, &status, 0), *guard);
    // Within a second of the program's end, neither the shell nor its sleep runs.
    for (const pid_t child : children)
      EXPECT_TRUE(wait_for([&] { return !is_alive(child); }, std::chrono::seconds(1))) << child;
    for (const pid_t child : children) ::kill(child, SIGKILL);  // leave nothing behind
  }
}

TEST(ChildLifetime, ASignalForTheChildReachesItThroughItsGuard) {
  const Deadline deadline;
  // The caller ends a started child by its id, politely: the shell's trap answers.
  TemporaryFolder folder;
  const fs::path ready = folder.path() / "ready";
  // The trap is set before the ready file is made, so a signal sent after seeing the file cannot
  // arrive too early and end the shell by default. The sleeps are short because a shell runs a
  // trap only after its foreground command has finished.
  const auto guard = start_child(
      shell("trap 'exit 7' TERM; touch '" + ready.string() + "'; while :; do sleep 0.05; done"));
  ASSERT_TRUE(guard) << guard.error();
  ASSERT_TRUE(wait_for([&] { return fs::exists(ready); }, std::chrono::seconds(20)));
  ::kill(*guard, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(*guard, &status, 0), *guard);
  ASSERT_TRUE(WIFEXITED(status));
  // Only the trap exits with 7, so this shows both that the signal reached the shell and that the
  // shell's exit code came back through the guard.
  EXPECT_EQ(WEXITSTATUS(status), 7);
}

TEST(ChildEnvironment, OverridesAndRemovalsApplyTheRestIsInherited) {
  ScopedVariable kept("QV_TEST_KEPT", "kept value");
  ScopedVariable replaced("QV_TEST_REPLACED", "old");
  ScopedVariable removed("QV_TEST_REMOVED", "should vanish");
  auto outcome = run(ChildCommand{
      .program = "env",
      .environment = {{"QV_TEST_REPLACED", "new"}, {"QV_TEST_ADDED", "a=b c"}},
      .unset_environment = {"QV_TEST_REMOVED", "QV_TEST_NEVER_SET"},
  });
  auto lines = lines_of(outcome.standard_output);
  // Counts whole lines, so a variable passed twice, old value and new, would be noticed. The value
  // "a=b c" also shows that only the first equals sign separates name from value.
  auto count = [&](const std::string& line) { return std::ranges::count(lines, line); };
  EXPECT_EQ(count("QV_TEST_KEPT=kept value"), 1);
  EXPECT_EQ(count("QV_TEST_REPLACED=new"), 1);
  EXPECT_EQ(count("QV_TEST_REPLACED=old"), 0);
  EXPECT_EQ(count("QV_TEST_ADDED=a=b c"), 1);
  EXPECT_FALSE(std::ranges::any_of(
      lines, [](const std::string& line) { return line.starts_with("QV_TEST_REMOVED="); }));
}

TEST(ChildEnvironment, ProgramIsLookedUpOnTheChildsPath) {
  TemporaryFolder folder;
  // This folder is on the command's PATH but not on this program's, so a lookup with the parent's
  // PATH would not find the script.
  fs::path script = folder.path() / "qv-only-here";
  std::ofstream(script) << "#!/bin/sh\necho found\n";
  fs::permissions(script, fs::perms::owner_all);
  auto outcome =
      run(ChildCommand{.program = "qv-only-here",
                       .environment = {{"PATH", folder.path().string() + ":/usr/bin:/bin"}}});
  EXPECT_EQ(outcome.standard_output, "found\n");
}

TEST(ChildEnvironment, WorkingFolderIsTheChildsCurrentFolder) {
  TemporaryFolder folder;
  fs::create_directory(folder.path() / "with space");
  auto outcome =
      run(ChildCommand{.program = "pwd", .working_folder = folder.path() / "with space"});
  // The temporary folder may be reached through a symbolic link, while pwd reports the resolved
  // path, hence canonical.
  EXPECT_EQ(outcome.standard_output, fs::canonical(folder.path() / "with space").string() + "\n");
}

TEST(ChildArguments, ArgumentsReachTheChildLiterallyWithoutAShell) {
  std::vector<std::string> arguments = {
      "a b",
      "\"double\" 'single'",
      "; echo injected",
      "$(echo injected)",
      "`echo injected`",
      "*",
      "$HOME",
      "back\\slash",
      "| cat",
      "",
  };
  // printf repeats its format while arguments remain, giving one bracketed line for each. The
  // brackets make the empty argument visible as "[]", and %s leaves backslashes alone.
  ChildCommand command{.program = "printf", .arguments = {"[%s]\\n"}};
  command.arguments.insert(command.arguments.end(), arguments.begin(), arguments.end());
  auto outcome = run(command);
  std::string expected;
  for (const auto& argument : arguments) expected += "[" + argument + "]\n";
  EXPECT_EQ(outcome.standard_output, expected);
}

TEST(LossyUtf8, InvalidSequencesBecomeReplacementCharacters) {
  // The UTF-8 form of U+FFFD. The cases pin how many appear: a cut but so far valid sequence such
  // as E3 81 gives one, while bytes that cannot belong together give one each. After ED only 80 to
  // 9F may follow, so ED A0 80 gives three.
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string bytes;
    std::string expected;
  } cases[] = {
      {"plain ascii", "plain ascii"},
      {"\xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80", "\xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       "a" + r + "b"},
      {"cut \xE3\x81", "cut " + r},  // truncated at the end: one replacement
      {"\xE3\x81"
       "x",
       r + "x"},                            // truncated in the middle
      {"\xC0\xAF", r + r},                  // overlong form
      {"\xED\xA0\x80", r + r + r},          // surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {std::string("nul\0inside", 10), std::string("nul\0inside", 10)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lossy_utf8(c.bytes), c.expected) << c.bytes;
  }
}

TEST(WranglerCommand, BuildsNpxWithTheAccountAndAQuietOfflineEnvironment) {
  ScopedVariable bin("QUORVANE_NODE_BIN", "/opt/pinned/bin");
  ScopedVariable path("PATH", "/usr/bin:/bin");
  auto command = wrangler_command({"d1", "list", "--json"}, "account-1");
  EXPECT_EQ(command.program, "npx");
  EXPECT_EQ(command.arguments, (std::vector<std::string>{"wrangler", "d1", "list", "--json"}));
  auto value = [&](std::string_view name) { return environment_value(command, name); };
  EXPECT_EQ(value("CLOUDFLARE_ACCOUNT_ID"), "account-1");
  EXPECT_EQ(value("PATH"), "/opt/pinned/bin:/usr/bin:/bin");
  EXPECT_EQ(value("npm_config_offline"), "true");
  EXPECT_EQ(value("WRANGLER_SEND_METRICS"), "false");
  EXPECT_EQ(value("WRANGLER_HIDE_BANNER"), "true");
  EXPECT_TRUE(command.unset_environment.empty());

  // An empty account asks for the variable to be removed, not set to an empty value, so an account
  // in the parent's environment cannot slip through.
  auto without_account = wrangler_command({"whoami"}, "");
  EXPECT_EQ(without_account.unset_environment, (std::vector<std::string>{"CLOUDFLARE_ACCOUNT_ID"}));
}

// Only executable files count, in any folder of the PATH the child gets, the
// command's own value first; an empty entry is the working folder.
TEST(MissingPrograms, FindsExecutableFilesOnTheChildsPath) {
  TemporaryFolder folder;
  const fs::path bin = folder.path() / "bin";
  const fs::path other = folder.path() / "other";
  // A folder usually has execute permission too, so a check of the permission bits alone would
  // take it for a program.
  fs::create_directories(bin / "npx");  // a folder, not a program
  fs::create_directories(other);
  std::ofstream(bin / "node") << "#!/bin/sh\n";
  fs::permissions(bin / "node", fs::perms::owner_all);
  std::ofstream(other / "npx") << "not executable";
  fs::permissions(other / "npx", fs::perms::owner_read);
  constexpr std::string_view tools[] = {"node", "npx"};
  ChildCommand command;
  command.environment.emplace_back("PATH", other.string() + ":" + bin.string());
  // node is found in the second folder. npx is in both, but as a file without execute permission
  // in one and as a folder in the other, so neither counts.
  EXPECT_EQ(missing_programs(command, tools), (std::vector<std::string>{"npx"}));
  std::ofstream(other / "npx") << "#!/bin/sh\n";
  fs::permissions(other / "npx", fs::perms::owner_all);
  EXPECT_TRUE(missing_programs(command, tools).empty());
  // This command sets no PATH of its own, so the inherited one is searched. The missing names come
  // back in the order they were asked for.
  ScopedVariable inherited("PATH", "/nonexistent");
  EXPECT_EQ(missing_programs(ChildCommand{}, tools), (std::vector<std::string>{"node", "npx"}));
}

// The preload beside the pinned wrangler reaches every node process of the run
// through NODE_OPTIONS, after the user's own options, whatever the prefix's
// path holds; a prefix without it leaves NODE_OPTIONS alone.
TEST(WranglerCommand, LoadsTheLogPreloadOfItsPrefixIntoNode) {
  TemporaryFolder folder;
  // Node splits NODE_OPTIONS at spaces, so the path has to be quoted, with its own quotes and
  // backslashes escaped. This name needs all three.
  const fs::path prefix = folder.path() / "tools \"pinned\" \\ here";
  fs::create_directories(prefix / "lib");
  ScopedVariable prefix_variable("QUORVANE_NPX_PREFIX", prefix.string());
  ScopedVariable user_options("NODE_OPTIONS", "--no-deprecation");
  EXPECT_EQ(environment_value(wrangler_command({"--version"}, ""), "NODE_OPTIONS"), std::nullopt);

  fs::copy_file(QUORVANE_SOURCE_DIR "/src/platform/process/wrangler-log-writes.cjs",
                prefix / "lib" / "wrangler-log-writes.cjs");
  const ChildCommand command = wrangler_command({"--version"}, "");
  const auto options = environment_value(command, "NODE_OPTIONS");
  ASSERT_TRUE(options.has_value());
  EXPECT_TRUE(options->starts_with("--no-deprecation --require \"")) << *options;

  // Runs a real node with the command's environment instead of comparing the escaped text. The
  // name "appendLogLine" shows that the preload took the place of appendFile, and "true" that the
  // user's --no-deprecation still works beside it.
  ChildCommand probe;
  probe.program = "node";
  probe.arguments = {"-e",
                     "process.stdout.write(require('fs').promises.appendFile.name + ' ' + "
                     "process.noDeprecation)"};
  probe.environment = command.environment;
  auto outcome = run_child(probe);
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_TRUE(outcome->succeeded()) << outcome->standard_error;
  EXPECT_EQ(outcome->standard_output, "appendLogLine true");
}

// Each run starts in a folder of the program's own and writes its log, npm's
// cache and npm's logs into the program's folders, never the user's.
TEST(WranglerCommand, RunsInTheProgramsOwnFoldersWithALogOfItsOwn) {
  TemporaryFolder profile;
  ScopedVariable state("XDG_STATE_HOME", (profile.path() / "state").string());
  ScopedVariable cache("XDG_CACHE_HOME", (profile.path() / "cache").string());
  const fs::path program_state = profile.path() / "state" / "com.quorvane.app";
  // Made beforehand and opened to everyone, while tool-work is left out. Both must end up with
  // access for the owner only, so a missing folder is created and an existing one is tightened.
  fs::create_directories(program_state / "tool-logs");
  fs::permissions(program_state / "tool-logs", fs::perms::all);

  const ChildCommand first = wrangler_command({"whoami"}, "");
  const ChildCommand second = wrangler_command({"auth", "token"}, "", ToolLog::none);
  ASSERT_TRUE(first.working_folder.has_value());
  EXPECT_EQ(*first.working_folder, program_state / "tool-work");
  const auto log = tool_log_of(first);
  ASSERT_TRUE(log.has_value());
  EXPECT_EQ(log->parent_path(), program_state / "tool-logs");
  EXPECT_TRUE(log->filename().string().ends_with(".log")) << *log;
  EXPECT_NE(tool_log_of(second), log) << "each run has a log of its own";
  // Neither command has been run, so the folders are already in place once the command is built.
  for (const auto& folder : {program_state / "tool-work", program_state / "tool-logs"}) {
    EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all) << folder;
  }
  const fs::path npm_cache = profile.path() / "cache" / "com.quorvane.app" / "npm";
  EXPECT_EQ(environment_value(first, "npm_config_cache"), npm_cache.string());
  EXPECT_EQ(environment_value(first, "npm_config_logs_dir"), (npm_cache / "_logs").string());
  EXPECT_EQ(environment_value(first, "QUORVANE_WRANGLER_LOG"), std::nullopt);
  EXPECT_EQ(environment_value(second, "QUORVANE_WRANGLER_LOG"), "none");

  // No profile to hold the folders: the root folder, and no log.
  ScopedVariable no_state("XDG_STATE_HOME", std::nullopt);
  // With XDG_STATE_HOME gone, HOME would be the next place to look, so both have to go.
  // XDG_CACHE_HOME is still set, which shows that the cache folder does not stand in for the state
  // folder.
  ScopedVariable no_home("HOME", std::nullopt);
  const ChildCommand homeless = wrangler_command({"whoami"}, "");
  EXPECT_EQ(homeless.working_folder, fs::path("/"));
  EXPECT_EQ(tool_log_of(homeless), std::nullopt);
  EXPECT_EQ(environment_value(homeless, "QUORVANE_WRANGLER_LOG"), "none");
}

// Old and surplus logs go; other names, links and folders stay.
TEST(ToolLogs, PruningKeepsTheNewestRecentLogsAndTouchesNothingElse) {
  TemporaryFolder folder;
  const fs::path& logs = folder.path();
  const auto now = fs::file_time_type::clock::now();
  std::vector<fs::path> made;
  for (int index = 0; index < 25; ++index) {
    made.push_back(logs / ("wrangler-run-" + std::to_string(index) + ".log"));
    std::ofstream(made.back()) << index;
    // File 0 is 25 minutes old and file 24 is one minute old. The time is set after the stream has
    // closed, as a later write would move it again.
    fs::last_write_time(made.back(), now - std::chrono::minutes(25 - index));
  }
  const fs::path stale = logs / "wrangler-stale.log";
  std::ofstream(stale) << "old";
  fs::last_write_time(stale, now - tool_log_lifetime - std::chrono::hours(1));
  // Just as old as the stale log, but without the "wrangler-" start of the other names, so age
  // alone must not remove it.
  const fs::path other = logs / "notes.log";
  std::ofstream(other) << "mine";
  fs::last_write_time(other, now - tool_log_lifetime - std::chrono::hours(1));
  TemporaryFolder outside;
  std::ofstream(outside.path() / "kept.txt") << "kept";
  // The name matches that of a log, yet it is a link to a folder. Both the link and what it points
  // to must survive.
  fs::create_directory_symlink(outside.path(), logs / "wrangler-link.log");

  prune_tool_logs(logs);

  // The 20 newest stay: file 5, 20 minutes old, is kept and file 4, 21 minutes old, goes.
  for (int index = 0; index < 25; ++index)
    EXPECT_EQ(fs::exists(made[index]), index >= 5) << made[index];
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(other));
  EXPECT_TRUE(fs::exists(outside.path() / "kept.txt"));
  EXPECT_TRUE(fs::is_symlink(logs / "wrangler-link.log"));
}

// The real npx, started outside any project folder, must run the pinned
// wrangler offline rather than ask the registry for it.
TEST(WranglerCommand, RunsThePinnedWranglerFromAnyWorkingFolder) {
  TemporaryFolder elsewhere;
  // This program's PATH starts with the recording fake: leave it out.
  ScopedVariable path("PATH", "/usr/local/bin:/usr/bin:/bin");
  auto command = wrangler_command({"--version"}, "");
  // Replaces the folder wrangler_command chose with an empty one, so no project there can supply
  // wrangler to npx.
  command.working_folder = elsewhere.path();
  auto outcome = run_child(command);
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_TRUE(outcome->succeeded()) << outcome->standard_error;
  // Tied to the pinned wrangler: this text has to change whenever the pin does.
  EXPECT_NE(outcome->standard_output.find("4.86.0"), std::string::npos) << outcome->standard_output;
}

// Puts the fake's folder at the front of PATH and gives it a log file, so that commands naming npx
// reach the fake. The members depend on their order: the log path needs the folder, and the
// variable needs the log path. Destruction runs backwards, so the environment is restored before
// the folder is deleted.
class FakeNpx : public ::testing::Test {
 protected:
  // An unreadable log is recorded as a failure and gives an empty list, so a test must assert the
  // size before it indexes the result.
  std::vector<fakes::FakeNpxCall> calls() const {
    auto calls = fakes::read_fake_npx_log(log_);
    EXPECT_TRUE(calls.has_value()) << calls.error();
    return calls.value_or(std::vector<fakes::FakeNpxCall>{});
  }

  TemporaryFolder folder_;
  fs::path log_ = folder_.path() / "npx.log";
  ScopedVariable log_variable_{"FAKE_NPX_LOG", log_.string()};
  ScopedVariable path_{"PATH", std::string(QUORVANE_SOURCE_DIR "/tests/fakes/fake_npx:") +
                                   (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")};
};

TEST_F(FakeNpx, WranglerRunsThroughNpxWithTheAccountInItsEnvironment) {
  ScopedVariable stdout_text("FAKE_NPX_STDOUT", "[{\"name\":\"db\"}]");
  ScopedVariable stderr_text("FAKE_NPX_STDERR", "warning");
  ScopedVariable exit_code("FAKE_NPX_EXIT", "3");
  // Stands for an account left in the user's environment: the first command must override it and
  // the second must drop it.
  ScopedVariable inherited_account("CLOUDFLARE_ACCOUNT_ID", "from-parent");

  auto with_account = wrangler_command({"d1", "list", "--json"}, "acc-1");
  with_account.working_folder = folder_.path();
  auto listed = run(with_account);
  EXPECT_EQ(listed.standard_output, "[{\"name\":\"db\"}]");
  EXPECT_EQ(listed.standard_error, "warning");
  EXPECT_EQ(listed.status_display(), "exit status: 3");

  auto secret = wrangler_command({"secret", "put", "TOKEN", "--name", "a b; c"}, "");
  secret.standard_input = "s3cret";
  // The fake still exits with 3 here, which run() accepts because the child did start.
  run(secret);

  auto recorded = calls();
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[0].argv, (std::vector<std::string>{"wrangler", "d1", "list", "--json"}));
  EXPECT_EQ(recorded[0].account_id, "acc-1");
  // No standard_input was given, so the child got the null device; the second call, which has
  // input, got a pipe.
  EXPECT_TRUE(recorded[0].stdin_null);
  EXPECT_EQ(fs::path(recorded[0].working_folder), fs::canonical(folder_.path()));
  EXPECT_EQ(recorded[1].argv,
            (std::vector<std::string>{"wrangler", "secret", "put", "TOKEN", "--name", "a b; c"}));
  // An empty account removes the parent's value instead of passing it on.
  EXPECT_EQ(recorded[1].account_id, std::nullopt);
  EXPECT_FALSE(recorded[1].stdin_null);
  EXPECT_EQ(recorded[1].stdin_text, "s3cret");
}

TEST_F(FakeNpx, ResponsesFileAnswersEachCommandInTurn) {
  fs::path responses = folder_.path() / "responses.json";
  std::ofstream(responses) << R"([{"match": ["d1", "create"], "stdout": "created", "exit": 0},
                                  {"match": ["d1"], "stderr": "no such database", "exit": 1}])";
  ScopedVariable responses_variable("FAKE_NPX_RESPONSES", responses.string());
  // "d1 create" fits both entries and gets the first one's answer, while "d1 info" fits only the
  // broader second entry.
  auto created = run(wrangler_command({"d1", "create", "comments"}, "acc"));
  auto failed = run(wrangler_command({"d1", "info", "comments"}, "acc"));
  EXPECT_EQ(created.standard_output, "created");
  EXPECT_TRUE(created.succeeded());
  EXPECT_EQ(failed.standard_error, "no such database");
  EXPECT_EQ(failed.status_display(), "exit status: 1");
}

}  // namespace
}  // namespace quorvane::process
