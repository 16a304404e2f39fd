// The transfer commands as the interface calls them, with the project's Worker
// token in a real keyring and a loopback server standing in for the Worker:
// which requests go out, in what bound, and what the answers and progress
// events say.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "deploy/deploy_fixture.hpp"
#include "fakes/loopback_http_server.hpp"
#include "platform/secrets/secrets.hpp"

namespace quorvane::testing {
namespace {

using fakes::LoopbackHttpServer;
using fakes::ReceivedRequest;
using fakes::ServedResponse;

// The key ("site/media/a.png") of a request body, or "".
std::string key_of(const ReceivedRequest& request) {
  const auto body = json::parse(request.body);
  // A body that is not JSON or not an object is caught before find is called, so a malformed
  // request shows up as an empty key in the comparisons and does not break the handler.
  const json::Value* key = body && body->is_object() ? body->find("key") : nullptr;
  return key && key->is_string() ? key->as_string() : "";
}

// Runs the commands against a server whose answers are set per key. Uploads and deletions both
// name their object by "key" in the body, so one map of refusals serves both methods.
class MediaTransferCommandsTest : public DeployTest {
 protected:
  MediaTransferCommandsTest() {
    // The member initialisers have run by now, so the worker already has its origin.
    home.env().set("QUORVANE_WORKER_ORIGIN", worker.origin());
    EXPECT_TRUE(secrets::set_secure_key(secrets::project_token_entry(project), "worker-token"));
  }

  // Answers per key: a status and a delay; everything else is stored at once.
  struct Refusal {
    // An empty `{}` is therefore a refusal too: status 500 without delay.
    long status = 500;
    std::chrono::milliseconds delay{0};
  };
  // The handler reads this without a lock, so change it only while no command is running.
  std::map<std::string, Refusal> refusals;
  // Atomic because the handler runs for several connections at the same time.
  std::atomic<int> in_flight{0};
  std::atomic<int> most_in_flight{0};

  LoopbackHttpServer worker{[this](const ReceivedRequest& request) {
    const int now = ++in_flight;
    int seen = most_in_flight.load();
    // Raises the maximum without a lock. When another request changed it first, the exchange fails
    // and reloads `seen`; the loop then tries again or stops if the stored value is already as
    // high. With 2 and 3 racing, 3 remains whichever comes first.
    while (now > seen && !most_in_flight.compare_exchange_weak(seen, now)) {
    }
    ServedResponse response{.status = 200, .body = R"({"success":true})"};
    if (const auto found = refusals.find(key_of(request)); found != refusals.end()) {
      std::this_thread::sleep_for(found->second.delay);
      response = {.status = found->second.status, .body = R"({"error":"refused"})"};
    } else {
      // Long enough for transfers to overlap.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Lowered before the answer goes out. The sender starts its next file after reading that
    // answer, so a finished transfer is not counted together with its successor.
    --in_flight;
    return response;
  }};

  // Each file holds its own name as content, so it is never empty.
  void make_files(const std::vector<std::string>& names) {
    for (const std::string& name : names) write_file(build_media_folder() / name, name);
  }

  std::vector<std::string> sent(const std::string& method) const {
    std::vector<std::string> keys;
    for (const auto& request : worker.requests())
      if (request.method == method) keys.push_back(key_of(request));
    // Parallel transfers arrive in varying order, so the keys are sorted and expected lists must
    // be sorted as well.
    std::sort(keys.begin(), keys.end());
    return keys;
  }

  Answer batch(const std::vector<std::string>& names, const std::string& sub_dir = "media") {
    return call("upload_batch_to_r2_api", Arguments()
                                              .text("projectName", project)
                                              .text("subDir", sub_dir)
                                              .texts("fileNames", names)
                                              .json());
  }
  Answer align(const std::vector<std::string>& to_copy, const std::vector<std::string>& to_delete,
               const std::string& sub_dir = "media") {
    return call("sync_r2_alignment_api", Arguments()
                                             .text("projectName", project)
                                             .text("subDir", sub_dir)
                                             .texts("toCopy", to_copy)
                                             .texts("toDelete", to_delete)
                                             .json());
  }
  Answer single(const std::string& command, const std::string& sub_dir,
                const std::string& file_name) {
    return call(command, Arguments()
                             .text("projectName", project)
                             .text("subDir", sub_dir)
                             .text("fileName", file_name)
                             .json());
  }

  // Each event's count is one more than the one before, from 1.
  static void expect_counts_in_order(const std::vector<records::R2SyncProgress>& events,
                                     std::uint64_t total) {
    // Holds for a run that failed as well: its events are fewer than `total` but still count 1, 2,
    // 3 without a gap.
    for (std::size_t i = 0; i < events.size(); ++i) {
      EXPECT_EQ(events[i].completed, i + 1);
      EXPECT_EQ(events[i].total, total);
    }
  }
};

TEST_F(MediaTransferCommandsTest, UploadsTwoHundredFilesFiveAtATimeWithOrderedProgress) {
  std::vector<std::string> names;
  // Sixteen hex digits, padded with zeros: 199 gives "00000000000000c7_small.webp".
  for (int i = 0; i < 200; ++i) names.push_back(fmt::format("{:016x}_small.webp", i));
  make_files(names);

  const Answer answer = batch(names);
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_EQ(answer.json, "null");

  std::vector<std::string> expected_keys;
  for (const std::string& name : names) expected_keys.push_back("site/media/" + name);
  std::sort(expected_keys.begin(), expected_keys.end());
  EXPECT_EQ(sent("POST"), expected_keys);
  // An upper bound, not an exact figure: how far the transfers overlap depends on the scheduling.
  EXPECT_LE(most_in_flight.load(), 5);
  // Runners keep their connections: no connection per file.
  EXPECT_LE(worker.connections_accepted(), 5);

  const auto events = progress_events();
  ASSERT_EQ(events.size(), 200u);
  expect_counts_in_order(events, 200);
  // Events come in the order in which transfers finish, so the names are compared as a set; with
  // 200 events, equal sets also mean that no name was reported twice.
  std::set<std::string> reported;
  for (const auto& event : events) reported.insert(event.file_name);
  EXPECT_EQ(reported, std::set<std::string>(names.begin(), names.end()));
  // A position of 0 means the text starts with this, which fixes the order of the members as well
  // as their values.
  EXPECT_EQ(application->events().front().payload_json.find(R"({"completed":1,"total":200,)"), 0u);
}

TEST_F(MediaTransferCommandsTest, AFailedTransferIsTheAnswerAndTakesNoCount) {
  make_files({"a.webp", "b.webp", "c.webp"});
  // The default refusal, a 500 at once.
  refusals["site/media/b.webp"] = {};
  const Answer answer = batch({"a.webp", "b.webp", "c.webp"});
  EXPECT_EQ(answer.error(), "Upload API failed: HTTP 500 Internal Server Error");
  const auto events = progress_events();
  ASSERT_EQ(events.size(), 2u);
  // The two successes are numbered 1 and 2 of 3. The failed file leaves no gap in the count, and
  // the total still includes it.
  expect_counts_in_order(events, 3);
  EXPECT_EQ(sent("POST").size(), 3u);  // the others still ran to their end
}

TEST_F(MediaTransferCommandsTest, TheEarliestStartedFailureWinsOverAQuickerLaterOne) {
  make_files({"slow.webp", "fine.webp", "quick.webp"});
  // Three files fit within the bound of five and run side by side, so the 404 is back some 300 ms
  // before this 500. The expected error is the 500: failures are ranked by their place in the
  // list, not by when they arrive.
  refusals["site/media/slow.webp"] = {500, std::chrono::milliseconds(300)};
  refusals["site/media/quick.webp"] = {404, std::chrono::milliseconds(0)};
  EXPECT_EQ(batch({"slow.webp", "fine.webp", "quick.webp"}).error(),
            "Upload API failed: HTTP 500 Internal Server Error");
}

TEST_F(MediaTransferCommandsTest, AlignsDeletionsAndUploadsUnderOneCount) {
  make_files({"a.webp", "b.webp"});
  const Answer answer = align({"a.webp", "b.webp"}, {"x.webp", "y.webp", "z.webp"});
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_EQ(sent("DELETE"), (std::vector<std::string>{"site/media/x.webp", "site/media/y.webp",
                                                      "site/media/z.webp"}));
  EXPECT_EQ(sent("POST"), (std::vector<std::string>{"site/media/a.webp", "site/media/b.webp"}));
  const auto events = progress_events();
  ASSERT_EQ(events.size(), 5u);
  // Three deletions and two uploads share one total of 5, and the count runs on across both kinds.
  expect_counts_in_order(events, 5);
}

TEST_F(MediaTransferCommandsTest, ANameToCopyAndToDeleteIsRefusedBeforeAnyTransfer) {
  make_files({"a.webp", "b.webp"});
  // "b.webp" is in both lists. The valid names beside it are not transferred either, since the
  // lists are compared before the first request.
  EXPECT_EQ(align({"a.webp", "b.webp"}, {"x.webp", "b.webp"}).error(),
            "A file cannot be both copied and deleted: b.webp");
  EXPECT_TRUE(worker.requests().empty());
  EXPECT_TRUE(progress_events().empty());
}

TEST_F(MediaTransferCommandsTest, AMissingLocalFileStopsThePlanWhereItStands) {
  make_files({"a.webp", "b.webp", "d.webp"});
  const Answer answer = align({"a.webp", "b.webp", "gone.webp", "d.webp"}, {"x.webp"});
  EXPECT_EQ(answer.error(), "Local file not found: gone.webp");
  // What was planned before the missing name still ran; nothing after it did.
  EXPECT_EQ(sent("DELETE"), (std::vector<std::string>{"site/media/x.webp"}));
  EXPECT_EQ(sent("POST"), (std::vector<std::string>{"site/media/a.webp", "site/media/b.webp"}));
  const auto events = progress_events();
  ASSERT_EQ(events.size(), 3u);
  // Three transfers finished, the deletion and two uploads, but the total is 5: it comes from the
  // lengths of the lists, four to copy and one to delete, and does not shrink when the plan stops.
  expect_counts_in_order(events, 5);
}

TEST_F(MediaTransferCommandsTest, NeverReadsOutsideTheBuildAssetsFolder) {
  // The forbidden files really exist. If they did not, "Local file not found" would be true
  // without any check on the path.
  write_file(build_folder() / "secret.txt", "not media");
  write_file(home.root() / "outside.webp", "not media");
  make_files({"a.webp"});
  struct Case {
    std::string sub_dir;
    std::string name;
  };
  // Parent steps and an absolute path, each once as the file name and once as the sub-folder. The
  // last case points at a file inside the media folder and is still refused, because the
  // sub-folder is given as an absolute path.
  const Case cases[] = {
      {"media", "../../secret.txt"},
      {"media", (home.root() / "outside.webp").string()},
      {"../..", "secret.txt"},
      {(build_media_folder()).string(), "a.webp"},
  };
  for (const Case& c : cases) {
    // The error is the one for a missing file, so it does not reveal that something exists at that
    // path. The single-file command gives the same text without the name.
    EXPECT_EQ(batch({c.name}, c.sub_dir).error(), "Local file not found: " + c.name) << c.sub_dir;
    EXPECT_EQ(align({c.name}, {}, c.sub_dir).error(), "Local file not found: " + c.name);
    EXPECT_EQ(single("upload_single_file_to_r2_api", c.sub_dir, c.name).error(),
              "Local file not found");
  }
  EXPECT_TRUE(worker.requests().empty());
}

TEST_F(MediaTransferCommandsTest, ChecksAccountAndTokenBeforeAnyTransfer) {
  // Empty lists are a success without events, provided that account and token are there, as the
  // checks further down show.
  EXPECT_EQ(align({}, {}).json, "null");
  EXPECT_EQ(batch({}).json, "null");
  EXPECT_TRUE(application->events().empty());

  ASSERT_TRUE(secrets::delete_secure_key(secrets::project_token_entry(project)));
  make_files({"a.webp"});
  EXPECT_EQ(align({"a.webp"}, {}).error(), "Project API Token not found");
  // The token is needed even with no file to send: the same call succeeded above while the token
  // was stored.
  EXPECT_EQ(batch({}).error(), "Project API Token not found");
  EXPECT_EQ(single("upload_single_file_to_r2_api", "media", "a.webp").error(),
            "Project API Token not found");
  // A missing file is reported before the token is looked for.
  EXPECT_EQ(single("upload_single_file_to_r2_api", "media", "gone.webp").error(),
            "Local file not found");
  EXPECT_EQ(single("delete_single_file_from_r2_api", "media", "a.webp").error(),
            "Project API Token not found");

  // The token is still missing at this point, so getting the account's error shows that the
  // account is checked first.
  write_file(home.roaming() / "config.json", R"({"access_token":""})");
  EXPECT_EQ(align({}, {}).error(), "Account ID not found");
  EXPECT_TRUE(worker.requests().empty());
}

TEST_F(MediaTransferCommandsTest, MovesSingleObjectsByTheirKeys) {
  make_files({"a.png"});
  EXPECT_EQ(single("upload_single_file_to_r2_api", "media", "a.png").json, "null");
  EXPECT_EQ(single("delete_single_file_from_r2_api", "", "b.webp").json, "null");
  const auto requests = worker.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(key_of(requests[0]), "site/media/a.png");
  // A PNG file is sent as format 2, the number that the Worker index test turns back into ".png".
  EXPECT_NE(requests[0].body.find(R"("format":2)"), std::string::npos);
  EXPECT_EQ(key_of(requests[1]), "site//b.webp");  // an empty sub-folder is kept as it is

  // The key accepted for upload above is refused from here on; refusals go by key and not by
  // method.
  refusals["site/media/a.png"] = {401, std::chrono::milliseconds(0)};
  // A failed deletion quotes the body of the answer, whereas the upload errors in the tests above
  // stop at the status.
  EXPECT_EQ(single("delete_single_file_from_r2_api", "media", "a.png").error(),
            R"(Delete API failed (HTTP 401 Unauthorized): {"error":"refused"})");
}

TEST_F(MediaTransferCommandsTest, UploadsTheBuildMediaFolderAndReportsFailedFiles) {
  // Account and bucket are passed with values that match nothing in the configuration, and the
  // uploads below succeed all the same.
  const std::string arguments = Arguments()
                                    .text("projectName", project)
                                    .text("accountId", "ignored")
                                    .text("bucketName", "ignored")
                                    .json();
  // No media folder: nothing to do, not even a token to find.
  ASSERT_TRUE(secrets::delete_secure_key(secrets::project_token_entry(project)));
  EXPECT_EQ(call("sync_build_media_to_r2_api", arguments).json, "null");
  ASSERT_TRUE(secrets::set_secure_key(secrets::project_token_entry(project), "worker-token"));

  make_files({"a.webp", "b.png", "c.webp"});
  // A file in a sub-folder is neither uploaded nor counted: the keys below and the "1 of 3"
  // further down cover the files directly in the media folder.
  write_file(build_media_folder() / "nested" / "d.webp", "deeper");
  EXPECT_EQ(call("sync_build_media_to_r2_api", arguments).json, "null");
  EXPECT_EQ(sent("POST"), (std::vector<std::string>{"site/media/a.webp", "site/media/b.png",
                                                    "site/media/c.webp"}));

  // Set after a run in which all three files were stored, so what follows is a complete second
  // run.
  refusals["site/media/b.png"] = {};
  const Answer failed = call("sync_build_media_to_r2_api", arguments);
  EXPECT_EQ(failed.error(),
            "ERR_MEDIA_UPLOAD_FAILED: 1 of 3 files were not uploaded; first: b.png: Upload API "
            "failed: HTTP 500 Internal Server Error");
  // Three from the first run and three from this one: files uploaded before are sent again.
  EXPECT_EQ(sent("POST").size(), 6u);  // every file was still attempted
}

}  // namespace
}  // namespace quorvane::testing
