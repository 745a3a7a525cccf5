// Calls of the evaluation machine: members of objects (182 property, 183
// method, 184 late-bound name), global functions (232), declared
// procedures (223), external procedures (231) and "Print" (210).
//
// Arguments are read by the callee's signature: a by-reference parameter
// needs a bare variable (else error 89), an array parameter a bare array
// variable (error 51); other arguments are values converted to the
// parameter's type. Fewer arguments than required is error 56 with ","
// (177 without brackets), more error 56 with ")". Every argument is
// evaluated in the caller's frame before a procedure's frame opens, so an
// argument naming the caller's locals reads the caller's values.
//
// Members and externals get the argument stack of lang/UserStackBuilder.h:
// slot 0 the result placeholder of the result type, slot 1 the object
// handle, then one slot per argument; by-reference slots are written back
// to their variables after the call, and slot 0 becomes the value.
//
// Calls act outside the expression: they run only in full evaluation
// (other modes give the zero value of the result type and mark the result
// as depending on the record) and fail with error 34 in an expression
// stored in a table. The members of the error object "Exception" only read
// it and run everywhere.
#include "lang/EasyObjects.h"
#include "lang/UserStackBuilder.h"
#include "lang/ZrvAutomation.h"
#include "lang/ZrvExtCalls.h"
#include "lang/ZrvLangErrors.h"
#include "lang/ZrvRoutineHost.h"
#include "lang/ZrvSolverInternals.h"
#include "lang/ZrvVariables.h"

#include <algorithm>

namespace zarvo {

namespace {

constexpr int kErrStored = kZrvErrNoPermission;
constexpr int kErrNotFound = kZrvErrExternalProcedureNotFound;
constexpr int kErrNeedsObject = kZrvErrObjectNeeded;

TZrvVariant SlotValue(const TUserStackBuilder::TSlot& slot) {
  TZrvVariant v;
  switch (slot.Type) {
  case TUserStackBuilder::stInteger:
    v.SetInteger(slot.Integer);
    break;
  case TUserStackBuilder::stReal:
    v.SetFloat(slot.Real);
    break;
  case TUserStackBuilder::stString:
    v.SetText(slot.Text);
    break;
  case TUserStackBuilder::stObject:
    if (slot.Ref)
      v.SetObject(slot.Ref);
    else
      v.SetNull();
    break;
  default:
    v.SetNull();
  }
  return v;
}

// The slot a value of easy type `type` takes (by value, or by reference
// with `tag`).
void PushValue(TUserStackBuilder& stack, int type, const TZrvVariant& value, bool byRef,
               uint16_t tag) {
  auto slot = [&](uint16_t slotType) -> TUserStackBuilder::TSlot& {
    TUserStackBuilder::TSlot& s = stack.PushSlot(slotType, byRef ? TUserStackBuilder::smByReference
                                                                 : TUserStackBuilder::smByValue);
    s.Tag = byRef ? tag : 0;
    return s;
  };
  if (type == etUnknown || type == etNone) {
    // A value whose type the callee leaves open travels by its own kind.
    switch (value.Kind()) {
    case vkInteger:
    case vkBoolean:
      type = etInteger;
      break;
    case vkFloat:
      type = etReal;
      break;
    case vkObject:
      type = etObject;
      break;
    default:
      type = etString;
    }
  }
  const bool null = value.IsNull() || value.IsEmpty();
  switch (type) {
  case etInteger:
    slot(TUserStackBuilder::stInteger).Integer = null ? 0
                                                 : value.Kind() == vkFloat
                                                     ? int64_t(value.FloatValue())
                                                 : value.Kind() == vkDate ? value.DateValue()
                                                                          : value.IntegerValue();
    return;
  case etReal:
    slot(TUserStackBuilder::stReal).Real = null ? 0.0
                                           : value.Kind() == vkInteger
                                               ? double(value.IntegerValue())
                                               : value.AsFloat();
    return;
  case etObject:
  case etOleObject:
  case etClassObject:
    break;
  default:
    if (type < etFirstClass) {
      TUserStackBuilder::TSlot& s = slot(TUserStackBuilder::stString);
      if (!null) s.Text = value.Kind() == vkText ? value.TextValue() : value.AsText();
      if (byRef) s.Text.reserve(TUserStackBuilder::kByRefStringRoom);
      return;
    }
  }
  TUserStackBuilder::TSlot& s = slot(TUserStackBuilder::stObject);
  if (value.Kind() == vkObject) {
    s.Ref = value.ObjectValue();
    if (auto* o = dynamic_cast<TZrvObjectValue*>(s.Ref.get())) s.Integer = o->Easy().Handle();
  }
}

void PushArray(TUserStackBuilder& stack, const TZrvArrayValue& array) {
  TUserStackBuilder::TSlot& s = stack.PushSlot(
      array.Type() == etString ? TUserStackBuilder::stString : TUserStackBuilder::stReal,
      TUserStackBuilder::smArray);
  // Every element in storage order.
  std::vector<int32_t> index(size_t(array.Dimensions()), 0);
  for (int64_t n = 0; n < array.ElementCount(); ++n) {
    const TZrvVariant v = array.Get(index);
    if (array.Type() == etString)
      s.Strings.push_back(v.TextValue());
    else
      s.Reals.push_back(v.Kind() == vkInteger ? double(v.IntegerValue()) : v.FloatValue());
    for (int d = array.Dimensions() - 1; d >= 0; --d) {
      if (++index[size_t(d)] <= array.Bound(d + 1)) break;
      index[size_t(d)] = 0;
    }
  }
}

} // namespace

void TZrvCoreSolver::ZeroOfType(int type, TZrvVariant& out) {
  switch (type) {
  case etReal:
    out.SetFloat(0);
    break;
  case etString:
    out.TextBuffer().clear();
    break;
  case etInteger:
  case etNone:
    out.SetInteger(0);
    break;
  case etDate:
    out.SetDate(0);
    break;
  case etTime:
    out.SetTime(0);
    break;
  case etDateTime:
    out.SetTimeStamp({0, 0});
    break;
  default:
    out.SetNull();
  }
}

void TZrvCoreSolver::CallArguments(const std::vector<TEasyMemberParam>& signature, int minArgs,
                                   std::vector<TCallArgument>& args) {
  args.clear();
  const int params = std::max(int(signature.size()) - 1, 0);
  const int required = minArgs > 0 ? std::min(minArgs, params) : params;
  TZrvVariables* vars = FContext ? FContext->Variables : nullptr;
  auto endsArgument = [&](size_t at) {
    return at < FCode.size() && (uint8_t(FCode[at]) == zcClose ||
                                 (uint8_t(FCode[at]) == zcComma &&
                                  !(at + 1 < FCode.size() && uint8_t(FCode[at + 1]) == zcSkip)));
  };
  const bool brackets = Peek() == zcOpen;
  if (brackets) {
    SkipItem();
    if (Peek() == zcClose) {
      SkipItem();
    } else {
      for (;;) {
        if (int(args.size()) >= params) Fail(kLangErrExpected, u")");
        const TEasyMemberParam& p = signature[args.size() + 1];
        args.emplace_back();
        TCallArgument& a = args.back();
        if (p.Dimensions > 0) {
          if (Peek() != zcArrayVar || !endsArgument(FPos + 4)) Fail(kLangErrArrayExpected);
          const int ref = U16(FPos + 1);
          FPos += 4;
          if (!FParseOnly) {
            a.Array = vars ? vars->ArrayOf(ref) : nullptr;
            if (!a.Array) Fail(kLangErrArrayExpected);
            a.Ref = vars->Absolute(ref);
          }
        } else if (p.Mode == 2) {
          if (Peek() != zcVariable || !endsArgument(FPos + 3)) Fail(kLangErrVariableExpected);
          const int ref = U16(FPos + 1);
          FPos += 3;
          if (!FParseOnly) {
            if (!vars || !vars->Variable(ref) || vars->IsArray(ref)) Fail(kLangErrVariableExpected);
            if (FContext->VariablesReadOnly || vars->IsConstant(ref))
              Fail(kLangErrConstant, Wide(vars->VariableName(ref)));
            a.Ref = vars->Absolute(ref);
            a.Value = vars->ReadVariable(ref, FMode);
          }
        } else {
          bool logical = false;
          const int truth = Condition(a.Value, logical);
          if (logical && !FParseOnly) a.Value.SetInteger(truth == kTruthTrue ? 1 : 0);
          if (!FParseOnly && !a.Value.IsNull() && !a.Value.IsEmpty() && p.Type >= etInteger &&
              p.Type <= etDateTime)
            Convert(a.Value, p.Type);
        }
        if (Peek() == zcComma) {
          SkipItem();
          continue;
        }
        if (Peek() != zcClose) Fail(kLangErrExpected, u")");
        SkipItem();
        break;
      }
    }
  }
  if (!FParseOnly && int(args.size()) < required)
    Fail(brackets ? kLangErrExpected : kLangErrNotEnoughArguments, brackets ? u"," : u"");
}

void TZrvCoreSolver::WriteBack(const TUserStackBuilder& stack,
                               const std::vector<TCallArgument>& args) {
  TZrvVariables* vars = FContext ? FContext->Variables : nullptr;
  if (!vars) return;
  for (size_t i = 0; i < args.size(); ++i) {
    if (!args[i].Ref || args[i].Array) continue;
    const auto& slot = const_cast<TUserStackBuilder&>(stack).Slot(int(i) + 2);
    if (slot.Mode != TUserStackBuilder::smByReference) continue;
    vars->WriteVariable(args[i].Ref, SlotValue(slot)); // raises 44
  }
}

// Member `member` (running index in the object's class) of `object`, with
// the arguments at the read position ("(" … ")"), or assigned the sum after
// ":=".
void TZrvCoreSolver::InvokeMember(TEasyObject& object, int member, const TMemberAttributes& m,
                                  TZrvVariant& out, bool assign) {
  std::vector<TCallArgument> args;
  if (assign) {
    SkipItem(); // ":="
    args.emplace_back();
    Sum(args.back().Value);
  } else {
    CallArguments(m.Signature, m.MinArgs, args);
  }
  if (FParseOnly) return;
  const bool readsError = object.ClassId() == ExceptionClassId();
  if (!readsError) {
    if (FContext && FContext->Stored) Fail(kErrStored);
    if (FMode != kModeFull) {
      ZeroOfType(m.ResultType(), out);
      FRecordDependent = true;
      return;
    }
  }
  TUserStackBuilder stack;
  stack.Allocate();
  PushValue(stack, m.ResultType() ? m.ResultType() : etInteger, TZrvVariant(), false, 0);
  stack.PushObject(object.Handle());
  for (size_t i = 0; i < args.size(); ++i) {
    const TEasyMemberParam& p =
        assign ? TEasyMemberParam{"", int16_t(m.ResultType()), 0, 0} : m.Signature[i + 1];
    if (args[i].Array)
      PushArray(stack, *args[i].Array);
    else
      PushValue(stack, p.Type, args[i].Value, p.Mode == 2, uint16_t(i + 1));
  }
  const int error = object.Invoke(member, stack, 0, assign ? 1 : 0);
  if (error) Fail(error, Wide(m.Name));
  WriteBack(stack, args);
  if (assign)
    out = args[0].Value;
  else
    out = SlotValue(stack.Slot(0));
}

// "." and a member item after the object value `target` (or, for a bare
// item, the current object): 182, 183 by member number, 184 by name.
void TZrvCoreSolver::MemberOf(const TZrvVariant& target, uint8_t kind, size_t at,
                              TZrvVariant& out) {
  if (kind == zcLateBound) {
    const size_t n = U16(at + 1);
    Need(3 + 2 * n);
    std::u16string name(n, u'\0');
    for (size_t i = 0; i < n; ++i)
      name[i] = char16_t(U16(at + 3 + 2 * i));
    FPos = at + 3 + 2 * n;
    LateBound(target, name, out);
    return;
  }
  FPos = at + 3;
  const int number = U16(at + 1);
  TEasyObjectClasses& classes = EasyObjectClasses();
  const TMemberAttributes* declared = classes.MemberByNumber(number);
  const bool assign = kind == zcProperty && Peek() == zcAssign;
  if (FParseOnly) {
    if (assign) {
      SkipItem();
      TTemp value(*this);
      Sum(*value);
    } else {
      SkipArguments();
    }
    return;
  }
  if (!declared) Fail(kLangErrMemberNotFound, u"#" + Wide(std::to_string(number)));
  if (target.IsNull()) Fail(kErrNeedsObject);
  auto* object = target.Kind() == vkObject
                     ? dynamic_cast<TZrvObjectValue*>(target.ObjectValue().get())
                     : nullptr;
  if (!object) Fail(kLangErrInvalidObject);
  // The member by name in the object's own class: a derived object
  // answers with its own member of that name.
  const int member = classes.FindMember(object->Easy().ClassId(), declared->Name);
  const TMemberAttributes* m = classes.MemberByIndex(object->Easy().ClassId(), member);
  if (!m) Fail(kLangErrMemberNotFound, Wide(declared->Name));
  InvokeMember(object->Easy(), member, *m, out, assign);
}

void TZrvCoreSolver::LateBound(const TZrvVariant& target, std::u16string_view name,
                               TZrvVariant& out) {
  const bool assign = Peek() == zcAssign;
  auto* object = target.Kind() == vkObject ? target.ObjectValue().get() : nullptr;
  if (auto* instance = dynamic_cast<TZrvObjectValue*>(object); instance && !FParseOnly) {
    TEasyObjectClasses& classes = EasyObjectClasses();
    const int classId = instance->Easy().ClassId();
    const int member = classes.FindMember(classId, WideToAnsiLossy(name));
    const TMemberAttributes* m = classes.MemberByIndex(classId, member);
    if (!m) Fail(kLangErrMemberNotFound, std::u16string(name));
    InvokeMember(instance->Easy(), member, *m, out, assign && m->IsProperty);
    return;
  }
  // Automation objects: every argument a value.
  std::vector<TZrvVariant> values;
  if (assign) {
    SkipItem();
    values.emplace_back();
    Sum(values.back());
  } else if (Peek() == zcOpen) {
    SkipItem();
    if (Peek() == zcClose) {
      SkipItem();
    } else {
      for (;;) {
        values.emplace_back();
        bool logical = false;
        const int truth = Condition(values.back(), logical);
        if (logical && !FParseOnly) values.back().SetInteger(truth == kTruthTrue ? 1 : 0);
        if (Peek() == zcComma) {
          SkipItem();
          continue;
        }
        if (Peek() != zcClose) Fail(kLangErrExpected, u")");
        SkipItem();
        break;
      }
    }
  }
  if (FParseOnly) return;
  if (target.IsNull() || (target.Kind() == vkObject && !object)) Fail(kErrNeedsObject);
  auto* automation = dynamic_cast<IZrvAutomationObject*>(object);
  if (!automation) Fail(kLangErrInvalidObject);
  if (FContext && FContext->Stored) Fail(kErrStored);
  if (FMode != kModeFull) {
    out.SetNull();
    FRecordDependent = true;
    return;
  }
  std::u16string argument;
  const int error = automation->Invoke(name, values, assign, out, argument);
  if (error) Fail(error, argument.empty() ? std::u16string(name) : argument);
  if (assign) out = values[0];
}

// 232 and a member number: (class id - 1000) * 110 + member index - 1 of a
// global-function class; its one instance answers.
void TZrvCoreSolver::CallGlobal(TZrvVariant& out) {
  const size_t at = FPos;
  Need(3);
  FPos += 3;
  const int number = U16(at + 1);
  TEasyObjectClasses& classes = EasyObjectClasses();
  const TMemberAttributes* m = classes.MemberByNumber(number);
  if (!m) {
    SkipArguments();
    if (FParseOnly) return;
    Fail(kLangErrMemberNotFound, u"#" + Wide(std::to_string(number)));
  }
  const int classId = etFirstClass + number / TEasyObjectClasses::kMaxMembers;
  int member = number % TEasyObjectClasses::kMaxMembers + 1;
  if (member == TEasyObjectClasses::kMaxMembers) member = 0;
  std::shared_ptr<TZrvObjectValue> instance;
  if (!FParseOnly) {
    for (const auto& [id, object] : FGlobals)
      if (id == classId) instance = object;
    if (!instance) {
      instance = CreateInstanceValue(classId, 0);
      if (!instance) Fail(kLangErrUnknownClass, Wide(m->Name));
      instance->Easy().SetHandle(int16_t(FGlobals.size() + 1));
      FGlobals.emplace_back(classId, instance);
    }
  }
  TEasyObject* object = instance ? &instance->Easy() : nullptr;
  if (!object) { // walking only
    std::vector<TCallArgument> args;
    CallArguments(m->Signature, m->MinArgs, args);
    return;
  }
  InvokeMember(*object, member, *m, out, false);
}

// 223 and a procedure number (0: the "Default" placeholder).
void TZrvCoreSolver::CallProcedure(TZrvVariant& out) {
  const size_t at = FPos;
  Need(3);
  FPos += 3;
  const int number = U16(at + 1);
  TZrvVariables* vars = FContext ? FContext->Variables : nullptr;
  const TZrvProcedure* declared = vars ? vars->Procedure(number) : nullptr;
  if (number == 0 || !declared) {
    SkipArguments();
    if (FParseOnly) return;
    if (number == 0) {
      out.SetNull();
      return;
    }
    Fail(kLangErrUnknownIdentifier, u"#" + Wide(std::to_string(number)));
  }
  // A copy: the body may declare further procedures.
  const TZrvProcedure procedure = *declared;
  TEasyMemberSignature signature{TEasyMemberParam{"", procedure.ResultType, 0, 0}};
  for (int i = 0; i < procedure.ParamCount && size_t(i) < procedure.Locals.size(); ++i) {
    const TZrvLocalVarDef& d = procedure.Locals[size_t(i)];
    signature.push_back({d.Name, d.Type,
                         int16_t((d.Flags & TZrvLocalVarDef::lfByReference) ? 2 : 0),
                         d.Kind == TZrvLocalVarDef::lkArray ? int32_t(d.Bounds.size()) : 0});
  }
  std::vector<TCallArgument> args;
  CallArguments(signature, 0, args);
  if (FParseOnly) return;
  if (FMode != kModeFull) {
    ZeroOfType(procedure.ResultType, out);
    FRecordDependent = true;
    return;
  }
  if (FCallDepth >= kMaxCallDepth) Fail(kLangErrTooComplex, Wide(procedure.Name));
  // The procedure's frame, closed however the call ends.
  ++FCallDepth;
  const int previousModule = vars->EnterModule(procedure.Module);
  const int savedBase = vars->BeginFrame();
  struct TFrame {
    TZrvVariables& Vars;
    int SavedBase, PreviousModule;
    int& Depth;
    ~TFrame() {
      Vars.FreeFrame();
      Vars.EndFrame(SavedBase);
      Vars.EnterModule(PreviousModule);
      --Depth;
    }
  } frame{*vars, savedBase, previousModule, FCallDepth};
  const std::vector<int> locals = vars->CreateLocals(procedure);
  for (size_t i = 0; i < args.size(); ++i) {
    const TZrvLocalVarDef& d = procedure.Locals[i];
    if (d.Flags & TZrvLocalVarDef::lfByReference) {
      vars->BindReference(locals[i], args[i].Ref);
    } else if (args[i].Array) {
      TZrvArrayValue* own = vars->ArrayOf(locals[i]);
      if (own) *own = *args[i].Array; // a copy: the caller's array stays as it is
    } else if (!args[i].Value.IsEmpty()) {
      vars->WriteVariable(locals[i], args[i].Value); // raises 44
    }
  }
  TZrvRoutineHost& host = Host();
  if (host.ExecuteProcedure) {
    const int error = host.ExecuteProcedure(number, *this, out);
    if (error) Fail(error, Wide(procedure.Name));
  } else if (!procedure.Body.empty()) {
    size_t position = 0;
    const int error = EvaluateCode(procedure.Body, position, out, kModeFull);
    if (error > 0) Fail(error);
  } else {
    Fail(kZrvErrException, Wide(procedure.Name) + u" has no body");
  }
  if (procedure.ResultType == etNone) {
    out.SetInteger(0);
  } else if (!out.IsNull() && !out.IsEmpty() && procedure.ResultType >= etInteger &&
             procedure.ResultType <= etDateTime) {
    Convert(out, procedure.ResultType);
  }
}

// 231 and a function number of the session's external call list.
void TZrvCoreSolver::CallExternal(TZrvVariant& out) {
  const size_t at = FPos;
  Need(3);
  FPos += 3;
  const int number = U16(at + 1);
  TExternalCalls* calls = FContext ? FContext->ExternalCalls : nullptr;
  const TMemberAttributes* m = calls ? calls->ProcAttributes(number) : nullptr;
  if (!m) {
    SkipArguments();
    if (FParseOnly) return;
    Fail(kErrNotFound, u"#" + Wide(std::to_string(number)));
  }
  std::vector<TCallArgument> args;
  CallArguments(m->Signature, m->MinArgs, args);
  if (FParseOnly) return;
  if (FContext->Stored) Fail(kErrStored);
  if (FMode != kModeFull) {
    ZeroOfType(m->ResultType(), out);
    FRecordDependent = true;
    return;
  }
  TUserStackBuilder stack;
  stack.Allocate();
  PushValue(stack, m->ResultType() ? m->ResultType() : etInteger, TZrvVariant(), false, 0);
  stack.PushObject(0);
  for (size_t i = 0; i < args.size(); ++i) {
    const TEasyMemberParam& p = m->Signature[i + 1];
    PushValue(stack, p.Type, args[i].Value, p.Mode == 2, uint16_t(i + 1));
  }
  const int error = calls->CallProc(number, stack);
  if (error) Fail(error, calls->ErrorArgument());
  WriteBack(stack, args);
  out = SlotValue(stack.Slot(0));
}

// 210, length, body: the body's value as text goes to the host's print
// callback; the value is what the callback answers (0 without one).
void TZrvCoreSolver::Print(TZrvVariant& out) {
  const size_t at = FPos;
  const size_t n = CodeItemLength(FCode, FPos);
  if (n == 0) Fail(kLangErrIncomplete);
  FPos += n;
  if (FParseOnly) return;
  if (FContext && FContext->Stored) Fail(kErrStored);
  if (FMode != kModeFull) {
    out.SetInteger(0);
    FRecordDependent = true;
    return;
  }
  TTemp value(*this);
  {
    TCodeScope scope(FCode, FPos, FCode.substr(at + 2, n - 2));
    Statements(*value);
  }
  const std::u16string text = value->Kind() == vkText ? value->TextValue() : value->AsText();
  TZrvRoutineHost& host = Host();
  out.SetInteger(host.Print ? host.Print(text) : 0);
}

} // namespace zarvo
