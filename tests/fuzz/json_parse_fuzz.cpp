// Feeds arbitrary bytes to the JSON parser: no input may crash, leak or read out
// of bounds, and whatever parses must write out as text that parses back to the
// same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json/value.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvane;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  Result<json::Value> value = json::parse(text);
  if (value) {
    Result<json::Value> again = json::parse(json::write(*value));
    if (!again || !(*again == *value)) std::abort();
    if (!json::parse(json::write_pretty(*value))) std::abort();
  }
  return 0;
}
