// The shell's transactions: .begin, .commit and .rollback. The edits
// between them (.insert, .update, .delete, .load) are kept only by .commit;
// leaving the shell or opening another database inside a transaction rolls
// it back.
#include "tools/zarvo/ZrvShell.h"

namespace zarvo::shell {

void TZrvShell::CommandBegin(const std::vector<std::string>&) {
  OpenedDatabase().StartTransaction();
}

void TZrvShell::CommandCommit(const std::vector<std::string>&) {
  OpenedDatabase().Commit();
}

void TZrvShell::CommandRollback(const std::vector<std::string>&) {
  OpenedDatabase().Rollback();
}

} // namespace zarvo::shell
