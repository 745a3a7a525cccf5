// The engine table with its real memo and blob files.
#include "engine/blob/ZrvTableLargeObjects.h"

#include "engine/ZrvLargeObjectList.h"
#include "tests/engine/TableTestSupport.h"

#include <gtest/gtest.h>

namespace zarvo::test {
namespace {

class TableLargeObjects : public TableTest {
public:
  // Column numbers the tests pass for the memo, blob and wide memo columns added in SetUp.
  static constexpr int kNote = 6, kPicture = 7, kWide = 8;

  // The table is created with its large-object files, which must then exist, and is reopened
  // through OpenWithFiles.
  void SetUp() override {
    TZrvTableParts parts;
    parts.LargeObjects = std::make_unique<TZrvTableLargeObjects>(Fs, Manager, 1);
    CreateTable(
        5,
        [](TZrvDataFile1& file) {
          file.AddColumn(u"Note", TZrvColumnKind::Memo, u"", u"", 0, kDfNullable);
          file.AddColumn(u"Picture", TZrvColumnKind::Blob, u"", u"", 0, kDfNullable);
          file.AddColumn(u"Wide", TZrvColumnKind::WideMemo, u"", u"", 0, kDfNullable);
        },
        std::move(parts));
    ASSERT_TRUE(Fs.FileExists("/db/t.mmo"));
    ASSERT_TRUE(Fs.FileExists("/db/t.blb"));
    OpenWithFiles();
  }

  // Each open needs new parts because Open takes them over. When fake is given, a TFakeIndexSet
  // replaces the indexes and is handed back, so a test can make index inserts fail.
  void OpenWithFiles(TFakeIndexSet** fake = nullptr) {
    TZrvTableParts parts;
    parts.LargeObjects = std::make_unique<TZrvTableLargeObjects>(Fs, Manager, 1);
    if (fake != nullptr) {
      auto set = std::make_unique<TFakeIndexSet>(Indexes, TablePointer);
      *fake = set.get();
      parts.Indexes = std::move(set);
    }
    Open(kZrvRightsEngineTable, std::move(parts));
  }

  // Values depend on n so records differ: a note of length letters, a picture of a 4-byte
  // signature plus length bytes (2004 in all), and a wide text of length/2 characters.
  TZrvLargeObjectList Values(int n, size_t length = 2000) {
    TZrvLargeObjectList list;
    list.SetText(kNote, std::string(length, char('a' + n % 26)));
    list.SetText(kPicture, std::string("\x89PNG") + std::string(length, char(n)));
    list.SetWideText(kWide, std::u16string(length / 2, char16_t(0x3B1 + n % 20)));
    return list;
  }

  // The record's column holds the value's address as an integer.
  int32_t Address(int32_t record, int column) {
    int64_t address = 0;
    Table->GetInteger(Read(record).data(), column, address);
    return int32_t(address);
  }

  // Flushes first so the size includes everything written.
  size_t FileBytes(const char* name) {
    EXPECT_EQ(Table->Flush(false), 0);
    return Fs.Contents(name).size();
  }

  std::vector<TFakeIndexSet::TIndex> Indexes{{"byN", kN, true, {}}};
};

TEST_F(TableLargeObjects, ValuesRoundTripAndSurviveReopen) {
  for (int n = 1; n <= 3; ++n) {
    TZrvLargeObjectList values = Values(n);
    ASSERT_EQ(Append(n, &values), n);
  }
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    std::string note;
    // Start 0 with count -1 reads the whole note, while start 10 with count 5 reads a slice.
    ASSERT_EQ(Table->ReadMemo(kNote, Address(2, kNote), note, 0, -1), 0);
    EXPECT_EQ(note, std::string(2000, 'c'));
    ASSERT_EQ(Table->ReadMemo(kNote, Address(2, kNote), note, 10, 5), 0);
    EXPECT_EQ(note, "ccccc");
    EXPECT_EQ(Table->GetMemoLength(kNote, Address(2, kNote)), 2000);
    std::vector<uint8_t> picture;
    ASSERT_EQ(Table->ReadBlob(kPicture, Address(3, kPicture), picture), 0);
    EXPECT_EQ(picture.size(), 2004u);
    // 0x5089 is the first two picture bytes, 0x89 then 'P', read low byte first.
    EXPECT_EQ(Table->GetBlobSignature(kPicture, Address(3, kPicture)), 0x5089);
    EXPECT_EQ(Table->GetBlobSize(kPicture, Address(3, kPicture)), 2004);
    std::u16string wide;
    ASSERT_EQ(Table->ReadWideMemo(kWide, Address(1, kWide), wide), 0);
    EXPECT_EQ(wide, std::u16string(1000, char16_t(0x3B2)));
    // The second pass repeats every read after a close and reopen.
    ASSERT_EQ(Table->Close(), 0);
    OpenWithFiles();
  }
}

// Replaced and deleted values are freed, and a failed insert or update
// gives back what it had written: repeating them does not grow the files.
TEST_F(TableLargeObjects, ReplacedDeletedAndRolledBackValuesAreFreed) {
  Table->Close();
  TFakeIndexSet* fake = nullptr;
  OpenWithFiles(&fake);
  for (int n = 1; n <= 3; ++n) {
    TZrvLargeObjectList values = Values(n);
    ASSERT_EQ(Append(n, &values), n);
  }
  // Each round replaces row 1's values, appends and deletes record 4, and makes one insert and one
  // update fail at the index step. Round 0 brings the files to their working size. The next 30
  // rounds must leave both sizes unchanged, so every freed or rolled-back value's blocks must be
  // reused.
  auto churn = [&](int round) {
    auto row = Read(1);
    TZrvLargeObjectList values = Values(round);
    ASSERT_EQ(Table->UpdateRecord(row.data(), nullptr, 1, &values), 0);
    values = Values(round + 1);
    ASSERT_EQ(Append(100 + round, &values), 4);
    ASSERT_EQ(Table->DeleteRecord(nullptr, 4), 0);
    fake->FailInsert.Arm(1);
    values = Values(round + 2);
    // The insert fails after its values were written, and those values must be given back.
    EXPECT_EQ(Append(200 + round, &values), -kZrvErrIndexInsert);
    row = Read(2);
    Table->PutInteger(row.data(), kN, 300 + round);
    values = Values(round + 3);
    fake->FailInsert.Arm(1);
    EXPECT_EQ(Table->UpdateRecord(row.data(), nullptr, 2, &values), -kZrvErrIndexInsert);
  };
  churn(0);
  const size_t memo = FileBytes("/db/t.mmo"), blob = FileBytes("/db/t.blb");
  for (int round = 1; round <= 30; ++round)
    churn(round);
  EXPECT_EQ(FileBytes("/db/t.mmo"), memo);
  EXPECT_EQ(FileBytes("/db/t.blb"), blob);
  std::string note;
  ASSERT_EQ(Table->ReadMemo(kNote, Address(2, kNote), note, 0, -1), 0);
  EXPECT_EQ(note, std::string(2000, 'c')) << "the failed update left row 2's note alone";
}

} // namespace
} // namespace zarvo::test
