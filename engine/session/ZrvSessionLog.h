// TZrvSessionLog: the log file of a session.
//
// Files. A session logs into "ZrvLog<id>_<gg>.txt" in its log directory, <id>
// being the connection id in decimal and <gg> the generation 01 to 05.
// Switching logging on rotates: generation 5 is deleted, 4 is renamed to 5,
// ..., 1 to 2, and a new generation 1 is created; so at most five files of
// one connection exist however often logging is switched on.
//
// Line layout (Windows-1252 text, each line ended by CR LF):
//
//   field            width  alignment
//   date and time     12    right   "dd.mm.yyyy hh:nn:ss" (19 characters, so
//                                   the field is always full; never cut)
//   blank              1
//   level              2    right   1..4
//   blank              1
//   source            20    left    cut to 20 characters
//   blank              1
//   message           any           line breaks inside become blanks
//
//   "05.01.2024 09:07:03  2 Services             Error 37: File not found..."
//
// A line is written when the log is on (level 1..4) and its level is at most
// the log's level. Each line goes to the file with one write, so nothing of
// it waits in a buffer of ours.
//
// Writing never raises: a failed write or a failed rotation step is reported
// by the result and logging goes on with the next line (a log must never
// turn a working operation into a failing one).
//
// Thread-safety: every operation holds the log's own mutex, so the session's
// client thread and the idle scheduler may both write.
#pragma once

#include "util/qvFileSystem.h"
#include "util/qvMutex.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace zarvo {

class TqvOSFileSystem;

// A moment as the log shows it.
struct TZrvLogTime {
  int Year = 2000, Month = 1, Day = 1, Hour = 0, Minute = 0, Second = 0;
};

class TZrvSessionLog {
public:
  static constexpr int kGenerations = 5;
  static constexpr int kMaxLevel = 4;
  static constexpr size_t kTimeWidth = 12;
  static constexpr size_t kLevelWidth = 2;
  static constexpr size_t kSourceWidth = 20;
  using TClock = std::function<TZrvLogTime()>;

  TZrvSessionLog();
  // Closes the file (without the closing line).
  ~TZrvSessionLog();
  TZrvSessionLog(const TZrvSessionLog&) = delete;
  TZrvSessionLog& operator=(const TZrvSessionLog&) = delete;

  // "ZrvLog<id>_<gg>.txt".
  static std::string FileName(uint32_t connectionId, int generation);
  // One line as described above, with its CR LF.
  static std::string FormatLine(const TZrvLogTime& time, int level, std::string_view source,
                                std::string_view message);
  // The local time of the system clock.
  static TZrvLogTime Now();

  // The clock lines are stamped with (tests fix it); empty: Now().
  void SetClock(TClock clock);

  // Level 1..4 while off: rotates the files of `connectionId` in `directory`
  // (with trailing "/"), creates generation 1, stores the level and logs
  // "ZarvoDB log file opened" with source "Services"; -3 when the file
  // cannot be created (the log stays off). Level 0 while on: logs "ZarvoDB
  // log file closed" and closes. Otherwise only the level changes (clamped
  // to 0..4; a positive level while off that cannot open keeps 0).
  int16_t SetLevel(int level, const std::string& directory, uint32_t connectionId);
  int Level() const;
  bool IsOpen() const;
  // The full name of the open file ("" while off).
  std::string Path() const;

  // Writes one line when the log is on and `level` <= Level(). False when
  // nothing was written because of a failure (not when filtered out).
  bool Write(int level, std::string_view source, std::string_view message) noexcept;

private:
  bool WriteLocked(int level, std::string_view source, std::string_view message) noexcept
      REQUIRES(FMutex);
  void CloseLocked() noexcept REQUIRES(FMutex);

  // A leaf lock: only the log's own file is written while it is held.
  mutable TqvMutex FMutex;
  std::unique_ptr<TqvOSFileSystem> FFileSystem GUARDED_BY(FMutex);
  TqvHandle FHandle GUARDED_BY(FMutex) = kNoHandle;
  int64_t FPosition GUARDED_BY(FMutex) = 0;
  int FLevel GUARDED_BY(FMutex) = 0;
  std::string FPath GUARDED_BY(FMutex);
  TClock FClock;
};

} // namespace zarvo
