#include "engine/lock/ZrvCommitRecord.h"

#include "engine/ZrvErrors.h"
#include "util/qvCodePage.h"
#include "util/qvExceptions.h"
#include "util/qvFileName.h"
#include "util/qvOSFileSystem.h"

#include <cstring>
#include <map>
#include <random>

namespace zarvo {

namespace {

constexpr const char* kRecordExtension = ".cmt";
constexpr const char* kLinkExtension = ".cml";

uint32_t Get32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    out.push_back(uint8_t(v >> (8 * i)));
}
void Put16(std::vector<uint8_t>& out, size_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}

uint32_t Fnv1a(const uint8_t* data, size_t size) {
  uint32_t hash = 2166136261u;
  for (size_t i = 0; i < size; ++i) {
    hash ^= data[i];
    hash *= 16777619u;
  }
  return hash;
}

bool EndsWithNoCase(const std::string& text, const char* suffix) {
  const size_t n = std::strlen(suffix);
  return text.size() >= n && SameText(std::string_view(text).substr(text.size() - n), suffix);
}

bool EndsWith(const std::string& text, const char* suffix) {
  const size_t n = std::strlen(suffix);
  return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

// A file name as the plain record has always accepted it.
bool ValidName(const std::string& name) {
  return !name.empty() && name.size() <= size_t(kCommitMaxName) &&
         name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

// An absolute path as CommitAbsoluteName makes it: no empty, "." or ".."
// part, so that a path read from a record names one file the plain way.
bool ValidPath(const std::string& path) {
  if (path.size() < 2 || path.size() > size_t(kCommitMaxPath) || path.front() != '/' ||
      path.back() == '/' || path.find("//") != std::string::npos ||
      path.find('\0') != std::string::npos)
    return false;
  const std::string tail = path + "/";
  return tail.find("/./") == std::string::npos && tail.find("/../") == std::string::npos;
}

bool IsLogName(const std::string& name) {
  return EndsWithNoCase(name, ".tra") || EndsWithNoCase(name, ".rtr");
}

bool ValidTag(const TZrvCommitTag& tag) {
  for (uint8_t byte : tag)
    if (byte == 0) return false;
  return true;
}

std::string FileNameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

enum class TNames : uint8_t {
  nPlain, // file names as the first record kind has them
  nLink,  // file names of logs
  nWide,  // file names or absolute paths of logs
};

bool ValidEntryName(const std::string& name, TNames names) {
  switch (names) {
  case TNames::nPlain:
    return ValidName(name);
  case TNames::nLink:
    return ValidName(name) && IsLogName(name);
  case TNames::nWide:
    return (ValidName(name) || ValidPath(name)) && IsLogName(name);
  }
  return false;
}

void PutEntries(std::vector<uint8_t>& out, const std::vector<TZrvCommitEntry>& entries,
                TNames names) {
  CheckPrecondition(!entries.empty() && entries.size() <= size_t(kCommitMaxLogs),
                    "commit record: number of logs out of range");
  Put32(out, uint32_t(entries.size()));
  for (const TZrvCommitEntry& entry : entries) {
    CheckPrecondition(ValidEntryName(entry.LogName, names) && ValidTag(entry.Tag),
                      "commit record: invalid log name or tag");
    Put16(out, entry.LogName.size());
    out.insert(out.end(), entry.LogName.begin(), entry.LogName.end());
    out.insert(out.end(), entry.Tag.begin(), entry.Tag.end());
  }
}

// Reads the count and entries from `at` up to `end` (the checksum), which
// they must fill exactly.
bool GetEntries(const uint8_t* data, size_t at, size_t end, TNames names,
                std::vector<TZrvCommitEntry>& entries) {
  if (end < at || end - at < 4) return false;
  const uint32_t count = Get32(data + at);
  at += 4;
  if (count < 1 || count > uint32_t(kCommitMaxLogs)) return false;
  const size_t maxLength = names == TNames::nWide ? size_t(kCommitMaxPath) : size_t(kCommitMaxName);
  for (uint32_t i = 0; i < count; ++i) {
    if (end - at < 2) return false;
    const size_t length = size_t(data[at]) | (size_t(data[at + 1]) << 8);
    at += 2;
    if (length < 1 || length > maxLength || end - at < length + kCommitTagSize) return false;
    TZrvCommitEntry entry;
    entry.LogName.assign(reinterpret_cast<const char*>(data + at), length);
    at += length;
    std::memcpy(entry.Tag.data(), data + at, kCommitTagSize);
    at += kCommitTagSize;
    if (!ValidEntryName(entry.LogName, names) || !ValidTag(entry.Tag)) return false;
    entries.push_back(std::move(entry));
  }
  return at == end;
}

bool Sealed(const uint8_t* data, size_t size, size_t minimum, size_t maximum) {
  return data != nullptr && size >= minimum && size <= maximum &&
         Get32(data + size - 4) == Fnv1a(data, size - 4);
}

bool AnyPath(const std::vector<TZrvCommitEntry>& entries) {
  for (const TZrvCommitEntry& entry : entries)
    if (entry.LogName.front() == '/') return true;
  return false;
}

std::vector<std::string> NamesIn(TqvFileSystem& fileSystem, const std::string& directory,
                                 const char* extension) {
  std::vector<std::string> names;
  TqvSearchRec rec;
  if (fileSystem.FindFirst(directory + "*" + extension, 0, rec)) {
    do {
      if ((rec.Attr & faDirectory) == 0 && EndsWith(rec.Name, extension)) names.push_back(rec.Name);
    } while (fileSystem.FindNext(rec));
  }
  fileSystem.FindClose(rec);
  return names;
}

enum class TRead : uint8_t { rOk, rMissing, rDamaged };

// The whole file at `path` (at most kCommitMaxWideSize bytes).
TRead ReadWhole(TqvFileSystem& fileSystem, const std::string& path, std::vector<uint8_t>& bytes) {
  const TqvHandle handle = fileSystem.FileOpen(path, omRead | omDenyNone);
  if (handle < 0) {
    const int32_t error = fileSystem.GetLastError();
    return error == kOsErrFileNotFound || error == kOsErrPathNotFound ? TRead::rMissing
                                                                      : TRead::rDamaged;
  }
  bool ok = false;
  try {
    const int64_t size = fileSystem.FileSize(handle);
    if (size >= 0 && uint64_t(size) <= kCommitMaxWideSize) {
      bytes.resize(static_cast<size_t>(size));
      ok = fileSystem.FileRead(handle, bytes.data(), size, 0) == size;
    }
  } catch (...) {
    ok = false;
  }
  fileSystem.FileClose(handle);
  return ok ? TRead::rOk : TRead::rDamaged;
}

TRead ReadRecord(TqvFileSystem& fileSystem, const std::string& path,
                 std::vector<TZrvCommitEntry>& entries) {
  std::vector<uint8_t> bytes;
  const TRead read = ReadWhole(fileSystem, path, bytes);
  if (read != TRead::rOk) return read;
  return DecodeCommitRecord(bytes.data(), bytes.size(), entries) ? TRead::rOk : TRead::rDamaged;
}

TRead ReadLink(TqvFileSystem& fileSystem, const std::string& path, TZrvCommitLink& link) {
  std::vector<uint8_t> bytes;
  const TRead read = ReadWhole(fileSystem, path, bytes);
  if (read != TRead::rOk) return read;
  return DecodeCommitLink(bytes.data(), bytes.size(), link) ? TRead::rOk : TRead::rDamaged;
}

// Whether the log at `path` may still be the one a record names with `tag`:
// gone only when it is missing or ends in another tag. A log that another
// session holds open, or that cannot be read, counts as present.
bool MayBeNamedLog(TqvFileSystem& fileSystem, const std::string& path, const TZrvCommitTag& tag) {
  const TqvHandle handle = fileSystem.FileOpen(path, omRead | omExclusive);
  if (handle < 0) {
    const int32_t error = fileSystem.GetLastError();
    return error != kOsErrFileNotFound && error != kOsErrPathNotFound;
  }
  bool present = true;
  try {
    const int64_t size = fileSystem.FileSize(handle);
    uint8_t tail[kCommitTagTail] = {};
    if (size < kCommitTagTail)
      present = false;
    else if (fileSystem.FileRead(handle, tail, kCommitTagTail, size - kCommitTagTail) ==
             kCommitTagTail)
      present = std::memcmp(tail + 5, tag.data(), kCommitTagSize) == 0;
  } catch (...) {
    present = true;
  }
  fileSystem.FileClose(handle);
  return present;
}

// Whether the record or link at `path` naming `entries` (file names beside
// it, or absolute paths) decides nothing any more: none of them may still
// be the log named, and their directories are synced, so that the
// deletions that made them gone do not come back after a machine crash
// while the record does not (invariant 1).
bool Stale(TqvFileSystem& fileSystem, const std::string& path,
           const std::vector<TZrvCommitEntry>& entries) {
  const std::string directory = CommitDirectoryOf(path);
  // One log of each directory, whose entry is synced below.
  std::map<std::string, std::string> directories;
  for (const TZrvCommitEntry& entry : entries) {
    const std::string log =
        entry.LogName.front() == '/' ? entry.LogName : directory + entry.LogName;
    if (MayBeNamedLog(fileSystem, log, entry.Tag)) return false;
    directories.emplace(CommitDirectoryOf(log), log);
  }
  for (const auto& [logDirectory, log] : directories)
    if (!fileSystem.SyncDirectory(log)) return false;
  return true;
}

bool NamesLog(const std::vector<TZrvCommitEntry>& entries, const std::string& name,
              const TZrvCommitTag& tag) {
  for (const TZrvCommitEntry& entry : entries)
    if (entry.Tag == tag && SameText(entry.LogName, name)) return true;
  return false;
}

// Whether a deciding record names the log `name` of another directory with
// `tag`. The tag is the log's alone, so its file name and tag identify it;
// the directory is not compared, so that another spelling of the same one
// (through a symbolic link, say) still matches.
bool NamesLogElsewhere(const std::vector<TZrvCommitEntry>& entries, const std::string& name,
                       const TZrvCommitTag& tag) {
  for (const TZrvCommitEntry& entry : entries)
    if (entry.Tag == tag && entry.LogName.front() == '/' &&
        SameText(FileNameOf(entry.LogName), name))
      return true;
  return false;
}

// Writes `bytes` to `path` through a temporary name, durable on return.
void WriteDurably(TqvFileSystem& fileSystem, const std::string& path,
                  const std::vector<uint8_t>& bytes) {
  const std::string temporary = path + ".tmp";
  const TqvHandle handle = fileSystem.FileCreateNew(temporary);
  if (handle < 0) ZrvRaiseW(kZrvErrWrite, Utf8ToWide(temporary));
  const bool written = fileSystem.FileWrite(handle, bytes.data(), int64_t(bytes.size()), 0) ==
                           int64_t(bytes.size()) &&
                       fileSystem.FileSync(handle);
  fileSystem.FileClose(handle);
  // Never replaces a file (a name taken already is a failure like any other).
  if (!written || !fileSystem.RenameFile(temporary, path)) {
    fileSystem.DeleteFile(temporary);
    ZrvRaiseW(kZrvErrWrite, Utf8ToWide(path));
  }
  // Not known to be durable: taken back, so that the caller may roll back.
  // A file that cannot be taken back stands.
  if (!fileSystem.SyncDirectory(path) && fileSystem.DeleteFile(path))
    ZrvRaiseW(kZrvErrWrite, Utf8ToWide(path));
}

} // namespace

std::string CommitDirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string CommitAbsoluteName(TqvFileSystem& fileSystem, const std::string& name) {
  std::string absolute;
  if (auto* os = dynamic_cast<TqvOSFileSystem*>(&fileSystem)) {
    absolute = os->ExpandFileName(os->ResolvePath(name));
  } else if (!name.empty() && name.front() == '/') {
    absolute = ExpandFileName(name, "/");
  } else {
    const std::string root = fileSystem.GetRootDir();
    if (!root.empty() && root.front() == '/') absolute = ExpandFileName(name, root);
  }
  return ValidPath(absolute) ? absolute : std::string();
}

bool CommitReachable(TqvFileSystem& a, TqvFileSystem& b) {
  return &a == &b || (dynamic_cast<TqvOSFileSystem*>(&a) != nullptr &&
                      dynamic_cast<TqvOSFileSystem*>(&b) != nullptr);
}

TZrvCommitTag NewCommitTag() {
  static thread_local std::mt19937_64 random([] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device()};
    return std::mt19937_64(seed);
  }());
  TZrvCommitTag tag{};
  for (uint8_t& byte : tag)
    byte = uint8_t(1 + random() % 255);
  return tag;
}

std::string NewCommitSuffix() {
  const TZrvCommitTag random = NewCommitTag();
  static const char kHex[] = "0123456789abcdef";
  std::string suffix = "-";
  for (int i = 0; i < 8; ++i) {
    suffix += kHex[random[size_t(i)] >> 4];
    suffix += kHex[random[size_t(i)] & 15];
  }
  return suffix;
}

std::string CommitRecordPath(const std::string& logPath, const std::string& suffix) {
  return logPath + suffix + kRecordExtension;
}

std::string CommitLinkPath(const std::string& logPath, const std::string& suffix) {
  return logPath + suffix + kLinkExtension;
}

std::vector<uint8_t> EncodeCommitRecord(const std::vector<TZrvCommitEntry>& entries) {
  CheckPrecondition(!entries.empty(), "EncodeCommitRecord: no logs");
  const bool wide = AnyPath(entries);
  std::vector<uint8_t> out;
  Put32(out, wide ? kCommitWideMagic : kCommitMagic);
  PutEntries(out, entries, wide ? TNames::nWide : TNames::nPlain);
  Put32(out, Fnv1a(out.data(), out.size()));
  return out;
}

bool DecodeCommitRecord(const uint8_t* data, size_t size, std::vector<TZrvCommitEntry>& entries) {
  entries.clear();
  if (!Sealed(data, size, 12, kCommitMaxWideSize)) return false;
  const uint32_t magic = Get32(data);
  std::vector<TZrvCommitEntry> read;
  if (magic == kCommitMagic) {
    if (size > kCommitMaxSize || !GetEntries(data, 4, size - 4, TNames::nPlain, read)) return false;
  } else if (magic == kCommitWideMagic) {
    // Written only when a log lies elsewhere.
    if (!GetEntries(data, 4, size - 4, TNames::nWide, read) || !AnyPath(read)) return false;
  } else {
    return false;
  }
  entries = std::move(read);
  return true;
}

std::vector<uint8_t> EncodeCommitLink(const TZrvCommitLink& link) {
  CheckPrecondition(ValidPath(link.Decider) && EndsWith(link.Decider, kRecordExtension),
                    "EncodeCommitLink: invalid path of the deciding record");
  std::vector<uint8_t> out;
  Put32(out, kCommitLinkMagic);
  Put16(out, link.Decider.size());
  out.insert(out.end(), link.Decider.begin(), link.Decider.end());
  PutEntries(out, link.Entries, TNames::nLink);
  Put32(out, Fnv1a(out.data(), out.size()));
  return out;
}

bool DecodeCommitLink(const uint8_t* data, size_t size, TZrvCommitLink& link) {
  link = {};
  if (!Sealed(data, size, 14, kCommitMaxWideSize) || Get32(data) != kCommitLinkMagic) return false;
  const size_t end = size - 4;
  const size_t length = size_t(data[4]) | (size_t(data[5]) << 8);
  if (length < 1 || length > size_t(kCommitMaxPath) || end - 6 < length) return false;
  TZrvCommitLink read;
  read.Decider.assign(reinterpret_cast<const char*>(data + 6), length);
  if (!ValidPath(read.Decider) || !EndsWith(read.Decider, kRecordExtension)) return false;
  if (!GetEntries(data, 6 + length, end, TNames::nLink, read.Entries)) return false;
  link = std::move(read);
  return true;
}

void WriteCommitRecordAt(TqvFileSystem& fileSystem, const std::string& path,
                         const std::vector<TZrvCommitEntry>& entries) {
  WriteDurably(fileSystem, path, EncodeCommitRecord(entries));
}

std::string WriteCommitRecord(TqvFileSystem& fileSystem, const std::string& firstLogPath,
                              const std::vector<TZrvCommitEntry>& entries) {
  const std::string path = CommitRecordPath(firstLogPath, NewCommitSuffix());
  WriteCommitRecordAt(fileSystem, path, entries);
  return path;
}

void WriteCommitLink(TqvFileSystem& fileSystem, const std::string& path,
                     const TZrvCommitLink& link) {
  WriteDurably(fileSystem, path, EncodeCommitLink(link));
}

TZrvCommitFind FindCommitRecord(TqvFileSystem& fileSystem, const std::string& logPath,
                                const TZrvCommitTag& tag, std::string& name) {
  const std::string directory = CommitDirectoryOf(logPath);
  const std::string logName = FileNameOf(logPath);
  TZrvCommitFind result = TZrvCommitFind::cfNotNamed;
  const auto damaged = [&](const std::string& path) {
    name = path;
    result = TZrvCommitFind::cfDamaged;
  };
  // Gone meanwhile (its commit finished) is not damage.
  for (const std::string& record : NamesIn(fileSystem, directory, kRecordExtension)) {
    std::vector<TZrvCommitEntry> entries;
    const TRead read = ReadRecord(fileSystem, directory + record, entries);
    if (read == TRead::rDamaged) damaged(directory + record);
    if (read != TRead::rOk) continue;
    if (NamesLog(entries, logName, tag)) {
      name = directory + record;
      return TZrvCommitFind::cfNamed;
    }
  }
  for (const std::string& linkName : NamesIn(fileSystem, directory, kLinkExtension)) {
    TZrvCommitLink link;
    const TRead read = ReadLink(fileSystem, directory + linkName, link);
    if (read == TRead::rDamaged) damaged(directory + linkName);
    if (read != TRead::rOk || !NamesLog(link.Entries, logName, tag)) continue;
    // The deciding record elsewhere answers. Missing: never decided (a
    // record goes only once its logs are gone, and this one is not).
    std::vector<TZrvCommitEntry> entries;
    const TRead decider = ReadRecord(fileSystem, link.Decider, entries);
    if (decider == TRead::rDamaged) {
      damaged(link.Decider);
    } else if (decider == TRead::rOk && NamesLogElsewhere(entries, logName, tag)) {
      name = link.Decider;
      return TZrvCommitFind::cfNamed;
    }
  }
  return result;
}

void RemoveStaleCommitRecords(TqvFileSystem& fileSystem, const std::string& logPath) {
  const std::string directory = CommitDirectoryOf(logPath);
  for (const std::string& name : NamesIn(fileSystem, directory, kRecordExtension)) {
    std::vector<TZrvCommitEntry> entries;
    if (ReadRecord(fileSystem, directory + name, entries) == TRead::rOk &&
        Stale(fileSystem, directory + name, entries))
      fileSystem.DeleteFile(directory + name);
  }
  for (const std::string& name : NamesIn(fileSystem, directory, kLinkExtension)) {
    TZrvCommitLink link;
    if (ReadLink(fileSystem, directory + name, link) != TRead::rOk ||
        !Stale(fileSystem, directory + name, link.Entries))
      continue;
    // Its deciding record elsewhere goes with it when that decides nothing
    // more either; only a valid record that names a log of this link is
    // ever deleted (invariant 3).
    std::vector<TZrvCommitEntry> entries;
    if (ReadRecord(fileSystem, link.Decider, entries) == TRead::rOk) {
      bool names = false;
      for (const TZrvCommitEntry& entry : link.Entries)
        names = names || NamesLogElsewhere(entries, entry.LogName, entry.Tag);
      if (names && Stale(fileSystem, link.Decider, entries)) fileSystem.DeleteFile(link.Decider);
    }
    fileSystem.DeleteFile(directory + name);
  }
}

} // namespace zarvo
