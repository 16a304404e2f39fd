#include "main/dispatcher.hpp"

#include <exception>
#include <utility>

#include "main/call_order.hpp"
#include "main/command_table.hpp"
#include "platform/tasks/ordered_tasks.hpp"
#include "platform/tasks/task_pool.hpp"

namespace quorvane {
namespace {

// Runs the row for the call. A body that throws must not take the task
// runtime or the interface thread down with it, and its call is still owed
// an answer: it gets the exception's text.
void run_row(const CommandRow& row, CommandCall& call) {
  try {
    row.run(row, call);
  } catch (const std::exception& error) {
    call.reply.send_error(json::Value(std::string(error.what())));
  } catch (...) {
    call.reply.send_error(json::Value("command failed with an unknown exception"));
  }
}

}  // namespace

void dispatch_row(const CommandRow& row, CommandCall& call) {
  if (row.mode == RunMode::synchronous) {
    CommandCall owned = std::move(call);
    run_row(row, owned);
    return;
  }
  // The task owns the call; nobody waits for it and it is never cancelled.
  auto key = ordering_key(call);
  tasks::Task task = [row = &row, owned = std::move(call)]() mutable { run_row(*row, owned); };
  if (key) {
    tasks::shared_ordered_tasks().spawn(*key, std::move(task));
    return;
  }
  tasks::shared_pool().spawn(std::move(task));
}

bool dispatch_command(CommandCall& call) {
  const CommandRow* row = find_command(call.command);
  if (row == nullptr) return false;
  dispatch_row(*row, call);
  return true;
}

}  // namespace quorvane
