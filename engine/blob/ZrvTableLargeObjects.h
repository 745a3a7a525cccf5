// TZrvTableLargeObjects: the large-object store of an engine table over its
// memo file (".mmo", engine/blob/ZrvMemoFile.h) and blob file (".blb",
// engine/blob/ZrvBlobFile.h), both named from the data file's path.
//
// The memo file holds Memo columns, the blob file Blob and WideMemo columns
// (a WideMemo as its UTF-16 bytes). A file the table's columns do not need is
// neither created nor opened; using it raises kZrvErrLevelNotSupported.
//
// Thread-safety: as the table that owns it.
#pragma once

#include "engine/ZrvTableParts.h"

#include <memory>
#include <string>

namespace zarvo {

class TqvFileSystem;
class TZrvBlobFile;
class TZrvMemoFile;
class TZrvPageManager;

class TZrvTableLargeObjects final : public IZrvLargeObjectStore {
public:
  // Files of `fileSystem` cached by `manager` for session `ownerNo` (all
  // borrowed; they must outlive this object).
  TZrvTableLargeObjects(TqvFileSystem& fileSystem, TZrvPageManager& manager, int32_t ownerNo);
  ~TZrvTableLargeObjects() override;

  void Create(const std::string& dataFileName, int level, TZrvEncryption* cipher, bool memo,
              bool blob, int32_t blobBlockSize) override;
  void Open(const std::string& dataFileName, int level, TZrvEncryption* cipher, bool memo,
            bool blob, bool readOnly, bool exclusive, bool ignoreDamage) override;
  void Close() noexcept override;
  int16_t Flush() override;
  int64_t ModifiedBytes() const override;
  void SetSyncOnFlush(bool sync) override { FSync = sync; }
  void DropFreeChains() override;
  void ReleaseCaches() override;
  void Refresh() override;
  void Empty() override;
  int32_t Write(TZrvLargeObjectFile file, int32_t oldAddress,
                std::span<const uint8_t> bytes) override;
  void Free(TZrvLargeObjectFile file, int32_t address) override;
  void ReadMemo(int32_t address, std::string& text, int32_t start, int32_t length) override;
  int32_t MemoLength(int32_t address) override;
  void ReadBlob(int32_t address, std::vector<uint8_t>& bytes) override;
  int64_t BlobSize(int32_t address) override;
  int32_t BlobSignature(int32_t address) override;

private:
  void Make(const std::string& dataFileName, int level, TZrvEncryption* cipher, bool memo,
            bool blob);
  TZrvMemoFile& Memo();
  TZrvBlobFile& Blob();

  TqvFileSystem& FFileSystem;
  TZrvPageManager& FManager;
  int32_t FOwnerNo;
  std::unique_ptr<TZrvEncryption> FNoCipher;
  std::unique_ptr<TZrvMemoFile> FMemo;
  std::unique_ptr<TZrvBlobFile> FBlob;
  bool FSync = false;
};

} // namespace zarvo
