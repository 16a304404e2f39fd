#include "support/large_blocks.hpp"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>

namespace quorvane {

void return_large_blocks_when_freed() {
  constexpr int threshold = 4 << 20;
  constexpr int trim_threshold = 32 << 20;
  // Setting it also ends glibc's sliding threshold.
  mallopt(M_MMAP_THRESHOLD, threshold);
  // Fixing that threshold also fixes the heap's trim threshold at 128 KiB:
  // each thread's heap then gives back the free memory at its top whenever
  // a block of 64 KiB or more is freed, and faults it in again page by page
  // for the next picture. An encoder's own blocks for a photo (all below
  // the mapping threshold) come to a few megabytes a thread; keeping that
  // much spares the faults.
  mallopt(M_TRIM_THRESHOLD, trim_threshold);
}

void prefer_huge_pages(void* begin, std::size_t size) {
  constexpr std::uintptr_t huge_page = std::uintptr_t{2} << 20;
  if (size < 2 * huge_page) return;
  const auto start = reinterpret_cast<std::uintptr_t>(begin);
  const std::uintptr_t first = (start + huge_page - 1) & ~(huge_page - 1);
  const std::uintptr_t end = (start + size) & ~(huge_page - 1);
  if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

}  // namespace quorvane
