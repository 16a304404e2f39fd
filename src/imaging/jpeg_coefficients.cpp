#include "imaging/jpeg_coefficients.hpp"

#include <sys/mman.h>

#include <cstdlib>
// jerror.h needs jpeglib.h first.
#include <jerror.h>

#include "support/large_blocks.hpp"

namespace quorvane::imaging::detail {

CoefficientBuffers::~CoefficientBuffers() {
  for (std::size_t i = 0; i < count_; ++i) {
    std::free(arrays_[i].rows);
    if (arrays_[i].blocks) munmap(arrays_[i].blocks, arrays_[i].mapped_bytes);
  }
}

void CoefficientBuffers::install(j_decompress_ptr info) {
  info->client_data = this;
  library_realize_ = info->mem->realize_virt_arrays;
  info->mem->request_virt_barray = request;
  info->mem->realize_virt_arrays = realize;
  info->mem->access_virt_barray = access;
}

// Every array is held in memory whole and zeroed, whether or not it was
// asked for zeroed, so the most rows accessed at once does not matter.
jvirt_barray_ptr CoefficientBuffers::request(j_common_ptr info, int, boolean,
                                             JDIMENSION blocks_per_row, JDIMENSION row_count,
                                             JDIMENSION) {
  auto& self = *static_cast<CoefficientBuffers*>(info->client_data);
  if (self.count_ == self.arrays_.size() || blocks_per_row == 0 || row_count == 0)
    ERREXIT(info, JERR_VIRTUAL_BUG);
  Array& array = self.arrays_[self.count_];
  const std::size_t row_bytes = std::size_t{blocks_per_row} * sizeof(JBLOCK);
  array.mapped_bytes = row_bytes * row_count;
  // Page-aligned, which libjpeg's SIMD code needs of its blocks (32 bytes).
  void* blocks = mmap(nullptr, array.mapped_bytes, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (blocks == MAP_FAILED) ERREXIT1(info, JERR_OUT_OF_MEMORY, 1);
  array.blocks = blocks;
  ++self.count_;
  prefer_huge_pages(blocks, array.mapped_bytes);
  array.rows = static_cast<JBLOCKROW*>(std::malloc(sizeof(JBLOCKROW) * row_count));
  if (!array.rows) ERREXIT1(info, JERR_OUT_OF_MEMORY, 2);
  for (JDIMENSION row = 0; row < row_count; ++row)
    array.rows[row] = reinterpret_cast<JBLOCKROW>(static_cast<char*>(blocks) + row * row_bytes);
  array.row_count = row_count;
  return reinterpret_cast<jvirt_barray_ptr>(&array);
}

// The library's own arrays of samples, should it ask for any, are still its own.
void CoefficientBuffers::realize(j_common_ptr info) {
  static_cast<CoefficientBuffers*>(info->client_data)->library_realize_(info);
}

JBLOCKARRAY CoefficientBuffers::access(j_common_ptr info, jvirt_barray_ptr array,
                                       JDIMENSION first_row, JDIMENSION row_count, boolean) {
  const Array& ours = *reinterpret_cast<const Array*>(array);
  if (first_row > ours.row_count || row_count > ours.row_count - first_row)
    ERREXIT(info, JERR_BAD_VIRTUAL_ACCESS);
  return ours.rows + first_row;
}

}  // namespace quorvane::imaging::detail
