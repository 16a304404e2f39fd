/*
 * Fixture names resolve under QUORVANE_SOURCE_DIR, a macro the build has to define as a string.
 * Reading and writing use binary streams and report no failure: a file that can't be opened reads
 * as an empty vector. A folder object owns its directory for its whole lifetime, so declare it
 * before whatever keeps files open inside.
 */
#pragma once
// Helpers shared by the media tests: fixture files and a temporary folder.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace quorvane::media::testing {

inline std::filesystem::path fixture_path(const std::string& name) {
  return std::filesystem::path(QUORVANE_SOURCE_DIR) / "tests" / "fixtures" / "media" / name;
}

inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<std::uint8_t> fixture_bytes(const std::string& name) {
  return read_bytes(fixture_path(name));
}

inline void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

class TemporaryFolder {
 public:
  TemporaryFolder() {
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() /
            ("qv-media-" + std::to_string(random()) + std::to_string(random()));
    std::filesystem::create_directories(path_);
  }
  ~TemporaryFolder() {
    // The overload taking an error code keeps a failed removal from throwing, which would end the
    // process inside a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace quorvane::media::testing
