// The update history in global_assets.db and the release installer's download
// and signature check, against the loopback server with key pairs made here.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "config/helpers.hpp"
#include "dispatch/command_harness.hpp"
#include "fakes/loopback_http_server.hpp"
#include "platform/process/process_runner.hpp"
#include "storage/connection.hpp"
#include "store/temp_home.hpp"
#include "updater/installation.hpp"
#include "updater/installer_download.hpp"
#include "updater/key_pair.hpp"
#include "updater/release_install.hpp"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;

// Tests the recorded update history through the commands, the download and signature check behind
// a prepared update, and the rule for which installations may be replaced. Tests work in a
// temporary home, so databases, keys and installations are made on disk for the run. For
// downloads, a test first sets the served answers and the key to trust; a shared helper then
// prepares the update, checks what is left on disk and hands back the error text to compare.
// Transfers that would not end by themselves come from a raw socket server with its own thread.
std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class UpdateHistoryTest : public ::testing::Test {
 protected:
  TempHome home;
  // Gives tests the database's own path, so they can change or block it without going through the
  // commands.
  fs::path global_db() const { return home.roaming() / "global_assets.db"; }
};

// The higher version is recorded first, so newest means last recorded: 1.1.0 must be listed ahead
// of 1.2.0.
TEST_F(UpdateHistoryTest, EntriesComeBackNewestFirstWithoutTheirQuery) {
  // Asked before anything is recorded: an empty history must be an empty array, not an error.
  auto empty = call_command("get_applied_updates_history_api", "{}");
  ASSERT_TRUE(empty.ok) << empty.error();
  EXPECT_EQ(empty.json, "[]");

  // Taken on both sides of the recording to bracket applied_at. The clock counts whole seconds, so
  // the bounds below are inclusive.
  const std::int64_t before = now_seconds();
  for (const auto* arguments :
       {R"({"version":"1.2.0","downloadUrl":"https://dl.example/q-1.2.0.exe?key=SECRET&x=1"})",
        R"({"version":"1.1.0","downloadUrl":"https://dl.example/q-1.1.0.exe"})"}) {
    auto recorded = call_command("record_applied_update_api", arguments);
    ASSERT_TRUE(recorded.ok) << recorded.error();
    EXPECT_TRUE(recorded.value().is_null());
  }
  const std::int64_t after = now_seconds();

  auto listed = call_command("get_applied_updates_history_api", "{}");
  ASSERT_TRUE(listed.ok) << listed.error();
  EXPECT_EQ(listed.json.find("SECRET"), std::string::npos);
  // The record's members keep their declared order.
  EXPECT_TRUE(listed.json.starts_with(R"([{"id":)")) << listed.json;
  // Member order is checked on the raw text, because looking members up by name in the parsed
  // value would not reveal it.
  EXPECT_LT(listed.json.find(R"("version")"), listed.json.find(R"("download_url")"));
  EXPECT_LT(listed.json.find(R"("download_url")"), listed.json.find(R"("applied_at")"));
  const auto& entries = listed.value().as_array();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].find("version")->as_string(), "1.1.0");
  EXPECT_EQ(entries[1].find("version")->as_string(), "1.2.0");
  EXPECT_EQ(entries[1].find("download_url")->as_string(), "https://dl.example/q-1.2.0.exe");
  // Both entries can fall within the same second, so the ids, not the times, show which was
  // recorded later.
  EXPECT_GT(*entries[0].find("id")->as_number().as_i64(),
            *entries[1].find("id")->as_number().as_i64());
  for (const auto& entry : entries) {
    const auto applied = *entry.find("applied_at")->as_number().as_i64();
    EXPECT_GE(applied, before);
    EXPECT_LE(applied, after);
  }
}

// The first recorded entry also makes the table that the raw statements below insert into.
TEST_F(UpdateHistoryTest, RowsOfOtherTypesAreLeftOutAndIdsAreNotReused) {
  ASSERT_TRUE(
      call_command("record_applied_update_api", R"({"version":"1","downloadUrl":"u1"})").ok);
  {
    // The block ends this connection's lifetime before the next command writes to the same
    // database.
    auto db = storage::Connection::open(global_db()).value();
    // X'32' is a blob, not text, and 'x' is text where a number belongs. SQLite stores both as
    // given, so the listing has to skip such rows instead of failing on them.
    ASSERT_TRUE(db.execute(
        "INSERT INTO app_update_history (version, download_url, applied_at) VALUES (X'32', 'u', 5);"
        "INSERT INTO app_update_history (version, download_url, applied_at) VALUES ('3', 'u', 'x');"
        "DELETE FROM app_update_history WHERE version = '1'"));
  }
  ASSERT_TRUE(
      call_command("record_applied_update_api", R"({"version":"4","downloadUrl":"u4"})").ok);
  auto listed = call_command("get_applied_updates_history_api", "{}");
  ASSERT_TRUE(listed.ok) << listed.error();
  ASSERT_EQ(listed.value().as_array().size(), 1u);
  EXPECT_EQ(listed.value().as_array()[0].find("version")->as_string(), "4");
  // The first entry took id 1 and the two raw rows took 2 and 3, so this one gets 4 although row 1
  // has been deleted.
  EXPECT_EQ(*listed.value().as_array()[0].find("id")->as_number().as_i64(), 4);
}

TEST_F(UpdateHistoryTest, DatabaseFailuresAreTheCommandsError) {
  // SQLite cannot open a directory as a database file, so both commands below fail at the storage
  // step.
  fs::create_directories(global_db());  // a folder where the file belongs
  for (const auto* command : {"get_applied_updates_history_api", "record_applied_update_api"}) {
    auto answer = call_command(command, R"({"version":"1","downloadUrl":"u"})");
    EXPECT_FALSE(answer.ok) << command;
    EXPECT_FALSE(answer.error().empty());
  }
}

// The whole error when a signature does not match, but only the start of it when the signature
// could not be fetched; tests compare accordingly.
constexpr std::string_view not_verified =
    "ERR_UPDATE_VERIFICATION: the downloaded installer failed verification";

// Member order matters here. The server's handler reads the two answers through this, so they are
// declared before the server: they exist before it starts and outlive it. In the same way, home
// comes before the members that use its paths.
class InstallerTest : public ::testing::Test {
 protected:
  TempHome home;
  // The explicit length keeps the zero byte and what follows it: 4 leading bytes plus 16 of text
  // make 20. Without it the string would end after 3 bytes.
  const std::string installer = std::string("MZ\x90\x00 installer bytes", 20);
  fakes::ServedResponse installer_answer{.status = 200, .body = installer};
  fakes::ServedResponse signature_answer{.status = 200};
  // Only the path is compared, so an address with a query gets the same answer. The answers are
  // copied at each request, so a test can change them between downloads.
  fakes::LoopbackHttpServer server{[this](const fakes::ReceivedRequest& request) {
    if (request.path == "/release/quorvane-setup.exe") return installer_answer;
    if (request.path == "/release/quorvane-setup.exe.sig") return signature_answer;
    return fakes::ServedResponse{.status = 404};
  }};
  fs::path temporary = home.root() / "tmp";

  // Pointing TMPDIR at a folder of its own lets the tests demand that it is empty afterwards. Keys
  // and installations must therefore be made elsewhere under the home.
  void SetUp() override {
    fs::create_directories(temporary);
    home.env().set("TMPDIR", temporary.string());
  }
  void use_key(const KeyPair& key) {
    home.env().set("QUORVANE_UPDATE_PUBLIC_KEY_FILE", key.public_key().string());
  }
  std::string url(const std::string& query = "") const {
    return server.origin() + "/release/quorvane-setup.exe" + query;
  }
  // An installation of this program's layout, for the updater to replace.
  updater::Installation installation() const {
    const fs::path prefix = home.root() / "opt" / "quorvane";
    fs::create_directories(prefix / "bin");
    fs::create_directories(prefix / "lib" / "quorvane");
    write_file(prefix / "bin" / "quorvane", "#!/bin/sh\n");
    return {.prefix = prefix, .program = prefix / "bin" / "quorvane"};
  }
  // Downloads and checks the release as the command does; on success the
  // archive and its launcher lie beside the installation and nothing ran.
  Status trigger(const std::string& download_url) {
    const updater::Installation target = installation();
    const updater::UpdateFiles files = updater::update_files(target);
    auto self = updater::process_identity(::getpid());
    // The fatal ASSERT macros of gtest return without a value, so a helper that returns a Status
    // has to use EXPECT.
    EXPECT_TRUE(self) << self.error();
    auto prepared = updater::prepare_update(target, download_url, *self, home.local() / "log");
    // Whatever happened, nothing downloaded is left in the temporary folder,
    // and a failure leaves no file of the update beside the installation.
    EXPECT_TRUE(fs::is_empty(temporary));
    if (!prepared) {
      EXPECT_FALSE(fs::exists(files.work)) << prepared.error();
      return fail(prepared.error());
    }
    EXPECT_EQ(read_file(files.archive), installer);
    // Masking with perms::all keeps just the nine read, write and execute bits. The archive must
    // be 0600 and, further down, its folder 0700, so other users can neither read nor swap the
    // files.
    EXPECT_EQ(fs::status(files.archive).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_TRUE(read_file(files.launcher).starts_with("#!/bin/sh\n"));
    EXPECT_EQ(fs::status(files.work).permissions() & fs::perms::all, fs::perms::owner_all);
    // Preparing stops short of unpacking, and the installed program must still be in place.
    EXPECT_FALSE(fs::exists(files.unpacked));
    EXPECT_TRUE(fs::exists(target.program));
    // A test may trigger several times. Files left from an accepted release could otherwise be
    // taken for leftovers of a later, refused one.
    fs::remove_all(files.work);
    return {};
  }
};

// The answer of a download: empty when the release was accepted.
std::string error_of(const Status& status) {
  return status ? std::string() : status.error();
}

TEST_F(InstallerTest, OnlyAReleaseSignedByTheReleaseKeyIsKeptAndNothingRuns) {
  const KeyPair ed25519(home.root() / "ed", "ed25519");
  const KeyPair p256(home.root() / "ec", "p256");
  const KeyPair stranger(home.root() / "other", "ed25519");
  // The trusted key is the one the updater is told to use, and an empty error means the release is
  // accepted. In "other data" the trusted key really signed, but over 21 bytes instead of the 20
  // served, so a genuine signature alone is not enough.
  struct Case {
    std::string label;
    const KeyPair* trusted;
    std::string signature;
    std::string_view error;
  } cases[] = {
      {"Ed25519", &ed25519, ed25519.sign(installer), ""},
      {"ECDSA P-256", &p256, p256.sign(installer), ""},
      {"other key", &ed25519, stranger.sign(installer), not_verified},
      {"other data", &ed25519, ed25519.sign(installer + "!"), not_verified},
      {"empty signature", &ed25519, "", not_verified},
      {"signature of the wrong kind", &p256, ed25519.sign(installer), not_verified},
  };
  for (const auto& c : cases) {
    use_key(*c.trusted);
    // Has to be set before trigger, since the handler reads it when the signature is requested.
    signature_answer.body = c.signature;
    EXPECT_EQ(error_of(trigger(url())), c.error) << c.label;
  }
}

TEST_F(InstallerTest, TheCompiledInKeyRejectsATestSignature) {
  const KeyPair key(home.root() / "ed", "ed25519");
  signature_answer.body = key.sign(installer);
  // With no override file named, the updater falls back on its built-in key, under which a
  // signature made by the test's key must fail.
  home.env().set("QUORVANE_UPDATE_PUBLIC_KEY_FILE", std::nullopt);
  EXPECT_EQ(error_of(trigger(url())), not_verified);
}

TEST_F(InstallerTest, DownloadFailuresNeverShowTheQuery) {
  const KeyPair key(home.root() / "ed", "ed25519");
  use_key(key);
  signature_answer.body = key.sign(installer);

  // Here the installer itself is missing, so the error is about the download and not about
  // verification.
  installer_answer = {.status = 404, .body = "gone"};
  EXPECT_EQ(error_of(trigger(url("?key=SECRET"))),
            "Download failed: HTTP 404 Not Found (URL: " + url() + ")");

  // The installer is served again so that only the signature request can fail. Assigning a whole
  // new answer also drops the signature body set earlier.
  installer_answer = {.status = 200, .body = installer};
  signature_answer = {.status = 403};
  const std::string missing = error_of(trigger(url("?key=SECRET")));
  EXPECT_TRUE(missing.starts_with(not_verified)) << missing;
  EXPECT_EQ(missing.find("SECRET"), std::string::npos);

  // The signature is asked for beside the installer, with the same access key.
  const auto requests = server.requests();
  ASSERT_FALSE(requests.empty());
  // The last request received belongs to the download just made, and it must be the one for the
  // signature.
  EXPECT_EQ(requests.back().path, "/release/quorvane-setup.exe.sig");
  EXPECT_EQ(requests.back().query, "key=SECRET");

  // Nothing is expected to listen on port 1, so the connection is refused. The wording is left
  // open; the test asks only for some error without the query in it.
  const std::string closed = "http://127.0.0.1:1/quorvane-setup.exe?key=SECRET";
  const std::string unreachable = error_of(trigger(closed));
  EXPECT_FALSE(unreachable.empty());
  EXPECT_EQ(unreachable.find("SECRET"), std::string::npos) << unreachable;
}

// A server on 127.0.0.1 that answers every request with a 200 head and then
// either one byte a second or as many bytes as the client takes, for ever,
// counting what it sent.
class EndlessServer {
 public:
  enum class Pace { one_byte_a_second, flood };

  EndlessServer(Pace pace, std::optional<std::uint64_t> declared_length) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The port is still zero here, so the system picks a free one; getsockname then reads it back
    // for url().
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), size), 0);
    EXPECT_EQ(::listen(listener_, 4), 0);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    std::string head = "HTTP/1.1 200 OK\r\nConnection: close\r\n";
    // Without a declared length the client learns the body's end only when the connection closes,
    // so it has to count the bytes itself.
    if (declared_length) head += "Content-Length: " + std::to_string(*declared_length) + "\r\n";
    head += "\r\n";
    // Started last, once the socket is listening and the port is known. The head is copied into
    // the thread because the local string ends with the constructor.
    thread_ = std::thread([this, pace, head] { serve(pace, head); });
  }
  ~EndlessServer() {
    // The flag goes first so that the sending loop ends, and the shutdown wakes a thread still
    // waiting in accept. The descriptor is closed only after the join, so the thread cannot use a
    // number already given to something else.
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  std::string url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/quorvane-setup.exe";
  }
  // Counts body bytes the kernel took for sending, which can be more than the client ever read.
  std::uint64_t sent() const { return sent_; }

 private:
  void serve(Pace pace, const std::string& head) {
    // One connection is served per object, so each case needs a server of its own.
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) return;
    char request[4096];
    (void)!::recv(connection, request, sizeof request, 0);
    (void)!::send(connection, head.data(), head.size(), MSG_NOSIGNAL);
    const std::string block(pace == Pace::flood ? 64 * 1024 : 1, 'x');
    while (!stopping_) {
      // MSG_NOSIGNAL turns a write to a closed connection into an error return. A SIGPIPE would
      // end the whole test program when the client hangs up, which is the outcome these tests
      // want.
      const ssize_t written = ::send(connection, block.data(), block.size(), MSG_NOSIGNAL);
      if (written <= 0) break;
      sent_ += static_cast<std::uint64_t>(written);
      if (pace == Pace::one_byte_a_second) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    ::close(connection);
  }

  int listener_ = -1;
  int port_ = 0;
  // Both atomics cross threads: the destructor sets the flag that the serving thread reads, and
  // the test reads the count while that thread adds to it.
  std::atomic<bool> stopping_ = false;
  std::atomic<std::uint64_t> sent_ = 0;
  std::thread thread_;
};

// A host that sends a byte a second is given up after the low-speed time, and
// one that sends more than any installer is cut off at the limit, the bytes
// written to disk as they came and never held whole; nothing stays behind.
TEST_F(InstallerTest, ASlowOrEndlessDownloadIsCutOffAndLeavesNothing) {
  // Small limits keep the test short. One byte a second stays under 100 for the 2 seconds allowed,
  // and 1024 * 1024 bytes is the 1 MiB named in the expected error.
  const updater::DownloadLimits limits{.connect_timeout = std::chrono::seconds(5),
                                       .low_speed_bytes = 100,
                                       .low_speed_time = std::chrono::seconds(2),
                                       .largest_installer = 1024 * 1024};
  using Pace = EndlessServer::Pace;
  // The declared case announces 1 << 31 bytes, which is 2 GiB, so the length alone already breaks
  // the limit. The undeclared case can be stopped only by counting what arrives.
  const struct {
    const char* label;
    Pace pace;
    std::optional<std::uint64_t> declared_length;
    std::string error_start;
  } cases[] = {
      {"one byte a second", Pace::one_byte_a_second, std::nullopt, "Download failed: "},
      {"too much, declared", Pace::flood, std::uint64_t{1} << 31,
       "ERR_UPDATE_TOO_LARGE: the installer is larger than 1 MiB"},
      {"too much, undeclared", Pace::flood, std::nullopt,
       "ERR_UPDATE_TOO_LARGE: the installer is larger than 1 MiB"},
  };
  for (const auto& c : cases) {
    EndlessServer server(c.pace, c.declared_length);
    const auto outcome = updater::download_verified_installer(server.url(), limits);
    ASSERT_FALSE(outcome) << c.label;
    EXPECT_TRUE(outcome.error().starts_with(c.error_start)) << c.label << ": " << outcome.error();
    // The bound is 64 times the limit because socket buffers take in more than the client reads;
    // it still tells a download that was cut off from one that ran on.
    EXPECT_LT(server.sent(), std::uint64_t{64} * 1024 * 1024) << c.label;
    EXPECT_TRUE(fs::is_empty(temporary)) << c.label;
  }
}

TEST_F(InstallerTest, AnUnreadableOverrideKeyIsAnError) {
  // The file is never created. The test asks for an error but does not fix its wording.
  home.env().set("QUORVANE_UPDATE_PUBLIC_KEY_FILE", (home.root() / "missing.pem").string());
  EXPECT_FALSE(error_of(trigger(url())).empty());
}

// Which installations the program replaces by itself: only a prefix of its
// own, outside the package manager's reach.
TEST(InstallationTest, OnlyAnInstallationOfItsOwnOutsideThePackageManagerIsReplaced) {
  TempHome home;
  const std::string managed(updater::package_managed_text);
  const std::string shared = "ERR_UPDATER_SHARED_PREFIX";
  // The extra files are added to a base layout of program, library folder and desktop entry that
  // every case gets.
  const struct {
    const char* label;
    std::vector<std::string> extra_files;
    std::string error_start;
  } cases[] = {
      {"its own prefix", {}, ""},
      {"with its manual page and metainfo",
       {"share/man/man1/quorvane.1.gz", "share/metainfo/com.quorvane.app.metainfo.xml"},
       ""},
      {"with every file the install rules write",
       {"share/icons/hicolor/scalable/apps/com.quorvane.app.svg", "share/doc/quorvane/copyright",
        "share/doc/quorvane/changelog.gz", "lib/quorvane/npx-prefix/bin/wrangler"},
       ""},
      {"with the overrides an earlier release installed", {"share/lintian/overrides/quorvane"}, ""},
      {"made by the package manager", {std::string(updater::package_manager_marker)}, managed},
      {"beside another program's icon", {"share/icons/hicolor/scalable/apps/other.svg"}, shared},
      {"beside another program's documents", {"share/doc/other/README"}, shared},
      {"beside another program's manual page", {"share/man/man1/other.1.gz"}, shared},
      {"beside other overrides", {"share/lintian/overrides/other"}, shared},
      {"beside another program", {"bin/other"}, shared},
      {"beside another program's library", {"lib/other/x.so"}, shared},
      {"beside another desktop entry", {"share/applications/other.desktop"}, shared},
      {"beside other folders", {"include/x.h"}, shared},
  };
  for (const auto& c : cases) {
    // Each label is unique and names its own prefix, so files of one case cannot affect another.
    const fs::path prefix = home.root() / c.label;
    write_file(prefix / "bin" / "quorvane", "");
    write_file(prefix / "lib" / "quorvane" / "npx-prefix" / "x", "");
    write_file(prefix / "share" / "applications" / "com.quorvane.app.desktop", "");
    for (const auto& file : c.extra_files) write_file(prefix / file, "");
    // The prefix is found from the program's path, two levels up from bin/quorvane. This must work
    // even for the cases that are refused afterwards.
    auto installation = updater::installation_of(prefix / "bin" / "quorvane");
    ASSERT_TRUE(installation) << c.label << ": " << installation.error();
    EXPECT_EQ(installation->prefix, prefix);
    const auto replaceable = updater::check_replaceable(*installation);
    EXPECT_EQ(replaceable ? "" : replaceable.error().substr(0, c.error_start.size()), c.error_start)
        << c.label << ": " << (replaceable ? "" : replaceable.error());
  }
  // The system's /usr belongs to the package manager, whoever runs the program.
  const auto system =
      updater::check_replaceable({.prefix = "/usr", .program = "/usr/bin/quorvane"});
  ASSERT_FALSE(system);
  EXPECT_TRUE(system.error().starts_with(managed)) << system.error();
}

// Each path misses one condition: the first is not in a bin folder, the second has no lib/quorvane
// beside it, and the third has that folder but a program of another name.
TEST(InstallationTest, AProgramOutsideAnInstallationHasNothingToReplace) {
  TempHome home;
  write_file(home.root() / "build" / "quorvane", "");
  write_file(home.root() / "p" / "bin" / "quorvane", "");
  write_file(home.root() / "q" / "bin" / "other", "");
  fs::create_directories(home.root() / "q" / "lib" / "quorvane");
  for (const fs::path& program : {home.root() / "build" / "quorvane",
                                  home.root() / "p/bin/quorvane", home.root() / "q/bin/other"}) {
    auto installation = updater::installation_of(program);
    ASSERT_FALSE(installation) << program;
    EXPECT_EQ(installation.error(), updater::not_installed_text);
  }
  // The command says so before it downloads anything: this test program is
  // not an installed quorvane.
  std::atomic<int> requests = 0;
  // Answers any path with success and counts it, so even a single attempted download would show in
  // the final check.
  fakes::LoopbackHttpServer server{[&](const fakes::ReceivedRequest&) {
    ++requests;
    return fakes::ServedResponse{.status = 200, .body = "x"};
  }};
  // The raw string is split to put the server's address, known only at run time, into the JSON
  // argument.
  auto answer = call_command("trigger_time_travel_api",
                             R"({"downloadUrl":")" + server.origin() + R"(/r.tar.gz"})");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.error(), updater::not_installed_text);
  EXPECT_EQ(requests, 0);
}

}  // namespace
}  // namespace quorvane::testing
