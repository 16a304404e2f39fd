#pragma once
// The files of the interface's template folder as compiled into the program,
// byte for byte, sorted by path.

#include <optional>
#include <span>
#include <string_view>

namespace quorvane::assets {

struct EmbeddedFile {
  std::string_view path;   // relative to the template folder, '/'-separated: "blocks/toc.html"
  std::string_view bytes;  // the file's bytes (no terminating NUL counted)
};

std::span<const EmbeddedFile> embedded_template_files();

// The bytes of the file at `path`, or nothing when no such file was compiled in.
std::optional<std::string_view> embedded_template_file(std::string_view path);

}  // namespace quorvane::assets
