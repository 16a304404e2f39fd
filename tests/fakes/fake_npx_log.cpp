/*
 * Turns a log of JSON lines into a list of calls, in the order of the lines. read_fake_npx_log
 * parses each line and hands the record to call_from, which copies out the fields it knows. The
 * first error from either ends the read, and the calls gathered so far are dropped.
 */
#include "fakes/fake_npx_log.hpp"

#include <fstream>

#include "json/value.hpp"

namespace quorvane::fakes {
namespace {

// Only a record that is not an object, or a non-string inside argv, is an error. A field that is
// absent or of another type keeps its default, so account_id stays empty.
Result<FakeNpxCall> call_from(const json::Value& record) {
  if (!record.is_object()) return fail("fake npx log: a line is not an object");
  FakeNpxCall call;
  if (const auto* argv = record.find("argv"); argv != nullptr && argv->is_array()) {
    for (const auto& item : argv->as_array()) {
      if (!item.is_string()) return fail("fake npx log: an argument is not a string");
      call.argv.push_back(item.as_string());
    }
  }
  if (const auto* account = record.find("account_id"); account != nullptr && account->is_string()) {
    call.account_id = account->as_string();
  }
  if (const auto* null_input = record.find("stdin_null");
      null_input != nullptr && null_input->is_bool()) {
    call.stdin_null = null_input->as_bool();
  }
  if (const auto* input = record.find("stdin"); input != nullptr && input->is_string()) {
    call.stdin_text = input->as_string();
  }
  if (const auto* folder = record.find("cwd"); folder != nullptr && folder->is_string()) {
    call.working_folder = folder->as_string();
  }
  if (const auto* files = record.find("json_files"); files != nullptr && files->is_array()) {
    // Unlike argv, entries that are not strings are skipped.
    for (const auto& text : files->as_array())
      if (text.is_string()) call.json_files.push_back(text.as_string());
  }
  return call;
}

}  // namespace

Result<std::vector<FakeNpxCall>> read_fake_npx_log(const std::filesystem::path& log) {
  std::vector<FakeNpxCall> calls;
  std::ifstream stream(log, std::ios::binary);
  if (!stream) return calls;
  for (std::string line; std::getline(stream, line);) {
    if (line.empty()) continue;
    QV_TRY_ASSIGN(json::Value record, json::parse(line));
    QV_TRY_ASSIGN(FakeNpxCall call, call_from(record));
    calls.push_back(std::move(call));
  }
  return calls;
}

}  // namespace quorvane::fakes
