// The deployed-copy comparison of a project with 10,000 articles of 10 KB, 1 %
// of them changed since the copy, on real SQLite files under a temporary XDG
// folder. The peer reads the same joined rows without comparing anything.

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "storage/connection.hpp"
#include "storage/deployed_comparison.hpp"
#include "storage/project_schema.hpp"

namespace {

using namespace quorvane;
namespace fs = std::filesystem;

constexpr int article_count = 10'000;
// Changes the ids 100, 200 and so on up to 10,000, which makes 100 articles.
constexpr int changed_every = 100;

struct BenchProject {
  fs::path root;
  fs::path folder;
  fs::path copy;

  // The order matters: fill the live database, copy it, then change some live rows. Copying after
  // the update would leave nothing to find.
  BenchProject() {
    std::string pattern = (fs::temp_directory_path() / "qv-compare-bench-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
    folder = root / "data" / "com.quorvane.app" / "blog_bench";
    fs::create_directories(folder / "backups");
    (void)storage::initialize_project_database("bench");
    auto live = storage::Connection::open(folder / "project_local.db").value();
    (void)live.execute("INSERT INTO projects (name, site_title) VALUES ('bench', 'Bench')");
    (void)live.execute("BEGIN");
    auto insert = live.prepare(
                          "INSERT INTO articles (id, slug, title, content, date, excerpt, status) "
                          "VALUES (?1, ?2, ?3, ?4, ?5, '', 1)")
                      .value();
    std::string content(10 * 1024, 'x');
    for (int id = 1; id <= article_count; ++id) {
      // Overwrites the first eight bytes with the padded id, such as 00000042, so that no two
      // articles have the same text while the length stays at 10,240 bytes.
      content.replace(0, 8, fmt::format("{:08}", id));
      (void)insert.bind_all(std::int64_t{id}, fmt::format("post-{}", id),
                            fmt::format("Post {}", id), content, std::int64_t{1700000000 + id});
      (void)insert.run();
      insert.reset();
    }
    (void)live.execute("COMMIT");
    // The comparison is given just the project's name, so it has to find the copy by this folder
    // and file name.
    copy = folder / "backups" / "project_local_deployed_20240101_120000.db";
    sqlite3* target = nullptr;
    sqlite3_open(copy.c_str(), &target);
    // SQLite's backup copies the live database page by page, so rows and ids are identical on both
    // sides. It runs after the commit so that the articles are included.
    sqlite3_backup* backup = sqlite3_backup_init(target, "main", live.handle(), "main");
    // -1 copies all pages in one step. The backup must be finished before its target is closed.
    sqlite3_backup_step(backup, -1);
    sqlite3_backup_finish(backup);
    sqlite3_close(target);
    (void)live.execute(fmt::format(
        "UPDATE articles SET content = content || 'changed' WHERE id % {} = 0", changed_every));
  }
  ~BenchProject() { fs::remove_all(root); }
};

BenchProject& project() {
  static BenchProject instance;
  return instance;
}

void BM_DeployedComparison(benchmark::State& state) {
  project();
  std::size_t changed = 0;
  for (auto _ : state) {
    auto report = storage::compare_with_deployed_copy("bench");
    if (!report) state.SkipWithError(report.error().c_str());
    // The size of the report's "changed" list, shown as a counter. With this data 100 is expected,
    // so another number shows that the comparison did different work.
    changed = report->find("changed")->as_array().size();
    benchmark::DoNotOptimize(report);
  }
  state.counters["changed"] = static_cast<double>(changed);
}
BENCHMARK(BM_DeployedComparison)->Unit(benchmark::kMillisecond);

// Peer: the same joined rows read column by column, nothing compared.
void BM_JoinedScanPeer(benchmark::State& state) {
  auto& bench = project();
  for (auto _ : state) {
    // Opened anew in each iteration, because a connection can attach the name "deployed" just
    // once. Opening and attaching therefore count in the peer's time.
    auto live = storage::Connection::open(bench.folder / "project_local.db").value();
    auto attach = live.prepare("ATTACH DATABASE ?1 AS deployed").value();
    (void)attach.bind(1, bench.copy.string());
    (void)attach.run();
    // Starts from the live articles; one without a counterpart in the copy would still give a row,
    // with NULL content that adds 0 bytes.
    auto rows = live.prepare(
                        "SELECT a.id, a.content, d.content FROM main.articles a "
                        "LEFT JOIN deployed.articles d ON a.id = d.id")
                    .value();
    // Summing the lengths uses both contents without comparing them. A full scan gives 204,800,700
    // bytes: 20,000 texts of 10,240 bytes, plus 7 for each of the 100 changed articles.
    std::size_t bytes = 0;
    while (rows.step().value_or(false)) {
      bytes += static_cast<std::size_t>(sqlite3_column_bytes(rows.handle(), 1)) +
               static_cast<std::size_t>(sqlite3_column_bytes(rows.handle(), 2));
    }
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_JoinedScanPeer)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
