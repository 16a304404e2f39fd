#include "build_data/large_text.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace quorvane::build_data {

namespace {

constexpr std::uintptr_t huge_page_size = std::uintptr_t{2} << 20;

}  // namespace

void reserve_large_text(std::string& text, std::size_t bytes) {
  text.reserve(bytes);
  const auto begin = reinterpret_cast<std::uintptr_t>(text.data());
  const auto end = begin + text.capacity();
  // Only whole huge pages inside the allocation: the advice never reaches
  // memory that belongs to anything else.
  const std::uintptr_t first = (begin + huge_page_size - 1) & ~(huge_page_size - 1);
  const std::uintptr_t last = end & ~(huge_page_size - 1);
  if (last <= first) return;
  (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace quorvane::build_data
