#include "engine/session/SessionList.h"

#include "engine/session/ZrvIdleScheduler.h"
#include "util/qvExceptions.h"

namespace zarvo {

TSessionList& TSessionList::Instance() {
  // Made first so that it ends after the list: releasing a session leaves it.
  TZrvIdleScheduler::Instance();
  static TSessionList list;
  return list;
}

TSessionList::~TSessionList() {
  TqvMutexLock guard(FLock);
  for (auto& session : FSessions)
    if (session) session->Release();
}

int TSessionList::Add(std::unique_ptr<TZrvSession> session) {
  CheckPrecondition(session != nullptr, "TSessionList::Add: no session");
  TqvMutexLock guard(FLock);
  for (size_t i = 0; i < FSessions.size(); ++i) {
    if (FSessions[i]) continue;
    FSessions[i] = std::move(session);
    return int(i) + 1;
  }
  if (FSessions.size() < size_t(kMaxSessions)) {
    FSessions.push_back(std::move(session));
    return int(FSessions.size());
  }
  session->Release();
  return -1;
}

bool TSessionList::Remove(int number) {
  TqvMutexLock guard(FLock);
  if (number < 1 || size_t(number) > FSessions.size() || !FSessions[size_t(number) - 1])
    return false;
  // Released before the position is given back, so a new session never
  // shares its number with one that is still closing.
  FSessions[size_t(number) - 1]->Release();
  FSessions[size_t(number) - 1].reset();
  return true;
}

TZrvSession* TSessionList::Get(int number) const {
  TqvMutexLock guard(FLock);
  if (number < 1 || size_t(number) > FSessions.size()) return nullptr;
  return FSessions[size_t(number) - 1].get();
}

bool TSessionList::Exists(int number) const {
  return Get(number) != nullptr;
}

bool TSessionList::IsOpen(int number) const {
  TqvMutexLock guard(FLock);
  if (number < 1 || size_t(number) > FSessions.size() || !FSessions[size_t(number) - 1])
    return false;
  return FSessions[size_t(number) - 1]->IsOpen();
}

int TSessionList::Count() const {
  TqvMutexLock guard(FLock);
  int count = 0;
  for (const auto& session : FSessions)
    if (session) ++count;
  return count;
}

} // namespace zarvo
