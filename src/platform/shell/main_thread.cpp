/*
 * Remembers one thread's id and, by comparing with it, either runs posted work at once or hands it
 * to GLib's default main context.
 */
#include "platform/shell/main_thread.hpp"

#include <glib.h>

#include <atomic>
#include <thread>

namespace quorvane::shell {
namespace {

// Until it is set it equals no running thread's id, so on_main_thread answers false everywhere.
std::atomic<std::thread::id> main_thread_id{};

gboolean run_work(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void free_work(gpointer data) {
  delete static_cast<std::function<void()>*>(data);
}

}  // namespace

void adopt_main_thread() {
  main_thread_id = std::this_thread::get_id();
}

bool on_main_thread() {
  return main_thread_id.load() == std::this_thread::get_id();
}

void post_to_main(std::function<void()> work) {
  if (on_main_thread()) {
    work();
    return;
  }
  // The heap copy outlives this call; free_work deletes it after run_work has run once.
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_work,
                             new std::function<void()>(std::move(work)), free_work);
}

}  // namespace quorvane::shell
