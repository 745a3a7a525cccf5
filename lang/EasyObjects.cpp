/*
 * Turns fixed-size member declaration records into member descriptions, keeps the process-wide
 * registry of object classes, and looks up members by name, by running index or by 16-bit number
 * across a class's parent chain. BuildMember resolves a result type name through TypeIdOf and
 * parses the parameter text with TEasyParser. Every member look-up walks Chain, so a class's own
 * members come first and its ancestors' members follow in parent order. The built-in functions are
 * built once from the reserved-word table and kept sorted by id.
 */
#include "lang/EasyObjects.h"

#include "engine/ZrvErrors.h"
#include "lang/UserStackBuilder.h"
#include "lang/ZrvResWords.h"
#include "util/qvCodePage.h"
#include "util/qvExceptions.h"

#include <algorithm>
#include <cstring>

namespace zarvo {

namespace {

// Copies bytes up to the first zero, or all `width` bytes when the field has no zero. For example,
// width 41 holding "Abc" followed by zeros gives "Abc".
std::string ReadField(const uint8_t* in, size_t width) {
  size_t n = 0;
  while (n < width && in[n] != 0)
    ++n;
  return std::string(reinterpret_cast<const char*>(in), n);
}

// Copies at most width - 1 bytes and writes no terminator itself. The last byte stays zero only
// because Pack clears the whole record first, and `width` must be at least 1.
void WriteField(uint8_t* out, size_t width, const std::string& text) {
  size_t n = std::min(text.size(), width - 1);
  std::memcpy(out, text.data(), n);
}

// The type id of a result or parameter type name: the declaration type
// names, then registered classes; 0 when unknown.
int TypeIdOf(std::string_view name) {
  // Built once and never extended, so only the constructor's fixed type names are found here,
  // "Number" among them.
  static const TEasyContext context;
  if (int t = context.FindTypeName(name)) return t;
  // Only reached when the name is not a declaration type. A registered class name yields its class
  // id.
  return EasyObjectClasses().FindClassByName(name);
}

int BuildMember(const StaticMemberDecl& d, TMemberAttributes& m) {
  // Starts from a fresh value so that nothing is left over from an earlier use of `m`, and
  // Signature again holds only the result element.
  m = TMemberAttributes{};
  m.Id = d.Id;
  m.Name = d.Name;
  m.LocalName = d.LocalName.empty() ? d.Name : d.LocalName;
  // Only bits 0 and 1 are read; every other flag bit is ignored.
  m.IsProperty = (d.Flags & 1) != 0;
  m.Flag2 = (d.Flags & 2) != 0;
  // An empty name leaves Signature[0].Type at 0, which ResultType() reports as "no result".
  if (!d.ResultType.empty()) {
    int type = TypeIdOf(d.ResultType);
    if (type == 0) return -kLangErrUnknownIdentifier;
    m.Signature[0].Type = int16_t(type);
  }
  // Each parsed parameter is appended after the result element, so parameter k lands at
  // Signature[k]. Only the dimension count is carried over, not the dimension bounds.
  if (!d.Params.empty()) {
    try {
      TEasyParser parser;
      parser.SetSource(d.Params);
      parser.StartScan();
      for (const ParamDecl& p : parser.ParseDeclarations())
        m.Signature.push_back({p.Name, p.Type, int16_t(p.ByReference ? 2 : 0), p.DimensionCount});
    } catch (const EParser& e) {
      // The caller discards `m`, which may be partly filled at this point.
      return -e.Number();
    }
  }
  m.MinArgs = d.MinArgs;
  m.Description = d.Description;
  return 0;
}

} // namespace

// `out` must hold kRecordSize bytes. The memset supplies the reserved bytes and every text
// terminator. The id is stored little-endian, so -2 becomes FE FF.
void StaticMemberDecl::Pack(uint8_t* out) const {
  std::memset(out, 0, kRecordSize);
  out[0] = uint8_t(uint16_t(Id));
  out[1] = uint8_t(uint16_t(Id) >> 8);
  WriteField(out + 2, 41, Name);
  WriteField(out + 43, 41, LocalName);
  WriteField(out + 84, 256, Params);
  out[340] = uint8_t(uint16_t(MinArgs));
  out[341] = uint8_t(uint16_t(MinArgs) >> 8);
  out[342] = Flags;
  WriteField(out + 344, 41, ResultType);
  WriteField(out + 385, 256, Description);
}

StaticMemberDecl StaticMemberDecl::Unpack(const uint8_t* in) {
  StaticMemberDecl d;
  // Rebuilds the little-endian 16-bit value: bytes FE FF give -2.
  d.Id = int16_t(uint16_t(in[0] | in[1] << 8));
  d.Name = ReadField(in + 2, 41);
  d.LocalName = ReadField(in + 43, 41);
  d.Params = ReadField(in + 84, 256);
  d.MinArgs = int16_t(uint16_t(in[340] | in[341] << 8));
  d.Flags = in[342];
  d.ResultType = ReadField(in + 344, 41);
  d.Description = ReadField(in + 385, 256);
  return d;
}

// All or nothing: `out` changes only when every declaration builds, and the first failure's code
// is returned. An empty `decls` yields an empty list and 0.
int BuildMemberList(const std::vector<StaticMemberDecl>& decls, TMemberAttributesList& out) {
  TMemberAttributesList list;
  list.reserve(decls.size());
  for (const StaticMemberDecl& d : decls) {
    TMemberAttributes m;
    if (int rc = BuildMember(d, m)) return rc;
    list.push_back(std::move(m));
  }
  out = std::move(list);
  return 0;
}

// ---------------------------------------------------------------------------

TEasyObjectClass::TEasyObjectClass(std::string name, std::string parent,
                                   TMemberAttributesList members)
    : FName(std::move(name)), FParent(std::move(parent)), FMembers(std::move(members)) {
  // Class and parent names are cut to 255 characters.
  if (FName.size() > 255) FName.resize(255);
  if (FParent.size() > 255) FParent.resize(255);
}

const TMemberAttributes& TEasyObjectClass::GetMember(int index) const {
  // Indexes are 1-based; an index out of range fails the precondition instead of reading.
  CheckPrecondition(index >= 1 && index <= int(FMembers.size()), "GetMember: no such member");
  return FMembers[size_t(index) - 1];
}

int TEasyObjectClasses::RegisterClass(std::unique_ptr<TEasyObjectClass> cls) {
  CheckPrecondition(cls != nullptr, "RegisterClass: no class");
  // The parent chain of the new class, followed by name; it must end and
  // stay within the member limit.
  int members = cls->MemberCount();
  // The chain starts with the new class itself, so any chain that leads back to it is caught.
  std::vector<const TEasyObjectClass*> seen{cls.get()};
  std::string parent = cls->ParentName();
  while (!parent.empty()) {
    const TEasyObjectClass* next = nullptr;
    // The new class is not yet in the registry, so a parent name equal to its own name must be
    // matched here. That case then trips the repeat check.
    if (SameNameAnsi(parent, cls->Name()))
      next = cls.get();
    else if (int id = FindClassByName(parent))
      next = ClassById(id);
    // A parent that is not registered ends the walk, and its members are not counted.
    if (!next) break;
    if (std::find(seen.begin(), seen.end(), next) != seen.end())
      ZrvRaise(kLangErrUsesItself, cls->Name());
    seen.push_back(next);
    members += next->MemberCount();
    parent = next->ParentName();
  }
  // For example, 60 own members plus 55 in the parent gives 115, which exceeds 110 and is refused.
  if (members > kMaxMembers) ZrvRaise(kZrvErrCapacityReached, cls->Name());
  // The lowest free slot is reused first, so an id freed by UnregisterClass can go to the new
  // class.
  for (size_t i = 0; i < FClasses.size(); ++i)
    if (!FClasses[i]) {
      FClasses[i] = std::move(cls);
      return etFirstClass + int(i);
    }
  if (int(FClasses.size()) >= kMaxClasses) ZrvRaise(kZrvErrCapacityReached, cls->Name());
  FClasses.push_back(std::move(cls));
  return etFirstClass + int(FClasses.size()) - 1;
}

void TEasyObjectClasses::UnregisterClass(int classId) {
  // Ids outside the registry are ignored. The slot is emptied rather than removed, so every other
  // class keeps its id.
  if (classId < etFirstClass || classId - etFirstClass >= int(FClasses.size())) return;
  FClasses[size_t(classId - etFirstClass)].reset();
}

// The first match by position wins, comparing case-insensitively; 0 means no class has that name.
int TEasyObjectClasses::FindClassByName(std::string_view name) const {
  for (size_t i = 0; i < FClasses.size(); ++i)
    if (FClasses[i] && SameNameAnsi(FClasses[i]->Name(), name)) return etFirstClass + int(i);
  return 0;
}

TEasyObjectClass* TEasyObjectClasses::ClassById(int classId) const {
  if (classId < etFirstClass || classId - etFirstClass >= int(FClasses.size())) return nullptr;
  return FClasses[size_t(classId - etFirstClass)].get();
}

// The walk stops at a class already in the chain, at an empty parent name, or at a parent that
// resolves to no class.
std::vector<const TEasyObjectClass*> TEasyObjectClasses::Chain(int classId) const {
  std::vector<const TEasyObjectClass*> chain;
  const TEasyObjectClass* cls = ClassById(classId);
  while (cls && std::find(chain.begin(), chain.end(), cls) == chain.end()) {
    chain.push_back(cls);
    if (cls->ParentName().empty()) break;
    cls = ClassById(FindClassByName(cls->ParentName()));
  }
  return chain;
}

// Only classes whose name starts with ':' are searched, own members only. The number uses the
// formula MemberByNumber decodes: slot 2, member 5 gives 2*110+4 = 224.
int TEasyObjectClasses::FindGlobalFunction(std::string_view name) const {
  for (size_t i = 0; i < FClasses.size(); ++i) {
    const TEasyObjectClass* cls = FClasses[i].get();
    if (!cls || !cls->IsGlobalFunctionClass()) continue;
    // Members past kMaxMembers are skipped because their number would fall into the next class's
    // range.
    for (int m = 1; m <= cls->MemberCount() && m <= kMaxMembers; ++m) {
      const TMemberAttributes& a = cls->GetMember(m);
      if (SameNameAnsi(a.Name, name) || SameNameAnsi(a.LocalName, name))
        return int(i) * kMaxMembers + (m - 1);
    }
  }
  return -1;
}

// The count runs through the class's own members and then each ancestor's. A match beyond
// kMaxMembers counts as not found.
int TEasyObjectClasses::FindMember(int classId, std::string_view name) const {
  int running = 0;
  for (const TEasyObjectClass* cls : Chain(classId))
    for (int m = 1; m <= cls->MemberCount(); ++m) {
      ++running;
      if (running > kMaxMembers) return 0;
      const TMemberAttributes& a = cls->GetMember(m);
      if (SameNameAnsi(a.Name, name) || SameNameAnsi(a.LocalName, name)) return running;
    }
  return 0;
}

// Subtracts each class's member count in turn. With 3 own members and a parent of 4, index 5 is
// the parent's member 2.
const TMemberAttributes* TEasyObjectClasses::MemberByIndex(int classId, int index) const {
  if (index < 1) return nullptr;
  for (const TEasyObjectClass* cls : Chain(classId)) {
    if (index <= cls->MemberCount()) return &cls->GetMember(index);
    index -= cls->MemberCount();
  }
  return nullptr;
}

const TMemberAttributes* TEasyObjectClasses::MemberByNumber(int number) const {
  // Decodes the number: 224 gives class etFirstClass + 2 and index 5.
  if (number < 0) return nullptr;
  return MemberByIndex(etFirstClass + number / kMaxMembers, number % kMaxMembers + 1);
}

// Every class derives from etClassObject, which derives from nothing else. A class is derived from
// itself because Chain starts with `a`.
bool TEasyObjectClasses::IsDerived(int a, int b) const {
  if (b == etClassObject) return true;
  if (a == etClassObject) return false;
  const TEasyObjectClass* target = ClassById(b);
  if (!target) return false;
  for (const TEasyObjectClass* cls : Chain(a))
    if (cls == target) return true;
  return false;
}

// Both members may be inherited. Results 1..6 are the declaration types Integer, Real, String,
// Time, Date and DateTime of TEasyContext.
bool TEasyObjectClasses::IsUserAggregate(int classId) const {
  int reset = FindMember(classId, "Reset");
  int calc = FindMember(classId, "Calculate");
  if (!reset || !calc) return false;
  const TMemberAttributes* r = MemberByIndex(classId, reset);
  const TMemberAttributes* c = MemberByIndex(classId, calc);
  return r && c && !r->IsProperty && !c->IsProperty && c->ResultType() >= 1 && c->ResultType() <= 6;
}

// ---------------------------------------------------------------------------

TExceptionObjectClass::TExceptionObjectClass()
    : TEasyObjectClass("Exception", "", [] {
        // Ids 1 to 3 match the cases of TErrorEasyObject::Invoke. "Integer" and "String" resolve
        // through the context types, so building this list never touches the registry while that
        // registry is still creating this class.
        std::vector<StaticMemberDecl> decls = {
            {1, "Number", "Nummer", "", 0, 0, "Integer", ""},
            {2, "Description", "Beschreibung", "", 0, 0, "String", ""},
            {3, "Message", "Meldung", "", 0, 0, "String", ""},
        };
        TMemberAttributesList list;
        BuildMemberList(decls, list);
        return list;
      }()) {}

std::unique_ptr<TEasyObject> TExceptionObjectClass::CreateInstance(int16_t sessionId,
                                                                   int16_t classId) {
  // The instance records whatever class id the caller passes.
  return std::make_unique<TErrorEasyObject>(classId, sessionId);
}

int TErrorEasyObject::Invoke(int member, TUserStackBuilder& stack, uint8_t flag, int mode) {
  // The result always goes to slot 0, so the stack must have at least one slot.
  if (stack.Count() < 1) return kLangErrInvalidObject;
  TUserStackBuilder::TSlot& result = stack.Slot(0);
  switch (member) {
  case 1:
    result.Type = TUserStackBuilder::stInteger;
    result.Integer = Number;
    return 0;
  case 2:
    result.Type = TUserStackBuilder::stString;
    result.Text = Description;
    return 0;
  case 0:
  case 3:
    result.Type = TUserStackBuilder::stString;
    // Member 0 and member 3 give the same text. The description is narrowed to ANSI with loss,
    // formatted with the number, then widened again.
    result.Text = AnsiToWide(ZrvFormatMessage(Number, WideToAnsiLossy(Description)));
    return 0;
  default:
    return kLangErrMemberNotFound;
  }
}

// Takes the class id looked up by name, with session 0.
TZrvExceptionValue::TZrvExceptionValue() : Object(int16_t(ExceptionClassId()), 0) {}

// Returns null for a free slot, an unknown id, or a class that yields no instance.
std::shared_ptr<TZrvObjectValue> CreateInstanceValue(int classId, int16_t sessionId) {
  TEasyObjectClass* cls = EasyObjectClasses().ClassById(classId);
  if (!cls) return nullptr;
  std::unique_ptr<TEasyObject> object = cls->CreateInstance(sessionId, int16_t(classId));
  if (!object) return nullptr;
  return std::make_shared<TZrvInstanceValue>(std::move(object));
}

int ObjectClassId(const TZrvVariant& value) noexcept {
  if (value.Kind() != vkObject) return 0;
  // Object values that are not TZrvObjectValue report 0.
  auto* object = dynamic_cast<TZrvObjectValue*>(value.ObjectValue().get());
  return object ? object->Easy().ClassId() : 0;
}

int ExceptionClassId() {
  // Looked up on the first call only; later changes to the registry do not alter the cached id.
  static const int id = EasyObjectClasses().FindClassByName("Exception");
  return id;
}

TEasyObjectClasses& EasyObjectClasses() {
  // The function-local statics run once, on the first call, so "Exception" takes the first slot of
  // an empty registry.
  static TEasyObjectClasses registry;
  static const bool registered =
      (registry.RegisterClass(std::make_unique<TExceptionObjectClass>()), true);
  (void)registered;
  return registry;
}

const TMemberAttributesList& BuiltinFunctionMembers() {
  static const TMemberAttributesList list = [] {
    TMemberAttributesList out;
    for (const TZrvResWord& w : TZrvResWords::Table()) {
      if (w.Kind != rkFunction) continue;
      StaticMemberDecl d;
      // Packs group and code into one id: group 3, code 7 gives 775.
      d.Id = int16_t(w.Group * 256 + w.Code);
      d.Name = w.Name;
      d.Params = w.Params;
      d.MinArgs = int16_t(w.MinArgs);
      d.ResultType = w.ResultType;
      TMemberAttributes m;
      // A table entry whose declaration does not build is left out without error.
      if (BuildMember(d, m) == 0) out.push_back(std::move(m));
    }
    // Sorts by unsigned id, so negative ids go last. Entries with equal ids keep table order, and
    // the search below returns the first of them.
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return uint16_t(a.Id) < uint16_t(b.Id); });
    return out;
  }();
  return list;
}

const TMemberAttributes* FindBuiltinFunctionMember(int id) {
  // Compares the low 16 bits only, so ids that differ by a multiple of 65536 match the same
  // member.
  for (const TMemberAttributes& m : BuiltinFunctionMembers())
    if (uint16_t(m.Id) == uint16_t(id)) return &m;
  return nullptr;
}

} // namespace zarvo
