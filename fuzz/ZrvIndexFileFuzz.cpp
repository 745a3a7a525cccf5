// An index file from arbitrary bytes: headers of every layout (levels 1-3
// with 16-bit pages, 4-5 column and expression indexes) and B-tree pages,
// opened as an index of a small relation, then walked, searched and changed.
//
// Input: byte 0: bits 0-2 the table level (1..5), bit 3 an expression index,
// bit 7 "patch": a valid index file of keys drawn from the script is built
// first and the rest of the input is applied to it as (offset low, offset
// high, value) triples; without bit 7 the rest is the file itself. Byte 1 is
// the length L of the script, bytes 2 .. 2+L the script.
//
// What must hold: no crash, no hang, no read outside a page; every failure
// is one of the index errors.
#include "engine/ZrvColumnDef.h"
#include "engine/ZrvTypes.h"
#include "engine/index/ZrvIndexFile.h"
#include "storage/ZrvPageManager.h"
#include "tests/support/MemoryFileSystem.h"
#include "tests/support/MemoryRelation.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

using namespace zarvo;

namespace {

constexpr uint32_t kTileSize = 512;
constexpr const char* kFile = "/i.ind";

std::unique_ptr<test::TMemoryRelation> Relation(int level) {
  const uint32_t nullable = TZrvColumnDef::kNullable;
  const TZrvStoredColumn columns[] = {
      {TZrvColumnKind::Integer, "N", 5, nullable | TZrvColumnDef::kNullByte, 0, "", {}, u""},
      {TZrvColumnKind::String, "S", 11, nullable, 10, "", {}, u""},
  };
  const TZrvStoredColumn old[] = {
      {TZrvColumnKind::SmallInt, "N", 2, 0, 0, "", {}, u""},
      {TZrvColumnKind::String, "S", 11, 0, 10, "", {}, u""},
  };
  return std::make_unique<test::TMemoryRelation>(
      "t", level, level >= 3 ? BuildColumnDefs(columns) : BuildColumnDefs(old));
}

std::unique_ptr<TZrvIndexFile> NewIndex(test::TMemoryRelation& relation,
                                        test::TqvMemoryFileSystem& fs, TZrvPageManager& manager) {
  return std::make_unique<TZrvIndexFile>(
      relation, std::make_unique<TZrvClientStorage>(manager, 1, fs), "i", kFile);
}

void Row(test::TMemoryRelation& relation, std::vector<uint8_t>& row, uint8_t a, uint8_t b) {
  std::fill(row.begin(), row.end(), 0);
  relation.PutInteger(row.data(), 1, int(a) - 128);
  const char text[3] = {char('a' + b % 26), char('A' + a % 26), char(b)};
  relation.PutString(row.data(), 2, std::string_view(text, 1 + b % 3));
}

void Check(int16_t status) {
  if (status == 0 || status == 1) return;
  const int code = -status;
  if (code != kZrvErrIndexCorrupt && code != kZrvErrIndexReadError && code != 90 &&
      code != kZrvErrIndexInsert && code != kZrvErrIndexDelete)
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int level = 1 + (data[0] & 7) % 5;
  const bool expression = (data[0] & 8) != 0;
  const bool patch = (data[0] & 0x80) != 0;
  const size_t scriptLength = std::min<size_t>(data[1], size - 2);
  const uint8_t* script = data + 2;
  const uint8_t* rest = data + 2 + scriptLength;
  const size_t restLength = size - 2 - scriptLength;

  test::TqvMemoryFileSystem fs(kTileSize);
  TZrvPageManager manager;
  auto relation = Relation(level);
  std::vector<uint8_t> row(size_t(relation->GetRecordSize()));

  if (patch) {
    auto index = NewIndex(*relation, fs, manager);
    TZrvIndexDefinition definition;
    if (expression && level >= 4) {
      definition.Entries.push_back({kZrvIndexExpressionColumn, kZrvIndexExpressionLength,
                                    uint8_t(KindCode(TZrvColumnKind::String))});
      definition.Expression = u"Upper(S)";
    } else {
      definition = TZrvIndexDefinition::FromDescription(
          ParseIndexFields(*relation, scriptLength % 2 ? "S, -N" : "-N"));
    }
    try {
      index->SetDefinition(definition, scriptLength % 3 == 0);
      index->CreateIndexFile(512);
    } catch (const EZrvEngine&) {
      return 0;
    }
    std::vector<uint8_t> key(size_t(index->ItemLength()));
    if (!index->IsExpression()) {
      for (size_t i = 0; i + 1 < scriptLength; i += 2) {
        Row(*relation, row, script[i], script[i + 1]);
        index->BuildKey(*relation, row.data(), int32_t(i + 1), key.data());
        index->InsertKey(key.data());
      }
    }
    index->CloseIndexFile();
    std::vector<uint8_t> file = fs.Contents(kFile);
    for (size_t i = 0; i + 2 < restLength; i += 3) {
      const size_t at = size_t(rest[i] | rest[i + 1] << 8);
      if (at < file.size()) file[at] = rest[i + 2];
    }
    fs.SetContents(kFile, file);
  } else {
    fs.SetContents(kFile, std::vector<uint8_t>(rest, rest + restLength));
  }

  auto index = NewIndex(*relation, fs, manager);
  if (index->OpenIndexFile() != 0) return 0;
  if (int64_t(index->Tree().PageSize()) * (index->Tree().PageCount() + 1) > (int64_t(1) << 24))
    return 0;
  index->KeyCount();
  const TZrvIndexDescription* description = index->KeyDescription();
  if (description == nullptr) std::abort(); // an open index knows its definition
  std::vector<uint8_t> key(size_t(index->ItemLength()));
  std::vector<uint8_t> found(key.size());
  for (size_t i = 0; i < scriptLength; ++i) {
    const uint8_t op = script[i];
    Row(*relation, row, op, uint8_t(script[(i + 1) % scriptLength] + i));
    bool keyed = true;
    try {
      index->BuildKey(*relation, row.data(), int32_t(1 + op % 40), key.data());
    } catch (const EZrvEngine&) {
      keyed = false; // expression indexes have no compiler here
    }
    switch (op % 6) {
    case 0:
      if (keyed) Check(index->InsertKey(key.data()));
      break;
    case 1:
      if (keyed) Check(index->DeleteKey(key.data()));
      break;
    case 2:
      if (keyed) Check(index->SeekKey(key.data(), 1 + op % 2, found.data()));
      break;
    case 3: {
      int16_t status = index->FirstKey(key.data());
      for (int n = 0; status == 0 && n < 400; ++n)
        status = index->NextKey(key.data());
      Check(status);
      break;
    }
    case 4: {
      int16_t status = index->LastKey(key.data());
      for (int n = 0; status == 0 && n < 400; ++n)
        status = index->PriorKey(key.data());
      Check(status);
      break;
    }
    default:
      Check(index->FlushIndexFile(true));
      Check(index->RefreshIndexFile());
      break;
    }
  }
  index->CloseIndexFile();
  return 0;
}
