// zarvo_crash_harness: a writer process killed at random moments, and a
// check of what it leaves behind.
//
//   zarvo_crash_harness [--kills N] [--writers W] [--seconds T] [--kill-ms M]
//                       [--seed S] [--flush-on-write] [--dir DIR] [--verbose]
//   zarvo_crash_harness --measure ROWS [--dir DIR]
//
// Each round forks W writers (default 1) that open the table "Crash" of a
// directory database (shared, as a session opens it, all at once through
// its lock file) and insert, update and delete rows with a Memo and a Blob
// value, writing a line to the parent after each call returned (and one
// before it, naming the change in flight). Writer w owns the keys k with
// k % W == w: it updates and deletes only those, so each writer's lines
// describe its own keys completely. The parent kills the writers with
// SIGKILL one after the other, the first within M ms (default 40) of the
// last one's start, the others up to 20 ms apart (the others go on writing
// and must take over from the dead one), then forks a checker that opens
// the table again and requires:
//   - every change reported as done is there, each writer's change in
//     flight either whole or not at all, and no other row;
//   - every index (the record-id index and the user index "byKey") holds
//     exactly one entry per row, in order;
//   - every Memo and Blob value reads back whole and equal.
// With --seconds the rounds go on for that long (the stress run); --kills
// then only bounds them.
// The parent itself never runs the engine (it stays single-threaded, so that
// forking is safe); it keeps the model of what was posted.
//
// Prints the figures and the closing line "N passed, M failed" (one per
// round); exits 0 when every round passed.
//
// --measure times ROWS appends (a record id, an integer key with its own
// index and a 30-character name) to a new table opened exclusively, opened
// shared (each append written to the files before it returns) and opened
// shared with "flush on write" (each append also synced; ROWS / 20 of
// them), and prints appends per second.
#include "engine/ZrvErrors.h"
#include "engine/ZrvLargeObjectList.h"
#include "engine/ZrvTable.h"
#include "engine/ZrvTypes.h"
#include "engine/index/ZrvIndexFile.h"
#include "engine/session/ZrvLocalSession.h"
#include "tests/crash/CrashRows.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <poll.h>
#include <random>
#include <signal.h>
#include <sstream>
#include <stdlib.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace zarvo;

constexpr int kKey = 2;
constexpr int kName = 3;
constexpr int kNote = 4;
constexpr int kPic = 5;
constexpr const char* kTable = "Crash";

struct TOptions {
  int Measure = 0;
  int Kills = 20;
  int Writers = 1;
  int Seconds = 0;
  int KillMs = 40; // the writers are killed within this long of starting
  uint32_t Seed = 1;
  bool FlushOnWrite = false;
  bool Verbose = false;
  std::string Dir;
};

using crash::NameOf;
using crash::NoteOf;
using crash::PicOf;

// What the parent knows: the version of every posted key.
using TModel = std::map<int64_t, int>;

// The change in flight when the writer died: kind 'I', 'U', 'D' or 0.
struct TInFlight {
  char Kind = 0;
  int64_t Key = 0;
  int Version = 0;
};

struct TSession {
  TZrvLocalSession Session;
  int Number = 0;
  std::string Error;

  bool Open(const TOptions& options) {
    Session.Initialise(1);
    Session.Services().SetPrivateDirectory(options.Dir + "/private");
    if (options.FlushOnWrite) Session.SetOpenFlags(TZrvLocalSession::kOpenFlushOnWrite);
    if (Session.OpenDatabase(options.Dir + "/db", {}) != 0) return Fail("open database");
    Number =
        Session.OpenTableWithFallback(kTable, {}, TZrvLocalSession::kDefaultRights, false, true);
    if (Number <= 0) return Fail("open table");
    return true;
  }
  bool Fail(const std::string& what) {
    Error = what + ": " + Session.Services().LastErrorMessage();
    return false;
  }
  TZrvRelation& Table() { return *Session.Relation(Number); }
};

void Say(int fd, const std::string& line) {
  const std::string text = line + "\n";
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) _exit(3);
    done += size_t(n);
  }
}

// --- the setup ---------------------------------------------------------------------------

int Setup(const TOptions& options) {
  std::filesystem::create_directories(options.Dir + "/private");
  TZrvLocalSession session;
  session.Initialise(1);
  session.Services().SetPrivateDirectory(options.Dir + "/private");
  if (session.CreateDatabase(false, options.Dir + "/db", {}, 0, false) != 0 ||
      session.OpenDatabase(options.Dir + "/db", {}) != 0)
    return 1;
  TZrvTableSpec spec;
  spec.Level = 5;
  spec.Columns = {{u"Id", TZrvColumnKind::AutoInc, u"", u"", 1, 0},
                  {u"Key", TZrvColumnKind::Integer, u"", u"", 0, kDfNullable},
                  {u"Name", TZrvColumnKind::String, u"", u"", 30, kDfNullable},
                  {u"Note", TZrvColumnKind::Memo, u"", u"", 0, kDfNullable},
                  {u"Pic", TZrvColumnKind::Blob, u"", u"", 0, kDfNullable}};
  if (session.CreateTable(kTable, {}, spec) != 0) return 2;
  const int number = session.OpenTable(kTable, {});
  if (number <= 0) return 3;
  auto* table = static_cast<TZrvTable*>(session.Relation(number));
  if (table->CreateIndex("byKey", "Key", false) != 0) {
    std::fprintf(stderr, "%s\n", session.Services().LastErrorMessage().c_str());
    return 4;
  }
  return session.CloseRelation(number) == 0 ? 0 : 5;
}

// --- the writer --------------------------------------------------------------------------

// Runs until killed. `model` and `nextKey` are the parent's, inherited.
// Writer `self` of `count`: inserts keys from `firstKey` on in steps of
// `count`; changes and deletes only its own keys. Each change runs inside an
// explicit write lock, so that the record it picked keeps its number; a
// write lock another writer does not give up in time (error 104) is simply
// tried again.
[[noreturn]] void Writer(const TOptions& options, int self, int count, int64_t firstKey,
                         uint32_t seed, int out) {
  TSession s;
  if (!s.Open(options)) {
    Say(out, "E " + s.Error);
    _exit(1);
  }
  TZrvRelation& table = s.Table();
  std::vector<uint8_t> row(size_t(table.GetRecordSize()));
  Say(out, "R");
  std::mt19937 random(seed);
  int64_t nextKey = firstKey;
  const int64_t writers = count;
  for (int step = 0; step < 100000000; ++step) {
    if (table.WriteLock() != 0) continue;
    const int32_t rows = table.GetRecordCount();
    // Inserts dominate until the table holds about 1500 rows; then the
    // table stays around that size.
    const unsigned dice = random() % 100;
    if (rows < 5 || dice < (rows < 1500 ? 60u : 40u)) {
      const int64_t key = nextKey;
      nextKey += writers;
      Say(out, "? I " + std::to_string(key));
      table.InitRecord(row.data());
      table.PutInteger(row.data(), kKey, key);
      table.PutString(row.data(), kName, NameOf(key, 0));
      TZrvLargeObjectList values;
      values.SetText(kNote, NoteOf(key, 0));
      values.SetText(kPic, PicOf(key, 0));
      if (table.InsertRecord(row.data(), &values) <= 0) _exit(5);
      Say(out, "I " + std::to_string(key));
    } else {
      const int32_t record = int32_t(random() % uint32_t(rows)) + 1;
      if (table.ReadRecord(record, row.data()) != 0) _exit(6);
      int64_t key = 0;
      table.GetInteger(row.data(), kKey, key);
      std::string name;
      table.GetString(row.data(), kName, name);
      const size_t v = name.find('v');
      if (v == std::string::npos) _exit(9);
      if (key % writers != self) {
        // Another writer's row.
      } else if (dice < 80) {
        const int version = std::atoi(name.c_str() + v + 1) + 1;
        Say(out, "? U " + std::to_string(key) + " " + std::to_string(version));
        table.PutString(row.data(), kName, NameOf(key, version));
        TZrvLargeObjectList values;
        values.SetText(kNote, NoteOf(key, version));
        values.SetText(kPic, PicOf(key, version));
        if (table.UpdateRecord(row.data(), nullptr, record, &values) != 0) _exit(7);
        Say(out, "U " + std::to_string(key) + " " + std::to_string(version));
      } else {
        Say(out, "? D " + std::to_string(key));
        if (table.DeleteRecord(nullptr, record) != 0) _exit(8);
        Say(out, "D " + std::to_string(key));
      }
    }
    table.WriteUnlock();
    // Now and then a pause as a user makes one: the table stays idle long
    // enough for the idle release to hand the lock to a waiting writer.
    if (count > 1 && random() % 50 == 0) usleep(60000);
  }
  _exit(0);
}

// --- the checker -------------------------------------------------------------------------

// Opens the table after the writer died and compares it with the model.
// Writes "OK <rows> <in-flight applied: 0/1>" or "FAIL <reason>" to `out`.
[[noreturn]] void Checker(const TOptions& options, const TModel& model,
                          const std::vector<TInFlight>& inFlight, int out) {
  // Which changes in flight are found applied (one flag each).
  std::vector<int> applied(inFlight.size(), 0);
  const auto flyingFor = [&](int64_t key) -> const TInFlight* {
    for (const TInFlight& flying : inFlight)
      if (flying.Kind != 0 && flying.Key == key) return &flying;
    return nullptr;
  };
  const auto markApplied = [&](const TInFlight* flying) {
    applied[size_t(flying - inFlight.data())] = 1;
  };
  TSession s;
  if (!s.Open(options)) {
    Say(out, "FAIL " + s.Error);
    _exit(1);
  }
  TZrvRelation& table = s.Table();
  const auto fail = [&](const std::string& reason) {
    Say(out, "FAIL " + reason);
    _exit(1);
  };
  std::vector<uint8_t> row(size_t(table.GetRecordSize()));
  std::map<int64_t, int> found; // key -> version
  std::vector<int64_t> recordKeys(1, 0), recordIds(1, 0);
  for (int32_t r = 1; r <= table.GetRecordCount(); ++r) {
    if (table.ReadRecord(r, row.data()) != 0) fail("record " + std::to_string(r) + " unreadable");
    int64_t key = 0, id = 0, note = 0, pic = 0;
    table.GetInteger(row.data(), kKey, key);
    table.GetInteger(row.data(), 1, id);
    std::string name;
    table.GetString(row.data(), kName, name);
    const size_t v = name.find('v');
    if (name.empty() || v == std::string::npos) fail("record " + std::to_string(r) + " blank");
    const int version = std::atoi(name.c_str() + v + 1);
    if (name != NameOf(key, version)) fail("record " + std::to_string(r) + " name " + name);
    if (!found.emplace(key, version).second) fail("key " + std::to_string(key) + " twice");
    std::string text;
    table.GetInteger(row.data(), kNote, note);
    if (note != 0 && table.ReadMemo(kNote, int32_t(note), text, 0, -1) != 0)
      fail("memo of key " + std::to_string(key) + " unreadable");
    if (text != NoteOf(key, version)) fail("memo of key " + std::to_string(key) + " differs");
    std::vector<uint8_t> bytes;
    table.GetInteger(row.data(), kPic, pic);
    if (pic != 0 && table.ReadBlob(kPic, int32_t(pic), bytes) != 0)
      fail("blob of key " + std::to_string(key) + " unreadable");
    if (std::string(bytes.begin(), bytes.end()) != PicOf(key, version))
      fail("blob of key " + std::to_string(key) + " differs");
    recordKeys.push_back(key);
    recordIds.push_back(id);
  }

  // Every posted change is there; the changes in flight whole or not at all.
  for (const auto& [key, version] : model) {
    const auto it = found.find(key);
    const TInFlight* flying = flyingFor(key);
    if (it == found.end()) {
      if (flying && flying->Kind == 'D') {
        markApplied(flying);
        continue;
      }
      fail("posted key " + std::to_string(key) + " lost");
    }
    if (it->second == version) continue;
    if (flying && flying->Kind == 'U' && it->second == flying->Version) {
      markApplied(flying);
      continue;
    }
    fail("key " + std::to_string(key) + " has version " + std::to_string(it->second) +
         " instead of " + std::to_string(version));
  }
  for (const auto& [key, version] : found) {
    if (model.count(key)) continue;
    if (const TInFlight* flying = flyingFor(key); flying && flying->Kind == 'I' && version == 0) {
      markApplied(flying);
      continue;
    }
    fail("key " + std::to_string(key) + " was never posted");
  }

  // Every index holds one entry per row, in order.
  for (int slot = 0; slot <= table.LastIndexSlot(); ++slot) {
    IZrvIndex* index = table.GetIndex(slot);
    if (index == nullptr) continue;
    auto& file = static_cast<TZrvIndexFile&>(*index);
    const std::string name = file.IndexName();
    const std::vector<int64_t>& values = name == "byKey" ? recordKeys : recordIds;
    std::vector<uint8_t> key(size_t(file.ItemLength()));
    std::vector<bool> seen(size_t(table.GetRecordCount()) + 1, false);
    int64_t last = INT64_MIN;
    int32_t entries = 0;
    int16_t status = table.IndexFirst(slot, key.data());
    for (; status == 0; status = table.IndexNext(slot, key.data())) {
      const int32_t record = KeyRecordNumber(key.data());
      if (record < 1 || record > table.GetRecordCount() || seen[size_t(record)])
        fail(name + ": entry for record " + std::to_string(record));
      seen[size_t(record)] = true;
      if (values[size_t(record)] < last) fail(name + ": out of order");
      last = values[size_t(record)];
      ++entries;
    }
    if (status < 0) fail(name + ": walk failed with " + std::to_string(status));
    if (entries != table.GetRecordCount())
      fail(name + ": " + std::to_string(entries) + " entries for " +
           std::to_string(table.GetRecordCount()) + " rows");
  }
  if (s.Session.CloseRelation(s.Number) != 0)
    fail("close: " + s.Session.Services().LastErrorMessage());
  if (std::filesystem::exists(options.Dir + "/db/" + kTable + ".jnl"))
    fail("the change mark stayed after a clean close");
  std::string flags;
  for (int flag : applied)
    flags += " " + std::to_string(flag);
  Say(out, "OK " + std::to_string(found.size()) + flags);
  _exit(0);
}

// --- measuring ------------------------------------------------------------------------------

// Appends per second to a new table "M<mode>" (0 exclusive, 1 shared, 2
// shared with flush on write).
double Measure(const TOptions& options, int mode, int rows) {
  TZrvLocalSession session;
  session.Initialise(1);
  session.Services().SetPrivateDirectory(options.Dir + "/private");
  if (mode == 2) session.SetOpenFlags(TZrvLocalSession::kOpenFlushOnWrite);
  if (session.OpenDatabase(options.Dir + "/db", {}) != 0) return -1;
  const std::string name = "M" + std::to_string(mode);
  TZrvTableSpec spec;
  spec.Level = 5;
  spec.Columns = {{u"Id", TZrvColumnKind::AutoInc, u"", u"", 1, 0},
                  {u"Key", TZrvColumnKind::Integer, u"", u"", 0, kDfNullable},
                  {u"Name", TZrvColumnKind::String, u"", u"", 30, kDfNullable}};
  if (session.CreateTable(name, {}, spec) != 0) return -1;
  uint16_t rights = TZrvLocalSession::kDefaultRights;
  if (mode == 0) rights |= kZrvRightExclusive;
  if (mode == 2) rights |= kZrvRightReleaseCaches;
  const int number = session.OpenTable(name, {}, false, rights);
  if (number <= 0) return -1;
  TZrvRelation& table = *session.Relation(number);
  if (static_cast<TZrvTable&>(table).CreateIndex("byKey", "Key", false) != 0) return -1;
  std::vector<uint8_t> row(size_t(table.GetRecordSize()));
  const auto start = std::chrono::steady_clock::now();
  for (int n = 1; n <= rows; ++n) {
    table.InitRecord(row.data());
    table.PutInteger(row.data(), 2, (n * 7919) % 100003);
    table.PutString(row.data(), 3, "customer name " + std::to_string(n));
    if (table.InsertRecord(row.data(), nullptr) <= 0) return -1;
  }
  if (session.CloseRelation(number) != 0) return -1;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return rows / seconds;
}

// --- the parent ----------------------------------------------------------------------------

// Runs `body` in a child whose lines come back through a pipe; `killAfter`
// (ms, negative: never) kills it once its first line arrived.
struct TChildResult {
  std::vector<std::string> Lines;
  int Status = 0;
  bool Killed = false;
};

template <typename Body> TChildResult RunChild(Body body, int killAfterUs) {
  int fds[2];
  if (pipe(fds) != 0) std::exit(2);
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid < 0) std::exit(2);
  if (pid == 0) {
    close(fds[0]);
    body(fds[1]);
    _exit(0);
  }
  close(fds[1]);
  TChildResult result;
  std::string pending;
  char buffer[4096];
  bool started = false;
  for (;;) {
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    pending.append(buffer, size_t(n));
    size_t end;
    while ((end = pending.find('\n')) != std::string::npos) {
      result.Lines.push_back(pending.substr(0, end));
      pending.erase(0, end + 1);
    }
    if (!started && killAfterUs >= 0 && !result.Lines.empty()) {
      started = true;
      usleep(useconds_t(killAfterUs));
      kill(pid, SIGKILL);
      result.Killed = true;
    }
  }
  close(fds[0]);
  waitpid(pid, &result.Status, 0);
  return result;
}

// Runs the writers of one round, each in a child whose lines come back
// through its own pipe. Once every writer has said its first line, the
// parent waits `killAfterUs`, then kills them one by one in a random order
// with pauses of up to 20 ms between (the others go on writing meanwhile).
std::vector<TChildResult> RunWriters(const TOptions& options, const std::vector<int64_t>& firstKeys,
                                     std::mt19937& random, int killAfterUs) {
  const size_t count = firstKeys.size();
  std::vector<TChildResult> results(count);
  std::vector<pid_t> pids(count);
  std::vector<pollfd> fds(count);
  std::vector<std::string> pending(count);
  std::fflush(stdout);
  for (size_t w = 0; w < count; ++w) {
    int pair[2];
    if (pipe(pair) != 0) std::exit(2);
    const uint32_t seed = uint32_t(random());
    const pid_t pid = fork();
    if (pid < 0) std::exit(2);
    if (pid == 0) {
      close(pair[0]);
      Writer(options, int(w), int(count), firstKeys[w], seed, pair[1]);
    }
    close(pair[1]);
    pids[w] = pid;
    fds[w] = {pair[0], POLLIN, 0};
  }
  std::vector<size_t> order(count);
  for (size_t w = 0; w < count; ++w)
    order[w] = w;
  std::shuffle(order.begin(), order.end(), random);
  size_t killed = 0;
  auto nextKill = std::chrono::steady_clock::time_point::max();
  size_t open = count;
  while (open > 0) {
    const auto now = std::chrono::steady_clock::now();
    if (nextKill == std::chrono::steady_clock::time_point::max()) {
      bool all = true;
      for (const TChildResult& result : results)
        all = all && !result.Lines.empty();
      if (all) nextKill = now + std::chrono::microseconds(killAfterUs);
    }
    if (killed < count && now >= nextKill) {
      kill(pids[order[killed]], SIGKILL);
      results[order[killed]].Killed = true;
      ++killed;
      nextKill = now + std::chrono::microseconds(random() % 20000);
    }
    if (poll(fds.data(), nfds_t(count), 1) < 0) continue;
    for (size_t w = 0; w < count; ++w) {
      if (fds[w].fd < 0 || (fds[w].revents & (POLLIN | POLLHUP)) == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds[w].fd, buffer, sizeof buffer);
      if (n <= 0) {
        close(fds[w].fd);
        fds[w].fd = -1;
        --open;
        continue;
      }
      pending[w].append(buffer, size_t(n));
      size_t end;
      while ((end = pending[w].find('\n')) != std::string::npos) {
        results[w].Lines.push_back(pending[w].substr(0, end));
        pending[w].erase(0, end + 1);
      }
    }
  }
  for (size_t w = 0; w < count; ++w)
    waitpid(pids[w], &results[w].Status, 0);
  return results;
}

int Run(const TOptions& options) {
  std::filesystem::remove_all(options.Dir);
  std::filesystem::create_directories(options.Dir);
  {
    const TChildResult setup = RunChild([&](int out) { _exit(Setup(options)); }, -1);
    if (!WIFEXITED(setup.Status) || WEXITSTATUS(setup.Status) != 0) {
      std::printf("setup failed (%d)\n", setup.Status);
      return 1;
    }
  }
  if (options.Measure > 0) {
    const char* names[] = {"exclusive", "shared", "shared, flush on write"};
    for (int mode = 0; mode < 3; ++mode) {
      const int rows = mode == 2 ? std::max(1, options.Measure / 20) : options.Measure;
      const TChildResult run = RunChild(
          [&](int out) {
            const double rate = Measure(options, mode, rows);
            Say(out, std::to_string(rate));
          },
          -1);
      std::printf("%-24s %8d appends: %10.0f appends/s\n", names[mode], rows,
                  run.Lines.empty() ? -1.0 : std::atof(run.Lines[0].c_str()));
    }
    return 0;
  }
  TModel model;
  int64_t nextKey = 1;
  std::mt19937 random(options.Seed);
  int passed = 0, failed = 0;
  long posted = 0, flyingKept = 0, flyingLost = 0, maxRows = 0;
  const auto start = std::chrono::steady_clock::now();
  int rounds = 0;
  for (int round = 1; round <= options.Kills; ++round) {
    if (options.Seconds > 0 &&
        std::chrono::steady_clock::now() - start >= std::chrono::seconds(options.Seconds))
      break;
    ++rounds;
    // Writer w starts at the first key above every key so far with
    // key % W == w.
    const int64_t writers = options.Writers;
    const int64_t base = (nextKey + writers - 1) / writers * writers;
    std::vector<int64_t> firstKeys;
    for (int64_t w = 0; w < writers; ++w)
      firstKeys.push_back(base + w);
    // Kill within 0..KillMs ms of the last writer's first line (every
    // writer has opened the table by then).
    const int killAfterUs = int(random() % (uint32_t(options.KillMs) * 1000u + 1u));
    const std::vector<TChildResult> results = RunWriters(options, firstKeys, random, killAfterUs);
    std::vector<TInFlight> flying(results.size());
    bool ready = true;
    for (size_t w = 0; w < results.size(); ++w) {
      bool said = false;
      for (const std::string& line : results[w].Lines) {
        std::istringstream in(line);
        std::string tag;
        in >> tag;
        if (tag == "R") {
          said = true;
        } else if (tag == "E") {
          std::printf("round %d: writer %zu failed: %s\n", round, w, line.c_str());
        } else if (tag == "?") {
          in >> flying[w].Kind >> flying[w].Key;
          if (flying[w].Kind == 'U') in >> flying[w].Version;
          if (flying[w].Kind == 'I') nextKey = std::max(nextKey, flying[w].Key + 1);
        } else {
          int64_t key = 0;
          in >> key;
          if (tag == "I") model[key] = 0;
          if (tag == "U") in >> model[key];
          if (tag == "D") model.erase(key);
          flying[w] = {};
          ++posted;
        }
      }
      if (!said) ready = false;
      if (WIFEXITED(results[w].Status) && WEXITSTATUS(results[w].Status) != 0)
        std::printf("round %d: writer %zu stopped with %d\n", round, w,
                    WEXITSTATUS(results[w].Status));
    }
    const TChildResult check = RunChild([&](int out) { Checker(options, model, flying, out); }, -1);
    const std::string verdict = check.Lines.empty() ? "FAIL checker died" : check.Lines.back();
    const bool ok = ready && verdict.rfind("OK ", 0) == 0;
    if (ok) {
      ++passed;
      std::istringstream in(verdict.substr(3));
      long rows = 0;
      in >> rows;
      maxRows = std::max(maxRows, rows);
      for (const TInFlight& change : flying) {
        int applied = 0;
        in >> applied;
        if (change.Kind == 0) continue;
        (applied ? flyingKept : flyingLost)++;
        if (applied && change.Kind == 'I') model[change.Key] = 0;
        if (applied && change.Kind == 'U') model[change.Key] = change.Version;
        if (applied && change.Kind == 'D') model.erase(change.Key);
      }
    } else {
      ++failed;
      std::printf("round %d (kill after %d us): %s\n", round, killAfterUs,
                  ready ? verdict.c_str() : "a writer never got ready");
    }
    if (options.Verbose) {
      std::printf("round %d:", round);
      for (const TChildResult& result : results)
        std::printf(" %zu lines,", result.Lines.size());
      std::printf(" %s\n", verdict.c_str());
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf(
      "crash harness: %d rounds of %d writer%s killed%s in %.1f s; %ld posted changes checked, "
      "%s; change in flight kept %ld times, gone %ld times; up to %ld rows\n",
      rounds, options.Writers, options.Writers == 1 ? "" : "s",
      options.FlushOnWrite ? " (flush on write)" : "", seconds, posted,
      failed == 0 ? "none lost, no damage" : "FAILURES above", flyingKept, flyingLost, maxRows);
  std::printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
  TOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto value = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
    if (arg == "--kills")
      options.Kills = std::atoi(value().c_str());
    else if (arg == "--writers")
      options.Writers = std::max(1, std::atoi(value().c_str()));
    else if (arg == "--seconds")
      options.Seconds = std::atoi(value().c_str());
    else if (arg == "--kill-ms")
      options.KillMs = std::max(0, std::atoi(value().c_str()));
    else if (arg == "--measure")
      options.Measure = std::atoi(value().c_str());
    else if (arg == "--seed")
      options.Seed = uint32_t(std::strtoul(value().c_str(), nullptr, 10));
    else if (arg == "--flush-on-write")
      options.FlushOnWrite = true;
    else if (arg == "--dir")
      options.Dir = value();
    else if (arg == "--verbose")
      options.Verbose = true;
    else {
      std::fprintf(stderr, "usage: zarvo_crash_harness [--kills N] [--writers W] [--seconds T] "
                           "[--kill-ms M] [--seed S] [--flush-on-write] [--dir DIR] [--verbose]\n"
                           "       zarvo_crash_harness --measure ROWS [--dir DIR]\n");
      return 2;
    }
  }
  bool own = false;
  if (options.Dir.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zarvo-crash-XXXXXX";
    if (!mkdtemp(pattern.data())) return 2;
    options.Dir = pattern;
    own = true;
  }
  const int result = Run(options);
  if (own && result == 0) std::filesystem::remove_all(options.Dir);
  return result;
}
