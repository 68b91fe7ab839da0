// do_restore (do_restore.h).
#include "tools/import/do_restore.h"

#include "catalog/table/tab_rebuild.h"

#include "base/err.h"
#include "base/thd.h"
#include "catalog/auth/auth_check.h"
#include "pl/builtins/bldin_import.h"
#include "sql/nodes/nodes.h"
#include "stmt/dispatch/stmt_reg.h"
#include "storage/txn/trans_life.h"
#include "tools/backup/restore_sys.h"
#include "tools/import/dump_restore.h"
#include "tools/import/imp_into.h"
#include "tools/import/imp_load.h"
#include "tools/import/imp_select.h"
#include "tools/import/imp_stmt.h"
#include "tools/import/imp_stream.h"
#include "tools/import/imp_table.h"
#include "tools/import/tab_import.h"
#include "tools/import/tab_loader.h"

namespace {

constexpr int RIGHT_RESTORE = 42;

// Judged for the session's current user and database; raises instead of returning a result, so
// callers simply carry on after it.
void need_restore_right() {
  Thd *t = curr_thd;
  if (!sys_check_auth(t->db_id, t->user_id, 0, 0, 0, 0, RIGHT_RESTORE)) zm_raise(ERROR, ERR_NO_AUTH);
}

void own_transaction() {
  commit_trans();
  begin_trans(false);
}

}  // namespace

void do_restore(ImportStmt *n) {
  // Comes before any commit, so a refused statement leaves the caller's open transaction as it
  // was.
  import_refuse(false);
  switch (n->kind) {
    case IMP_KIND_IMPORT:
      // Commits before the right is checked: a user without the right gets the error, but earlier
      // work in the session is already committed.
      own_transaction();
      need_restore_right();
      if (n->query != nullptr)
        import_table_from_select(n->name, import_mode(n), n->cols, n->query, true, import_rebuild(n));
      else
        import_from_stream(n->name, import_mode(n), import_choice(n), import_delim(n), import_rebuild(n));
      // Commits the imported rows and leaves a fresh transaction open for the session. An error
      // raised by the import skips this call.
      own_transaction();
      return;
    case IMP_KIND_LOAD:
      own_transaction();
      need_restore_right();
      load_table_from_stream(n);
      own_transaction();
      return;
    case IMP_KIND_SYSTEM:
      restore_sys(n);
      return;
    case IMP_KIND_DB:
      need_restore_right();
      restore_db(n);
      return;
    case IMP_KIND_USER:
    case IMP_KIND_SCHEMA:
      // No own_transaction here: restore_schemas and restore_table commit and begin by themselves
      // as their first step, so a missing right is raised while the old transaction is still open.
      need_restore_right();
      restore_schemas(n);
      return;
    case IMP_KIND_TABLE:
      need_restore_right();
      restore_table(n);
      return;
    default:
      return;
  }
}

void install_import_doors() {
  install_loader_tasks();
  install_import_tasks();
  set_stmt_handler(T_ImportStmt, [](Node *n) { do_restore((ImportStmt *)n); });
  set_import_stream_fn(import_from_stream);
  set_transfer_fn(run_transfer_text);
  install_into_importer();
}
