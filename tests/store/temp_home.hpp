/*
 * TempHome creates a unique folder and points HOME and the XDG variables into it through a
 * ScopedEnv, which puts the old values back when it is destroyed. The environment belongs to the
 * whole process, so objects that are alive together must end in reverse order of creation.
 */
#pragma once
// A temporary home with its own XDG folders for one test: the environment
// variables are set while the object lives and restored afterwards.

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace quorvane::testing {

class ScopedEnv {
 public:
  void set(const std::string& name, const std::optional<std::string>& value) {
    // Only the first call for a name saves the old value, so setting it twice still restores what
    // was there at the start.
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name.c_str());
      // An empty optional records that the variable was unset, which differs from set but empty.
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  ~ScopedEnv() {
    for (auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

class TempHome {
 public:
  TempHome() {
    // mkdtemp overwrites the X characters in place, so it needs a writable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "qv-store-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    env_.set("HOME", (root_ / "home").string());
    env_.set("XDG_DATA_HOME", (root_ / "data").string());
    env_.set("XDG_STATE_HOME", (root_ / "state").string());
    std::filesystem::create_directories(roaming());
    std::filesystem::create_directories(local());
  }
  ~TempHome() {
    // Collecting the error keeps remove_all from throwing inside a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path roaming() const { return root_ / "data" / "com.quorvane.app"; }
  std::filesystem::path local() const { return root_ / "state" / "com.quorvane.app"; }
  ScopedEnv& env() { return env_; }

 private:
  std::filesystem::path root_;
  ScopedEnv env_;
};

}  // namespace quorvane::testing
