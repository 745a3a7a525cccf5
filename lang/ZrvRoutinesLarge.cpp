// Routines of the miscellaneous family (group 207) over large values and
// texts: blobs and memos of the current record passed as fields (BlobSize,
// CopyBlob, EmbedBlob, ClearBlob, ReadMemo, Memo2Html), sorting a String
// array (StrSort) and the clipboard (Text2Clip, Clip2Text).
//
// A field argument names a column of a table of the context; reading uses
// the table's current record, writing its view, which must be inserting or
// editing the row (else the view's negated code is the result). Files are
// UTF-8 names relative to the session's current directory; a file that
// cannot be read gives its I/O result (2 not found, 5 access denied), one
// that cannot be written 3.
//
// The clipboard: the engine has no desktop of its own, so the clipboard is
// one text buffer of the process (guarded by a mutex) that Text2Clip fills
// and Clip2Text reads; it is not the desktop's clipboard.
#include "engine/ZrvAccessor.h"
#include "engine/ZrvErrors.h"
#include "engine/ZrvRelation.h"
#include "engine/ZrvTypes.h"
#include "lang/EasyParser.h"
#include "lang/ZrvRoutineHost.h"
#include "lang/ZrvRoutines.h"
#include "lang/ZrvVariables.h"
#include "util/qvCodePage.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <mutex>

namespace zarvo {

namespace {

using namespace routine;

// Files larger than this are not read into a value.
constexpr int64_t kMaxFileBytes = 256 * 1024 * 1024;

struct TFieldRef {
  int Table = 0, Column = 0;
  TZrvRelation* Relation = nullptr;
  const uint8_t* Record = nullptr;
};

TFieldRef FieldOf(TZrvCoreSolver& s, int kindA, int kindB = -1, int kindC = -1) {
  TFieldRef f;
  const auto* t =
      s.FieldArgument(0, f.Table, f.Column) && s.Context() ? s.Context()->Table(f.Table) : nullptr;
  if (!t) throw EZrvEngine(kZrvErrNotAField, std::u16string());
  f.Relation = t->Relation;
  f.Record = t->Record;
  const int kind = f.Relation->ColumnKind(f.Column);
  if (kind != kindA && kind != kindB && kind != kindC)
    throw EZrvEngine(kZrvErrWrongFieldType, AnsiToWide(f.Relation->ColumnName(f.Column)));
  return f;
}

int32_t Address(const TFieldRef& f) {
  int64_t address = 0;
  if (!f.Record || f.Relation->IsNull(f.Record, f.Column)) return 0;
  f.Relation->GetInteger(f.Record, f.Column, address);
  return int32_t(address);
}

// Reads the whole file `name`; 0 or its I/O result.
int ReadFile(TZrvCoreSolver& s, const TZrvVariant& name, std::string& bytes) {
  const std::string path = s.Host().ResolvePath(FileName(name));
  if (path.empty()) return 2;
  std::ifstream in(path, std::ios::binary);
  if (!in) return errno == EACCES ? 5 : 2;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < 0 || size > kMaxFileBytes) return 5;
  in.seekg(0);
  bytes.assign(size_t(size), '\0');
  in.read(bytes.data(), size);
  return in.good() || in.eof() ? 0 : 2;
}

int WriteFile(TZrvCoreSolver& s, const TZrvVariant& name, std::string_view bytes) {
  const std::string path = s.Host().ResolvePath(FileName(name));
  if (path.empty()) return 3;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  out.close();
  return out.good() ? 0 : 3;
}

TZrvAccessor& ViewOf(TZrvCoreSolver& s, const TFieldRef& f) {
  TZrvAccessor* view = s.TableAccessor(f.Table);
  if (!view) throw EZrvEngine(kZrvErrInvalidTableName, u"#" + Ascii(std::to_string(f.Table)));
  return *view;
}

// BlobSize (Field): the bytes of the current record's blob (0 for none).
int BlobSize(TZrvCoreSolver& s, TZrvVariant*, int, TZrvVariant& r) {
  const TFieldRef f = FieldOf(s, ckBlob);
  const int32_t address = Address(f);
  const int64_t size = address ? f.Relation->GetBlobSize(f.Column, address) : 0;
  if (size < 0) return Error(s, kZrvErrBlobDamaged, u"");
  r.SetInteger(size);
  return 0;
}

// CopyBlob (Field, FileName): writes the blob's bytes to a file (a NULL
// blob writes an empty file). 0, or 3 when the file cannot be written.
int CopyBlob(TZrvCoreSolver& s, TZrvVariant* a, int, TZrvVariant& r) {
  const TFieldRef f = FieldOf(s, ckBlob);
  std::vector<uint8_t> bytes;
  if (const int32_t address = Address(f))
    if (f.Relation->ReadBlob(f.Column, address, bytes) < 0)
      return Error(s, kZrvErrBlobDamaged, u"");
  r.SetInteger(WriteFile(
      s, a[1], std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
  return 0;
}

// EmbedBlob (BlobField, FileName): the file's bytes become the blob of the
// row being edited. 0, the file's I/O result, or the view's negated code.
int EmbedBlob(TZrvCoreSolver& s, TZrvVariant* a, int, TZrvVariant& r) {
  const TFieldRef f = FieldOf(s, ckBlob);
  std::string bytes;
  if (const int io = ReadFile(s, a[1], bytes)) {
    r.SetInteger(io);
    return 0;
  }
  TZrvAccessor& view = ViewOf(s, f);
  const int16_t status = view.SetLargeObject(
      f.Column, std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  s.FollowAccessor(f.Table);
  r.SetInteger(status);
  return 0;
}

// ClearBlob (Field): the blob of the row being edited becomes NULL.
int ClearBlob(TZrvCoreSolver& s, TZrvVariant*, int, TZrvVariant& r) {
  const TFieldRef f = FieldOf(s, ckBlob, ckMemo, ckWideMemo);
  TZrvAccessor& view = ViewOf(s, f);
  const int16_t status = view.SetField(f.Column, TZrvVariant::Null());
  s.FollowAccessor(f.Table);
  r.SetInteger(status);
  return 0;
}

// ReadMemo (Field, FileName [, Mode]): the file's text (Windows-1252; Mode 1
// code page 850; CR LF and LF read as the memo's CR) becomes the memo of the
// row being edited.
int ReadMemo(TZrvCoreSolver& s, TZrvVariant* a, int n, TZrvVariant& r) {
  const TFieldRef f = FieldOf(s, ckMemo, ckWideMemo);
  std::string bytes;
  if (const int io = ReadFile(s, a[1], bytes)) {
    r.SetInteger(io);
    return 0;
  }
  if (Given(a, n, 2) && Integer(a[2]) == 1) bytes = OemToAnsi(bytes);
  std::string text;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
    text += bytes[i] == '\n' ? '\r' : bytes[i];
  }
  TZrvAccessor& view = ViewOf(s, f);
  const int16_t status = view.SetField(f.Column, TZrvVariant::Text(AnsiToWide(text)));
  s.FollowAccessor(f.Table);
  r.SetInteger(status);
  return 0;
}

// Memo2Html (Memo, FileName, BaseURL, FirstPicture, DefaultPicture,
// BackPicture): the memo's text as HTML (escaped as ToHtml does, each line
// break "<br>"). With a FileName the text is also written there as a page
// (with BackPicture as the page's background when given); the pictures
// and BaseURL take no further part.
int Memo2Html(TZrvCoreSolver& s, TZrvVariant* a, int n, TZrvVariant& r) {
  const std::u16string text = a[0].IsNull() ? std::u16string() : a[0].AsText();
  std::u16string html;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'\r' || text[i] == u'\n') {
      if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
      html += u"<br>";
      continue;
    }
    html += HtmlEscaped(std::u16string_view(&text[i], 1));
  }
  if (Given(a, n, 1) && !Text(a[1]).empty()) {
    std::u16string page = u"<html><body";
    if (Given(a, n, 5) && !Text(a[5]).empty())
      page += u" background=\"" + HtmlEscaped(Text(a[5])) + u"\"";
    page += u">" + html + u"</body></html>";
    if (const int io = WriteFile(s, a[1], WideToUtf8(page))) return Error(s, io, Text(a[1]));
  }
  r.SetText(std::move(html));
  return 0;
}

// StrSort (List [, Index]): sorts the elements of a one-dimensional String
// array from Index (0 when omitted) to its end with the session's text
// comparison; the number of elements sorted.
int StrSort(TZrvCoreSolver& s, TZrvVariant* a, int n, TZrvVariant& r) {
  TZrvArrayValue* array = s.ArrayArgument(0);
  if (!array || array->Type() != etString || array->Dimensions() != 1)
    return Error(s, kZrvErrArrayExpected, u"");
  const int32_t from = int32_t(
      std::clamp<int64_t>(Given(a, n, 1) ? Integer(a[1]) : 0, 0, int64_t(array->Bound(1)) + 1));
  std::vector<TZrvVariant> items;
  for (int32_t i = from; i <= array->Bound(1); ++i)
    items.push_back(array->Get({i}));
  std::stable_sort(items.begin(), items.end(), [&](const TZrvVariant& x, const TZrvVariant& y) {
    return s.CompareVariants(x, y) == 1;
  });
  for (size_t k = 0; k < items.size(); ++k)
    array->Set({from + int32_t(k)}, items[k]);
  r.SetInteger(int64_t(items.size()));
  return 0;
}

struct TClipboard {
  std::mutex Mutex;
  std::u16string Text;
};
TClipboard& Clipboard() {
  static TClipboard clipboard;
  return clipboard;
}

int Text2Clip(TZrvCoreSolver&, TZrvVariant* a, int, TZrvVariant& r) {
  TClipboard& clip = Clipboard();
  std::lock_guard<std::mutex> lock(clip.Mutex);
  clip.Text = a[0].IsNull() ? std::u16string() : a[0].AsText();
  r.SetInteger(int64_t(clip.Text.size()));
  return 0;
}

int Clip2Text(TZrvCoreSolver&, TZrvVariant*, int, TZrvVariant& r) {
  TClipboard& clip = Clipboard();
  std::lock_guard<std::mutex> lock(clip.Mutex);
  r.SetText(clip.Text);
  return 0;
}

constexpr TZrvRoutineDef kRoutines[] = {
    {"BlobSize", BlobSize, 1, 1, rfReferences},
    {"CopyBlob", CopyBlob, 2, 2, rfOutside | rfReferences},
    {"EmbedBlob", EmbedBlob, 2, 2, rfOutside | rfReferences},
    {"ClearBlob", ClearBlob, 1, 1, rfOutside | rfReferences},
    {"ReadMemo", ReadMemo, 2, 3, rfOutside | rfReferences},
    {"Memo2Html", Memo2Html, 1, 6, rfOutside | rfReferences},
    {"StrSort", StrSort, 1, 2, rfOutside | rfReferences},
    {"Text2Clip", Text2Clip, 1, 1, rfOutside},
    {"Clip2Text", Clip2Text, 0, 0, rfOutside},
};

} // namespace

std::span<const TZrvRoutineDef> LargeValueRoutines() {
  return kRoutines;
}

} // namespace zarvo
