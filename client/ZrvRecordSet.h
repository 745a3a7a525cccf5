// TZrvRecordSet: the generic record set that grids and editors bind to.
//
// A record set drives one row source (ZrvRowSource.h): it keeps the current
// row's record image, an edit buffer, the field objects built from the
// source's column descriptors, the state machine below, the before/after
// events, bookmarks, and the data sources that listeners attach to.
//
// States and transitions (any other call raises EZrvDataSetError and
// changes nothing):
//
//   dsInactive --Open--> dsBrowse --Close--> dsInactive
//   dsBrowse --Edit--> dsEdit --Post/Cancel--> dsBrowse
//   dsBrowse --Insert/Append--> dsInsert --Post/Cancel--> dsBrowse
//   dsEdit/dsInsert --navigation, Refresh, Insert--> posted first when
//       modified, else cancelled; --Close--> cancelled; --Delete--> a new row
//       is cancelled, an edited row cancelled and then deleted
//
// Invariants:
//   1. In dsBrowse the record image is the row the source is on; IsEmpty()
//      exactly when the view has no row (then Bof() and Eof() are true).
//   2. In dsEdit/dsInsert the fields read and write the edit buffer; the
//      current row's image stays untouched until Post succeeds.
//   3. A failed operation leaves the state as it was (a failed Post stays in
//      dsEdit/dsInsert with the buffer intact).
//   4. An exception from a Before* event aborts the operation before anything
//      changed; the exception reaches the caller.
//
// Events, in order: Open: BeforeOpen, AfterOpen, AfterScroll. Close:
// BeforeClose, AfterClose. Edit: BeforeEdit, AfterEdit. Insert/Append:
// BeforeInsert, OnNewRecord, AfterInsert. Post: BeforePost, AfterPost.
// Cancel: BeforeCancel, AfterCancel. Delete: BeforeDelete, AfterDelete,
// AfterScroll. Navigation (First, Last, Next, Prior, MoveBy, RecNo, bookmark
// moves): BeforeScroll, AfterScroll. Field values set in OnNewRecord are
// defaults: they do not mark the row modified.
//
// Bookmarks identify a row by its record number. Deleting a row moves the
// table's last row into the gap; the record set logs every such move it
// makes and follows it: a bookmark on the moved row still finds that row,
// a bookmark on the deleted row becomes invalid. Closing, reopening, and a
// Refresh that reports changes by others invalidate every bookmark, as do
// moves older than the last kMaxMoveLog deletes. A row deleted by another
// session is detected only through Refresh.
//
// Not thread-safe: one thread uses a record set, its fields and its sources.
#pragma once

#include "client/ZrvDataSetError.h"
#include "client/ZrvField.h"
#include "client/ZrvFieldDef.h"
#include "client/ZrvRowSource.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zarvo::client {

class TZrvDataSource;

enum TZrvDataSetState : uint8_t { dsInactive, dsBrowse, dsEdit, dsInsert };

// Identifies a row of one record set; see the file comment.
struct TZrvBookmark {
  uint64_t Generation = 0;
  uint64_t MoveCount = 0;
  int32_t RecordNumber = 0; // 0: no row
};

class TZrvRecordSet {
public:
  using TEvent = std::function<void(TZrvRecordSet&)>;
  static constexpr size_t kMaxMoveLog = 4096;

  // The source is borrowed and must outlive the record set. A class that is
  // its own row source must call Close() in its destructor: by the time this
  // base is destroyed, the source part is gone.
  explicit TZrvRecordSet(TZrvRowSource& source);
  virtual ~TZrvRecordSet();
  TZrvRecordSet(const TZrvRecordSet&) = delete;
  TZrvRecordSet& operator=(const TZrvRecordSet&) = delete;

  // Events: plain callbacks, empty by default.
  TEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
  TEvent BeforeEdit, AfterEdit, BeforeInsert, AfterInsert, OnNewRecord;
  TEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
  TEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;

  // --- Open and close ---------------------------------------------------
  // Opens the source, builds field definitions and fields, moves to the
  // first row. No-op when active. Raises EZarvoDBError ("Opening dataset")
  // when the source fails, EZrvDataSetError for a layout the fields cannot
  // use (the source is closed again).
  void Open();
  // Drops an edit, closes the source. No-op when inactive.
  void Close();
  bool Active() const { return FState != dsInactive; }
  void SetActive(bool active) { active ? Open() : Close(); }
  TZrvDataSetState State() const { return FState; }

  // --- Fields -------------------------------------------------------------
  const std::vector<TZrvFieldDef>& FieldDefs() const { return FFieldDefs; }
  size_t FieldCount() const { return FFields.size(); }
  TZrvField& Field(size_t index) const { return *FFields.at(index); }
  // Case-insensitive (a..z). FieldByName raises "Field 'x' not found".
  TZrvField* FindField(std::string_view name) const;
  TZrvField& FieldByName(std::string_view name) const;
  int32_t TableLevel() const { return FLayout.Level; }
  int32_t RecordSize() const { return FLayout.RecordSize; }

  // --- Navigation ---------------------------------------------------------
  // Each posts or cancels a pending edit first (see the state diagram).
  void First();
  void Last();
  void Next();  // at the last row: sets Eof, stays
  void Prior(); // at the first row: sets Bof, stays
  // Moves up to `distance` rows (negative: backwards); -> rows moved.
  int32_t MoveBy(int32_t distance);
  bool Bof() const { return FBof; }
  bool Eof() const { return FEof; }
  bool IsEmpty() const { return !FHasRow && FState != dsInsert; }
  // Position of the current row, from 1; 0 when there is none or a new row
  // is being inserted.
  int32_t RecNo() const;
  // Raises "Record n not found" when the view has no such position.
  void SetRecNo(int32_t recNo);
  int32_t RecordCount() const;
  // Re-reads the view and the current row (or the first, when it is gone).
  void Refresh();

  // --- Reading rows for a grid ---------------------------------------------
  // Visits up to `count` rows of the view from position `first` (from 1) in
  // order: while `visit(position)` runs, the fields read that row. Afterwards
  // the current row, its position, Bof/Eof, bookmarks and the state are as
  // before, no event fires and listeners hear nothing, so a grid can fill
  // its row cache while the user stays on a row. `visit` may only read
  // fields; moving or changing the record set from it raises
  // EZrvDataSetError. Requires dsBrowse (while a row is edited or inserted
  // the source is busy with it): raises EZrvDataSetError otherwise. A failing
  // source raises EZarvoDBError after the current row is restored.
  // -> rows visited (fewer than `count` at the end of the view).
  int32_t ReadRows(int32_t first, int32_t count,
                   const std::function<void(int32_t position)>& visit);

  // --- Editing ------------------------------------------------------------
  void Edit();
  void Insert();
  void Append();
  void Post();
  void Cancel();
  void Delete();
  bool Modified() const { return FModified; }
  bool CanModify() const { return FCanModify; }

  // --- Bookmarks ----------------------------------------------------------
  // The current row's bookmark; one with RecordNumber 0 when there is no
  // current row (empty, or inserting).
  TZrvBookmark GetBookmark() const;
  bool BookmarkValid(const TZrvBookmark& bookmark) const;
  // Raises "The bookmark does not identify a row" for an invalid bookmark
  // or a row no longer in the view.
  void GotoBookmark(const TZrvBookmark& bookmark);
  // -1, 0, 1 in the view's order; raises for invalid bookmarks.
  int CompareBookmarks(const TZrvBookmark& first, const TZrvBookmark& second) const;

  // --- Listeners ------------------------------------------------------------
  // While disabled (nested), data sources hear nothing of scrolling and data
  // changes; the last EnableControls sends one DataSetChanged. State and
  // active changes are always sent.
  void DisableControls() { ++FDisableCount; }
  void EnableControls();
  bool ControlsDisabled() const { return FDisableCount > 0; }

  // The record image the fields read: the edit buffer in dsEdit/dsInsert,
  // else the current row's image; empty when there is no row.
  std::span<const uint8_t> ActiveBuffer() const;

protected:
  TZrvRowSource& Source() const { return FSource; }
  // Turns a negative source result into EZarvoDBError with `operation`.
  int32_t Check(int32_t result, std::string_view operation) const;

private:
  friend class TZrvField;
  friend class TZrvDataSource;

  void CheckActive() const;
  void CheckNotReading() const;
  void CheckBrowseMode();
  void CheckCanModify() const;
  void Fire(const TEvent& event) {
    if (event) event(*this);
  }
  // Reads the row the source is on (after a move); false when on none.
  bool ReadCurrent();
  void AfterMove(bool moved);
  void BeginNew();
  void DropPendingValues();
  bool ResolveBookmark(const TZrvBookmark& bookmark, int32_t& recordNumber) const;
  void InvalidateBookmarks();
  std::span<uint8_t> EditBuffer();
  void FieldChanged(TZrvField& field);

  // Notifications to attached data sources.
  void NotifyActiveChanged();
  void NotifyStateChanged();
  void NotifyDataSetChanged();
  void NotifyScrolled();
  void NotifyRecordChanged(TZrvField* field);
  void SetState(TZrvDataSetState state);

  TZrvRowSource& FSource;
  TZrvDataSetState FState = dsInactive;
  TZrvRowLayout FLayout;
  std::vector<TZrvFieldDef> FFieldDefs;
  std::vector<std::unique_ptr<TZrvField>> FFields;
  std::vector<uint8_t> FCurrent;
  std::vector<uint8_t> FEditBuffer;
  std::vector<uint8_t> FRowBuffer; // ReadRows keeps the current image here
  // ReadRows reads the rows after its first in batches of kRowBatch images.
  static constexpr size_t kRowBatch = 64;
  std::vector<uint8_t> FRowBatch;
  bool FReadingRows = false;
  bool FHasRow = false;
  bool FBof = true;
  bool FEof = true;
  bool FModified = false;
  bool FCanModify = false;
  bool FInNewRecord = false;
  int FDisableCount = 0;
  // Bookmarks: generation of the open view, and the moves of our deletes.
  uint64_t FGeneration = 1;
  uint64_t FMoveBase = 0; // absolute index of FMoves.front()
  std::deque<TZrvRowMove> FMoves;
  std::vector<TZrvDataSource*> FDataSources;
};

} // namespace zarvo::client
