// zarvo_transaction_crash: a writer running transactions over two tables,
// killed at random moments, and a check of what the next session finds.
//
//   zarvo_transaction_crash [--kills N] [--seed S] [--flush-on-write] [--dir DIR] [--verbose]
//
// Each round forks a writer that opens the tables "Ta" and "Tb" of a
// directory database (shared) and runs transactions of one to eight
// inserts, updates and deletes (rows with a Memo and a Blob value, spread
// over both tables), ending four in five with commit and the others with
// rollback. It writes a line to the parent after each change returned,
// before it calls commit or rollback and after that returned. The parent
// kills it with SIGKILL after a random time (inside a change, inside commit,
// inside rollback or between them), then forks a checker that opens both
// tables again (which rolls back whatever log the writer left) and requires
// of each table:
//   - every transaction whose commit returned is there in full;
//   - of the transaction the writer died in: nothing, except when it died
//     inside commit, where the table holds either nothing or all of its
//     changes of that transaction, and the same in both tables;
//   - no log file and no commit record is left; every index holds one
//     entry per row, in order; every Memo and Blob value reads back whole
//     and equal.
//
// Prints the figures and the closing line "N passed, M failed"; exits 0
// when every round passed.
#include "engine/ZrvErrors.h"
#include "engine/ZrvLargeObjectList.h"
#include "engine/ZrvTable.h"
#include "engine/ZrvTypes.h"
#include "engine/index/ZrvIndexFile.h"
#include "engine/session/ZrvLocalSession.h"
#include "tests/crash/CrashRows.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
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

// Column numbers in each record, counted from 1 in the order Setup declares them, so Id is column
// 1; the checker reads Id with a literal 1.
constexpr int kKey = 2;
constexpr int kName = 3;
constexpr int kNote = 4;
constexpr int kPic = 5;
constexpr int kTables = 2;
constexpr const char* kTableNames[kTables] = {"Ta", "Tb"};

// Run settings filled in by main. An empty Dir makes main create a fresh temporary directory, and
// remove it afterwards only when every round passed.
struct TOptions {
  int Kills = 20;
  uint32_t Seed = 1;
  bool FlushOnWrite = false;
  bool Verbose = false;
  std::string Dir;
};

using crash::NameOf;
using crash::NoteOf;
using crash::PicOf;

// The version of every key of each table.
using TModel = std::map<int64_t, int>;
// One change as the writer reports it, in the form "O <table> <kind> <key> <version>". A delete
// always carries version 0, and Apply ignores that version.
struct TChange {
  int Table;
  char Kind; // 'I', 'U', 'D'
  int64_t Key;
  int Version;
};

// Replays one change on the key-to-version model. Insert and update both just set the version, and
// deleting a key the model lacks does nothing.
void Apply(TModel (&models)[kTables], const TChange& change) {
  TModel& model = models[change.Table];
  if (change.Kind == 'D')
    model.erase(change.Key);
  else
    model[change.Key] = change.Version;
}

// Sends one whole line to the parent, looping over partial writes. Any write error ends the child
// at once with status 3. _exit is used so that stdio buffers copied from the parent by fork are
// not flushed a second time.
void Say(int fd, const std::string& line) {
  const std::string text = line + "\n";
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) _exit(3);
    done += size_t(n);
  }
}

// A session with both tables open; Numbers holds the relation number of each table and Error the
// text of the last failure.
struct TSession {
  TZrvLocalSession Session;
  int Numbers[kTables] = {};
  std::string Error;

  // Initialise and the private directory come first. The flush-on-write flag is set before the
  // database and tables open.
  bool Open(const TOptions& options) {
    Session.Initialise(1);
    Session.Services().SetPrivateDirectory(options.Dir + "/private");
    if (options.FlushOnWrite) Session.SetOpenFlags(TZrvLocalSession::kOpenFlushOnWrite);
    if (Session.OpenDatabase(options.Dir + "/db", {}) != 0) return Fail("open database");
    for (int t = 0; t < kTables; ++t) {
      Numbers[t] = Session.OpenTableWithFallback(kTableNames[t], {},
                                                 TZrvLocalSession::kDefaultRights, false, true);
      if (Numbers[t] <= 0) return Fail(std::string("open table ") + kTableNames[t]);
    }
    return true;
  }
  // Always returns false, so a failing step can be written as `return Fail(...)`.
  bool Fail(const std::string& what) {
    Error = what + ": " + Session.Services().LastErrorMessage();
    return false;
  }
  // Dereferences without a check, so it is only usable after Open returned true.
  TZrvRelation& Table(int t) { return *Session.Relation(Numbers[t]); }
};

// Creates the database and the two tables with the same five columns and a "byKey" index on Key.
// Each failing step returns its own code from 1 to 5, and success returns 0. Run calls it inside a
// forked child and reads this code as the exit status.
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
  for (const char* name : kTableNames) {
    if (session.CreateTable(name, {}, spec) != 0) return 2;
    const int number = session.OpenTable(name, {});
    if (number <= 0) return 3;
    auto* table = static_cast<TZrvTable*>(session.Relation(number));
    if (table->CreateIndex("byKey", "Key", false) != 0) return 4;
    if (session.CloseRelation(number) != 0) return 5;
  }
  return 0;
}

// --- the writer --------------------------------------------------------------------------

[[noreturn]] void Writer(const TOptions& options, int64_t nextKey, uint32_t seed, int out) {
  // If the tables do not open, the parent gets an "E" line as the first line, so `ready` stays
  // false for this round.
  TSession s;
  if (!s.Open(options)) {
    Say(out, "E " + s.Error);
    _exit(1);
  }
  // keys[t][r-1] mirrors the key of record r, so a record number can be chosen at random and its
  // key known without a read. versions holds the version each key's name currently carries.
  std::vector<uint8_t> rows[kTables];
  std::vector<int64_t> keys[kTables]; // the key of every record, in record order
  std::map<int64_t, int> versions[kTables];
  for (int t = 0; t < kTables; ++t) {
    TZrvRelation& table = s.Table(t);
    rows[t].resize(size_t(table.GetRecordSize()));
    for (int32_t r = 1; r <= table.GetRecordCount(); ++r) {
      if (table.ReadRecord(r, rows[t].data()) != 0) _exit(4);
      int64_t key = 0;
      table.GetInteger(rows[t].data(), kKey, key);
      std::string name;
      table.GetString(rows[t].data(), kName, name);
      keys[t].push_back(key);
      // The version is the number after the first 'v' of the name; "K12v3" gives 3. The key part
      // holds only digits, so that 'v' is always the separator.
      versions[t][key] = std::atoi(name.c_str() + name.find('v') + 1);
    }
  }
  // "R" is normally the first line, and RunChild starts the kill timer when the first line
  // arrives. The random kill delay is therefore measured from here.
  Say(out, "R");
  std::mt19937 random(seed);
  // Never ends by itself: only SIGKILL or a failing call's _exit stops the writer.
  for (int transaction = 1;; ++transaction) {
    if (s.Session.StartTransaction() != 0) _exit(9);
    Say(out, "B");
    // Between 1 and 8 changes per transaction, spread over the two tables at random.
    const int changes = int(random() % 8) + 1;
    // Snapshots of both models, restored if this transaction is rolled back.
    std::vector<int64_t> before[kTables] = {keys[0], keys[1]};
    std::map<int64_t, int> versionsBefore[kTables] = {versions[0], versions[1]};
    for (int c = 0; c < changes; ++c) {
      const int t = int(random() % kTables);
      TZrvRelation& table = s.Table(t);
      std::vector<uint8_t>& row = rows[t];
      const unsigned dice = random() % 100;
      // A table with fewer than 5 records always gets an insert, which also keeps update and
      // delete from taking a modulo by zero. Otherwise the dice choose. At 100 records, 0–54
      // inserts, 55–79 updates and 80–99 deletes. From 400 records inserts drop to 0–34, and
      // updates widen to 35–79.
      if (keys[t].size() < 5 || dice < (keys[t].size() < 400 ? 55u : 35u)) {
        const int64_t key = nextKey++;
        table.InitRecord(row.data());
        table.PutInteger(row.data(), kKey, key);
        table.PutString(row.data(), kName, NameOf(key, 0));
        TZrvLargeObjectList values;
        values.SetText(kNote, NoteOf(key, 0));
        values.SetText(kPic, PicOf(key, 0));
        // Only a result of 0 or less counts as failure.
        if (table.InsertRecord(row.data(), &values) <= 0) _exit(5);
        // The model takes the new record to be the last record number.
        keys[t].push_back(key);
        versions[t][key] = 0;
        Say(out, "O " + std::to_string(t) + " I " + std::to_string(key) + " 0");
      } else if (dice < 80) {
        // A record number from 1 to the table's record count, turned into a 0-based index of keys
        // on the next line.
        const int32_t record = int32_t(random() % keys[t].size()) + 1;
        const int64_t key = keys[t][size_t(record - 1)];
        const int version = versions[t][key] + 1;
        if (table.ReadRecord(record, row.data()) != 0) _exit(6);
        table.PutString(row.data(), kName, NameOf(key, version));
        TZrvLargeObjectList values;
        values.SetText(kNote, NoteOf(key, version));
        values.SetText(kPic, PicOf(key, version));
        // Name, memo and blob are all rewritten for the new version, so the checker can require
        // all three to match NameOf, NoteOf and PicOf of one version.
        if (table.UpdateRecord(row.data(), nullptr, record, &values) != 0) _exit(7);
        versions[t][key] = version;
        Say(out,
            "O " + std::to_string(t) + " U " + std::to_string(key) + " " + std::to_string(version));
      } else {
        const int32_t record = int32_t(random() % keys[t].size()) + 1;
        const int64_t key = keys[t][size_t(record - 1)];
        if (table.DeleteRecord(nullptr, record) != 0) _exit(8);
        // The model takes the table's last record to move into the freed number. For example, keys
        // [10, 11, 12] with record 1 deleted become [12, 11].
        keys[t][size_t(record - 1)] = keys[t].back();
        keys[t].pop_back();
        versions[t].erase(key);
        Say(out, "O " + std::to_string(t) + " D " + std::to_string(key) + " 0");
      }
    }
    // Commit four times in five.
    const bool commit = random() % 5 != 0;
    // Sent before EndTransaction, so a writer whose last line is "C-" or "X-" died inside commit
    // or rollback.
    Say(out, commit ? "C-" : "X-");
    if (s.Session.EndTransaction(commit) != 0) {
      Say(out, "E end: " + s.Session.Services().LastErrorMessage());
      _exit(10);
    }
    // After a rollback the local record order and versions must match the tables again, or later
    // record choices would read the wrong keys.
    if (!commit) {
      // Rolled back: the records are where they were before.
      for (int t = 0; t < kTables; ++t) {
        keys[t] = before[t];
        versions[t] = versionsBefore[t];
      }
    }
    // The parent moves the pending changes into its committed model only on this line, which comes
    // after EndTransaction returned.
    Say(out, commit ? "C" : "X");
  }
}

// --- the checker -------------------------------------------------------------------------

// Commit records (".cmt") left in the database directory.
std::vector<std::string> LeftoverCommitRecords(const std::string& dir) {
  // Collects only file names with the extension ".cmt" directly in the directory, without
  // descending.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.path().extension() == ".cmt") names.push_back(entry.path().filename().string());
  return names;
}

// Writes "OK <rows> <a0> <a1>" (a: whether table t holds the transaction in
// doubt) or "FAIL <reason>".
[[noreturn]] void Checker(const TOptions& options, const TModel (&committed)[kTables],
                          const std::vector<TChange>& pending, bool inCommit, int out) {
  // Opening the tables again is the step that must undo a leftover log. fail reports only the
  // first problem found, then ends the checker with status 1.
  TSession s;
  const auto fail = [&](const std::string& reason) {
    Say(out, "FAIL " + reason);
    _exit(1);
  };
  if (!s.Open(options)) fail(s.Error);
  // after is the state each table would hold if the transaction in doubt had been kept whole.
  TModel after[kTables] = {committed[0], committed[1]};
  for (const TChange& change : pending)
    Apply(after, change);
  long rows = 0;
  int applied[kTables] = {0, 0};
  for (int t = 0; t < kTables; ++t) {
    const std::string label = kTableNames[t];
    TZrvRelation& table = s.Table(t);
    std::vector<uint8_t> row(size_t(table.GetRecordSize()));
    TModel found;
    // A placeholder at index 0 lets a record number index recordKeys and recordIds directly.
    std::vector<int64_t> recordKeys(1, 0), recordIds(1, 0);
    for (int32_t r = 1; r <= table.GetRecordCount(); ++r) {
      const std::string where = label + " record " + std::to_string(r);
      if (table.ReadRecord(r, row.data()) != 0) fail(where + " unreadable");
      int64_t key = 0, id = 0, note = 0, pic = 0;
      table.GetInteger(row.data(), kKey, key);
      table.GetInteger(row.data(), 1, id);
      std::string name;
      table.GetString(row.data(), kName, name);
      const size_t v = name.find('v');
      if (v == std::string::npos) fail(where + " blank");
      const int version = std::atoi(name.c_str() + v + 1);
      if (name != NameOf(key, version)) fail(where + " name " + name);
      // A key found in two records fails at once, so found never holds duplicates.
      if (!found.emplace(key, version).second)
        fail(label + " key " + std::to_string(key) + " twice");
      std::string text;
      table.GetInteger(row.data(), kNote, note);
      // A zero memo reference leaves text empty. That passes only when NoteOf gives an empty
      // string for this key and version.
      if (note != 0 && table.ReadMemo(kNote, int32_t(note), text, 0, -1) != 0)
        fail(where + " memo unreadable");
      if (text != NoteOf(key, version)) fail(where + " memo differs");
      std::vector<uint8_t> bytes;
      table.GetInteger(row.data(), kPic, pic);
      if (pic != 0 && table.ReadBlob(kPic, int32_t(pic), bytes) != 0)
        fail(where + " blob unreadable");
      if (std::string(bytes.begin(), bytes.end()) != PicOf(key, version))
        fail(where + " blob differs");
      recordKeys.push_back(key);
      recordIds.push_back(id);
    }
    rows += long(found.size());
    // A table that differs from the committed model passes only inside a commit, and only when it
    // equals the fully applied state. That case is marked in applied.
    if (found != committed[t]) {
      if (!(inCommit && found == after[t]))
        fail(label + ": neither the committed state" +
             std::string(inCommit ? " nor the transaction in commit" : "") + " (" +
             std::to_string(found.size()) + " rows, " + std::to_string(committed[t].size()) +
             " committed)");
      applied[t] = 1;
    }
    // Every index must list each record exactly once, in non-decreasing order of its column, with
    // as many entries as there are records.
    for (int slot = 0; slot <= table.LastIndexSlot(); ++slot) {
      IZrvIndex* index = table.GetIndex(slot);
      if (index == nullptr) continue;
      auto& file = static_cast<TZrvIndexFile&>(*index);
      const std::string name = label + "." + file.IndexName();
      // The "byKey" index is checked against the Key values; any other index is checked against
      // the Id values.
      const std::vector<int64_t>& values = file.IndexName() == "byKey" ? recordKeys : recordIds;
      std::vector<uint8_t> key(size_t(file.ItemLength()));
      // Sized one past the record count so that record numbers index it directly.
      std::vector<bool> seen(size_t(table.GetRecordCount()) + 1, false);
      // INT64_MIN lets the first entry pass the order test whatever its value.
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
      // A negative status fails the walk; any other non-zero status only ends it.
      if (status < 0) fail(name + ": walk failed with " + std::to_string(status));
      if (entries != table.GetRecordCount()) fail(name + ": entry count differs");
    }
    if (std::filesystem::exists(options.Dir + "/db/" + label + ".tra"))
      fail(label + ": a log was left");
  }
  // A transaction killed inside its commit is kept in every table it
  // changed or in none (a table it left as it was tells nothing).
  int kept = 0, gone = 0;
  // Only tables whose applied state differs from the committed one count. A table found applied
  // adds to kept, any other to gone. For example, Ta applied and Tb back at its committed state
  // gives kept 1 and gone 1, which fails.
  for (int t = 0; t < kTables; ++t) {
    if (after[t] == committed[t]) continue;
    (applied[t] ? kept : gone) += 1;
  }
  if (kept > 0 && gone > 0) fail("the transaction in commit is kept in one table only");
  for (const std::string& name : LeftoverCommitRecords(options.Dir + "/db"))
    fail("a commit record was left: " + name);
  // Reports the row count over both tables and each table's applied flag. Run uses these to count
  // commit outcomes and move its model forward.
  Say(out, "OK " + std::to_string(rows) + " " + std::to_string(applied[0]) + " " +
               std::to_string(applied[1]));
  _exit(0);
}

// --- the parent ----------------------------------------------------------------------------

struct TChildResult {
  std::vector<std::string> Lines;
  int Status = 0;
};

// Forks a child that writes lines to a pipe and collects every complete line until the pipe
// closes. A trailing line cut off by the kill has no newline and is dropped. With killAfterUs at 0
// or above, the child gets SIGKILL that many microseconds after its first line.
template <typename Body> TChildResult RunChild(Body body, int killAfterUs) {
  int fds[2];
  if (pipe(fds) != 0) std::exit(2);
  // Flushed before fork so text waiting in stdout's buffer is not printed twice.
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid < 0) std::exit(2);
  if (pid == 0) {
    close(fds[0]);
    body(fds[1]);
    // Reached only if body returns; Writer and Checker end with _exit themselves.
    _exit(0);
  }
  // The parent must close its write end, or read would never see end of file after the child dies.
  close(fds[1]);
  TChildResult result;
  std::string pending;
  char buffer[4096];
  bool started = false;
  for (;;) {
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    // End of file comes once the child has exited or been killed. Lines sent during the sleep stay
    // in the pipe and are read after it.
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
    }
  }
  close(fds[0]);
  // Status is the raw wait status; callers test it with WIFEXITED and WEXITSTATUS.
  waitpid(pid, &result.Status, 0);
  return result;
}

// Only forked children open the database. The parent keeps the committed model and the next key,
// and each round compares the tables against that model.
int Run(const TOptions& options) {
  std::filesystem::remove_all(options.Dir);
  std::filesystem::create_directories(options.Dir);
  {
    const TChildResult setup = RunChild([&](int) { _exit(Setup(options)); }, -1);
    if (!WIFEXITED(setup.Status) || WEXITSTATUS(setup.Status) != 0) {
      std::printf("setup failed (%d)\n", setup.Status);
      return 1;
    }
  }
  TModel committed[kTables];
  int64_t nextKey = 1;
  std::mt19937 random(options.Seed);
  int passed = 0, failed = 0;
  long commits = 0, rollbacks = 0, inTransaction = 0, inCommit = 0, inRollback = 0, commitKept = 0,
       commitGone = 0, commitSplit = 0, maxRows = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int round = 1; round <= options.Kills; ++round) {
    // Both come from one generator seeded by --seed, so a seed repeats the same writer seeds and
    // kill delays. The timing of the kill still varies.
    const uint32_t seed = uint32_t(random());
    // Kill delay from 0 to 59,999 microseconds after the writer's first line.
    const int killAfterUs = int(random() % 60000);
    const TChildResult writer =
        RunChild([&](int out) { Writer(options, nextKey, seed, out); }, killAfterUs);
    std::vector<TChange> pending;
    // state keeps what the last line said.
    char state = 0; // 'T' in a transaction, 'C' in commit, 'X' in rollback
    bool ready = false;
    for (const std::string& line : writer.Lines) {
      std::istringstream in(line);
      std::string tag;
      in >> tag;
      if (tag == "R") {
        ready = true;
      } else if (tag == "E") {
        std::printf("round %d: writer failed: %s\n", round, line.c_str());
      } else if (tag == "B") {
        pending.clear();
        state = 'T';
      } else if (tag == "O") {
        TChange change{};
        in >> change.Table >> change.Kind >> change.Key >> change.Version;
        // Later writers start above every key reported as inserted.
        if (change.Kind == 'I') nextKey = std::max(nextKey, change.Key + 1);
        pending.push_back(change);
      } else if (tag == "C-") {
        state = 'C';
      } else if (tag == "X-") {
        state = 'X';
      } else if (tag == "C") {
        for (const TChange& change : pending)
          Apply(committed, change);
        pending.clear();
        state = 0;
        ++commits;
      } else if (tag == "X") {
        pending.clear();
        state = 0;
        ++rollbacks;
      }
    }
    // Keys handed out by a change that never reported are not reused.
    nextKey += 10;
    // Exactly one of these counts the round, unless the writer died between transactions.
    if (state == 'T') ++inTransaction;
    if (state == 'C') ++inCommit;
    if (state == 'X') ++inRollback;
    const TChildResult check =
        RunChild([&](int out) { Checker(options, committed, pending, state == 'C', out); }, -1);
    // A checker that wrote nothing counts as failed.
    const std::string verdict = check.Lines.empty() ? "FAIL checker died" : check.Lines.back();
    // A writer that never got ready also fails the round, even when the check passed.
    const bool ok = ready && verdict.rfind("OK ", 0) == 0;
    if (ok) {
      ++passed;
      std::istringstream in(verdict.substr(3));
      long rows = 0;
      int applied[kTables] = {0, 0};
      in >> rows >> applied[0] >> applied[1];
      maxRows = std::max(maxRows, rows);
      // Each table the transaction touched takes the state the checker found. Touched counts a
      // change even when it left no net difference, such as an insert then a delete of the same
      // key. Such a table is counted as gone.
      if (state == 'C') {
        // What the checker found is the state from now on, table by table.
        TModel after[kTables] = {committed[0], committed[1]};
        for (const TChange& change : pending)
          Apply(after, change);
        bool touched[kTables] = {false, false};
        for (const TChange& change : pending)
          touched[change.Table] = true;
        int kept = 0, tables = 0;
        for (int t = 0; t < kTables; ++t) {
          if (!touched[t]) continue;
          ++tables;
          kept += applied[t];
          if (applied[t]) committed[t] = after[t];
        }
        if (kept == 0)
          ++commitGone;
        else if (kept == tables)
          ++commitKept;
        else
          ++commitSplit;
      }
    } else {
      ++failed;
      std::printf("round %d (seed %u, kill after %d us, %s): %s\n", round, seed, killAfterUs,
                  state == 'C'   ? "in commit"
                  : state == 'X' ? "in rollback"
                  : state == 'T' ? "in a transaction"
                                 : "between transactions",
                  ready ? verdict.c_str() : "the writer never got ready");
    }
    if (options.Verbose)
      std::printf("round %d: %zu lines, state %c, %s\n", round, writer.Lines.size(),
                  state ? state : '-', verdict.c_str());
    // After a failure the model and the tables may disagree. The database is rebuilt, while the
    // private directory and nextKey are kept.
    if (!ok) {
      // The model no longer knows the tables: start again from empty ones.
      std::filesystem::remove_all(options.Dir + "/db");
      const TChildResult setup = RunChild([&](int) { _exit(Setup(options)); }, -1);
      if (!WIFEXITED(setup.Status) || WEXITSTATUS(setup.Status) != 0) return 1;
      committed[0].clear();
      committed[1].clear();
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("transaction crash harness: %d kills%s in %.1f s; %ld commits and %ld rollbacks "
              "returned; killed %ld times inside a transaction, %ld inside commit (kept %ld, gone "
              "%ld, split between the tables %ld), %ld inside rollback; up to %ld rows\n",
              options.Kills, options.FlushOnWrite ? " (flush on write)" : "", seconds, commits,
              rollbacks, inTransaction, inCommit, commitKept, commitGone, commitSplit, inRollback,
              maxRows);
  std::printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}

} // namespace

// A flag that expects a value takes the next argument, or an empty string when none follows. An
// empty --kills value gives 0 rounds. Any unknown argument prints the usage and returns 2.
int main(int argc, char** argv) {
  TOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto value = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
    if (arg == "--kills")
      options.Kills = std::atoi(value().c_str());
    else if (arg == "--seed")
      options.Seed = uint32_t(std::strtoul(value().c_str(), nullptr, 10));
    else if (arg == "--flush-on-write")
      options.FlushOnWrite = true;
    else if (arg == "--dir")
      options.Dir = value();
    else if (arg == "--verbose")
      options.Verbose = true;
    else {
      std::fprintf(stderr, "usage: zarvo_transaction_crash [--kills N] [--seed S] "
                           "[--flush-on-write] [--dir DIR] [--verbose]\n");
      return 2;
    }
  }
  bool own = false;
  // A temporary directory under TMPDIR, or /tmp when TMPDIR is unset or empty. A run with any
  // failure leaves it in place.
  if (options.Dir.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zarvo-txcrash-XXXXXX";
    if (!mkdtemp(pattern.data())) return 2;
    options.Dir = pattern;
    own = true;
  }
  const int result = Run(options);
  if (own && result == 0) std::filesystem::remove_all(options.Dir);
  return result;
}
