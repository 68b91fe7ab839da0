// The vocable dictionary statements (voc_stmt.h).
#include "stmt/sess/voc_stmt.h"

#include "base/err.h"
#include "storage/ftidx/voc.h"

void run_load_vocable(Node *stmt) {
  // A failed load is recorded on the thread; the dispatcher raises it.
  load_vocable_table(((const LoadVocableStmt *)stmt)->file, true);
}

void run_compile_vocable(Node *stmt) {
  auto *s = (const CompileVocableStmt *)stmt;
  compile_vocable_table(s->file, s->auto_load);
}
