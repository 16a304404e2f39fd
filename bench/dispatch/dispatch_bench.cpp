// The cost of carrying one call through the dispatcher: the name lookup, a
// synchronous and an asynchronous no-op command, and a command that reads a
// 1 MB argument (as a text and as a list of bytes). The arguments are parsed
// before the clock runs, as the shell parses them before dispatching.

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "main/command_binding.hpp"
#include "main/command_table.hpp"
#include "main/dispatcher.hpp"
#include "platform/headless/headless_application.hpp"

namespace quorvane {
namespace {

Result<void> no_op(CommandContext&) {
  return {};
}
Result<std::int64_t> text_size(CommandContext&, std::string text) {
  return static_cast<std::int64_t>(text.size());
}
Result<std::int64_t> bytes_size(CommandContext&, std::vector<std::uint8_t> bytes) {
  return static_cast<std::int64_t>(bytes.size());
}

const CommandRow sync_no_op = binding::command<&no_op>("no_op", RunMode::synchronous, "null");
const CommandRow async_no_op = binding::command<&no_op>("no_op", RunMode::asynchronous, "null");
const CommandRow sync_text = binding::command<&text_size>(
    "text_size", RunMode::synchronous, "number", binding::argument<ArgumentType::text>("html"));
const CommandRow sync_bytes =
    binding::command<&bytes_size>("bytes_size", RunMode::synchronous, "number",
                                  binding::argument<ArgumentType::byte_list>("imageBytes"));

constexpr std::size_t one_megabyte = 1 << 20;

struct Counter {
  std::atomic<std::uint64_t> answers{0};
};

CommandCall make_call(const std::shared_ptr<ApplicationHandle>& application, json::Value arguments,
                      const std::shared_ptr<Counter>& counter) {
  return CommandCall{"bench", std::move(arguments), application,
                     CommandReply([counter](bool, std::string) {
                       counter->answers.fetch_add(1, std::memory_order_release);
                       counter->answers.notify_all();
                     })};
}

// Calls are made in batches outside the clock (pausing it per call would cost
// more than a call); the time per call is the reciprocal of items_per_second.
void run_batches(benchmark::State& state, const CommandRow& row, const json::Value& arguments,
                 std::size_t batch) {
  auto application = std::make_shared<HeadlessApplication>();
  auto counter = std::make_shared<Counter>();
  std::vector<CommandCall> calls;
  for (auto _ : state) {
    state.PauseTiming();
    calls.clear();
    for (std::size_t index = 0; index < batch; ++index) {
      calls.push_back(make_call(application, arguments, counter));
    }
    state.ResumeTiming();
    for (auto& call : calls) dispatch_row(row, call);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(batch));
  const auto expected = static_cast<std::uint64_t>(state.iterations()) * batch;
  for (auto seen = counter->answers.load(); seen < expected; seen = counter->answers.load()) {
    counter->answers.wait(seen);
  }
}

void BM_FindCommand(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(find_command("get_project_build_data_api"));
}
BENCHMARK(BM_FindCommand);

void BM_SynchronousNoOp(benchmark::State& state) {
  run_batches(state, sync_no_op, json::Value(json::Object()), 1000);
}
BENCHMARK(BM_SynchronousNoOp);

// Dispatch, the hop to a worker and the answer, one call at a time.
void BM_AsynchronousNoOpRoundTrip(benchmark::State& state) {
  auto application = std::make_shared<HeadlessApplication>();
  auto counter = std::make_shared<Counter>();
  std::uint64_t expected = 0;
  for (auto _ : state) {
    CommandCall call = make_call(application, json::Value(json::Object()), counter);
    dispatch_row(async_no_op, call);
    ++expected;
    for (auto seen = counter->answers.load(std::memory_order_acquire); seen < expected;
         seen = counter->answers.load(std::memory_order_acquire)) {
      counter->answers.wait(seen);
    }
  }
}
BENCHMARK(BM_AsynchronousNoOpRoundTrip)->UseRealTime();

// What the interface thread pays for an asynchronous call: only the hand-over.
void BM_AsynchronousNoOpDispatchOnly(benchmark::State& state) {
  run_batches(state, async_no_op, json::Value(json::Object()), 1000);
}
BENCHMARK(BM_AsynchronousNoOpDispatchOnly);

void BM_SynchronousOneMegabyteText(benchmark::State& state) {
  json::Object arguments;
  arguments.emplace("html", std::string(one_megabyte, 'a'));
  run_batches(state, sync_text, json::Value(std::move(arguments)), 4);
  state.SetBytesProcessed(state.iterations() * 4 * one_megabyte);
}
BENCHMARK(BM_SynchronousOneMegabyteText);

void BM_SynchronousOneMegabyteBytes(benchmark::State& state) {
  json::Array bytes;
  bytes.reserve(one_megabyte);
  for (std::size_t index = 0; index < one_megabyte; ++index) bytes.emplace_back(int(index % 256));
  json::Object arguments;
  arguments.emplace("imageBytes", std::move(bytes));
  run_batches(state, sync_bytes, json::Value(std::move(arguments)), 4);
  state.SetBytesProcessed(state.iterations() * 4 * one_megabyte);
}
BENCHMARK(BM_SynchronousOneMegabyteBytes);

}  // namespace
}  // namespace quorvane

BENCHMARK_MAIN();
