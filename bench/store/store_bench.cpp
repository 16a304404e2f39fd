// Project creation with many articles, the listing of many projects and the
// reads that open a large site, on real SQLite files under a temporary XDG
// folder. Reported per article and per project.

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "api/database/commands.hpp"
#include "api/projects/commands.hpp"
#include "json/value.hpp"
#include "projects/local_projects.hpp"
#include "storage/connection.hpp"
#include "storage/template_store_schema.hpp"

namespace {

using namespace quorvane;

// A fresh profile for one benchmark function, removed when that function returns. The variables
// belong to the whole process and stay set afterwards, so two of these must not live at once; the
// next one overwrites them.
struct TempXdg {
  std::filesystem::path root;
  TempXdg() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qv-bench-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
    std::filesystem::create_directories(root / "data" / "com.quorvane.app");
    // The commands under test look for their block types in this store. The two rows match the
    // toc-1 and taxonomy-tag-1 blocks that site() puts in the layout.
    auto global = storage::Connection::open(root / "data/com.quorvane.app/global_assets.db");
    (void)storage::create_template_store_tables(*global);
    (void)global->execute(
        "INSERT INTO block_types (id, name, html_template, block_group, allowed_area) VALUES "
        "('toc', 'toc', '', 'design', 'any'), ('taxonomy', 't', '', 'design', 'any')");
  }
  ~TempXdg() { std::filesystem::remove_all(root); }
};

// Makes an article from its number alone, so each run stores the same data. Article 57 has the
// slug post-57 and the tags a and t7; the remainder by 50 spreads the articles over fifty tags
// beside the shared one.
records::Article article(std::int64_t id) {
  records::Article a;
  a.id = id;
  a.slug = fmt::format("post-{}", id);
  a.title = fmt::format("Post {}", id);
  a.content = std::string(2000, 'x');
  a.date = "2024-03-05";
  // Number 0 is the one article of type 0; site() starts counting there, so each site with
  // articles has exactly one, and site(1) holds nothing else.
  a.article_type = id == 0 ? 0 : 1;
  a.status = 1;
  a.thumbnail_source = "media/0123456789abcdef.png";
  a.taxonomies =
      records::Taxonomies{{"tag", {"a", fmt::format("t{}", id % 50)}}, {"category", {"news"}}};
  return a;
}

records::BlogData site(int articles) {
  records::BlogData data;
  data.site_title = "Bench";
  data.custom_site_data = {{"BTN_MORE", "More"}, {"CUSTOM_DOMAIN", "ex.com"}};
  records::LayoutConfig layout;
  layout.blocks = {{"toc-1", true, std::nullopt, {{"k", "v"}}},
                   {"taxonomy-tag-1", true, std::nullopt, {}}};
  data.layout = layout;
  for (int i = 0; i < articles; ++i) data.articles.push_back(article(i));
  return data;
}

// The site data is built before the timed loop, so the loop covers creation alone. Each pass takes
// a new name, p0 to p4, because the earlier projects remain in the profile.
void BM_CreateProject(benchmark::State& state) {
  TempXdg xdg;
  auto data = site(static_cast<int>(state.range(0)));
  CommandContext context{nullptr, "create_new_project_api"};
  int run = 0;
  for (auto _ : state) {
    auto log =
        api::projects::create_new_project_api(context, fmt::format("p{}", run++), data, "en");
    if (!log) state.SkipWithError(log.error().c_str());
  }
  // A rate divides the count by the elapsed time, and the inversion turns that into seconds per
  // article. Five passes of 1,000 articles are 5,000; if they took 10 s, the counter would show 2
  // ms.
  state.counters["per_article"] =
      benchmark::Counter(static_cast<double>(state.iterations() * state.range(0)),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CreateProject)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_ListProjects(benchmark::State& state) {
  TempXdg xdg;
  CommandContext context{nullptr, "create_new_project_api"};
  // The projects are made before timing starts, with one article each, so that the number of
  // projects is what weighs. Creation results are dropped here; the size check in the loop notices
  // a project that is missing.
  for (int i = 0; i < state.range(0); ++i) {
    (void)api::projects::create_new_project_api(context, fmt::format("p{}", i), site(1), "en");
  }
  for (auto _ : state) {
    auto listed = projects::list_local_projects();
    if (!listed || listed->size() != static_cast<std::size_t>(state.range(0))) {
      state.SkipWithError("listing failed");
    }
  }
  state.counters["per_project"] =
      benchmark::Counter(static_cast<double>(state.iterations() * state.range(0)),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ListProjects)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();

// What opening a site asks of its database before the list shows: the
// database's preparation, then the article index as the reply's JSON text.
void BM_OpenSite(benchmark::State& state) {
  TempXdg xdg;
  CommandContext context{nullptr, "create_new_project_api"};
  // A failed creation ends the function before the timed loop, as there would be no site to open.
  if (auto made = api::projects::create_new_project_api(
          context, "big", site(static_cast<int>(state.range(0))), "en");
      !made) {
    state.SkipWithError(made.error().c_str());
    return;
  }
  // The content column is left out, so the 2,000 characters of each article's body are not asked
  // for.
  const std::vector<std::string> index_columns{"id",   "slug",   "title",
                                               "date", "status", "article_type"};
  for (auto _ : state) {
    if (auto prepared = api::projects::initialize_project_database_api(context, "big");
        !prepared) {
      state.SkipWithError(prepared.error().c_str());
      // SkipWithError does not leave a ranged for loop by itself, so the break has to.
      break;
    }
    auto index = api::database::query_project_data_api(context, "big", "articles",
                                                        index_columns, std::nullopt, std::nullopt);
    if (!index) {
      state.SkipWithError(index.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(index->text);
  }
}
// One iteration per repetition, and each repetition calls the function anew with its own profile.
// So each of the three timings is the first opening of a site just created, not a repeated one.
BENCHMARK(BM_OpenSite)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();

// Prepares the same database again and again, so after the first pass it measures a database that
// has already been prepared. BM_OpenSite measures the first time.
void BM_PrepareSiteDatabase(benchmark::State& state) {
  TempXdg xdg;
  CommandContext context{nullptr, "create_new_project_api"};
  (void)api::projects::create_new_project_api(context, "big", site(1000), "en");
  for (auto _ : state) {
    if (auto prepared = api::projects::initialize_project_database_api(context, "big");
        !prepared) {
      state.SkipWithError(prepared.error().c_str());
      break;
    }
  }
}
BENCHMARK(BM_PrepareSiteDatabase)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
