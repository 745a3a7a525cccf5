// The member and object model of the expression language: the description of
// one callable member (`TMemberAttributes` with its `TEasyMemberSignature`),
// the static declaration record of a host-defined class
// (`StaticMemberDecl`), class descriptors (`TEasyObjectClass`) in the
// process-wide registry `TEasyObjectClasses`, run-time instances
// (`TEasyObject`) and the built-in "Exception" class.
//
// StaticMemberDecl, the fixed record in which a host lists the members of a
// class before registration (642 bytes, texts zero-terminated Windows-1252):
//   | offset | size | field                                         |
//   |--------|------|-----------------------------------------------|
//   | 0      | 2    | member id                                      |
//   | 2      | 41   | English name                                   |
//   | 43     | 41   | German name                                    |
//   | 84     | 256  | parameter declaration text (may be empty)      |
//   | 340    | 2    | minimum argument count                         |
//   | 342    | 1    | flags: bit 0 property, bit 1 Flag2             |
//   | 343    | 1    | reserved                                       |
//   | 344    | 41   | result type name (empty: no result)            |
//   | 385    | 256  | description                                    |
//   | 641    | 1    | reserved                                       |
// A text field without its terminating zero is read up to the field's end.
//
// Class ids: the descriptor at registry position i has id 1000 + i; freed
// positions stay as empty slots and are reused by the next registration.
// A member is addressed in code by one 16-bit number,
//   (class id - 1000) * 110 + (member index - 1),
// where the member index runs through the class's own members and then those
// of its ancestors. So a class chain holds at most kMaxMembers members and
// the registry at most kMaxClasses classes; registration refuses a class
// beyond either limit (EZrvEngine 171) and a class whose parent chain returns
// to itself (EZrvEngine 166).
//
// Thread-safety: the registry is filled at start and changed by hosts only
// while no compilation runs; look-ups take no lock.
#pragma once

#include "engine/ZrvVariant.h"
#include "lang/EasyParser.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zarvo {

class TUserStackBuilder;

struct TEasyMemberParam {
  std::string Name;
  int16_t Type = 0;
  int16_t Mode = 0; // 2 by reference, 0 by value
  int32_t Dimensions = 0;
};
// Element 0 holds the result type only; elements 1.. the parameters.
using TEasyMemberSignature = std::vector<TEasyMemberParam>;

struct TMemberAttributes {
  int16_t Id = 0;
  std::string Name;
  std::string LocalName;
  bool IsProperty = false;
  uint8_t Reserved = 0;
  bool Flag2 = false;
  TEasyMemberSignature Signature{TEasyMemberParam{}};
  int32_t MinArgs = 0;
  std::string Description;

  int ResultType() const noexcept { return Signature.empty() ? 0 : Signature[0].Type; }
  int ParamCount() const noexcept { return Signature.empty() ? 0 : int(Signature.size()) - 1; }
};
using TMemberAttributesList = std::vector<TMemberAttributes>;

struct StaticMemberDecl {
  static constexpr size_t kRecordSize = 642;
  int16_t Id = 0;
  std::string Name;
  std::string LocalName;
  std::string Params;
  int16_t MinArgs = 0;
  uint8_t Flags = 0;
  std::string ResultType;
  std::string Description;

  // The record form (texts cut to their fields, always terminated).
  void Pack(uint8_t* out) const;
  static StaticMemberDecl Unpack(const uint8_t* in);
};

// Builds a member list from static declarations. Returns 0, or the negated
// error: -50 for an unknown result type name, the negated EParser number
// when a parameter text does not parse.
int BuildMemberList(const std::vector<StaticMemberDecl>& decls, TMemberAttributesList& out);

class TEasyObject {
public:
  TEasyObject(int16_t classId, int16_t sessionId) : FClassId(classId), FSessionId(sessionId) {}
  virtual ~TEasyObject() = default;
  int16_t ClassId() const noexcept { return FClassId; }
  int16_t Handle() const noexcept { return FHandle; }
  void SetHandle(int16_t handle) noexcept { FHandle = handle; }
  int16_t SessionId() const noexcept { return FSessionId; }
  // Runs member `member` (1-based; 0 gives the object's text) on `stack`;
  // mode 0 call or read, 1 assign. Returns an error number, 0 for success.
  virtual int Invoke(int member, TUserStackBuilder& stack, uint8_t flag, int mode) { return 0; }

private:
  int16_t FClassId;
  int16_t FHandle = 0;
  int16_t FSessionId;
};

class TEasyObjectClass {
public:
  TEasyObjectClass(std::string name, std::string parent, TMemberAttributesList members);
  virtual ~TEasyObjectClass() = default;
  const std::string& Name() const noexcept { return FName; }
  const std::string& ParentName() const noexcept { return FParent; }
  bool IsGlobalFunctionClass() const noexcept { return !FName.empty() && FName[0] == ':'; }
  virtual int MemberCount() const { return int(FMembers.size()); }
  // Member `index` (1-based); requires 1 <= index <= MemberCount().
  virtual const TMemberAttributes& GetMember(int index) const;
  virtual std::unique_ptr<TEasyObject> CreateInstance(int16_t sessionId, int16_t classId) = 0;

private:
  std::string FName;
  std::string FParent;
  TMemberAttributesList FMembers;
};

class TEasyObjectClasses {
public:
  static constexpr int kMaxMembers = 110;
  static constexpr int kMaxClasses = 595; // (595 - 1) * 110 + 109 still fits 16 bits

  // Registers `cls` and returns its class id (see the file comment for what
  // is refused).
  int RegisterClass(std::unique_ptr<TEasyObjectClass> cls);
  void UnregisterClass(int classId);
  // The id of the class named `name` (any case), or 0.
  int FindClassByName(std::string_view name) const;
  // The descriptor, or null for ids outside the registry and empty slots.
  TEasyObjectClass* ClassById(int classId) const;
  int ClassCount() const noexcept { return int(FClasses.size()); }

  // The member number of the first member of a global-function class named
  // `name` (classes in id order, members in index order), or -1.
  int FindGlobalFunction(std::string_view name) const;
  // The running member index (1-based, across the parent chain) of member
  // `name` of class `classId`, or 0.
  int FindMember(int classId, std::string_view name) const;
  // Member by running index across the parent chain, or null.
  const TMemberAttributes* MemberByIndex(int classId, int index) const;
  // Member by 16-bit member number, or null.
  const TMemberAttributes* MemberByNumber(int number) const;
  // Whether class `a` is `b` or derived from it (32 is the generic object).
  bool IsDerived(int a, int b) const;
  // Whether the class has methods "Reset" and "Calculate", the latter with a
  // result of type 1..6.
  bool IsUserAggregate(int classId) const;

private:
  // The parent chain from `classId` (itself first), cut at a repeat.
  std::vector<const TEasyObjectClass*> Chain(int classId) const;
  std::vector<std::unique_ptr<TEasyObjectClass>> FClasses;
};

// The process-wide registry, created on first use with the "Exception" class
// registered.
TEasyObjectClasses& EasyObjectClasses();

// Instances of "Exception": an error number and its description.
class TErrorEasyObject : public TEasyObject {
public:
  using TEasyObject::TEasyObject;
  int16_t Number = 0;
  std::u16string Description;
  // Member 1 the number, 2 the description, 3 the engine message of the
  // number with the description as its argument; the value goes to slot 0.
  int Invoke(int member, TUserStackBuilder& stack, uint8_t flag, int mode) override;
};

// An instance of a registered class as a value of the language: a variant
// holds it as an object (kind 8) and shares it by reference, so an instance
// lives as long as some value or variable refers to it.
class TZrvObjectValue : public IZrvObject {
public:
  virtual TEasyObject& Easy() noexcept = 0;
};

// An instance made by its class (CreateObject, user aggregates).
class TZrvInstanceValue final : public TZrvObjectValue {
public:
  explicit TZrvInstanceValue(std::unique_ptr<TEasyObject> object) : FObject(std::move(object)) {}
  TEasyObject& Easy() noexcept override { return *FObject; }

private:
  std::unique_ptr<TEasyObject> FObject;
};

// A new instance of class `classId` as a value, or null when the id names no
// class or the class makes no instance.
std::shared_ptr<TZrvObjectValue> CreateInstanceValue(int classId, int16_t sessionId);

// The class id of an object value (0 for anything that is no instance of a
// registered class).
int ObjectClassId(const TZrvVariant& value) noexcept;

// The value of the language's error object (the system variable
// "Exception"): a variant holds it as an object.
class TZrvExceptionValue final : public TZrvObjectValue {
public:
  TZrvExceptionValue();
  TEasyObject& Easy() noexcept override { return Object; }
  TErrorEasyObject Object;
};

// The class id of "Exception".
int ExceptionClassId();

class TExceptionObjectClass : public TEasyObjectClass {
public:
  TExceptionObjectClass();
  std::unique_ptr<TEasyObject> CreateInstance(int16_t sessionId, int16_t classId) override;
};

// The member list of the built-in functions (the Kind-1 entries of the
// reserved-word table), process-wide and sorted by id.
const TMemberAttributesList& BuiltinFunctionMembers();
const TMemberAttributes* FindBuiltinFunctionMember(int id);

} // namespace zarvo
