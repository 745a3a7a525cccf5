/*
 * Binds declared external procedures to functions in shared libraries and calls them through
 * libffi. AddProc parses a declaration once into a TProc holding the C kinds, the by-reference
 * flags and a prepared ffi_cif. CallProc checks the argument stack against those kinds, loads the
 * library on demand through Resolve, builds the argument storage, makes the call, and writes
 * by-reference values and the result back into the stack. Loaded libraries are kept in FLibraries
 * and shared by every procedure that names the same library string. UnloadAll clears each cached
 * entry point before it closes the libraries.
 */
#include "lang/ZrvExtCalls.h"

#include "engine/ZrvErrors.h"
#include "engine/session/ZrvLanguageDriver.h"
#include "lang/EasyParser.h"
#include "lang/UserStackBuilder.h"
#include "lang/ZrvLangErrors.h"
#include "util/qvCodePage.h"

#include <cstring>
#include <dlfcn.h>
#include <ffi.h>
#include <limits>

namespace zarvo {

namespace {

// Local short names for the engine error numbers this file returns.
constexpr int kErrNotFound = kZrvErrExternalProcedureNotFound;
constexpr int kErrOutOfRange = kZrvErrOutOfRange;
constexpr int kErrTypeMismatch = kZrvErrTypeMismatch;
constexpr int kErrInvalidName = kZrvErrInvalidFileName;
constexpr int kErrExists = kZrvErrDuplicateIdentifier;

// Type ids of the C widths inside declarations (beyond every class id).
constexpr int16_t kWidthBase = 0x7F00;

// Pairs a C width name, added to the parser's type names, with the kind it maps to; the array
// index plus kWidthBase is the type id the parser reports back.
struct TWidthName {
  const char* Name;
  TExternalCalls::TArgKind Kind;
};
constexpr TWidthName kWidths[] = {
    {"Int8", TExternalCalls::akInt8},     {"Int16", TExternalCalls::akInt16},
    {"Int32", TExternalCalls::akInt32},   {"Int64", TExternalCalls::akInt64},
    {"UInt8", TExternalCalls::akUInt8},   {"UInt16", TExternalCalls::akUInt16},
    {"UInt32", TExternalCalls::akUInt32}, {"UInt64", TExternalCalls::akUInt64},
    {"Double", TExternalCalls::akDouble},
};

// The libffi type descriptor for a kind passed by value; akVoid and any unlisted value give
// ffi_type_void, which AddProc uses for a procedure without a result.
ffi_type* FfiType(TExternalCalls::TArgKind kind) {
  switch (kind) {
  case TExternalCalls::akInt8:
    return &ffi_type_sint8;
  case TExternalCalls::akInt16:
    return &ffi_type_sint16;
  case TExternalCalls::akInt32:
    return &ffi_type_sint32;
  case TExternalCalls::akInt64:
    return &ffi_type_sint64;
  case TExternalCalls::akUInt8:
    return &ffi_type_uint8;
  case TExternalCalls::akUInt16:
    return &ffi_type_uint16;
  case TExternalCalls::akUInt32:
    return &ffi_type_uint32;
  case TExternalCalls::akUInt64:
    return &ffi_type_uint64;
  case TExternalCalls::akDouble:
    return &ffi_type_double;
  case TExternalCalls::akString:
    return &ffi_type_pointer;
  default:
    return &ffi_type_void;
  }
}

// The kind of a declared type id, or akVoid for one that cannot cross.
TExternalCalls::TArgKind KindOfType(int type) {
  // Width ids come from the registration in AddProc: UInt16 at index 5 is registered as kWidthBase
  // + 5 and maps back here to akUInt16. The language's own Integer, Real and String map to Int32,
  // double and a text pointer.
  if (type >= kWidthBase && type < kWidthBase + int(std::size(kWidths)))
    return kWidths[type - kWidthBase].Kind;
  switch (type) {
  case etInteger:
    return TExternalCalls::akInt32;
  case etReal:
    return TExternalCalls::akDouble;
  case etString:
    return TExternalCalls::akString;
  default:
    return TExternalCalls::akVoid;
  }
}

// The language type a kind shows as in the signature; every integer width becomes etInteger, so
// the language sees no width difference.
int EasyTypeOfKind(TExternalCalls::TArgKind kind) {
  if (kind == TExternalCalls::akDouble) return etReal;
  if (kind == TExternalCalls::akString) return etString;
  if (kind == TExternalCalls::akVoid) return etNone;
  return etInteger;
}

// Whether `value` fits `kind`; the bits to pass in `out`.
bool FitInteger(int64_t value, TExternalCalls::TArgKind kind, uint64_t& out) {
  auto in = [&](int64_t low, int64_t high) { return value >= low && value <= high; };
  bool ok = true;
  // Inclusive range check against the declared width; Int64 and unlisted kinds accept any value.
  // Example: 255 fits UInt8 but 256 and -1 do not, and -128 fits Int8.
  switch (kind) {
  case TExternalCalls::akInt8:
    ok = in(INT8_MIN, INT8_MAX);
    break;
  case TExternalCalls::akInt16:
    ok = in(INT16_MIN, INT16_MAX);
    break;
  case TExternalCalls::akInt32:
    ok = in(INT32_MIN, INT32_MAX);
    break;
  case TExternalCalls::akUInt8:
    ok = in(0, UINT8_MAX);
    break;
  case TExternalCalls::akUInt16:
    ok = in(0, UINT16_MAX);
    break;
  case TExternalCalls::akUInt32:
    ok = in(0, UINT32_MAX);
    break;
  case TExternalCalls::akUInt64:
    ok = value >= 0;
    break;
  default:
    break;
  }
  // The two's complement bits are stored even when the check fails, so a caller must test the
  // return value before using them.
  out = uint64_t(value);
  return ok;
}

// Reads an integer of `kind` from `storage`, widened to 64 bits. An
// unsigned 64-bit value beyond the signed range is error 43.
bool ReadInteger(const void* storage, TExternalCalls::TArgKind kind, int64_t& out) {
  switch (kind) {
  case TExternalCalls::akInt8:
    out = *static_cast<const int8_t*>(storage);
    return true;
  case TExternalCalls::akInt16:
    out = *static_cast<const int16_t*>(storage);
    return true;
  case TExternalCalls::akInt32:
    out = *static_cast<const int32_t*>(storage);
    return true;
  case TExternalCalls::akInt64:
    out = *static_cast<const int64_t*>(storage);
    return true;
  case TExternalCalls::akUInt8:
    out = *static_cast<const uint8_t*>(storage);
    return true;
  case TExternalCalls::akUInt16:
    out = *static_cast<const uint16_t*>(storage);
    return true;
  case TExternalCalls::akUInt32:
    out = *static_cast<const uint32_t*>(storage);
    return true;
  // A stored UInt64 above INT64_MAX, such as 2^63, is still cast into out but reported as not
  // fitting.
  case TExternalCalls::akUInt64: {
    const uint64_t u = *static_cast<const uint64_t*>(storage);
    out = int64_t(u);
    return u <= uint64_t(std::numeric_limits<int64_t>::max());
  }
  default:
    return false;
  }
}

// Stores only the bytes the width occupies, at the start of storage, so libffi reads the narrowed
// value of that width from the slot's address; 64-bit kinds take all 8 bytes.
void WriteInteger(void* storage, TExternalCalls::TArgKind kind, uint64_t bits) {
  switch (kind) {
  case TExternalCalls::akInt8:
  case TExternalCalls::akUInt8: {
    const uint8_t v = uint8_t(bits);
    std::memcpy(storage, &v, 1);
    break;
  }
  case TExternalCalls::akInt16:
  case TExternalCalls::akUInt16: {
    const uint16_t v = uint16_t(bits);
    std::memcpy(storage, &v, 2);
    break;
  }
  case TExternalCalls::akInt32:
  case TExternalCalls::akUInt32: {
    const uint32_t v = uint32_t(bits);
    std::memcpy(storage, &v, 4);
    break;
  }
  default:
    std::memcpy(storage, &bits, 8);
  }
}

} // namespace

// One declared procedure. Kinds, ByRef and Types run in parallel, one entry per parameter. Cif
// keeps a pointer into Types, so Types is not changed after ffi_prep_cif, and the TProc lives
// behind a unique_ptr so growing FProcs does not move it. Entry caches the resolved symbol and
// stays null until a successful Resolve.
struct TExternalCalls::TProc {
  TMemberAttributes Attributes;
  std::string Library;
  std::vector<TArgKind> Kinds; // per parameter
  std::vector<bool> ByRef;
  TArgKind Result = akVoid;
  std::vector<ffi_type*> Types;
  ffi_cif Cif{};
  void* Entry = nullptr;
};

// The library directory starts as the driver's default directory.
TExternalCalls::TExternalCalls() : FLibraryDir(TZrvLanguageDriver::DefaultDirectory()) {}

TExternalCalls::~TExternalCalls() {
  UnloadAll();
}

int TExternalCalls::AddProc(std::string_view name, std::string_view library,
                            std::string_view params, std::string_view resultType) {
  // Every early return below drops proc, so a failing declaration adds nothing and leaves function
  // numbers unchanged.
  if (name.empty() || library.empty()) return -kErrInvalidName;
  if (FindProc(name) >= 0) return -kErrExists;
  auto proc = std::make_unique<TProc>();
  TEasyParser parser;
  // Registers the C width names in this parser only, so they exist inside external declarations
  // and nowhere else in the language.
  for (size_t i = 0; i < std::size(kWidths); ++i)
    parser.Context().AddTypeName(kWidths[i].Name, int16_t(kWidthBase + int(i)));
  // The result type.
  if (!resultType.empty()) {
    // An empty result type leaves Result at akVoid, making a procedure; a name the parser does not
    // know comes back as 0.
    const int type = parser.Context().FindTypeName(resultType);
    if (type == 0) return -kLangErrUnknownIdentifier;
    proc->Result = KindOfType(type);
    if (proc->Result == akVoid) return -kLangErrUnknownType;
  }
  std::vector<ParamDecl> decls;
  if (!params.empty()) {
    try {
      parser.SetSource(params);
      // The declarations must use up the whole text: anything left before the end token is a
      // declaration syntax error. Parser exceptions are returned as their negated numbers.
      if (parser.StartScan()) decls = parser.ParseDeclarations();
      if (parser.TokenKind() != etkEnd) return -kLangErrDeclSyntax;
    } catch (const EParser& e) {
      return -e.Number();
    }
  }
  // A declaration must fit the call stack's argument limit.
  if (decls.size() > size_t(TUserStackBuilder::kMaxArguments)) return -kLangErrNotEnoughArguments;
  TMemberAttributes& m = proc->Attributes;
  m.Name = std::string(name);
  m.LocalName = m.Name;
  // Signature[0] carries the result type and each parameter is appended after it, so the
  // signature's parameter entries line up with Kinds.
  m.Signature[0].Type = int16_t(EasyTypeOfKind(proc->Result));
  for (const ParamDecl& d : decls) {
    const TArgKind kind = KindOfType(d.Type);
    // Arrays of any dimension and types without a C kind are refused.
    if (kind == akVoid || d.DimensionCount != 0) return -kLangErrUnknownType;
    m.Signature.push_back(
        {d.Name, int16_t(EasyTypeOfKind(kind)), int16_t(d.ByReference ? 2 : 0), 0});
    proc->Kinds.push_back(kind);
    proc->ByRef.push_back(d.ByReference);
    // A VAR parameter is passed as a pointer, whatever its kind.
    proc->Types.push_back(d.ByReference ? &ffi_type_pointer : FfiType(kind));
  }
  // Prepares the call interface once and every call reuses it, so the argument count and types of
  // a call always match this declaration.
  if (ffi_prep_cif(&proc->Cif, FFI_DEFAULT_ABI, unsigned(proc->Types.size()), FfiType(proc->Result),
                   proc->Types.empty() ? nullptr : proc->Types.data()) != FFI_OK)
    return -kLangErrUnknownType;
  proc->Library = std::string(library);
  FProcs.push_back(std::move(proc));
  // Numbers are 1-based: the first procedure is 1.
  return int(FProcs.size());
}

int TExternalCalls::FindProc(std::string_view name) const {
  for (size_t i = 0; i < FProcs.size(); ++i)
    if (SameNameAnsi(FProcs[i]->Attributes.Name, name)) return int(i) + 1;
  return -1;
}

const TMemberAttributes* TExternalCalls::ProcAttributes(int number) const {
  if (number < 1 || number > int(FProcs.size())) return nullptr;
  return &FProcs[size_t(number) - 1]->Attributes;
}

void TExternalCalls::SetLibraryDir(std::string path) {
  // Adds the separator so Resolve can join directory and file name, e.g. "/opt/lib" becomes
  // "/opt/lib/". An empty path stays empty, and Resolve then skips the directory.
  if (!path.empty() && path.back() != '/') path += '/';
  FLibraryDir = std::move(path);
}

void TExternalCalls::UnloadAll() noexcept {
  // Entry points are cleared before their libraries are closed, so Resolve never returns an
  // address from an unloaded library; a later call loads the library again.
  for (auto& proc : FProcs)
    proc->Entry = nullptr;
  for (TLoadedDllEntry& library : FLibraries)
    if (library.Handle) dlclose(library.Handle);
  FLibraries.clear();
}

void* TExternalCalls::Resolve(TProc& proc) {
  // A cached entry point skips both loading and lookup.
  if (proc.Entry) return proc.Entry;
  void* handle = nullptr;
  for (const TLoadedDllEntry& library : FLibraries)
    if (library.FileName == proc.Library) handle = library.Handle;
  if (!handle) {
    const std::string& file = proc.Library;
    if (file.find('/') != std::string::npos) {
      // A name containing "/" is loaded only when it is absolute; a relative path leaves handle
      // null, and the call fails as not found.
      if (file[0] == '/') handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    } else {
      if (!FLibraryDir.empty())
        handle = dlopen((FLibraryDir + file).c_str(), RTLD_NOW | RTLD_LOCAL);
      if (!handle) handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    if (!handle) return nullptr;
    // A library is recorded only when it loads; a failed load is tried again on the next call.
    FLibraries.push_back({file, handle});
  }
  // The declared name is the C symbol looked up. A missing symbol leaves Entry null, so the next
  // call looks it up again and reuses the loaded library.
  proc.Entry = dlsym(handle, proc.Attributes.Name.c_str());
  return proc.Entry;
}

int TExternalCalls::CallProc(int number, TUserStackBuilder& stack) {
  FErrorArg.clear();
  if (number < 1 || number > int(FProcs.size())) return kErrNotFound;
  TProc& proc = *FProcs[size_t(number) - 1];
  const size_t count = proc.Kinds.size();
  // The name is set as the error argument before any check, so each error return carries it; it is
  // cleared only on success.
  FErrorArg = AnsiToWide(proc.Attributes.Name);
  // The stack must match the declaration slot by slot.
  if (size_t(stack.Count()) < count + 2) return kLangErrNotEnoughArguments;
  if (size_t(stack.Count()) > count + 2) return kLangErrExpected;
  for (size_t i = 0; i < count; ++i) {
    const TUserStackBuilder::TSlot& slot = stack.Slot(int(i) + 2);
    const uint16_t want = proc.Kinds[i] == akDouble   ? TUserStackBuilder::stReal
                          : proc.Kinds[i] == akString ? TUserStackBuilder::stString
                                                      : TUserStackBuilder::stInteger;
    const uint16_t mode =
        proc.ByRef[i] ? TUserStackBuilder::smByReference : TUserStackBuilder::smByValue;
    // Every integer width expects an integer slot, and the slot's mode must match VAR in the
    // declaration.
    if (slot.Type != want || slot.Mode != mode) return kErrTypeMismatch;
  }
  // Resolution comes after the checks, so a stack that does not match fails without loading the
  // library.
  void* entry = Resolve(proc);
  if (!entry) return kErrNotFound;

  // Argument storage: one 8-byte value per parameter (by reference: the
  // value the pointer points to), text buffers, and the pointers to pass.
  std::vector<uint64_t> values(count, 0);
  // These vectors are sized before the loop and never resized, so pointers into values, texts and
  // pointers stay valid through ffi_call.
  std::vector<void*> pointers(count, nullptr);
  std::vector<std::string> texts(count);
  std::vector<void*> args(count, nullptr);
  for (size_t i = 0; i < count; ++i) {
    const TUserStackBuilder::TSlot& slot = stack.Slot(int(i) + 2);
    const TArgKind kind = proc.Kinds[i];
    if (kind == akString) {
      std::string& text = texts[i];
      if (FEncoding == teUtf8) {
        text = WideToUtf8(slot.Text);
      } else if (!WideToAnsi(slot.Text, text)) {
        FErrorArg = u"String -> " + AnsiToWide(proc.Attributes.Name);
        return kErrTypeMismatch;
      }
      // Room for the callee, and a zero at the very end that it cannot
      // take away (the text is read back up to the first zero).
      const size_t length = text.size();
      // By reference the buffer has at least kStringRoom + 1 bytes: "abc" gets 1025 bytes, with
      // zeros after the text. By value it has length + 1 bytes, and a text longer than kStringRoom
      // keeps length + 1 either way.
      text.resize(std::max(length + 1, proc.ByRef[i] ? kStringRoom + 1 : length + 1), '\0');
      pointers[i] = text.data();
      // libffi takes the address of each argument value; for a pointer argument that is the
      // address of the pointer, not of the text.
      args[i] = &pointers[i];
      continue;
    }
    if (kind == akDouble) {
      std::memcpy(&values[i], &slot.Real, 8);
    } else {
      uint64_t bits = 0;
      // An integer outside the declared width fails before the call and is never truncated.
      if (!FitInteger(slot.Integer, kind, bits)) return kErrOutOfRange;
      WriteInteger(&values[i], kind, bits);
    }
    if (proc.ByRef[i]) {
      // By reference the callee gets the address of the 8-byte entry in values, which is read back
      // after the call.
      pointers[i] = &values[i];
      args[i] = &pointers[i];
    } else {
      args[i] = &values[i];
    }
  }

  // The return buffer for libffi, which writes integer results narrower than a register as a full
  // ffi_arg; the union is zeroed so any unused part reads as zero.
  union {
    ffi_arg Word;
    int64_t Integer;
    double Real;
    char* Text;
    uint8_t Bytes[16];
  } result{};
  ffi_call(&proc.Cif, FFI_FN(entry), &result, args.empty() ? nullptr : args.data());

  // By-reference values back into their slots.
  for (size_t i = 0; i < count; ++i) {
    if (!proc.ByRef[i]) continue;
    TUserStackBuilder::TSlot& slot = stack.Slot(int(i) + 2);
    const TArgKind kind = proc.Kinds[i];
    if (kind == akString) {
      std::string& text = texts[i];
      // Overwrites the last byte with zero, so a callee that filled the whole buffer still leaves
      // a terminated text; the text then ends at its first zero.
      text.back() = '\0';
      text.resize(std::strlen(text.c_str()));
      slot.Text = FEncoding == teUtf8 ? Utf8ToWide(text) : AnsiToWide(text);
    } else if (kind == akDouble) {
      std::memcpy(&slot.Real, &values[i], 8);
    } else {
      int64_t value = 0;
      // A UInt64 value written back above INT64_MAX returns error 43 after the call, and later
      // by-reference slots keep their old values.
      if (!ReadInteger(&values[i], kind, value)) return kErrOutOfRange;
      slot.Integer = value;
    }
  }
  // The result, by the declared kind (integers narrower than a register
  // come back widened to an ffi_arg).
  TUserStackBuilder::TSlot& out = stack.Slot(0);
  switch (proc.Result) {
  // A procedure without a result gives Integer 0 in slot 0.
  case akVoid:
    out.Type = TUserStackBuilder::stInteger;
    out.Integer = 0;
    break;
  case akDouble:
    out.Type = TUserStackBuilder::stReal;
    out.Real = result.Real;
    break;
  case akString:
    // A null pointer leaves a slot without type: the value is NULL.
    out.Type = result.Text ? TUserStackBuilder::stString : 0;
    // The returned text is copied; the memory it points to is not freed here.
    out.Text = !result.Text          ? std::u16string()
               : FEncoding == teUtf8 ? Utf8ToWide(result.Text)
                                     : AnsiToWide(result.Text);
    break;
  default: {
    int64_t value = 0;
    // Example: an Int8 result of -5 sits sign-extended in the ffi_arg, is read as Int64, and the
    // cast below yields -5. UInt64 is read as it is, so a result above INT64_MAX returns error 43.
    uint64_t widened = uint64_t(result.Word);
    // ffi_arg holds narrower results sign- or zero-extended by kind.
    if (!ReadInteger(&widened,
                     proc.Result == akInt8 || proc.Result == akInt16 || proc.Result == akInt32
                         ? akInt64
                         : proc.Result,
                     value))
      return kErrOutOfRange;
    // Narrows the value to the declared width, so only that width's own bits decide the result,
    // whatever the upper bits of the ffi_arg hold.
    switch (proc.Result) {
    case akInt8:
      value = int8_t(value);
      break;
    case akInt16:
      value = int16_t(value);
      break;
    case akInt32:
      value = int32_t(value);
      break;
    case akUInt8:
      value = uint8_t(value);
      break;
    case akUInt16:
      value = uint16_t(value);
      break;
    case akUInt32:
      value = uint32_t(value);
      break;
    default:
      break;
    }
    out.Type = TUserStackBuilder::stInteger;
    out.Integer = value;
  }
  }
  // Success clears the error argument that was set at entry.
  FErrorArg.clear();
  return 0;
}

} // namespace zarvo
