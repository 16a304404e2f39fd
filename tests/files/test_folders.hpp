#pragma once
// A temporary home whose application folders exist, plus a folder outside them.

#include <filesystem>

#include "api/shared/command_context.hpp"
#include "config/helpers.hpp"
#include "platform/headless/headless_application.hpp"
#include "store/temp_home.hpp"

namespace quorvane::testing {

struct FileTest : ::testing::Test {
  FileTest() { std::filesystem::create_directories(outside()); }
  std::filesystem::path roaming() const { return home.roaming(); }
  std::filesystem::path local() const { return home.local(); }
  std::filesystem::path outside() const { return home.root() / "outside"; }

  TempHome home;
  std::shared_ptr<HeadlessApplication> application = std::make_shared<HeadlessApplication>();
  CommandContext context{application, "test"};
};

}  // namespace quorvane::testing
