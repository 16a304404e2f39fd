// Replacing an installation with a signed release: the real program
// installed into a temporary prefix, releases made and signed here and served
// from loopback, and the launcher the updater writes, run as the updater runs
// it. Runs under Xvfb: the launcher starts the program's window again.

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "config/helpers.hpp"
#include "fakes/loopback_http_server.hpp"
#include "platform/process/process_runner.hpp"
#include "store/temp_home.hpp"
#include "updater/installer_download.hpp"
#include "updater/key_pair.hpp"
#include "updater/release_install.hpp"

extern char** environ;

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void run_or_fail(const std::string& program, std::vector<std::string> arguments) {
  auto run = process::run_child({.program = program, .arguments = std::move(arguments)});
  ASSERT_TRUE(run) << run.error();
  ASSERT_TRUE(run->succeeded()) << program << ": " << run->standard_error;
}

// An installation tree of the built program, told apart by the text of
// lib/quorvane/release. `program` replaces the real one when given.
void make_tree(const fs::path& tree, const std::string& release,
               const std::optional<std::string>& program = std::nullopt) {
  fs::create_directories(tree / "bin");
  if (program) {
    write_file(tree / "bin" / "quorvane", *program);
    fs::permissions(tree / "bin" / "quorvane", fs::perms::owner_all, fs::perm_options::add);
  } else {
    fs::copy_file(QUORVANE_PROGRAM, tree / "bin" / "quorvane");
  }
  write_file(tree / "lib" / "quorvane" / "release", release);
  write_file(tree / "share" / "applications" / "com.quorvane.app.desktop", "[Desktop Entry]\n");
}

std::string archive_of(const fs::path& tree, const fs::path& archive) {
  run_or_fail("tar", {"-czf", archive.string(), "-C", tree.string(), "."});
  return read_file(archive);
}

// Every path below `folder`, relative to it, with the release text: two
// installations with equal listings hold the same release whole.
std::set<std::string> listing(const fs::path& folder) {
  std::set<std::string> paths;
  std::error_code error;
  for (fs::recursive_directory_iterator entry(folder, error), end; !error && entry != end;
       entry.increment(error)) {
    paths.insert(fs::relative(entry->path(), folder).string());
  }
  paths.insert("release=" + read_file(folder / "lib" / "quorvane" / "release"));
  return paths;
}

// The releases every test uses, made once: the program's tree as the old and
// the new release, and damaged releases.
struct Releases {
  fs::path folder;
  std::unique_ptr<KeyPair> key;
  fs::path old_tree, new_tree;
  std::map<std::string, std::string> archives;  // by name
};
Releases* releases = nullptr;

class ReleaseInstallTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    releases = new Releases;
    std::string pattern = (fs::temp_directory_path() / "qv-releases-XXXXXX").string();
    releases->folder = ::mkdtemp(pattern.data());
    releases->key = std::make_unique<KeyPair>(releases->folder / "key", "ed25519");
    releases->old_tree = releases->folder / "old";
    releases->new_tree = releases->folder / "new";
    make_tree(releases->old_tree, "old");
    make_tree(releases->new_tree, "new");
    const fs::path broken = releases->folder / "broken";
    make_tree(broken, "broken", "#!/bin/sh\nexit 1\n");
    // Answers the check, then fails at every real start.
    const fs::path late = releases->folder / "late";
    make_tree(late, "late",
              "#!/bin/sh\n[ \"$1\" = --version ] && { echo 'quorvane 9.9.9'; exit 0; }\nexit 3\n");
    auto& archives = releases->archives;
    archives["new"] = archive_of(releases->new_tree, releases->folder / "new.tar.gz");
    archives["truncated"] = archives["new"].substr(0, archives["new"].size() / 2);
    archives["not starting"] = archive_of(broken, releases->folder / "broken.tar.gz");
    archives["failing after its check"] = archive_of(late, releases->folder / "late.tar.gz");
  }
  static void TearDownTestSuite() {
    fs::remove_all(releases->folder);
    delete releases;
    releases = nullptr;
  }

  TempHome home;
  fs::path prefix = home.root() / "opt" / "quorvane";
  updater::Installation installation{.prefix = prefix, .program = prefix / "bin" / "quorvane"};
  updater::UpdateFiles files = updater::update_files(installation);
  fs::path log = home.local() / "updater.log";
  std::string served;  // the archive the feed's download answers
  std::string signature;
  fakes::LoopbackHttpServer server{[this](const fakes::ReceivedRequest& request) {
    if (request.path == "/release.tar.gz") return fakes::ServedResponse{.body = served};
    if (request.path == "/release.tar.gz.sig") return fakes::ServedResponse{.body = signature};
    return fakes::ServedResponse{.status = 404};
  }};
  pid_t waited = 0;  // stands for the running program

  void SetUp() override {
    home.env().set("QUORVANE_UPDATE_PUBLIC_KEY_FILE", releases->key->public_key().string());
    home.env().set("NO_AT_BRIDGE", "1");
    fs::create_directories(prefix.parent_path());
    run_or_fail("cp", {"-a", releases->old_tree.string(), prefix.string()});
  }
  void TearDown() override {
    if (waited > 0) end_waited();
  }

  void serve(const std::string& name) {
    served = releases->archives.at(name);
    signature = releases->key->sign(served);
  }
  std::string url() const { return server.origin() + "/release.tar.gz"; }

  // Starts a process for the launcher to wait for, downloads the release and
  // starts the launcher; answers its process id.
  pid_t start_update() {
    const char* sleep_arguments[] = {"sleep", "600", nullptr};
    EXPECT_EQ(::posix_spawnp(&waited, "sleep", nullptr, nullptr,
                             const_cast<char* const*>(sleep_arguments), environ),
              0);
    auto identity = updater::process_identity(waited);
    EXPECT_TRUE(identity) << identity.error();
    auto prepared = updater::prepare_update(installation, url(), *identity, log);
    EXPECT_TRUE(prepared) << prepared.error();
    auto launcher = updater::start_launcher(*prepared, log);
    EXPECT_TRUE(launcher) << launcher.error();
    return *launcher;
  }
  // The running program ends, as it does once the launcher started.
  void end_waited() {
    ::kill(waited, SIGKILL);
    ::waitpid(waited, nullptr, 0);
    waited = 0;
  }
  // The launcher's wait status once it ended.
  int wait_for_launcher(pid_t launcher) {
    int status = 0;
    for (auto deadline = std::chrono::steady_clock::now() + 240s;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(100ms)) {
      if (::waitpid(launcher, &status, WNOHANG) == launcher) return status;
    }
    ::kill(launcher, SIGKILL);
    ::waitpid(launcher, &status, 0);
    ADD_FAILURE() << "the launcher did not end; its log:\n" << read_file(log);
    return status;
  }
  // The process the launcher started last and saw running, if any.
  std::optional<pid_t> started_program() const {
    const std::string text = read_file(log);
    static const std::regex runs(R"(the program runs \(pid (\d+)\))");
    std::optional<pid_t> pid;
    for (std::sregex_iterator match(text.begin(), text.end(), runs), end; match != end; ++match) {
      pid = std::stoi((*match)[1]);
    }
    return pid;
  }
  // Ends a program the launcher started (not our child) and waits until it is gone.
  static void stop(pid_t pid) {
    ::kill(pid, SIGTERM);
    const fs::path entry = "/proc/" + std::to_string(pid);
    for (int i = 0; i < 200 && fs::exists(entry); ++i) std::this_thread::sleep_for(100ms);
    ::kill(pid, SIGKILL);
  }
  // Whether process `pid` runs the program file now at the installation's path.
  bool runs_installed_program(pid_t pid) const {
    struct stat running {
    }, installed{};
    const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
    return ::stat(exe.c_str(), &running) == 0 &&
           ::stat(installation.program.c_str(), &installed) == 0 &&
           running.st_ino == installed.st_ino && running.st_dev == installed.st_dev;
  }
  // The installation is whole (the old or the new release) and its program starts.
  void expect_whole_and_starting(const std::string& context) {
    const auto found = listing(prefix);
    EXPECT_TRUE(found == listing(releases->old_tree) || found == listing(releases->new_tree))
        << context;
    auto version =
        process::run_child({.program = installation.program.string(), .arguments = {"--version"}});
    ASSERT_TRUE(version) << context << ": " << version.error();
    EXPECT_TRUE(version->succeeded() && version->standard_output.starts_with("quorvane "))
        << context << ": " << version->standard_error;
  }
  std::string release_installed() const {
    return read_file(prefix / "lib" / "quorvane" / "release");
  }
};

TEST_F(ReleaseInstallTest, ApplyReplacesTheInstallationOnceTheProgramEndedAndStartsTheNewOne) {
  serve("new");
  const pid_t launcher = start_update();
  // Nothing is touched while the program runs.
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(release_installed(), "old");
  EXPECT_FALSE(fs::exists(files.unpacked));
  end_waited();

  const int status = wait_for_launcher(launcher);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_file(log);
  EXPECT_EQ(listing(prefix), listing(releases->new_tree));
  EXPECT_FALSE(fs::exists(files.work)) << "the archive, the launcher and the old installation stay";
  const auto started = started_program();
  ASSERT_TRUE(started) << read_file(log);
  EXPECT_TRUE(runs_installed_program(*started)) << "the new program is not the one that runs";
  stop(*started);
  const std::string text = read_file(log);
  std::size_t at = 0;
  for (const char* step :
       {"step: wait", "step: unpack", "step: check", "step: swap", "step: start", "step: clean"}) {
    at = text.find(step, at);
    EXPECT_NE(at, std::string::npos) << step << " missing in\n" << text;
  }
}

TEST_F(ReleaseInstallTest, AReleaseThatCannotBeUnpackedOrDoesNotStartLeavesTheOldOneRunning) {
  const struct {
    const char* release;
    const char* reason;
  } cases[] = {
      {"truncated", "the release archive cannot be unpacked"},
      {"not starting", "the new program does not start"},
      {"failing after its check",
       "the new release does not run: the previous installation is put back"},
  };
  for (const auto& c : cases) {
    fs::remove_all(log);
    serve(c.release);
    const pid_t launcher = start_update();
    end_waited();
    const int status = wait_for_launcher(launcher);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << c.release;
    EXPECT_EQ(listing(prefix), listing(releases->old_tree)) << c.release;
    EXPECT_FALSE(fs::exists(files.work)) << c.release;
    const std::string text = read_file(log);
    EXPECT_NE(text.find(c.reason), std::string::npos) << c.release << ":\n" << text;
    const auto started = started_program();
    ASSERT_TRUE(started) << c.release << ": the old program was not started again\n" << text;
    EXPECT_TRUE(runs_installed_program(*started)) << c.release;
    stop(*started);
  }
}

TEST_F(ReleaseInstallTest, ABadSignatureStopsTheUpdateBeforeAnythingIsUnpacked) {
  serve("new");
  signature = releases->key->sign(served + "x");
  auto self = updater::process_identity(::getpid());
  ASSERT_TRUE(self);
  auto prepared = updater::prepare_update(installation, url(), *self, log);
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error(), updater::verification_failed_text);
  EXPECT_FALSE(fs::exists(files.work));
  EXPECT_EQ(listing(prefix), listing(releases->old_tree));
}

// The launcher ended by force before each of its steps: the installation's
// path holds the old or the new release whole, its program starts, and the
// next update clears what the interrupted one left.
TEST_F(ReleaseInstallTest, AKilledLauncherLeavesOneWholeInstallationAtEveryStep) {
  const fs::path hook = home.root() / "hook.sh";
  write_file(hook, "#!/bin/sh\n[ \"$1\" = \"$QV_TEST_KILL_AT\" ] && kill -9 \"$PPID\"\nexit 0\n");
  fs::permissions(hook, fs::perms::owner_all);
  home.env().set(std::string(updater::step_hook_variable), hook.string());
  const struct {
    const char* step;
    const char* installed;
  } cases[] = {{"wait", "old"},    {"unpack", "old"}, {"check", "old"}, {"swap", "old"},
               {"swapped", "new"}, {"start", "new"},  {"clean", "new"}};
  for (const auto& c : cases) {
    fs::remove_all(prefix);
    run_or_fail("cp", {"-a", releases->old_tree.string(), prefix.string()});
    home.env().set("QV_TEST_KILL_AT", c.step);
    serve("new");
    const pid_t launcher = start_update();
    end_waited();
    const int status = wait_for_launcher(launcher);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << c.step << "\n"
                                                                    << read_file(log);
    if (auto started = started_program(); started && std::string(c.step) == "clean") {
      stop(*started);
    }
    expect_whole_and_starting(c.step);
    EXPECT_EQ(release_installed(), c.installed) << c.step;

    auto self = updater::process_identity(::getpid());
    ASSERT_TRUE(self);
    auto again = updater::prepare_update(installation, url(), *self, log);
    ASSERT_TRUE(again) << c.step << ": " << again.error();
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(files.work)) {
      left.insert(entry.path().filename().string());
    }
    EXPECT_EQ(left, (std::set<std::string>{"launcher.sh", "release.tar.gz"})) << c.step;
    fs::remove_all(files.work);
    fs::remove_all(log);
  }
}

}  // namespace
}  // namespace quorvane::testing
