// Makes a site in a profile with the program's own creation command, from the
// site data in a JSON file: the start-up benchmark's site of 10,000 articles,
// whose 20 MB would take longer through the window than the creation itself.
//   XDG_DATA_HOME=... XDG_STATE_HOME=... make_site NAME SITE_DATA.json

#include <fmt/format.h>

#include <fstream>
#include <iterator>
#include <string>

#include "api/projects/commands.hpp"
#include "json/value.hpp"
#include "records/blog_data.hpp"

namespace {

using namespace quorvane;

Result<records::BlogData> read_site_data(const char* path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return fail(fmt::format("cannot read {}", path));
  const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  QV_TRY_ASSIGN(json::Value value, json::parse(text));
  return records::read_blog_data_argument(value);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fmt::print(stderr, "usage: make_site NAME SITE_DATA.json\n");
    return 2;
  }
  auto data = read_site_data(argv[2]);
  if (!data) {
    fmt::print(stderr, "make_site: {}\n", data.error());
    return 1;
  }
  CommandContext context{nullptr, "create_new_project_api"};
  auto made = api::projects::create_new_project_api(context, argv[1], std::move(*data), "en");
  if (!made) {
    fmt::print(stderr, "make_site: {}\n", made.error());
    return 1;
  }
  return 0;
}
