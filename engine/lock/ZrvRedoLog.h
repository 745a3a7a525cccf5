// TZrvRedoLog: the transaction log of one table (".tra", ".rtr" for relation
// tables), beside the table in its file system, opened exclusively. While a
// session's transaction runs, every change of the table is appended here
// before any file of the table is touched; commit makes the log unusable,
// rollback (or the recovery of a session that died) reads it backwards and
// undoes the changes newest first.
//
// File layout, little-endian
//
//   offset size  meaning                       reader, on invalid values
//    0      4    magic 0xE0D0C0B0              other: not a log (OpenLog says so;
//                (bytes B0 C0 D0 E0)           a zeroed magic marks a committed log)
//    4      4    0: the beginning, seen when   other: not a log
//                reading backwards
//    8      ..   entries, oldest first
//
//   Entry:
//    size  meaning
//    1     type: 0 inserted record, 1 changed record, 2 deleted record,
//          3 large value as bytes, 4 large value as UTF-16 text
//    4     record number (types 0..2, >= 1) or column number (3, 4; 1..1000)
//    n     payload: types 1, 2 the previous record image (exactly the record
//          size); 3 the previous value's bytes; 4 its UTF-16 code units; 0 none
//    4     L = 5 + n, the length of the entry up to this field
//
//   A changed or deleted record's entry is followed by one value entry per
//   Memo, Blob or WideMemo column whose previous value exists. Together they
//   form a group; groups are read backwards from the end: a run of value
//   entries and then their record entry.
//
//   The reader checks every step: L at least 5 and reaching back no further
//   than offset 8, the type known, L matching the type (5; 5 + record size;
//   any; odd L - 5 refused for UTF-16), numbers in range, value entries only
//   after a record entry of type 1 or 2 and at most one per column. A step
//   that fails is reported as damage (error 2 with the file name); nothing
//   is read beyond the file or a group.
//
// Encryption: a log of an encrypted table holds its payloads (record images
// and values) encrypted with the table's encryption object, in pieces of
// kLogCipherChunk bytes counted from the start of each payload (the ciphers
// keep the length of what they encrypt). Type, number and L stay plain, so
// the entries remain readable backwards without the key; a reader with the
// wrong key reads garbage images, which is why the table must open the log
// with its own encryption object.
//
// Buffering. Appended groups collect in a buffer in memory (at most
// kLogBufferSize bytes, grown on demand) and reach the file together: when
// the buffer is full, before any page of the table reaches the table's
// files (the table's flush calls Sync first), before a commit tag, at
// commit (one write, one sync) and before a rollback. A buffered group is
// read back from memory as if it were in the file, so that a rollback works
// even when the buffer can no longer be written.
//
// Crash safety. Invariants:
//   1. An entry group is appended before the table's files are changed
//      (the table calls Log* first). The groups reach the file, and are
//      synced, before the first changed page of the table reaches the
//      table's files: every path that writes a table page (the flush, the
//      cache's write-back at its limit, the delete that moves a row, the
//      shortening of the data file, close) calls Sync first. Groups still in
//      the buffer therefore describe changes that exist in the cache alone,
//      and losing them with the process loses nothing of the files.
//   2. The bytes of one write-out (the buffer, or a group larger than the
//      buffer) are written back to front in effect: first everything but
//      the first five bytes (type and number of the first record entry),
//      then those five; bytes that fit in one 4 KiB page of the file are
//      written in one piece instead (a killed process leaves such a write
//      whole or absent). Until the write-out is complete its first five
//      bytes are zero, which no complete entry has (numbers are >= 1). A
//      process killed while writing therefore leaves a tail that begins
//      with five zero bytes; OpenLog finds the end of the last complete
//      group (the latest position from which the whole chain reads back to
//      offset 8 and that is followed by five zero bytes or the end of the
//      file) and ignores the tail. Damage anywhere else is reported, never
//      skipped.
//   3. A failed write-out cuts the file back to where it began and keeps
//      the groups in memory; the log then refuses further appends, and Sync
//      refuses while groups are unwritten, so the transaction can only be
//      rolled back (a rollback tries the write-out again and otherwise
//      undoes the unwritten groups in the cache alone, engine/
//      ZrvTableTransaction.h). A group larger than the buffer that fails
//      is cut back alone; its call fails and the log stays usable.
//   4. A log that survives a crash after its transaction committed is never
//      rolled back: a one-table commit deletes it and syncs the directory
//      before commit returns (Invalidate zeroes the magic first where a
//      deletion may fail), a commit over several tables names the log and
//      its commit tag in a commit record first (ZrvCommitRecord.h).
//
// Other users of the table's files. The page cache shares a file among all
// sessions of the process, so another session's flush of the table writes
// this transaction's cached pages too. Every log that is appending is
// therefore listed process-wide under its file name, and a table about to
// flush without a log of its own calls SyncLive first (invariant 1 for
// them).
//
// Thread-safety: a log belongs to one table of one session; FMutex guards
// its appending state against SyncLive from another session's thread (lock
// order: the list of live logs, then a log's FMutex). The file is opened
// exclusively, so a live writer's log cannot be opened by another session's
// recovery.
#pragma once

#include "engine/ZrvLargeObjectList.h"
#include "engine/lock/ZrvCommitRecord.h"
#include "util/qvFileSystemStream.h"
#include "util/qvMutex.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zarvo {

constexpr uint32_t kLogMagic = 0xE0D0C0B0;
constexpr int kLogHeaderSize = 8;
constexpr int kLogEntryHead = 5; // type and number
constexpr int kLogEntryTail = 4; // L
constexpr int kLogMaxColumn = 1000;
constexpr size_t kLogCipherChunk = 32768;
static_assert(kLogCipherChunk % 2 == 0, "UTF-16 values are split between code units");
// The bound of the append buffer. 1 MiB holds the entries of 10^5 inserts
// (9 bytes each) for one write-out; appending costs about 2% of an insert
// through the cursor interface either way, so the bound only trades memory
// per written table against the number of writes.
constexpr size_t kLogBufferSize = size_t(1) << 20;
// The buffer starts at this size and doubles while groups need more.
constexpr size_t kLogBufferStart = 65536;
static_assert(kLogBufferStart >= kLogCipherChunk && kLogBufferSize % kLogBufferStart == 0,
              "a cipher chunk is staged whole");

enum TZrvLogEntryType : uint8_t {
  letInsert = 0,
  letChange = 1,
  letDelete = 2,
  letValue = 3,
  letWideValue = 4,
};

enum class TZrvLogOpen : uint8_t {
  loOpened,  // a log with work in it (or none): read it with ReadPrevious
  loMissing, // no log file
  loInUse,   // another session has it open (its transaction is running)
  loNotALog, // wrong magic (a committed log, or a foreign file): ignore it
  loDamaged, // a log whose entries do not read back: keep it, report it
  loFailed,  // the file could not be opened or read
};

class TZrvRedoLog {
public:
  // Only names the file: the table's name with ".tra" (".rtr"). `recordSize`
  // is the size of the table's record images; `encryption` (not owned, may
  // be null) is the table's encryption object.
  TZrvRedoLog(TqvFileSystem& fileSystem, int32_t recordSize, bool relationTable,
              const std::string& tableFileName, TZrvEncryption* encryption = nullptr);
  // Closes the file, never deletes it.
  ~TZrvRedoLog();
  TZrvRedoLog(const TZrvRedoLog&) = delete;
  TZrvRedoLog& operator=(const TZrvRedoLog&) = delete;

  // Creates the file and writes its 8-byte header. An existing file is never
  // replaced (it may hold a dead session's work): raises kZrvErrWrite with the file
  // name, as for any failure.
  void CreateLog();
  // Opens an existing log for reading backwards from its last complete
  // group. `readOnly`: opened for reading only (still exclusively, so that
  // a live owner's log answers loInUse).
  TZrvLogOpen OpenLog(bool readOnly = false);
  // Commit of a transaction over several tables: appends the commit tag
  // (engine/lock/ZrvCommitRecord.h) behind the last group; Sync makes it
  // durable. Raises kZrvErrWrite.
  void AppendCommitTag(const TZrvCommitTag& tag);
  // The commit tag of an opened log: true when the log ends in one right
  // behind its last complete group.
  bool ReadCommitTag(TZrvCommitTag& tag);
  // Closes and deletes the file; false when it could not be deleted.
  bool DeleteLog();
  // Commit: zeroes the magic, syncs, closes and deletes. Once this returns
  // the log can never be rolled back, even if the deletion failed. Raises kZrvErrWrite.
  void Invalidate();
  // Commit of a log whose transaction is decided (or whose deletion is the
  // decision): zeroes the magic without syncing and deletes the file; true
  // when it is gone. When the deletion fails the zeroed magic is synced
  // instead (false). The caller syncs the directory. Raises kZrvErrWrite.
  bool Discard();
  // Before a table's files are written by a user without a log of its own:
  // syncs every appending log of that table in the process (invariant 1).
  // Raises kZrvErrWrite; nothing to do (and nothing allocated) while no log
  // is appending anywhere.
  static void SyncLive(TqvFileSystem& fileSystem, const std::string& tableFileName,
                       bool relationTable);
  // Whether any log of the process is appending (a quick test, no lock).
  static bool AnyLive() noexcept;

  // Writes the buffered groups to the file (not synced). Raises
  // kZrvErrWrite; a failure keeps them in memory and marks the log failed
  // (invariant 3); a later call tries again.
  void WriteBuffered();
  // Makes every appended entry durable: writes the buffer, then syncs
  // (no-op when nothing is pending). Raises kZrvErrWrite, also for a failed
  // log whose buffered groups are still unwritten.
  void Sync();
  bool SyncPending() const {
    TqvMutexLock lock(FMutex);
    return FSyncPending;
  }
  // A write-out failed: no more appends, only a rollback.
  bool Failed() const {
    TqvMutexLock lock(FMutex);
    return FFailed;
  }
  // Bytes of groups in the buffer, not yet in the file.
  size_t Buffered() const {
    TqvMutexLock lock(FMutex);
    return FBufferLength;
  }
  // Reading back: whether the group last read lies in the buffer alone
  // (its change cannot have reached the table's files).
  bool EntryUnwritten() const {
    TqvMutexLock lock(FMutex);
    return FBufferLength > 0 && FPos >= FFilePos;
  }

  // Append one group each; raise 3 with the file name (the file is cut back
  // to where the group began).
  void LogInsert(int32_t record);
  void LogChange(int32_t record, const uint8_t* previous,
                 const TZrvLargeObjectList& previousValues);
  void LogDelete(int32_t record, const uint8_t* deleted, const TZrvLargeObjectList& deletedValues);

  // Steps back over one group: its value entries into Values() and its
  // record entry (type, number, image). False at the beginning. Raises kZrvErrRead
  // with the file name for a damaged log.
  bool ReadPrevious();
  TZrvLogEntryType EntryType() const { return FType; }
  int32_t EntryRecord() const { return FRecord; }
  // The previous record image of a change or delete (record size bytes).
  const uint8_t* Image() const { return FImage.data(); }
  // The previous values of the entry last read: Memo and Blob as bytes
  // (Text), WideMemo as UTF-16 (WideText).
  const TZrvLargeObjectList& Values() const { return FValues; }

  bool IsOpen() const {
    TqvMutexLock lock(FMutex);
    return FStream.IsOpen();
  }
  // Read position (backwards) or append position.
  int64_t Position() const {
    TqvMutexLock lock(FMutex);
    return FPos;
  }
  int32_t RecordSize() const { return FRecordSize; }
  const std::string& FileName() const { return FFileName; }

private:
  void LogRecord(TZrvLogEntryType type, int32_t record, const uint8_t* image,
                 const TZrvLargeObjectList* values);
  void WriteBufferedLocked() REQUIRES(FMutex);
  void StageBytes(const void* bytes, size_t count) REQUIRES(FMutex);
  void StagePayload(const uint8_t* bytes, size_t count) REQUIRES(FMutex);
  void StageFlush() REQUIRES(FMutex);
  void EncodeGroup(const uint8_t head[kLogEntryHead], const uint8_t* image, size_t payload,
                   const TZrvLargeObjectList* values) REQUIRES(FMutex);
  void GrowBuffer(size_t needed) REQUIRES(FMutex);
  void ReadPayload(uint8_t* out, size_t count, int64_t position) REQUIRES(FMutex);
  // Structural check of the entry that ends at `end`; its start, type and
  // number on success.
  bool EntryAt(int64_t end, int64_t& start, uint8_t& type, int32_t& number) REQUIRES(FMutex);
  // Whether the chain from `end` reads back to offset 8.
  bool ChainValid(int64_t end) REQUIRES(FMutex);
  bool ReadSmall(int64_t position, void* out, size_t count) REQUIRES(FMutex);
  // Takes the log off the list of appending logs (never with FMutex held).
  void Retire();
  [[noreturn]] void RaiseDamaged() const;
  [[noreturn]] void RaiseWrite();

  TqvFileSystem& FFileSystem;
  mutable TqvMutex FMutex;
  TqvFileSystemStream FStream GUARDED_BY(FMutex);
  TZrvEncryption* FEncryption;
  int32_t FRecordSize;
  std::string FFileName;
  // The expanded file name while the log is on the list of appending logs.
  std::string FLiveName;
  bool FLive = false;
  // Appending: FPos = FFilePos + FBufferLength, the groups from FFilePos on
  // being in FBuffer alone. Reading: FPos moves back; groups at FFilePos and
  // beyond are read from FBuffer.
  int64_t FPos GUARDED_BY(FMutex) = 0;
  int64_t FFilePos GUARDED_BY(FMutex) = 0;
  bool FSyncPending GUARDED_BY(FMutex) = false;
  bool FFailed GUARDED_BY(FMutex) = false; // a write-out failed (invariant 3)
  // The entry last read (the owner's alone).
  TZrvLogEntryType FType = letInsert;
  int32_t FRecord = 0;
  std::vector<uint8_t> FImage;
  TZrvLargeObjectList FValues;
  // The append buffer; a group larger than kLogBufferSize is staged through
  // it straight to the file from FStagePos on.
  std::vector<uint8_t> FBuffer GUARDED_BY(FMutex);
  size_t FBufferLength GUARDED_BY(FMutex) = 0;
  int64_t FStagePos GUARDED_BY(FMutex) = 0;
  // Reading: a small block cache for the structural walk.
  std::vector<uint8_t> FCache GUARDED_BY(FMutex);
  int64_t FCachePos GUARDED_BY(FMutex) = -1;
  size_t FCacheLength GUARDED_BY(FMutex) = 0;
};

} // namespace zarvo
