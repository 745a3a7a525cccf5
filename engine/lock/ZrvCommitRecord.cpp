#include "engine/lock/ZrvCommitRecord.h"

#include "engine/ZrvErrors.h"
#include "util/qvCodePage.h"
#include "util/qvExceptions.h"

#include <cstring>
#include <random>

namespace zarvo {

namespace {

constexpr const char* kRecordExtension = ".cmt";

uint32_t Get32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    out.push_back(uint8_t(v >> (8 * i)));
}

uint32_t Fnv1a(const uint8_t* data, size_t size) {
  uint32_t hash = 2166136261u;
  for (size_t i = 0; i < size; ++i) {
    hash ^= data[i];
    hash *= 16777619u;
  }
  return hash;
}

bool ValidName(const std::string& name) {
  return !name.empty() && name.size() <= size_t(kCommitMaxName) &&
         name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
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

bool EndsWith(const std::string& text, const char* suffix) {
  const size_t n = std::strlen(suffix);
  return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

std::vector<std::string> CommitRecordNames(TqvFileSystem& fileSystem,
                                           const std::string& directory) {
  std::vector<std::string> names;
  TqvSearchRec rec;
  if (fileSystem.FindFirst(directory + "*" + kRecordExtension, 0, rec)) {
    do {
      if ((rec.Attr & faDirectory) == 0 && EndsWith(rec.Name, kRecordExtension))
        names.push_back(rec.Name);
    } while (fileSystem.FindNext(rec));
  }
  fileSystem.FindClose(rec);
  return names;
}

bool ReadCommitRecord(TqvFileSystem& fileSystem, const std::string& path,
                      std::vector<TZrvCommitEntry>& entries) {
  entries.clear();
  const TqvHandle handle = fileSystem.FileOpen(path, omRead | omDenyNone);
  if (handle < 0) return false;
  const int64_t size = fileSystem.FileSize(handle);
  bool ok = false;
  if (size >= 0 && uint64_t(size) <= kCommitMaxSize) {
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    ok = fileSystem.FileRead(handle, bytes.data(), size, 0) == size &&
         DecodeCommitRecord(bytes.data(), bytes.size(), entries);
  }
  fileSystem.FileClose(handle);
  return ok;
}

// Whether the log at `path` may still be the one a record names with `tag`.
bool MayBeNamedLog(TqvFileSystem& fileSystem, const std::string& path, const TZrvCommitTag& tag) {
  const TqvHandle handle = fileSystem.FileOpen(path, omRead | omExclusive);
  if (handle < 0) return fileSystem.GetLastError() == kOsErrSharingViolation;
  const int64_t size = fileSystem.FileSize(handle);
  uint8_t tail[kCommitTagTail] = {};
  const bool read =
      size >= kCommitTagTail &&
      fileSystem.FileRead(handle, tail, kCommitTagTail, size - kCommitTagTail) == kCommitTagTail;
  fileSystem.FileClose(handle);
  return read && std::memcmp(tail + 5, tag.data(), kCommitTagSize) == 0;
}

} // namespace

std::string CommitDirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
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

std::vector<uint8_t> EncodeCommitRecord(const std::vector<TZrvCommitEntry>& entries) {
  CheckPrecondition(!entries.empty() && entries.size() <= size_t(kCommitMaxLogs),
                    "EncodeCommitRecord: number of logs out of range");
  std::vector<uint8_t> out;
  Put32(out, kCommitMagic);
  Put32(out, uint32_t(entries.size()));
  for (const TZrvCommitEntry& entry : entries) {
    CheckPrecondition(ValidName(entry.LogName) && ValidTag(entry.Tag),
                      "EncodeCommitRecord: invalid log name or tag");
    out.push_back(uint8_t(entry.LogName.size()));
    out.push_back(uint8_t(entry.LogName.size() >> 8));
    out.insert(out.end(), entry.LogName.begin(), entry.LogName.end());
    out.insert(out.end(), entry.Tag.begin(), entry.Tag.end());
  }
  Put32(out, Fnv1a(out.data(), out.size()));
  return out;
}

namespace {

bool DecodeEntries(const uint8_t* data, size_t size, std::vector<TZrvCommitEntry>& entries) {
  if (data == nullptr || size < 12 || size > kCommitMaxSize) return false;
  if (Get32(data) != kCommitMagic || Get32(data + size - 4) != Fnv1a(data, size - 4)) return false;
  const uint32_t count = Get32(data + 4);
  if (count < 1 || count > uint32_t(kCommitMaxLogs)) return false;
  const size_t end = size - 4;
  size_t at = 8;
  for (uint32_t i = 0; i < count; ++i) {
    if (end - at < 2) return false;
    const size_t length = size_t(data[at]) | (size_t(data[at + 1]) << 8);
    at += 2;
    if (length < 1 || length > size_t(kCommitMaxName) || end - at < length + kCommitTagSize)
      return false;
    TZrvCommitEntry entry;
    entry.LogName.assign(reinterpret_cast<const char*>(data + at), length);
    at += length;
    std::memcpy(entry.Tag.data(), data + at, kCommitTagSize);
    at += kCommitTagSize;
    if (!ValidName(entry.LogName) || !ValidTag(entry.Tag)) return false;
    entries.push_back(std::move(entry));
  }
  return at == end;
}

} // namespace

bool DecodeCommitRecord(const uint8_t* data, size_t size, std::vector<TZrvCommitEntry>& entries) {
  entries.clear();
  std::vector<TZrvCommitEntry> read;
  if (!DecodeEntries(data, size, read)) return false;
  entries = std::move(read);
  return true;
}

std::string WriteCommitRecord(TqvFileSystem& fileSystem, const std::string& firstLogPath,
                              const std::vector<TZrvCommitEntry>& entries) {
  const std::vector<uint8_t> bytes = EncodeCommitRecord(entries);
  const TZrvCommitTag suffix = NewCommitTag();
  static const char kHex[] = "0123456789abcdef";
  std::string name = firstLogPath + "-";
  for (int i = 0; i < 8; ++i) {
    name += kHex[suffix[size_t(i)] >> 4];
    name += kHex[suffix[size_t(i)] & 15];
  }
  const std::string temporary = name + ".tmp";
  name += kRecordExtension;
  const TqvHandle handle = fileSystem.FileCreateNew(temporary);
  if (handle < 0) ZrvRaiseW(kZrvErrWrite, Utf8ToWide(temporary));
  const bool written = fileSystem.FileWrite(handle, bytes.data(), int64_t(bytes.size()), 0) ==
                           int64_t(bytes.size()) &&
                       fileSystem.FileSync(handle);
  fileSystem.FileClose(handle);
  // Never replaces a file (a name taken already is a failure like any other).
  if (!written || !fileSystem.RenameFile(temporary, name)) {
    fileSystem.DeleteFile(temporary);
    ZrvRaiseW(kZrvErrWrite, Utf8ToWide(name));
  }
  // Not known to be durable: taken back, so that the caller may roll back.
  // A record that cannot be taken back stands, and the transaction with it.
  if (!fileSystem.SyncDirectory(name) && fileSystem.DeleteFile(name))
    ZrvRaiseW(kZrvErrWrite, Utf8ToWide(name));
  return name;
}

TZrvCommitFind FindCommitRecord(TqvFileSystem& fileSystem, const std::string& logPath,
                                const TZrvCommitTag& tag, std::string& damagedName) {
  const std::string directory = CommitDirectoryOf(logPath);
  const std::string logName = FileNameOf(logPath);
  TZrvCommitFind result = TZrvCommitFind::cfNotNamed;
  for (const std::string& name : CommitRecordNames(fileSystem, directory)) {
    std::vector<TZrvCommitEntry> entries;
    if (!ReadCommitRecord(fileSystem, directory + name, entries)) {
      // Gone meanwhile (its commit finished) is not damage.
      if (fileSystem.FileExists(directory + name)) {
        damagedName = directory + name;
        result = TZrvCommitFind::cfDamaged;
      }
      continue;
    }
    for (const TZrvCommitEntry& entry : entries)
      if (entry.Tag == tag && SameText(entry.LogName, logName)) return TZrvCommitFind::cfNamed;
  }
  return result;
}

} // namespace zarvo

namespace zarvo {

void RemoveStaleCommitRecords(TqvFileSystem& fileSystem, const std::string& logPath) {
  const std::string directory = CommitDirectoryOf(logPath);
  for (const std::string& name : CommitRecordNames(fileSystem, directory)) {
    std::vector<TZrvCommitEntry> entries;
    if (!ReadCommitRecord(fileSystem, directory + name, entries)) continue;
    bool live = false;
    for (const TZrvCommitEntry& entry : entries)
      if (MayBeNamedLog(fileSystem, directory + entry.LogName, entry.Tag)) live = true;
    if (!live) fileSystem.DeleteFile(directory + name);
  }
}

} // namespace zarvo
