/*
 * Checks when the shell turns off WebKit's DMA-BUF renderer. The bare decision is tested as a
 * truth table over two booleans, the search for a render node against entries made in a temporary
 * folder, and the two together by their effect on environment variables. The environment belongs
 * to the whole test process, so the fixture saves both variables before each of its tests and puts
 * them back afterwards.
 */
#include "platform/shell/renderer_choice.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace fs = std::filesystem;
using quorvane::shell::choose_dmabuf_renderer;
using quorvane::shell::choose_renderer;
using quorvane::shell::DmabufRenderer;
using quorvane::shell::has_render_node;

namespace {

constexpr char variable[] = "WEBKIT_DISABLE_DMABUF_RENDERER";
constexpr char gdk_gl[] = "GDK_GL";

// Copies the text at once, since a later setenv or unsetenv may invalidate the pointer from
// getenv. An unset variable gives nullopt and one set to nothing gives an empty string; the tests
// rely on that difference.
std::optional<std::string> value_of(const char* name) {
  const char* text = std::getenv(name);
  return text ? std::optional<std::string>(text) : std::nullopt;
}

void restore(const char* name, const std::optional<std::string>& saved) {
  // A variable that was unset has to be removed again: set to empty text, it would count as a
  // value of the user's own.
  if (saved) {
    ::setenv(name, saved->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

TEST(RendererChoice, OnlyAMachineWithoutRenderNodeAndWithoutTheUsersValueTurnsDmabufOff) {
  struct Case {
    bool render_node;
    bool user_set;
    DmabufRenderer expected;
  };
  const Case cases[] = {
      {false, false, DmabufRenderer::disable},
      {false, true, DmabufRenderer::keep_defaults},
      {true, false, DmabufRenderer::keep_defaults},
      {true, true, DmabufRenderer::keep_defaults},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choose_dmabuf_renderer(c.render_node, c.user_set), c.expected)
        << "render node " << c.render_node << ", user's value " << c.user_set;
  }
}

class DeviceFolder : public testing::Test {
 protected:
  void SetUp() override {
    // Only GDK_GL is cleared here, so a test that calls choose_renderer must set or unset the
    // other variable itself.
    saved_ = value_of(variable);
    saved_gdk_gl_ = value_of(gdk_gl);
    ::unsetenv(gdk_gl);
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override {
    fs::remove_all(folder_);
    restore(variable, saved_);
    restore(gdk_gl, saved_gdk_gl_);
  }
  // An empty regular file is enough, because the search is expected to accept one named
  // renderD128.
  void add(const std::string& name) { std::ofstream(folder_ / name) << ""; }
  static std::optional<std::string> value() { return value_of(variable); }

  // The process id keeps test processes that run at the same time out of each other's folder.
  fs::path folder_ = fs::temp_directory_path() / ("qv-dri-" + std::to_string(::getpid()));
  std::optional<std::string> saved_;
  std::optional<std::string> saved_gdk_gl_;
};

TEST_F(DeviceFolder, ARenderNodeIsAnEntryNamedRenderDAndItsNumber) {
  struct Case {
    const char* entries[2];
    bool expected;
  };
  const Case cases[] = {
      {{nullptr, nullptr}, false},  // an empty folder
      {{"card0", nullptr}, false},  // a display device alone renders nothing
      {{"card0", "renderD128"}, true},   {{"renderD", nullptr}, false},  // no number
      {{"renderD128x", nullptr}, false}, {{"by-path", "renderD129"}, true},
  };
  for (const auto& c : cases) {
    // Each case needs an empty folder: renderD128 left from the third case would turn the later
    // false cases true.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    std::string shown;
    for (const char* entry : c.entries) {
      if (!entry) continue;
      add(entry);
      shown += std::string(entry) + " ";
    }
    EXPECT_EQ(has_render_node(folder_), c.expected) << "entries: " << shown;
  }
  // A folder that does not exist counts as having no render node.
  EXPECT_FALSE(has_render_node(folder_ / "missing"));
}

TEST_F(DeviceFolder, TheEnvironmentGetsTheVariableOnlyWhenTheChoiceSaysSo) {
  // No render node, nothing set: the shared-memory path, without GTK's GL.
  ::unsetenv(variable);
  choose_renderer(folder_);
  EXPECT_EQ(value(), "1");
  EXPECT_EQ(value_of(gdk_gl), "disable");

  // The user's own value, even one that asks for DMA-BUF, is left as it is,
  // and GTK keeps its GL then.
  for (const char* users : {"0", "", "1"}) {
    ::unsetenv(gdk_gl);
    ::setenv(variable, users, 1);
    choose_renderer(folder_);
    // An unset variable would compare unequal even to the empty text, so this also shows that an
    // empty value was not removed.
    EXPECT_EQ(value(), users);
    EXPECT_EQ(value_of(gdk_gl), std::nullopt) << "user's value " << users;
  }

  // The user's own GDK_GL stays on the shared-memory path too.
  ::unsetenv(variable);
  ::setenv(gdk_gl, "always", 1);
  choose_renderer(folder_);
  EXPECT_EQ(value(), "1");
  EXPECT_EQ(value_of(gdk_gl), "always");

  // A machine with a render node keeps WebKit's and GTK's defaults.
  ::unsetenv(variable);
  ::unsetenv(gdk_gl);
  add("renderD128");
  choose_renderer(folder_);
  EXPECT_EQ(value(), std::nullopt);
  EXPECT_EQ(value_of(gdk_gl), std::nullopt);
}

}  // namespace
