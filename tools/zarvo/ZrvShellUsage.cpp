// .usage TABLE: who has a table open, from its lock file — every session of
// every program, with its user name, its table lock and the record it edits.
#include "tools/zarvo/ZrvShell.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace zarvo::shell {

namespace {

// A slot's lock is read by its sign: below zero is a write lock, above zero a read lock, and zero
// is none.
const char* LockName(int lock) {
  return lock < 0 ? "write" : lock > 0 ? "read" : "none";
}

} // namespace

void TZrvShell::CommandUsage(const std::vector<std::string>& arguments) {
  client::TZrvTable table;
  OpenTable(table, arguments[0]);
  ZrvTableUsage usage{};
  // The first call passes no slot buffer and fills only the header, whose SlotCount sizes the
  // buffer for the second call that also fills the slots.
  int32_t status = ZrvGetTableUsage(table.CursorHandle(), &usage, nullptr, 0);
  // A negative SlotCount counts as zero, so the cast to size_t never asks for a huge vector.
  std::vector<ZrvTableUsageSlot> slots(size_t(std::max(usage.SlotCount, 0)));
  if (status == 0 && !slots.empty())
    status = ZrvGetTableUsage(table.CursorHandle(), &usage, slots.data(), int32_t(slots.size()));
  if (status != 0)
    throw std::runtime_error("the usage of " + table.TableName() + " cannot be read (" +
                             std::to_string(status) + ")");
  std::ostream& out = Out();
  if (usage.SlotCount == 0) {
    out << table.TableName() << ": used by this session alone (no lock file)\n";
    return;
  }
  // A positive TableLock is the number of readers, so a value of 3 prints "table lock 3 read".
  out << table.TableName() << ": " << usage.ActiveSessions
      << (usage.ActiveSessions == 1 ? " session" : " sessions") << ", table lock "
      << (usage.TableLock < 0   ? std::string("write")
          : usage.TableLock > 0 ? std::to_string(usage.TableLock) + " read"
                                : std::string("free"))
      << ", " << usage.Waiting << " waiting, change " << usage.ChangeCounter << '\n';
  for (size_t i = 0; i < slots.size(); ++i) {
    const ZrvTableUsageSlot& slot = slots[i];
    // Only taken slots are listed, and a record is shown only when EditedRecord is above zero.
    if (!slot.Taken) continue;
    out << "  " << slot.UserName << ": " << LockName(slot.Lock);
    if (slot.EditedRecord > 0) out << ", editing record " << slot.EditedRecord;
    out << '\n';
  }
}

} // namespace zarvo::shell
