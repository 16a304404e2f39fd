#pragma once
// What every command body receives besides its arguments.
//
// A command body is a free function in `quorvane::api::<area>`, declared in
// `src/api/<area>/commands.hpp` and named exactly like its command:
//
//   Result<R> name(CommandContext& context, A1 first, A2 second, ...);
//
// The arguments come in the order the command reads them, by value, with these
// C++ types for the argument types of the table:
//   text std::string; integer std::int64_t; 8-bit unsigned std::uint8_t; boolean bool;
//   JSON value json::Value; list of texts std::vector<std::string>; list of integers
//   std::vector<std::int64_t>; list of bytes std::vector<std::uint8_t>; list of JSON
//   values std::vector<json::Value>; list of templates std::vector<records::InternalTemplate>;
//   records by their record type (records::Article, records::BlogData, ...); optional
//   kinds as std::optional<...> (32-bit forms std::optional<std::int32_t> and
//   std::optional<std::uint32_t>; a map of texts std::optional<records::TextMap>).
// R is void for a command without result, or the type whose JSON form is the answer.
// Until a body is written it lives in `src/api/<area>/not_built.cpp` and answers
// not_built(context).

#include <memory>
#include <string>
#include <string_view>

#include "platform/application/application.hpp"
#include "support/result.hpp"

namespace quorvane {

struct CommandContext {
  std::shared_ptr<ApplicationHandle> application;
  std::string_view command;  // the command's name, for log lines and texts
};

inline ErrorText not_built_text(std::string_view command) {
  return "ERR_NOT_BUILT: " + std::string(command);
}

inline std::unexpected<ErrorText> not_built(const CommandContext& context) {
  return fail(not_built_text(context.command));
}

}  // namespace quorvane
