// wrangler's lines about the static-file upload of `wrangler deploy`, as the
// pinned wrangler prints them, turned into counts of files sent: line by line,
// in pieces cut anywhere, and through the publish command while the tool runs.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "deploy/deploy_fixture.hpp"
#include "deploy/wrangler_progress.hpp"

namespace quorvane::testing {
namespace {

using records::WorkProgress;

TEST(UploadProgressLine, ReadsTheUploadLinesAndNoOthers) {
  struct Case {
    std::string line;
    std::optional<WorkProgress> expected;
  };
  const Case cases[] = {
      // The lines of an upload, in the order wrangler prints them.
      {"\U0001F300 Found 25 new or modified static assets to upload. Proceeding with upload...",
       WorkProgress{0, 25}},
      {"\U0001F300 Found 1 new or modified static asset to upload. Proceeding with upload...",
       WorkProgress{0, 1}},
      {"Uploaded 10 of 25 assets", WorkProgress{10, 25}},
      {"Uploaded 25 of 25 assets", WorkProgress{25, 25}},
      {"Uploaded 1 of 1 asset", WorkProgress{1, 1}},
      {"\u2728 Success! Uploaded 25 files (3 already uploaded) (1.52 sec)", WorkProgress{25, 25}},
      {"\u2728 Success! Uploaded 1 file (0.40 sec)", WorkProgress{1, 1}},
      {"No updated asset files to upload. Proceeding with deployment...", WorkProgress{0, 0}},
      // A line end of Windows, blanks and colour codes around the text.
      {"Uploaded 3 of 7 assets\r", WorkProgress{3, 7}},
      {"  Uploaded 3 of 7 assets  ", WorkProgress{3, 7}},
      {"\x1b[2mUploaded 4 of 7 assets\x1b[22m", WorkProgress{4, 7}},
      // Lines of other kinds, some of them close.
      {"\u2728 Read 31 files from the assets directory /home/u/site", std::nullopt},
      {"+ /index.html", std::nullopt},
      {"   (truncating changed assets log, set `WRANGLER_LOG=debug` environment variable to see "
       "full diff)",
       std::nullopt},
      {"Asset upload failed. Retrying...", std::nullopt},
      {"Uploaded harbour (2.10 sec)", std::nullopt},
      {"Uploaded 50% [5 out of 10]", std::nullopt},
      {"\u2728 Uploaded 2 secrets from .env to Previews settings for Worker harbour.",
       std::nullopt},
      {"Total Upload: 12.34 KiB / gzip: 3.21 KiB", std::nullopt},
      {"Uploaded 10 of 25 assetsX", std::nullopt},
      {"Uploaded 26 of 25 assets", std::nullopt},
      {"Uploaded ten of 25 assets", std::nullopt},
      {"Uploaded 10 of", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(deploy::upload_progress_of_line(c.line), c.expected);
  }
}

// What wrangler prints on standard output for an upload of 25 new files in
// three batches, the lines around it included.
constexpr std::string_view upload_output =
    "Total Upload: 1.20 KiB / gzip: 0.60 KiB\n"
    "\u2728 Read 31 files from the assets directory /site\n"
    "\U0001F300 Found 25 new or modified static assets to upload. Proceeding with upload...\n"
    "+ /index.html\n"
    "Uploaded 10 of 25 assets\n"
    "Uploaded 20 of 25 assets\n"
    "Uploaded 25 of 25 assets\n"
    "\u2728 Success! Uploaded 25 files (6 already uploaded) (0.92 sec)\n"
    "\n"
    "Uploaded harbour (1.40 sec)\n";

const std::vector<WorkProgress> upload_counts = {{0, 25}, {10, 25}, {20, 25}, {25, 25}, {25, 25}};

TEST(UploadProgressReader, CountsTheSameHoweverTheOutputIsCut) {
  for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{7},
                                  std::size_t{64}, upload_output.size()}) {
    SCOPED_TRACE(piece);
    std::vector<WorkProgress> seen;
    deploy::UploadProgressReader reader([&](const WorkProgress& p) { seen.push_back(p); });
    // A piece cut inside a line, inside an emoji's bytes too, waits for the rest.
    for (std::size_t at = 0; at < upload_output.size(); at += piece)
      reader.feed(upload_output.substr(at, piece));
    reader.finish();
    EXPECT_EQ(seen, upload_counts);
  }
}

TEST(UploadProgressReader, ALastLineWithoutLineEndCountsAtTheEnd) {
  std::vector<WorkProgress> seen;
  deploy::UploadProgressReader reader([&](const WorkProgress& p) { seen.push_back(p); });
  reader.feed("Uploaded 2 of 5 assets\nUploaded 5 of");
  EXPECT_EQ(seen, (std::vector<WorkProgress>{{2, 5}}));
  reader.feed(" 5 assets");
  EXPECT_EQ(seen.size(), 1u);  // not yet a whole line
  reader.finish();
  EXPECT_EQ(seen, (std::vector<WorkProgress>{{2, 5}, {5, 5}}));
}

class DeployProgressEvents : public DeployTest {};

TEST_F(DeployProgressEvents, ThePublishCommandSendsTheCountsAsWranglerPrintsThem) {
  const fs::path site = home.root() / "site";
  write_file(site / ".assetsignore", "/index.js\n/wrangler.toml\n/.wrangler\n");
  home.env().set("FAKE_NPX_STDOUT", std::string(upload_output));
  const Answer answer =
      call("deploy_wrangler_api",
           Arguments().text("currentDir", site.string()).text("accountId", "acc").json());
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_EQ(answer.value().as_string(), upload_output);  // the answer is the whole output still
  std::vector<WorkProgress> sent;
  for (const auto& event : application->events()) {
    if (event.event != "deploy-progress") continue;
    auto progress = records::from_text<WorkProgress>(event.payload_json);
    ASSERT_TRUE(progress) << event.payload_json;
    sent.push_back(*progress);
  }
  EXPECT_EQ(sent, upload_counts);
}

}  // namespace
}  // namespace quorvane::testing
