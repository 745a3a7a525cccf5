// TExternalCalls: a session's list of external procedures — functions
// exported by shared libraries, bound to names of the language and called
// through libffi with the argument stack of lang/UserStackBuilder.h.
//
// Declaring. The host adds each function with its library, its parameter
// declarations ("a, b: Integer; VAR s: String", the declaration syntax of
// lang/EasyParser.h) and its result type. Besides the language's own type
// names, declarations of external functions know the C widths:
//   Int8 Int16 Int32 Int64 UInt8 UInt16 UInt32 UInt64   integers
//   Integer (= Int32)                                   as the language's
//   Real, Number, Double                                64-bit floating point
//   String                                              zero-terminated 8-bit text
// A parameter declared with VAR is passed as a pointer to its value; a
// String by reference points to a buffer of kStringRoom bytes that the
// callee may fill (a terminating zero is always kept at its end). Arrays,
// objects, dates and times cannot cross to C and are refused (error 164),
// as is a name of another type (50, from the parser). A declaration fixes
// the C signature once; every call passes exactly that signature, so a
// call never reaches a function with arguments of other kinds or number.
//
// Calling. Integer slots are converted to the declared width (a value that
// does not fit is error 43, never cut); Reals pass as double; Strings are
// converted from UTF-16 into the list's 8-bit encoding (UTF-8 unless set to
// Windows-1252; a character without a Windows-1252 form is error 44) and,
// by reference, back after the call. A String result is copied from the
// returned pointer (NULL gives NULL); the text is not freed.
//
// Loading. On the first call of a function its library is loaded and the
// entry point looked up by name. A plain file name is looked for in the
// library directory (SetLibraryDir; by default $ZARVO_DRIVER_PATH, else the
// folder of the binary holding the engine) and then through the system's
// own library search; an absolute name is loaded as given; a relative name
// with a "/" is refused. A database's folder is never searched: opening a
// database must not run code that came with it. A library that cannot be
// loaded or an entry point that is missing is error 119 ("External
// procedure not found: %s") with the function's name.
//
// A fault inside a foreign function (a crash, an endless loop, memory it
// overwrites) cannot be caught: it takes the process with it. Only libraries
// the embedding application trusts belong in the library directory.
//
// Thread-safety: a list belongs to one session and is used by one thread.
#pragma once

#include "lang/EasyObjects.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zarvo {

class TUserStackBuilder;

class TExternalCalls {
public:
  static constexpr size_t kStringRoom = 1024;
  // The C kind of a parameter or result.
  enum TArgKind : uint8_t {
    akVoid,
    akInt8,
    akInt16,
    akInt32,
    akInt64,
    akUInt8,
    akUInt16,
    akUInt32,
    akUInt64,
    akDouble,
    akString,
  };
  enum TEncoding : uint8_t { teUtf8, teWindows1252 };

  TExternalCalls();
  ~TExternalCalls();
  TExternalCalls(const TExternalCalls&) = delete;
  TExternalCalls& operator=(const TExternalCalls&) = delete;

  // Declares function `name` of `library` (see the file comment). Returns
  // the 1-based function number, or the negated error: 50 (unknown type
  // name), 56 or 102 (declaration syntax), 164 (a type that cannot cross),
  // 71 (the name is declared already), 26 (an empty name or library).
  int AddProc(std::string_view name, std::string_view library, std::string_view params,
              std::string_view resultType);
  // The function number of `name` (any case), or -1.
  int FindProc(std::string_view name) const;
  // The declared signature of function `number`, or null.
  const TMemberAttributes* ProcAttributes(int number) const;
  int ProcCount() const noexcept { return int(FProcs.size()); }

  // Calls function `number` with the stack: slot 0 the result placeholder,
  // slot 1 the object handle (unused), then one slot per parameter in
  // declaration order (Integer, Real or String slots; by-reference
  // parameters in by-reference slots, updated after the call). Returns 0 or
  // an error number with its argument in ErrorArgument(): 119 (library or
  // entry point missing), 177 or 56 (slot count), 44 (slot kind or text), 43
  // (an integer beyond its width).
  int CallProc(int number, TUserStackBuilder& stack);
  const std::u16string& ErrorArgument() const noexcept { return FErrorArg; }

  // The directory of libraries given by plain names (with or without a
  // trailing "/").
  void SetLibraryDir(std::string path);
  const std::string& LibraryDir() const noexcept { return FLibraryDir; }
  void SetEncoding(TEncoding encoding) noexcept { FEncoding = encoding; }
  // Forgets every entry point and unloads every library.
  void UnloadAll() noexcept;

private:
  struct TProc;
  struct TLoadedDllEntry {
    std::string FileName;
    void* Handle = nullptr;
  };
  void* Resolve(TProc& proc);

  std::vector<std::unique_ptr<TProc>> FProcs;
  std::vector<TLoadedDllEntry> FLibraries;
  std::string FLibraryDir;
  TEncoding FEncoding = teUtf8;
  std::u16string FErrorArg;
};

} // namespace zarvo
