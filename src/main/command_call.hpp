#pragma once
// One call of a named command as the shell hands it to the dispatcher, and the
// one-shot channel on which it is answered.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "json/value.hpp"
#include "platform/application/application.hpp"

namespace quorvane {

// Settles the interface's waiting call. Sent exactly once, from any thread; a
// reply dropped unanswered rejects the call with "command dropped its reply" so
// that the interface never waits forever.
class CommandReply {
 public:
  // `settle(ok, json_text)`: ok with the value's JSON text, or a rejection with
  // the JSON text of the error value.
  using Settle = std::function<void(bool ok, std::string json_text)>;

  explicit CommandReply(Settle settle);
  CommandReply(CommandReply&&) noexcept;
  CommandReply& operator=(CommandReply&&) noexcept;
  ~CommandReply();

  void send_value(std::string json_text);
  void send_error(const json::Value& error);
  bool answered() const { return !settle_; }

 private:
  Settle settle_;
};

using RawBody = std::vector<std::uint8_t>;
// Byte-list arguments read as bytes together with the arguments' text, by key.
using ByteArguments = std::vector<std::pair<std::string, RawBody>>;

struct CommandCall {
  std::string command;
  std::variant<json::Value, RawBody> arguments;
  std::shared_ptr<ApplicationHandle> application;
  CommandReply reply;
  // The byte lists among the arguments that were read as bytes; their keys
  // are absent from `arguments`.
  ByteArguments byte_arguments = {};
};

}  // namespace quorvane
