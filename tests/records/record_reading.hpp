#pragma once
// Reading records from test texts, with the error text in place of a failed record.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "json/value.hpp"
#include "records/records.hpp"

namespace quorvane::records::test_support {

inline json::Value parsed(std::string_view text) {
  Result<json::Value> value = json::parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value.value_or(json::Value());
}

template <class T>
std::string error_from_value(std::string_view text) {
  Result<T> record = from_value<T>(parsed(text));
  return record ? std::string("(read)") : record.error();
}

}  // namespace quorvane::records::test_support
