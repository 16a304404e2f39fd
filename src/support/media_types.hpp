#pragma once
// The media type a file is served with, judged by its name's extension: the
// interface's own files, the files shown through the asset scheme and the
// file assets stored in the shared bucket, whose type the media domain
// answers with.

#include <string_view>

namespace quorvane {

// The media type for a file name (or a path or object key ending in one) by
// its extension, compared without regard to case; "application/octet-stream"
// for a name without an extension or with one not known here.
std::string_view content_type_for(std::string_view file_name);

}  // namespace quorvane
