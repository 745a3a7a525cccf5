/*
 * Keeps a session's log file. FileName and FormatLine build names and lines without touching any
 * state. SetLevel opens, rotates and closes the file, and Write appends each line at a running
 * offset. Each public operation takes FMutex and then works through the Locked helpers, which
 * expect it held. This lets SetLevel write its opening and closing lines without taking the mutex
 * twice. Lines are stamped by Now() unless SetClock installs another clock.
 */
#include "engine/session/ZrvSessionLog.h"

#include "engine/ZrvErrors.h"
#include "util/qvOSFileSystem.h"

#include <algorithm>
#include <charconv>
#include <time.h>

namespace zarvo {
namespace {

void AppendNumber(std::string& out, int value, int digits) {
  char text[16];
  // Negative values print as 0, and zeros are added in front up to `digits` with nothing cut, so 7
  // with 2 digits gives "07" and 2024 with 2 gives "2024".
  const auto result = std::to_chars(text, text + sizeof text, value < 0 ? 0 : value);
  const int length = int(result.ptr - text);
  for (int i = length; i < digits; ++i)
    out += '0';
  out.append(text, size_t(length));
}

// Text at or over `width` is appended as it is, without blanks.
void AppendPadded(std::string& out, std::string_view text, size_t width, bool right) {
  if (right)
    for (size_t i = text.size(); i < width; ++i)
      out += ' ';
  out += text;
  if (!right)
    for (size_t i = text.size(); i < width; ++i)
      out += ' ';
}

} // namespace

TZrvSessionLog::TZrvSessionLog() : FFileSystem(std::make_unique<TqvOSFileSystem>()) {}

TZrvSessionLog::~TZrvSessionLog() {
  TqvMutexLock guard(FMutex);
  CloseLocked();
}

std::string TZrvSessionLog::FileName(uint32_t connectionId, int generation) {
  std::string name = "ZrvLog";
  // For example, id 1234 with generation 1 gives "ZrvLog1234_01.txt".
  AppendNumber(name, int(connectionId & 0x7FFFFFFF), 1);
  name += '_';
  AppendNumber(name, generation, 2);
  name += ".txt";
  return name;
}

std::string TZrvSessionLog::FormatLine(const TZrvLogTime& time, int level, std::string_view source,
                                       std::string_view message) {
  std::string stamp;
  AppendNumber(stamp, time.Day, 2);
  stamp += '.';
  AppendNumber(stamp, time.Month, 2);
  stamp += '.';
  AppendNumber(stamp, time.Year, 4);
  stamp += ' ';
  AppendNumber(stamp, time.Hour, 2);
  stamp += ':';
  AppendNumber(stamp, time.Minute, 2);
  stamp += ':';
  AppendNumber(stamp, time.Second, 2);

  std::string levelText;
  AppendNumber(levelText, level, 1);

  std::string line;
  line.reserve(stamp.size() + kLevelWidth + kSourceWidth + message.size() + 8);
  // The 19-character stamp is wider than kTimeWidth (12), so no blanks are added and nothing is
  // cut.
  AppendPadded(line, stamp, kTimeWidth, true);
  line += ' ';
  AppendPadded(line, levelText, kLevelWidth, true);
  line += ' ';
  // The source is cut before it is padded, so it always takes exactly 20 columns.
  AppendPadded(line, source.substr(0, kSourceWidth), kSourceWidth, false);
  line += ' ';
  for (const char c : message)
    line += (c == '\r' || c == '\n') ? ' ' : c;
  line += "\r\n";
  return line;
}

TZrvLogTime TZrvSessionLog::Now() {
  const time_t now = time(nullptr);
  tm local{};
  // localtime_r fills a local struct rather than a shared static one, so logs writing on different
  // threads do not overwrite each other's time.
  localtime_r(&now, &local);
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
          local.tm_hour,        local.tm_min,     local.tm_sec};
}

void TZrvSessionLog::SetClock(TClock clock) {
  TqvMutexLock guard(FMutex);
  FClock = std::move(clock);
}

int16_t TZrvSessionLog::SetLevel(int level, const std::string& directory, uint32_t connectionId) {
  TqvMutexLock guard(FMutex);
  // Clamped: -1 becomes 0 and 9 becomes 4.
  level = std::clamp(level, 0, kMaxLevel);
  if (level > 0 && FHandle == kNoHandle) {
    std::string base = directory;
    if (!base.empty() && base.back() != '/') base += '/';
    // Rotation; a step that fails (a file that is missing, a file held open
    // elsewhere) leaves that generation where it is.
    FFileSystem->DeleteFile(base + FileName(connectionId, kGenerations));
    // Renames run from the highest generation down, so none lands on a file still to be moved: 4
    // to 5, then 3 to 4, 2 to 3 and 1 to 2.
    for (int generation = kGenerations - 1; generation >= 1; --generation)
      FFileSystem->RenameFile(base + FileName(connectionId, generation),
                              base + FileName(connectionId, generation + 1));
    const std::string path = base + FileName(connectionId, 1);
    const TqvHandle handle = FFileSystem->FileCreate(path);
    if (handle == kNoHandle) {
      FLevel = 0;
      return -3;
    }
    FHandle = handle;
    FPosition = 0;
    FPath = path;
    FLevel = level;
    // Goes through WriteLocked because FMutex is held; FLevel is already set, so this level-1 line
    // passes the filter.
    WriteLocked(1, "Services", "ZarvoDB log file opened");
    return 0;
  }
  if (level == 0 && FHandle != kNoHandle) {
    WriteLocked(1, "Services", "ZarvoDB log file closed");
    CloseLocked();
    return 0;
  }
  // While off, any level is stored as 0, so Write drops every line until a file is opened.
  FLevel = FHandle != kNoHandle ? level : 0;
  return 0;
}

int TZrvSessionLog::Level() const {
  TqvMutexLock guard(FMutex);
  return FLevel;
}

bool TZrvSessionLog::IsOpen() const {
  TqvMutexLock guard(FMutex);
  return FHandle != kNoHandle;
}

std::string TZrvSessionLog::Path() const {
  TqvMutexLock guard(FMutex);
  return FPath;
}

bool TZrvSessionLog::Write(int level, std::string_view source, std::string_view message) noexcept {
  TqvMutexLock guard(FMutex);
  return WriteLocked(level, source, message);
}

bool TZrvSessionLog::WriteLocked(int level, std::string_view source,
                                 std::string_view message) noexcept {
  // A line that is filtered out returns true; only a failure reports false.
  if (FHandle == kNoHandle || FLevel <= 0 || level > FLevel) return true;
  try {
    const TZrvLogTime time = FClock ? FClock() : Now();
    const std::string line = FormatLine(time, level, source, message);
    const int64_t written =
        FFileSystem->FileWrite(FHandle, line.data(), int64_t(line.size()), FPosition);
    // Only a positive count advances FPosition, so a failed write leaves the next line at the same
    // offset; a short write still returns false.
    if (written > 0) FPosition += written;
    return written == int64_t(line.size());
  } catch (...) {
    return false;
  }
}

void TZrvSessionLog::CloseLocked() noexcept {
  if (FHandle != kNoHandle) FFileSystem->FileClose(FHandle);
  FHandle = kNoHandle;
  // Level and position are reset too, so a later SetLevel opens a fresh file from offset 0.
  FLevel = 0;
  FPath.clear();
  FPosition = 0;
}

} // namespace zarvo
