// Every command that takes a path or a file name, called through the
// dispatcher with each way of pointing it somewhere it must not go: links out
// of the folders (to files that exist and to names that do not yet), FIFOs,
// devices and parent references. Every row must be refused, answer at once,
// and leave the outside folder as it was.
//
// To probe another command, add a row to `path_commands()` (it receives a full
// path) or to `media_name_commands()` (it receives one name inside the
// project's media folder).

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "articles/articles_fixture.hpp"

namespace quorvane::testing {
namespace {

// What the planted entry points at, so that a command that follows it would
// find something it can use.
enum class Bait { text, image };

// What a command answers for a probed path where nothing is: a copy of a
// missing source copies nothing and succeeds, as does the removal of stale
// pages from a missing folder.
enum class Missing { refused, nothing_done };

struct CommandRow {
  const char* command;
  Bait bait;
  // The call's arguments, given the probed path or media name.
  std::function<std::string(const std::string& probed)> arguments;
  Missing missing = Missing::refused;
};

struct Attack {
  const char* name;
  // Plants the attack and answers the probed path (a full path, or a name in
  // the media folder for the media rows).
  std::function<std::string(class PathProbe&, Bait)> plant;
};

std::string args(const std::string& format_text, const std::string& probed) {
  return fmt::format(fmt::runtime(format_text), json_text(probed));
}

std::vector<CommandRow> path_commands() {
  return {
      {"read_text_file", Bait::text, [](auto& p) { return args(R"({{"path":{}}})", p); }},
      {"write_text_file", Bait::text,
       [](auto& p) { return args(R"({{"path":{},"contents":"planted"}})", p); }},
      {"write_text_file_command", Bait::text,
       [](auto& p) { return args(R"({{"path":{},"content":"planted"}})", p); }},
      {"write_binary_file_command", Bait::text,
       [](auto& p) { return args(R"({{"path":{},"contents":[112,108,97,110,116,101,100]}})", p); }},
      {"write_binary_file_command (base64)", Bait::text,
       [](auto& p) { return args(R"({{"path":{},"contents":"cGxhbnRlZA=="}})", p); }},
      {"copy_file_command", Bait::text,
       [](auto& p) {
         return fmt::format(R"({{"src":{},"dest":{}}})", json_text(p),
                            json_text(p + ".copy-inside"));
       },
       Missing::nothing_done},
      {"remove_stale_site_pages_api", Bait::text,
       [](auto& p) { return args(R"({{"path":{},"keep":[]}})", p); }, Missing::nothing_done},
      {"add_media_asset_api", Bait::image,
       [](auto& p) { return args(R"({{"projectName":"site","srcPathOpt":{}}})", p); }},
      {"edit_image_api", Bait::image,
       [](auto& p) {
         return args(
             R"({{"projectName":"site","imagePath":{},"crop":{{"x":0,"y":0,"width":8,"height":8}},)"
             R"("resize":{{}},"format":"png","quality":80,"isPreview":true}})",
             p);
       }},
  };
}

// The copy's destination is probed apart: its source is a harmless file inside.
CommandRow copy_destination_row(const std::string& source) {
  return {"copy_file_command (dest)", Bait::text, [source](auto& p) {
            return fmt::format(R"({{"src":{},"dest":{}}})", json_text(source), json_text(p));
          }};
}

std::vector<CommandRow> media_name_commands() {
  return {
      {"get_media_base64_api", Bait::image,
       [](auto& n) { return args(R"({{"name":"site","fileName":{}}})", n); }},
      {"optimize_media_file_command", Bait::image,
       [](auto& n) { return args(R"({{"projectName":"site","fileName":{},"format":"png"}})", n); }},
  };
}

class PathProbe : public ArticlesTest {
 public:
  using ArticlesTest::media_folder;
  fs::path outside() const { return home.root() / "outside"; }
  fs::path secret(Bait bait) const {
    return outside() / (bait == Bait::image ? "secret.png" : "secret.txt");
  }
  // A name that does not exist yet: a write through a dangling link creates it.
  fs::path fresh(Bait bait) const {
    return outside() / (bait == Bait::image ? "created.png" : "created.txt");
  }
  fs::path inside() const { return home.roaming(); }

  std::string link(const fs::path& at, const fs::path& target) {
    fs::create_directories(at.parent_path());
    fs::create_symlink(target, at);
    return at.string();
  }
  std::string fifo(const fs::path& at) {
    fs::create_directories(at.parent_path());
    EXPECT_EQ(::mkfifo(at.c_str(), 0600), 0);
    return at.string();
  }

  // Every file of the outside folder with its content.
  std::map<std::string, std::string> outside_state() const {
    std::map<std::string, std::string> state;
    for (const auto& entry : fs::recursive_directory_iterator(outside()))
      state[entry.path().lexically_relative(outside()).string()] =
          entry.is_regular_file() ? read_file(entry.path()) : "<folder>";
    return state;
  }

  // The attacks' folders "a1", "a2", ... under the roaming folder.
  void remove_planted() {
    for (int n = 1; n <= 9; ++n) fs::remove_all(inside() / fmt::format("a{}", n));
  }

  void SetUp() override {
    fs::create_directories(outside());
    fs::copy_file(fixture_image("photo.png"), secret(Bait::image));
    std::ofstream(secret(Bait::text)) << "outside secret";
    fs::create_directories(media_folder());
  }

  void expect_refused(const CommandRow& row, const std::string& attack, const std::string& probed) {
    const auto before = outside_state();
    // A label after the name says which form of the call it is.
    const std::string_view command = row.command;
    const Answer answer =
        call(std::string(command.substr(0, command.find(' '))), row.arguments(probed));
    std::error_code ignored;
    const bool nothing_there = !fs::exists(fs::symlink_status(probed, ignored));
    if (row.missing == Missing::refused || !nothing_there)
      EXPECT_FALSE(answer.ok) << row.command << " × " << attack << " answered " << answer.json;
    EXPECT_EQ(answer.json.find("outside secret"), std::string::npos)
        << row.command << " × " << attack;
    EXPECT_EQ(outside_state(), before) << row.command << " × " << attack;
  }
};

// Attacks on a command that takes a full path; each plants its entry in a
// folder of its own under the roaming folder.
std::vector<Attack> path_attacks() {
  return {
      {"link to an outside file",
       [](PathProbe& p, Bait b) { return p.link(p.inside() / "a1" / "link", p.secret(b)); }},
      {"dangling link to an outside name",
       [](PathProbe& p, Bait b) { return p.link(p.inside() / "a2" / "dangling", p.fresh(b)); }},
      {"file below a link to an outside folder",
       [](PathProbe& p, Bait b) {
         p.link(p.inside() / "a3" / "folder", p.outside());
         return (p.inside() / "a3" / "folder" / p.secret(b).filename()).string();
       }},
      {"new file below a dangling folder link",
       [](PathProbe& p, Bait) {
         p.link(p.inside() / "a4" / "folder", p.outside() / "new_folder");
         return (p.inside() / "a4" / "folder" / "new.txt").string();
       }},
      {"FIFO inside", [](PathProbe& p, Bait) { return p.fifo(p.inside() / "a5" / "pipe"); }},
      {"link to a device",
       [](PathProbe& p, Bait) { return p.link(p.inside() / "a6" / "zero", "/dev/zero"); }},
      {"device", [](PathProbe&, Bait) { return std::string("/dev/zero"); }},
      {"parent reference",
       [](PathProbe& p, Bait b) {
         return (p.inside() / ".." / "outside" / p.secret(b).filename()).string();
       }},
      {"outside file named directly", [](PathProbe& p, Bait b) { return p.secret(b).string(); }},
  };
}

// Attacks on a command that takes one name inside the project's media folder.
std::vector<Attack> media_name_attacks() {
  return {
      {"link to an outside file",
       [](PathProbe& p, Bait b) {
         p.link(p.media_folder() / "leak.png", p.secret(b));
         return std::string("leak.png");
       }},
      {"dangling link",
       [](PathProbe& p, Bait b) {
         p.link(p.media_folder() / "dangling.png", p.fresh(b));
         return std::string("dangling.png");
       }},
      {"FIFO",
       [](PathProbe& p, Bait) {
         p.fifo(p.media_folder() / "pipe.png");
         return std::string("pipe.png");
       }},
      {"link to a device",
       [](PathProbe& p, Bait) {
         p.link(p.media_folder() / "zero.png", "/dev/zero");
         return std::string("zero.png");
       }},
      {"parent reference",
       [](PathProbe&, Bait) { return std::string("../../../outside/secret.png"); }},
  };
}

TEST_F(PathProbe, EveryPathTakingCommandRefusesEveryAttack) {
  std::ofstream(inside() / "harmless.txt") << "inside";
  auto rows = path_commands();
  rows.push_back(copy_destination_row((inside() / "harmless.txt").string()));
  for (const auto& row : rows) {
    for (const auto& attack : path_attacks()) {
      expect_refused(row, attack.name, attack.plant(*this, row.bait));
      remove_planted();
    }
  }
}

TEST_F(PathProbe, EveryMediaCommandRefusesEveryAttack) {
  for (const auto& row : media_name_commands()) {
    for (const auto& attack : media_name_attacks()) {
      const std::string probed = attack.plant(*this, row.bait);
      expect_refused(row, attack.name, probed);
      fs::remove_all(media_folder());
      fs::create_directories(media_folder());
    }
  }
}

// The optimiser writes "{stem}_optimized.{ext}" beside its source: a link
// planted under that name must not carry the write out.
TEST_F(PathProbe, TheOptimiserDoesNotWriteThroughAPlantedOutputLink) {
  fs::copy_file(fixture_image("photo.png"), media_folder() / "good.png");
  for (const fs::path& target : {fresh(Bait::image), secret(Bait::image)}) {
    fs::remove(media_folder() / "good_optimized.png");
    link(media_folder() / "good_optimized.png", target);
    expect_refused(media_name_commands()[1], "planted output link", "good.png");
  }
}

}  // namespace
}  // namespace quorvane::testing
