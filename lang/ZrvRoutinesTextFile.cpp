// Routines of the family "text files" (group 204); see lang/ZrvTextFiles.h.
#include "engine/ZrvErrors.h"
#include "lang/ZrvRoutineHost.h"
#include "lang/ZrvRoutines.h"
#include "lang/ZrvTextFiles.h"
#include "util/qvCodePage.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>
#include <sys/stat.h>

namespace zarvo {

namespace {

using namespace routine;

constexpr int kErrRead = 2, kErrWrite = 3, kErrClose = 10, kErrBadName = 26, kErrNoFile = 37;

// One slot of the disk-file table. A slot is free while File is null, and its handle is the slot
// index plus 1, so handle 1 names gFiles[0].
struct TTextFile {
  std::FILE* File = nullptr;
  std::u16string Name;
  // Set by Rewrite and TAppend. Read and ReadLn refuse such a file, Write refuses one opened by
  // Reset, and EoT always reports its end.
  bool Writing = false;
};

struct TRamText {
  std::u16string Text; // the used length is its size
  // Position runs from 1 up to size()+1 once all is read. ReadLn may set size()+2 after it has
  // returned the last line, which has no CR LF.
  size_t Position = 1; // the next character to read, from 1
  int Status = 0;
  bool Open = false;
};

// One lock covers the file table and the RAM text. The standard-handle paths of Write, Read and
// ReadLn touch neither and run without it.
std::mutex gMutex;
std::array<TTextFile, kTextFileHandles> gFiles; // guarded by gMutex
TRamText gRam;                                  // guarded by gMutex

// The runtime's I/O result for a failed open: 2 not found, 3 path not
// found, 4 too many open files, 5 access denied, 100 anything else.
int IoResult(int error) {
  // Maps errno after a failed fopen. For example, ENOENT gives 2, and any unlisted errno, such as
  // ENOSPC, gives 100.
  switch (error) {
  case ENOENT:
    return 2;
  case ENOTDIR:
    return 3;
  case EMFILE:
  case ENFILE:
    return 4;
  case EACCES:
  case EPERM:
  case EISDIR:
  case EROFS:
    return 5;
  default:
    return 100;
  }
}

std::u16string TokenName(int64_t token) {
  return Ascii("file #" + std::to_string(token));
}

// mode: 'r' Reset, 'w' Rewrite, 'a' TAppend.
int Open(TZrvCoreSolver& solver, TZrvVariant* a, TZrvVariant& r, char mode) {
  const std::u16string& name = Text(a[0]);
  std::lock_guard lock(gMutex);
  // SameText makes RAMTEXT match in any letter case. Opening it uses no slot, so it succeeds even
  // when every disk slot is taken.
  if (SameText(name, u"RAMTEXT")) {
    // Reset only rewinds the RAM text. Rewrite and TAppend both clear it, so TAppend on RAMTEXT
    // also starts from empty text.
    if (mode == 'r') {
      gRam.Position = 1;
    } else {
      gRam.Text.clear();
      gRam.Position = 1;
    }
    gRam.Status = 0;
    gRam.Open = true;
    r.SetInteger(kRamTextHandle);
    return 0;
  }
  // An empty name, or one holding a NUL character, is refused before any slot is searched, because
  // the NUL would cut the path given to stat and fopen.
  if (name.empty() || name.find(u'\0') != std::u16string::npos)
    return Error(solver, kErrBadName, name);
  size_t slot = 0;
  while (slot < gFiles.size() && gFiles[slot].File)
    ++slot;
  if (slot == gFiles.size()) {
    r.SetInteger(0); // every entry in use: no handle, no error
    return 0;
  }
  const std::string path = solver.Host().ResolvePath(WideToUtf8(name));
  struct stat info {};
  // An existing path that is not a regular file, such as a directory, fails with 5. A missing path
  // falls through, so Rewrite and TAppend can create it.
  if (stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) return Error(solver, 5, name);
  std::FILE* file = std::fopen(path.c_str(), mode == 'r' ? "rb" : mode == 'w' ? "wb" : "ab");
  if (!file) return Error(solver, IoResult(errno), name);
  gFiles[slot] = {file, name, mode != 'r'};
  // The slot is taken only after fopen succeeds, so a failure leaves the table unchanged. Handle 0
  // never names a file and serves as the no-handle result.
  r.SetInteger(int64_t(slot) + 1);
  return 0;
}

int Reset(TZrvCoreSolver& s, TZrvVariant* a, int, TZrvVariant& r) {
  return Open(s, a, r, 'r');
}
int Rewrite(TZrvCoreSolver& s, TZrvVariant* a, int, TZrvVariant& r) {
  return Open(s, a, r, 'w');
}
int TAppend(TZrvCoreSolver& s, TZrvVariant* a, int, TZrvVariant& r) {
  return Open(s, a, r, 'a');
}

// The open disk file of `token`, or null.
TTextFile* DiskFile(int64_t token) {
  // Valid handles run from 1 to kTextFileHandles. Any other value, or a slot with no open file,
  // yields null.
  if (token < 1 || token > kTextFileHandles) return nullptr;
  TTextFile& f = gFiles[size_t(token) - 1];
  return f.File ? &f : nullptr;
}

int Write(TZrvCoreSolver& solver, TZrvVariant* a, TZrvVariant& r, bool line) {
  const int64_t token = Integer(a[0]);
  // Write has no rfNullIn flag, so a NULL text arrives here and writes nothing; Writeln then
  // writes only the CR LF.
  std::u16string text = a[1].IsNull() ? std::u16string() : a[1].AsText();
  if (line) text += u"\r\n";
  r.TextBuffer().clear();
  if (token == kStandardTextHandle) {
    if (const auto& out = solver.Host().Output) out(WideToUtf8(text));
    return 0;
  }
  std::lock_guard lock(gMutex);
  if (token == kRamTextHandle) {
    if (!gRam.Open) return Error(solver, kErrNoFile, u"RAMTEXT");
    // The RAM text is capped at 16 times kMaxResultLength characters. A write that would pass the
    // cap fails whole and appends nothing.
    if (gRam.Text.size() + text.size() > size_t(kMaxResultLength) * 16)
      return Error(solver, kErrWrite, u"RAMTEXT");
    gRam.Text += text;
    return 0;
  }
  TTextFile* f = DiskFile(token);
  if (!f) return Error(solver, kErrNoFile, TokenName(token));
  // Disk files hold ANSI bytes, and characters the code page lacks are replaced rather than making
  // the write fail.
  const std::string bytes = WideToAnsiLossy(text);
  // The writing check comes before fwrite. Each write is flushed at once, so the bytes reach the
  // system even if Close is never called.
  if (!f->Writing || std::fwrite(bytes.data(), 1, bytes.size(), f->File) != bytes.size() ||
      std::fflush(f->File) != 0)
    return Error(solver, kErrWrite, f->Name);
  return 0;
}

int WriteText(TZrvCoreSolver& s, TZrvVariant* a, int, TZrvVariant& r) {
  return Write(s, a, r, false);
}
int Writeln(TZrvCoreSolver& s, TZrvVariant* a, int, TZrvVariant& r) {
  return Write(s, a, r, true);
}

int Read(TZrvCoreSolver& solver, TZrvVariant* a, int, TZrvVariant& r) {
  const int64_t token = Integer(a[0]);
  const int64_t count = Integer(a[1]);
  std::u16string& out = r.TextBuffer();
  out.clear();
  if (count > kMaxResultLength) return Error(solver, kZrvErrOutOfRange, u"");
  if (token == kStandardTextHandle) {
    std::string bytes;
    // Input is asked for count bytes without line mode. A count of 0 or less, or a host with no
    // Input callback, gives empty text.
    if (count > 0 && solver.Host().Input) solver.Host().Input(bytes, size_t(count), false);
    out = Utf8ToWide(bytes);
    return 0;
  }
  std::lock_guard lock(gMutex);
  if (token == kRamTextHandle) {
    if (!gRam.Open) return Error(solver, kErrNoFile, u"RAMTEXT");
    if (gRam.Position > gRam.Text.size()) {
      gRam.Status = 2;
      return 0;
    }
    const size_t from = gRam.Position - 1;
    // A count below 1 reads nothing. For example, with the text "abcdef", Position 3 and count 10,
    // n is 4 ("cdef") and Position becomes 7.
    const size_t n = count < 1 ? 0 : std::min<size_t>(size_t(count), gRam.Text.size() - from);
    out.assign(gRam.Text, from, n);
    gRam.Position += n;
    return 0;
  }
  TTextFile* f = DiskFile(token);
  if (!f) return Error(solver, kErrNoFile, TokenName(token));
  if (f->Writing) return Error(solver, kErrRead, f->Name);
  std::string bytes;
  // For a disk file, a count below 1 means read all. One byte past the limit is requested so that
  // an over-long file is caught by the size check below.
  const size_t want = count < 1 ? size_t(kMaxResultLength) + 1 : size_t(count);
  char buffer[4096];
  while (bytes.size() < want) {
    const size_t n = std::fread(buffer, 1, std::min(sizeof buffer, want - bytes.size()), f->File);
    bytes.append(buffer, n);
    if (n == 0) break;
  }
  if (std::ferror(f->File)) return Error(solver, kErrRead, f->Name);
  if (bytes.size() > size_t(kMaxResultLength)) return Error(solver, kZrvErrOutOfRange, u"");
  out = AnsiToWide(bytes);
  return 0;
}

int ReadLn(TZrvCoreSolver& solver, TZrvVariant* a, int, TZrvVariant& r) {
  const int64_t token = Integer(a[0]);
  std::u16string& out = r.TextBuffer();
  out.clear();
  if (token == kStandardTextHandle) {
    std::string bytes;
    if (solver.Host().Input) solver.Host().Input(bytes, 0, true);
    out = Utf8ToWide(bytes);
    return 0;
  }
  std::lock_guard lock(gMutex);
  if (token == kRamTextHandle) {
    if (!gRam.Open) return Error(solver, kErrNoFile, u"RAMTEXT");
    // Position size()+1 still reads once and gives an empty line. For example, "ab\r\n" yields
    // "ab", then "", then sets Status 2.
    if (gRam.Position > gRam.Text.size() + 1) {
      gRam.Status = 2;
      return 0;
    }
    const size_t from = std::min(gRam.Position - 1, gRam.Text.size());
    const size_t end = gRam.Text.find(u"\r\n", from);
    if (end == std::u16string::npos) {
      out.assign(gRam.Text, from);
      gRam.Position = gRam.Text.size() + 2; // beyond the used length
    } else {
      out.assign(gRam.Text, from, end - from);
      // Skips the two characters of CR LF. For example, "ab\r\ncd" read from Position 1 gives "ab"
      // (end is 2), and Position becomes 5, the 'c'.
      gRam.Position = end + 3;
    }
    return 0;
  }
  TTextFile* f = DiskFile(token);
  if (!f) return Error(solver, kErrNoFile, TokenName(token));
  if (f->Writing) return Error(solver, kErrRead, f->Name);
  std::string bytes;
  // A line ends at LF, and a CR just before it is dropped below, so CR LF and LF files read alike.
  // A line longer than kMaxResultLength fails after consuming its bytes.
  for (int c; (c = std::fgetc(f->File)) != EOF && c != '\n';) {
    if (bytes.size() >= size_t(kMaxResultLength)) return Error(solver, kZrvErrOutOfRange, u"");
    bytes += char(c);
  }
  if (std::ferror(f->File)) return Error(solver, kErrRead, f->Name);
  if (!bytes.empty() && bytes.back() == '\r') bytes.pop_back();
  out = AnsiToWide(bytes);
  return 0;
}

int EoT(TZrvCoreSolver& solver, TZrvVariant* a, int, TZrvVariant& r) {
  const int64_t token = Integer(a[0]);
  if (token == kStandardTextHandle) {
    r.SetInteger(std::feof(stdin) || std::ferror(stdin) ? 1 : 0);
    return 0;
  }
  std::lock_guard lock(gMutex);
  if (token == kRamTextHandle) {
    if (!gRam.Open) return Error(solver, kErrNoFile, u"RAMTEXT");
    r.SetInteger(gRam.Position > gRam.Text.size() ? 1 : 0);
    return 0;
  }
  TTextFile* f = DiskFile(token);
  if (!f) return Error(solver, kErrNoFile, TokenName(token));
  if (f->Writing) {
    r.SetInteger(1);
    return 0;
  }
  // Reads one byte and pushes it back, so the next Read or ReadLn still sees that byte.
  const int c = std::fgetc(f->File);
  if (c != EOF) std::ungetc(c, f->File);
  r.SetInteger(c == EOF ? 1 : 0);
  return 0;
}

int Close(TZrvCoreSolver& solver, TZrvVariant* a, int, TZrvVariant& r) {
  const int64_t token = Integer(a[0]);
  r.SetInteger(0);
  if (token == kStandardTextHandle) return 0;
  std::lock_guard lock(gMutex);
  if (token == kRamTextHandle) {
    if (!gRam.Open) return Error(solver, kErrNoFile, u"RAMTEXT");
    // Closing RAMTEXT keeps its text, which RamTextLength still reports. Only Rewrite or TAppend
    // clears it.
    gRam.Open = false;
    return 0;
  }
  TTextFile* f = DiskFile(token);
  if (!f) return Error(solver, kErrNoFile, TokenName(token));
  const int closed = std::fclose(f->File);
  // The name is copied because the slot is emptied before the error is raised. The slot is freed
  // even when fclose fails.
  const std::u16string name = f->Name;
  *f = {};
  if (closed != 0) return Error(solver, kErrClose, name);
  return 0;
}

// Every entry has rfOutside, so the solver skips these routines outside full mode and refuses them
// in a stored context. All but Write and Writeln have rfNullIn, so a NULL argument gives NULL
// without a call.
constexpr TZrvRoutineDef kRoutines[] = {
    {"Reset", Reset, 1, 1, rfOutside | rfNullIn},
    {"Rewrite", Rewrite, 1, 1, rfOutside | rfNullIn},
    {"Write", WriteText, 2, 2, rfOutside},
    {"Writeln", Writeln, 2, 2, rfOutside},
    {"Read", Read, 2, 2, rfOutside | rfNullIn},
    {"ReadLn", ReadLn, 1, 1, rfOutside | rfNullIn},
    {"EoT", EoT, 1, 1, rfOutside | rfNullIn},
    {"Close", Close, 1, 1, rfOutside | rfNullIn},
    {"TAppend", TAppend, 1, 1, rfOutside | rfNullIn},
};

} // namespace

int64_t RamTextLength() {
  std::lock_guard lock(gMutex);
  return int64_t(gRam.Text.size());
}

int OpenTextFileCount() {
  std::lock_guard lock(gMutex);
  int n = 0;
  for (const TTextFile& f : gFiles)
    n += f.File ? 1 : 0;
  return n;
}

// Empties every slot whatever fclose returns, and leaves RAMTEXT empty and closed.
void ResetTextFiles() {
  std::lock_guard lock(gMutex);
  for (TTextFile& f : gFiles) {
    if (f.File) std::fclose(f.File);
    f = {};
  }
  gRam = {};
}

std::span<const TZrvRoutineDef> TextFileRoutines() {
  return kRoutines;
}

} // namespace zarvo
