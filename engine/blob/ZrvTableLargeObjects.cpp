/*
 * Owns a table's memo and blob companion files, whose names are derived from the data file's name
 * with the extensions .mmo and .blb. Both share the page manager, the session number and one
 * encryption, which is the owned no-op cipher when none is given. Make replaces both files; Create
 * and Open call it and then create or open each file. Close swallows every error, so the
 * destructor can call it. Memo() and Blob() raise when a file is absent or closed, and every read
 * and write below goes through them.
 */
#include "engine/blob/ZrvTableLargeObjects.h"

#include "engine/ZrvErrors.h"
#include "engine/blob/ZrvBlobFile.h"
#include "engine/blob/ZrvMemoFile.h"
#include "storage/ZrvNoEncryption.h"
#include "util/qvCodePage.h"

#include <algorithm>

namespace zarvo {
namespace {

// Replaces only an extension in the last path part: "d/t.dat" gives "d/t.mmo", while "d.x/t" gives
// "d.x/t.mmo" because its dot lies before the slash.
std::string Companion(const std::string& dataFileName, const char* extension) {
  const size_t slash = dataFileName.rfind('/');
  const size_t dot = dataFileName.rfind('.');
  const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return (hasExtension ? dataFileName.substr(0, dot) : dataFileName) + extension;
}

} // namespace

TZrvTableLargeObjects::TZrvTableLargeObjects(TqvFileSystem& fileSystem, TZrvPageManager& manager,
                                             int32_t ownerNo)
    : FFileSystem(fileSystem), FManager(manager), FOwnerNo(ownerNo),
      FNoCipher(std::make_unique<TZrvNoEncryption>()) {}

TZrvTableLargeObjects::~TZrvTableLargeObjects() {
  Close();
}

void TZrvTableLargeObjects::Make(const std::string& dataFileName, int level, TZrvEncryption* cipher,
                                 bool memo, bool blob) {
  // Any files already held are closed before new ones are made.
  Close();
  TZrvEncryption& encryption = cipher ? *cipher : *FNoCipher;
  if (memo)
    FMemo = std::make_unique<TZrvMemoFile>(FManager, FOwnerNo, FFileSystem,
                                           Companion(dataFileName, ".mmo"), encryption, level);
  if (blob)
    FBlob = std::make_unique<TZrvBlobFile>(FManager, FOwnerNo, FFileSystem,
                                           Companion(dataFileName, ".blb"), encryption, level);
}

void TZrvTableLargeObjects::Create(const std::string& dataFileName, int level,
                                   TZrvEncryption* cipher, bool memo, bool blob,
                                   int32_t blobBlockSize) {
  Make(dataFileName, level, cipher, memo, blob);
  if (FMemo) FMemo->CreateBlockFile();
  if (FBlob) {
    // The blob block size has to be set before the file is created; the memo size is fixed.
    FBlob->SetBlockSize(blobBlockSize);
    FBlob->CreateBlockFile();
  }
}

void TZrvTableLargeObjects::Open(const std::string& dataFileName, int level, TZrvEncryption* cipher,
                                 bool memo, bool blob, bool readOnly, bool exclusive,
                                 bool ignoreDamage) {
  Make(dataFileName, level, cipher, memo, blob);
  if (FMemo) {
    try {
      FMemo->OpenBlockFile(exclusive, readOnly);
    } catch (const EZrvEngine&) {
      // A memo that fails to open is dropped; with ignoreDamage the table carries on without it,
      // and otherwise the open error names the file.
      FMemo.reset();
      if (!ignoreDamage)
        ZrvRaiseW(kZrvErrMemoFileOpen, Utf8ToWide(Companion(dataFileName, ".mmo")));
    }
  }
  if (FBlob) {
    try {
      FBlob->OpenBlockFile(exclusive, readOnly);
    } catch (const EZrvEngine&) {
      FBlob.reset();
      if (!ignoreDamage) {
        // A blob open failure closes everything, the already opened memo included, before the
        // error is raised.
        Close();
        ZrvRaiseW(kZrvErrBlobFileOpen, Utf8ToWide(Companion(dataFileName, ".blb")));
      }
    }
  }
}

void TZrvTableLargeObjects::Close() noexcept {
  // Each file is closed on its own, so a failure on the memo does not keep the blob from closing.
  for (TZrvBlockedBinaryFile* file : {static_cast<TZrvBlockedBinaryFile*>(FMemo.get()),
                                      static_cast<TZrvBlockedBinaryFile*>(FBlob.get())}) {
    if (file == nullptr) continue;
    try {
      file->CloseBlockFile();
    } catch (...) {
    }
  }
  FMemo.reset();
  FBlob.reset();
}

int16_t TZrvTableLargeObjects::Flush() {
  try {
    if (FMemo && FMemo->IsOpen()) FMemo->FlushBlockFile(FSync);
    if (FBlob && FBlob->IsOpen()) FBlob->FlushBlockFile(FSync);
    return 0;
  } catch (const EZrvEngine& error) {
    // Returns 0 on success or the engine error code negated.
    return int16_t(-error.Code());
  }
}

int64_t TZrvTableLargeObjects::ModifiedBytes() const {
  return (FMemo ? FMemo->ModifiedBytes() : 0) + (FBlob ? FBlob->ModifiedBytes() : 0);
}

void TZrvTableLargeObjects::DropFreeChains() {
  if (FMemo && FMemo->IsOpen() && !FMemo->IsReadOnly()) FMemo->DropFreeChain();
  if (FBlob && FBlob->IsOpen() && !FBlob->IsReadOnly()) FBlob->DropFreeChain();
}

// The block files keep no cache of their own beyond the page cache, which
// the data file's release trims for every storage.
void TZrvTableLargeObjects::ReleaseCaches() {
  // The result of Flush is discarded.
  Flush();
}

void TZrvTableLargeObjects::Refresh() {
  if (FMemo && FMemo->IsOpen()) FMemo->RefreshBlockFile();
  if (FBlob && FBlob->IsOpen()) FBlob->RefreshBlockFile();
}

void TZrvTableLargeObjects::Empty() {
  if (FMemo && FMemo->IsOpen()) FMemo->ResetBlockFile();
  if (FBlob && FBlob->IsOpen()) FBlob->ResetBlockFile();
}

TZrvMemoFile& TZrvTableLargeObjects::Memo() {
  // Raises when the memo file was not requested, failed to open under ignoreDamage, or is closed.
  if (!FMemo || !FMemo->IsOpen()) ZrvRaise(kZrvErrLevelNotSupported, "memo file");
  return *FMemo;
}

TZrvBlobFile& TZrvTableLargeObjects::Blob() {
  if (!FBlob || !FBlob->IsOpen()) ZrvRaise(kZrvErrLevelNotSupported, "blob file");
  return *FBlob;
}

int32_t TZrvTableLargeObjects::Write(TZrvLargeObjectFile file, int32_t oldAddress,
                                     std::span<const uint8_t> bytes) {
  if (file == lofMemo)
    return Memo().WriteValue(oldAddress,
                             {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
  return Blob().WriteValue(oldAddress, bytes);
}

void TZrvTableLargeObjects::Free(TZrvLargeObjectFile file, int32_t address) {
  // Address 0 is the empty value and frees nothing.
  if (address == 0) return;
  if (file == lofMemo)
    Memo().FreeChain(address);
  else
    Blob().FreeChain(address);
}

void TZrvTableLargeObjects::ReadMemo(int32_t address, std::string& text, int32_t start,
                                     int32_t length) {
  // A negative length reads the whole text; on error the text is cleared before rethrowing.
  if (length < 0) {
    try {
      Memo().ReadValue(address, text);
    } catch (...) {
      text.clear();
      throw;
    }
    // Drops the first start characters, treating a negative start as 0: "hello" with start 2 gives
    // "llo", and a start past the end gives "".
    text.erase(0, std::min(text.size(), size_t(std::max(start, 0))));
    return;
  }
  text.resize(size_t(length));
  // The buffer is sized to length and then trimmed to the number actually copied; for example,
  // length 10 with 4 characters left after start gives 4.
  text.resize(Memo().ReadRange(address, std::max(start, 0), {text.data(), text.size()}));
}

int32_t TZrvTableLargeObjects::MemoLength(int32_t address) {
  // Lengths beyond the int32_t range are clamped to INT32_MAX.
  return int32_t(std::min<int64_t>(Memo().ValueLength(address), INT32_MAX));
}

// Into the caller's storage, which a caller reading value after value reuses.
void TZrvTableLargeObjects::ReadBlob(int32_t address, std::vector<uint8_t>& bytes) {
  try {
    // Sizes the vector from ValueLength, then trims it to what ReadRange actually copied.
    bytes.resize(size_t(Blob().ValueLength(address)));
    bytes.resize(Blob().ReadRange(address, 0, bytes));
  } catch (...) {
    bytes.clear();
    throw;
  }
}

int64_t TZrvTableLargeObjects::BlobSize(int32_t address) {
  return Blob().ValueLength(address);
}

int32_t TZrvTableLargeObjects::BlobSignature(int32_t address) {
  return Blob().BlobTypeWord(address);
}

} // namespace zarvo
