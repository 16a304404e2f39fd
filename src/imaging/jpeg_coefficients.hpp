#pragma once
// Where the JPEG decoder keeps a whole image's coefficients.

#include <array>
#include <cstddef>
#include <cstdio>
// jpeglib.h needs the two headers above first.
#include <jpeglib.h>

namespace quorvane::imaging::detail {

// A progressive JPEG (or any with several scans) keeps the coefficients of
// the whole image until its last scan: about 55 MB for an 18-megapixel
// photo. libjpeg's own memory manager takes that buffer from malloc and then
// zeroes it row by row as the scans first reach each row, faulting it in
// 4 KiB at a time. These buffers are mapped instead, so the kernel's pages
// come zeroed already, and on huge pages, 2 MiB per fault.
class CoefficientBuffers {
 public:
  CoefficientBuffers() = default;
  CoefficientBuffers(const CoefficientBuffers&) = delete;
  CoefficientBuffers& operator=(const CoefficientBuffers&) = delete;
  // Unmaps the buffers; call after libjpeg is done with `info`.
  ~CoefficientBuffers();

  // Serves `info`'s requests for block arrays from here from now on. Call
  // once, right after jpeg_create_decompress; this object must outlive
  // `info`'s use and takes its client_data.
  void install(j_decompress_ptr info);

 private:
  struct Array {
    JBLOCKROW* rows = nullptr;
    void* blocks = nullptr;
    std::size_t mapped_bytes = 0;
    JDIMENSION row_count = 0;
  };
  static jvirt_barray_ptr request(j_common_ptr info, int pool, boolean pre_zero,
                                  JDIMENSION blocks_per_row, JDIMENSION row_count,
                                  JDIMENSION most_accessed);
  static void realize(j_common_ptr info);
  static JBLOCKARRAY access(j_common_ptr info, jvirt_barray_ptr array, JDIMENSION first_row,
                            JDIMENSION row_count, boolean writable);

  // One array per component, of which a JPEG has at most MAX_COMPONENTS.
  std::array<Array, MAX_COMPONENTS> arrays_{};
  std::size_t count_ = 0;
  void (*library_realize_)(j_common_ptr) = nullptr;
};

}  // namespace quorvane::imaging::detail
