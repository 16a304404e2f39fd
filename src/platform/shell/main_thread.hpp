#pragma once
// The one rule for GTK and WebKit: every call happens on the main thread, the
// thread that runs the event loop. Other threads hand work over with post().

#include <functional>

namespace quorvane::shell {

// Marks the calling thread as the main thread; called once, before the loop.
void adopt_main_thread();
bool on_main_thread();

// Runs `work` on the main thread: at once when called there, otherwise from
// the event loop soon. Callable from any thread.
void post_to_main(std::function<void()> work);

}  // namespace quorvane::shell
