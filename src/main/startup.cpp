#include "main/startup.hpp"

#include <glib-unix.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "main/app_context.hpp"
#include "main/self_check.hpp"
#include "platform/folders/folders.hpp"
#include "platform/folders/instance_lock.hpp"
#include "platform/folders/temporary_files.hpp"
#include "platform/shell/renderer_choice.hpp"
#include "platform/shell/shell.hpp"
#include "platform/shell/window_state.hpp"

#ifdef QUORVANE_HAVE_DISPATCH
#include "main/command_bridge.hpp"
#include "main/dispatcher.hpp"
#endif

namespace quorvane {
namespace {

struct Options {
  bool automation = false;
  bool dev_server = false;
};

// Any other argument has been refused by run_self_check.
Options read_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--automation") options.automation = true;
    if (arg == "--dev-server") options.dev_server = true;
  }
  return options;
}

[[noreturn]] void fail_setup(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(setup_failure_status);
}

constexpr char files_check_thread_name[] = "files-check";  // at most 15 characters

[[noreturn]] void fail_context(const std::string& error) {
  fail_setup("the generated application context failed during its creation: " + error);
}

// The interface files' full decode runs on a thread of its own while GTK and
// WebKit start and the web process is launched. It is waited for before the
// event loop runs, so that no page is served and no call answered from a
// damaged build.
class FilesCheck {
 public:
  explicit FilesCheck(shell::FileTable files)
      : thread_([this, files] { status_ = check_interface_files(files); }) {
    pthread_setname_np(thread_.native_handle(), files_check_thread_name);
  }
  FilesCheck(const FilesCheck&) = delete;
  FilesCheck& operator=(const FilesCheck&) = delete;
  ~FilesCheck() {
    if (thread_.joinable()) thread_.join();
  }

  Status wait() {
    thread_.join();
    return status_;
  }

 private:
  Status status_;
  std::thread thread_;
};

shell::CallHandler unknown_command_handler() {
  return [](shell::BridgeCall call) {
    std::string text = "\"Command ";
    for (char c : call.command) {
      if (c == '"' || c == '\\') text += '\\';
      if (static_cast<unsigned char>(c) >= 0x20) text += c;
    }
    call.settle(false, text + " not found\"");
  };
}

// For start-up measurements: one line on standard output once the main
// window's page has loaded.
void report_ready_when_asked(shell::Shell& shell) {
  if (!std::getenv("QUORVANE_REPORT_READY")) return;
  shell.on_first_page_ready([] {
    std::printf("[startup] page ready\n");
    std::fflush(stdout);
  });
}

// Temporary files left by an earlier run that was killed are removed beside
// the start: they are older than this process, and nothing of it writes them yet.
void sweep_leftovers(std::filesystem::path roaming, std::filesystem::path local,
                     std::filesystem::file_time_type started) {
  std::thread([roaming = std::move(roaming), local = std::move(local), started] {
    const std::size_t removed = folders::sweep_temporary_files(roaming, local, started);
    if (removed == 0) return;
    std::printf("[startup] removed %zu temporary files left by an earlier run\n", removed);
    std::fflush(stdout);
  }).detach();
}

// Brings the main window forward when another start on this profile asks (it
// then ends). Installed before the profile's lock names this process, so that
// the signal never meets its default action, which would end the program.
std::function<void()> come_forward;

gboolean on_come_forward_signal(gpointer) {
  if (come_forward) come_forward();
  return G_SOURCE_CONTINUE;
}

// Holds the profile for this run, or ends this start when another program
// holds it, bringing that program's window forward.
folders::ProfileClaim claim_profile_or_leave(const std::filesystem::path& local,
                                             const std::filesystem::path& roaming,
                                             const std::string& product_name) {
  g_unix_signal_add(folders::come_forward_signal, on_come_forward_signal, nullptr);
  auto claim = folders::claim_profile({local});
  if (!claim) fail_setup("error while running application: " + claim.error());
  if (claim->held()) {
    // A data folder that cannot be written is no reason to end here: the
    // first screen says so, and where. Another program holding it is.
    auto data = folders::claim_profile({roaming});
    if (!data) {
      std::fprintf(stderr, "[startup] the data folder holds no lock: %s\n", data.error().c_str());
      return std::move(*claim);
    }
    if (!data->held()) claim = std::move(data);
    else {
      for (auto& lock : data->locks) claim->locks.push_back(std::move(lock));
      return std::move(*claim);
    }
  }
  if (folders::ask_to_come_forward(claim->holder)) {
    std::fprintf(stderr,
                 "Another %s is already running on this profile; its window was brought "
                 "forward.\n",
                 product_name.c_str());
    std::fflush(stderr);
    std::_Exit(EXIT_SUCCESS);
  }
  fail_setup("Another " + product_name +
             " is already running on this profile, and its window could not be brought forward.");
}

}  // namespace

int start_program(int argc, char** argv) {
  const auto started = std::filesystem::file_time_type::clock::now();
  // Changes the environment: first, while no other thread runs.
  shell::choose_renderer();
  if (auto status = run_self_check(argc, argv)) return *status;
  const Options options = read_options(argc, argv);
  auto described = describe_app(shell::compiled_interface_files());
  if (!described) fail_context(described.error());
  AppContext context = std::move(*described);
  FilesCheck files_check(context.files);

  // The window-state persistence: its file lives in the roaming folder.
  auto roaming = folders::roaming_dir();
  auto local = folders::local_dir();
  if (!roaming || !local) {
    fail_setup("error while running application: " + (roaming ? local.error() : roaming.error()));
  }
  // Taken before anything is swept or opened: the sweep may remove only what
  // no running program of this profile writes.
  const folders::ProfileClaim claim =
      claim_profile_or_leave(*local, *roaming, context.product_name);
  sweep_leftovers(*roaming, *local, started);

  shell::ShellSettings settings;
  settings.application_name = context.product_name;
  settings.application_id = context.identifier;
  // A name no account or project folder can take (they hold no dot).
  settings.web_data_folder = *roaming / ".webkit";
  settings.version = context.version;
  settings.version_major = context.version_major;
  settings.version_minor = context.version_minor;
  settings.version_micro = context.version_micro;
  settings.files = context.files;
  settings.window_state_file = *roaming / shell::window_state_file_name;
  settings.asset_roots = {*roaming, *local};
  settings.allowed_commands = context.preview_commands;
  settings.automation = options.automation;
  if (options.dev_server) settings.dev_server_origin = "http://localhost:1420";
  settings.console_to_stderr = std::getenv("QUORVANE_WEB_CONSOLE") != nullptr;

  // The handler needs the shell for the calls' application handles, and the
  // shell needs the handler: it is filled in once the shell exists.
  auto handler = std::make_shared<shell::CallHandler>(unknown_command_handler());
  auto shell = shell::Shell::create(
      std::move(settings), [handler](shell::BridgeCall call) { (*handler)(std::move(call)); });
  if (!shell) fail_setup("Failed to setup app: " + shell.error());
#ifdef QUORVANE_HAVE_DISPATCH
  *handler = make_command_handler(**shell, dispatch_command);
#endif
  come_forward = [&shell, &context] {
    if (context.windows.empty()) return;
    (*shell)->focus_window(context.windows.front().label);
    std::printf("[startup] another start on this profile brought the window forward\n");
    std::fflush(stdout);
  };

  for (const auto& window : context.windows) {
    const shell::WindowOptions window_options{window.label, window.title, window.width,
                                              window.height, shell::CommandAccess::every_command};
    if (auto opened = (*shell)->open_window(window_options); !opened) {
      fail_setup("Failed to setup app: " + opened.error());
    }
  }
  if (auto checked = files_check.wait(); !checked) fail_context(checked.error());
  report_ready_when_asked(**shell);
  const int status = (*shell)->run();
  // Asynchronous commands still running are abandoned: no destructors run
  // beside them.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

}  // namespace quorvane
