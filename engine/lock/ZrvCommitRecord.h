// The commit record: the one durable event that decides a transaction over
// several tables, wherever their files lie.
//
// A transaction that wrote two or more tables commits in these steps:
//   1. every table's log gets a commit tag (below) and is synced; every
//      table's files are written and synced;
//   2. the name of the deciding record is chosen (beside the log of the
//      transaction's first table, "the first directory"); in every other
//      directory that holds logs of the transaction a link record naming
//      those logs with their tags and the deciding record's absolute path
//      is written to a temporary name, synced, renamed into place and its
//      directory synced;
//   3. the deciding record, naming every log with its tag (those of the
//      first directory by file name, the others by absolute path), is
//      written the same way: from the moment its directory is synced the
//      transaction is committed;
//   4. the logs elsewhere are deleted and their directories synced, then
//      the first directory's logs, and its directory synced; then the
//      links, then the deciding record.
// A failure before step 3 is complete rolls every table back (the links
// left are stale and go); after it the commit stands.
//
// Recovery of a leftover log that ends in a tag asks its own directory:
//   - a commit record there naming the log (file name and tag): committed;
//   - a link there naming the log: the link's deciding record is read; if
//     it names the log (by a path ending in its file name, with its tag:
//     the tag is the log's alone, so another spelling of the directory
//     still matches), committed; if it does not exist, or names other logs,
//     the transaction was never decided;
//   - otherwise: not committed, the log is rolled back.
// Every participant thus asks the same file, and a log is only ever
// deleted as committed after that file's directory is synced, so whichever
// directory is opened first after a crash, all of them reach the same
// answer. A damaged or unreadable record, link or deciding record is never
// taken as an answer: recovery reports error 2 with its name and keeps the
// log.
//
// Invariants:
//   1. A record (commit record or link) is removed only when every log it
//      names is gone or ends in another tag, and the directories of those
//      logs were synced: never while a log it decides may still exist,
//      also not after a machine crash. A log that another session holds
//      open, or whose state cannot be read, counts as present.
//   2. A link is durable before its deciding record exists; the deciding
//      record is durable before any log it names is deleted.
//   3. Writes (records, links, deletions) go only into the directories of
//      the transaction's own tables. Recovery deletes a deciding record in
//      another directory only together with a stale link that leads to it,
//      and only when it is a valid record naming a log of that link with
//      its tag (a link is input like any other: it cannot make recovery
//      delete anything else).
// A log is named after its table, so a later transaction's log may carry
// the same name; the tag tells them apart: it is 16 random bytes (none of
// them zero) appended to the log only when its transaction reaches step 1,
// and a log without the same tag is never taken for committed.
//
// A transaction that wrote one table needs no record: deleting its log
// (and syncing the directory) is the decision.
//
// Commit tag at the end of a log: 5 zero bytes, then the 16 tag bytes. The
// log reader ignores a tail that begins with five zero bytes (the shape of
// an interrupted append), so the tag leaves the log format as it is.
//
// Commit record "<first log's file name>-<16 hex digits>.cmt" beside the
// log of the transaction's first table (".cmt.tmp" while it is written),
// little-endian:
//
//   offset size  meaning                     reader, on invalid values
//    0      4    magic: 0x54434D5A           other: damaged
//                (bytes 5A 4D 43 54) when
//                every log lies beside the
//                record; 0x58434D5A (bytes
//                5A 4D 43 58) when some lie
//                elsewhere
//    4      4    N, number of logs           outside 1..kCommitMaxLogs: damaged
//    8      ..   N entries:
//                  2   name length L         outside 1..kCommitMaxName (a file
//                                            name) or 1..kCommitMaxPath (an
//                                            absolute path): damaged
//                  L   the log: its file     empty, a zero byte, "/" in a file
//                      name (beside the      name; with 0x58434D5A a path not
//                      record), or with      beginning with "/" or ending in
//                      0x58434D5A also its   "/", "//" in it, or a log name
//                      absolute path         not ending in ".tra" / ".rtr";
//                                            no path at all: damaged
//                  16  the log's commit tag  a zero byte: damaged
//    end-4  4    FNV-1a (32 bit) of every    mismatch: damaged
//                byte before it
//   Nothing may follow the checksum (damaged). The file is at most
//   kCommitMaxSize bytes (0x54434D5A) or kCommitMaxWideSize bytes
//   (0x58434D5A); a longer one is damaged without being read.
//
// Link record "<file name of the directory's first log>-<the same 16 hex
// digits>.cml" beside the logs it names (".cml.tmp" while written):
//
//   offset size  meaning                     reader, on invalid values
//    0      4    magic 0x4C434D5A            other: damaged
//                (bytes 5A 4D 43 4C)
//    4      2    K, length of the deciding   outside 1..kCommitMaxPath: damaged
//                record's path
//    6      K    the deciding record's       not beginning with "/", "//" in
//                absolute path               it, a zero byte, or not ending in
//                                            ".cmt": damaged
//    6+K    4    N, number of logs           outside 1..kCommitMaxLogs: damaged
//    10+K   ..   N entries as in the commit  as there, file names only; a
//                record (file names of logs  name not ending in ".tra" /
//                beside the link)            ".rtr": damaged
//    end-4  4    FNV-1a (32 bit) of every    mismatch: damaged
//                byte before it
//   Nothing may follow the checksum; the file is at most
//   kCommitMaxWideSize bytes.
//
// Paths are absolute so that a recovery in another process (another
// working directory, another database opened) reaches the same file.
// Directories of one transaction that cannot name each other's files (a
// container beside plain files, or files without an absolute name) are
// not linked: a log there is committed on its own after the decision (the
// one-table way), and one that can be neither deleted nor made unusable
// makes commit return error 3 naming it. Every table of this engine today
// lies in plain files, so no transaction takes that way.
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
constexpr uint32_t kCommitWideMagic = 0x58434D5A;
constexpr uint32_t kCommitLinkMagic = 0x4C434D5A;
constexpr int kCommitTagSize = 16;
constexpr int kCommitTagTail = 5 + kCommitTagSize; // zero bytes and the tag
constexpr int kCommitMaxLogs = 1024;
constexpr int kCommitMaxName = 1024;
constexpr int kCommitMaxPath = 4096;
constexpr size_t kCommitMaxSize = 8 + size_t(kCommitMaxLogs) * (2 + kCommitMaxName + 16) + 4;
constexpr size_t kCommitMaxWideSize =
    10 + size_t(kCommitMaxPath) + size_t(kCommitMaxLogs) * (2 + kCommitMaxPath + 16) + 4;
static_assert(kCommitMaxSize < kCommitMaxWideSize && kCommitMaxWideSize < (size_t(1) << 24),
              "a record is read in one piece");
static_assert(kCommitMaxPath <= 0xFFFF, "a length takes two bytes");

using TZrvCommitTag = std::array<uint8_t, kCommitTagSize>;

struct TZrvCommitEntry {
  // The log's file name without directory (a log beside the record or
  // link), or its absolute path (a log elsewhere, commit records only).
  std::string LogName;
  TZrvCommitTag Tag{};
  bool operator==(const TZrvCommitEntry&) const = default;
};

struct TZrvCommitLink {
  std::string Decider;                  // absolute path of the deciding record
  std::vector<TZrvCommitEntry> Entries; // the logs beside the link
  bool operator==(const TZrvCommitLink&) const = default;
};

// A fresh random tag (no zero byte).
TZrvCommitTag NewCommitTag();

// The bytes of a commit record (entries as the reader requires them): the
// magic 0x58434D5A when an entry is an absolute path, else 0x54434D5A.
std::vector<uint8_t> EncodeCommitRecord(const std::vector<TZrvCommitEntry>& entries);
// False when the bytes are not a whole, valid record of either kind (see
// the table); `entries` is then empty.
bool DecodeCommitRecord(const uint8_t* data, size_t size, std::vector<TZrvCommitEntry>& entries);
std::vector<uint8_t> EncodeCommitLink(const TZrvCommitLink& link);
// False when the bytes are not a whole, valid link; `link` is then empty.
bool DecodeCommitLink(const uint8_t* data, size_t size, TZrvCommitLink& link);

enum class TZrvCommitFind : uint8_t {
  cfNotNamed, // no record names the log with this tag
  cfNamed,    // a record does: the log's transaction is committed
  cfDamaged,  // a record could not be read
};

// The directory part of a path ("" or ending in "/").
std::string CommitDirectoryOf(const std::string& path);
// The absolute, normalised name of `name` in `fileSystem`; "" when it has
// none (the file system cannot say where the file lies).
std::string CommitAbsoluteName(TqvFileSystem& fileSystem, const std::string& name);
// Whether a record written through one file system can name files of the
// other by absolute path: the same object, or both plain files.
bool CommitReachable(TqvFileSystem& a, TqvFileSystem& b);
// A fresh suffix for the names of one commit's record and links: "-" and
// 16 hex digits.
std::string NewCommitSuffix();
// "<log path><suffix>.cmt" and "<log path><suffix>.cml".
std::string CommitRecordPath(const std::string& logPath, const std::string& suffix);
std::string CommitLinkPath(const std::string& logPath, const std::string& suffix);

// Writes a commit record (step 3 above) at `path`: temporary name, sync,
// rename, directory sync. Raises kZrvErrWrite with the file name; nothing
// is in place then (a record whose directory sync failed is taken back;
// one that cannot be taken back stands, and the transaction with it).
void WriteCommitRecordAt(TqvFileSystem& fileSystem, const std::string& path,
                         const std::vector<TZrvCommitEntry>& entries);
// The same beside `firstLogPath` under a fresh name; returns its path.
std::string WriteCommitRecord(TqvFileSystem& fileSystem, const std::string& firstLogPath,
                              const std::vector<TZrvCommitEntry>& entries);
// Writes a link (step 2 above) at `path` the same way. Raises
// kZrvErrWrite with the file name; nothing is in place then.
void WriteCommitLink(TqvFileSystem& fileSystem, const std::string& path,
                     const TZrvCommitLink& link);
// Whether the transaction of the log at `logPath`, ending in `tag`, is
// decided (see Recovery above). `name` receives the path of the deciding
// record (cfNamed) or of the damaged file (cfDamaged).
TZrvCommitFind FindCommitRecord(TqvFileSystem& fileSystem, const std::string& logPath,
                                const TZrvCommitTag& tag, std::string& name);
// Deletes the records and links in the directory of `logPath` that decide
// nothing any more (invariant 1), and with such a link its deciding record
// elsewhere when that decides nothing more either. Damaged ones are left
// alone.
void RemoveStaleCommitRecords(TqvFileSystem& fileSystem, const std::string& logPath);

} // namespace zarvo
