// Routines of the miscellaneous family (group 207) over large values and
// texts: blobs and memos of the current record passed as fields (BlobSize,
// CopyBlob, EmbedBlob, ClearBlob, ReadMemo, Memo2Html), blobs that hold a
// link to a file (LinkBlob, GetLinkedFile, ConvBlob), sorting a String
// array (StrSort), the clipboard (Text2Clip, Clip2Text) and DelMemo.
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
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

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

// The field argument; its column must be of kind `kindA`, `kindB` or `kindC`
// (the latter two default to `kindA`).
TFieldRef FieldOf(TZrvCoreSolver& s, TZrvColumnKind kindA, std::optional<TZrvColumnKind> kindB = {},
                  std::optional<TZrvColumnKind> kindC = {}) {
  TFieldRef f;
  const auto* t =
      s.FieldArgument(0, f.Table, f.Column) && s.Context() ? s.Context()->Table(f.Table) : nullptr;
  if (!t) throw EZrvEngine(kZrvErrNotAField, std::u16string());
  f.Relation = t->Relation;
  f.Record = t->Record;
  const TZrvColumnKind kind = f.Relation->ColumnKind(f.Column);
  if (kind != kindA && kind != kindB.value_or(kindA) && kind != kindC.value_or(kindA))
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
  const TFieldRef f = FieldOf(s, TZrvColumnKind::Blob);
  const int32_t address = Address(f);
  const int64_t size = address ? f.Relation->GetBlobSize(f.Column, address) : 0;
  if (size < 0) return Error(s, kZrvErrBlobDamaged, u"");
  r.SetInteger(size);
  return 0;
}

// CopyBlob (Field, FileName): writes the blob's bytes to a file (a NULL
// blob writes an empty file). 0, or 3 when the file cannot be written.
int CopyBlob(TZrvCoreSolver& s, TZrvVariant* a, int, TZrvVariant& r) {
  const TFieldRef f = FieldOf(s, TZrvColumnKind::Blob);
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
  const TFieldRef f = FieldOf(s, TZrvColumnKind::Blob);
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
  const TFieldRef f =
      FieldOf(s, TZrvColumnKind::Blob, TZrvColumnKind::Memo, TZrvColumnKind::WideMemo);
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
  const TFieldRef f = FieldOf(s, TZrvColumnKind::Memo, TZrvColumnKind::WideMemo);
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

// --- linked files ------------------------------------------------------------------------------
//
// A blob may hold a link to a file instead of the file's bytes. The link is
// the blob's whole value:
//
//   offset  size  meaning
//   0       8     "ZrvLink" and the byte 1
//   8       4     the format given to LinkBlob (signed, little-endian)
//   12      n     the file's name relative to the table's database folder:
//                 UTF-8, "/" between names, 1 <= n <= kMaxLinkName
//
// The name is the stored value's only say over the file system, and a
// stored value is hostile: it is used only when it is relative and none of
// its parts is empty, "." or "..", and the file it names, with every
// symbolic link followed, lies inside the database folder. Nothing is ever
// written through a link; ConvBlob reads the file into the blob.

constexpr char kLinkMagic[8] = {'Z', 'r', 'v', 'L', 'i', 'n', 'k', 1};
constexpr size_t kLinkHeader = 12;
constexpr size_t kMaxLinkName = 4096;

// Whether `name` may stand for a file inside a folder: relative, without
// empty, "." or ".." parts, without a NUL or "\".
bool IsInsideName(std::string_view name) {
  if (name.empty() || name.size() > kMaxLinkName || name.front() == '/') return false;
  size_t from = 0;
  while (from <= name.size()) {
    size_t to = name.find('/', from);
    if (to == std::string_view::npos) to = name.size();
    const std::string_view part = name.substr(from, to - from);
    if (part.empty() || part == "." || part == "..") return false;
    if (part.find('\0') != std::string_view::npos || part.find('\\') != std::string_view::npos)
      return false;
    from = to + 1;
  }
  return true;
}

// The database folder of the field's table with every symbolic link
// followed (no trailing "/"); empty when the table has none.
std::string DatabaseFolder(const TFieldRef& f) {
  const std::string folder = f.Relation->GetDatabaseDirectory();
  if (folder.empty()) return {};
  char* real = realpath(folder.c_str(), nullptr);
  if (!real) return {};
  std::string result(real);
  std::free(real);
  return result;
}

// Whether `path`, with every symbolic link followed, is a regular file
// inside `folder`; its real path goes to `real`.
bool RealFileInside(const std::string& path, const std::string& folder, std::string& real) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (!resolved) return false;
  real = resolved;
  std::free(resolved);
  struct stat status {};
  return real.size() > folder.size() + 1 && real.compare(0, folder.size(), folder) == 0 &&
         (folder == "/" || real[folder.size()] == '/') && stat(real.c_str(), &status) == 0 &&
         S_ISREG(status.st_mode);
}

// The name a blob links to (relative to the database folder); false when
// the bytes are no link or their name may not be used.
bool LinkedName(const std::vector<uint8_t>& bytes, std::string& name) {
  if (bytes.size() <= kLinkHeader || std::memcmp(bytes.data(), kLinkMagic, 8) != 0) return false;
  name.assign(reinterpret_cast<const char*>(bytes.data()) + kLinkHeader,
              bytes.size() - kLinkHeader);
  std::u16string wide;
  return IsInsideName(name) && Utf8ToWideChecked(name, wide);
}

bool ReadLinkedName(const TFieldRef& f, std::string& name) {
  const int32_t address = Address(f);
  if (!address) return false;
  const int64_t size = f.Relation->GetBlobSize(f.Column, address);
  if (size < 0) throw EZrvEngine(kZrvErrBlobDamaged, std::u16string());
  if (size <= int64_t(kLinkHeader) || size > int64_t(kLinkHeader + kMaxLinkName)) return false;
  std::vector<uint8_t> bytes;
  if (f.Relation->ReadBlob(f.Column, address, bytes) < 0)
    throw EZrvEngine(kZrvErrBlobDamaged, std::u16string());
  return LinkedName(bytes, name);
}

// LinkBlob (Column, FileName [, Format]): the blob of the row being edited
// becomes a link to the file, which must be a regular file inside the
// table's database folder. 0, 2 when the file does not exist or lies
// outside that folder (or the table has none), or the view's negated code.
int LinkBlob(TZrvCoreSolver& s, TZrvVariant* a, int n, TZrvVariant& r) {
  const TFieldRef f = FieldOf(s, TZrvColumnKind::Blob);
  const int64_t format = Given(a, n, 2) ? Integer(a[2]) : 0;
  if (format < INT32_MIN || format > INT32_MAX) return Error(s, kZrvErrOutOfRange, u"");
  const std::string folder = DatabaseFolder(f);
  const std::string path = s.Host().ResolvePath(FileName(a[1]));
  std::string real;
  if (folder.empty() || path.empty() || !RealFileInside(path, folder, real)) {
    r.SetInteger(2);
    return 0;
  }
  const std::string name = real.substr(folder == "/" ? 1 : folder.size() + 1);
  if (!IsInsideName(name)) {
    r.SetInteger(2);
    return 0;
  }
  std::vector<uint8_t> bytes(kLinkMagic, kLinkMagic + 8);
  for (int shift = 0; shift < 32; shift += 8)
    bytes.push_back(uint8_t(uint32_t(int32_t(format)) >> shift));
  bytes.insert(bytes.end(), name.begin(), name.end());
  TZrvAccessor& view = ViewOf(s, f);
  const int16_t status = view.SetLargeObject(f.Column, bytes);
  s.FollowAccessor(f.Table);
  r.SetInteger(status);
  return 0;
}

// GetLinkedFile (Field): the full name of the file the current record's
// blob links to; empty when it holds no usable link.
int GetLinkedFile(TZrvCoreSolver& s, TZrvVariant*, int, TZrvVariant& r) {
  const TFieldRef f = FieldOf(s, TZrvColumnKind::Blob);
  std::string name;
  const std::string folder = ReadLinkedName(f, name) ? DatabaseFolder(f) : std::string();
  r.SetText(folder.empty() ? std::u16string()
                           : Utf8ToWide((folder == "/" ? std::string() : folder) + "/" + name));
  return 0;
}

// ConvBlob (Table, FieldNo): the blob in column FieldNo of the table's row
// being edited takes the bytes of the file its link names. 0; 1 when the
// blob holds no link (it stays); 2 when the file cannot be read, is not a
// regular file or lies outside the database folder; or the view's negated
// code. A column that is not a blob is error 162.
int ConvBlob(TZrvCoreSolver& s, TZrvVariant* a, int, TZrvVariant& r) {
  TFieldRef f;
  const int64_t table = Integer(a[0]);
  f.Table = table == 0 && s.Context() ? s.Context()->DefaultTable : int(table);
  const auto* t = s.Context() ? s.Context()->Table(f.Table) : nullptr;
  if (!t) return Error(s, kZrvErrInvalidTableName, u"#" + Ascii(std::to_string(f.Table)));
  f.Relation = t->Relation;
  f.Record = t->Record;
  const int64_t column = Integer(a[1]);
  if (column < 1 || column > f.Relation->ColumnCount())
    return Error(s, kZrvErrNotAField, Ascii(std::to_string(column)));
  f.Column = int(column);
  if (f.Relation->ColumnKind(f.Column) != TZrvColumnKind::Blob)
    return Error(s, kZrvErrWrongFieldType, AnsiToWide(f.Relation->ColumnName(f.Column)));
  std::string name;
  if (!ReadLinkedName(f, name)) {
    r.SetInteger(1);
    return 0;
  }
  const std::string folder = DatabaseFolder(f);
  std::string real;
  if (folder.empty() || !RealFileInside(folder + "/" + name, folder, real)) {
    r.SetInteger(2);
    return 0;
  }
  const int fd = open(real.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  struct stat status {};
  if (fd < 0 || fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
      status.st_size > kMaxFileBytes) {
    if (fd >= 0) close(fd);
    r.SetInteger(2);
    return 0;
  }
  std::vector<uint8_t> bytes(size_t(status.st_size));
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got = read(fd, bytes.data() + done, bytes.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += size_t(got);
  }
  close(fd);
  bytes.resize(done);
  TZrvAccessor& view = ViewOf(s, f);
  const int16_t status2 = view.SetLargeObject(f.Column, bytes);
  s.FollowAccessor(f.Table);
  r.SetInteger(status2);
  return 0;
}

// DelMemo (Active): whether deleting a row releases its memo and blob
// values. They are always released — a value no row names again is lost
// space, and one kept for a row that is gone could be reached by nobody —
// so the switch changes nothing; the result is 1.
int DelMemo(TZrvCoreSolver&, TZrvVariant* a, int, TZrvVariant& r) {
  if (!a[0].IsNull()) (void)Integer(a[0]);
  r.SetInteger(1);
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
    {"LinkBlob", LinkBlob, 2, 3, rfOutside | rfReferences},
    {"GetLinkedFile", GetLinkedFile, 1, 1, rfFullOnly | rfReferences},
    {"ConvBlob", ConvBlob, 2, 2, rfOutside},
    {"DelMemo", DelMemo, 1, 1, 0},
};

} // namespace

std::span<const TZrvRoutineDef> LargeValueRoutines() {
  return kRoutines;
}

} // namespace zarvo
