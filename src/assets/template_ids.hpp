#pragma once
// The stored form of a user-given template or block type id.

#include <string>
#include <string_view>

namespace quorvane::assets {

// Trims Unicode white space, lower-cases by the Unicode rules (full mappings,
// no locale), then replaces each character that is neither alphabetic, a
// number (Nd, Nl, No) nor '-' by one '_'. "  My Block! " gives "my_block_";
// "目次-2" stays. A byte that is not UTF-8 counts as one character.
std::string normalize_template_id(std::string_view text);

}  // namespace quorvane::assets
