// The audit of a project with 5,000 images, each 1200 × 900 (so that it needs
// all four sizes), used by 5,000 articles, with every variant row and file in
// place: what the audit costs when everything is in order. The Worker's list is
// given, as the network is not what is measured. Goal: under 1 s.
//
//   media_tools_audit_bench [--benchmark_repetitions=3]

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "imaging/encode.hpp"
#include "media/asset_names.hpp"
#include "media_tools/asset_audit.hpp"
#include "storage/connection.hpp"
#include "storage/project_schema.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quorvane;

// Image and article i share the same number, so this counts both. With four sizes each,
// make_project writes 20,000 link rows and 20,000 build files.
constexpr int image_count = 5000;

// The temporary installation the benchmark made, removed when it ends.
fs::path made_root;

// The temporary folder and the inputs handed to each audit run; make_project fills both in one go.
struct Project {
  fs::path root;
  media_tools::AuditInputs inputs;
};

// One flat grey picture, encoded once and written under each hash, so the source files differ in
// name alone. The raw buffer is 1200 × 900 × 3 = 3,240,000 bytes, three to a pixel as rgb8 needs.
std::string picture_bytes() {
  imaging::Image image{1200, 900, imaging::PixelLayout::rgb8, {}};
  image.pixels.assign(std::size_t{1200} * 900 * 3, 0x80);
  const auto encoded = imaging::encode_png(image).value();
  return {encoded.begin(), encoded.end()};
}

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The XDG variables have to be set before the database is initialised, because that call is given
// a project name and no path. The database is then opened by its full path under the same data
// folder.
Project make_project() {
  std::string pattern = (fs::temp_directory_path() / "qv-audit-bench-XXXXXX").string();
  Project project{::mkdtemp(pattern.data()), {}};
  // Kept apart from the Project, which lives in a static inside the benchmark function where main
  // cannot reach it.
  made_root = project.root;
  ::setenv("XDG_DATA_HOME", (project.root / "data").c_str(), 1);
  ::setenv("XDG_STATE_HOME", (project.root / "state").c_str(), 1);
  const fs::path folder = project.root / "data" / "com.quorvane.app" / "blog_bench";
  const fs::path media = folder / "assets" / "media";
  const fs::path build =
      project.root / "state" / "com.quorvane.app" / "build_bench" / "assets" / "media";
  fs::create_directories(media);
  fs::create_directories(build);
  if (!storage::initialize_project_database("bench")) std::abort();
  auto db = storage::Connection::open(folder / "project_local.db").value();
  (void)db.execute("BEGIN");
  // The three statements are prepared once and bound anew for each row. They run inside the
  // transaction just begun; without it SQLite would commit each of the 30,000 inserts by itself.
  auto dictionary =
      db.prepare("INSERT INTO assets_dictionary (id, asset_hash, target_format) VALUES (?1, ?2, 2)")
          .value();
  auto article =
      db.prepare("INSERT INTO articles (id, slug, title, content) VALUES (?1, ?2, ?2, ?3)").value();
  auto link =
      db.prepare("INSERT INTO project_assets (article_id, asset_id, size) VALUES (?1, ?1, ?2)")
          .value();
  const std::string bytes = picture_bytes();
  for (int i = 1; i <= image_count; ++i) {
    // Sixteen hex digits, different for each i: 1 gives a000000000000001 and 5000 gives
    // a000000000001388.
    const std::string hash =
        fmt::format("{:016x}", 0xa000000000000000ULL + static_cast<unsigned>(i));
    (void)dictionary.bind_all(std::int64_t{i}, hash);
    (void)dictionary.run();
    // SQLite refuses new bindings on a statement that has been stepped until it is reset.
    dictionary.reset();
    (void)article.bind_all(std::int64_t{i}, "post-" + std::to_string(i),
                           "<p>text</p><img data-hash=\"" + hash + "\" src=\"x\"><p>more text</p>");
    (void)article.run();
    article.reset();
    write_file(media / (hash + ".png"), bytes);
    // Each size adds a link row, an empty build file and a Worker name, all built from the same
    // hash and size so that the three agree.
    for (const std::int32_t size : {1, 2, 3, 4}) {
      (void)link.bind_all(std::int64_t{i}, size);
      (void)link.run();
      link.reset();
      write_file(build / media::variant_asset_file_name(hash, size), "");
      project.inputs.worker_names.insert(hash + std::string(media::size_suffix(size)));
    }
  }
  (void)db.execute("COMMIT");
  project.inputs.project_name = "bench";
  project.inputs.project_media_folder = media;
  project.inputs.build_media_folder = build;
  project.inputs.block_types = media_tools::AuditInputs::BlockTypes::optional;
  return project;
}

void BM_AuditOfFiveThousandImages(benchmark::State& state) {
  // Static, so that repetitions, which call this function again, share one installation instead of
  // building it anew.
  static const Project project = make_project();
  // The media folder ends in blog_bench/assets/media, so two steps up lead to blog_bench, where
  // the database lies.
  const fs::path database =
      project.inputs.project_media_folder.parent_path().parent_path() / "project_local.db";
  std::size_t entries = 0;
  for (auto _ : state) {
    // Opening the database and turning the report into its answer are timed along with the audit
    // itself.
    auto db = storage::Connection::open(database).value();
    const auto report = media_tools::audit_open_project(db, project.inputs, {});
    if (!report) state.SkipWithError(report.error().c_str());
    const auto answer = media_tools::report_value(*report);
    benchmark::DoNotOptimize(answer);
    entries = report->body_images.size();
  }
  state.counters["entries"] = static_cast<double>(entries);
}
BENCHMARK(BM_AuditOfFiveThousandImages)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

// Written out instead of BENCHMARK_MAIN so that the temporary installation can be removed after
// the runs. The path is still empty when a filter left the benchmark out, and then nothing is
// removed.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!made_root.empty()) fs::remove_all(made_root);
  return 0;
}
