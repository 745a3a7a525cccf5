// The C interface: version and messages.
#include "api/ZrvApiRegistry.h"
#include "api/ZrvApiText.h"
#include "engine/session/ZrvLocalSession.h"
#include "util/qvCodePage.h"

using namespace zarvo;

extern "C" {

ZRV_API int32_t ZrvGetVersion(void) {
  return ZRV_VERSION;
}

// Needs no session and runs outside Guard: it only maps a code to its message and copies it as
// UTF-8 into the buffer.
ZRV_API int32_t ZrvGetErrorMessage(int32_t code, char* buffer, int32_t capacity) {
  if (!ZrvApiBufferValid(buffer, capacity)) return ZRV_ERR_WRONG_CONTEXT;
  return ZrvApiCopyUtf8(ZrvApiMessage(code), buffer, capacity);
}

ZRV_API int32_t ZrvGetLastError(ZrvSession session, char* buffer, int32_t capacity) {
  return ZrvApi().Guard(ZRV_ERR_ENGINE, [&](TZrvApiCall& in) -> int32_t {
    TZrvLocalSession* owner = in.EnterSession(session);
    if (owner == nullptr) return ZRV_ERR_INVALID_SESSION;
    if (!ZrvApiBufferValid(buffer, capacity)) return ZRV_ERR_WRONG_CONTEXT;
    const TZrvServices& services = owner->Services();
    // The engine keeps its last error as a negative status, which negation turns into a positive
    // code. With no error, the buffer receives empty text and the result is 0.
    const int32_t code = -int32_t(services.LastErrorCode());
    ZrvApiCopyUtf8(code > 0 ? services.LastErrorMessageUtf8() : std::string(), buffer, capacity);
    return code > 0 ? code : 0;
  });
}

} // extern "C"
