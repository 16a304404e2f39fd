#pragma once
// Error handling shared by the JPEG decoder and encoder. libjpeg reports errors
// by calling error_exit, which must not return: we jump back with the message.

#include <cstddef>
#include <cstdio>
// jpeglib.h needs the two headers above first.
#include <jerror.h>
#include <jpeglib.h>

#include <csetjmp>
#include <string>

namespace quorvane::imaging::detail {

struct JpegErrorManager {
  jpeg_error_mgr base{};
  std::jmp_buf jump{};
  std::string message;
};

inline void jpeg_store_message(j_common_ptr info) {
  auto* errors = reinterpret_cast<JpegErrorManager*>(info->err);
  char text[JMSG_LENGTH_MAX] = {};
  (*info->err->format_message)(info, text);
  errors->message = text;
}

[[noreturn]] inline void jpeg_error_exit(j_common_ptr info) {
  jpeg_store_message(info);
  std::longjmp(reinterpret_cast<JpegErrorManager*>(info->err)->jump, 1);
}

// Warnings are ignored except running out of data: libjpeg would fill the rest
// of a truncated file with grey and call it a success.
inline void jpeg_emit_message(j_common_ptr info, int level) {
  if (level == -1 && info->err->msg_code == JWRN_JPEG_EOF) jpeg_error_exit(info);
}

inline void install_jpeg_errors(JpegErrorManager& errors) {
  jpeg_std_error(&errors.base);
  errors.base.error_exit = jpeg_error_exit;
  errors.base.emit_message = jpeg_emit_message;
}

}  // namespace quorvane::imaging::detail
