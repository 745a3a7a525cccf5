// TMemoryRelation: a relation whose rows live in memory, for tests of the
// relation base and of what is built on relations (accessors, cursors).
//
// Rows are record images kept in a vector; record numbers are 1-based and
// dense: deleting row n moves the last row into position n and sends
// RecordMoved(n, last). Update sends RecordChanged, Empty sends Emptied.
// TRecordingServices records every error it is told about.
//
// Header-only, so that the support library needs no engine layer.
#pragma once

#include "engine/ZrvErrors.h"
#include "engine/ZrvRelation.h"
#include "engine/ZrvRelationServices.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace zarvo::test {

class TRecordingServices : public IZrvRelationServices {
public:
  struct Error {
    int Code;
    std::u16string Argument;
  };

  void RecordError(int code, std::u16string_view argument) override {
    if (code != kZrvErrAlreadyRecorded) Errors.push_back({code, std::u16string(argument)});
  }
  bool AllowsAbbreviations() const override { return Abbreviations; }
  std::string_view BooleanText(bool value) const override { return value ? TrueWord : FalseWord; }

  int LastCode() const { return Errors.empty() ? 0 : Errors.back().Code; }

  std::vector<Error> Errors;
  bool Abbreviations = false;
  std::string TrueWord = "True";
  std::string FalseWord = "False";
};

class TMemoryRelation : public TZrvRelation {
public:
  // The relation `name` of `level` with `columns`, opened, with rights 0x10F.
  TMemoryRelation(std::string name, int level, TZrvColumnDefs columns)
      : FName(std::move(name)), FLevel(level), FPending(std::move(columns)) {
    SetRights(kZrvRightsEngineTable);
    SetDisplayName(FName + ".dat");
    Open(false);
  }
  ~TMemoryRelation() override = default;

  bool IsOpen() const override { return FOpen; }
  bool IsReadOnly() const override { return (Rights() & kZrvRightsWrite) == 0; }
  bool IsExclusive() const override { return HasRight(kZrvRightExclusive); }
  std::string GetFileName() const override { return FName + ".dat"; }
  std::string GetTableName() const override { return FName; }
  int GetLevel() const override { return FLevel; }
  int32_t GetRecordSize() const override { return Columns().RecordSize(); }
  int32_t GetRecordCount() override { return int32_t(FRows.size()); }

  int16_t Open(bool) override {
    if (!FOpen) {
      SetColumns(std::move(FPending));
      FOpen = true;
    }
    return 0;
  }
  int16_t Close() override {
    FOpen = false;
    return 0;
  }
  int16_t Empty() override {
    FRows.clear();
    NotifyEmptied();
    return 0;
  }
  int16_t Flush(bool) override { return 0; }

  int32_t FirstRecord() override { return FRows.empty() ? -kZrvErrRecordNotFound : 1; }
  int32_t NextRecord(int32_t record) override {
    return record >= 0 && record < GetRecordCount() ? record + 1 : -kZrvErrRecordNotFound;
  }
  int32_t PriorRecord(int32_t record) override {
    return record > 1 && record <= GetRecordCount() + 1 ? record - 1 : -kZrvErrRecordNotFound;
  }
  int32_t LastRecord() override {
    return FRows.empty() ? -kZrvErrRecordNotFound : GetRecordCount();
  }

  int16_t ReadRecord(int32_t record, uint8_t* buffer) override {
    if (record < 1 || record > GetRecordCount()) return -kZrvErrRecordNotFound;
    std::memcpy(buffer, FRows[size_t(record - 1)].data(), size_t(GetRecordSize()));
    return 0;
  }
  int16_t InitRecord(uint8_t* buffer) override {
    std::memset(buffer, 0, size_t(GetRecordSize()));
    return 0;
  }
  int32_t InsertRecord(uint8_t* buffer, TZrvLargeObjectList*) override {
    FRows.emplace_back(buffer, buffer + GetRecordSize());
    return GetRecordCount();
  }
  int16_t UpdateRecord(uint8_t* buffer, const uint8_t*, int32_t record,
                       TZrvLargeObjectList*) override {
    if (record < 1 || record > GetRecordCount()) return -kZrvErrRecordNotFound;
    std::memcpy(FRows[size_t(record - 1)].data(), buffer, size_t(GetRecordSize()));
    NotifyRecordChanged(record);
    return 0;
  }
  int16_t DeleteRecord(const uint8_t*, int32_t record) override {
    if (record < 1 || record > GetRecordCount()) return -kZrvErrRecordNotFound;
    const int32_t last = GetRecordCount();
    if (record != last) FRows[size_t(record - 1)] = std::move(FRows.back());
    FRows.pop_back();
    NotifyRecordMoved(record, last);
    return 0;
  }

  // Test access to the stored image of row `record` (1-based).
  std::vector<uint8_t>& Row(int32_t record) { return FRows[size_t(record - 1)]; }

private:
  std::string FName;
  int FLevel;
  TZrvColumnDefs FPending;
  bool FOpen = false;
  std::vector<std::vector<uint8_t>> FRows;
};

} // namespace zarvo::test
