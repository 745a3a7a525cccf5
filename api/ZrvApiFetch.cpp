// The C interface: reading rows with few calls — a move that returns the
// record image, a batch of images per call, a key range given as record
// images — and the size of the page cache.
//
// A scan through ZrvGetRecord and ZrvGetRecordBuffer enters the cursor's
// session twice per row; ZrvFetchRecords enters it once per batch and copies
// each image straight from the accessor's buffer, so a batch costs one
// session entry and nothing is allocated per row.
#include "api/ZrvApiCursor.h"
#include "api/ZrvApiRegistry.h"
#include "api/ZrvApiText.h"
#include "engine/ZrvCursor.h"
#include "engine/ZrvRelationLocks.h"
#include "engine/session/ZrvLocalSession.h"
#include "storage/ZrvPageManager.h"

#include <cstring>
#include <optional>

using namespace zarvo;

namespace {

using TCursorEntry = TZrvApiRegistry::TCursorEntry;

// The smallest cache the interface lets a caller choose: one large index
// page must fit with room to spare.
constexpr int32_t kMinCacheKilobytes = 64;

} // namespace

extern "C" {

ZRV_API int32_t ZrvFetchRecord(ZrvCursor cursor, int32_t mode, void* image, int32_t capacity) {
  return ZrvApi().Guard(ZRV_ERR_READ, [&](TZrvApiCall& in) -> int32_t {
    TCursorEntry* entry = ZrvApiEnterCursor(cursor, in);
    if (entry == nullptr) return ZRV_ERR_INVALID_CURSOR;
    if (!ZrvApiBufferValid(image, capacity)) return ZRV_ERR_WRONG_CONTEXT;
    // One table lock over the move and the read while browsing: the table
    // checks for other sessions' changes once. (A row being edited may be
    // posted by the move, which takes the write lock: no read lock then.)
    std::optional<TZrvReadLockGuard> lock;
    if (entry->Cursor->Accessor().EditState() == TZrvAccessor::esBrowse)
      lock.emplace(entry->Cursor->Relation());
    const int32_t position = ZrvApiMove(*entry, mode);
    if (position < 0) return position;
    int32_t result = 0;
    const uint8_t* record = ZrvApiCurrentImage(*entry, result);
    if (record == nullptr) return result;
    const int32_t size = entry->Cursor->Relation().GetRecordSize();
    std::memcpy(image, record, size_t(std::min(size, capacity)));
    return position;
  });
}

ZRV_API int32_t ZrvFetchRecords(ZrvCursor cursor, void* images, int32_t capacity,
                                int32_t maxRecords) {
  return ZrvApi().Guard(ZRV_ERR_READ, [&](TZrvApiCall& in) -> int32_t {
    TCursorEntry* entry = ZrvApiEnterCursor(cursor, in);
    if (entry == nullptr) return ZRV_ERR_INVALID_CURSOR;
    if (!ZrvApiBufferValid(images, capacity) || maxRecords < 1) return ZRV_ERR_WRONG_CONTEXT;
    TZrvCursor& c = *entry->Cursor;
    TZrvAccessor& accessor = c.Accessor();
    if (accessor.EditState() != TZrvAccessor::esBrowse) return ZRV_ERR_WRONG_CONTEXT;
    const int32_t size = c.Relation().GetRecordSize();
    if (size <= 0 || capacity < size) return ZRV_ERR_WRONG_CONTEXT;
    const int32_t room = std::min(capacity / size, maxRecords);
    auto* out = static_cast<uint8_t*>(images);
    // One table lock over the batch: the table checks for other sessions'
    // changes once per batch, not once per row. Without it every read
    // locks on its own.
    TZrvReadLockGuard lock(c.Relation());
    int32_t read = 0;
    while (read < room) {
      const int16_t status = entry->BeforeFirst ? c.First() : c.Next();
      if (status == -kZrvErrRecordNotFound) break; // the end of the view
      if (status < 0) {
        // Records read so far are delivered; the failure is met again by
        // the next call, which starts from the same place.
        if (read > 0) break;
        return ZrvApiResult(status, ZRV_ERR_READ);
      }
      entry->BeforeFirst = false;
      if (!accessor.IsBufferValid()) {
        const int16_t loaded = accessor.ReadCurrent();
        if (loaded < 0) {
          if (read > 0) break;
          return ZrvApiResult(loaded, ZRV_ERR_READ);
        }
      }
      std::memcpy(out + size_t(read) * size_t(size), accessor.Record(), size_t(size));
      ++read;
    }
    return read;
  });
}

ZRV_API int32_t ZrvSetKeyRangeFromRecord(ZrvCursor cursor, const void* lower, const void* upper,
                                         int32_t size) {
  return ZrvApi().Guard(ZRV_ERR_READ, [&](TZrvApiCall& in) -> int32_t {
    TCursorEntry* entry = ZrvApiEnterCursor(cursor, in);
    if (entry == nullptr) return ZRV_ERR_INVALID_CURSOR;
    TZrvCursor& c = *entry->Cursor;
    if (size != c.Relation().GetRecordSize()) return ZRV_ERR_WRONG_CONTEXT;
    if (c.Accessor().EditState() != TZrvAccessor::esBrowse) return ZRV_ERR_WRONG_CONTEXT;
    const int16_t status = c.SetKeyRangeFromRecords(static_cast<const uint8_t*>(lower),
                                                    static_cast<const uint8_t*>(upper));
    if (status == kZrvResultNotInContext || status == kZrvResultIndexNotAvailable)
      return ZRV_ERR_WRONG_CONTEXT;
    if (status < 0) return ZrvApiResult(status, ZRV_ERR_WRONG_DATA_TYPE);
    ZrvApiParkBeforeFirst(*entry);
    return 0;
  });
}

ZRV_API int32_t ZrvSetCacheSize(ZrvSession session, int32_t kilobytes) {
  return ZrvApi().Guard(ZRV_ERR_ENGINE, [&](TZrvApiCall& in) -> int32_t {
    TZrvLocalSession* owner = in.EnterSession(session);
    if (owner == nullptr) return ZRV_ERR_INVALID_SESSION;
    TZrvPageManager& manager = owner->PageManager();
    if (kilobytes > 0) {
      if (kilobytes < kMinCacheKilobytes) return ZRV_ERR_WRONG_CONTEXT;
      manager.SetCacheLimit(int64_t(kilobytes) * 1024);
    }
    return int32_t(std::min<int64_t>(manager.CacheLimit() / 1024, INT32_MAX));
  });
}

} // extern "C"
