// Where and when calls run and are answered: synchronous calls on the calling
// thread before the dispatcher returns, asynchronous calls as tasks that may
// finish in any order, every call answered exactly once; and the task runtime
// under them.

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "dispatch/call_harness.hpp"
#include "main/call_intake.hpp"
#include "main/call_order.hpp"
#include "main/command_binding.hpp"
#include "main/dispatcher.hpp"
#include "platform/headless/headless_application.hpp"
#include "platform/tasks/fan_out.hpp"
#include "platform/tasks/interface_thread.hpp"
#include "platform/tasks/task_pool.hpp"

namespace quorvane {
namespace {

using testing::make_call;
using testing::Outcome;
using testing::rejection;

// A gate that an asynchronous probe body waits at until the test opens it.
struct Gate {
  std::mutex mutex;
  std::condition_variable opened_signal;
  bool opened = false;
  void open() {
    {
      std::lock_guard lock(mutex);
      opened = true;
    }
    opened_signal.notify_all();
  }
  void pass() {
    std::unique_lock lock(mutex);
    opened_signal.wait(lock, [this] { return opened; });
  }
};

// The bridge's settle function, recording into `outcome`.
CommandReply::Settle settle_into(const std::shared_ptr<Outcome>& outcome) {
  return [outcome](bool ok, std::string json_text) { outcome->settle(ok, std::move(json_text)); };
}

Gate* current_gate = nullptr;
std::mutex finish_order_mutex;
std::vector<std::string> finish_order;

Result<std::string> wait_at_gate(CommandContext&, std::string label, bool wait) {
  if (wait) current_gate->pass();
  std::lock_guard lock(finish_order_mutex);
  finish_order.push_back(label);
  return label;
}

Result<std::int64_t> throws(CommandContext&) {
  throw std::runtime_error("disk on fire");
}

Result<std::string> interface_label(CommandContext& context) {
  // Hands work to the interface thread and waits, as a body opening a dialog does.
  return tasks::run_on_interface_thread_and_wait(
      *context.application, [&] { return context.application->window_label(); });
}

const CommandRow& gate_row() {
  using binding::argument;
  static const CommandRow row = binding::command<&wait_at_gate>(
      "wait_at_gate", RunMode::asynchronous, "text", argument<ArgumentType::text>("label"),
      argument<ArgumentType::boolean>("wait"));
  return row;
}

TEST(Dispatch, ASynchronousCallIsAnsweredOnTheCallingThreadBeforeDispatchReturns) {
  auto outcome = std::make_shared<Outcome>();
  CommandCall call = make_call(
      "save_last_updated_state",
      R"({"name":"p","data":{"project_id":1,"site_title":"s","custom_site_data":{},"articles":[]}})",
      outcome);
  ASSERT_TRUE(dispatch_command(call));
  EXPECT_EQ(outcome->settle_count(), 1);
  EXPECT_TRUE(outcome->ok());
  EXPECT_EQ(outcome->json_text(), "null");
  EXPECT_EQ(outcome->thread(), std::this_thread::get_id());
}

TEST(Dispatch, AnAsynchronousRejectionComesFromItsTask) {
  auto outcome = std::make_shared<Outcome>();
  CommandCall call = make_call("get_last_deployed_data", R"({"nam":"p"})", outcome);
  ASSERT_TRUE(dispatch_command(call));
  ASSERT_TRUE(outcome->wait());
  EXPECT_FALSE(outcome->ok());
  EXPECT_NE(outcome->thread(), std::this_thread::get_id());
}

TEST(Dispatch, TwoAsynchronousCallsBothRunAndTheSecondMayAnswerFirst) {
  Gate gate;
  current_gate = &gate;
  finish_order.clear();
  auto first = std::make_shared<Outcome>();
  auto second = std::make_shared<Outcome>();
  CommandCall first_call = make_call("wait_at_gate", R"({"label":"first","wait":true})", first);
  CommandCall second_call = make_call("wait_at_gate", R"({"label":"second","wait":false})", second);
  dispatch_row(gate_row(), first_call);
  dispatch_row(gate_row(), second_call);
  ASSERT_TRUE(second->wait());
  EXPECT_EQ(first->settle_count(), 0);
  gate.open();
  ASSERT_TRUE(first->wait());
  EXPECT_EQ(first->json_text(), R"("first")");
  EXPECT_EQ(second->json_text(), R"("second")");
  EXPECT_EQ(finish_order, (std::vector<std::string>{"second", "first"}));
  EXPECT_EQ(first->settle_count(), 1);
  EXPECT_EQ(second->settle_count(), 1);
}

TEST(Dispatch, ManyCallsAtOnceAreEachAnsweredExactlyOnce) {
  constexpr int calls_per_thread = 50;
  std::vector<std::shared_ptr<Outcome>> outcomes(4 * calls_per_thread);
  for (auto& outcome : outcomes) outcome = std::make_shared<Outcome>();
  std::vector<std::jthread> callers;
  for (int thread = 0; thread < 4; ++thread) {
    callers.emplace_back([&, thread] {
      for (int index = 0; index < calls_per_thread; ++index) {
        auto& outcome = outcomes[thread * calls_per_thread + index];
        // Alternate answered and rejected calls.
        CommandCall call =
            make_call("get_last_deployed_data", index % 2 ? R"({"name":"p"})" : R"({})", outcome);
        EXPECT_TRUE(dispatch_command(call));
      }
    });
  }
  callers.clear();
  for (std::size_t index = 0; index < outcomes.size(); ++index) {
    ASSERT_TRUE(outcomes[index]->wait());
    EXPECT_EQ(outcomes[index]->settle_count(), 1);
    EXPECT_EQ(outcomes[index]->ok(), (index % calls_per_thread) % 2 == 1);
  }
}

TEST(Dispatch, ABodyThatThrowsIsAnsweredWithItsText) {
  static const CommandRow row =
      binding::command<&throws>("throws", RunMode::asynchronous, "number");
  auto outcome = std::make_shared<Outcome>();
  CommandCall call = make_call("throws", "{}", outcome);
  dispatch_row(row, call);
  ASSERT_TRUE(outcome->wait());
  EXPECT_EQ(outcome->settle_count(), 1);
  EXPECT_FALSE(outcome->ok());
  EXPECT_EQ(outcome->json_text(), rejection("disk on fire"));
}

TEST(Dispatch, AnAsynchronousBodyReachesTheInterfaceThreadAndWaits) {
  static const CommandRow row =
      binding::command<&interface_label>("interface_label", RunMode::asynchronous, "text");
  auto application =
      std::make_shared<HeadlessApplication>(HeadlessApplication::InterfaceWork::queued, "preview");
  auto outcome = std::make_shared<Outcome>();
  CommandCall call{"interface_label", json::Value(json::Object()), application,
                   testing::recording_reply(outcome)};
  dispatch_row(row, call);
  // This thread plays the interface thread's loop.
  ASSERT_TRUE(application->wait_for_interface_work(std::chrono::seconds(10)));
  EXPECT_EQ(outcome->settle_count(), 0);
  EXPECT_EQ(application->run_interface_work(), 1u);
  ASSERT_TRUE(outcome->wait());
  EXPECT_EQ(outcome->json_text(), R"("preview")");
}

// Long arguments of a command that runs as a task are read there: the
// interface thread only hands the text over. So are the calls that must keep
// their order, short ones too. Calls that run on the interface thread anyway
// or are short are read where they came.
TEST(CallIntake, LongArgumentsOfATaskCommandAreReadOffTheInterfaceThread) {
  const std::string long_page(longest_arguments_read_inline + 1, 'x');
  const std::string long_arguments = R"({"projectName":"p","pages":[")" + long_page + R"("]})";
  const struct {
    std::string command;
    std::string arguments;
    bool read_in_a_task;
  } cases[] = {
      {"minify_html_pages_api", long_arguments, true},
      {"minify_html_pages_api", R"({"pages":["<p> x </p>"]})", false},
      {"save_article_and_assets_api", long_arguments, true},  // ordered per article
      {"save_article_and_assets_api", R"({"projectName":"p","article":{"id":1}})", true},
      {"delete_article_api", R"({"projectName":"p","articleId":1})", true},
      {"save_last_updated_state", long_arguments, false},  // no interface thread to go back to
      {"no_such_command", long_arguments, false},
  };
  for (const auto& c : cases) {
    auto outcome = std::make_shared<Outcome>();
    std::atomic<std::thread::id> read_on{};
    // The dispatcher's stand-in records where it was reached and declines the
    // call, which is then answered "not found".
    take_call(
        IncomingCall{
            .command = c.command, .arguments_json = c.arguments, .settle = settle_into(outcome)},
        [&](CommandCall& call) {
          EXPECT_TRUE(std::get<json::Value>(call.arguments).is_object()) << c.command;
          read_on = std::this_thread::get_id();
          return false;
        });
    ASSERT_TRUE(outcome->wait()) << c.command;
    EXPECT_EQ(outcome->json_text(), rejection("Command " + c.command + " not found"));
    EXPECT_EQ(read_on.load() != std::this_thread::get_id(), c.read_in_a_task) << c.command;
  }
  // Text that is no JSON is answered with the parser's text, long or short.
  auto outcome = std::make_shared<Outcome>();
  take_call(IncomingCall{.command = "minify_html_pages_api",
                         .arguments_json = long_arguments + "}",
                         .settle = settle_into(outcome)},
            dispatch_command);
  ASSERT_TRUE(outcome->wait());
  EXPECT_FALSE(outcome->ok());
}

// The calls that keep their order reach the dispatcher in the order they were
// sent even when a long one is still being read as short ones come after it:
// the dispatcher queues each behind its article's earlier calls as it gets it.
TEST(CallIntake, CallsThatKeepTheirOrderAreReadOffTheInterfaceThreadInTheOrderSent) {
  const std::string long_content(8 * 1024 * 1024, 'x');
  const struct {
    std::string command;
    std::string arguments;
  } calls[] = {
      {"save_article_and_assets_api",
       R"({"projectName":"p","article":{"id":5,"content":")" + long_content + R"("}})"},
      {"delete_article_api", R"({"projectName":"p","articleId":5})"},
      {"save_article_and_assets_api", R"({"projectName":"p","article":{"id":5,"content":"b"}})"},
      {"delete_article_api", R"({"projectName":"p","articleId":6})"},
  };
  std::mutex mutex;
  std::vector<std::string> reached;
  std::vector<std::shared_ptr<Outcome>> outcomes;
  const auto interface_thread = std::this_thread::get_id();
  for (const auto& c : calls) {
    outcomes.push_back(std::make_shared<Outcome>());
    take_call(IncomingCall{.command = c.command,
                           .arguments_json = c.arguments,
                           .application = nullptr,
                           .settle = settle_into(outcomes.back())},
              [&](CommandCall& call) {
                EXPECT_NE(std::this_thread::get_id(), interface_thread) << call.command;
                std::lock_guard lock(mutex);
                reached.push_back(call.command + " " + ordering_key(call).value_or("none"));
                return false;
              });
  }
  for (const auto& outcome : outcomes) ASSERT_TRUE(outcome->wait(std::chrono::seconds(60)));
  EXPECT_EQ(reached, (std::vector<std::string>{
                         "save_article_and_assets_api article p 5",
                         "delete_article_api article p 5",
                         "save_article_and_assets_api article p 5",
                         "delete_article_api article p 6",
                     }));
}

// A synchronous command's long arguments are read off the interface thread,
// and the command itself then runs there: the interface thread never spends
// the reading's time, and the command keeps its thread.
TEST(CallIntake, LongArgumentsOfASynchronousCommandAreReadOffTheInterfaceThread) {
  auto application =
      std::make_shared<HeadlessApplication>(HeadlessApplication::InterfaceWork::queued);
  const std::string long_arguments =
      R"({"name":"p","state":")" + std::string(longest_arguments_read_inline + 1, 'x') + R"("})";
  auto outcome = std::make_shared<Outcome>();
  std::atomic<std::thread::id> dispatched_on{};
  take_call(IncomingCall{.command = "save_last_updated_state",
                         .arguments_json = long_arguments,
                         .application = application,
                         .settle = settle_into(outcome)},
            [&](CommandCall& call) {
              EXPECT_TRUE(std::get<json::Value>(call.arguments).is_object());
              dispatched_on = std::this_thread::get_id();
              return false;
            });
  EXPECT_EQ(outcome->settle_count(), 0) << "nothing was read or run before take_call returned";
  ASSERT_TRUE(application->wait_for_interface_work(std::chrono::seconds(30)));
  application->run_interface_work();
  ASSERT_TRUE(outcome->wait());
  EXPECT_EQ(dispatched_on.load(), std::this_thread::get_id());
  EXPECT_EQ(outcome->json_text(), rejection("Command save_last_updated_state not found"));
}

// Arguments far longer than the command takes are refused unread, at once, with
// a text that names the size and quotes no argument.
TEST(CallIntake, ArgumentsBeyondTheCommandsLimitAreRefusedBeforeTheyAreRead) {
  const struct {
    std::string command;
    std::size_t size;
    bool refused;
  } cases[] = {
      {"write_binary_file_command", longest_byte_list_arguments, false},
      {"write_binary_file_command", longest_byte_list_arguments + 1, true},
      {"save_last_updated_state", longest_arguments + 1, true},
      {"save_article_and_assets_api", longest_arguments + 1, true},
  };
  for (const auto& c : cases) {
    // Not JSON at all: a refusal before reading never sees it, a read reports it.
    std::string arguments(c.size, '[');
    auto outcome = std::make_shared<Outcome>();
    bool dispatched = false;
    take_call(IncomingCall{.command = c.command,
                           .arguments_json = std::move(arguments),
                           .settle = settle_into(outcome)},
              [&](CommandCall&) { return dispatched = true; });
    ASSERT_TRUE(outcome->wait(std::chrono::seconds(60))) << c.command;
    EXPECT_FALSE(outcome->ok());
    EXPECT_FALSE(dispatched);
    const std::string text = outcome->json_text();
    EXPECT_EQ(text.starts_with("\"ERR_ARGUMENTS_TOO_LARGE: "), c.refused) << text.substr(0, 200);
    EXPECT_LT(text.size(), 300u);
  }
}

TEST(CommandReply, IsSettledOnceAndRejectsWhenDropped) {
  auto outcome = std::make_shared<Outcome>();
  {
    CommandReply reply = testing::recording_reply(outcome);
    reply.send_value("1");
    reply.send_value("2");
    reply.send_error(json::Value("late"));
    EXPECT_TRUE(reply.answered());
  }
  EXPECT_EQ(outcome->settle_count(), 1);
  EXPECT_EQ(outcome->json_text(), "1");

  auto dropped = std::make_shared<Outcome>();
  { CommandReply reply = testing::recording_reply(dropped); }
  EXPECT_EQ(dropped->settle_count(), 1);
  EXPECT_FALSE(dropped->ok());
  EXPECT_EQ(dropped->json_text(), rejection("command dropped its reply"));

  auto replaced = std::make_shared<Outcome>();
  auto moved = std::make_shared<Outcome>();
  {
    CommandReply reply = testing::recording_reply(replaced);
    CommandReply other = testing::recording_reply(moved);
    reply = std::move(other);
    EXPECT_EQ(replaced->json_text(), rejection("command dropped its reply"));
    reply.send_value("true");
  }
  EXPECT_EQ(replaced->settle_count(), 1);
  EXPECT_EQ(moved->settle_count(), 1);
  EXPECT_EQ(moved->json_text(), "true");
}

TEST(TaskPool, RunsAtLeastEightTasksAtOnce) {
  auto& pool = tasks::shared_pool();
  ASSERT_GE(pool.worker_count(), tasks::minimum_shared_workers);
  // Every task waits for all the others: this ends only if all run together.
  std::latch all_running(static_cast<std::ptrdiff_t>(tasks::minimum_shared_workers));
  std::latch done(static_cast<std::ptrdiff_t>(tasks::minimum_shared_workers));
  for (std::size_t index = 0; index < tasks::minimum_shared_workers; ++index) {
    pool.spawn([&] {
      all_running.arrive_and_wait();
      done.count_down();
    });
  }
  done.wait();
}

// Tasks that wait on something outside the program (child processes that
// never end) get stand-ins: the pool's other tasks still run at once, and the
// stand-ins retire when the waits end.
TEST(TaskPool, TasksWaitingOutsideNeverHoldTheWorkers) {
  tasks::TaskPool pool(2);
  constexpr int waiting = 6;  // three times the pool's workers
  Gate gate;
  std::latch all_waiting(waiting);
  std::latch all_done(waiting);
  for (int index = 0; index < waiting; ++index) {
    pool.spawn([&] {
      tasks::OutsideWait outside;
      all_waiting.count_down();
      gate.pass();
      all_done.count_down();
    });
  }
  // Without stand-ins these would wait for the gate: it opens in any case.
  auto reached = [](std::latch& latch) {
    for (int tries = 0; tries < 3000 && !latch.try_wait(); ++tries)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return latch.try_wait();
  };
  EXPECT_TRUE(reached(all_waiting)) << "waiting tasks queued behind the waiting ones";
  std::latch quick(1);
  pool.spawn([&] { quick.count_down(); });
  EXPECT_TRUE(reached(quick)) << "a quick task waited behind the waiting ones";
  gate.open();
  all_done.wait();
  // Back to its own workers, the pool still runs tasks, and ends cleanly.
  std::latch after(4);
  for (int index = 0; index < 4; ++index) pool.spawn([&] { after.count_down(); });
  after.wait();
  tasks::OutsideWait outside_any_pool;  // nothing to stand in for here
}

// Sized from the cores the process may run on (its affinity), never fewer
// than the minimum; a process started under `taskset -c 0` gets the minimum.
TEST(TaskPool, SharedPoolFollowsTheAffinity) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
  EXPECT_EQ(tasks::shared_worker_count(),
            std::max<std::size_t>(tasks::minimum_shared_workers,
                                  static_cast<std::size_t>(CPU_COUNT(&allowed))));
  EXPECT_EQ(tasks::shared_pool().worker_count(), tasks::shared_worker_count());
  std::size_t on_one_core = 0;
  std::thread([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
      if (CPU_ISSET(cpu, &allowed)) {
        CPU_SET(cpu, &one);
        break;
      }
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    on_one_core = tasks::shared_worker_count();
  }).join();
  EXPECT_EQ(on_one_core, tasks::minimum_shared_workers);
}

TEST(FanOut, BoundsItsItemsAndNeedsNoFreeWorkerOfThePool) {
  tasks::TaskPool pool(2);
  constexpr std::size_t fan_outs = 4;  // more than the pool's workers
  std::latch finished(fan_outs);
  std::atomic<int> running{0};
  std::atomic<int> most_running{0};
  std::atomic<int> items_done{0};
  for (std::size_t run = 0; run < fan_outs; ++run) {
    pool.spawn([&] {
      std::atomic<int> running_here{0};
      tasks::run_bounded(12, tasks::fan_out_permits, [&](std::size_t) {
        int now = ++running_here;
        int seen = most_running.load();
        while (now > seen && !most_running.compare_exchange_weak(seen, now)) {
        }
        ++running;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        --running;
        --running_here;
        ++items_done;
      });
      finished.count_down();
    });
  }
  finished.wait();
  EXPECT_EQ(items_done, static_cast<int>(fan_outs * 12));
  EXPECT_LE(most_running, static_cast<int>(tasks::fan_out_permits));
  EXPECT_GE(most_running, 1);
}

TEST(FanOut, RunsNothingForNoItemsAndEachIndexOnce) {
  tasks::run_bounded(0, 5, [](std::size_t) { FAIL(); });
  std::vector<std::atomic<int>> seen(37);
  tasks::run_bounded(seen.size(), 5, [&](std::size_t index) { ++seen[index]; });
  EXPECT_TRUE(std::ranges::all_of(seen, [](const auto& count) { return count == 1; }));
}

TEST(HeadlessApplication, RecordsEventsAndAnswersThePresetFile) {
  HeadlessApplication application;
  EXPECT_EQ(application.window_label(), "main");
  EXPECT_EQ(application.pick_file({}), std::nullopt);
  application.set_picked_file("/tmp/photo.png");
  EXPECT_EQ(application.pick_file({{"Images", {"png"}}}), "/tmp/photo.png");
  ASSERT_EQ(application.pick_file_requests().size(), 2u);
  EXPECT_EQ(application.pick_file_requests()[1][0].extensions, std::vector<std::string>{"png"});
  application.emit("r2-sync-progress", R"({"completed":1})");
  application.emit_to("preview_window", "editor-html-update", R"({"html":""})");
  auto events = application.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].target, "");
  EXPECT_EQ(events[1].target, "preview_window");
  EXPECT_EQ(events[1].event, "editor-html-update");
  bool ran = false;
  application.run_on_interface_thread([&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_FALSE(application.focus_window("preview_window"));
  EXPECT_TRUE(application.open_window("preview_window", "Preview", 1400, 900).has_value());
  EXPECT_FALSE(application.open_window("preview_window", "Preview", 1400, 900).has_value());
  EXPECT_TRUE(application.focus_window("preview_window"));
  ASSERT_EQ(application.windows().size(), 1u);
  EXPECT_EQ(application.windows()[0].focus_count, 1);
  application.request_exit(3);
  EXPECT_EQ(application.exit_status(), 3);
}

}  // namespace
}  // namespace quorvane
