/*
 * Keeps a process-wide list of name and factory pairs behind one mutex. RegisterAutomationClass
 * adds, replaces or removes an entry, and CreateAutomationObject copies the matching factory under
 * the lock and calls it after releasing the lock. Names match without regard to case for ASCII
 * letters only.
 */
#include "lang/ZrvAutomation.h"

#include <mutex>

namespace zarvo {

namespace {

struct TRegistry {
  std::mutex Mutex;
  std::vector<std::pair<std::u16string, TZrvAutomationFactory>> Classes;
};

TRegistry& Registry() {
  static TRegistry registry;
  return registry;
}

bool SameName(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    // Only a..z are folded, so non-ASCII letters such as ä and Ä count as different.
    if (x >= u'a' && x <= u'z') x = char16_t(x - 32);
    if (y >= u'a' && y <= u'z') y = char16_t(y - 32);
    if (x != y) return false;
  }
  return true;
}

} // namespace

void RegisterAutomationClass(std::u16string name, TZrvAutomationFactory factory) {
  TRegistry& registry = Registry();
  std::lock_guard<std::mutex> lock(registry.Mutex);
  auto& classes = registry.Classes;
  for (auto it = classes.begin(); it != classes.end(); ++it)
    if (SameName(it->first, name)) {
      if (factory)
        it->second = std::move(factory);
      else
        classes.erase(it);
      // Returning right after erase means the invalidated iterator is never advanced. Names stay
      // unique, so at most one entry can match.
      return;
    }
  if (factory) classes.emplace_back(std::move(name), std::move(factory));
}

std::shared_ptr<IZrvAutomationObject> CreateAutomationObject(std::u16string_view name) {
  TZrvAutomationFactory factory;
  {
    TRegistry& registry = Registry();
    std::lock_guard<std::mutex> lock(registry.Mutex);
    for (const auto& entry : registry.Classes)
      if (SameName(entry.first, name)) factory = entry.second;
  }
  // The factory runs outside the lock, so it may itself register classes without deadlocking the
  // non-recursive mutex.
  return factory ? factory() : nullptr;
}

} // namespace zarvo
