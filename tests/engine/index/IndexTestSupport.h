// Helpers of the index tests: an engine table with the real index set on an
// in-memory file system (optionally behind a fault-injecting one), rows
// written through the table, and the keys of an index read back in order.
#pragma once

#include "engine/ZrvErrors.h"
#include "engine/ZrvTable.h"
#include "engine/ZrvTypes.h"
#include "engine/index/ZrvIndexFile.h"
#include "engine/index/ZrvTableIndexes.h"
#include "storage/ZrvPageManager.h"
#include "tests/support/FaultFileSystem.h"
#include "tests/support/MemoryFileSystem.h"
#include "tests/support/MemoryRelation.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace zarvo::test {

class IndexedTableTest : public ::testing::Test {
public:
  static constexpr const char* kPath = "/db/t.dat";

  IndexedTableTest() { Memory.CreateDir("/db"); }
  void TearDown() override { Table.reset(); }

  // A new table at `level` whose columns `define` adds; `keys` become its
  // candidate keys.
  void Create(int level, const std::function<void(TZrvDataFile1&)>& define,
              const TZrvNamedDefs<TZrvCandidateKeyDef>& keys = {}) {
    TZrvTable table(Fs, Manager);
    table.SetPath(kPath);
    table.SetServices(&Services);
    table.SetParts(Parts());
    TZrvDataFile1& file = table.DataFile();
    file.SetLevel(level);
    file.SetCapacity(100000);
    define(file);
    ASSERT_EQ(table.Create(keys, {}), 0) << LastError();
  }

  TZrvTableParts Parts() {
    TZrvTableParts parts;
    auto indexes = std::make_unique<TZrvTableIndexes>(Manager, 1);
    Indexes = indexes.get();
    parts.Indexes = std::move(indexes);
    return parts;
  }

  // Opens a fresh table object on the file.
  TZrvTable& Open(uint16_t rights = kZrvRightsEngineTable) {
    Table.reset();
    Table = std::make_unique<TZrvTable>(Fs, Manager);
    Table->SetPath(kPath);
    Table->SetRights(rights);
    Table->SetServices(&Services);
    Table->SetParts(Parts());
    EXPECT_EQ(Table->Open(false), 0) << LastError();
    return *Table;
  }

  std::vector<uint8_t> Blank() {
    std::vector<uint8_t> record(size_t(Table->GetRecordSize()));
    EXPECT_EQ(Table->InitRecord(record.data()), 0);
    return record;
  }

  std::vector<uint8_t> Read(int32_t number) {
    std::vector<uint8_t> record(size_t(Table->GetRecordSize()));
    EXPECT_EQ(Table->ReadRecord(number, record.data()), 0);
    return record;
  }

  // The slot of the index named `name`.
  int Slot(const std::string& name) {
    for (int slot = 0; slot <= Table->LastIndexSlot(); ++slot)
      if (IZrvIndex* index = Table->GetIndex(slot); index && index->IndexName() == name)
        return slot;
    ADD_FAILURE() << "no index " << name;
    return -1;
  }
  TZrvIndexFile& File(const std::string& name) {
    return static_cast<TZrvIndexFile&>(*Table->GetIndex(Slot(name)));
  }

  // Every entry of index `name` in order, walked forward through the
  // relation; the walk must agree with the backward walk.
  std::vector<std::vector<uint8_t>> Keys(const std::string& name) {
    const int slot = Slot(name);
    TZrvIndexFile& file = File(name);
    std::vector<std::vector<uint8_t>> forward, backward;
    std::vector<uint8_t> key(size_t(file.ItemLength()));
    for (int16_t s = Table->IndexFirst(slot, key.data()); s == 0;
         s = Table->IndexNext(slot, key.data()))
      forward.push_back(key);
    for (int16_t s = Table->IndexLast(slot, key.data()); s == 0;
         s = Table->IndexPrior(slot, key.data()))
      backward.push_back(key);
    std::reverse(backward.begin(), backward.end());
    EXPECT_TRUE(forward == backward) << name << ": the backward walk differs";
    return forward;
  }
  // The record numbers of index `name` in index order.
  std::vector<int32_t> Order(const std::string& name) {
    std::vector<int32_t> numbers;
    for (const auto& key : Keys(name))
      numbers.push_back(KeyRecordNumber(key.data()));
    return numbers;
  }
  // The key every row should have in index `name`, sorted as the index
  // sorts; compared with Keys() it shows stray and missing entries.
  std::vector<std::vector<uint8_t>> ExpectedKeys(const std::string& name) {
    TZrvIndexFile& file = File(name);
    std::vector<std::vector<uint8_t>> keys;
    for (int32_t r = 1; r <= Table->GetRecordCount(); ++r) {
      std::vector<uint8_t> key(size_t(file.ItemLength()));
      const auto row = Read(r);
      file.BuildKey(*Table, row.data(), r, key.data());
      keys.push_back(key);
    }
    std::sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
      if (!file.SameParts(a.data(), b.data()))
        return Table->CompareKeys(*file.KeyDescription(), a.data(), b.data()) < 0;
      return KeyRecordNumber(a.data()) < KeyRecordNumber(b.data());
    });
    return keys;
  }

  // Whether index `name` holds exactly the keys of the rows (the first
  // difference is described otherwise).
  ::testing::AssertionResult InStep(const std::string& name) {
    const auto have = Keys(name);
    const auto want = ExpectedKeys(name);
    for (size_t i = 0; i < std::max(have.size(), want.size()); ++i) {
      if (i < have.size() && i < want.size() && have[i] == want[i]) continue;
      return ::testing::AssertionFailure()
             << name << ": " << have.size() << " entries for " << want.size()
             << " rows; first difference at " << i << " (record "
             << (i < have.size() ? KeyRecordNumber(have[i].data()) : -1) << " for "
             << (i < want.size() ? KeyRecordNumber(want[i].data()) : -1) << ")";
    }
    return ::testing::AssertionSuccess();
  }

  std::string LastError() const {
    if (Services.Errors.empty()) return "no error";
    return "error " + std::to_string(Services.Errors.back().Code);
  }

  TqvMemoryFileSystem Memory{4096};
  TqvFaultFileSystem Fs{Memory};
  TZrvPageManager Manager;
  TRecordingServices Services;
  std::unique_ptr<TZrvTable> Table;
  TZrvTableIndexes* Indexes = nullptr;
};

} // namespace zarvo::test
