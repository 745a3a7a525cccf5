// TZrvLockFile: how the sessions of every process that opened a table share
// it. Two small files sit beside the table: the net file (".net", ".rnt" for
// relation tables) with the table's lock state and one slot per session, and
// the move journal (".mov", ".rmv") with the record renumberings that dense
// deletes cause. There is no server: sessions coordinate only through
// byte-range locks on the net file and by reading and writing both files.
//
// Net file, little-endian
//
//   Header, 26 bytes at offset 0:
//   offset size  meaning                              reader, on invalid values
//    0      4    magic 0x834BCF55                     other: error 185, file untouched
//    4      2    version 5                            other: error 185, file untouched
//    6      8    change counter (low 32 bits first)   any value
//   14      2    number of indexes of the table       any value (the table compares)
//   16      2    lock state (signed): n > 0 readers,  recounted from the slots by
//                -1 one writer, 0 free                CleanUpSessions
//   18      2    sessions waiting for a table lock    recounted
//   20      2    of those, read-to-write upgrades     recounted
//   22      2    number of slots (unsigned)           more than the file holds: cut
//                                                     to the whole slots present
//                                                     (the file itself is never cut)
//   24      2    number of active sessions            recounted
//
//   Slot i, 56 bytes at offset 26 + 56 * i:
//    0      4    owner id (the session's connection id); both ids 0: slot free
//    4      4    second owner id (0)
//    8     41    user name: length byte, then up to   length above 40: clamped
//                40 Windows-1252 characters
//   49      1    table lock held: 0, 1 read, 2 write  above 2: counts as none
//   50      1    table lock waited for: 0, 1, 2       above 2: counts as none
//   51      4    record being edited (signed), 0 none below 1: none
//   55      1    liveness byte, 255 in a taken slot;  its value is not trusted:
//                the owner keeps an OS lock on it     the lock tells who lives
//   Slots are rewritten as their first 55 bytes; the liveness byte is written
//   when a slot is taken (and zeroed when a dead session's slot is cleared).
//
// Move journal: 8-byte entries at 8-byte-aligned offsets, appended at the end:
//   0  4  new record number (signed)
//   4  4  old record number (signed)
// An entry (n, m) says that the row numbered m is now numbered n. A reader
// takes only whole entries; a torn last entry is passed by the next append,
// which starts at the next multiple of 8. Numbers below 1 are handed to the
// table, which refuses them (error 52).
//
// Locks (open-file-description locks, so that two sessions of one process
// conflict exactly like two processes, and closing one handle never drops
// another's locks):
//   bytes 0..3 of the net file   the header lock, exclusive, held for every
//                                change; waited for without limit, retried
//                                every 5 ms plus 0..1 ms
//   byte 26 + 56 * i + 55        slot i's liveness byte, held by its owner for
//                                as long as its session lives
//
// Invariants
//   1. Every read-modify-write of either file happens under the header lock.
//   2. A slot is taken exactly when an owner id is nonzero. The owner of a
//      taken slot holds the lock on its liveness byte; a slot whose liveness
//      byte someone else can lock belongs to a dead session and is cleared.
//   3. After CleanUpSessions: lock state = -1 when one live slot holds a write
//      lock (and no other slot holds any), otherwise the number of live slots
//      holding a read lock; waiting and upgrade counts and the number of
//      active sessions match the live slots. A write lock beside any other
//      lock is refused with error 109 ("net file contains read and write
//      locks").
//   4. The change counter only grows; it grows whenever a write lock ends:
//      released, given up at close, or held by a session that died.
//   5. A net file is initialised only under the header lock and only when it
//      is shorter than the header; a file of another format is never written.
//   6. Both files are deleted only under the header lock, after the clean-up
//      found no taken slot (journal first). An opener uses a net file only
//      after seeing, under the header lock, that the file it holds is still
//      the one on disk (device and inode); otherwise it opens the name again.
//   7. Lock-file streams never close their handle after a failed transfer:
//      that would drop the liveness lock and make the session look dead.
//   8. A session never reads its own journal entries back.
//
// A session's table lock (the `held` argument of the operations):
//
//            Acquire(0,1)              Acquire(1,2): granted when
//     none ──────────────▶ read ───────────────────▶ write   this session is
//      ▲ │◀── Release(1,0) ──┘ ◀── Release(2,1) ──────┤      the only reader
//      │ └──────────── Acquire(0,2) ──────────────────▶│
//      └──────────────────── Release(2,0) ─────────────┘
//   A refused Acquire that may wait marks the slot's "waited for" byte,
//   counts itself in the header (and as an upgrade from read to write) and
//   retries up to 4000 times; every 50 tries it frees dead slots, so that a
//   killed holder's lock comes free within a fraction of a second. At the
//   end the marks are taken back, granted or not. Release lowers the lock
//   unconditionally, ReleaseIfWaited only while the header counts a waiter.
//   IsOnlySession keeps the header locked on success: nobody else can change
//   anything until ReleaseExclusive.
//
// Errors (EZrvEngine, file name as description): 185 foreign net file, 109
// inconsistent locks or no free slot, 107 no owner id, 3 a file cannot be
// created, 1 cannot be opened, 2 / 3 failed reads / writes, 110 a lock call
// that failed for another reason than a conflict. A refused table lock or
// record lock is a `false` result: the table reports it as 104 ("Table is
// locked by another session") or 105 ("Record is being edited by another
// user").
//
// Only local file systems are supported: network file systems do not give
// open-file-description locks the guarantees this protocol needs.
//
// Thread-safety: none. The table calls its lock file under its own critical
// section (also from the idle scheduler). Two objects on the same
// table, in one process or in two, coordinate through the files alone.
#pragma once

#include "engine/lock/ZrvLockMode.h"
#include "util/qvFileSystemStream.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zarvo {

// --- the net file ----------------------------------------------------------

constexpr uint32_t kNetMagic = 0x834BCF55;
constexpr uint16_t kNetVersion = 5;
constexpr int kNetHeaderSize = 26;
constexpr int kNetSlotSize = 56;
constexpr int kNetSlotWriteSize = 55; // a slot without its liveness byte
constexpr int kNetUserNameLength = 40;
constexpr int kNetHeaderLockBytes = 4;
constexpr uint8_t kNetLive = 255;
constexpr int kMoveEntrySize = 8;

// Header field offsets.
constexpr int kNetOffMagic = 0;
constexpr int kNetOffVersion = 4;
constexpr int kNetOffChangeCounter = 6;
constexpr int kNetOffIndexCount = 14;
constexpr int kNetOffLockState = 16;
constexpr int kNetOffWaiting = 18;
constexpr int kNetOffUpgradeWaiting = 20;
constexpr int kNetOffSlotCount = 22;
constexpr int kNetOffActive = 24;
static_assert(kNetOffActive + 2 == kNetHeaderSize);

// Slot field offsets.
constexpr int kSlotOffOwner = 0;
constexpr int kSlotOffOwner2 = 4;
constexpr int kSlotOffUserName = 8;
constexpr int kSlotOffLockHeld = 49;
constexpr int kSlotOffLockWanted = 50;
constexpr int kSlotOffRecord = 51;
constexpr int kSlotOffLive = 55;
static_assert(kSlotOffUserName + 1 + kNetUserNameLength == kSlotOffLockHeld);
static_assert(kSlotOffRecord + 4 == kSlotOffLive && kSlotOffLive + 1 == kNetSlotSize);
static_assert(kNetSlotWriteSize == kSlotOffLive);

constexpr int64_t NetSlotOffset(int slot) {
  return kNetHeaderSize + int64_t(kNetSlotSize) * slot;
}

struct TZrvNetHeader {
  uint32_t Magic = kNetMagic;
  uint16_t Version = kNetVersion;
  uint64_t ChangeCounter = 0;
  uint16_t IndexCount = 0;
  int16_t LockState = 0;
  int16_t Waiting = 0;
  int16_t UpgradeWaiting = 0;
  uint16_t SlotCount = 0;
  int16_t ActiveSessions = 0;

  bool operator==(const TZrvNetHeader&) const = default;
};

struct TZrvNetSlot {
  uint32_t OwnerId = 0;
  uint32_t OwnerId2 = 0;
  uint8_t UserNameLength = 0; // at most kNetUserNameLength
  char UserName[kNetUserNameLength] = {};
  uint8_t LockHeld = 0;   // a TZrvLockMode as stored (other values count as none)
  uint8_t LockWanted = 0; // the same, while the session waits
  int32_t Record = 0;
  uint8_t Live = 0;

  bool IsTaken() const { return OwnerId != 0 || OwnerId2 != 0; }
  std::string_view Name() const { return {UserName, UserNameLength}; }
  // Cut to 40 characters.
  void SetName(std::string_view name);
};

// 26 bytes.
void EncodeNetHeader(const TZrvNetHeader& header, uint8_t* out);
TZrvNetHeader DecodeNetHeader(const uint8_t* in);
// 56 bytes.
void EncodeNetSlot(const TZrvNetSlot& slot, uint8_t* out);
// Clamps the user name length to 40.
TZrvNetSlot DecodeNetSlot(const uint8_t* in);
// 8 bytes: new number, old number.
void EncodeMoveEntry(int32_t newRecord, int32_t oldRecord, uint8_t* out);

// Companion names of a table file: its extension replaced.
std::string NetFileName(const std::string& tableFileName, bool relationTable);
std::string JournalFileName(const std::string& tableFileName, bool relationTable);

// --- usage ------------------------------------------------------------------

struct TZrvLockUsageSlot {
  std::string UserName; // Windows-1252, at most 40 characters
  uint32_t OwnerId = 0;
  bool Taken = false;
  int Lock = 0; // 1 read, -1 write, 0 none
  int32_t Record = 0;
};

struct TZrvLockUsage {
  int SlotCount = 0;
  int ActiveSessions = 0;
  int LockState = 0;
  int Waiting = 0;
  int UpgradeWaiting = 0;
  uint64_t ChangeCounter = 0;
  std::vector<TZrvLockUsageSlot> Slots; // one per slot, free ones included
};

// What a clean-up found.
struct TZrvDeadSessions {
  int Count = 0;              // slots freed
  bool HeldWriteLock = false; // one of them held the table's write lock
};
// Called with the header locked, after the freed slots and the recounted
// header were written. May call the lock file's operations (they nest);
// CleanUpSessions itself does not run again inside. An exception propagates
// to the caller of the operation that cleaned up. The clean-up inside
// OpenLockFile runs before this session has its slot: operations that need
// an open lock file are not available to the callback there (the table
// checks its redo log at open anyway).
using TZrvDeadSessionsCallback = std::function<void(const TZrvDeadSessions&)>;

// Timing. Table locks are tried TableLockTries times after the first
// refusal, with a pause of PauseMs plus 0..JitterMs ms; a record lock is
// tried again RecordLockRetries times after a pause.
struct TZrvLockTiming {
  int TableLockTries;
  uint32_t PauseMs;
  uint32_t JitterMs;
  int CleanUpEvery; // tries of a waiting table lock between two clean-ups
  int RecordLockRetries;
};

#ifdef ZARVO_STRESS
// The stress build never waits, so tests reach the refusals at once.
inline constexpr TZrvLockTiming kDefaultLockTiming{0, 5, 1, 50, 0};
#else
inline constexpr TZrvLockTiming kDefaultLockTiming{4000, 5, 1, 50, 1};
#endif

// --- the lock file ----------------------------------------------------------

class TZrvLockFile {
public:
  // `ownerId` is the session's connection id (nonzero), `userName` its user
  // name in Windows-1252 (empty: "Conn" and a random number 1..999). The
  // file system must outlive the object.
  TZrvLockFile(TqvFileSystem& fileSystem, uint32_t ownerId, std::string userName,
               uint32_t ownerId2 = 0);
  // Closes the lock file when it is open.
  ~TZrvLockFile();
  TZrvLockFile(const TZrvLockFile&) = delete;
  TZrvLockFile& operator=(const TZrvLockFile&) = delete;

  // Registers this session for the table `tableFileName`: opens (or creates)
  // the net file, frees dead slots, takes a slot and locks its liveness
  // byte, opens (or creates) the journal and starts reading it at its end.
  // Raises kZrvErrInvalidConnectionId, kZrvErrInvalidLockFile (the file is left as it is),
  // kZrvErrNetwork, kZrvErrWrite, kZrvErrCannotOpenFile, kZrvErrRead. On failure nothing stays
  // open.
  void OpenLockFile(const std::string& tableFileName, bool relationTable);
  // Gives up the slot (a held write lock counts as a change), frees dead
  // slots and, when no session is left, deletes the journal and the net
  // file. Never raises: when a step fails, closing the handles still tells
  // the other sessions that this one is gone.
  void CloseLockFile() noexcept;
  bool IsOpen() const { return FSlot >= 0; }

  // The header lock; nested. The outermost LockHeader waits for the lock
  // and reads the header and this session's slot; raises kZrvErrInvalidLockFile when the file
  // no longer holds a valid header, 110 when locking fails.
  void LockHeader();
  void UnlockHeader();

  // Frees the slots of dead sessions and recounts the header; true when
  // dead sessions were found (the callback has run then). Raises kZrvErrNetwork.
  bool CleanUpSessions();

  // Raises the table lock from `held` (0, 1) to `wanted` (1 read, 2 write);
  // true when granted (also when `held` is already enough). With `noWait`
  // a refusal is immediate, otherwise after the retries.
  bool AcquireTableLock(TZrvLockMode held, TZrvLockMode wanted, bool noWait);
  // Lowers the table lock from `held` to `needed` (< held). Ending a write
  // lock raises the change counter and this session's seen counter.
  void ReleaseTableLock(TZrvLockMode held, TZrvLockMode needed);
  // As ReleaseTableLock, but only while another session waits; whether it
  // lowered.
  bool ReleaseIfWaited(TZrvLockMode held, TZrvLockMode needed);
  // The table lock this session holds in its slot: 0, 1, 2.
  TZrvLockMode HeldMode() const { return FHeld; }

  // True when no other session is active; then the header stays locked
  // until ReleaseExclusive (exclusive use of the table). Dead sessions do
  // not count.
  bool IsOnlySession();
  void ReleaseExclusive();
  bool IsExclusive() const { return FExclusive; }

  // Edits `record` (>= 1): false when another session edits it, after one
  // retry and, when that frees dead slots, one more.
  bool LockRecord(int32_t record);
  void UnlockRecord();
  // Every slot editing `oldRecord` now edits `newRecord`.
  void MoveRecordLock(int32_t oldRecord, int32_t newRecord);

  // Whether the change counter moved since this session last saw it; the
  // header's counter and index count are returned either way.
  bool HasChanged(uint64_t& changeCounter, int& indexCount);
  // The table refreshed itself up to `changeCounter`.
  void SetSeenChangeCounter(uint64_t changeCounter) { FSeen = changeCounter; }
  uint64_t SeenChangeCounter() const { return FSeen; }
  void SetIndexCount(int count);

  // The row numbered `oldRecord` is now numbered `newRecord`.
  void AppendMove(int32_t oldRecord, int32_t newRecord);
  // The next entry appended by another session since this one last read;
  // false when there is none.
  bool ReadMove(int32_t& newRecord, int32_t& oldRecord);

  TZrvLockUsage GetUsage();

  void SetDeadSessionsCallback(TZrvDeadSessionsCallback callback) {
    FOnDeadSessions = std::move(callback);
  }
  void SetTiming(const TZrvLockTiming& timing) { FTiming = timing; }

  int SlotIndex() const { return FSlot; }
  const std::string& NetName() const { return FNetName; }
  const std::string& JournalName() const { return FJournalName; }
  const std::string& UserName() const { return FUserName; }

private:
  class THeaderGuard;

  void TakeHeaderLock();
  void DropHeaderLock();
  void OpenNetStream();
  void OpenJournal();
  void TakeSlot();
  void ReadHeader();
  void WriteHeader();
  void ReadOwnSlot();
  void WriteOwnSlot();
  void WriteSlot(int slot, const TZrvNetSlot& value, int length);
  // Reads every slot the header counts (cut to the file) into FSlots.
  void LoadSlots();
  TZrvNetSlot SlotAt(int slot) const;
  bool TryGrant(TZrvLockMode held, TZrvLockMode wanted);
  bool TryLockRecord(int32_t record);
  void Pause();
  void AbandonOpen() noexcept;
  [[noreturn]] void RaiseStream(const TqvFileSystemStream& stream) const;

  TqvFileSystem& FFileSystem;
  uint32_t FOwnerId;
  uint32_t FOwnerId2;
  std::string FUserName;
  std::string FNetName;
  std::string FJournalName;
  TqvFileSystemStream FNet;
  TqvFileSystemStream FJournal;
  TZrvNetHeader FHeader;                   // as last read or written under the header lock
  TZrvNetSlot FOwn;                        // this session's slot
  int FSlot = -1;                          // this session's slot index, -1 when not open
  TZrvLockMode FHeld = TZrvLockMode::None; // table lock held
  uint64_t FSeen = 0;                      // change counter this session has caught up with
  int FHeaderDepth = 0;                    // nesting of LockHeader
  bool FExclusive = false;                 // IsOnlySession granted, header kept locked
  bool FInCleanUp = false;
  int64_t FReadPos = 0;           // journal read position
  std::vector<int64_t> FOwnMoves; // positions of own unread entries
  std::vector<uint8_t> FSlots;    // slot images, reused
  TZrvLockTiming FTiming = kDefaultLockTiming;
  TZrvDeadSessionsCallback FOnDeadSessions;
};

} // namespace zarvo
