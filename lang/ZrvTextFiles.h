// The text files of the native language's routines (Reset, Rewrite,
// TAppend, Read, ReadLn, Write, Writeln, EoT, Close), addressed by handle
// tokens:
//   1 .. 100  disk text files, in a process-wide table of 100 entries
//             (Windows-1252 text on the disk)
//   254       the process's standard input and output (through the
//             session's TZrvRoutineHost)
//   255       "RAMTEXT", the one in-memory text of the process: a wide text,
//             a read position from 1 and a status (2: a read found the end)
// The table and RAMTEXT are guarded by one mutex; a handle opened by one
// session can be used by any other, as the tokens are process-wide.
//
// Thread-safety: every function may be called from any thread.
#pragma once

#include <cstdint>

namespace zarvo {

constexpr int kTextFileHandles = 100;
constexpr int kStandardTextHandle = 254;
constexpr int kRamTextHandle = 255;

// The used length of RAMTEXT in characters.
int64_t RamTextLength();
// The number of disk text files open.
int OpenTextFileCount();
// Closes every disk text file and empties RAMTEXT (tests, shutdown).
void ResetTextFiles();

} // namespace zarvo
