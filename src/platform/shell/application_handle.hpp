#pragma once
// What the command bodies of a call from one window see of the shell: events,
// the open-file dialog, further windows and the exit, callable from any thread.

#include <memory>
#include <string>

#include "platform/application/application.hpp"
#include "platform/shell/shell.hpp"

namespace quorvane::shell {

// `shell` must outlive the handle.
std::shared_ptr<ApplicationHandle> make_application_handle(Shell& shell, std::string label);

}  // namespace quorvane::shell
