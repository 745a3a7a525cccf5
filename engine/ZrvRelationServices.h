// What a relation asks of its session: error recording, the string
// comparison, the name rules, file systems, the value converter and the
// boolean words; and how it reaches the rows of linked tables.
//
// The session's services object implements IZrvRelationServices; the engine
// table implements IZrvLinkResolver. Both are installed on a relation by its
// owner and borrowed by it. A relation without services records nothing and
// uses the defaults below.
//
// Thread-safety: as the session: one thread at a time.
#pragma once

#include "engine/ZrvCollation.h"
#include "engine/ZrvValueConverter.h"

#include <atomic>
#include <cstdint>
#include <string_view>

namespace zarvo {

class TqvFileSystem;
class TZrvAdlColumnDef;
class TZrvRelation;

class IZrvRelationServices {
public:
  virtual ~IZrvRelationServices() = default;

  // Records an engine error (code 1..186) with its argument as the session's
  // last error. 9999 (already recorded) must change nothing.
  virtual void RecordError(int code, std::u16string_view argument) = 0;
  // Writes a warning (something found and dealt with, such as a file cut
  // short or indexes rebuilt after a writer died) to the session log.
  virtual void LogWarning(std::string_view source, std::string_view message) {}

  // The session's string comparison (a loaded language driver or the
  // national comparison).
  virtual const TZrvCollation& Collation() const { return NationalCollation(); }
  // The flags conditions compare texts with (kZrvCompareCaseSensitive,
  // kZrvComparePrefix): the session's comparison mode.
  virtual int ComparisonFlags() const { return 0; }
  // The session's break flag (may be null): long evaluations such as record
  // loops stop with error 114 once it is set.
  virtual const std::atomic<bool>* BreakFlag() const { return nullptr; }
  // Whether a column may be named by the beginning of its name.
  virtual bool AllowsAbbreviations() const { return false; }
  // The file system that holds files of the index kind (0 plain, 1 user,
  // 2 temporary, 3 and 4 system); null when the session has none.
  virtual TqvFileSystem* FileSystem(int indexKind) { return nullptr; }
  // How values are converted when written into columns.
  virtual const IZrvValueConverter& ValueConverter() const { return BasicValueConverter(); }
  // The words of the active boolean table.
  virtual std::string_view BooleanText(bool value) const { return value ? "True" : "False"; }
};

// Access to the rows of the tables that Link and Relation columns point at.
// Every operation raises EZrvEngine on failure.
class IZrvLinkResolver {
public:
  virtual ~IZrvLinkResolver() = default;

  // Link columns: the record id (AutoInc value) of the row of the linked
  // table whose indication text equals `text`; false when there is none.
  virtual bool FindLinkedRecordId(TZrvRelation& relation, const TZrvAdlColumnDef& column,
                                  std::u16string_view text, int32_t& recordId) = 0;

  // Relation columns: whether the relation table and the linked table are
  // both open in the session. Writing a Relation value does nothing otherwise.
  virtual bool RelationTablesOpen(TZrvRelation& relation, const TZrvAdlColumnDef& column) = 0;
  // The record id of the row of the linked table whose indication text is
  // `text`; a row is created (zeroed, indication columns set from the text,
  // new AutoInc value, inserted) when there is none.
  virtual int32_t FindOrCreateLinkedRow(TZrvRelation& relation, const TZrvAdlColumnDef& column,
                                        std::u16string_view text) = 0;
  // Adds the pair (own record id, linked record id) to the column's relation
  // table unless its pair index shows it there already.
  virtual void AddRelationPair(TZrvRelation& relation, const TZrvAdlColumnDef& column,
                               int32_t ownRecordId, int32_t linkedRecordId) = 0;
};

} // namespace zarvo
