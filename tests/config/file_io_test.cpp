// The shared file routines: what each answers for the entries a data folder can
// hold (files, folders, FIFOs, links dangling and not), and that a failed
// replacement leaves the old file and no temporary file behind.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "config/helpers.hpp"
#include "store/temp_home.hpp"
#include "support/error_texts.hpp"
#include "support/file_io.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using testing::files_starting;
using testing::read_file;
using testing::write_file;

// Each test works in its own `files` folder under the temporary home. SetUp creates it before the
// body runs, so a test can call mkfifo or create a link there at once.
class FileIo : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(folder); }

  // Must stay declared before `folder`: members are initialised in declaration order, and the
  // initialiser of `folder` reads `home.root()`.
  testing::TempHome home;
  fs::path folder = home.root() / "files";
};

TEST_F(FileIo, WholeFileReadsAnswerTheContentOrTheFileSystemText) {
  // The length is given because the text holds a NUL: built from the bare literal, the string
  // would stop after "a" and the test would no longer cover binary content.
  write_file(folder / "plain.bin", std::string("a\0b\xff", 4));
  fs::create_directory(folder / "sub");
  ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
  fs::create_symlink(folder / "plain.bin", folder / "link");
  fs::create_symlink(folder / "nowhere", folder / "dangling");

  struct Case {
    const char* name;
    Result<std::string> expected;
  };
  // A link is followed, so "link" gives the bytes of plain.bin, while "dangling" fails just as a
  // missing name does.
  const Case cases[] = {
      {"plain.bin", std::string("a\0b\xff", 4)},
      {"link", std::string("a\0b\xff", 4)},
      {"missing", fail(os_error_text(ENOENT))},
      {"dangling", fail(os_error_text(ENOENT))},
      {"sub", fail(os_error_text(EISDIR))},
      // Refused at once: no writer will ever open this FIFO.
      {"pipe", fail(os_error_text(EINVAL))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_whole_file(folder / c.name), c.expected);
    // The byte reader has to succeed and fail on the same entries as the text reader. Its error
    // text is not compared, only its content on success.
    const auto bytes = read_whole_file_bytes(folder / c.name);
    ASSERT_EQ(bytes.has_value(), c.expected.has_value());
    if (bytes) {
      EXPECT_EQ(std::string(bytes->begin(), bytes->end()), *c.expected);
    }
  }
  using Present = Result<std::optional<std::string>>;
  // Absence becomes an empty optional inside a successful result, and a dangling link counts as
  // absent. Other failures stay errors, as the folder shows.
  EXPECT_EQ(read_whole_file_if_present(folder / "missing"), Present(std::nullopt));
  EXPECT_EQ(read_whole_file_if_present(folder / "dangling"), Present(std::nullopt));
  EXPECT_EQ(read_whole_file_if_present(folder / "sub"), Present(fail(os_error_text(EISDIR))));
  EXPECT_EQ(read_whole_file_if_present(folder / "plain.bin"), Present(std::string("a\0b\xff", 4)));
}

TEST_F(FileIo, AtomicWriteReplacesOrLeavesTheOldFile) {
  const fs::path target = folder / "state.json";
  ASSERT_TRUE(write_file_atomically(target, "old"));
  ASSERT_TRUE(write_file_atomically(target, "new"));
  EXPECT_EQ(read_file(target), "new");

  // A folder in the way of the rename: the write fails and nothing is left over.
  const fs::path blocked = folder / "blocked";
  // The inner folder keeps `blocked` from being empty, and a file cannot be renamed over a folder,
  // so the failure comes after the text has been prepared.
  fs::create_directories(blocked / "inside");
  EXPECT_EQ(write_file_atomically(blocked, "text"), fail(os_error_text(EISDIR)));
  // A missing parent folder is not created by the write; it is reported.
  EXPECT_EQ(write_file_atomically(folder / "absent" / "x.json", "text"),
            fail(os_error_text(ENOENT)));
  // Temporary names begin with a dot, so this one prefix finds leftovers of both failed writes.
  EXPECT_TRUE(files_starting(folder, ".").empty());
  EXPECT_EQ(read_file(target), "new");
}

// The probe sees the steps; the system calls show that they are made: run
// once more under strace, a durable write must flush its temporary file
// before the rename gives it the final name, and the folder after.
constexpr const char* traced_write = "QUORVANE_TRACED_DURABLE_WRITE";

TEST_F(FileIo, ADurableWriteFlushesTheFileBeforeItsNameAndTheFolderAfter) {
  // This branch runs in the traced child, where the command below has set the variable. Returning
  // here keeps the child from starting strace again.
  if (const char* target = std::getenv(traced_write)) {
    ASSERT_TRUE(write_file_atomically(target, "whole"));
    return;
  }
  if (std::system("strace -V > /dev/null 2>&1") != 0) GTEST_SKIP() << "no strace";
  const fs::path log = home.root() / "trace.log";
  // The pid is this process's own, so the child runs the same test binary. The `-y` option prints
  // the path behind each descriptor, which the parsing below relies on.
  const std::string command = fmt::format(
      "{}='{}' strace -f -qq -y -e signal=none -e trace=fsync,fdatasync,rename,renameat,renameat2 "
      "-o '{}' /proc/{}/exe --gtest_filter=FileIo."
      "ADurableWriteFlushesTheFileBeforeItsNameAndTheFolderAfter > '{}.out' 2>&1",
      traced_write, (folder / "state.json").string(), log.string(), ::getpid(), log.string());
  ASSERT_EQ(std::system(command.c_str()), 0) << read_file(log.string() + ".out");

  // "fsync(5</path>) = 0" and "renameat(3</folder>, "from", 3</folder>, "to") = 0".
  std::vector<std::string> calls;
  std::istringstream lines(read_file(log));
  for (std::string line; std::getline(lines, line);) {
    // Failed calls end in -1 and an error name, so they are dropped here.
    if (line.find(" = 0") == std::string::npos) continue;
    // Takes the text between the first angle brackets. For "fsync(5</a/b>) = 0" the bracket is at
    // 7 and its partner at 12, giving 4 characters, "/a/b". For renameat that first path is the
    // source folder.
    const auto open = line.find('<');
    const std::string path = line.substr(open + 1, line.find('>', open) - open - 1);
    if (line.find("fsync(") != std::string::npos) calls.push_back("flush " + path);
    if (line.find("rename") != std::string::npos && line.find("state.json") != std::string::npos)
      calls.push_back("rename in " + path);
  }
  // The three are the temporary file's flush, the rename and the folder's flush. An fdatasync line
  // is traced but not collected, so a flush made that way would not count.
  ASSERT_EQ(calls.size(), 3u) << read_file(log);
  EXPECT_TRUE(
      calls[0].starts_with("flush " + folder.string() + "/" + std::string(temporary_name_marker)))
      << calls[0];
  EXPECT_EQ(calls[1], "rename in " + folder.string());
  EXPECT_EQ(calls[2], "flush " + folder.string());
}

TEST_F(FileIo, WholeFileWriteFollowsOrRefusesAFinalLink) {
  const fs::path outside = folder / "outside.txt";
  fs::create_symlink(outside, folder / "dangling");
  EXPECT_EQ(write_whole_file(folder / "dangling", "x", FinalLink::refuse),
            fail(os_error_text(ELOOP)));
  EXPECT_FALSE(fs::exists(outside));
  // Without the refusing flag the link is followed and its missing target is created.
  ASSERT_TRUE(write_whole_file(folder / "dangling", "followed"));
  EXPECT_EQ(read_file(outside), "followed");
  // The second text is shorter on purpose: without truncation the file would read "second longer".
  ASSERT_TRUE(write_whole_file(folder / "plain.txt", "first, longer"));
  ASSERT_TRUE(write_whole_file(folder / "plain.txt", "second"));
  EXPECT_EQ(read_file(folder / "plain.txt"), "second");
}

TEST_F(FileIo, DescriptorClosesOnceWhereverItMoves) {
  const fs::path path = folder / "d.txt";
  write_file(path, "x");
  FileDescriptor first(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(first.is_open());
  // Kept as a plain number so that the descriptor can still be probed after both owners have let
  // go of it.
  const int raw = first.get();
  FileDescriptor second = std::move(first);
  EXPECT_FALSE(first.is_open());
  EXPECT_EQ(second.get(), raw);
  EXPECT_TRUE(second.close());
  EXPECT_FALSE(second.is_open());
  // Fails because the number is closed. Nothing may open a file between the close and this probe,
  // since the system could hand out the same number again.
  EXPECT_EQ(::fcntl(raw, F_GETFD), -1);
}

}  // namespace
}  // namespace quorvane
