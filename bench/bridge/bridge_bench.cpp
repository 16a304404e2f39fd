// One large call from the interface, carried the way the bridge carries it:
// the arguments' JSON text handed over on the interface thread, which then
// keeps turning a loop of 1 ms ticks until the answer arrives. Prints the
// call's time to its answer, the longest time the loop did not turn, and the
// process's peak memory above what it held before the call.
//
//   bridge_bench write-binary-array <MiB>   bytes as a JSON list of numbers
//   bridge_bench write-binary-base64 <MiB>  bytes as base64 text
//   bridge_bench minify-pages <MiB>         one page of that size
//   bridge_bench preset-html <MiB>          a block preset of that size (a
//                                           synchronous command)
//   bridge_bench preset-id <MiB>            a preset whose id is that long
//   bridge_bench paste-base64 <photo>       the photo pasted into a site, as
//                                           base64 text (the interface's form)
//   bridge_bench paste-array <photo>        the same as a JSON list of numbers
//
// With `as-before` after the size the call takes the steps the intake took
// before it checked sizes and read synchronous calls in a task: the arguments
// read on the interface thread, then dispatched there.
//
// Each case runs in its own process (see run.sh), so that the peak is its own.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "json/value.hpp"
#include "main/call_intake.hpp"
#include "main/dispatcher.hpp"
#include "platform/folders/folders.hpp"
#include "platform/headless/headless_application.hpp"
#include "support/base64.hpp"

namespace {

using namespace quorvane;
using Clock = std::chrono::steady_clock;

double milliseconds(Clock::duration span) {
  return std::chrono::duration<double, std::milli>(span).count();
}

// One field of /proc/self/status, in KiB.
long status_kib(std::string_view field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field)) return std::strtol(line.c_str() + field.size(), nullptr, 10);
  }
  return 0;
}

// Starts the peak resident size (VmHWM) anew from the present size, so that
// what the payload's making took does not count.
void reset_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

std::string bytes_of(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t index = 0; index < size; ++index)
    bytes[index] = static_cast<char>((index * 7919) % 251);
  return bytes;
}

// A page of about `size` bytes: paragraphs with the white space a minifier
// removes. (No comments: the minifier's time grows with the square of a page
// that holds many, which would hide what this measures.)
std::string page_of(std::size_t size) {
  std::string page = "<!DOCTYPE html>\n<html>\n  <head><title>  Big  </title></head>\n  <body>\n";
  while (page.size() < size) page += "    <p>  Some   text  <em> here </em>  </p>\n";
  return page + "  </body>\n</html>\n";
}

std::string file_bytes(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void append_byte_list(std::string& out, std::string_view bytes) {
  out += '[';
  for (std::size_t index = 0; index < bytes.size(); ++index) {
    if (index > 0) out += ',';
    out += std::to_string(static_cast<unsigned char>(bytes[index]));
  }
  out += ']';
}

std::string paste_arguments(std::string_view mode, std::string_view photo) {
  std::string out = R"({"projectName":"bench","ext":"jpg","imageBytes":)";
  if (mode == "paste-base64") {
    json::append_string(out, base64_encode(photo));
  } else {
    append_byte_list(out, photo);
  }
  return out + "}";
}

// The site a paste goes into: its folder and its database.
bool make_site(const std::shared_ptr<HeadlessApplication>& application) {
  auto folder = folders::project_dir("bench");
  if (!folder) return false;
  std::filesystem::create_directories(*folder);
  bool made = false;
  CommandCall call{"initialize_project_database_api",
                   json::parse(R"({"projectName":"bench"})").value(), application,
                   CommandReply([&](bool ok, std::string text) {
                     made = ok;
                     if (!ok) std::fprintf(stderr, "%s\n", text.c_str());
                   })};
  dispatch_command(call);
  return made;
}

std::string arguments_for(std::string_view mode, std::size_t size, const std::string& path) {
  std::string out = "{";
  if (mode == "preset-html" || mode == "preset-id") {
    const std::string big = page_of(size);
    out += "\"id\":";
    json::append_string(out, mode == "preset-id" ? big : "bench");
    out += ",\"label\":\"Bench\",\"html\":";
    json::append_string(out, mode == "preset-html" ? big : "<p>bench</p>");
    return out + "}";
  }
  if (mode == "minify-pages") {
    out += "\"pages\":[";
    json::append_string(out, page_of(size));
    return out + "]}";
  }
  out += "\"path\":";
  json::append_string(out, path);
  out += ",\"contents\":";
  const std::string bytes = bytes_of(size);
  if (mode == "write-binary-base64") {
    json::append_string(out, base64_encode(bytes));
    return out + "}";
  }
  append_byte_list(out, bytes);
  return out + "}";
}

// The intake's steps before sizes were checked: everything read here.
void read_here_and_dispatch(IncomingCall incoming) {
  auto parsed = json::parse(incoming.arguments_json);
  if (!parsed) {
    incoming.settle(false, "\"unreadable\"");
    return;
  }
  CommandCall call{incoming.command, std::move(*parsed), incoming.application,
                   CommandReply(std::move(incoming.settle))};
  if (!dispatch_command(call)) call.reply.send_error(json::Value("not found"));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && !(argc == 4 && std::string_view(argv[3]) == "as-before")) {
    std::fprintf(stderr,
                 "usage: bridge_bench <write-binary-array|write-binary-base64|minify-pages|"
                 "preset-html|preset-id> <MiB> [as-before]\n"
                 "       bridge_bench <paste-base64|paste-array> <photo> [as-before]\n");
    return 2;
  }
  const bool as_before = argc == 4;
  const std::string_view mode = argv[1];
  const bool pastes = mode.starts_with("paste");
  const std::string photo = pastes ? file_bytes(argv[2]) : std::string();
  const std::size_t size =
      pastes ? photo.size() : static_cast<std::size_t>(std::atof(argv[2]) * 1024 * 1024);
  const std::filesystem::path home = std::filesystem::temp_directory_path() / "bridge_bench_home";
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  ::setenv("XDG_STATE_HOME", (home / "state").c_str(), 1);
  auto roaming = folders::roaming_dir();
  if (!roaming) {
    std::fprintf(stderr, "no application folder: %s\n", roaming.error().c_str());
    return 1;
  }
  std::filesystem::create_directories(*roaming);
  const std::string command = mode == "minify-pages"       ? "minify_html_pages_api"
                              : mode.starts_with("preset") ? "add_block_preset"
                              : pastes                     ? "add_pasted_media_asset_api"
                                                           : "write_binary_file_command";
  auto application =
      std::make_shared<HeadlessApplication>(HeadlessApplication::InterfaceWork::queued);
  if (pastes && !make_site(application)) {
    std::fprintf(stderr, "the bench site could not be made\n");
    return 1;
  }
  std::string arguments =
      pastes ? paste_arguments(mode, photo)
             : arguments_for(mode, size, (*roaming / "bench" / "out.bin").string());
  const std::size_t sent = arguments.size();

  std::atomic<bool> answered = false;
  bool ok = false;
  std::string answer_start;
  Clock::time_point answered_at;
  reset_peak();
  const long resident_before = status_kib("VmRSS:");
  const Clock::time_point start = Clock::now();
  IncomingCall call{.command = command,
                    .arguments_json = std::move(arguments),
                    .application = application,
                    .settle = [&](bool succeeded, std::string json_text) {
                      ok = succeeded;
                      answer_start = json_text.substr(0, 120);
                      answered_at = Clock::now();
                      answered.store(true, std::memory_order_release);
                    }};
  if (as_before) {
    read_here_and_dispatch(std::move(call));
  } else {
    take_call(std::move(call), dispatch_command);
  }
  // The interface thread's loop: it turns every millisecond while it can, and
  // runs what was handed to it.
  Clock::time_point last_turn = Clock::now();
  Clock::duration longest_wait = last_turn - start;
  while (!answered.load(std::memory_order_acquire)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    application->run_interface_work();
    const Clock::time_point now = Clock::now();
    longest_wait = std::max(longest_wait, now - last_turn);
    last_turn = now;
  }
  std::printf(
      "%-29s %7.1f MiB payload %8.1f MiB sent  answer %8.1f ms  loop blocked %8.1f ms  peak +%7.1f "
      "MiB  %s\n",
      (std::string(argv[1]) + (as_before ? " (before)" : "")).c_str(),
      static_cast<double>(size) / (1024 * 1024), static_cast<double>(sent) / (1024 * 1024),
      milliseconds(answered_at - start), milliseconds(longest_wait),
      static_cast<double>(status_kib("VmHWM:") - resident_before) / 1024,
      ok ? "ok" : answer_start.c_str());
  std::filesystem::remove_all(home);
  return 0;
}
