// The commit record: the one durable decision that commits a transaction
// over several tables at once.
//
// A transaction that wrote two or more tables commits in three steps:
//   1. every table's log gets a commit tag (below) and is synced; every
//      table's files are written and synced;
//   2. the commit record, naming each log and its tag, is written to a
//      temporary name, synced, renamed into place and the directory synced:
//      from this moment the transaction is committed;
//   3. the logs are deleted, the directory synced, the record deleted.
// Recovery of a leftover log asks whether a commit record in the log's
// directory names it with its tag: if so the transaction was committed and
// the log is only removed; if not, it is rolled back. A log is named after
// its table, so a later transaction's log may carry the same name; the tag
// tells them apart: it is 16 random bytes (none of them zero) appended to
// the log only when its transaction reaches step 1, and a log without the
// same tag is never taken for committed. A record whose logs are all gone
// is stale and removed by whoever meets it.
//
// A transaction that wrote one table needs no record: deleting its log
// (and syncing the directory) is the decision.
//
// Commit tag at the end of a log: 5 zero bytes, then the 16 tag bytes. The
// log reader ignores a tail that begins with five zero bytes (the shape of
// an interrupted append), so the tag leaves the log format as it is.
//
// Record file "<log file name>-<16 hex digits>.cmt" beside the log of the
// transaction's first table (".cmt.tmp" while it is written), little-endian:
//
//   offset size  meaning                     reader, on invalid values
//    0      4    magic 0x54434D5A            other: damaged
//                (bytes 5A 4D 43 54)
//    4      4    N, number of logs           outside 1..kCommitMaxLogs: damaged
//    8      ..   N entries:
//                  2   name length L         outside 1..kCommitMaxName: damaged
//                  L   the log's file name   empty, containing "/" or a zero
//                      without directory     byte: damaged
//                  16  the log's commit tag  a zero byte: damaged
//    end-4  4    FNV-1a (32 bit) of every    mismatch: damaged
//                byte before it
//   Nothing may follow the checksum (damaged). The file is at most
//   kCommitMaxSize bytes; a longer one is damaged without being read.
//
// A damaged record is never taken as a decision: recovery of a log that
// meets one reports error 2 with the record's name and keeps the log.
//
// Logs in another directory than the first table's are not covered by the
// record: each of them is committed on its own after the decision (the
// one-table way: deleted, then its directory synced). What holds then:
//   - a crash before the decision rolls back every table;
//   - a crash after it keeps the transaction in the first directory's
//     tables and in each table elsewhere whose log deletion was durable by
//     then; the other tables elsewhere roll it back (the transaction is
//     split, across directories only);
//   - once commit returned 0 every log is gone or unusable (magic zeroed
//     and synced); a log elsewhere that could be neither makes commit
//     return error 3 naming it (its table rolls back at the next open).
//
// Thread-safety: none (plain functions over a file system).
#pragma once

#include "util/qvFileSystem.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace zarvo {

constexpr uint32_t kCommitMagic = 0x54434D5A;
constexpr int kCommitTagSize = 16;
constexpr int kCommitTagTail = 5 + kCommitTagSize; // zero bytes and the tag
constexpr int kCommitMaxLogs = 1024;
constexpr int kCommitMaxName = 1024;
constexpr size_t kCommitMaxSize = 8 + size_t(kCommitMaxLogs) * (2 + kCommitMaxName + 16) + 4;
static_assert(kCommitMaxSize < (size_t(1) << 24), "a record is read in one piece");

using TZrvCommitTag = std::array<uint8_t, kCommitTagSize>;

struct TZrvCommitEntry {
  std::string LogName; // file name without directory
  TZrvCommitTag Tag{};
  bool operator==(const TZrvCommitEntry&) const = default;
};

// A fresh random tag (no zero byte).
TZrvCommitTag NewCommitTag();

// The bytes of a record (entries as the reader requires them).
std::vector<uint8_t> EncodeCommitRecord(const std::vector<TZrvCommitEntry>& entries);
// False when the bytes are not a whole, valid record (see the table).
bool DecodeCommitRecord(const uint8_t* data, size_t size, std::vector<TZrvCommitEntry>& entries);

enum class TZrvCommitFind : uint8_t {
  cfNotNamed, // no record names the log with this tag
  cfNamed,    // a record does: the log's transaction is committed
  cfDamaged,  // a record could not be read (its name in `damagedName`)
};

// The directory part of a path ("" or ending in "/").
std::string CommitDirectoryOf(const std::string& path);

// Writes the record beside `firstLogPath` (step 2 above) and returns its
// path. Raises kZrvErrWrite with the file name; nothing is in place then.
std::string WriteCommitRecord(TqvFileSystem& fileSystem, const std::string& firstLogPath,
                              const std::vector<TZrvCommitEntry>& entries);
// Whether a record in the directory of `logPath` names that log with `tag`.
TZrvCommitFind FindCommitRecord(TqvFileSystem& fileSystem, const std::string& logPath,
                                const TZrvCommitTag& tag, std::string& damagedName);
// Deletes the records in the directory of `logPath` none of whose logs may
// still be the one named: a log counts as gone when it is missing or ends
// in another tag; one that another session holds open counts as present.
// Damaged records are left alone.
void RemoveStaleCommitRecords(TqvFileSystem& fileSystem, const std::string& logPath);

} // namespace zarvo
