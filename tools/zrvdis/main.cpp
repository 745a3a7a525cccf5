// zrvdis: compiles a ZarvoPL text in the context of a table and prints the
// byte code, one item per line.
//
//   zrvdis [options] DATABASE TABLE [TEXT]
//   zrvdis [options] --tables FILE [TEXT]
//
// DATABASE is a directory database; TABLE is opened in it (with the tables
// its links name, when they can be opened) and is the default table. With
// --tables the tables are described in FILE with the "table" lines of the
// script tests (tests/scripts/README.md); the first is the default table.
// Without TEXT the text is read from standard input.
//
// Options: --strict (strict name resolution), --default NAME (another
// default table), --index (TEXT is an index specification), --text (also
// print the text form of the code).
//
// Exit status: 0 when the text compiles, 1 for a compile error (printed as
// "error N at LINE:COLUMN: message"), 2 for bad arguments or a database that
// cannot be opened.
#include "engine/ZrvColumnDef.h"
#include "engine/ZrvErrors.h"
#include "engine/ZrvRelation.h"
#include "engine/session/ZrvLocalSession.h"
#include "lang/ZrvCoderTables.h"
#include "lang/ZrvCoreCoder.h"
#include "lang/ZrvVariables.h"
#include "util/qvCodePage.h"

#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace zarvo;

namespace {

int Usage() {
  std::cerr
      << "usage: zrvdis [--strict] [--index] [--text] [--default NAME] DATABASE TABLE [TEXT]\n"
         "       zrvdis [--strict] [--index] [--text] [--default NAME] --tables FILE [TEXT]\n";
  return 2;
}

bool ReadTables(const std::string& file, TZrvFixedCoderTables& tables) {
  std::ifstream in(file);
  if (!in) return false;
  std::string line, name;
  int level = 5;
  std::vector<std::string> columns;
  auto flush = [&] {
    if (!name.empty()) tables.AddTable(name, level, columns);
    name.clear();
    columns.clear();
  };
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("table ", 0) == 0) {
      flush();
      std::istringstream words(line.substr(6));
      level = 5;
      words >> name >> level;
    } else if (!name.empty() && !line.empty() && (line[0] == ' ' || line[0] == '\t')) {
      columns.push_back(line.substr(line.find_first_not_of(" \t")));
    } else {
      flush();
    }
  }
  flush();
  return true;
}

} // namespace

int main(int argc, char** argv) {
  bool strict = false, index = false, showText = false;
  std::string tablesFile, defaultName;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--strict")
      strict = true;
    else if (a == "--index")
      index = true;
    else if (a == "--text")
      showText = true;
    else if (a == "--tables" && i + 1 < argc)
      tablesFile = argv[++i];
    else if (a == "--default" && i + 1 < argc)
      defaultName = argv[++i];
    else if (a.rfind("--", 0) == 0)
      return Usage();
    else
      args.push_back(a);
  }
  std::unique_ptr<IZrvCoderTables> tables;
  std::unique_ptr<TZrvLocalSession> session;
  int defaultTable = 0;
  size_t textArg = 0;
  try {
    if (!tablesFile.empty()) {
      auto fixed = std::make_unique<TZrvFixedCoderTables>();
      if (!ReadTables(tablesFile, *fixed)) {
        std::cerr << "zrvdis: cannot read " << tablesFile << "\n";
        return 2;
      }
      defaultTable = fixed->IsOpen(1) ? 1 : 0;
      tables = std::move(fixed);
    } else {
      if (args.size() < 2) return Usage();
      session = std::make_unique<TZrvLocalSession>();
      session->Initialise(1);
      if (session->OpenDatabase(args[0], u"") < 0) {
        std::cerr << "zrvdis: cannot open database " << args[0] << "\n";
        return 2;
      }
      std::string ansi;
      Utf8ToAnsi(args[1], ansi);
      defaultTable = session->OpenTable(ansi, u"", false, TZrvLocalSession::kDefaultRights, true);
      if (defaultTable < 0) {
        std::cerr << "zrvdis: cannot open table " << args[1] << " (error " << -defaultTable
                  << ")\n";
        return 2;
      }
      // The tables that Link columns name, so that chains resolve.
      TZrvRelation* r = session->Relation(defaultTable);
      for (int c = 1; r && c <= r->ColumnCount(); ++c)
        if (r->Column(c).Kind() == TZrvColumnKind::Link)
          session->OpenTableWithFallback(
              static_cast<const TZrvAdlColumnDef&>(r->Column(c)).LinkedTable(), u"");
      tables = std::make_unique<TZrvSessionCoderTables>(*session);
      textArg = 2;
    }
  } catch (const EZrvEngine& e) {
    std::cerr << "zrvdis: " << e.what() << "\n";
    return 2;
  }
  if (!defaultName.empty()) {
    std::string ansi;
    Utf8ToAnsi(defaultName, ansi);
    defaultTable = tables->FindTable(ansi);
    if (!defaultTable) {
      std::cerr << "zrvdis: no table " << defaultName << "\n";
      return 2;
    }
  }
  std::string text;
  if (args.size() > textArg) {
    text = args[textArg];
  } else {
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
      text.pop_back();
  }
  TZrvVariables variables;
  TZrvCoreCoder coder(1, *tables, variables);
  coder.SetStrict(strict);
  std::u16string source = Utf8ToWide(text);
  auto fail = [&] {
    const TZrvCompileError& e = coder.LastError();
    std::cout << "error " << e.Number << " at " << e.Line << ":" << e.Column << ": "
              << AnsiToUtf8(ZrvFormatMessage(e.Number, WideToAnsiLossy(e.Argument))) << "\n";
    return 1;
  };
  if (index) {
    std::vector<TZrvKeyPart> parts;
    if (coder.CompileIndexDef(defaultTable, source, parts) < 0) return fail();
    for (const TZrvKeyPart& p : parts) {
      std::cout << "PART " << p.Table << ":" << (p.Column == -1 ? -1 : int(p.Column & 0x3FFF))
                << " len=" << p.Length << " type=" << p.Type;
      if (p.Column != -1 && (p.Column & TZrvKeyPart::kDescending)) std::cout << " desc";
      if (p.Column != -1 && (p.Column & TZrvKeyPart::kVariable)) std::cout << " var";
      std::cout << "\n";
    }
    return 0;
  }
  std::string code;
  size_t position = 0;
  TZrvTableSet allowed;
  for (int t = 1; t <= 254; ++t)
    if (tables->IsOpen(t)) allowed.set(size_t(t));
  if (coder.CompileCalculation(0, defaultTable, position, source, allowed, code) < 0) return fail();
  std::string out, error;
  if (!DisassembleCode(code, tables.get(), &variables, out, &error)) {
    std::cerr << "zrvdis: the code does not disassemble: " << error << "\n";
    return 2;
  }
  std::cout << out;
  if (showText) std::cout << "TEXT " << WideToUtf8(coder.CodeToText(code)) << "\n";
  return 0;
}
