/*
 * Keeps a table's redo log, a file beside the table whose name ends in ".tra", or ".rtr" for
 * relation tables, holding what is needed to roll changes back. Each change appends a group: one
 * record entry (a type byte and a 4-byte record number, then the previous record image, which an
 * insert lacks), followed by one entry per large value. Every entry ends with its own length, so
 * ReadPrevious can walk the file backwards from the end, one group at a time. Appends collect in a
 * buffer that reaches the file at WriteBuffered or Sync; FMutex guards the stream, the buffer and
 * the read cache. A process-wide list of appending logs lets SyncLive flush one table's logs by
 * file name.
 */
#include "engine/lock/ZrvRedoLog.h"

#include "engine/ZrvErrors.h"
#include "util/qvCodePage.h"
#include "util/qvExceptions.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <climits>
#include <cstring>

namespace zarvo {

// ReadPrevious fills a std::u16string straight from the file's bytes, and EncodeGroup writes one
// the same way, so the code units are little-endian only on such a machine.
static_assert(std::endian::native == std::endian::little,
              "UTF-16 values are copied as little-endian code units");

namespace {

// Both the writing open and the read-only open in OpenLog ask for omExclusive; an open refused
// with a sharing violation is reported as loInUse.
constexpr uint8_t kLogMode = omReadWrite | omExclusive; // 0x12
// ReadSmall refuses requests longer than this and refills its cache with blocks of at most this
// size.
constexpr size_t kCacheSize = 65536;
// A write that stays inside one page of this size reaches the operating
// system's cache whole or not at all, even when the process is killed.
constexpr int64_t kAtomicWrite = 4096;
// The longest payload whose L still fits the 4-byte field as a positive
// 32-bit number.
constexpr int64_t kMaxPayload = INT32_MAX - kLogEntryHead;

// Little-endian, matching Put32; the numbers in the header and in the entries are stored this way.
uint32_t Get32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    p[i] = uint8_t(v >> (8 * i));
}

// Replaces only an extension that comes after the last slash: "dir/x.dat" gives "dir/x.tra", while
// "dir.v/x" has no extension and gives "dir.v/x.tra".
std::string LogName(const std::string& tableFileName, bool relationTable) {
  const size_t slash = tableFileName.rfind('/');
  const size_t dot = tableFileName.rfind('.');
  const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return (hasExtension ? tableFileName.substr(0, dot) : tableFileName) +
         (relationTable ? ".rtr" : ".tra");
}

// The logs that are appending, process-wide (see SyncLive).
struct TLiveLogs {
  // Taken before any log's FMutex, never after it: SyncLive calls Sync while holding this mutex.
  TqvMutex Mutex;
  std::vector<TZrvRedoLog*> Logs GUARDED_BY(Mutex);
  // Lets AnyLive and SyncLive skip the mutex when no log is appending.
  std::atomic<int> Count{0}; // Logs.size(), read without the mutex
};

// Built on first use, so it exists before any log registers itself.
TLiveLogs& LiveLogs() {
  static TLiveLogs live;
  return live;
}

} // namespace

// FImage is sized from max(recordSize, 0) because the precondition is checked only in the body; a
// negative size turned into size_t would ask for a huge buffer first.
TZrvRedoLog::TZrvRedoLog(TqvFileSystem& fileSystem, int32_t recordSize, bool relationTable,
                         const std::string& tableFileName, TZrvEncryption* encryption)
    : FFileSystem(fileSystem), FStream(fileSystem), FEncryption(encryption),
      FRecordSize(recordSize), FFileName(LogName(tableFileName, relationTable)),
      FImage(size_t(std::max(recordSize, 0))) {
  CheckPrecondition(recordSize > 0 && recordSize <= kMaxPayload,
                    "TZrvRedoLog: record size out of range");
  FStream.SetKeepHandle(true);
}

// Retire comes before FMutex is taken, which keeps the order live-list mutex, then FMutex, and
// makes sure SyncLive can no longer reach this log once it is being destroyed.
TZrvRedoLog::~TZrvRedoLog() {
  Retire();
  TqvMutexLock lock(FMutex);
  FStream.Close();
}

// Safe to call twice: FLive records whether this log is on the list.
void TZrvRedoLog::Retire() {
  if (!FLive) return;
  TLiveLogs& live = LiveLogs();
  TqvMutexLock guard(live.Mutex);
  live.Logs.erase(std::remove(live.Logs.begin(), live.Logs.end(), this), live.Logs.end());
  live.Count.store(int(live.Logs.size()), std::memory_order_release);
  FLive = false;
}

bool TZrvRedoLog::AnyLive() noexcept {
  return LiveLogs().Count.load(std::memory_order_acquire) > 0;
}

// Logs are matched by expanded file name, so two spellings of one path still match; each match is
// written out and flushed to disk under the list mutex.
void TZrvRedoLog::SyncLive(TqvFileSystem& fileSystem, const std::string& tableFileName,
                           bool relationTable) {
  TLiveLogs& live = LiveLogs();
  if (live.Count.load(std::memory_order_acquire) == 0) return;
  const std::string name = fileSystem.ExpandFileName(LogName(tableFileName, relationTable));
  TqvMutexLock guard(live.Mutex);
  for (TZrvRedoLog* log : live.Logs)
    if (log->FLiveName == name) log->Sync();
}

void TZrvRedoLog::RaiseDamaged() const {
  ZrvRaiseW(kZrvErrRead, Utf8ToWide(FFileName));
}

void TZrvRedoLog::RaiseWrite() {
  ZrvRaiseW(kZrvErrWrite, Utf8ToWide(FFileName));
}

// --- life cycle ---------------------------------------------------------------

void TZrvRedoLog::CreateLog() {
  CheckPrecondition(!IsOpen(), "TZrvRedoLog::CreateLog: already open");
  // Expanded before FMutex is taken; it becomes the name SyncLive compares.
  std::string liveName = FFileSystem.ExpandFileName(FFileName);
  {
    TqvMutexLock lock(FMutex);
    if (FStream.CreateNew(FFileName, kLogMode) != 0) RaiseWrite();
    // An all-zero header except the magic; OpenLog also requires its second four bytes to be zero.
    uint8_t header[kLogHeaderSize] = {};
    Put32(header, kLogMagic);
    if (FStream.WritePlainAt(kLogHeaderSize, header, 0) != 0) {
      // A file left with no valid header is removed at once, so nothing ever opens it as a log.
      FStream.Delete();
      RaiseWrite();
    }
    FPos = FFilePos = kLogHeaderSize;
    FBufferLength = 0;
    // The header itself still needs flushing, so the first Sync flushes to disk even with nothing
    // buffered.
    FSyncPending = true;
    FFailed = false;
    if (FBuffer.size() < kLogBufferStart) FBuffer.resize(kLogBufferStart);
  }
  // On the list of appending logs (invariant 1 for the other users of the
  // table's files).
  TLiveLogs& live = LiveLogs();
  // Registered only after FMutex was released, which keeps the lock order SyncLive depends on.
  TqvMutexLock guard(live.Mutex);
  FLiveName = std::move(liveName);
  live.Logs.push_back(this);
  live.Count.store(int(live.Logs.size()), std::memory_order_release);
  FLive = true;
}

TZrvLogOpen TZrvRedoLog::OpenLog(bool readOnly) {
  CheckPrecondition(!IsOpen(), "TZrvRedoLog::OpenLog: already open");
  TqvMutexLock lock(FMutex);
  if (FStream.Open(FFileName, readOnly ? uint8_t(omRead | omExclusive) : kLogMode) != 0) {
    switch (FFileSystem.GetLastError()) {
    case kOsErrFileNotFound:
    case kOsErrPathNotFound:
      return TZrvLogOpen::loMissing;
    case kOsErrSharingViolation:
      return TZrvLogOpen::loInUse;
    default:
      return TZrvLogOpen::loFailed;
    }
  }
  // The cache may still hold bytes of a file this object had open before.
  FCachePos = -1;
  FCacheLength = 0;
  const int64_t size = FStream.GetSize();
  if (size < 0) {
    FStream.Close();
    return TZrvLogOpen::loFailed;
  }
  uint8_t header[kLogHeaderSize];
  if (size < kLogHeaderSize || FStream.ReadAt(kLogHeaderSize, header, false, 0) != 0 ||
      Get32(header) != kLogMagic || Get32(header + 4) != 0) {
    // A short or foreign file is loNotALog, but a header that could not be read is loFailed.
    const bool readFailed = size >= kLogHeaderSize && FStream.Status() != kStreamOk;
    FStream.Close();
    return readFailed ? TZrvLogOpen::loFailed : TZrvLogOpen::loNotALog;
  }
  int64_t end = -1;
  // When the whole file is a valid chain, reading starts at its end.
  if (ChainValid(size)) {
    end = size;
  } else {
    // A group being appended when its writer died begins with five zero
    // bytes; the chain must read back from right before them.
    static const uint8_t kZeros[kLogEntryHead] = {};
    // A torn write-out can be as long as the buffer and hold many runs of
    // zeros: only a position where an entry ends is walked back in full.
    for (int64_t q = size - kLogEntryHead; q >= kLogHeaderSize && end < 0; --q) {
      uint8_t head[kLogEntryHead];
      if (!ReadSmall(q, head, kLogEntryHead)) break;
      if (std::memcmp(head, kZeros, kLogEntryHead) != 0) continue;
      int64_t start;
      uint8_t type;
      int32_t number;
      if ((q == kLogHeaderSize || EntryAt(q, start, type, number)) && ChainValid(q)) end = q;
    }
  }
  if (end < 0) {
    FStream.Close();
    return TZrvLogOpen::loDamaged;
  }
  FPos = FFilePos = end;
  FBufferLength = 0;
  // Nothing has been appended in this open, so Sync has nothing to flush yet.
  FSyncPending = false;
  FFailed = false;
  return TZrvLogOpen::loOpened;
}

void TZrvRedoLog::AppendCommitTag(const TZrvCommitTag& tag) {
  CheckPrecondition(IsOpen(), "TZrvRedoLog::AppendCommitTag: not open");
  TqvMutexLock lock(FMutex);
  // The tag must land behind every buffered group, at FPos, and not in front of them.
  WriteBufferedLocked();
  uint8_t tail[kCommitTagTail] = {};
  std::memcpy(tail + kLogEntryHead, tag.data(), kCommitTagSize);
  // Behind the last group; FPos stays there, so that a rollback after a
  // failed commit reads the log as before.
  if (FStream.WritePlainAt(kCommitTagTail, tail, FPos) != 0) RaiseWrite();
  FSyncPending = true;
}

bool TZrvRedoLog::ReadCommitTag(TZrvCommitTag& tag) {
  CheckPrecondition(IsOpen(), "TZrvRedoLog::ReadCommitTag: not open");
  TqvMutexLock lock(FMutex);
  const int64_t size = FStream.GetSize();
  // Only a tag that ends the file exactly is taken. OpenLog's backward scan stops right before
  // such a tag, since its five zero bytes look like the head of an unfinished group.
  if (size != FPos + kCommitTagTail) return false;
  uint8_t tail[kCommitTagTail];
  if (FStream.ReadAt(kCommitTagTail, tail, false, FPos) != 0) return false;
  for (int i = 0; i < kLogEntryHead; ++i)
    if (tail[i] != 0) return false;
  std::memcpy(tag.data(), tail + kLogEntryHead, kCommitTagSize);
  // A tag containing a zero byte is refused, so zero bytes that were never written never pass for
  // a tag.
  for (uint8_t byte : tag)
    if (byte == 0) return false;
  return true;
}

// Buffered groups are thrown away without being written, since the file is going anyway.
bool TZrvRedoLog::DeleteLog() {
  Retire();
  TqvMutexLock lock(FMutex);
  FSyncPending = false;
  FBufferLength = 0;
  return FStream.Delete() == 0;
}

void TZrvRedoLog::Invalidate() {
  CheckPrecondition(IsOpen(), "TZrvRedoLog::Invalidate: not open");
  Retire();
  TqvMutexLock lock(FMutex);
  const uint8_t zeros[4] = {};
  // The zeroed magic is flushed before the delete, so a file the delete leaves behind is refused
  // by OpenLog as loNotALog; the delete's own result is not checked.
  if (FStream.WritePlainAt(4, zeros, 0) != 0 || !FFileSystem.FileSync(FStream.Handle()))
    RaiseWrite();
  FSyncPending = false;
  FStream.Delete();
}

bool TZrvRedoLog::Discard() {
  CheckPrecondition(IsOpen(), "TZrvRedoLog::Discard: not open");
  Retire();
  TqvMutexLock lock(FMutex);
  // A session that opens the log between the close and the deletion finds
  // no magic: a committed log, which it only deletes.
  const uint8_t zeros[4] = {};
  if (FStream.WritePlainAt(4, zeros, 0) != 0) RaiseWrite();
  FSyncPending = false;
  // When deleting fails, the file is opened again with sharing allowed, so that the zeroed magic
  // can be flushed to disk; the return value then tells the caller that the file is still there.
  if (FStream.Delete() == 0) return true;
  const TqvHandle handle = FFileSystem.FileOpen(FFileName, omReadWrite | omDenyNone);
  const bool synced = handle >= 0 && FFileSystem.FileSync(handle);
  if (handle >= 0) FFileSystem.FileClose(handle);
  if (!synced) RaiseWrite();
  return false;
}

void TZrvRedoLog::Sync() {
  TqvMutexLock lock(FMutex);
  if (!FSyncPending) return;
  CheckPrecondition(FStream.IsOpen(), "TZrvRedoLog::Sync: not open");
  // After a failed write-out the file was cut back, so buffered groups behind that point cannot be
  // made durable here.
  if (FFailed && FBufferLength > 0) RaiseWrite();
  WriteBufferedLocked();
  if (!FFileSystem.FileSync(FStream.Handle())) RaiseWrite();
  FSyncPending = false;
}

// --- appending ------------------------------------------------------------------

void TZrvRedoLog::WriteBuffered() {
  TqvMutexLock lock(FMutex);
  WriteBufferedLocked();
}

// Writes the whole buffer at FFilePos. For example, start 8192 with 300 bytes stays inside one
// 4096-byte page and goes as a single write, while start 4090 with 20 bytes crosses into the next
// page and goes in two writes.
void TZrvRedoLog::WriteBufferedLocked() {
  if (FBufferLength == 0) return;
  CheckPrecondition(FStream.IsOpen(), "TZrvRedoLog::WriteBuffered: not open");
  const int64_t start = FFilePos;
  const int64_t length = int64_t(FBufferLength);
  bool written;
  if (start / kAtomicWrite == (start + length - 1) / kAtomicWrite) {
    written = FStream.WritePlainAt(length, FBuffer.data(), start) == 0;
  } else {
    // The five bytes that make the first group complete go last
    // (invariant 2).
    written = FStream.WritePlainAt(length - kLogEntryHead, FBuffer.data() + kLogEntryHead,
                                   start + kLogEntryHead) == 0 &&
              FStream.WritePlainAt(kLogEntryHead, FBuffer.data(), start) == 0;
  }
  if (!written) {
    // Invariant 3: the groups stay in memory; whatever part reached the file
    // is cut off (it starts with zeros should the cut fail too).
    FFailed = true;
    // Its result is not checked: should the cut fail, the leftover bytes start with the zero head
    // or are cut away.
    FStream.SetSize(start);
    RaiseWrite();
  }
  FFilePos += length;
  FBufferLength = 0;
}

// Doubles from max(current size, kLogBufferStart) until `needed` fits, capped at kLogBufferSize.
// For example, with a start of S and 3S needed, it grows to 4S. LogRecord only asks for at most
// kLogBufferSize.
void TZrvRedoLog::GrowBuffer(size_t needed) {
  if (needed <= FBuffer.size()) return;
  size_t size = std::max(FBuffer.size(), kLogBufferStart);
  while (size < needed)
    size *= 2;
  FBuffer.resize(std::min(size, kLogBufferSize));
}

// Used only for groups too large for the buffer: it writes the buffer straight to the file at
// FStagePos.
void TZrvRedoLog::StageFlush() {
  if (FBufferLength == 0) return;
  if (FStream.WritePlainAt(int64_t(FBufferLength), FBuffer.data(), FStagePos) != 0) RaiseWrite();
  FStagePos += int64_t(FBufferLength);
  FBufferLength = 0;
}

// On the buffered path GrowBuffer already made room for the whole group, so this flush only
// happens while an oversized group is being staged.
void TZrvRedoLog::StageBytes(const void* bytes, size_t count) {
  if (FBufferLength + count > FBuffer.size()) StageFlush();
  std::memcpy(FBuffer.data() + FBufferLength, bytes, count);
  FBufferLength += count;
}

// Splits the payload into kLogCipherChunk pieces, each copied and then encrypted in place;
// ReadPayload decrypts with the same boundaries counted from the payload start. Heads and tails
// are never encrypted.
void TZrvRedoLog::StagePayload(const uint8_t* bytes, size_t count) {
  for (size_t done = 0; done < count;) {
    const size_t chunk = std::min(count - done, kLogCipherChunk);
    if (FBufferLength + chunk > FBuffer.size()) StageFlush();
    uint8_t* target = FBuffer.data() + FBufferLength;
    std::memcpy(target, bytes + done, chunk);
    if (FEncryption) FEncryption->Encrypt(target, chunk);
    FBufferLength += chunk;
    done += chunk;
  }
}

// The group at FBufferLength on: the record entry (`head` being its type and
// number), then one entry per value.
void TZrvRedoLog::EncodeGroup(const uint8_t head[kLogEntryHead], const uint8_t* image,
                              size_t payload, const TZrvLargeObjectList* values) {
  uint8_t field[kLogEntryHead];
  StageBytes(head, kLogEntryHead);
  if (payload > 0) StagePayload(image, payload);
  Put32(field, uint32_t(kLogEntryHead + payload));
  StageBytes(field, kLogEntryTail);
  if (!values) return;
  for (const TZrvLargeObject& value : *values) {
    const bool wide = !value.WideText.empty();
    const auto* bytes = wide ? reinterpret_cast<const uint8_t*>(value.WideText.data())
                             : reinterpret_cast<const uint8_t*>(value.Text.data());
    const size_t count = wide ? value.WideText.size() * 2 : value.Text.size();
    field[0] = wide ? letWideValue : letValue;
    Put32(field + 1, uint32_t(value.Column));
    StageBytes(field, kLogEntryHead);
    StagePayload(bytes, count);
    Put32(field, uint32_t(kLogEntryHead + count));
    StageBytes(field, kLogEntryTail);
  }
}

void TZrvRedoLog::LogRecord(TZrvLogEntryType type, int32_t record, const uint8_t* image,
                            const TZrvLargeObjectList* values) {
  TqvMutexLock lock(FMutex);
  CheckPrecondition(FStream.IsOpen() && !FBuffer.empty() && record >= 1,
                    "TZrvRedoLog: appending needs a created log and a record number");
  CheckPrecondition(type == letInsert || image != nullptr, "TZrvRedoLog: image missing");
  const size_t payload = type == letInsert ? 0 : size_t(FRecordSize);
  // Sums the whole group in 64 bits, before anything is staged, so the choice between buffering it
  // and writing it directly is made once.
  uint64_t group = kLogEntryHead + payload + kLogEntryTail;
  if (values) {
    for (const TZrvLargeObject& value : *values) {
      const size_t bytes = value.WideText.empty() ? value.Text.size() : value.WideText.size() * 2;
      CheckPrecondition(value.Column >= 1 && value.Column <= kLogMaxColumn &&
                            int64_t(bytes) <= kMaxPayload,
                        "TZrvRedoLog: value column or size out of range");
      group += kLogEntryHead + bytes + kLogEntryTail;
    }
  }
  // After an earlier failed write-out the file end is uncertain, so no group is accepted on top of
  // it.
  if (FFailed) RaiseWrite();
  uint8_t head[kLogEntryHead];
  head[0] = type;
  Put32(head + 1, uint32_t(record));
  // Writes out first when the group would not fit behind what is already buffered, so a buffered
  // group always sits in one piece.
  if (FBufferLength + group > kLogBufferSize) WriteBufferedLocked();
  if (group <= kLogBufferSize) {
    // Into the buffer, whole; it reaches the file at the next write-out.
    GrowBuffer(FBufferLength + size_t(group));
    EncodeGroup(head, image, payload, values);
    FPos += int64_t(group);
    FSyncPending = true;
    return;
  }
  // A group larger than the buffer (the buffer is empty now) goes straight
  // to the file through it, its head staged as five zero bytes and written
  // last (invariant 2).
  const int64_t start = FFilePos;
  try {
    FBuffer.resize(kLogBufferSize);
    FStagePos = start;
    const uint8_t zeros[kLogEntryHead] = {};
    EncodeGroup(zeros, image, payload, values);
    StageFlush();
    if (FStream.WritePlainAt(kLogEntryHead, head, start) != 0) RaiseWrite();
    FPos = FFilePos = start + int64_t(group);
    FSyncPending = true;
  } catch (...) {
    FBufferLength = 0;
    if (FStream.SetSize(start) != 0) FFailed = true;
    throw;
  }
}

void TZrvRedoLog::LogInsert(int32_t record) {
  LogRecord(letInsert, record, nullptr, nullptr);
}

void TZrvRedoLog::LogChange(int32_t record, const uint8_t* previous,
                            const TZrvLargeObjectList& previousValues) {
  LogRecord(letChange, record, previous, &previousValues);
}

void TZrvRedoLog::LogDelete(int32_t record, const uint8_t* deleted,
                            const TZrvLargeObjectList& deletedValues) {
  LogRecord(letDelete, record, deleted, &deletedValues);
}

// --- reading ---------------------------------------------------------------------

bool TZrvRedoLog::ReadSmall(int64_t position, void* out, size_t count) {
  if (position < 0 || count > kCacheSize) return false;
  if (FBufferLength > 0 && position >= FFilePos) {
    if (position + int64_t(count) > FFilePos + int64_t(FBufferLength)) return false;
    std::memcpy(out, FBuffer.data() + (position - FFilePos), count);
    return true;
  }
  if (FCachePos < 0 || position < FCachePos ||
      position + int64_t(count) > FCachePos + int64_t(FCacheLength)) {
    // Blocks end at the bytes asked for: the walk goes backwards. Behind
    // buffered groups the file may hold the rest of a failed write-out.
    int64_t size = FStream.GetSize();
    // Behind buffered groups, the file may still hold bytes of a failed write-out; they are never
    // read.
    if (FBufferLength > 0) size = std::min(size, FFilePos);
    if (size < 0 || position + int64_t(count) > size) return false;
    const int64_t blockEnd = std::min(size, position + int64_t(count));
    const int64_t blockStart = std::max<int64_t>(0, blockEnd - int64_t(kCacheSize));
    FCache.resize(kCacheSize);
    if (FStream.ReadAt(blockEnd - blockStart, FCache.data(), false, blockStart) != 0) {
      FCachePos = -1;
      return false;
    }
    FCachePos = blockStart;
    FCacheLength = size_t(blockEnd - blockStart);
  }
  std::memcpy(out, FCache.data() + (position - FCachePos), count);
  return true;
}

// Finds the entry that ends at `end` through the length in its tail. With a 100-byte record, L =
// 105 and start = end − 4 − 105. The entry is valid only when it fits behind the header and its
// type matches its payload size and number range.
bool TZrvRedoLog::EntryAt(int64_t end, int64_t& start, uint8_t& type, int32_t& number) {
  uint8_t field[kLogEntryHead];
  if (end < kLogHeaderSize + kLogEntryHead + kLogEntryTail) return false;
  if (!ReadSmall(end - kLogEntryTail, field, kLogEntryTail)) return false;
  const int64_t length = Get32(field);
  if (length < kLogEntryHead || length > end - kLogEntryTail - kLogHeaderSize) return false;
  start = end - kLogEntryTail - length;
  if (!ReadSmall(start, field, kLogEntryHead)) return false;
  type = field[0];
  number = int32_t(Get32(field + 1));
  const int64_t payload = length - kLogEntryHead;
  switch (type) {
  case letInsert:
    return payload == 0 && number >= 1;
  case letChange:
  case letDelete:
    return payload == FRecordSize && number >= 1;
  case letValue:
    return number >= 1 && number <= kLogMaxColumn;
  case letWideValue:
    return number >= 1 && number <= kLogMaxColumn && payload % 2 == 0;
  default:
    return false;
  }
}

// Walks from `end` back to the header. Within one group, value entries come first on the way back
// and must have distinct columns; the record entry that closes them must not be an insert. The
// walk must end exactly at the header, and not in the middle of a group.
bool TZrvRedoLog::ChainValid(int64_t end) {
  std::vector<int32_t> columns; // of the group being walked
  bool inGroup = false;
  while (end > kLogHeaderSize) {
    int64_t start;
    uint8_t type;
    int32_t number;
    if (!EntryAt(end, start, type, number)) return false;
    if (type >= letValue) {
      if (!inGroup) columns.clear();
      if (std::find(columns.begin(), columns.end(), number) != columns.end()) return false;
      columns.push_back(number);
      inGroup = true;
    } else {
      if (inGroup && type == letInsert) return false;
      inGroup = false;
    }
    end = start;
  }
  return end == kLogHeaderSize && !inGroup;
}

// Reads in the same kLogCipherChunk pieces as StagePayload, each from the buffer or from the file,
// so every chunk is decrypted exactly as it was encrypted.
void TZrvRedoLog::ReadPayload(uint8_t* out, size_t count, int64_t position) {
  for (size_t done = 0; done < count;) {
    const size_t chunk = std::min(count - done, kLogCipherChunk);
    const int64_t at = position + int64_t(done);
    if (FBufferLength > 0 && at >= FFilePos) {
      if (at + int64_t(chunk) > FFilePos + int64_t(FBufferLength)) RaiseDamaged();
      std::memcpy(out + done, FBuffer.data() + (at - FFilePos), chunk);
    } else if (FStream.ReadAt(int64_t(chunk), out + done, false, at) != 0) {
      RaiseDamaged();
    }
    if (FEncryption) FEncryption->Decrypt(out + done, chunk);
    done += chunk;
  }
}

// Moves FPos back over one group and hands out its type, record number, image and values through
// FType, FRecord, FImage and FValues. It returns false at the header and raises kZrvErrRead on
// anything malformed.
bool TZrvRedoLog::ReadPrevious() {
  CheckPrecondition(IsOpen(), "TZrvRedoLog::ReadPrevious: not open");
  TqvMutexLock lock(FMutex);
  // The caller has undone every group read so far: those of the buffer that
  // never reached the file are gone for good once the reading leaves them.
  if (FBufferLength > 0 && FPos <= FFilePos) FBufferLength = 0;
  FValues.Clear();
  // EntryAt limits value numbers to 1..kLogMaxColumn, so the column can index this array directly.
  bool columns[kLogMaxColumn + 1] = {};
  bool inGroup = false;
  while (true) {
    if (FPos <= kLogHeaderSize) {
      // Values without their record entry, or a position inside the header, mean a damaged log.
      if (inGroup || FPos < kLogHeaderSize) RaiseDamaged();
      return false;
    }
    int64_t start;
    uint8_t type;
    int32_t number;
    if (!EntryAt(FPos, start, type, number)) RaiseDamaged();
    // The payload is whatever lies between this entry's head and its tail.
    const size_t payload = size_t(FPos - kLogEntryTail - start - kLogEntryHead);
    if (type >= letValue) {
      if (columns[number]) RaiseDamaged();
      columns[number] = true;
      inGroup = true;
      if (type == letWideValue) {
        std::u16string text(payload / 2, u'\0');
        ReadPayload(reinterpret_cast<uint8_t*>(text.data()), payload, start + kLogEntryHead);
        FValues.SetWideText(number, std::move(text));
      } else {
        std::string bytes(payload, '\0');
        ReadPayload(reinterpret_cast<uint8_t*>(bytes.data()), payload, start + kLogEntryHead);
        FValues.SetText(number, std::move(bytes));
      }
      FPos = start;
      continue;
    }
    if (type == letInsert && inGroup) RaiseDamaged();
    if (type != letInsert) ReadPayload(FImage.data(), payload, start + kLogEntryHead);
    FType = TZrvLogEntryType(type);
    FRecord = number;
    FPos = start;
    return true;
  }
}

} // namespace zarvo
