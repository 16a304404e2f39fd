/*
 * Computes the size and short hash of an open file, and copies it to a target while checking that
 * the bytes are still the same. Both work in chunks through one reader and one kind of hash
 * stream, so memory use does not grow with the file. The digest comes first, since the copy is
 * compared with it. Each reading moves the descriptor's offset, so two calls must not read one
 * descriptor at once.
 */
#include "file_assets/file_content.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <array>
#include <cerrno>
#include <memory>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "support/crypto_lifetime.hpp"
#include "support/error_texts.hpp"
#include "support/file_io.hpp"

namespace quorvane::file_assets {

namespace {

struct DigestContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Good for one digest: short_hex closes the calculation, so it is called once, after the last
// update.
class Sha256Stream {
 public:
  Sha256Stream() : context_(EVP_MD_CTX_new()) {
    EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr);
  }
  void update(const char* data, std::size_t size) { EVP_DigestUpdate(context_.get(), data, size); }
  // The first 16 hexadecimal digits of the digest, as asset hashes are formed.
  std::string short_hex() {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_.get(), digest.data(), &length);
    std::string out;
    // 8 bytes at two digits each give the 16 characters that is_file_hash demands; the padding
    // turns a byte of 10 into "0a".
    for (unsigned int index = 0; index < 8 && index < length; ++index) {
      out += fmt::format("{:02x}", digest[index]);
    }
    return out;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, DigestContextFree> context_;
};

constexpr std::size_t chunk_size = 1 << 16;

// Both readings of one source start at its first byte, wherever the other left it.
Status rewind(const FileDescriptor& file) {
  // digest_file leaves the offset at the end, so without this the copy of a non-empty file would
  // read nothing and fail its size check.
  if (::lseek(file.get(), 0, SEEK_SET) < 0) return fail(last_os_error_text());
  return {};
}

// Reads the whole file chunk by chunk, handing each chunk to `consume`.
template <class Consume>
Status read_chunks(int descriptor, Consume consume) {
  std::array<char, chunk_size> buffer;
  while (true) {
    QV_TRY_ASSIGN(const std::size_t count, read_some(descriptor, buffer.data(), buffer.size()));
    if (count == 0) return {};
    QV_TRY(consume(buffer.data(), count));
  }
}

Status copy_into(int source, DurableFile& target, const FileDigest& expected) {
  Sha256Stream sha;
  std::uint64_t size = 0;
  // Hashes the very bytes that are handed to the target, so the check needs no second reading of
  // the source.
  QV_TRY(read_chunks(source, [&](const char* data, std::size_t count) -> Status {
    sha.update(data, count);
    size += count;
    return target.write(std::string_view(data, count));
  }));
  if (size != expected.size || sha.short_hex() != expected.hash) {
    return fail("the file changed while it was being stored");
  }
  return {};
}

}  // namespace

Result<FileDigest> digest_file(const FileDescriptor& source) {
  QV_TRY(rewind(source));
  Sha256Stream sha;
  FileDigest digest;
  QV_TRY(read_chunks(source.get(), [&](const char* data, std::size_t count) -> Status {
    sha.update(data, count);
    digest.size += count;
    return {};
  }));
  digest.hash = sha.short_hex();
  return digest;
}

Status copy_verified(const FileDescriptor& source, const std::filesystem::path& target,
                     const FileDigest& expected) {
  QV_TRY(rewind(source));
  // The library's file exists nowhere else once its source is gone.
  QV_TRY_ASSIGN(DurableFile output, DurableFile::create(target));
  // commit is reached only when size and hash matched; a source that changed ends the call here.
  QV_TRY(copy_into(source.get(), output, expected));
  return output.commit();
}

}  // namespace quorvane::file_assets
