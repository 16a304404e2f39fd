// The article save and the article listing on a project of 10,000 articles,
// 50,000 image links and 5,000 terms, on real SQLite files under a temporary
// XDG folder. Each repetition is one call; the median and the 95th percentile
// are reported against the goals (a save under 10 ms, a page under 5 ms).
//
// The saved article uses three images whose variants exist after the first
// save, so that the measured saves change text only, as most saves do.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "articles/article_listing.hpp"
#include "articles/article_save.hpp"
#include "media/asset_names.hpp"
#include "storage/connection.hpp"
#include "storage/project_schema.hpp"

namespace {

using namespace quorvane;
namespace fs = std::filesystem;

// The filled articles get ids 1 to 10,000. saved_id lies in that range, so the measured saves go
// to an id that already has a row. Article 4,321 is filled with type 1 and status 1, the same as
// saved_article gives it.
constexpr int article_count = 10'000;
constexpr int links_per_article = 5;
constexpr int term_count = 5'000;
constexpr int dictionary_size = 12'500;
constexpr std::int64_t saved_id = 4'321;
constexpr int repetitions = 200;

// Gives 16 lower-case hex digits, distinct for distinct indexes: 0 gives b000000000000000 and
// 12,499 gives b0000000000030d3. The dictionary rows and the articles' thumbnails both take their
// hashes from here, so equal indexes match.
std::string bench_hash(int index) {
  return fmt::format("{:016x}", 0xb000000000000000ull + static_cast<unsigned>(index));
}

struct BenchProject {
  fs::path root;
  records::Article article;

  BenchProject() {
    // mkdtemp writes the folder's real name over the six X characters, so it needs a writable
    // buffer and not a constant string.
    std::string pattern = (fs::temp_directory_path() / "qv-articles-bench-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
    // The save and the listing are given just the name "bench", so this path has to agree with the
    // data folder set in the environment above. The variables must be set before the first storage
    // call.
    const fs::path folder = root / "data" / "com.quorvane.app" / "blog_bench";
    fs::create_directories(folder / "assets" / "media");
    (void)storage::initialize_project_database("bench");
    auto db = storage::Connection::open(folder / "project_local.db").value();
    fill(db);
    article = saved_article(db, folder / "assets" / "media");
  }
  ~BenchProject() { fs::remove_all(root); }

  // Runs as one transaction. Without it SQLite would commit each of the more than 100,000 inserts
  // by itself, and the setup would take far longer than the measurements.
  static void fill(storage::Connection& db) {
    (void)db.execute("BEGIN");
    (void)db.execute("INSERT INTO projects (name, site_title) VALUES ('bench', 'Bench')");
    auto dictionary = db.prepare(
                            "INSERT INTO assets_dictionary (asset_hash, target_width, "
                            "target_format, file_size) VALUES (?1, 800, 2, 1000)")
                          .value();
    for (int i = 0; i < dictionary_size; ++i) {
      (void)dictionary.bind(1, bench_hash(i));
      (void)dictionary.run();
      // A statement that has run must be reset before SQLite accepts new values for it, hence the
      // reset at the end of each round here and in the loops below.
      dictionary.reset();
    }
    auto term = db.prepare("INSERT INTO terms (taxonomy_id, name) VALUES (1, ?1)").value();
    for (int i = 0; i < term_count; ++i) {
      (void)term.bind(1, fmt::format("term {}", i));
      (void)term.run();
      term.reset();
    }
    auto row = db.prepare(
                     "INSERT INTO articles (id, slug, title, content, date, modified_date, "
                     "status, use_custom_layout, thumbnail_source, article_type) VALUES (?1, ?2, "
                     "?3, ?4, ?5, ?5, ?6, 0, ?7, ?8)")
                   .value();
    auto link = db.prepare(
                      "INSERT INTO project_assets (article_id, asset_id, size, target_width, "
                      "target_format, file_size) VALUES (?1, ?2, ?3, 400, 1, 100)")
                    .value();
    auto article_term =
        db.prepare("INSERT OR IGNORE INTO article_terms VALUES (?1, 1, ?2)").value();
    const std::string content(2000, 'x');
    // Every tenth article has type 2 and every third has status 0. That leaves 9,000 of type 1, of
    // which 6,000 have status 1, so the listing offsets 8,990 and 5,990 fall on the last full page
    // of ten. Changing these divisors or article_count moves those pages. Thumbnails use indexes
    // up to 10,000, below dictionary_size, so each has a dictionary row.
    for (int id = 1; id <= article_count; ++id) {
      (void)row.bind_all(id, fmt::format("post-{}", id), fmt::format("Post {}", id), content,
                         static_cast<std::int64_t>(id % 365) * 86400, id % 3 == 0 ? 0 : 1,
                         bench_hash(id), id % 10 == 0 ? 2 : 1);
      (void)row.run();
      row.reset();
      // Article 1 links to assets 2 to 6, with sizes 1, 2, 3, 4 and 1. The highest asset id is
      // 10,005, for article 10,000, so the modulo does not wrap with the present counts.
      for (int k = 0; k < links_per_article; ++k) {
        (void)link.bind_all(id, 1 + (id + k) % dictionary_size, 1 + k % 4);
        (void)link.run();
        link.reset();
      }
      // Three neighbouring terms per article, wrapping at the end of the list: article 1 gets 8, 9
      // and 10, and article 714 gets 4,999, 5,000 and 1.
      for (int k = 0; k < 3; ++k) {
        (void)article_term.bind_all(id, 1 + (id * 7 + k) % term_count);
        (void)article_term.run();
        article_term.reset();
      }
    }
    (void)db.execute("COMMIT");
  }

  // A post with three real images in its content, its terms and a layout.
  static records::Article saved_article(storage::Connection& db, const fs::path& media) {
    std::string content = std::string(3000, 'y');
    for (const char* fixture : {"photo.png", "rgb.png", "rgba.png"}) {
      const fs::path source = fs::path(QUORVANE_SOURCE_DIR) / "tests/fixtures/media" / fixture;
      // The hash is taken from the file's own bytes and then used for the copied file's name, the
      // dictionary row and the data-hash attribute. The three must agree for an image in the
      // content to lead to its file.
      const std::string hash = media::compute_file_asset_hash(source).value();
      fs::copy_file(source, media / (hash + ".png"), fs::copy_options::overwrite_existing);
      (void)db.execute(fmt::format(
          "INSERT INTO assets_dictionary (asset_hash, target_format) VALUES ('{}', 2)", hash));
      content += fmt::format(R"(<img data-hash="{}">)", hash);
    }
    records::Article article;
    article.id = saved_id;
    article.slug = "saved";
    article.title = "Saved";
    article.content = content;
    article.date = "2024-03-05";
    article.article_type = 1;
    article.status = 1;
    // fill has already stored "term 1" and "term 2", but not "fresh", so the first save meets both
    // known terms and a new one.
    article.taxonomies = records::Taxonomies{{"tag", {"term 1", "term 2", "fresh"}}};
    records::LayoutConfig layout;
    layout.columns = {{"1fr", {"article-body-1"}, {}}};
    article.layout = layout;
    return article;
  }
};

// Built on the first call and shared by both benchmarks, so the filling is paid once. The folder
// is removed when the static is destroyed at exit.
BenchProject& project() {
  static BenchProject instance;
  return instance;
}

// The progress lines go to standard output; the benchmark's own report must not.
class QuietStandardOutput {
 public:
  QuietStandardOutput() : saved_(::dup(STDOUT_FILENO)) {
    // Text already buffered is written out first, or it would be lost to /dev/null along with the
    // progress lines.
    std::fflush(stdout);
    const int null_device = ::open("/dev/null", O_WRONLY);
    ::dup2(null_device, STDOUT_FILENO);
    ::close(null_device);
  }
  ~QuietStandardOutput() {
    // Sends the buffered progress lines to /dev/null before the real output is put back; otherwise
    // they would appear in the report.
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
  }

 private:
  int saved_;
};

// Nearest-rank percentile: with 200 values the rank is 190, so the result is the 190th smallest.
// It is a value that was really measured, not an interpolation. Needs at least one value.
double percentile_95(const std::vector<double>& values) {
  std::vector<double> sorted = values;
  std::ranges::sort(sorted);
  const auto rank = static_cast<std::size_t>(std::ceil(0.95 * static_cast<double>(sorted.size())));
  return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

void TextOnlySave(benchmark::State& state) {
  BenchProject& bench = project();
  QuietStandardOutput quiet;
  // The library calls this function anew for each repetition, but the static makes the first save
  // once, outside the timed loop. A failure is remembered and reported in every repetition.
  static const bool warmed = [&] {
    return articles::save_article("bench", bench.article, {}).has_value();
  }();
  if (!warmed) state.SkipWithError("the first save failed");
  int round = 0;
  for (auto _ : state) {
    bench.article.title = fmt::format("Saved {}", ++round);
    auto saved = articles::save_article("bench", bench.article, [](std::string_view) {});
    if (!saved) state.SkipWithError(saved.error().c_str());
  }
  state.SetLabel("goal: median and p95 under 10 ms");
}

void ListingPage(benchmark::State& state) {
  // Makes sure that the data and the environment exist before timing starts, also when a filter
  // runs the listing alone.
  project();
  articles::PageRequest request;
  request.article_type = state.range(0);
  // A negative argument leaves the status unset, which asks for articles of any status.
  if (state.range(1) >= 0) request.status = static_cast<std::int32_t>(state.range(1));
  request.limit = 10;
  request.offset = state.range(2);
  for (auto _ : state) {
    auto page = articles::list_articles("bench", request);
    if (!page) state.SkipWithError(page.error().c_str());
    benchmark::DoNotOptimize(page);
  }
  state.SetLabel("goal: median and p95 under 5 ms");
}

void configure(benchmark::internal::Benchmark* benchmark) {
  // With one iteration per repetition, each of the 200 values is a single call's time. More
  // iterations would be averaged first and would hide the slow calls that the 95th percentile
  // should show. Real time is used so that waiting for the disk counts.
  benchmark->Iterations(1)
      ->Repetitions(repetitions)
      ->ReportAggregatesOnly(true)
      ->ComputeStatistics("p95", percentile_95)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
}

BENCHMARK(TextOnlySave)->Apply(configure);
// article type, status (-1: any), offset
BENCHMARK(ListingPage)
    ->ArgNames({"type", "status", "offset"})
    ->Args({1, -1, 0})
    ->Args({1, -1, 8990})
    ->Args({1, 1, 0})
    ->Args({1, 1, 5990})
    ->Args({2, -1, 0})
    ->Args({2, 0, 990})
    ->Apply(configure);

}  // namespace

BENCHMARK_MAIN();
