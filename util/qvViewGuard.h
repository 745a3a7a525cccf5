// The guard of read-only file views: a read of a view where its file no
// longer has bytes (a program cut the file behind the table locks' back)
// faults with SIGBUS. The guard's handler maps a page of zeros over the
// faulting page, so the read goes on and sees zeros, and counts the fault;
// whoever reads through views checks the count (ViewFaults) and stops
// trusting its views once it moved. A fault outside every guarded view
// goes to the handler that was installed before, or ends the process as an
// unhandled SIGBUS would.
//
// Thread-safety: every function may be called from any thread; the handler
// reads the table of views without locks.
#pragma once

#include <cstdint>

namespace zarvo {

// Adds the view [bytes, bytes + length) to the guarded ones, installing the
// handler at the first call. False when the table of views is full or the
// handler cannot be installed: the view must then not be used.
bool qvGuardView(const uint8_t* bytes, int64_t length);
// Removes a view added by qvGuardView (before it is unmapped).
void qvUnguardView(const uint8_t* bytes);
// Faults absorbed in guarded views since the process started.
uint64_t qvViewFaults();

} // namespace zarvo
