/*
 * Coordinates the sessions that share one table through two companion files: a net file (".net",
 * or ".rnt" for relation tables) holding a header and one slot per session, and a move journal
 * (".mov" or ".rmv") of fixed-size record moves. A session owns its slot by holding a one-byte
 * range lock on the slot's liveness byte for as long as it is open. Every read-modify-write of the
 * header or of slots happens under the header byte-range lock, taken through
 * LockHeader/UnlockHeader or THeaderGuard, which first reread FHeader and FOwn from the file.
 * Table locks live in the header's LockState (-1 for one writer, otherwise the reader count).
 * Record locks live in each slot's Record field, and a change counter tells sessions that a writer
 * has finished.
 */
#include "engine/lock/ZrvLockFile.h"

#include "engine/ZrvErrors.h"
#include "util/qvClock.h"
#include "util/qvCodePage.h"
#include "util/qvExceptions.h"

#include <algorithm>
#include <cstring>
#include <random>

namespace zarvo {

namespace {

// The byte a session slot stores for a lock mode.
constexpr uint8_t LockByte(TZrvLockMode mode) {
  // Every LockHeld/LockWanted comparison goes through this function, so the stored byte and the
  // compared byte always agree; a LockWanted of 0 means nothing is wanted.
  return uint8_t(mode);
}

// Both files are opened read-write and deny nobody, so every session can hold them at once;
// exclusion comes only from the byte-range locks.
constexpr uint8_t kShareMode = omReadWrite | omDenyNone; // 0x42
// Rounds of open-lock-compare before an opener gives up: each further round
// needs another session to delete and recreate the file in between.
constexpr int kOpenRounds = 100;

// Little-endian: the bytes 34 12 read as 0x1234; Get32 and the Put helpers follow the same
// low-byte-first order.
uint16_t Get16(const uint8_t* p) {
  return uint16_t(p[0] | (p[1] << 8));
}
uint32_t Get32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
void Put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    p[i] = uint8_t(v >> (8 * i));
}

// Returns a value in 0..limit-1. A limit of 0 gives 0 instead of a modulo by zero, and each thread
// seeds its own generator once.
uint32_t RandomBelow(uint32_t limit) {
  if (limit == 0) return 0;
  thread_local std::minstd_rand generator(std::random_device{}());
  return uint32_t(generator() % limit);
}

// Replaces the extension only when the last dot lies in the final path component: "data/t.db"
// gives "data/t.net", while "dir.x/t" gives "dir.x/t.net".
std::string Companion(const std::string& fileName, const char* extension) {
  const size_t slash = fileName.rfind('/');
  const size_t dot = fileName.rfind('.');
  const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return (hasExtension ? fileName.substr(0, dot) : fileName) + extension;
}

// "a/b/t.net" gives "a/b" with no trailing slash. A name without a slash, or one whose only slash
// is the first character, gives "", and the caller then creates no directory.
std::string DirectoryOf(const std::string& fileName) {
  const size_t slash = fileName.rfind('/');
  return slash == std::string::npos ? std::string() : fileName.substr(0, slash);
}

// Rounds up to the next multiple of kMoveEntrySize: 0 stays 0, and any size from 1 up to one entry
// becomes one entry. A torn final entry is therefore skipped rather than read.
int64_t RoundUpToEntry(int64_t position) {
  return (position + kMoveEntrySize - 1) / kMoveEntrySize * kMoveEntrySize;
}

} // namespace

// --- format ------------------------------------------------------------------

void TZrvNetSlot::SetName(std::string_view name) {
  // The name is cut to kNetUserNameLength bytes, and the rest of the buffer is zeroed so unused
  // bytes never carry an older name.
  UserNameLength = uint8_t(std::min<size_t>(name.size(), kNetUserNameLength));
  std::memset(UserName, 0, sizeof UserName);
  std::memcpy(UserName, name.data(), UserNameLength);
}

// The 64-bit change counter is written as its low word, then its high word. Signed fields are
// stored as 16-bit two's complement, so a LockState of -1 becomes FF FF.
void EncodeNetHeader(const TZrvNetHeader& header, uint8_t* out) {
  Put32(out + kNetOffMagic, header.Magic);
  Put16(out + kNetOffVersion, header.Version);
  Put32(out + kNetOffChangeCounter, uint32_t(header.ChangeCounter));
  Put32(out + kNetOffChangeCounter + 4, uint32_t(header.ChangeCounter >> 32));
  Put16(out + kNetOffIndexCount, header.IndexCount);
  Put16(out + kNetOffLockState, uint16_t(header.LockState));
  Put16(out + kNetOffWaiting, uint16_t(header.Waiting));
  Put16(out + kNetOffUpgradeWaiting, uint16_t(header.UpgradeWaiting));
  Put16(out + kNetOffSlotCount, header.SlotCount);
  Put16(out + kNetOffActive, uint16_t(header.ActiveSessions));
}

// The casts to int16_t turn FF FF back into -1. Magic and version are not checked here; ReadHeader
// does that.
TZrvNetHeader DecodeNetHeader(const uint8_t* in) {
  TZrvNetHeader header;
  header.Magic = Get32(in + kNetOffMagic);
  header.Version = Get16(in + kNetOffVersion);
  header.ChangeCounter = uint64_t(Get32(in + kNetOffChangeCounter)) |
                         (uint64_t(Get32(in + kNetOffChangeCounter + 4)) << 32);
  header.IndexCount = Get16(in + kNetOffIndexCount);
  header.LockState = int16_t(Get16(in + kNetOffLockState));
  header.Waiting = int16_t(Get16(in + kNetOffWaiting));
  header.UpgradeWaiting = int16_t(Get16(in + kNetOffUpgradeWaiting));
  header.SlotCount = Get16(in + kNetOffSlotCount);
  header.ActiveSessions = int16_t(Get16(in + kNetOffActive));
  return header;
}

void EncodeNetSlot(const TZrvNetSlot& slot, uint8_t* out) {
  // The slot is zeroed first so that bytes not covered by a field are always 0 on disk.
  std::memset(out, 0, kNetSlotSize);
  Put32(out + kSlotOffOwner, slot.OwnerId);
  Put32(out + kSlotOffOwner2, slot.OwnerId2);
  const uint8_t length = std::min<uint8_t>(slot.UserNameLength, kNetUserNameLength);
  out[kSlotOffUserName] = length;
  std::memcpy(out + kSlotOffUserName + 1, slot.UserName, length);
  out[kSlotOffLockHeld] = slot.LockHeld;
  out[kSlotOffLockWanted] = slot.LockWanted;
  Put32(out + kSlotOffRecord, uint32_t(slot.Record));
  out[kSlotOffLive] = slot.Live;
}

TZrvNetSlot DecodeNetSlot(const uint8_t* in) {
  TZrvNetSlot slot;
  slot.OwnerId = Get32(in + kSlotOffOwner);
  slot.OwnerId2 = Get32(in + kSlotOffOwner2);
  // Clamping the length byte keeps a damaged slot from making memcpy run past UserName.
  slot.UserNameLength = std::min<uint8_t>(in[kSlotOffUserName], kNetUserNameLength);
  std::memcpy(slot.UserName, in + kSlotOffUserName + 1, slot.UserNameLength);
  slot.LockHeld = in[kSlotOffLockHeld];
  slot.LockWanted = in[kSlotOffLockWanted];
  slot.Record = int32_t(Get32(in + kSlotOffRecord));
  slot.Live = in[kSlotOffLive];
  return slot;
}

// The new record goes first, then the old one, the reverse of AppendMove's argument order;
// ReadMove decodes the same way.
void EncodeMoveEntry(int32_t newRecord, int32_t oldRecord, uint8_t* out) {
  Put32(out, uint32_t(newRecord));
  Put32(out + 4, uint32_t(oldRecord));
}

// For example "t.db" gives "t.net", or "t.rnt" for a relation table; JournalFileName does the same
// with ".mov" / ".rmv".
std::string NetFileName(const std::string& tableFileName, bool relationTable) {
  return Companion(tableFileName, relationTable ? ".rnt" : ".net");
}

std::string JournalFileName(const std::string& tableFileName, bool relationTable) {
  return Companion(tableFileName, relationTable ? ".rmv" : ".mov");
}

// --- header lock guard -------------------------------------------------------

class TZrvLockFile::THeaderGuard {
public:
  // If LockHeader throws, no guard exists and nothing is unlocked; LockHeader has already undone
  // its own work. The destructor releases one nesting level unless Keep was called.
  explicit THeaderGuard(TZrvLockFile& file) : FFile(file) { FFile.LockHeader(); }
  ~THeaderGuard() {
    if (FHeld) FFile.UnlockHeader();
  }
  // Keeps the header locked beyond the guard.
  void Keep() { FHeld = false; }

private:
  TZrvLockFile& FFile;
  bool FHeld = true;
};

// --- the lock file -------------------------------------------------------------

TZrvLockFile::TZrvLockFile(TqvFileSystem& fileSystem, uint32_t ownerId, std::string userName,
                           uint32_t ownerId2)
    : FFileSystem(fileSystem), FOwnerId(ownerId), FOwnerId2(ownerId2),
      FUserName(std::move(userName)), FNet(fileSystem), FJournal(fileSystem) {
  // A missing user name becomes "Conn" plus a number from 1 to 999.
  if (FUserName.empty()) FUserName = "Conn" + std::to_string(1 + RandomBelow(999));
  if (FUserName.size() > size_t(kNetUserNameLength)) FUserName.resize(kNetUserNameLength);
  FNet.SetKeepHandle(true);
  FJournal.SetKeepHandle(true);
}

TZrvLockFile::~TZrvLockFile() {
  CloseLockFile();
}

// Maps the stream's failure status to an engine error raised with the file name; any other status
// is reported as kZrvErrLocking.
void TZrvLockFile::RaiseStream(const TqvFileSystemStream& stream) const {
  int code;
  switch (stream.Status()) {
  case kStreamOpenFailed:
    code = kZrvErrCannotOpenFile;
    break;
  case kStreamShortRead:
    code = kZrvErrRead;
    break;
  case kStreamWriteFailed:
    code = kZrvErrWrite;
    break;
  default:
    code = kZrvErrLocking;
    break;
  }
  ZrvRaiseW(code, Utf8ToWide(stream.FileName()));
}

void TZrvLockFile::Pause() {
  // Waits PauseMs plus a random 0..JitterMs, so sessions that retry together drift apart.
  TqvClock::Pause(FTiming.PauseMs + RandomBelow(FTiming.JitterMs + 1));
}

void TZrvLockFile::TakeHeaderLock() {
  // The header lock is held only for a few transfers (or by a session that
  // uses the table exclusively), so it is waited for without limit.
  while (!FNet.LockRange(true, 0, kNetHeaderLockBytes)) {
    // Only a lock held by someone else is waited out; a closed stream or any other OS error is
    // raised at once.
    if (!FNet.IsOpen() || FFileSystem.GetLastError() != kOsErrLockViolation)
      ZrvRaiseW(kZrvErrLocking, Utf8ToWide(FNetName));
    Pause();
  }
}

void TZrvLockFile::DropHeaderLock() {
  FNet.UnlockRange(true, 0, kNetHeaderLockBytes);
}

// Reentrant. A nested call only counts a level, while the outermost call takes the byte lock and
// rereads the header and the own slot, so the cached FHeader and FOwn reflect other sessions'
// writes before they are changed.
void TZrvLockFile::LockHeader() {
  CheckPrecondition(FNet.IsOpen(), "TZrvLockFile::LockHeader: lock file not open");
  if (FHeaderDepth > 0) {
    ++FHeaderDepth;
    return;
  }
  TakeHeaderLock();
  FHeaderDepth = 1;
  try {
    ReadHeader();
    // FSlot is still -1 while OpenLockFile runs before TakeSlot, so there is no slot to read yet.
    if (FSlot >= 0) ReadOwnSlot();
  } catch (...) {
    FHeaderDepth = 0;
    DropHeaderLock();
    throw;
  }
}

// An unbalanced call at depth 0 does nothing; only the last level drops the byte lock.
void TZrvLockFile::UnlockHeader() {
  if (FHeaderDepth == 0) return;
  if (--FHeaderDepth == 0) DropHeaderLock();
}

void TZrvLockFile::ReadHeader() {
  uint8_t bytes[kNetHeaderSize];
  // A file too short to hold a header is reported as an invalid lock file, not as a read error.
  if (FNet.ReadAt(kNetHeaderSize, bytes, false, 0) != 0) {
    // Shorter than a header: not a net file of ours (any more).
    if (FNet.Status() == kStreamShortRead) ZrvRaiseW(kZrvErrInvalidLockFile, Utf8ToWide(FNetName));
    RaiseStream(FNet);
  }
  const TZrvNetHeader header = DecodeNetHeader(bytes);
  // FHeader is assigned last, so it stays unchanged when the check fails.
  if (header.Magic != kNetMagic || header.Version != kNetVersion)
    ZrvRaiseW(kZrvErrInvalidLockFile, Utf8ToWide(FNetName));
  FHeader = header;
}

void TZrvLockFile::WriteHeader() {
  uint8_t bytes[kNetHeaderSize];
  EncodeNetHeader(FHeader, bytes);
  if (FNet.WritePlainAt(kNetHeaderSize, bytes, 0) != 0) RaiseStream(FNet);
}

void TZrvLockFile::ReadOwnSlot() {
  // Only the first kNetSlotWriteSize bytes are read. The liveness byte is set to kNetLive in the
  // copy regardless, because this session holds its slot.
  uint8_t bytes[kNetSlotSize] = {};
  if (FNet.ReadAt(kNetSlotWriteSize, bytes, false, NetSlotOffset(FSlot)) != 0) RaiseStream(FNet);
  bytes[kSlotOffLive] = kNetLive;
  FOwn = DecodeNetSlot(bytes);
}

void TZrvLockFile::WriteOwnSlot() {
  // Routine updates write only kNetSlotWriteSize bytes; TakeSlot alone writes the whole slot.
  WriteSlot(FSlot, FOwn, kNetSlotWriteSize);
}

void TZrvLockFile::WriteSlot(int slot, const TZrvNetSlot& value, int length) {
  uint8_t bytes[kNetSlotSize];
  EncodeNetSlot(value, bytes);
  if (FNet.WritePlainAt(length, bytes, NetSlotOffset(slot)) != 0) RaiseStream(FNet);
}

void TZrvLockFile::LoadSlots() {
  // SlotCount is cut to the number of whole slots the file holds, so the read never runs past its
  // end. For example, a header plus two and a half slots gives 2. The cut is in memory only, until
  // the header is next written.
  const int64_t size = FNet.GetSize();
  if (size < 0) RaiseStream(FNet);
  const int64_t whole = std::max<int64_t>(0, (size - kNetHeaderSize) / kNetSlotSize);
  if (FHeader.SlotCount > whole) FHeader.SlotCount = uint16_t(whole);
  FSlots.resize(size_t(FHeader.SlotCount) * kNetSlotSize);
  if (!FSlots.empty() &&
      FNet.ReadAt(int64_t(FSlots.size()), FSlots.data(), false, kNetHeaderSize) != 0)
    RaiseStream(FNet);
}

// There is no bounds check. Every caller loops below FHeader.SlotCount after LoadSlots, which
// keeps FSlots that large.
TZrvNetSlot TZrvLockFile::SlotAt(int slot) const {
  return DecodeNetSlot(FSlots.data() + size_t(slot) * kNetSlotSize);
}

// --- open and close ------------------------------------------------------------

void TZrvLockFile::OpenNetStream() {
  // Opens the net file, or creates it with its directory when it is missing. If another session
  // creates it first, the loop opens that file. A sharing violation, which a session deleting the
  // file causes, is waited out. Both kinds of retry share one limit of kOpenRounds.
  for (int round = 0;; ++round) {
    if (FNet.Open(FNetName, kShareMode) == 0) return;
    int32_t error = FFileSystem.GetLastError();
    if (error == kOsErrFileNotFound || error == kOsErrPathNotFound) {
      const std::string directory = DirectoryOf(FNetName);
      // The result is not checked here; a failed CreateNew reports the error.
      if (!directory.empty()) FFileSystem.ForceDirectories(directory);
      if (FNet.CreateNew(FNetName, kShareMode) == 0) return;
      error = FFileSystem.GetLastError();
      // Another session created it first: open that one.
      if (error == kOsErrAlreadyExists && round < kOpenRounds) continue;
      ZrvRaiseW(kZrvErrWrite, Utf8ToWide(FNetName));
    }
    // A session removing the file holds it for a moment.
    if (error == kOsErrSharingViolation && round < kOpenRounds) {
      Pause();
      continue;
    }
    ZrvRaiseW(kZrvErrCannotOpenFile, Utf8ToWide(FNetName));
  }
}

// Works like OpenNetStream but does not create a directory. Reading starts at the journal's
// current end, rounded up to a whole entry, so moves written before this session opened are never
// replayed to it.
void TZrvLockFile::OpenJournal() {
  for (int round = 0;; ++round) {
    if (FJournal.Open(FJournalName, kShareMode) == 0) break;
    const int32_t error = FFileSystem.GetLastError();
    if (error == kOsErrFileNotFound || error == kOsErrPathNotFound) {
      if (FJournal.CreateNew(FJournalName, kShareMode) == 0) break;
      if (FFileSystem.GetLastError() == kOsErrAlreadyExists && round < kOpenRounds) continue;
      ZrvRaiseW(kZrvErrWrite, Utf8ToWide(FJournalName));
    }
    if (error == kOsErrSharingViolation && round < kOpenRounds) {
      Pause();
      continue;
    }
    ZrvRaiseW(kZrvErrCannotOpenFile, Utf8ToWide(FJournalName));
  }
  const int64_t size = FJournal.GetSize();
  if (size < 0) RaiseStream(FJournal);
  FReadPos = RoundUpToEntry(size);
  FOwnMoves.clear();
}

// Takes the first slot that is free and whose liveness byte can be locked; otherwise it appends a
// new slot. The liveness lock is then held until the session closes, and that is what
// CleanUpSessions tests.
void TZrvLockFile::TakeSlot() {
  LoadSlots();
  int slot = -1;
  for (int i = 0; i < FHeader.SlotCount && slot < 0; ++i)
    if (!SlotAt(i).IsTaken() && FNet.LockRange(true, NetSlotOffset(i) + kSlotOffLive, 1)) slot = i;
  // Append; a liveness byte beyond the slots that someone still holds is
  // passed over.
  for (int i = FHeader.SlotCount; slot < 0; ++i) {
    // Stopping at 0xFFFE keeps i + 1 within the 16-bit SlotCount.
    if (i > 0xFFFF - 1) ZrvRaise(kZrvErrNetwork, "net file has no free session slot");
    if (FNet.LockRange(true, NetSlotOffset(i) + kSlotOffLive, 1)) {
      slot = i;
      FHeader.SlotCount = uint16_t(i + 1);
    }
  }
  FSlot = slot;
  FOwn = TZrvNetSlot{};
  FOwn.OwnerId = FOwnerId;
  FOwn.OwnerId2 = FOwnerId2;
  FOwn.SetName(FUserName);
  FOwn.Live = kNetLive;
  // If writing fails, the liveness lock is given back and FSlot reset, so the slot stays free for
  // others.
  try {
    WriteSlot(FSlot, FOwn, kNetSlotSize);
    ++FHeader.ActiveSessions;
    WriteHeader();
  } catch (...) {
    FNet.UnlockRange(true, NetSlotOffset(FSlot) + kSlotOffLive, 1);
    FSlot = -1;
    throw;
  }
}

// The whole sequence runs under the header lock, so two openers never pick the same slot. The
// order is: open, lock, check the handle still names the file, set up or read the header, clear
// dead sessions, take a slot, note the change counter, open the journal, unlock.
void TZrvLockFile::OpenLockFile(const std::string& tableFileName, bool relationTable) {
  CheckPrecondition(!IsOpen() && !FNet.IsOpen(), "TZrvLockFile::OpenLockFile: already open");
  // A session must have at least one nonzero owner id.
  if (FOwnerId == 0 && FOwnerId2 == 0) ZrvRaise(kZrvErrInvalidConnectionId);
  FNetName = NetFileName(tableFileName, relationTable);
  FJournalName = JournalFileName(tableFileName, relationTable);
  try {
    for (int round = 0;; ++round) {
      OpenNetStream();
      TakeHeaderLock();
      FHeaderDepth = 1;
      // IsSameFile gives 1 when the handle still names FNetName, 0 when it does not, and a
      // negative value on error. On 0 the loop closes the handle and opens again, up to
      // kOpenRounds times.
      const int same = FFileSystem.IsSameFile(FNet.Handle(), FNetName);
      if (same == 1) break;
      // The last session deleted this file while we waited for its lock.
      FHeaderDepth = 0;
      DropHeaderLock();
      FNet.Close();
      if (same < 0 || round >= kOpenRounds) ZrvRaiseW(kZrvErrCannotOpenFile, Utf8ToWide(FNetName));
    }
    const int64_t size = FNet.GetSize();
    if (size < 0) RaiseStream(FNet);
    // A file shorter than a header gets a fresh default header.
    if (size < kNetHeaderSize) {
      // New (or left half-made by a creator that died): nobody else can have
      // used a file this short.
      FHeader = TZrvNetHeader{};
      WriteHeader();
    } else {
      ReadHeader();
    }
    CleanUpSessions();
    TakeSlot();
    // HasChanged reports only changes made after this point.
    FSeen = FHeader.ChangeCounter;
    FHeld = TZrvLockMode::None;
    OpenJournal();
    FHeaderDepth = 0;
    DropHeaderLock();
  } catch (...) {
    AbandonOpen();
    throw;
  }
}

// Never throws. Closing both handles gives up the header and liveness locks; the fields are reset
// so IsOpen and the lock state read as closed.
void TZrvLockFile::AbandonOpen() noexcept {
  // Closing the handle gives up the header and liveness locks; a slot that
  // was written already looks dead to the next clean-up.
  FSlot = -1;
  FHeaderDepth = 0;
  FExclusive = false;
  FHeld = TZrvLockMode::None;
  FJournal.Close();
  FNet.Close();
}

// Frees the slot under the header lock and bumps the change counter if this session held the write
// lock. The last session deletes both files. Any failure is swallowed, and AbandonOpen always
// closes the handles.
void TZrvLockFile::CloseLockFile() noexcept {
  if (!IsOpen()) return;
  try {
    THeaderGuard guard(*this);
    FNet.UnlockRange(true, NetSlotOffset(FSlot) + kSlotOffLive, 1);
    // LockState is not adjusted here: the CleanUpSessions call below recounts it from the slots,
    // in which this session's slot is now empty.
    const bool heldWrite = FOwn.LockHeld == LockByte(TZrvLockMode::Write);
    WriteSlot(FSlot, TZrvNetSlot{}, kNetSlotWriteSize);
    FSlot = -1;
    if (FHeader.ActiveSessions > 0) --FHeader.ActiveSessions;
    // Whatever this session wrote must be seen by the next reader.
    if (heldWrite) ++FHeader.ChangeCounter;
    WriteHeader();
    CleanUpSessions();
    // Openers waiting on the header lock notice the deletion through IsSameFile and open the file
    // again.
    if (FHeader.ActiveSessions == 0) {
      FFileSystem.DeleteOpenFile(FJournal.Handle(), FJournalName);
      FFileSystem.DeleteOpenFile(FNet.Handle(), FNetName);
    }
  } catch (...) {
    // Closing the handles below still frees the slot for the others.
  }
  AbandonOpen();
}

// --- sessions ---------------------------------------------------------------------

bool TZrvLockFile::CleanUpSessions() {
  // A call made from inside a clean-up, for example through FOnDeadSessions, returns false at
  // once. TReset clears the flag on every exit, including exceptions, before the guard unlocks.
  if (FInCleanUp) return false;
  THeaderGuard guard(*this);
  FInCleanUp = true;
  struct TReset {
    bool& Flag;
    ~TReset() { Flag = false; }
  } reset{FInCleanUp};

  const TZrvNetHeader before = FHeader;
  LoadSlots();
  TZrvDeadSessions dead;
  int active = 0, readers = 0, writers = 0, waiting = 0, upgrades = 0;
  for (int i = 0; i < FHeader.SlotCount; ++i) {
    const TZrvNetSlot slot = SlotAt(i);
    if (!slot.IsTaken()) continue;
    // If another slot's liveness byte can be locked, its owner no longer holds it, so the session
    // is dead. The lock is let go at once and the whole slot is zeroed. The own slot is skipped
    // because this session holds that byte itself.
    if (i != FSlot && FNet.LockRange(true, NetSlotOffset(i) + kSlotOffLive, 1)) {
      FNet.UnlockRange(true, NetSlotOffset(i) + kSlotOffLive, 1);
      static const uint8_t kZeros[kNetSlotSize] = {};
      if (FNet.WritePlainAt(kNetSlotSize, kZeros, NetSlotOffset(i)) != 0) RaiseStream(FNet);
      ++dead.Count;
      if (slot.LockHeld == LockByte(TZrvLockMode::Write)) dead.HeldWriteLock = true;
      continue;
    }
    ++active;
    const uint8_t read = LockByte(TZrvLockMode::Read), write = LockByte(TZrvLockMode::Write);
    if (slot.LockHeld == read) ++readers;
    if (slot.LockHeld == write) ++writers;
    if (slot.LockWanted == read || slot.LockWanted == write) ++waiting;
    if (slot.LockWanted == write && slot.LockHeld == read) ++upgrades;
  }
  // This raises before any header field is recounted; the slots of dead sessions found so far are
  // already zeroed on disk.
  if (writers > 1 || (writers == 1 && readers > 0))
    ZrvRaise(kZrvErrNetwork, "net file contains read and write locks");
  // The header is rebuilt from the live slots alone. For example, two readers and one upgrade
  // waiter give LockState 2, Waiting 1 and UpgradeWaiting 1.
  FHeader.ActiveSessions = int16_t(std::min(active, 0x7FFF));
  FHeader.LockState = int16_t(writers ? -1 : std::min(readers, 0x7FFF));
  FHeader.Waiting = int16_t(std::min(waiting, 0x7FFF));
  FHeader.UpgradeWaiting = int16_t(std::min(upgrades, 0x7FFF));
  // A session that died while writing may have changed the table's files.
  if (dead.HeldWriteLock) ++FHeader.ChangeCounter;
  // The comparison is against the copy taken before LoadSlots, so a SlotCount cut by LoadSlots is
  // written as well.
  if (FHeader != before) WriteHeader();
  if (dead.Count > 0 && FOnDeadSessions) FOnDeadSessions(dead);
  // Returns true when a dead session was freed; callers then retry once, because that session may
  // have held what they wait for.
  return dead.Count > 0;
}

// --- table locks -------------------------------------------------------------------

bool TZrvLockFile::TryGrant(TZrvLockMode held, TZrvLockMode wanted) {
  // A read is granted unless a writer holds the table. A write is granted at state 0, or at state
  // 1 when the caller is that one reader upgrading. With two readers, an upgrade is refused. Only
  // memory changes here; callers write the slot and header.
  const int16_t state = FHeader.LockState;
  bool granted;
  if (wanted == TZrvLockMode::Read)
    granted = state != -1;
  else
    granted = held == TZrvLockMode::Read ? state == 1 : state == 0;
  if (!granted) return false;
  FHeader.LockState =
      wanted == TZrvLockMode::Read ? int16_t(std::min(state + 1, 0x7FFF)) : int16_t(-1);
  FOwn.LockHeld = LockByte(wanted);
  return true;
}

bool TZrvLockFile::AcquireTableLock(TZrvLockMode held, TZrvLockMode wanted, bool noWait) {
  CheckPrecondition(IsOpen() && held <= TZrvLockMode::Write && wanted != TZrvLockMode::None &&
                        wanted <= TZrvLockMode::Write,
                    "TZrvLockFile::AcquireTableLock: invalid arguments");
  // A caller that already holds at least the wanted mode gets true without touching the file.
  if (held >= wanted) return true;
  THeaderGuard guard(*this);
  if (TryGrant(held, wanted)) {
    WriteOwnSlot();
    WriteHeader();
    FHeld = wanted;
    return true;
  }
  if (noWait) return false;

  const bool upgrade = held == TZrvLockMode::Read && wanted == TZrvLockMode::Write;
  // The wanted mark and the Waiting counts are written before waiting, so holders see them through
  // ReleaseIfWaited.
  FOwn.LockWanted = LockByte(wanted);
  ++FHeader.Waiting;
  if (upgrade) ++FHeader.UpgradeWaiting;
  WriteOwnSlot();
  WriteHeader();
  bool granted = false;
  try {
    // Each attempt gives up the header lock, so the holder can release, then rereads the header
    // before trying again.
    for (int attempt = 1; attempt <= FTiming.TableLockTries && !granted; ++attempt) {
      UnlockHeader();
      Pause();
      LockHeader();
      // Dead sessions are cleared every CleanUpEvery attempts; 0 turns this off.
      if (FTiming.CleanUpEvery > 0 && attempt % FTiming.CleanUpEvery == 0) CleanUpSessions();
      granted = TryGrant(held, wanted);
    }
    if (!granted && CleanUpSessions()) granted = TryGrant(held, wanted);
  } catch (...) {
    // Take the marks back if the file still answers; a clean-up recounts
    // the header from the slots anyway.
    try {
      FOwn.LockWanted = 0;
      WriteOwnSlot();
    } catch (...) {
    }
    throw;
  }
  // The wait marks are removed whether or not the lock was granted; FHeld changes only on success.
  FOwn.LockWanted = 0;
  if (FHeader.Waiting > 0) --FHeader.Waiting;
  if (upgrade && FHeader.UpgradeWaiting > 0) --FHeader.UpgradeWaiting;
  WriteOwnSlot();
  WriteHeader();
  if (granted) FHeld = wanted;
  return granted;
}

// Steps down from held to needed. Releasing a write bumps the change counter so other sessions see
// the writer's changes, and FSeen follows so this session does not. For example, going from write
// to read takes the state from -1 to 0, then to 1.
void TZrvLockFile::ReleaseTableLock(TZrvLockMode held, TZrvLockMode needed) {
  CheckPrecondition(IsOpen() && held <= TZrvLockMode::Write,
                    "TZrvLockFile::ReleaseTableLock: invalid arguments");
  if (needed >= held) return;
  THeaderGuard guard(*this);
  if (held == TZrvLockMode::Read) {
    if (FHeader.LockState > 0) --FHeader.LockState;
  } else {
    FHeader.LockState = 0;
    ++FHeader.ChangeCounter;
    FSeen = FHeader.ChangeCounter;
  }
  if (needed == TZrvLockMode::Read)
    FHeader.LockState = int16_t(std::min(FHeader.LockState + 1, 0x7FFF));
  FOwn.LockHeld = LockByte(needed);
  WriteOwnSlot();
  WriteHeader();
  FHeld = needed;
}

// Releases only when some session is waiting. The nested header lock makes ReleaseTableLock's
// guard count only another level.
bool TZrvLockFile::ReleaseIfWaited(TZrvLockMode held, TZrvLockMode needed) {
  if (needed >= held) return false;
  THeaderGuard guard(*this);
  if (FHeader.Waiting <= 0) return false;
  ReleaseTableLock(held, needed);
  return true;
}

// When this is the only active session, after clearing dead ones if needed, the header lock is
// kept past the return. Every other session's header operation then waits until ReleaseExclusive.
bool TZrvLockFile::IsOnlySession() {
  CheckPrecondition(IsOpen() && !FExclusive, "TZrvLockFile::IsOnlySession: not open or exclusive");
  THeaderGuard guard(*this);
  if (FHeader.ActiveSessions != 1) CleanUpSessions();
  if (FHeader.ActiveSessions != 1) return false;
  guard.Keep();
  FExclusive = true;
  return true;
}

void TZrvLockFile::ReleaseExclusive() {
  if (!FExclusive) return;
  FExclusive = false;
  UnlockHeader();
}

// --- record locks --------------------------------------------------------------------

bool TZrvLockFile::TryLockRecord(int32_t record) {
  // Checks all other taken slots for the same record under the header lock. A session holds at
  // most one record lock, and taking a new one replaces the previous.
  THeaderGuard guard(*this);
  LoadSlots();
  for (int i = 0; i < FHeader.SlotCount; ++i) {
    if (i == FSlot) continue;
    const TZrvNetSlot slot = SlotAt(i);
    if (slot.IsTaken() && slot.Record == record) return false;
  }
  FOwn.Record = record;
  WriteOwnSlot();
  return true;
}

bool TZrvLockFile::LockRecord(int32_t record) {
  // Record 0 means no lock (see UnlockRecord), so only numbers from 1 are accepted.
  CheckPrecondition(IsOpen() && record >= 1, "TZrvLockFile::LockRecord: invalid arguments");
  if (TryLockRecord(record)) return true;
  for (int retry = 0; retry < FTiming.RecordLockRetries; ++retry) {
    Pause();
    if (TryLockRecord(record)) return true;
  }
  // After the retries, clearing a dead holder gives one last chance.
  return CleanUpSessions() && TryLockRecord(record);
}

void TZrvLockFile::UnlockRecord() {
  CheckPrecondition(IsOpen(), "TZrvLockFile::UnlockRecord: not open");
  THeaderGuard guard(*this);
  if (FOwn.Record == 0) return;
  FOwn.Record = 0;
  WriteOwnSlot();
}

// Moves every session's lock on oldRecord, including this session's own, to newRecord. The own
// slot comes from FOwn, freshly read by LockHeader, so the cached copy stays in step.
void TZrvLockFile::MoveRecordLock(int32_t oldRecord, int32_t newRecord) {
  CheckPrecondition(IsOpen(), "TZrvLockFile::MoveRecordLock: not open");
  if (oldRecord < 1 || oldRecord == newRecord) return;
  THeaderGuard guard(*this);
  LoadSlots();
  for (int i = 0; i < FHeader.SlotCount; ++i) {
    TZrvNetSlot slot = i == FSlot ? FOwn : SlotAt(i);
    if (!slot.IsTaken() || slot.Record != oldRecord) continue;
    slot.Record = newRecord;
    if (i == FSlot) {
      FOwn = slot;
      WriteOwnSlot();
    } else {
      WriteSlot(i, slot, kNetSlotWriteSize);
    }
  }
}

// --- changes and moves ------------------------------------------------------------------

bool TZrvLockFile::HasChanged(uint64_t& changeCounter, int& indexCount) {
  // Does not update FSeen; only opening and releasing a write lock do that.
  CheckPrecondition(IsOpen(), "TZrvLockFile::HasChanged: not open");
  THeaderGuard guard(*this);
  changeCounter = FHeader.ChangeCounter;
  indexCount = FHeader.IndexCount;
  return FHeader.ChangeCounter != FSeen;
}

void TZrvLockFile::SetIndexCount(int count) {
  CheckPrecondition(IsOpen(), "TZrvLockFile::SetIndexCount: not open");
  THeaderGuard guard(*this);
  // Clamped to 16 bits, so -3 becomes 0 and 70000 becomes 65535. The header is written only when
  // the value changes.
  const uint16_t value = uint16_t(std::clamp(count, 0, 0xFFFF));
  if (FHeader.IndexCount == value) return;
  FHeader.IndexCount = value;
  WriteHeader();
}

// Appends are serialised by the header lock, and each goes to the end rounded up to a whole entry.
// If this session's read position is exactly at that spot, it steps past its own entry; otherwise
// the position is remembered so ReadMove skips it later.
void TZrvLockFile::AppendMove(int32_t oldRecord, int32_t newRecord) {
  CheckPrecondition(IsOpen(), "TZrvLockFile::AppendMove: not open");
  THeaderGuard guard(*this);
  const int64_t size = FJournal.GetSize();
  if (size < 0) RaiseStream(FJournal);
  const int64_t position = RoundUpToEntry(size);
  uint8_t entry[kMoveEntrySize];
  EncodeMoveEntry(newRecord, oldRecord, entry);
  if (FJournal.WritePlainAt(kMoveEntrySize, entry, position) != 0) RaiseStream(FJournal);
  if (FReadPos == position)
    FReadPos = position + kMoveEntrySize;
  else
    FOwnMoves.push_back(position);
}

// Returns the next move written by another session, in file order, or false when no whole entry
// remains. A failed read restores FReadPos, so that entry is tried again next time.
bool TZrvLockFile::ReadMove(int32_t& newRecord, int32_t& oldRecord) {
  CheckPrecondition(IsOpen(), "TZrvLockFile::ReadMove: not open");
  const int64_t size = FJournal.GetSize();
  if (size < 0) RaiseStream(FJournal);
  while (FReadPos + kMoveEntrySize <= size) {
    const int64_t position = FReadPos;
    FReadPos += kMoveEntrySize;
    const auto own = std::find(FOwnMoves.begin(), FOwnMoves.end(), position);
    if (own != FOwnMoves.end()) {
      FOwnMoves.erase(own);
      continue;
    }
    uint8_t entry[kMoveEntrySize];
    if (FJournal.ReadAt(kMoveEntrySize, entry, false, position) != 0) {
      FReadPos = position;
      RaiseStream(FJournal);
    }
    newRecord = int32_t(Get32(entry));
    oldRecord = int32_t(Get32(entry + 4));
    return true;
  }
  return false;
}

// --- usage ----------------------------------------------------------------------------------

TZrvLockUsage TZrvLockFile::GetUsage() {
  CheckPrecondition(IsOpen(), "TZrvLockFile::GetUsage: not open");
  THeaderGuard guard(*this);
  LoadSlots();
  TZrvLockUsage usage;
  usage.SlotCount = FHeader.SlotCount;
  usage.ActiveSessions = FHeader.ActiveSessions;
  usage.LockState = FHeader.LockState;
  usage.Waiting = FHeader.Waiting;
  usage.UpgradeWaiting = FHeader.UpgradeWaiting;
  usage.ChangeCounter = FHeader.ChangeCounter;
  usage.Slots.reserve(FHeader.SlotCount);
  for (int i = 0; i < FHeader.SlotCount; ++i) {
    const TZrvNetSlot slot = SlotAt(i);
    TZrvLockUsageSlot entry;
    entry.UserName = std::string(slot.Name());
    entry.OwnerId = slot.OwnerId;
    entry.Taken = slot.IsTaken();
    entry.Lock = slot.LockHeld == LockByte(TZrvLockMode::Read)    ? 1
                 : slot.LockHeld == LockByte(TZrvLockMode::Write) ? -1
                                                                  : 0;
    entry.Record = slot.Record > 0 ? slot.Record : 0;
    usage.Slots.push_back(std::move(entry));
  }
  return usage;
}

} // namespace zarvo
