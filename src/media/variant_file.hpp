#pragma once
// Whether a variant file on disk is one a page can show.

#include <filesystem>

namespace quorvane::media {

// Whether the file at `path` (links not followed) is a whole WebP, JPEG or
// AVIF file: a regular file whose header reads and whose length is the one
// its own structure gives (WebP's RIFF size, JPEG's end marker, AVIF's
// top-level boxes). Only the header and the structure are read, never the
// pixels, so that a save may ask it of every variant of its images. An empty
// or cut file, which a power cut could leave under a variant's name from a
// write that was not flushed, is not whole, nor is anything else.
bool is_whole_variant_file(const std::filesystem::path& path);

}  // namespace quorvane::media
