// Error handling for libjpeg: the library reports a fatal error by calling
// error_exit, which must not return. The coder that owns a
// TJpegErrorManager calls setjmp on Jump before the library runs and
// installs LeaveLibrary as error_exit, so that a damaged or unwritable
// picture ends in that frame with an error instead of the process exiting.
// IgnoreMessage keeps warnings off standard error.
//
// Thread-safety: each coder has its own manager.
#pragma once

#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>

namespace zarvo {

struct TJpegErrorManager {
  jpeg_error_mgr Base; // first member: libjpeg hands back its address
  std::jmp_buf Jump;
};

[[noreturn]] inline void LeaveLibrary(j_common_ptr info) {
  std::longjmp(reinterpret_cast<TJpegErrorManager*>(info->err)->Jump, 1);
}

inline void IgnoreMessage(j_common_ptr) {}

} // namespace zarvo
