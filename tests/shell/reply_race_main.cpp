// The real shell under Xvfb: a page sends bursts of calls and reloads itself
// before most of them are answered, so that replies arrive during and after
// page changes, some of them after the web view has let go of the JavaScript
// context that carried their call. Built with AddressSanitizer, nothing may
// touch freed memory; every reply a live page gets must be the right one.
//
//   reply_race [page loads, default 6]
// Exit status 0 when every page got right answers; 1 when one was wrong or the
// shell failed; 2 on time-out.

#include <unistd.h>

#include <brotli/encode.h>
#include <fmt/format.h>
#include <glib.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "json/value.hpp"
#include "platform/shell/shell.hpp"

namespace {

using namespace quorvane;
using Clock = std::chrono::steady_clock;

// Each load sends a burst of calls with answers of known length and leaves
// before most are answered; a few calls in each burst are answered only after
// the context of their message has been idle long enough to be released.
// The page's policy runs its inline script only with the nonce the shell
// writes in place of the placeholder.
constexpr std::string_view page = R"html(<!doctype html>
<meta charset="utf-8"><title>reply race</title>
<script nonce="QUORVANE_SCRIPT_NONCE">
const bridge = window.__QUORVANE__;
async function main() {
  const load = await bridge.invoke("loaded", {});
  if (load >= LOADS) {
    const last = await bridge.invoke("work", { delay: 1500, size: 64 });
    return bridge.invoke("finish", { ok: last.length === 64 });
  }
  let junk = [];
  for (let i = 0; i < 40; i++) {
    const size = 1 + ((i * 7919 + load * 104729) % 200000);
    bridge.invoke("work", { delay: (i * 37) % 400, size: size }).then((text) => {
      junk.push(new Array(2000).fill(i));
      if (text.length !== size) bridge.invoke("finish", { ok: false, error: "wrong answer" });
    });
  }
  for (let i = 0; i < 2; i++) bridge.invoke("work", { delay: 1200 + 300 * i, size: 10 + i });
  setTimeout(() => location.reload(), (load * 53) % 250);
}
main().catch((error) => bridge.invoke("finish", { ok: false, error: String(error) }));
</script>
)html";

std::string brotli(std::string_view text) {
  std::string out(BrotliEncoderMaxCompressedSize(text.size()), '\0');
  std::size_t size = out.size();
  BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                        text.size(), reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                        reinterpret_cast<std::uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

std::int64_t member(const json::Value& arguments, std::string_view name) {
  const json::Value* value = arguments.find(name);
  if (!value || !value->is_number()) return 0;
  return value->as_number().as_i64().value_or(0);
}

// A JSON string of `length` characters (UTF-16 units, as the page counts
// them), with text outside Latin-1 as the interface's answers carry it.
std::string answer_of_length(std::size_t length) {
  static constexpr std::string_view kana = "\xe3\x81\x82";  // one unit: "あ"
  std::string text = "\"";
  for (std::size_t i = 0; i < length; ++i) text += i % 2 ? std::string_view("x") : kana;
  return text + "\"";
}

// Settles calls from one worker thread once each is due, as command bodies do
// from the pool.
class LateReplies {
 public:
  LateReplies() : worker_([this] { run(); }) {}
  ~LateReplies() {
    {
      std::lock_guard guard(lock_);
      stopping_ = true;
    }
    wake_.notify_one();
    worker_.join();
  }

  void add(Clock::time_point due, shell::BridgeCall call) {
    {
      std::lock_guard guard(lock_);
      due_.emplace(due, std::move(call));
    }
    wake_.notify_one();
  }

 private:
  void run() {
    std::unique_lock guard(lock_);
    while (!stopping_) {
      if (due_.empty()) {
        wake_.wait(guard);
        continue;
      }
      if (Clock::now() < due_.begin()->first) {
        wake_.wait_until(guard, due_.begin()->first);
        continue;
      }
      auto call = std::move(due_.begin()->second);
      due_.erase(due_.begin());
      guard.unlock();
      const auto size = static_cast<std::size_t>(
          member(json::parse(call.arguments_json).value_or(json::Value()), "size"));
      call.settle(true, answer_of_length(size));
      guard.lock();
    }
    // Calls still waiting are dropped: their channels answer for them.
    due_.clear();
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::multimap<Clock::time_point, shell::BridgeCall> due_;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace

int main(int argc, char** argv) {
  const int loads = argc > 1 ? std::atoi(argv[1]) : 6;
  std::string html(page);
  html.replace(html.find("LOADS"), 5, std::to_string(loads));
  const std::string stored = brotli(html);
  const shell::EmbeddedFile files[] = {{"/index.html", stored.data(), stored.size(), html.size()}};

  const auto folder = std::filesystem::temp_directory_path() /
                      fmt::format("qv-reply-race-{}", static_cast<long>(::getpid()));
  std::filesystem::create_directories(folder);
  shell::ShellSettings settings;
  settings.application_name = "quorvane";
  settings.files = files;
  settings.window_state_file = folder / ".window-state.json";

  int status = 1;
  {
    LateReplies replies;
    int load = 0;
    shell::Shell* running = nullptr;
    auto created = shell::Shell::create(std::move(settings), [&](shell::BridgeCall call) {
      if (call.command == "loaded") return call.settle(true, std::to_string(++load));
      if (call.command == "finish") {
        const auto arguments = json::parse(call.arguments_json).value_or(json::Value());
        const json::Value* ok = arguments.find("ok");
        const bool passed = ok && ok->is_bool() && ok->as_bool();
        if (!passed) std::fprintf(stderr, "reply_race: %s\n", call.arguments_json.c_str());
        call.settle(true, "null");
        return running->request_exit(passed ? 0 : 1);
      }
      const auto delay = member(json::parse(call.arguments_json).value_or(json::Value()), "delay");
      replies.add(Clock::now() + std::chrono::milliseconds(delay), std::move(call));
    });
    if (!created) {
      std::fprintf(stderr, "reply_race: %s\n", created.error().c_str());
      return 1;
    }
    running = created->get();
    g_timeout_add_seconds(
        90,
        [](gpointer shell) -> gboolean {
          std::fprintf(stderr, "reply_race: time-out\n");
          static_cast<shell::Shell*>(shell)->request_exit(2);
          return G_SOURCE_REMOVE;
        },
        running);
    if (auto opened = running->open_window(
            {"main", "reply race", 800, 600, shell::CommandAccess::every_command});
        !opened) {
      std::fprintf(stderr, "reply_race: %s\n", opened.error().c_str());
      return 1;
    }
    status = running->run();
    std::fprintf(stderr, "reply_race: %d loads\n", load);
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return status;
}
