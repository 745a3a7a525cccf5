// zrvlock: looks into a table's lock files and redo log, and plays one
// session of the lock-file protocol.
//
//   zrvlock net FILE.net            header and slots
//   zrvlock journal FILE.mov        move entries
//   zrvlock log FILE.tra SIZE       entries of a redo log, newest first
//                                   (SIZE: the table's record size)
//   zrvlock session TABLE OWNER USER [relation]
//       registers as a session of the table (a file name with its folder)
//       and then reads one command per line from standard input, answering
//       each with one line: "ok", "1"/"0" for yes/no, a value, or
//       "error CODE". Commands: open, close, acquire HELD WANTED NOWAIT,
//       release HELD NEEDED, releaseifwaited HELD NEEDED, only, endexclusive,
//       lockrecord N, unlockrecord, moverecord OLD NEW, appendmove OLD NEW,
//       readmove, haschanged, seen COUNTER, indexcount N, cleanup, usage,
//       timing TRIES PAUSE_MS, quit. Dead sessions found are reported on
//       standard error.
//   zrvlock table DATABASE TABLE USER
//       one engine session on a directory database, as an application has
//       it: tables open through the session, their lock files and the idle
//       release of the process. Commands (one answer line each, "error
//       CODE" on failure): open [read], close, append NAME [AGE], count,
//       names, appendnote NAME [AGE] (a Note of the name 100 times), update N NAME, delete N,
//       lockrecord N, unlockrecord N, writelock, trywritelock, writeunlock, flush, usage, quit. The
//       table is the People table of the engine's tests (Id, Name, Age, Note).
//
// The session modes are what the multi-process tests run in their children.
#include "engine/ZrvErrors.h"
#include "engine/ZrvTable.h"
#include "engine/lock/ZrvLockFile.h"
#include "engine/lock/ZrvRedoLog.h"
#include "engine/session/ZrvLocalSession.h"
#include "storage/ZrvPageManager.h"
#include "util/qvOSFileSystem.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

using namespace zarvo;

namespace {

int Usage() {
  std::cerr << "usage: zrvlock net FILE | journal FILE | log FILE RECORDSIZE |\n"
               "       zrvlock session TABLE OWNER USER [relation] |\n"
               "       zrvlock table DATABASE TABLE USER\n";
  return 2;
}

std::string Printable(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (c >= 32 && c < 127) {
      out += char(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

int DumpNet(const std::string& name) {
  TqvOSFileSystem fs;
  TqvFileSystemStream stream(fs);
  if (stream.Open(name, omRead | omDenyNone) != 0) {
    std::cerr << "cannot open " << name << "\n";
    return 1;
  }
  const int64_t size = stream.GetSize();
  uint8_t bytes[kNetSlotSize];
  if (size < kNetHeaderSize || stream.ReadAt(kNetHeaderSize, bytes, false, 0) != 0) {
    std::cerr << "shorter than a header (" << size << " bytes)\n";
    return 1;
  }
  const TZrvNetHeader h = DecodeNetHeader(bytes);
  std::printf("magic %08X%s version %u%s\n", h.Magic, h.Magic == kNetMagic ? "" : " (foreign)",
              h.Version, h.Version == kNetVersion ? "" : " (foreign)");
  std::printf("changes %llu indexes %u lock %d waiting %d upgrades %d slots %u active %d\n",
              (unsigned long long)h.ChangeCounter, h.IndexCount, h.LockState, h.Waiting,
              h.UpgradeWaiting, h.SlotCount, h.ActiveSessions);
  for (int i = 0; NetSlotOffset(i) + kNetSlotSize <= size; ++i) {
    if (stream.ReadAt(kNetSlotSize, bytes, false, NetSlotOffset(i)) != 0) break;
    const TZrvNetSlot s = DecodeNetSlot(bytes);
    std::printf("slot %d%s: owner %u/%u user \"%s\" held %u wanted %u record %d live %u\n", i,
                i < h.SlotCount ? "" : " (beyond count)", s.OwnerId, s.OwnerId2,
                Printable(s.Name()).c_str(), s.LockHeld, s.LockWanted, s.Record, s.Live);
  }
  return 0;
}

int DumpJournal(const std::string& name) {
  TqvOSFileSystem fs;
  TqvFileSystemStream stream(fs);
  if (stream.Open(name, omRead | omDenyNone) != 0) {
    std::cerr << "cannot open " << name << "\n";
    return 1;
  }
  const int64_t size = stream.GetSize();
  for (int64_t pos = 0; pos + kMoveEntrySize <= size; pos += kMoveEntrySize) {
    uint8_t e[kMoveEntrySize];
    if (stream.ReadAt(kMoveEntrySize, e, false, pos) != 0) return 1;
    const auto get = [](const uint8_t* p) {
      return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                     uint32_t(p[3]) << 24);
    };
    std::printf("%lld: record %d is now %d\n", (long long)pos, get(e + 4), get(e));
  }
  if (size % kMoveEntrySize) std::printf("(%lld bytes of a torn entry)\n", (long long)(size % 8));
  return 0;
}

int DumpLog(const std::string& name, int32_t recordSize) {
  TqvOSFileSystem fs;
  // The log is named after its table: give the log's own name as the table's.
  TZrvRedoLog log(fs, recordSize, name.size() > 4 && name.substr(name.size() - 4) == ".rtr", name);
  const TZrvLogOpen opened = log.OpenLog();
  static const char* const kOpen[] = {"opened",    "missing", "in use",
                                      "not a log", "damaged", "failed"};
  std::printf("%s: %s, end at %lld\n", log.FileName().c_str(), kOpen[int(opened)],
              (long long)log.Position());
  if (opened != TZrvLogOpen::loOpened) return 1;
  static const char* const kTypes[] = {"insert", "change", "delete"};
  try {
    while (log.ReadPrevious()) {
      std::printf("%lld: %s record %d", (long long)log.Position(), kTypes[log.EntryType()],
                  log.EntryRecord());
      for (const TZrvLargeObject& v : log.Values())
        std::printf(", column %d: %zu %s", v.Column,
                    v.WideText.empty() ? v.Text.size() : v.WideText.size(),
                    v.WideText.empty() ? "bytes" : "UTF-16 units");
      std::printf("\n");
    }
  } catch (const EZrvEngine& e) {
    std::printf("damaged: %s\n", e.what());
    return 1;
  }
  return 0;
}

// Answers the commands on standard input, one line each, until "quit" or
// the end of the input: `answer` (preset to "ok") takes the command's
// answer; false from `one` means quit (answered "ok"). An engine error
// answers "error <code>", any other failure "error <text>".
int Serve(const std::function<bool(const std::string&, std::istringstream&, std::string&)>& one) {
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    std::string answer = "ok";
    try {
      if (!one(command, in, answer)) {
        std::cout << "ok" << std::endl;
        return 0;
      }
    } catch (const EZrvEngine& e) {
      answer = "error " + std::to_string(e.Code());
    } catch (const std::exception& e) {
      answer = std::string("error ") + e.what();
    }
    std::cout << answer << std::endl;
  }
  return 0;
}

int Session(const std::string& table, uint32_t owner, const std::string& user, bool relation) {
  TqvOSFileSystem fs;
  TZrvLockFile lock(fs, owner, user);
  lock.SetDeadSessionsCallback([](const TZrvDeadSessions& dead) {
    std::cerr << "dead " << dead.Count << (dead.HeldWriteLock ? " writer" : "") << std::endl;
  });
  return Serve([&](const std::string& command, std::istringstream& in, std::string& answer) {
    long long a = 0, b = 0, c = 0;
    in >> a >> b >> c;
    if (command == "open") {
      lock.OpenLockFile(table, relation);
    } else if (command == "close") {
      lock.CloseLockFile();
    } else if (command == "acquire") {
      answer = lock.AcquireTableLock(TZrvLockMode(a), TZrvLockMode(b), c != 0) ? "1" : "0";
    } else if (command == "release") {
      lock.ReleaseTableLock(TZrvLockMode(a), TZrvLockMode(b));
    } else if (command == "releaseifwaited") {
      answer = lock.ReleaseIfWaited(TZrvLockMode(a), TZrvLockMode(b)) ? "1" : "0";
    } else if (command == "only") {
      answer = lock.IsOnlySession() ? "1" : "0";
    } else if (command == "endexclusive") {
      lock.ReleaseExclusive();
    } else if (command == "lockrecord") {
      answer = lock.LockRecord(int32_t(a)) ? "1" : "0";
    } else if (command == "unlockrecord") {
      lock.UnlockRecord();
    } else if (command == "moverecord") {
      lock.MoveRecordLock(int32_t(a), int32_t(b));
    } else if (command == "appendmove") {
      lock.AppendMove(int32_t(a), int32_t(b));
    } else if (command == "readmove") {
      int32_t n, o;
      answer = lock.ReadMove(n, o) ? std::to_string(n) + " " + std::to_string(o) : "none";
    } else if (command == "haschanged") {
      uint64_t counter;
      int indexes;
      const bool changed = lock.HasChanged(counter, indexes);
      answer = std::string(changed ? "1 " : "0 ") + std::to_string(counter) + " " +
               std::to_string(indexes);
    } else if (command == "seen") {
      lock.SetSeenChangeCounter(uint64_t(a));
    } else if (command == "indexcount") {
      lock.SetIndexCount(int(a));
    } else if (command == "cleanup") {
      answer = lock.CleanUpSessions() ? "1" : "0";
    } else if (command == "usage") {
      const TZrvLockUsage u = lock.GetUsage();
      answer = std::to_string(u.ActiveSessions) + " " + std::to_string(u.LockState);
      for (const auto& s : u.Slots)
        if (s.Taken) answer += " " + Printable(s.UserName) + ":" + std::to_string(s.Lock);
    } else if (command == "timing") {
      TZrvLockTiming timing = kDefaultLockTiming;
      timing.TableLockTries = int(a);
      timing.PauseMs = uint32_t(b);
      lock.SetTiming(timing);
    } else if (command == "quit") {
      return false;
    } else {
      answer = "unknown command";
    }
    return true;
  });
}

// Answers "error CODE" for a negative status, else the value.
std::string StatusText(int64_t status) {
  return status < 0 ? "error " + std::to_string(-status) : std::to_string(status);
}

int TableSession(const std::string& database, const std::string& tableName,
                 const std::string& user) {
  TZrvLocalSession session;
  session.Initialise(1);
  session.Services().SetUserName(user);
  if (session.OpenDatabase(database, {}) != 0) {
    std::cout << "error " << session.Services().LastErrorCode() << std::endl;
    return 1;
  }
  int number = 0;
  std::vector<uint8_t> row;
  const auto table = [&]() -> TZrvRelation& {
    TZrvRelation* relation = session.Relation(number);
    if (number <= 0 || relation == nullptr) throw std::runtime_error("not open");
    return *relation;
  };
  return Serve([&](const std::string& command, std::istringstream& in, std::string& answer) {
    if (command == "open") {
      std::string mode;
      in >> mode;
      number = session.OpenTable(tableName, {}, false,
                                 mode == "read" ? uint16_t(0) : TZrvLocalSession::kDefaultRights);
      answer = StatusText(number);
      if (number > 0) row.assign(size_t(table().GetRecordSize()), 0);
    } else if (command == "close") {
      answer = StatusText(session.CloseRelation(number));
      number = 0;
    } else if (command == "append" || command == "appendnote") {
      std::string name;
      int age = 0;
      in >> name >> age;
      TZrvRelation& t = table();
      int64_t status = t.InitRecord(row.data());
      if (status >= 0) {
        t.PutString(row.data(), 2, name);
        t.PutInteger(row.data(), 3, age);
        // The Note of "appendnote": the name 100 times, several memo blocks.
        TZrvLargeObjectList values;
        std::string note;
        for (int i = 0; i < 100; ++i)
          note += name;
        values.SetText(4, note);
        status = t.InsertRecord(row.data(), command == "append" ? nullptr : &values);
      }
      answer = StatusText(status);
    } else if (command == "count" || command == "names") {
      TZrvRelation& t = table();
      int64_t status = t.ReadLock();
      if (status >= 0) {
        const int32_t count = t.GetRecordCount();
        if (command == "count") {
          answer = std::to_string(count);
        } else {
          answer.clear();
          for (int32_t r = 1; r <= count && status >= 0; ++r) {
            status = t.ReadRecord(r, row.data());
            std::string name;
            t.GetString(row.data(), 2, name);
            answer += (r > 1 ? "," : "") + name;
          }
        }
        t.ReadUnlock();
      }
      if (status < 0) answer = StatusText(status);
    } else if (command == "update") {
      int32_t record = 0;
      std::string name;
      in >> record >> name;
      TZrvRelation& t = table();
      std::vector<uint8_t> old(row.size());
      int64_t status = t.ReadRecord(record, old.data());
      if (status >= 0) {
        row = old;
        t.PutString(row.data(), 2, name);
        status = t.UpdateRecord(row.data(), old.data(), record, nullptr);
      }
      answer = StatusText(status);
    } else if (command == "delete") {
      int32_t record = 0;
      in >> record;
      TZrvRelation& t = table();
      int64_t status = t.ReadRecord(record, row.data());
      if (status >= 0) status = t.DeleteRecord(row.data(), record);
      answer = StatusText(status);
    } else if (command == "lockrecord") {
      int32_t record = 0;
      in >> record;
      answer = StatusText(table().LockRecord(record, nullptr));
    } else if (command == "unlockrecord") {
      int32_t record = 0;
      in >> record;
      table().UnlockRecord(record);
    } else if (command == "writelock") {
      answer = StatusText(table().WriteLock());
    } else if (command == "trywritelock") {
      answer = StatusText(table().TryWriteLock());
    } else if (command == "writeunlock") {
      answer = StatusText(table().WriteUnlock());
    } else if (command == "flush") {
      answer = StatusText(table().Flush(false));
    } else if (command == "usage") {
      TZrvTable* t = dynamic_cast<TZrvTable*>(&table());
      TZrvLockUsage usage;
      const int16_t status = t != nullptr ? t->GetUsage(usage) : int16_t(-1);
      answer = status < 0
                   ? StatusText(status)
                   : std::to_string(usage.ActiveSessions) + " " + std::to_string(usage.LockState);
      for (const TZrvLockUsageSlot& slot : usage.Slots)
        if (slot.Taken)
          answer += " " + Printable(slot.UserName) + ":" + std::to_string(slot.Lock) + ":" +
                    std::to_string(slot.Record);
    } else if (command == "quit") {
      session.CloseDatabase();
      return false;
    } else {
      answer = "unknown command";
    }
    return true;
  });
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string mode = argv[1];
  if (mode == "net") return DumpNet(argv[2]);
  if (mode == "journal") return DumpJournal(argv[2]);
  if (mode == "log" && argc >= 4) return DumpLog(argv[2], int32_t(std::atoi(argv[3])));
  if (mode == "session" && argc >= 5)
    return Session(argv[2], uint32_t(std::strtoul(argv[3], nullptr, 10)), argv[4],
                   argc >= 6 && std::string(argv[5]) == "relation");
  if (mode == "table" && argc >= 5) return TableSession(argv[2], argv[3], argv[4]);
  return Usage();
}
