// Parses and writes a BlogData of 10,000 articles of about 5 KB each, with our
// engine and with nlohmann::json, and prints the time ratios and the peak heap of
// each operation. The peer gets the easier task: its parse builds only its
// generic tree and its write dumps a tree built beforehand, while ours fill and
// write the record itself. Each time is the median of five repetitions (pass
// --benchmark_repetitions to change it); the load average is printed first and
// last, as on a shared machine the ratio is the figure that holds.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "records/records.hpp"

namespace {

// Counts usable block sizes, not requested ones, because a delete can only learn the former; using
// one measure on both sides lets the total return to where it was.
std::atomic<long long> live_bytes{0};
std::atomic<long long> peak_bytes{0};

void note_allocation(void* pointer) {
  if (!pointer) return;
  long long now = live_bytes += static_cast<long long>(malloc_usable_size(pointer));
  long long peak = peak_bytes.load();
  // A failed exchange reloads peak, so the loop ends once another thread has recorded more. With
  // now at 120 and peak read as 100, a rival's 150 makes the exchange fail, and 120 is then
  // dropped.
  while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
  }
}

}  // namespace

// Replaces the global operator, so the allocations of both JSON engines are counted alike; the
// default array form ends up here too. Direct malloc calls and over-aligned allocations are not
// counted.
void* operator new(std::size_t size) {
  // malloc(0) may return null, which would look like exhaustion, so an empty request takes one
  // byte.
  void* pointer = std::malloc(size == 0 ? 1 : size);
  if (!pointer) throw std::bad_alloc();
  note_allocation(pointer);
  return pointer;
}
void operator delete(void* pointer) noexcept {
  if (!pointer) return;
  // The size must be read before the block is freed.
  live_bytes -= static_cast<long long>(malloc_usable_size(pointer));
  std::free(pointer);
}
// The size passed in is the requested one, which can be smaller than what was added, so it is
// ignored.
void operator delete(void* pointer, std::size_t) noexcept {
  operator delete(pointer);
}

namespace {

using namespace quorvane;

std::string make_text() {
  records::BlogData data;
  data.project_id = 1734230000;
  data.site_title = "Benchmark site";
  data.custom_site_data = {{"posts_per_page", "10"}, {"theme", "plain"}};
  records::LayoutConfig layout;
  layout.columns = {records::LayoutColumn{"1fr", {"article-body-1"}, {}}};
  layout.blocks = {records::BlockConfig{"article-body-1", true, std::nullopt, {{"k", "v"}}}};
  data.layout = layout;
  std::string paragraph =
      "<p>Lorem ipsum dolor sit amet, \"consectetur\" adipiscing elit, sed do eiusmod tempor "
      "incididunt ut labore et dolore magna aliqua. Caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac.</p>\n";
  // Whole paragraphs are appended until 5,000 bytes are reached: at 147 bytes each, 34 give 4,998,
  // so a 35th brings the content to 5,145. The quotes and newline in each need escaping in JSON,
  // and its accented and Japanese letters are multi-byte UTF-8.
  std::string content;
  while (content.size() < 5000) content += paragraph;
  for (int i = 0; i < 10'000; ++i) {
    records::Article article;
    article.id = i + 1;
    article.slug = "post-" + std::to_string(i);
    article.title = "Post number " + std::to_string(i);
    article.content = content;
    article.date = "2024-05-17";
    article.excerpt = "A short summary of the post.";
    article.status = 1;
    article.article_type = 1;
    article.thumbnail_file_name = "thumb-" + std::to_string(i) + ".webp";
    article.taxonomies = records::Taxonomies{{"category", {"news"}}, {"tag", {"a", "b"}}};
    // Articles 0, 10, 20 and so on carry a layout, 1,000 in all; the others leave the field unset.
    if (i % 10 == 0) article.layout = layout;
    data.articles.push_back(std::move(article));
  }
  return records::to_json(data);
}

// Built on the first call and shared by reference afterwards, so the benchmarks all read the same
// bytes.
const std::string& text() {
  static const std::string made = make_text();
  return made;
}

void ours_parse_record(benchmark::State& state) {
  for (auto _ : state) {
    auto data = records::from_text<records::BlogData>(text());
    if (!data) state.SkipWithError(data.error().c_str());
    // The record is destroyed at the end of each pass, so its release is part of the measured
    // time.
    benchmark::DoNotOptimize(data);
  }
}

void ours_parse_value(benchmark::State& state) {
  for (auto _ : state) {
    auto value = json::parse(text());
    benchmark::DoNotOptimize(value);
  }
}

void peer_parse(benchmark::State& state) {
  for (auto _ : state) {
    auto value = nlohmann::json::parse(text());
    benchmark::DoNotOptimize(value);
  }
}

void ours_write_record(benchmark::State& state) {
  // The library may call this function several times, for calibration and repetitions; the static
  // record is parsed once, outside the timed loop.
  static const records::BlogData data = *records::from_text<records::BlogData>(text());
  for (auto _ : state) {
    std::string out = records::to_json(data);
    benchmark::DoNotOptimize(out);
  }
}

void peer_write(benchmark::State& state) {
  static const nlohmann::json tree = nlohmann::json::parse(text());
  for (auto _ : state) {
    std::string out = tree.dump();
    benchmark::DoNotOptimize(out);
  }
}

class Collector : public benchmark::ConsoleReporter {
 public:
  // Keeps plain runs as well as medians, so a single repetition, which yields no median, still
  // gives a figure. A later run of the same name overwrites the earlier one.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median")
        seconds[run.run_name.function_name] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  // Holds time per iteration in each benchmark's own unit, here milliseconds; the unit cancels out
  // in the ratios.
  std::map<std::string, double> seconds;
};

// The heap the operation needs at its peak, above what was live before it.
template <class Operation>
long long peak_of(Operation operation) {
  long long before = live_bytes.load();
  // Lowering the peak to the current level discards earlier highs. With 60 MB live before and a
  // high of 200 MB during the operation, the result is 140 MB.
  peak_bytes = before;
  operation();
  return peak_bytes.load() - before;
}

void print_load_average() {
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) == 3)
    std::printf("load average: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
}

}  // namespace

int main(int argc, char** argv) {
  print_load_average();
  // This first call to text() builds the input, keeping that work out of the timings and heap
  // peaks below.
  std::printf("input: %.1f MB of JSON\n", static_cast<double>(text().size()) / 1e6);
  benchmark::RegisterBenchmark("ours_parse_record", ours_parse_record)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("ours_parse_value", ours_parse_value)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("peer_parse", peer_parse)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("ours_write_record", ours_write_record)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("peer_write", peer_write)->Unit(benchmark::kMillisecond);
  std::vector<char*> arguments(argv, argv + argc);
  // A named string, since the argument list holds pointers into its buffer and needs it alive
  // through Initialize.
  std::string repetitions = "--benchmark_repetitions=5";
  std::string aggregates = "--benchmark_report_aggregates_only=true";
  const bool repeated = std::any_of(argv + 1, argv + argc, [](const char* argument) {
    return std::string_view(argument).starts_with("--benchmark_repetitions");
  });
  if (!repeated) {
    arguments.push_back(repetitions.data());
    arguments.push_back(aggregates.data());
  }
  int count = static_cast<int>(arguments.size());
  benchmark::Initialize(&count, arguments.data());
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);

  auto& s = collector.seconds;
  auto ratio = [&](const char* peer, const char* ours) {
    // A benchmark left out by a filter gives 0.0 instead of a division by a missing time. Peer 300
    // ms against ours 100 ms gives 3.00.
    return s.count(peer) && s.count(ours) ? s[peer] / s[ours] : 0.0;
  };
  std::printf("\nparse: record %.2fx faster than peer, generic value %.2fx\n",
              ratio("peer_parse", "ours_parse_record"), ratio("peer_parse", "ours_parse_value"));
  std::printf("write: record %.2fx faster than peer (goal: at least 2x)\n",
              ratio("peer_write", "ours_write_record"));

  // The result lives until the lambda returns, so the peak covers the finished record together
  // with any working memory.
  long long ours_parse = peak_of([] { auto d = records::from_text<records::BlogData>(text()); });
  long long ours_value = peak_of([] { auto v = json::parse(text()); });
  long long peer_parse_peak = peak_of([] { auto v = nlohmann::json::parse(text()); });
  // Parsed outside peak_of, so the record counts as already live and only the writing is charged;
  // the peer's tree below is treated the same way.
  records::BlogData data = *records::from_text<records::BlogData>(text());
  long long ours_write = peak_of([&] { auto t = records::to_json(data); });
  nlohmann::json tree = nlohmann::json::parse(text());
  long long peer_write_peak = peak_of([&] { auto t = tree.dump(); });
  std::printf(
      "peak heap (MB): parse ours record %.1f, ours value %.1f, peer %.1f; write ours %.1f, "
      "peer %.1f\n",
      ours_parse / 1e6, ours_value / 1e6, peer_parse_peak / 1e6, ours_write / 1e6,
      peer_write_peak / 1e6);
  std::printf("generic value: %.2fx the peer's peak (goal: at most 1x)\n",
              static_cast<double>(ours_value) / static_cast<double>(peer_parse_peak));
  print_load_average();
  return 0;
}
