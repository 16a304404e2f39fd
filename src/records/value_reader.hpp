/*
 * Walks a json::Value tree with one cursor, current_, which the read calls look at and the
 * container calls move. A Sequence or Mapping holds the position inside one container and lives
 * with the caller, so a nested container does not disturb the outer one, even though current_ is
 * not moved back to the parent. An object member takes two steps: next_key parks its value in
 * pending_, then begin_member_value makes it current.
 */
#pragma once
// A reader over an already parsed generic value with the same calls as
// json::TextReader, so that one set of field readers serves both. Members come in
// ascending key order (the order the generic value keeps) and errors carry no
// position, since the value has no text.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "support/result.hpp"

namespace quorvane::records {

// Borrows the value instead of copying it, so the value must outlive the reader and stay
// unmodified while a Sequence or Mapping points into it.
class ValueReader {
 public:
  explicit ValueReader(const json::Value& value) : current_(&value) {}

  struct Sequence {
    const json::Array* elements = nullptr;
    std::size_t next = 0;
  };
  struct Mapping {
    const json::Object* members = nullptr;
    json::Object::const_iterator next;
  };

  Result<json::Type> peek() const { return current_->type(); }
  Status read_null() const { return {}; }
  Result<bool> read_bool() const { return current_->as_bool(); }
  Result<json::Number> read_number() const { return current_->as_number(); }
  Status read_string(std::string& out) const {
    out = current_->as_string();
    return {};
  }
  Result<json::Value> read_value() const { return *current_; }
  // Nothing to move past: the following next_element or next_key works from its own container
  // position, not from current_.
  Status skip_value() const { return {}; }

  ErrorText invalid_type(std::string_view expectation) const {
    return "invalid type: " + json::describe_found(*current_) + ", expected " +
           std::string(expectation);
  }
  ErrorText error_here(std::string_view text) const { return std::string(text); }
  ErrorText error_before_next(std::string_view text) const { return std::string(text); }

  Status begin_array(Sequence& sequence) const {
    sequence.elements = &current_->as_array();
    sequence.next = 0;
    return {};
  }
  Result<bool> next_element(Sequence& sequence) {
    if (sequence.next >= sequence.elements->size()) return false;
    current_ = &(*sequence.elements)[sequence.next++];
    return true;
  }
  Status end_array(Sequence& sequence) const {
    // With 3 elements and 2 taken, next is 2, so this fails and reports length 3; an array read to
    // its end passes.
    if (sequence.next < sequence.elements->size()) {
      return fail("invalid length " + std::to_string(sequence.elements->size()) +
                  ", expected fewer elements in array");
    }
    return {};
  }

  Status begin_object(Mapping& mapping) const {
    mapping.members = &current_->as_object();
    mapping.next = mapping.members->begin();
    return {};
  }
  Result<std::optional<std::string_view>> next_key(Mapping& mapping) {
    if (mapping.next == mapping.members->end()) return std::optional<std::string_view>();
    pending_ = &mapping.next->second;
    std::string_view key = mapping.next->first;
    ++mapping.next;
    return std::optional<std::string_view>(key);
  }
  Status begin_member_value() {
    current_ = pending_;
    return {};
  }
  Status end_object(Mapping&) const { return {}; }

 private:
  const json::Value* current_;
  const json::Value* pending_ = nullptr;
};

}  // namespace quorvane::records
