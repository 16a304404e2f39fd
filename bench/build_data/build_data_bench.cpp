// The build-data answer of a project with 10,000 articles of 5 KB each, on a
// real SQLite file: its time, and its peak memory as a multiple of the answer's
// size. The peer builds the same answer as a generic JSON value first and
// writes it afterwards, as a command answering a value would.
//
// Goals: under 300 ms, and under 3 × the answer's size in memory.

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "build_data/project_build_data.hpp"
#include "json/value.hpp"
#include "storage/connection.hpp"
#include "storage/project_schema.hpp"

namespace {

using namespace quorvane;

constexpr int article_count = 10'000;
constexpr std::size_t content_size = 5 * 1024;

// Works on a database file of its own, opened by path, so no XDG variables are needed. It holds
// one project row, one layout row under article id -1, one term and the articles.
struct BenchProject {
  std::filesystem::path root;
  std::filesystem::path database;

  BenchProject() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qv-bench-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
    database = root / "project_local.db";
    // Opening creates the empty file; the schema must follow before any insert, as it makes the
    // tables and the taxonomies row that the term insert selects from.
    auto db = storage::Connection::open(database).value();
    (void)storage::create_project_schema(db);
    (void)db.execute("BEGIN");
    (void)db.execute(
        "INSERT INTO projects (name, site_title, project_id, system_config_json) VALUES "
        "('bench', 'Bench', 1, '{\"SITE_BODY_FONT\":\"serif\"}');"
        "INSERT INTO article_layouts (article_id, layouts_json, background_json, custom_theme) "
        "VALUES (-1, '{\"columns\":[],\"blocks\":[]}', '{\"bg_image\":\"h\"}', NULL);"
        "INSERT INTO terms (taxonomy_id, name) SELECT id, 'news' FROM taxonomies WHERE key='tag';");
    auto insert = db.prepare(
                        "INSERT INTO articles (id, slug, title, content, date, excerpt, status, "
                        "use_custom_layout, article_type) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 1, 0, 1)")
                      .value();
    // Looks the term up by name, so its id need not be known here. Executed once per article, it
    // links every article to 'news', which the peer relies on.
    auto term = db.prepare(
                      "INSERT INTO article_terms (article_id, taxonomy_id, term_id) SELECT ?1, "
                      "taxonomy_id, id FROM terms WHERE name = 'news'")
                    .value();
    // Text with the characters an article really holds: tags, quotes, lines.
    std::string paragraph = "<p class=\"lead\">Some words of an article, \"quoted\" here.</p>\n";
    std::string content;
    while (content.size() < content_size) content += paragraph;
    // Cuts the text to exactly 5,120 bytes. The paragraph has 61 bytes, so the loop stops at 84
    // copies, or 5,124 bytes, and the last closing tag loses its end. The text is ASCII, so the
    // cut cannot split a character.
    content.resize(content_size);
    // Together the articles hold 51.2 MB of raw content. The answer is larger, since JSON escapes
    // the quotes and line ends. modified_date is not set and stays NULL.
    for (int id = 1; id <= article_count; ++id) {
      (void)insert.bind_all(id, fmt::format("post-{}", id), fmt::format("Post {}", id), content,
                            1'700'000'000 + id, "An excerpt");
      (void)insert.run();
      insert.reset();
      (void)term.bind(1, id);
      (void)term.run();
      term.reset();
    }
    (void)db.execute("COMMIT");
  }
  ~BenchProject() { std::filesystem::remove_all(root); }
};

BenchProject& project() {
  static BenchProject instance;
  return instance;
}

// ---- the peer: a value tree first, then its text ----

json::Value column_value(const storage::Statement& row, int column) {
  // Goes by the type of the stored value, not the column's declared type. NULL takes the default
  // branch and becomes a JSON null, as modified_date does here.
  switch (row.column_type(column)) {
    case SQLITE_INTEGER:
      return json::Value(row.column_int64(column));
    case SQLITE_TEXT:
      return json::Value(row.column_bytes(column));
    default:
      return json::Value();
  }
}

// Holds the content of every article in the tree before any text is written, so the tree and the
// finished text are in memory together at the end. That is the cost the streamed answer is
// compared with.
std::string value_tree_answer(storage::Connection& db) {
  json::Array articles;
  auto select = db.prepare(
                      "SELECT a.id, a.slug, a.title, a.content, a.date, a.modified_date, "
                      "a.excerpt, a.status, a.use_custom_layout FROM articles a ORDER BY a.id")
                    .value();
  // The names stand in the same order as the SELECT's columns and are paired with them by index. A
  // column added to one must be added to the other, and to the loop's count of 9.
  static const char* names[] = {"id",      "slug",   "title",
                                "content", "date",   "modified_date",
                                "excerpt", "status", "use_custom_layout"};
  while (select.step().value_or(false)) {
    json::Object article;
    for (int column = 0; column < 9; ++column) {
      article.emplace(names[column], column_value(select, column));
    }
    // Written as a constant, without a query, because the setup gives every article exactly this
    // term.
    article.emplace("taxonomies", json::Object{{"tag", json::Array{json::Value("news")}}});
    articles.push_back(json::Value(std::move(article)));
  }
  json::Object answer;
  answer.emplace("articles", std::move(articles));
  return json::write(json::Value(std::move(answer)));
}

// ---- peak memory of one call ----

long status_kilobytes(const char* field) {
  // The field is passed with its colon, such as "VmRSS:". The number follows after white space,
  // which stol skips, and it stops before the unit. A missing field gives 0.
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field)) return std::stol(line.substr(std::string(field).size()));
  }
  return 0;
}

struct Measurement {
  double milliseconds = 0;
  std::size_t answer_bytes = 0;
  std::size_t peak_extra_bytes = 0;
};

// The resident memory that the call added at its peak: the kernel's high-water
// mark is reset to the current size first.
Measurement measure(const std::function<std::string()>& call) {
  // The temporary stream is closed at the end of this statement, so the reset has reached the
  // kernel before the present size is read.
  std::ofstream("/proc/self/clear_refs") << "5";
  const long before = status_kilobytes("VmRSS:");
  const auto started = std::chrono::steady_clock::now();
  std::string answer = call();
  const auto ended = std::chrono::steady_clock::now();
  // Read after the end time is taken, so that going through /proc does not count as part of the
  // call.
  const long peak = status_kilobytes("VmHWM:");
  Measurement result;
  result.milliseconds = std::chrono::duration<double, std::milli>(ended - started).count();
  result.answer_bytes = answer.size();
  // The kernel's figures are in units of 1,024 bytes. A peak below the starting size counts as 0,
  // since a negative difference would turn into a huge unsigned number.
  result.peak_extra_bytes = static_cast<std::size_t>(std::max(0L, peak - before)) * 1024;
  return result;
}

// Opens a new connection for each call, so SQLite's own page cache starts empty and opening is
// part of the time. The peer does the same, which keeps the two comparable.
std::string streamed_answer() {
  auto db = storage::Connection::open(project().database).value();
  return build_data::write_project_build_data(db, "bench").value();
}

std::string peer_answer() {
  auto db = storage::Connection::open(project().database).value();
  return value_tree_answer(db);
}

// The time comes from the library's loop, while the three counters describe the last iteration,
// not an average.
void report(benchmark::State& state, const std::function<std::string()>& call) {
  Measurement last;
  for (auto _ : state) {
    last = measure(call);
    benchmark::DoNotOptimize(last);
  }
  state.counters["answer_MB"] = static_cast<double>(last.answer_bytes) / 1e6;
  state.counters["peak_MB"] = static_cast<double>(last.peak_extra_bytes) / 1e6;
  state.counters["memory_x_answer"] =
      static_cast<double>(last.peak_extra_bytes) / static_cast<double>(last.answer_bytes);
}

void BM_BuildDataStreamed(benchmark::State& state) {
  report(state, streamed_answer);
}
void BM_BuildDataValueTreePeer(benchmark::State& state) {
  report(state, peer_answer);
}

BENCHMARK(BM_BuildDataStreamed)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_BuildDataValueTreePeer)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  // Builds the database here, so that the filling falls into no measurement.
  project();
  // Once before measuring, so that both read the database from the page cache.
  (void)streamed_answer();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  // Measured once more outside the library, because the exit status needs the figures. Each side
  // gets a single call.
  const Measurement ours = measure(streamed_answer);
  const Measurement peer = measure(peer_answer);
  std::printf(
      "build data, %d articles of %zu bytes: %.1f ms, peak %.1f MB for an answer of %.1f MB "
      "(%.2f x; goals 300 ms, 3 x)\n",
      article_count, content_size, ours.milliseconds, ours.peak_extra_bytes / 1e6,
      ours.answer_bytes / 1e6,
      static_cast<double>(ours.peak_extra_bytes) / static_cast<double>(ours.answer_bytes));
  // A value below 1 means less time or memory than the peer. The lower bound of 1 byte avoids a
  // division by zero when the peer's peak did not rise.
  std::printf("against the value-tree peer: time %.2f x, memory %.2f x\n",
              ours.milliseconds / peer.milliseconds,
              static_cast<double>(ours.peak_extra_bytes) /
                  static_cast<double>(std::max<std::size_t>(peer.peak_extra_bytes, 1)));
  // Exits with 0 when both goals are met and with 1 otherwise, so a script can check them. For an
  // answer of 55 MB the memory limit is 165 MB. The comparison with the peer does not affect the
  // status.
  return ours.milliseconds < 300 && ours.peak_extra_bytes < 3 * ours.answer_bytes ? 0 : 1;
}
