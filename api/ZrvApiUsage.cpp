// The C interface: who uses a table (ZrvGetTableUsage), from the table's
// lock file.
#include "api/ZrvApiCursor.h"
#include "api/ZrvApiRegistry.h"
#include "api/ZrvApiResults.h"
#include "api/ZrvApiText.h"
#include "engine/ZrvCursor.h"
#include "engine/ZrvTable.h"
#include "engine/lock/ZrvLockFile.h"
#include "util/qvCodePage.h"

#include <algorithm>
#include <cstring>

using namespace zarvo;

// On success it fills `usage` with the table-wide lock state and copies at most slotCapacity
// slots. SlotCount gives every slot found, so a caller whose array was too small can call again
// with that count. A capacity of 0 with null slots only fills `usage`.
ZRV_API int32_t ZrvGetTableUsage(ZrvCursor cursor, ZrvTableUsage* usage, ZrvTableUsageSlot* slots,
                                 int32_t slotCapacity) {
  return ZrvApi().Guard(ZRV_ERR_ENGINE, [&](TZrvApiCall& in) -> int32_t {
    TZrvApiRegistry::TCursorEntry* entry = ZrvApiEnterCursor(cursor, in);
    if (entry == nullptr) return ZRV_ERR_INVALID_CURSOR;
    // Only a relation that is a table has usage to report, so any other cursor counts as invalid.
    auto* table = dynamic_cast<TZrvTable*>(&entry->Cursor->Relation());
    if (table == nullptr) return ZRV_ERR_INVALID_CURSOR;
    // The cursor is checked first, so a bad cursor reports ZRV_ERR_INVALID_CURSOR even when the
    // other arguments are also wrong.
    if (usage == nullptr || slotCapacity < 0 || (slots == nullptr && slotCapacity > 0))
      return ZRV_ERR_WRONG_CONTEXT;
    TZrvLockUsage found;
    if (const int16_t status = table->GetUsage(found); status < 0)
      return ZrvApiResult(status, ZRV_ERR_ENGINE);
    // Zeroing first leaves padding and any field not set below at zero.
    std::memset(usage, 0, sizeof *usage);
    usage->SlotCount = int32_t(found.Slots.size());
    usage->ActiveSessions = found.ActiveSessions;
    usage->TableLock = int16_t(found.LockState);
    usage->Waiting = int16_t(found.Waiting);
    usage->UpgradeWaiting = int16_t(found.UpgradeWaiting);
    usage->ChangeCounter = int64_t(found.ChangeCounter);
    // Example: with 5 slots found and capacity 3, slots 0 to 2 are copied and SlotCount is 5.
    const size_t count = std::min(found.Slots.size(), size_t(slotCapacity));
    for (size_t i = 0; i < count; ++i) {
      const TZrvLockUsageSlot& from = found.Slots[i];
      ZrvTableUsageSlot& to = slots[i];
      std::memset(&to, 0, sizeof to);
      // The slot keeps the name in the engine's 8-bit form; callers get UTF-8.
      ZrvApiCopyUtf8(AnsiToUtf8(from.UserName), to.UserName, int32_t(sizeof to.UserName));
      to.OwnerId = from.OwnerId;
      to.Taken = from.Taken ? 1 : 0;
      to.Lock = int8_t(from.Lock);
      to.EditedRecord = from.Record;
    }
    // Returns 0 whether or not every slot fit.
    return 0;
  });
}
