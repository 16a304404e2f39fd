#pragma once
// How the heap treats large blocks.

namespace quorvane {

// Has every block of a megabyte or more mapped on its own and given back to
// the system when freed. By default glibc raises that threshold to the largest
// block freed so far (up to 32 MB), so that once one photo's planes have been
// freed the next ones come from the arenas of whichever threads made them, and
// those keep the freed memory: a batch of photos then holds several times the
// pixels it has in flight. Call once at start, before threads are made.
// Cannot fail; an allocator that lacks the setting is left as it is.
void return_large_blocks_when_freed();

}  // namespace quorvane
