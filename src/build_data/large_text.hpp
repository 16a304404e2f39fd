#pragma once
// Room for a text of many megabytes that is written once, front to back.

#include <cstddef>
#include <string>

namespace quorvane::build_data {

// Reserves at least `bytes` in `text` and asks the kernel to back the room with
// huge pages: first touching tens of megabytes in 4 KiB pages costs more than
// writing them (one fault per page, worst in a virtual machine). A kernel that
// refuses gives ordinary pages; nothing else changes.
void reserve_large_text(std::string& text, std::size_t bytes);

}  // namespace quorvane::build_data
