// Helpers for the B-tree tests: a tree on an in-memory file system, key
// shapes with their orderings, and a model set ordered the same way.
#pragma once

#include "engine/ZrvCollation.h"
#include "engine/index/ZrvBTree.h"
#include "tests/support/MemoryFileSystem.h"

#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace zarvo::test {

using TKey = std::vector<uint8_t>;

inline int32_t GetInt(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void PutInt(uint8_t* p, int32_t v) {
  std::memcpy(p, &v, 4);
}

// 4-byte signed integers, ascending.
inline bool IntLess(void*, const uint8_t* a, const uint8_t* b, uint8_t&, void*) {
  return GetInt(a) < GetInt(b);
}
// 4-byte signed integers, descending.
inline bool IntGreater(void*, const uint8_t* a, const uint8_t* b, uint8_t&, void*) {
  return GetInt(b) < GetInt(a);
}
// 20-byte zero-padded texts in the national collation (case-insensitive, so
// different bytes may be the same key).
constexpr int32_t kTextLength = 20;
inline bool TextLess(void*, const uint8_t* a, const uint8_t* b, uint8_t&, void*) {
  const char* ta = reinterpret_cast<const char*>(a);
  const char* tb = reinterpret_cast<const char*>(b);
  return CompareNational(ta, strnlen(ta, kTextLength), tb, strnlen(tb, kTextLength)) < 0;
}
// Index-style keys: record number in bytes 0-3, then an 8-byte text part
// (national collation) and a descending integer part. Equal parts clear the
// scratch byte and the record number decides.
constexpr int32_t kCompositeLength = 16;
inline bool CompositeLess(void*, const uint8_t* a, const uint8_t* b, uint8_t& distinct, void*) {
  const char* ta = reinterpret_cast<const char*>(a + 4);
  const char* tb = reinterpret_cast<const char*>(b + 4);
  int c = CompareNational(ta, strnlen(ta, 8), tb, strnlen(tb, 8));
  if (c == 0) c = GetInt(b + 12) < GetInt(a + 12) ? -1 : GetInt(a + 12) < GetInt(b + 12) ? 1 : 0;
  if (c != 0) return c < 0;
  distinct = 0;
  return GetInt(a) < GetInt(b);
}

struct TKeyShape {
  const char* Name;
  int32_t KeyLength;
  TZrvBTreeCompare Compare;
  void (*Make)(std::mt19937_64& random, uint8_t* key);
};

inline void MakeInt(std::mt19937_64& random, uint8_t* key) {
  PutInt(key, int32_t(random() % 200000) - 100000);
}
inline void MakeText(std::mt19937_64& random, uint8_t* key) {
  // Letters in mixed case and a few folded Latin-1 ones, so that keys of
  // different bytes compare equal.
  static const char kLetters[] = "abcABC\xE4\xC4\xDFxyz";
  std::memset(key, 0, kTextLength);
  const int length = 1 + int(random() % 8);
  for (int i = 0; i < length; ++i)
    key[i] = uint8_t(kLetters[random() % (sizeof kLetters - 1)]);
}
inline void MakeComposite(std::mt19937_64& random, uint8_t* key) {
  std::memset(key, 0, kCompositeLength);
  PutInt(key, int32_t(random() % 100000) + 1);
  static const char* const kWords[] = {"Meyer",
                                       "MEYER",
                                       "M\xFCller",
                                       "Muller",
                                       "Stra\xDF"
                                       "e",
                                       "a"};
  const char* word = kWords[random() % 6];
  std::memcpy(key + 4, word, strnlen(word, 8));
  PutInt(key + 12, int32_t(random() % 5));
}

// Orders model keys with a tree's comparison.
struct TModelLess {
  TZrvBTreeCompare Compare;
  bool operator()(const TKey& a, const TKey& b) const {
    uint8_t scratch = 1;
    return Compare(nullptr, a.data(), b.data(), scratch, nullptr);
  }
};
using TModel = std::set<TKey, TModelLess>;

// A page manager and an in-memory file system for trees.
class TBTreeFiles {
public:
  explicit TBTreeFiles(uint32_t tileSize = 8192) : FFs(tileSize) {}

  std::unique_ptr<TZrvBTree> NewTree(uint16_t version, TZrvBTreeCompare compare = nullptr) {
    auto tree = std::make_unique<TZrvBTree>(std::make_unique<TZrvClientStorage>(FManager, 1, FFs));
    tree->SetFormatVersion(version);
    tree->SetCompare(nullptr, compare, nullptr);
    return tree;
  }

  TqvMemoryFileSystem FFs;
  TZrvPageManager FManager;
};

// Every key of the tree in order, through GetFirst / GetNext; fails the test
// on an error.
inline std::vector<TKey> ScanForward(TZrvBTree& tree) {
  std::vector<TKey> keys;
  TKey key(size_t(tree.KeyLength()));
  TZrvBTreeResult result = tree.GetFirst(key.data());
  while (result == btrDone) {
    keys.push_back(key);
    result = tree.GetNext(key.data());
  }
  EXPECT_EQ(result, btrNotFound) << "status " << tree.Status();
  return keys;
}

inline std::vector<TKey> ScanBackward(TZrvBTree& tree) {
  std::vector<TKey> keys;
  TKey key(size_t(tree.KeyLength()));
  TZrvBTreeResult result = tree.GetLast(key.data());
  while (result == btrDone) {
    keys.push_back(key);
    result = tree.GetPrior(key.data());
  }
  EXPECT_EQ(result, btrNotFound) << "status " << tree.Status();
  return keys;
}

inline TKey IntKey(int32_t value) {
  TKey key(4);
  PutInt(key.data(), value);
  return key;
}

} // namespace zarvo::test
