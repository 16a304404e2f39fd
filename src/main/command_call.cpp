#include "main/command_call.hpp"

#include <utility>

#include "support/secret_mask.hpp"

namespace quorvane {
namespace {

// The rejection of a call whose reply was dropped unanswered, as JSON text.
constexpr const char* dropped_reply_json = "\"command dropped its reply\"";

}  // namespace

CommandReply::CommandReply(Settle settle) : settle_(std::move(settle)) {}

CommandReply::CommandReply(CommandReply&& other) noexcept : settle_(std::move(other.settle_)) {
  other.settle_ = nullptr;
}

CommandReply& CommandReply::operator=(CommandReply&& other) noexcept {
  if (this == &other) return *this;
  // The reply being replaced still owes its call an answer.
  if (settle_) std::exchange(settle_, nullptr)(false, dropped_reply_json);
  settle_ = std::exchange(other.settle_, nullptr);
  return *this;
}

CommandReply::~CommandReply() {
  if (settle_) std::exchange(settle_, nullptr)(false, dropped_reply_json);
}

void CommandReply::send_value(std::string json_text) {
  // A second answer is a fault of the sender; the first one stands.
  if (!settle_) return;
  std::exchange(settle_, nullptr)(true, std::move(json_text));
}

void CommandReply::send_error(const json::Value& error) {
  if (!settle_) return;
  // Every error answer leaves through here: the one place where a secret that a
  // service or a tool echoed back is hidden before the interface can show it.
  if (error.is_string()) {
    std::exchange(settle_, nullptr)(false,
                                    json::write(json::Value(mask_secrets(error.as_string()))));
    return;
  }
  std::exchange(settle_, nullptr)(false, mask_secrets(json::write(error)));
}

}  // namespace quorvane
