// Automation objects: objects created from a class name and called late-bound
// by member name with a list of values. The operating system offers none, so
// `CreateOleObject` knows only the classes registered here (by the embedding
// application, or by tests with a fake); any other name is error 132
// ("Unknown class \"%s\"").
//
// Thread-safety: registration and creation take the registry's mutex; an
// object is used by the thread of the evaluation that holds it.
#pragma once

#include "engine/ZrvVariant.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zarvo {

class IZrvAutomationObject : public IZrvObject {
public:
  // Calls or reads member `name` (any case) with `args`, or assigns
  // `args[0]` to property `name` when `assign` is set. Arguments are
  // values; a changed argument is not written back. Returns 0 with the
  // value in `result`, or an engine error number (136 for an unknown
  // member; its argument text in `errorArgument`).
  virtual int Invoke(std::u16string_view name, std::vector<TZrvVariant>& args, bool assign,
                     TZrvVariant& result, std::u16string& errorArgument) = 0;
};

using TZrvAutomationFactory = std::function<std::shared_ptr<IZrvAutomationObject>()>;

// Registers (or replaces) class `name` (compared without regard to case);
// a null factory removes it.
void RegisterAutomationClass(std::u16string name, TZrvAutomationFactory factory);
// A new object of class `name`, or null when no such class is registered.
std::shared_ptr<IZrvAutomationObject> CreateAutomationObject(std::u16string_view name);

} // namespace zarvo
