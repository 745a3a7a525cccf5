/*
 * Keeps one index of a relation as a B-tree of fixed-length key images, each a record number
 * followed by the key parts. The definition comes from SetDefinition for a new index, or from the
 * header stored in the tree's user area, read when the file is lazily opened. Once the tree is
 * open or created, InstallCompare gives it Less, which orders by parts and then by record number.
 * Every keyed call goes through Operate, which opens, locks, runs the tree operation, maps its
 * status, takes back a failed change and unlocks. The distinct flag and entry count are kept in
 * memory and written back in the header on flush and close.
 */
#include "engine/index/ZrvIndexFile.h"

#include "engine/ZrvCalculation.h"
#include "engine/ZrvDateTime.h"
#include "engine/ZrvErrors.h"
#include "engine/ZrvTypes.h"
#include "engine/ZrvVariant.h"
#include "engine/index/ZrvIntegerKey.h"
#include "storage/ZrvClientStorage.h"
#include "util/qvCodePage.h"
#include "util/qvExceptions.h"
#include "util/qvMemory.h"

#include <algorithm>
#include <cstring>

namespace zarvo {
namespace {

// The largest index header: 256 entries.
constexpr int kMaxHeaderSize = zrv_index_v5::ColumnHeaderSize(kZrvIndexMaxEntries);
// The single stack area in ReadIndexHeader is kMaxHeaderSize bytes, so it must also hold an
// expression header with the longest allowed text.
static_assert(kMaxHeaderSize >= zrv_index_v5::ExpressionHeaderSize(kZrvIndexMaxExpressionText));

// Four little-endian bytes at the start of the key: 258 becomes 02 01 00 00, and a negative number
// keeps its two's-complement bits through the unsigned cast.
void StoreRecordNumber(uint8_t* key, int32_t recordNumber) {
  const uint32_t n = uint32_t(recordNumber);
  for (int i = 0; i < 4; ++i)
    key[i] = uint8_t(n >> (8 * i));
}

// The value is widened to 64 bits before shifting, so shifts up to 56 are defined for every T of
// at most 8 bytes; only the low sizeof(T) bytes are stored.
template <class T> void StoreLittle(uint8_t* p, T value) {
  for (size_t i = 0; i < sizeof(T); ++i)
    p[i] = uint8_t(uint64_t(value) >> (8 * i));
}

} // namespace

// Seven variant kinds have an index kind; every other kind, including null, maps to 0.
int IndexKindOfValue(int valueKind) noexcept {
  switch (valueKind) {
  case vkText:
    return KindCode(TZrvColumnKind::String);
  case vkInteger:
    return KindCode(TZrvColumnKind::LargeInt);
  case vkFloat:
    return KindCode(TZrvColumnKind::Float);
  case vkDate:
    return KindCode(TZrvColumnKind::Date);
  case vkTime:
    return KindCode(TZrvColumnKind::Time);
  case vkTimeStamp:
    return KindCode(TZrvColumnKind::DateTime);
  case vkBoolean:
    return KindCode(TZrvColumnKind::Boolean);
  default:
    return 0;
  }
}

// The level is clamped to 1..5, so relation level 7 gives 5 and 0 gives 1. It becomes the tree's
// format version before any create or open, so both use that generation.
TZrvIndexFile::TZrvIndexFile(TZrvRelation& relation, std::unique_ptr<TZrvClientStorage> storage,
                             std::string indexName, std::string fileName)
    : FRelation(relation), FTree(std::make_unique<TZrvBTree>(std::move(storage))),
      FIndexName(std::move(indexName)), FFileName(std::move(fileName)),
      FLevel(std::clamp(relation.GetLevel(), 1, 5)), FCollation(&NationalCollation()) {
  FTree->SetFormatVersion(uint16_t(FLevel));
}

TZrvIndexFile::~TZrvIndexFile() {
  CloseIndexFile();
}

// --- set-up ----------------------------------------------------------------------------

void TZrvIndexFile::SetDefinition(const TZrvIndexDefinition& definition, bool unique,
                                  bool primary) {
  // Both checks run before any member changes, so a rejected definition leaves the previous one in
  // place.
  CheckIndexLimits(definition, FLevel, unique || primary);
  CheckIndexDefinition(definition, FRelation, FIndexName);
  TZrvIndexDescription description;
  // An expression index has exactly one part, whose width is the entry's length and whose kind is
  // the entry's declared kind; an unknown kind is rejected.
  if (definition.IsExpression()) {
    const TZrvIndexEntry& e = definition.Entries[0];
    const std::optional<TZrvColumnKind> kind = IndexEntryKind(e.Kind);
    if (!kind) ZrvRaise(kZrvErrInvalidIndexSpec, FIndexName);
    description.Parts.push_back({0, e.Length, *kind, false, false});
  } else if (!definition.ToDescription(FRelation, description)) {
    ZrvRaise(kZrvErrInvalidIndexSpec, FIndexName);
  }
  FDefinition = definition;
  FDescription = std::move(description);
  // ClassifyKey reads FDescription, so it must follow the assignment above.
  ClassifyKey();
  FUnique = unique || primary;
  FPrimary = primary;
  FItemLength = definition.ItemLength();
  FHaveDefinition = true;
  // Dropping the compiled calculation makes the next expression key compile the new definition's
  // text.
  FCalculation.reset();
  PrepareBuffers();
}

void TZrvIndexFile::SetCallbacks(TLockCallback lock, TUnlockCallback unlock, TErrorCallback error) {
  FLock = std::move(lock);
  FUnlock = std::move(unlock);
  FError = std::move(error);
}

void TZrvIndexFile::SetOpenMode(bool readOnly, bool exclusive) {
  FReadOnly = readOnly;
  FExclusive = exclusive;
}

void TZrvIndexFile::PrepareBuffers() {
  // At least 4 bytes, so a record number fits even before the item length is known. Key buffers
  // never used stay empty and are not allocated here.
  FWork.assign(size_t(std::max(FItemLength, 4)), 0);
  for (auto& buffer : FKeyBuffers)
    if (!buffer.empty()) buffer.assign(FWork.size(), 0);
}

uint8_t* TZrvIndexFile::KeyBuffer(int i) {
  CheckPrecondition(i >= 0 && i < kKeyBuffers, "TZrvIndexFile::KeyBuffer: no such buffer");
  std::vector<uint8_t>& buffer = FKeyBuffers[size_t(i)];
  // Resizing zeroes the buffer; a buffer already of the right size keeps its contents between
  // calls.
  if (buffer.size() != FWork.size()) buffer.assign(FWork.size(), 0);
  return buffer.data();
}

// Reading the definition of an attached index is opening it: the object's
// observable state (an index of a definition) does not change.
const TZrvIndexDescription* TZrvIndexFile::KeyDescription() const {
  // The lazy open is not retried for a damaged index, which then yields null.
  if (!FHaveDefinition && !FDamaged) const_cast<TZrvIndexFile*>(this)->OpenIndexFile();
  return FHaveDefinition ? &FDescription : nullptr;
}

int TZrvIndexFile::UnavailableError() const {
  // When no open failure was recorded, the index counts as corrupt.
  return FOpenError != 0 ? int(FOpenError) : int(kZrvErrIndexCorrupt);
}

int32_t TZrvIndexFile::ItemLength() const {
  if (!FHaveDefinition && !FDamaged) const_cast<TZrvIndexFile*>(this)->OpenIndexFile();
  return FItemLength;
}

// --- ordering ----------------------------------------------------------------------------

int TZrvIndexFile::CompareParts(const uint8_t* a, const uint8_t* b, size_t parts) const {
  // Parts follow the record number back to back, so with widths 5 and 8 the second part starts at
  // kZrvIndexRecordNumberSize + 5.
  size_t at = kZrvIndexRecordNumberSize;
  const TZrvIndexPart* part = FDescription.Parts.data();
  for (size_t i = 0; i < parts; ++i, ++part) {
    const int c = CompareStoredValues(part->Kind, a + at, b + at, size_t(part->Width),
                                      part->NullByte, FLevel, *FCollation);
    // The first differing part decides; a descending part flips the sign.
    if (c != 0) return part->Descending ? -c : c;
    at += size_t(part->Width);
  }
  return 0;
}

// Only one ascending part of the listed kinds qualifies, 4 bytes wide, or 5 when it carries a null
// byte.
void TZrvIndexFile::ClassifyKey() noexcept {
  FIntegerKey = false;
  FIntegerKeyNull = false;
  if (FDescription.Parts.size() != 1) return;
  const TZrvIndexPart& part = FDescription.Parts[0];
  switch (part.Kind) {
  case TZrvColumnKind::Date:
  case TZrvColumnKind::AutoInc:
  case TZrvColumnKind::Link:
  case TZrvColumnKind::Integer:
  case TZrvColumnKind::LinkedRecordNumber:
    break;
  default:
    return;
  }
  if (part.Descending || part.Width != (part.NullByte ? 5 : 4)) return;
  FIntegerKey = true;
  FIntegerKeyNull = part.NullByte;
}

// Used as the tree's ordering. Equal parts fall back to the record number, so no two entries tie.
// The distinct flag is cleared only when all parts were compared, so a prefix seek never changes
// it.
bool TZrvIndexFile::Less(void* self, const uint8_t* a, const uint8_t* b, uint8_t& distinct, void*) {
  const TZrvIndexFile& index = *static_cast<const TZrvIndexFile*>(self);
  if (index.FIntegerKey) // one part: the compared parts are all parts
    return ZrvIntegerKeyLess(a, b, index.FIntegerKeyNull, index.FLevel, distinct);
  const size_t all = index.FDescription.Parts.size();
  // FComparedParts is nonzero only during SeekKey.
  const size_t parts = index.FComparedParts != 0 ? index.FComparedParts : all;
  if (const int c = index.CompareParts(a, b, parts)) return c < 0;
  if (parts == all) distinct = 0;
  return KeyRecordNumber(a) < KeyRecordNumber(b);
}

bool TZrvIndexFile::SameParts(const uint8_t* a, const uint8_t* b) const {
  return CompareParts(a, b, FDescription.Parts.size()) == 0;
}

void TZrvIndexFile::InstallCompare() {
  // The tree keeps this object's address as the self argument of Less, which is one reason copying
  // is deleted.
  FTree->SetCompare(nullptr, &TZrvIndexFile::Less, this);
  // The tree compares integer keys inline, in the order Less gives them.
  if (FIntegerKey) FTree->SetIntegerKeys(FIntegerKeyNull, FLevel);
}

// --- header ------------------------------------------------------------------------------

TZrvIndexHeader TZrvIndexFile::CurrentHeader() const {
  // The item length is narrowed to 16 bits for the header.
  TZrvIndexHeader header;
  header.Definition = FDefinition;
  header.Unique = FUnique;
  header.Distinct = FDistinct;
  header.EntryCount = FEntryCount;
  header.ItemLength = uint16_t(FItemLength);
  return header;
}

// Trees of levels 1-3 keep no user word: their header is always 57 bytes.
int TZrvIndexFile::HeaderLength() const {
  // From level 4 the header length is the tree's user word.
  return FLevel >= 4 ? int(FTree->UserWord()) : kZrvIndexHeaderSizeV3;
}

bool TZrvIndexFile::WriteIndexHeader() {
  const std::vector<uint8_t> area = EncodeIndexHeader(CurrentHeader(), FLevel);
  // Writes nothing when the encoded header would not exactly fill the area the tree reserved.
  if (int(area.size()) != HeaderLength()) return false;
  return FTree->WriteUserData(0, area.data(), int32_t(area.size()));
}

bool TZrvIndexFile::ReadIndexHeader() {
  const int length = HeaderLength();
  // Keeps the read within the fixed stack area.
  if (length < 1 || length > kMaxHeaderSize) return false;
  uint8_t area[kMaxHeaderSize];
  if (!FTree->ReadUserData(0, area, length)) return false;
  TZrvIndexHeader header;
  if (!DecodeIndexHeader({area, size_t(length)}, FLevel, header)) return false;
  // A header whose key length differs from the tree's cannot describe this tree.
  if (header.ItemLength != FTree->KeyLength()) return false;
  // The tree generation must be the one of the table level.
  if ((FTree->FormatVersion() >= 4) != (FLevel >= 4)) return false;
  TZrvIndexDescription description;
  if (header.Definition.IsExpression()) {
    const TZrvIndexEntry& e = header.Definition.Entries[0];
    const std::optional<TZrvColumnKind> kind = IndexEntryKind(e.Kind);
    if (!kind) return false;
    description.Parts.push_back({0, e.Length, *kind, false, false});
  } else if (!header.Definition.ToDescription(FRelation, description)) {
    return false;
  }
  // When the definition is already known, the table's uniqueness setting overrides the stored
  // flag.
  if (FHaveDefinition) {
    // An index the table defines (system indexes, or one already read) must
    // still be the same.
    if (!(header.Definition == FDefinition)) return false;
    header.Unique = FUnique;
  }
  FDefinition = header.Definition;
  FDescription = std::move(description);
  ClassifyKey();
  FHaveDefinition = true;
  FUnique = FUnique || header.Unique;
  FDistinct = header.Distinct;
  FEntryCount = header.EntryCount;
  // Buffers are reallocated only when the stored key length differs from the one in use.
  if (FItemLength != header.ItemLength) {
    FItemLength = header.ItemLength;
    PrepareBuffers();
  }
  return true;
}

// --- the file ----------------------------------------------------------------------------

void TZrvIndexFile::CreateIndexFile(int32_t pageSize, int64_t expectedKeys) {
  CheckPrecondition(FHaveDefinition, "TZrvIndexFile::CreateIndexFile: no definition");
  if (FTree->IsOpen()) FTree->Close();
  FOpen = false;
  // A page size of zero or less lets the tree choose one from the key length and the expected key
  // count.
  if (pageSize <= 0) pageSize = FTree->ChoosePageSize(FItemLength, expectedKeys);
  const std::vector<uint8_t> area = EncodeIndexHeader(CurrentHeader(), FLevel);
  // The user area is reserved at the encoded header's size, which WriteIndexHeader later checks.
  const int16_t status = FTree->CreateTree(FFileName, pageSize, uint16_t(area.size()), FItemLength);
  if (status != kZrvBTreeOk)
    ZrvRaise(status == kZrvBTreeBadPageSize ? kZrvErrInvalidIndexSpec : 3, FFileName);
  FOpen = true;
  FDamaged = false;
  // A fresh tree is empty and distinct. The ordering is installed before the header is written.
  FDistinct = true;
  FEntryCount = 0;
  InstallCompare();
  if (!WriteIndexHeader()) {
    // On a failed header write the tree is closed, so the index is left unopened.
    FTree->Close();
    FOpen = false;
    ZrvRaise(kZrvErrInvalidIndexSpec, FFileName);
  }
}

int16_t TZrvIndexFile::OpenIndexFile() {
  // Already open: nothing to do. Damaged: the stored failure is returned without another attempt.
  if (FOpen) return 0;
  if (FDamaged) return int16_t(-UnavailableError());
  if (FLock)
    if (const int16_t locked = FLock(false)) return locked < 0 ? locked : int16_t(-locked);
  const int16_t opened = FTree->OpenTree(FFileName, FReadOnly, FExclusive);
  // The lock covers only the tree open, not the header read.
  if (FUnlock) FUnlock(false);
  bool ok = opened == kZrvBTreeOk;
  FOpenError = 0;
  // Failures are not reported; they are remembered in FOpenError for UnavailableError and the
  // callers.
  if (!ok) {
    // A file that is there but holds no tree is damaged.
    FOpenError = FTree->Storage().FileSystem().FileExists(FFileName) ? kZrvErrIndexCorrupt
                                                                     : kZrvErrIndexFileOpen;
  } else if (!ReadIndexHeader()) {
    FTree->Close();
    FOpenError = kZrvErrIndexCorrupt;
    ok = false;
  }
  if (!ok) {
    FDamaged = true;
    return int16_t(-FOpenError);
  }
  FOpen = true;
  InstallCompare();
  return 0;
}

int16_t TZrvIndexFile::CloseIndexFile() noexcept {
  for (auto& buffer : FKeyBuffers)
    std::vector<uint8_t>().swap(buffer);
  FCalculation.reset();
  if (!FTree->IsOpen()) {
    // A tree that failed to reread its header may still hold the file.
    if (FTree->Storage().IsOpen()) FTree->Close();
    FOpen = false;
    return 0;
  }
  int16_t status = kZrvBTreeOk;
  // The header and a flush are written only for an open, writable, undamaged index. The first
  // failing status is kept, and the tree is closed in every case.
  if (FOpen && !FReadOnly && !FDamaged) {
    if (!WriteIndexHeader()) status = kZrvBTreeWriteError;
    if (const int16_t flushed = FTree->Flush(); status == kZrvBTreeOk) status = flushed;
  }
  if (const int16_t closed = FTree->Close(); status == kZrvBTreeOk) status = closed;
  FOpen = false;
  if (status == kZrvBTreeOk) return 0;
  // The error callback hears of a close failure once, under the file name.
  if (FError && !FQuiet) FError(kZrvErrClose, FFileName);
  return -kZrvErrClose;
}

int16_t TZrvIndexFile::FlushIndexFile(bool writeHeader) {
  if (!FOpen || FReadOnly || FDamaged) return 0;
  // The tree is flushed even when the header write failed; either failure gives -90.
  bool ok = !writeHeader || WriteIndexHeader();
  ok = FTree->Flush() == kZrvBTreeOk && ok;
  if (ok) return 0;
  return Report(-kZrvErrIndexWrite);
}

int16_t TZrvIndexFile::ReleaseCache() {
  return FlushIndexFile(true);
}

int16_t TZrvIndexFile::RefreshIndexFile() {
  if (!FOpen) return 0;
  // If either header cannot be reread, the index is marked damaged.
  if (FTree->ReadHeader() == kZrvBTreeOk && ReadIndexHeader()) return 0;
  FDamaged = true;
  return Report(-kZrvErrIndexCorrupt);
}

void TZrvIndexFile::ClearIndex() {
  if (!FOpen)
    if (const int16_t opened = OpenIndexFile(); opened < 0) ZrvRaise(-opened, FIndexName);
  if (FTree->Clear() != kZrvBTreeOk) ZrvRaise(kZrvErrIndexWrite, FIndexName);
  // An empty tree is whole again, whatever the old one was.
  FDamaged = false;
  FDistinct = true;
  FEntryCount = 0;
  if (!WriteIndexHeader()) ZrvRaise(kZrvErrIndexWrite, FIndexName);
}

void TZrvIndexFile::DiscardChanges() noexcept {
  if (!FTree->IsOpen()) return;
  // If the tree cannot drop its changes, its state is unknown, so the index is marked damaged.
  if (FTree->DiscardChanges() != kZrvBTreeOk) FDamaged = true;
}

bool TZrvIndexFile::DeleteIndexFile() noexcept {
  if (FTree->Storage().IsOpen()) {
    // The content is given up: nothing of it needs to reach the file.
    FTree->DiscardChanges();
    FTree->Close();
  }
  FOpen = false;
  TqvFileSystem& fs = FTree->Storage().FileSystem();
  // A file that was already absent also counts as gone.
  return fs.DeleteFile(FFileName) || !fs.FileExists(FFileName);
}

// --- the wrapper ---------------------------------------------------------------------------

int16_t TZrvIndexFile::Report(int16_t status) {
  // Only negative statuses reach the callback, which gets the positive code.
  if (status < 0 && FError && !FQuiet) FError(-status, FIndexName);
  return status;
}

// After a change that failed inside the tree: puts the key back into the
// state it had before the call. False when that cannot be made sure.
bool TZrvIndexFile::TakeBack(TOp op, const uint8_t* key) {
  const size_t length = size_t(FItemLength);
  // The search overwrites its argument with the entry found, so it runs on a copy in FWork.
  std::memcpy(FWork.data(), key, length);
  const TZrvBTreeResult found = FTree->FindGreaterOrEqual(FWork.data());
  if (found == btrError) return false;
  // The key is present only if the entry found equals it byte for byte.
  const bool present = found == btrDone && std::memcmp(FWork.data(), key, length) == 0;
  // An insertion that failed yet left the key in is undone. A deletion that failed after removing
  // it is reinserted. In every other case nothing needs undoing.
  if (op == TOp::opInsert && present) return FTree->Delete(key) == btrDone;
  if (op == TOp::opDelete && !present) return FTree->Insert(key) == btrDone;
  return true;
}

int16_t TZrvIndexFile::Operate(TOp op, uint8_t* key) {
  if (FDamaged) return Report(-kZrvErrIndexCorrupt);
  if (!FOpen)
    if (const int16_t opened = OpenIndexFile(); opened < 0) return Report(opened);
  const bool write = op == TOp::opInsert || op == TOp::opDelete;
  if (write && FReadOnly) return Report(int16_t(-kZrvErrNoWriteAccess));
  // An empty tree answers 1 for reads and deletions without taking the lock.
  if (FTree->Height() == 0 && op != TOp::opInsert) return 1;
  if (FLock)
    if (const int16_t locked = FLock(write)) return locked < 0 ? locked : int16_t(-locked);
  // The lock may have refreshed the index (another session wrote).
  if (FDamaged || !FOpen) {
    if (FUnlock) FUnlock(write);
    return Report(-kZrvErrIndexCorrupt);
  }
  // Kept so that a failed insertion restores the distinct flag.
  const bool wasDistinct = FDistinct;
  TZrvBTreeResult result = btrError;
  switch (op) {
  case TOp::opFirst:
    result = FTree->GetFirst(key);
    break;
  case TOp::opLast:
    result = FTree->GetLast(key);
    break;
  case TOp::opNext:
    result = FTree->GetNext(key);
    break;
  case TOp::opPrior:
    result = FTree->GetPrior(key);
    break;
  case TOp::opFind:
    result = FTree->FindGreaterOrEqual(key);
    break;
  case TOp::opInsert:
    // The tree starts from the current flag in Scratch and clears it when Less meets equal parts;
    // the result is adopted only if the insertion succeeds.
    FTree->Scratch() = FDistinct ? 1 : 0;
    result = FTree->Insert(key);
    FDistinct = result == btrDone ? FTree->Scratch() != 0 : wasDistinct;
    break;
  case TOp::opDelete:
    result = FTree->Delete(key);
    break;
  }
  int code = 0;
  if (result == btrDone) {
    if (op == TOp::opInsert) ++FEntryCount;
    // The entry count never goes below zero.
    if (op == TOp::opDelete && FEntryCount > 0) --FEntryCount;
  } else if (result == btrError) {
    const int16_t status = FTree->Status();
    // Mapping: inconsistent pages mean corrupt and damaged; a read error, or any failure of a
    // read, means read error; other write failures mean insert or delete error.
    if (status == kZrvBTreeInconsistent) {
      code = kZrvErrIndexCorrupt;
      FDamaged = true;
    } else if (status == kZrvBTreeReadError || !write) {
      code = kZrvErrIndexReadError;
    } else {
      code = op == TOp::opInsert ? kZrvErrIndexInsert : kZrvErrIndexDelete;
    }
    // Takes back only changes to an index not already damaged. If the take-back itself fails, the
    // index is marked damaged.
    if (write && !FDamaged && !TakeBack(op, key)) FDamaged = true;
  }
  // The unlock runs on success and on failure alike.
  if (FUnlock) FUnlock(write);
  if (code != 0) return Report(int16_t(-code));
  // btrDone gives 0; every other non-error result, such as not found or already present, gives 1.
  return result == btrDone ? 0 : 1;
}

// Insertions and deletions only read the key (Operate writes into it for
// the navigating operations alone).
int16_t TZrvIndexFile::InsertKey(const uint8_t* key) {
  return Operate(TOp::opInsert, const_cast<uint8_t*>(key));
}

int16_t TZrvIndexFile::DeleteKey(const uint8_t* key) {
  return Operate(TOp::opDelete, const_cast<uint8_t*>(key));
}

int16_t TZrvIndexFile::FirstKey(uint8_t* key) {
  return Operate(TOp::opFirst, key);
}
int16_t TZrvIndexFile::LastKey(uint8_t* key) {
  return Operate(TOp::opLast, key);
}
int16_t TZrvIndexFile::NextKey(uint8_t* key) {
  return Operate(TOp::opNext, key);
}
int16_t TZrvIndexFile::PriorKey(uint8_t* key) {
  return Operate(TOp::opPrior, key);
}
int16_t TZrvIndexFile::FindKey(uint8_t* key) {
  return Operate(TOp::opFind, key);
}

// --- IZrvIndex ---------------------------------------------------------------------------

int16_t TZrvIndexFile::Walk(TWalk step, uint8_t* key) {
  switch (step) {
  case TWalk::First:
    return FirstKey(key);
  case TWalk::Next:
    return NextKey(key);
  case TWalk::Last:
    return LastKey(key);
  case TWalk::Prior:
    return PriorKey(key);
  }
  // A step outside the four known ones answers the level-not-supported code.
  return -kZrvErrLevelNotSupported;
}

int16_t TZrvIndexFile::SeekKey(const uint8_t* key, int parts, uint8_t* found) {
  // The part count comes from the description, so the definition must be known.
  if (!FHaveDefinition)
    if (const int16_t opened = OpenIndexFile(); opened < 0) return Report(opened);
  const size_t all = FDescription.Parts.size();
  // A parts value of zero or less, or of all parts or more, compares the whole key. For a 3-part
  // key with parts = 2, a zero record number makes the search land on the first entry whose two
  // leading parts are at or after those of key.
  const size_t compared = parts <= 0 || size_t(parts) >= all ? all : size_t(parts);
  std::memcpy(found, key, size_t(FItemLength));
  if (compared < all) {
    // The leading parts decide; record number 0 sorts before every entry
    // whose leading parts are equal.
    StoreRecordNumber(found, 0);
    FComparedParts = compared;
  }
  const int16_t status = Operate(TOp::opFind, found);
  // Reset on every path after Operate, so later operations compare all parts.
  FComparedParts = 0;
  return status;
}

int32_t TZrvIndexFile::KeyCount() {
  // An open failure is reported and returned as the negated code, widened to 32 bits.
  if (const int16_t opened = OpenIndexFile(); opened < 0) return Report(opened);
  return FEntryCount;
}

void TZrvIndexFile::BuildKey(TZrvRelation& relation, const uint8_t* record, int32_t recordNumber,
                             uint8_t* key) {
  if (!FHaveDefinition)
    if (const int16_t opened = OpenIndexFile(); opened < 0) ZrvRaise(-opened, FIndexName);
  if (FDefinition.IsExpression()) {
    // With a null or empty value, every part byte stays zero and only the record number is set.
    std::memset(key, 0, size_t(FItemLength));
    StoreRecordNumber(key, recordNumber);
    BuildExpressionKey(relation, record, key);
    return;
  }
  // Parts taken from language variables cannot be computed here.
  if (FDefinition.NeedsLanguage())
    ZrvRaise(kZrvErrLevelNotSupported, FIndexName + ": index part of a variable");
  relation.BuildKey(FDescription, record, recordNumber, key);
}

void TZrvIndexFile::BuildExpressionKey(TZrvRelation& relation, const uint8_t* record,
                                       uint8_t* key) {
  // The calculation is compiled once and reused until SetDefinition or CloseIndexFile drops it.
  if (!FCalculation) FCalculation = CompileCalculation(relation, FDefinition.Expression, FLevel);
  TZrvVariant value;
  FCalculation->Evaluate(relation, record, value);
  if (value.IsNull() || value.IsEmpty()) return;
  uint8_t* out = key + kZrvIndexRecordNumberSize;
  const size_t width = FDescription.Parts[0].Width;
  switch (FDescription.Parts[0].Kind) {
  case TZrvColumnKind::String: {
    const std::string text = WideToAnsiLossy(value.AsText());
    // A length byte, then at most width - 1 and at most 255 bytes: with width 21, "abc" becomes 3,
    // 'a', 'b', 'c', and the rest stays zero from the memset.
    const size_t n = std::min(text.size(), std::min<size_t>(width - 1, 255));
    out[0] = uint8_t(n);
    std::memcpy(out + 1, text.data(), n);
    break;
  }
  case TZrvColumnKind::LargeInt:
    // An integer value is stored as it is; any other value goes through AsFloat and is truncated
    // toward zero.
    StoreLittle<int64_t>(out, value.Kind() == vkInteger ? value.IntegerValue()
                                                        : int64_t(value.AsFloat()));
    break;
  case TZrvColumnKind::Float: {
    const double number = value.Kind() == vkFloat ? value.FloatValue() : value.AsFloat();
    // Level 1 stores the 6-byte real format; higher levels copy the double's 8 bytes.
    if (FLevel <= 1)
      TqvMemory::PutReal48({out, width}, 0, number);
    else
      std::memcpy(out, &number, sizeof number);
    break;
  }
  case TZrvColumnKind::Boolean:
    out[0] =
        value.Kind() == vkBoolean ? uint8_t(value.BooleanValue()) : uint8_t(value.AsFloat() != 0);
    break;
  case TZrvColumnKind::Date:
    StoreLittle<int32_t>(out, value.AsTimeStamp().Date);
    break;
  case TZrvColumnKind::Time:
    StoreLittle<int32_t>(out, value.AsTimeStamp().Time);
    break;
  // The date and then the time, 4 little-endian bytes each.
  case TZrvColumnKind::DateTime: {
    const TZrvTimeStamp stamp = value.AsTimeStamp();
    StoreLittle<int32_t>(out, stamp.Date);
    StoreLittle<int32_t>(out + 4, stamp.Time);
    break;
  }
  default:
    // Any other part kind raises a type mismatch.
    ZrvRaise(kZrvErrTypeMismatch, FIndexName);
  }
}

} // namespace zarvo
