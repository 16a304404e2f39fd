#pragma once

#include <map>
#include <string>

namespace quorvane::records {

// A map of text to text; its written member order is not part of any contract.
using TextMap = std::map<std::string, std::string>;

}  // namespace quorvane::records
