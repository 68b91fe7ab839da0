// The doors that backup, export and the imports fill (tools_doors.h).
#include "tools/tools_doors.h"

#include "pl/builtins/bldin_pending.h"
#include "sql/nodes/nodes.h"
#include "stmt/dispatch/stmt_reg.h"
#include "tools/backup/do_backup.h"
#include "tools/backup/dump_sql.h"
#include "tools/backup/simple_backup_file.h"
#include "tools/import/do_restore.h"
#include "types/late_hooks.h"

namespace {

const BackupHooks g_backup_hooks = {
    [](const char *os_path) -> void * { return open_simple_backup_os(os_path); },
    [](void *f) { return ((SimpleBackupFile *)f)->first_entry(); },
    [](void *f, void *buf, int n) { return ((SimpleBackupFile *)f)->read_file(buf, n); },
    [](void *f, const char *name) { return ((SimpleBackupFile *)f)->to_entry(name); },
    [](void *f) {
      auto *file = (SimpleBackupFile *)f;
      file->close_file();
      delete file;
    },
};

}  // namespace

void tools_fill_doors() {
  set_backup_hooks(&g_backup_hooks);
  set_dump_table_fn(bldin_dump_table);
  set_stmt_handler(T_BackupStmt, [](Node *n) { run_backup_stmt((BackupStmt *)n); });
  // IMPORT, LOAD and RESTORE (tag 744) and the built-ins' stream import.
  install_import_doors();
}
