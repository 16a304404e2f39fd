// The backend's page minifier as the site-build bench reaches it from Node:
// each call's arguments arrive on standard input as the bridge hands them
// over (the JSON text of `{"pages": [...]}`), go through the same intake and
// dispatcher as a call from the interface, and the answer's JSON text goes
// back on standard output. Calls may overlap, as the interface's do: each
// runs as its command runs in the program, and answers come as they end.
//
//   in:   "<id> <length>\n" and that many bytes
//   out:  "<id> ok|error <length> <microseconds>\n" and that many bytes; the
//         microseconds are the command's time from intake to answer, so that
//         the bench can tell the minifier from the carrying.
//
// The program's own lines, which it writes to standard output, go to standard
// error here: the answers have the output to themselves.
//
// Ends at the end of its input, once every call has been answered.

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>

#include "main/call_intake.hpp"
#include "main/dispatcher.hpp"

namespace {

using Clock = std::chrono::steady_clock;

std::mutex output_lock;
FILE* answers = nullptr;
std::condition_variable all_answered;
int open_calls = 0;

bool read_frame(std::string& id, std::string& frame) {
  std::string header;
  if (!std::getline(std::cin, header)) return false;
  const auto space = header.find(' ');
  if (space == std::string::npos) return false;
  id = header.substr(0, space);
  frame.resize(std::strtoull(header.c_str() + space + 1, nullptr, 10));
  return static_cast<bool>(std::cin.read(frame.data(), static_cast<std::streamsize>(frame.size())));
}

void answer(const std::string& id, bool ok, const std::string& text, Clock::time_point start) {
  const auto spent = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
  std::lock_guard lock(output_lock);
  std::fprintf(answers, "%s %s %zu %lld\n", id.c_str(), ok ? "ok" : "error", text.size(),
               static_cast<long long>(spent.count()));
  std::fwrite(text.data(), 1, text.size(), answers);
  std::fflush(answers);
  if (--open_calls == 0) all_answered.notify_all();
}

}  // namespace

int main() {
  std::ios::sync_with_stdio(false);
  answers = fdopen(dup(STDOUT_FILENO), "w");
  if (answers == nullptr || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    std::perror("minify_serve");
    return 1;
  }
  std::string id;
  for (std::string arguments; read_frame(id, arguments);) {
    {
      std::lock_guard lock(output_lock);
      ++open_calls;
    }
    const Clock::time_point start = Clock::now();
    quorvane::take_call(
        quorvane::IncomingCall{.command = "minify_html_pages_api",
                               .arguments_json = std::move(arguments),
                               .raw_body = false,
                               .application = nullptr,
                               .settle = [id, start](bool ok, std::string json_text) {
                                 answer(id, ok, json_text, start);
                               }},
        quorvane::dispatch_command);
  }
  std::unique_lock lock(output_lock);
  all_answered.wait(lock, [] { return open_calls == 0; });
  return 0;
}
