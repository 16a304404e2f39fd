#pragma once
// What `wrangler deploy` says, while it runs, of sending the site's static
// files: its lines are read as they arrive and each one that tells how far the
// upload is becomes a count of files sent out of those to send.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "records/results.hpp"

namespace quorvane::deploy {

inline constexpr std::string_view deploy_progress_event = "deploy-progress";

using UploadProgressSink = std::function<void(const records::WorkProgress&)>;

// The count one whole line of wrangler's output tells (colour codes, the
// carriage return of a line end and surrounding blanks aside): the number of
// new or changed files found gives 0 of them, each finished batch the files
// sent so far, the closing success line all of them, and "nothing to upload"
// 0 of 0. Any other line: none.
std::optional<records::WorkProgress> upload_progress_of_line(std::string_view line);

// Cuts the pieces of output into lines and hands the count of each telling
// line to the sink, in order.
class UploadProgressReader {
 public:
  explicit UploadProgressReader(UploadProgressSink sink) : sink_(std::move(sink)) {}

  // A piece of standard output, cut anywhere.
  void feed(std::string_view piece);
  // The output ended: a last line without a line end counts too.
  void finish();

 private:
  void take_line(std::string_view line);

  UploadProgressSink sink_;
  std::string partial_;
};

}  // namespace quorvane::deploy
