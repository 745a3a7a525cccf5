// TZrvRoutineHost: what the built-in routines of the native language need
// from the session that runs them — its current directory, its format
// settings, the host's callbacks and the standard streams.
//
// The current directory belongs to the session: routines resolve relative
// file names against it and ChDir changes it, never the process's working
// directory (other sessions and threads share that). An empty directory is
// the process's working directory.
//
// Callbacks (SetPara, Compile, GetPara, InitFont, Print) belong to the
// embedding application; without one a routine returns 0. Output and Input
// default to the process's standard output and input.
//
// Thread-safety: a host belongs to one session and is used by one thread at
// a time (the process-wide text-file table has a mutex of its own).
#pragma once

#include "engine/ZrvFormatSettings.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zarvo {

class TZrvRoutineHost {
public:
  using TCallback = std::function<int64_t(std::u16string_view)>;

  TZrvRoutineHost();
  virtual ~TZrvRoutineHost() = default;

  // The absolute form of `name` (UTF-8, "/" delimited) against the current
  // directory, after the session's path substitutions. Empty for an empty
  // name.
  std::string ResolvePath(std::string_view name) const;
  // Path substitutions (Subst): a name beginning with `from` (compared
  // without regard to the case of a..z) begins with `to` instead; the
  // first match counts and is applied once. An empty `to` removes the
  // substitution of `from`. Returns the number in force, or -1 when `from`
  // is empty, either text is longer than kMaxSubstitutionLength or the
  // list would exceed kMaxSubstitutions.
  static constexpr size_t kMaxSubstitutions = 64;
  static constexpr size_t kMaxSubstitutionLength = 1024;
  int Substitute(std::string from, std::string to);
  // The current directory (absolute, without a trailing "/" except for "/").
  std::string CurrentDirectory() const;
  void SetCurrentDirectory(std::string directory) { FDirectory = std::move(directory); }

  const TZrvFormatSettings* Settings = &DefaultFormatSettings();
  TCallback SetPara, Compile, GetPara, InitFont, Print;
  // Runs the body of declared procedure `number` (lang/ZrvVariables.h) in
  // the frame the machine has filled with its parameters; the value goes to
  // `result`. Returns 0 or an engine error number. Without it the machine
  // evaluates the body the procedure was declared with.
  std::function<int(int number, class TZrvCoreSolver& solver, class TZrvVariant& result)>
      ExecuteProcedure;
  // The value of a name the host resolved while compiling ("@name", its id).
  // Returns 0 or an engine error number; without it such a name is error 50.
  std::function<int(int id, class TZrvVariant& value)> HostValue;
  // Standard output and input (CGI routines, text handle 254). Input reads
  // at most `count` characters, or one line without its line break when
  // `line` is set; it returns false at the end of input.
  std::function<void(std::string_view bytes)> Output;
  std::function<bool(std::string& bytes, size_t count, bool line)> Input;
  // NewTable: creates table `name` (a name inside the database, no path)
  // with the columns of `source`, at `level` (0: the source's) and with the
  // next AutoInc value `firstRecordId`. Returns 0 or the negated engine
  // code. Without it NewTable is error 123.
  std::function<int(class TZrvRelation& source, std::string_view name, int32_t firstRecordId,
                    int level)>
      NewTable;
  // ParamStr: entry 0 the program, then its arguments.
  std::vector<std::string> ProgramArguments;
  // UserNo and NetId.
  int UserNumber = 1;
  std::string NetId;
  // Print attributes set by Bold and Italic.
  bool PrintBold = false;
  bool PrintItalic = false;

private:
  std::string FDirectory;
  std::vector<std::pair<std::string, std::string>> FSubstitutions;
};

} // namespace zarvo
