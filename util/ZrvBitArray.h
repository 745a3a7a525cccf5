// TZrvBitArray: a set of bits numbered from 0, used for full-text results,
// record selections and by the expression language.
//
// Layout: bit i is bit (i mod 8) of byte (i div 8) of the block; the block
// holds (bit count + 7) div 8 bytes. The block is either owned (allocated
// and freed by the array) or borrowed from the caller, who keeps it alive
// for the array's lifetime.
//
// Bit numbers are checked against the block, not the bit count: a bit number
// inside the last byte but at or above the bit count can be set and is then
// counted. Only SetAll keeps those unused high bits clear.
//
// A process-wide table of 16 slots keeps saved copies (Save / Restore). The
// slot table is guarded by a mutex and may be used from any thread; a single
// bit array is not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace zarvo {

class TZrvBitArray {
public:
  static constexpr int kSavedSlots = 16;

  // `bitCount` bits, all clear, in an owned block.
  explicit TZrvBitArray(uint32_t bitCount);
  // Borrows `block` (not freed): highestBit + 1 bits in (highestBit + 8) div 8
  // bytes. The caller keeps the block alive as long as the array.
  TZrvBitArray(uint32_t highestBit, uint8_t* block);
  ~TZrvBitArray();
  TZrvBitArray(const TZrvBitArray&) = delete;
  TZrvBitArray& operator=(const TZrvBitArray&) = delete;

  // An owned copy with the same bit count and bytes.
  std::unique_ptr<TZrvBitArray> Clone() const;

  uint64_t BitCount() const { return FBitCount; }
  size_t ByteCount() const { return FByteCount; }
  bool IsBorrowed() const { return FOwned == nullptr && FByteCount != 0; }
  const uint8_t* Block() const { return FBlock; }

  // A bit number that is negative or lies beyond the block is ignored;
  // TestBit gives false for it.
  void SetBit(int64_t bit) {
    if (bit >= 0 && uint64_t(bit) < uint64_t(FByteCount) * 8)
      FBlock[bit >> 3] |= uint8_t(1u << (bit & 7));
  }
  void ClearBit(int64_t bit) {
    if (bit >= 0 && uint64_t(bit) < uint64_t(FByteCount) * 8)
      FBlock[bit >> 3] &= uint8_t(~(1u << (bit & 7)));
  }
  bool TestBit(int64_t bit) const {
    return bit >= 0 && uint64_t(bit) < uint64_t(FByteCount) * 8 &&
           (FBlock[bit >> 3] >> (bit & 7) & 1) != 0;
  }

  void ClearAll();
  // Sets bits 0 .. BitCount() - 1; the unused high bits of the last byte are
  // left clear.
  void SetAll();

  // The following work bytewise over the smaller of the two byte counts;
  // bytes of this array beyond that stay as they are.
  void CopyFrom(const TZrvBitArray& other);
  void And(const TZrvBitArray& other);
  void Or(const TZrvBitArray& other);
  // Clears the bits that are set in `other`.
  void AndNot(const TZrvBitArray& other);

  // Number of set bits over the whole block.
  uint64_t Count() const;

  // Stores a copy of this array in slot (slot mod 16), freeing the copy held
  // there before.
  void Save(int slot) const;
  // Copies the array saved in slot (slot mod 16) into this one (as CopyFrom).
  // Returns false, changing nothing, when the slot is empty.
  bool Restore(int slot);
  // Frees the copy held in slot (slot mod 16).
  static void ClearSaved(int slot);

private:
  uint64_t FBitCount;
  uint8_t* FBlock;
  size_t FByteCount;
  std::unique_ptr<uint8_t[]> FOwned;
};

} // namespace zarvo
