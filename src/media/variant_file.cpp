/*
 * Tells a whole image file from a cut one by comparing the length on disk with what the file's own
 * structure gives. The entry function rules out anything but a regular file of at least 12 bytes,
 * reads those 12 once, and picks one check by their signature. The WebP check needs only these
 * bytes, while the JPEG and AVIF checks seek further in the same stream.
 */
#include "media/variant_file.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <system_error>

namespace quorvane::media {
namespace {

std::uint32_t big_endian_32(const std::uint8_t* bytes) {
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
         (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

std::uint32_t little_endian_32(const std::uint8_t* bytes) {
  return std::uint32_t{bytes[0]} | (std::uint32_t{bytes[1]} << 8) |
         (std::uint32_t{bytes[2]} << 16) | (std::uint32_t{bytes[3]} << 24);
}

// A short read leaves the stream in a failed state, so callers give up at the first false.
bool read_at(std::ifstream& in, std::uint64_t offset, std::uint8_t* data, std::size_t count) {
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(reinterpret_cast<char*>(data), static_cast<std::streamsize>(count));
  return in.gcount() == static_cast<std::streamsize>(count);
}

// RIFF's size counts everything after its first eight bytes (and a chunk of
// odd size is padded, so the file is always of even length).
bool is_whole_webp(const std::uint8_t* head, std::uint64_t size) {
  // The 8ull widens the sum to 64 bits, so a size near the 32-bit limit cannot wrap. A stored 992
  // matches a file of 1000 bytes.
  return std::memcmp(head + 8, "WEBP", 4) == 0 && little_endian_32(head + 4) + 8ull == size;
}

bool is_whole_jpeg(std::ifstream& in, std::uint64_t size) {
  std::array<std::uint8_t, 2> tail{};
  // The caller's 12-byte minimum keeps size - 2 from wrapping.
  return read_at(in, size - 2, tail.data(), tail.size()) && tail[0] == 0xFF && tail[1] == 0xD9;
}

// The top-level boxes of an ISO media file, read one header after another,
// must end exactly at the end of the file.
bool is_whole_avif(std::ifstream& in, std::uint64_t size) {
  std::uint64_t offset = 0;
  bool saw_file_type = false;
  while (offset < size) {
    std::array<std::uint8_t, 16> header{};
    if (size - offset < 8 || !read_at(in, offset, header.data(), 8)) return false;
    std::uint64_t box = big_endian_32(header.data());
    if (offset == 0) saw_file_type = std::memcmp(header.data() + 4, "ftyp", 4) == 0;
    // A size of 1 means the real one follows as 64 bits, making the header 16 bytes long.
    if (box == 1) {
      if (size - offset < 16 || !read_at(in, offset + 8, header.data() + 8, 8)) return false;
      box = (std::uint64_t{big_endian_32(header.data() + 8)} << 32) |
            big_endian_32(header.data() + 12);
      if (box < 16) return false;
    } else if (box == 0) {
      // Zero means the box runs to the end of the file, which ends the loop.
      box = size - offset;
    } else if (box < 8) {
      return false;
    }
    // Comparing with the bytes left avoids an overflow in offset + box.
    if (box > size - offset) return false;
    offset += box;
  }
  return saw_file_type;
}

}  // namespace

bool is_whole_variant_file(const std::filesystem::path& path) {
  std::error_code error;
  const auto status = std::filesystem::symlink_status(path, error);
  if (error || !std::filesystem::is_regular_file(status)) return false;
  const std::uint64_t size = std::filesystem::file_size(path, error);
  if (error || size < 12) return false;
  std::ifstream in(path, std::ios::binary);
  std::array<std::uint8_t, 12> head{};
  if (!in || !read_at(in, 0, head.data(), head.size())) return false;
  if (std::memcmp(head.data(), "RIFF", 4) == 0) return is_whole_webp(head.data(), size);
  if (head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) return is_whole_jpeg(in, size);
  if (std::memcmp(head.data() + 4, "ftyp", 4) == 0) return is_whole_avif(in, size);
  return false;
}

}  // namespace quorvane::media
