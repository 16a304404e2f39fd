#pragma once
// How the heap treats large blocks.

#include <cstddef>

namespace quorvane {

// Has every block of 4 MiB or more mapped on its own and given back to
// the system when freed. By default glibc raises that threshold to the largest
// block freed so far (up to 32 MB), so that once one photo's planes have been
// freed the next ones come from the arenas of whichever threads made them, and
// those keep the freed memory: a batch of photos then holds several times the
// pixels it has in flight. Call once at start, before threads are made.
// Cannot fail; an allocator that lacks the setting is left as it is.
void return_large_blocks_when_freed();

// Gives a vector's memory back at once. `buffer = {}` does not: it assigns an
// empty list, which keeps the capacity, and so the memory, until the vector is
// destroyed. Cannot fail.
template <class Buffer>
void free_buffer(Buffer& buffer) noexcept {
  Buffer().swap(buffer);
}

}  // namespace quorvane

namespace quorvane {

// Asks the kernel to back the whole 2 MiB pages inside [begin, begin + size)
// with huge pages when it can. For a buffer of tens of megabytes about to be
// written from its start, the kernel then supplies a page per 2 MiB instead
// of one per 4 KiB: on a virtual machine each of those faults is a trap to the
// host, and writing a fresh 60 MB buffer took 0.5 s against 15 ms. Does
// nothing for smaller sizes; cannot fail (the advice is only advice).
void prefer_huge_pages(void* begin, std::size_t size);

}  // namespace quorvane
