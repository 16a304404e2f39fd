/*
 * Turns the JSON text of a call's arguments into values while keeping declared byte lists out of
 * the JSON tree. When no argument has a byte limit, the text goes straight to json::parse.
 * Otherwise one TextReader walks the text from front to back, and `read_object` sends each member
 * of the top object either to the general value reader or to the byte readers. A byte reader ends
 * with bytes, with a plain value when the content is no byte list, or with the limit's refusal,
 * which ends the whole reading through the QV_TRY macros.
 */
#include "main/call_arguments.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <variant>

#include "json/text_reader.hpp"
#include "support/base64.hpp"

namespace quorvane {
namespace {

using json::TextReader;
using Members = std::vector<json::Object::value_type>;

// A `longest` of 0 means the argument has no limit, so it gets the same null as an unknown key and
// its member is read as ordinary JSON. The pointer refers into `arguments`.
const ByteLimit* limit_of(std::span<const ArgumentSpec> arguments, std::string_view key) {
  for (const auto& argument : arguments) {
    if (argument.key == key && argument.limit.longest > 0) return &argument.limit;
  }
  return nullptr;
}

std::optional<std::uint8_t> as_byte(const json::Number& number) {
  auto value = number.as_u64();
  // The range is tested before the cast, which would turn 256 into 0.
  if (!value || *value > 255) return std::nullopt;
  return static_cast<std::uint8_t>(*value);
}

// A list that turned out to hold something other than bytes: the bytes read so
// far, the element that is no byte (`element` when it was read as a number)
// and the rest of the list, as JSON values, as json::parse reads them.
Result<json::Value> rest_as_values(TextReader& reader, TextReader::Sequence& sequence,
                                   const RawBody& bytes_so_far,
                                   std::optional<json::Number> element) {
  json::Array elements;
  elements.reserve(bytes_so_far.size() + 1);
  for (auto byte : bytes_so_far) elements.emplace_back(json::Number::from_unsigned(byte));
  if (element) {
    elements.emplace_back(std::move(*element));
  } else {
    // The odd element was only peeked at, so it is still waiting in the reader and comes before
    // the rest of the list.
    QV_TRY_ASSIGN(json::Value value, reader.read_value());
    elements.push_back(std::move(value));
  }
  for (;;) {
    QV_TRY_ASSIGN(bool more, reader.next_element(sequence));
    if (!more) break;
    QV_TRY_ASSIGN(json::Value value, reader.read_value());
    elements.push_back(std::move(value));
  }
  QV_TRY(reader.end_array(sequence));
  return json::Value(std::move(elements));
}

// The member is a list of bytes, or a JSON value when an element is no byte.
using ByteMember = std::variant<RawBody, json::Value>;

// Collects bytes until an element does not fit. For [1, 2, 300] the bytes 1 and 2 are handed over
// together with the number 300, and `rest_as_values` turns them back into JSON numbers and reads
// on from the same place in `sequence`.
Result<ByteMember> read_byte_list(TextReader& reader, const ByteLimit& limit) {
  TextReader::Sequence sequence;
  QV_TRY(reader.begin_array(sequence));
  RawBody bytes;
  for (;;) {
    QV_TRY_ASSIGN(bool more, reader.next_element(sequence));
    if (!more) break;
    QV_TRY_ASSIGN(json::Type type, reader.peek());
    if (type != json::Type::number) {
      QV_TRY_ASSIGN(json::Value value, rest_as_values(reader, sequence, bytes, std::nullopt));
      return ByteMember(std::move(value));
    }
    QV_TRY_ASSIGN(json::Number number, reader.read_number());
    auto byte = as_byte(number);
    if (!byte) {
      QV_TRY_ASSIGN(json::Value value, rest_as_values(reader, sequence, bytes, std::move(number)));
      return ByteMember(std::move(value));
    }
    // Tested before the push: with a limit of 3 the fourth byte is refused and not stored. An
    // element that is no byte has already left through one of the branches above, even at that
    // place.
    if (bytes.size() == limit.longest) return fail(limit.refusal());
    bytes.push_back(*byte);
  }
  QV_TRY(reader.end_array(sequence));
  return ByteMember(std::move(bytes));
}

Result<ByteMember> read_base64_text(TextReader& reader, const ByteLimit& limit) {
  std::string text;
  QV_TRY(reader.read_string(text));
  // Four characters carry three bytes: a text that long is refused undecoded.
  if (text.size() / 4 * 3 > limit.longest + 2) return fail(limit.refusal());
  auto decoded = base64_decode(text);
  if (!decoded) return ByteMember(json::Value(std::move(text)));
  std::string().swap(text);  // a photo's text is tens of megabytes
  // The first test is a rough one. With a limit of 10, 20 characters count as 15 bytes and are
  // refused at once, but 16 characters count as 12 and pass, so the exact size is tested here.
  if (decoded->size() > limit.longest) return fail(limit.refusal());
  return ByteMember(RawBody(decoded->begin(), decoded->end()));
}

Result<ByteMember> read_byte_member(TextReader& reader, const ByteLimit& limit) {
  QV_TRY_ASSIGN(json::Type type, reader.peek());
  if (type == json::Type::array) return read_byte_list(reader, limit);
  if (type == json::Type::string) return read_base64_text(reader, limit);
  QV_TRY_ASSIGN(json::Value value, reader.read_value());
  return ByteMember(std::move(value));
}

// A key given twice keeps its last value, in whichever form it came.
void keep_value(CallArguments& read, Members& members, std::string key, json::Value value) {
  std::erase_if(read.bytes, [&](const auto& entry) { return entry.first == key; });
  members.emplace_back(std::move(key), std::move(value));
}

void keep_bytes(CallArguments& read, Members& members, std::string key, RawBody bytes) {
  // Both places are cleared, because a key found in `bytes` must be absent from `value`.
  std::erase_if(members, [&](const auto& member) { return member.first == key; });
  std::erase_if(read.bytes, [&](const auto& entry) { return entry.first == key; });
  read.bytes.emplace_back(std::move(key), std::move(bytes));
}

Result<CallArguments> read_object(TextReader& reader, std::span<const ArgumentSpec> arguments) {
  CallArguments read;
  Members members;
  TextReader::Mapping mapping;
  QV_TRY(reader.begin_object(mapping));
  for (;;) {
    QV_TRY_ASSIGN(std::optional<std::string_view> found, reader.next_key(mapping));
    if (!found) break;
    std::string key(*found);
    QV_TRY(reader.begin_member_value());
    const ByteLimit* limit = limit_of(arguments, key);
    if (limit == nullptr) {
      QV_TRY_ASSIGN(json::Value value, reader.read_value());
      keep_value(read, members, std::move(key), std::move(value));
      continue;
    }
    QV_TRY_ASSIGN(ByteMember member, read_byte_member(reader, *limit));
    if (auto* bytes = std::get_if<RawBody>(&member)) {
      keep_bytes(read, members, std::move(key), std::move(*bytes));
    } else {
      keep_value(read, members, std::move(key), std::move(std::get<json::Value>(member)));
    }
  }
  QV_TRY(reader.end_object(mapping));
  read.value = json::Value(json::Object::from_members(std::move(members)));
  return read;
}

bool has_byte_limit(std::span<const ArgumentSpec> arguments) {
  return std::any_of(arguments.begin(), arguments.end(),
                     [](const ArgumentSpec& argument) { return argument.limit.longest > 0; });
}

}  // namespace

Result<CallArguments> read_call_arguments(std::string_view text,
                                          std::span<const ArgumentSpec> arguments) {
  if (!has_byte_limit(arguments)) {
    QV_TRY_ASSIGN(json::Value value, json::parse(text));
    return CallArguments{std::move(value), {}};
  }
  TextReader reader(text);
  QV_TRY_ASSIGN(json::Type type, reader.peek());
  CallArguments read;
  // Only an object has members to match with `arguments`; any other top value is read whole and
  // `bytes` stays empty.
  if (type == json::Type::object) {
    QV_TRY_ASSIGN(read, read_object(reader, arguments));
  } else {
    QV_TRY_ASSIGN(read.value, reader.read_value());
  }
  QV_TRY(reader.finish());
  return read;
}

}  // namespace quorvane
