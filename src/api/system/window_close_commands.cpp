// Whether closing the calling window asks first: the page says so while work
// runs that a close would cut off, with the question in its own language.

#include "api/system/commands.hpp"

namespace quorvane::api::system {

Result<void> ask_before_closing_window(CommandContext& context, std::optional<std::string> question,
                                       std::string confirm_label, std::string cancel_label) {
  if (!question) {
    context.application->ask_before_closing(std::nullopt);
    return {};
  }
  if (question->empty() || confirm_label.empty() || cancel_label.empty()) {
    return fail("the close question needs its text and both button labels");
  }
  context.application->ask_before_closing(
      CloseQuestion{std::move(*question), std::move(confirm_label), std::move(cancel_label)});
  return {};
}

}  // namespace quorvane::api::system
