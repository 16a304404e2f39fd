#pragma once
// Binding one command body into a table row.
//
//   command<&api::projects::get_local_db_structure>(
//       "get_local_db_structure", RunMode::synchronous, "list of DbTableInfo",
//       argument<ArgumentType::text>("name"), argument<ArgumentType::text>("dbType"))
//
// The body's parameter types must be the C++ types of the listed argument
// types, in order, after its CommandContext&: a mismatch does not compile. The
// answer's type is taken from the body's declaration, so a body may change its
// result type (for example to a record of its own area with a `to_json`)
// without an edit here.

#include <cstddef>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "api/shared/answer_writer.hpp"
#include "api/shared/command_context.hpp"
#include "main/argument_reader.hpp"
#include "main/command_table.hpp"

namespace quorvane::binding {

template <ArgumentType type>
struct Argument {
  std::string_view key;
  ByteLimit limit = {};
};

template <ArgumentType type>
constexpr Argument<type> argument(std::string_view key) {
  return {key};
}

// A byte list of at most `longest` bytes; more is refused with `refusal()`
// while the call's text is read, before the rest of it is.
constexpr Argument<ArgumentType::byte_list> byte_list_argument(std::string_view key,
                                                               std::size_t longest,
                                                               std::string (*refusal)()) {
  return {key, {longest, refusal}};
}

template <class Function>
struct BodyTraits;

template <class R, class... Parameters>
struct BodyTraits<Result<R> (*)(CommandContext&, Parameters...)> {
  using Answer = R;
  using ParameterTypes = std::tuple<Parameters...>;
};

inline void send_failure(CommandCall& call, const ErrorText& text) {
  call.reply.send_error(json::Value(text));
}

template <auto Body, ArgumentType... types>
struct Binding {
  using Traits = BodyTraits<decltype(Body)>;
  static_assert(
      std::is_same_v<typename Traits::ParameterTypes, std::tuple<ArgumentValue<types>...>>,
      "the body's parameters differ from the row's argument types");

  static void run(const CommandRow& row, CommandCall& call) {
    run_with(row, call, std::index_sequence_for<decltype(types)...>());
  }

  template <std::size_t... indices>
  static void run_with(const CommandRow& row, CommandCall& call, std::index_sequence<indices...>) {
    std::tuple<std::optional<ArgumentValue<types>>...> values;
    ErrorText rejection;
    // The fold stops at the first argument that cannot be read: later ones are not read.
    const bool all_read = (read_one<types, indices>(row, call, values, rejection) && ...);
    if (!all_read) {
      send_failure(call, rejection);
      return;
    }
    CommandContext context{call.application, row.name};
    using Answer = typename Traits::Answer;
    Result<Answer> answer = Body(context, std::move(*std::get<indices>(values))...);
    if (!answer) {
      send_failure(call, answer.error());
      return;
    }
    if constexpr (std::is_void_v<Answer>) {
      call.reply.send_value(answers::null_answer());
    } else {
      call.reply.send_value(answers::answer_json(std::move(*answer)));
    }
  }

  template <ArgumentType type, std::size_t index, class Values>
  static bool read_one(const CommandRow& row, CommandCall& call, Values& values,
                       ErrorText& rejection) {
    auto value = read_argument<type>(call, row.name, row.arguments[index].key);
    if (!value) {
      rejection = std::move(value).error();
      return false;
    }
    std::get<index>(values).emplace(std::move(*value));
    return true;
  }
};

template <auto Body, ArgumentType... types>
constexpr CommandRow command(std::string_view name, RunMode mode, std::string_view result,
                             Argument<types>... arguments) {
  return CommandRow{name,
                    mode,
                    result,
                    {ArgumentSpec{arguments.key, types, arguments.limit}...},
                    &Binding<Body, types...>::run};
}

}  // namespace quorvane::binding
