/*
 * Streams a file into a gzip member, or the content back out of one, in blocks of 64 KiB.
 * Compressing to a path wraps the destination in a sink and leaves the reading and deflating to
 * the sink form; decompressing writes its file itself and counts the output against a limit.
 * Deflater and Inflater own the zlib state, so an early return still frees it. In both directions
 * an inner loop drains the output of one input block before the next block is read.
 */
#include "backup/gzip_file.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <string>

#include "support/error_texts.hpp"
#include "support/file_io.hpp"

namespace quorvane::backup {
namespace {

constexpr std::size_t block_size = 64 * 1024;
// windowBits 15 plus 16 asks zlib for the gzip wrapper instead of zlib's own.
constexpr int gzip_window_bits = 15 + 16;
constexpr int memory_level = 8;

// The mode counts only when O_CREAT makes a new file; one that exists already, such as a file from
// make_temporary_file, keeps its own.
FileDescriptor open_file(const std::filesystem::path& path, int flags) {
  return FileDescriptor(::open(path.c_str(), flags, 0644));
}

Status write_block(const FileDescriptor& file, const unsigned char* data, std::size_t size) {
  return write_all(file.get(), std::string_view(reinterpret_cast<const char*>(data), size));
}

constexpr int write_flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
constexpr int read_flags = O_RDONLY | O_CLOEXEC;

// zlib does not set a message for every code, hence the two fallbacks.
ErrorText zlib_text(const z_stream& stream, int code) {
  if (stream.msg != nullptr) return stream.msg;
  if (code == Z_MEM_ERROR) return "out of memory";
  return "corrupt deflate stream";
}

// The unit is chosen so that the limit is never rounded: 3145728 reads as 3 MiB, 1500 as 1500
// bytes.
ErrorText too_large_text(std::uint64_t largest_size) {
  constexpr std::uint64_t mebibyte = 1024 * 1024;
  if (largest_size % mebibyte == 0)
    return fmt::format("it unpacks to more than {} MiB", largest_size / mebibyte);
  return fmt::format("it unpacks to more than {} bytes", largest_size);
}

// Not copyable because zlib's internal state points back at the z_stream it was set up with.
// deflateEnd runs only after a successful set-up.
class Deflater {
 public:
  Deflater() {
    ready_ = deflateInit2(&stream_, gzip_level, Z_DEFLATED, gzip_window_bits, memory_level,
                          Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~Deflater() {
    if (ready_) deflateEnd(&stream_);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  bool ready() const { return ready_; }
  z_stream& stream() { return stream_; }

 private:
  // Zeroed before the constructor's body runs: null zalloc, zfree and opaque make zlib use its
  // default allocator.
  z_stream stream_{};
  bool ready_ = false;
};

class Inflater {
 public:
  // With these window bits inflate accepts only a gzip header; a bare zlib stream fails as
  // damaged.
  Inflater() { ready_ = inflateInit2(&stream_, gzip_window_bits) == Z_OK; }
  ~Inflater() {
    if (ready_) inflateEnd(&stream_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  bool ready() const { return ready_; }
  z_stream& stream() { return stream_; }

 private:
  // inflateInit2 also expects next_in and avail_in to be set beforehand; zero means no input yet.
  z_stream stream_{};
  bool ready_ = false;
};

}  // namespace

Status gzip_file(const std::filesystem::path& source, const std::filesystem::path& destination) {
  // An unreadable source fails here, before the destination is created or truncated. The sink form
  // opens the source again for the actual reading.
  FileDescriptor input = open_file(source, read_flags);
  if (!input.is_open()) return fail(last_os_error_text());
  FileDescriptor output = open_file(destination, write_flags);
  if (!output.is_open()) return fail(last_os_error_text());
  QV_TRY(gzip_file(source,
                   [&output](std::string_view bytes) { return write_all(output.get(), bytes); }));
  return output.close();
}

Status gzip_file(const std::filesystem::path& source, const ByteSink& destination) {
  FileDescriptor input = open_file(source, read_flags);
  if (!input.is_open()) return fail(last_os_error_text());
  Deflater deflater;
  if (!deflater.ready()) return fail("out of memory");
  z_stream& stream = deflater.stream();

  std::array<unsigned char, block_size> in{};
  std::array<unsigned char, block_size> out{};
  int flush = Z_NO_FLUSH;
  while (flush != Z_FINISH) {
    QV_TRY_ASSIGN(const std::size_t count, read_some(input.get(), in.data(), in.size()));
    // Only an empty read ends the input, and it still makes one pass with Z_FINISH to write the
    // trailer. An empty source therefore gives a complete member with no content.
    flush = count == 0 ? Z_FINISH : Z_NO_FLUSH;
    stream.next_in = in.data();
    stream.avail_in = static_cast<uInt>(count);
    // A full output buffer means deflate may hold more; room left over means this input is used
    // up.
    do {
      stream.next_out = out.data();
      stream.avail_out = static_cast<uInt>(out.size());
      int code = deflate(&stream, flush);
      // Z_BUF_ERROR is no failure: it appears when the previous call filled the buffer exactly and
      // nothing remains.
      if (code == Z_STREAM_ERROR) return fail(zlib_text(stream, code));
      // The block may be empty, since deflate often takes input without giving output yet; a sink
      // must accept that.
      QV_TRY(destination(std::string_view(reinterpret_cast<const char*>(out.data()),
                                          out.size() - stream.avail_out)));
    } while (stream.avail_out == 0);
  }
  return {};
}

Status gunzip_file(const std::filesystem::path& source, const std::filesystem::path& destination,
                   std::uint64_t largest_size) {
  FileDescriptor input = open_file(source, read_flags);
  if (!input.is_open()) return fail(last_os_error_text());
  FileDescriptor output = open_file(destination, write_flags);
  if (!output.is_open()) return fail(last_os_error_text());
  Inflater inflater;
  if (!inflater.ready()) return fail("out of memory");
  z_stream& stream = inflater.stream();

  std::array<unsigned char, block_size> in{};
  std::array<unsigned char, block_size> out{};
  std::uint64_t written = 0;
  for (;;) {
    QV_TRY_ASSIGN(const std::size_t count, read_some(input.get(), in.data(), in.size()));
    // The end of the member returns from the inner loop, so running out of input here means a
    // cut-off or empty source.
    if (count == 0) return fail("unexpected end of file");
    stream.next_in = in.data();
    stream.avail_in = static_cast<uInt>(count);
    do {
      stream.next_out = out.data();
      stream.avail_out = static_cast<uInt>(out.size());
      // Z_STREAM_END comes only after the checksum and length in the gzip trailer have matched the
      // content.
      int code = inflate(&stream, Z_NO_FLUSH);
      if (code != Z_OK && code != Z_STREAM_END && code != Z_BUF_ERROR)
        return fail(zlib_text(stream, code));
      const std::size_t produced = out.size() - stream.avail_out;
      written += produced;
      // Tested before the block is written, so the file never outgrows the limit. With a limit of
      // 100000, a full first block of 65536 bytes is written; a second makes 131072 and fails.
      if (written > largest_size) return fail(too_large_text(largest_size));
      QV_TRY(write_block(output, out.data(), produced));
      // Bytes after the first member are not part of the copy.
      if (code == Z_STREAM_END) return output.close();
    } while (stream.avail_out == 0);
  }
}

}  // namespace quorvane::backup
