// The BACKUP statement's dump kinds (do_backup.h).
#include "tools/backup/do_backup.h"

#include <strings.h>

#include <cstring>
#include <memory>
#include <string>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "catalog/sysdb/db_info.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/table.h"
#include "cluster/gstore/gcall.h"
#include "runtime/log.h"
#include "sql/nodes/nodes.h"
#include "stmt/ddl/ddl_doors.h"
#include "storage/chkpt/chkpt.h"
#include "storage/sto_thd.h"
#include "storage/trans_ctl.h"
#include "storage/txn/glock_if.h"
#include "storage/txn/trans_life.h"
#include "text/md5.h"
#include "tools/backup/backup_exp.h"
#include "tools/backup/backup_sys.h"
#include "tools/backup/dump_audit.h"
#include "tools/backup/dump_errs.h"
#include "tools/backup/dump_path.h"
#include "tools/backup/export_rs.h"
#include "tools/backup/simple_backup_file.h"

namespace {

// Statements are sorted by target in run_backup_stmt; do_backup checks path and password and runs
// one kind of backup inside a BackupTrans. The database, user, schema and table dumps each prepare
// a container, let an export routine fill in the tables and end with close_file. An error on the
// way destroys the container, which drops the unfinished copy, and then BackupTrans, which rolls
// back. Only finish marks the transaction as done, so it has to come last.
constexpr int PASSWORD_MIN = 4;  // the cipher keys whole 4-byte words only

using FilePtr = std::unique_ptr<SimpleBackupFile>;

TransCtl *curr_trans() { return sto_thd(curr_thd)->curr_trans; }

// The statement's own transaction: the user's work committed before it, a
// fresh transaction of the old kind after; on an error the dump's work is
// rolled back and the error travels on unchanged. Not the DDL frame: it
// writes the statement's text to the command log, and this text may hold
// the dump's password.
class BackupTrans {
 public:
  BackupTrans() {
    if (ddl_doors().trig_depth() != 0) zm_raise(ERROR, ERR_TRIG_NO_TCL);
    TransCtl *t = curr_trans();
    // Both flags are read before commit_trans ends the transaction they describe; reopen uses them
    // to start one of the same kind, or none if none was active.
    was_active_ = t->active != 0;
    was_deferred_ = t->no_write != 0;
    commit_trans();
    begin_trans(false);
  }
  ~BackupTrans() {
    if (done_) return;
    // Errors stop here because a second exception leaving the destructor while one is under way
    // would end the process.
    try {
      forget_delay_gstores();
      rollback_trans();
      commit_trans();
      reopen();
    } catch (ZMEx &) {
    }
  }
  BackupTrans(const BackupTrans &) = delete;
  BackupTrans &operator=(const BackupTrans &) = delete;
  void finish() {
    commit_trans();
    // Set between commit and drop: a failed commit still gets the destructor's rollback, while a
    // failed drop comes after the work is committed and only needs reopen.
    done_ = true;
    try {
      drop_delay_gstores();
    } catch (ZMEx &) {
      reopen();
      throw;
    }
    reopen();
  }

 private:
  void reopen() {
    if (was_active_) begin_trans(was_deferred_);
  }
  bool was_active_, was_deferred_, done_ = false;
};

bool given(const char *pw) { return pw && *pw; }

FilePtr create_dump(const char *path, const char *password, int compress) {
  FilePtr f(create_simple_backup_file(path));
  if (!f) zm_raise(ERROR, ERR_CRE_EXPORT, path);
  backup_write_header(f.get());
  backup_write_file_attr(f.get(), password, compress);
  return f;
}

// `text` holds a blank from which on it starts with `want` (ASCII case
// ignored).
bool blank_part_is(const char *text, const char *want) {
  // The first word is left out of the comparison: "ZaMo Dump File" gives " Dump File", which
  // starts with " Dump Fil". Null text gives false, so an empty file is refused.
  const char *b = text ? strchr(text, ' ') : nullptr;
  return b && strncasecmp(b, want, strlen(want)) == 0;
}

// Checks an existing dump for an append and switches its modes on.
void check_append(SimpleBackupFile *f, const char *path, const char *password, int compress) {
  const char *first = f->first_entry();
  if (!blank_part_is(first, " Dump Fil")) zm_raise(ERROR, ERR_DUMP_HEAD, path);
  {
    char *ver = bf_read_str(f);
    // The version number after this word is not compared.
    bool ok = blank_part_is(ver, " Dump");
    mc_free(mc_owner(ver), ver);
    if (!ok) zm_raise(ERROR, ERR_DUMP_VERSION, path);
  }
  if (f->to_entry(DUMP_ATTR_ENTRY)) {
    int32_t pw_flag = bf_read_i4(f);
    bool same = false;
    if (pw_flag > 0) {
      int32_t n = 0;
      char *digest = bf_read_str(f, n);
      uint8_t md5[MD5_DIGEST_LEN];
      if (given(password)) str_md5(password, strlen(password), md5);
      same = given(password) && n == MD5_DIGEST_LEN && memcmp(digest, md5, MD5_DIGEST_LEN) == 0;
      mc_free(mc_owner(digest), digest);
    } else {
      same = !given(password);
    }
    if (!same) zm_raise(ERROR, ERR_2043);
    // Only on or off counts: a statement with compress 2 matches a stored 1.
    if (bf_read_i4(f) != (compress > 0 ? 1 : 0)) zm_raise(ERROR, ERR_2044);
  }
  if (given(password)) f->set_encrypt_mode(1, password, (int)strlen(password));
  f->set_compress_mode(compress);
}

void backup_db(BackupStmt *s) {
  Thd *thd = curr_thd;
  DBInfo db;
  if (!get_db_info(thd->db_id, db)) zm_raise(ERROR, ERR_NO_SUPPORT);
  dump_audit(DUMP_AUDIT_DATABASE, 0, thd->db_id, db.name, DUMP_KIND_DATABASE, DUMP_ACT_BACKUP);
  forcibly_checkpoint(false);
  FilePtr f = create_dump(s->path, s->encryptor, s->compress);
  reg_sys_event("BACKUP", db.name, "", "backup database %s to %s", db.name, s->path);
  reg_sys_trace("BACKUP", "backup database %s to %s start", db.name, s->path);
  glock((uint64_t)(uint32_t)thd->db_id, LOCK_S, -1);
  // Repeated under the lock to take in changes made since the first checkpoint.
  forcibly_checkpoint(false);
  export_db(f.get());
  f->close_file();
  reg_sys_trace("BACKUP", "backup database %s finish", db.name);
}

void backup_owner(BackupStmt *s, bool user) {
  FilePtr f(create_simple_backup_file(s->path));
  if (!f) zm_raise(ERROR, ERR_CRE_EXPORT, s->path);
  const char *what = user ? "user" : "schena";
  reg_sys_trace("BACKUP", "backup %s %s to %s start", what, s->name, s->path);
  backup_write_header(f.get());
  backup_write_file_attr(f.get(), s->encryptor, s->compress);
  // An unknown name raises only here, with the file already begun; the unclosed container is then
  // dropped and an older file at that path stays.
  if (user)
    export_user(f.get(), s->name);
  else
    export_schema(f.get(), s->name);
  f->close_file();
  reg_sys_trace("BACKUP", "backup %s %s finish", what, s->name);
}

void backup_table(BackupStmt *s) {
  Table *tab = open_table(curr_thd->db_id, s->name, LOCK_IS, -1);
  if (!tab) zm_raise(ERROR, ERR_TAB_NO_EXIST, s->name);
  if (tab->is_sys) zm_raise(ERROR, ERR_SYS_OBJECT, "Table", s->name);
  dump_audit(DUMP_AUDIT_TABLE, tab->schema_id, tab->obj_id, s->name, DUMP_KIND_TABLE, DUMP_ACT_BACKUP);
  FilePtr f;
  // When the file to append to does not open, f stays null and a new dump is created instead.
  if (s->append) f.reset(open_simple_backup_file(s->path));
  if (f) {
    check_append(f.get(), s->path, s->encryptor, s->compress);
    std::string entry = dump_entry_name(tab);
    // Makes a repeated append replace the table's earlier entry; with two of one name, to_entry
    // would find the older.
    f->delete_entry(entry.c_str());
    reg_sys_trace("BACKUP", "backup table %s append to %s start", s->name, s->path);
  } else {
    f = create_dump(s->path, s->encryptor, s->compress);
    reg_sys_trace("BACKUP", "backup table %s to %s start", s->name, s->path);
  }
  export_table(f.get(), tab);
  f->close_file();
  reg_sys_trace("BACKUP", "backup table %s finish", s->name);
}

}  // namespace

void do_backup(BackupStmt *s) {
  // The checks come before BackupTrans, whose constructor commits the user's work, so a statement
  // refused here leaves the open transaction alone.
  if (!s->path || !*s->path) zm_raise(ERROR, ERR_NO_BACKUP_PATH);
  check_dump_path(s->path);
  // Null or empty means no password and passes; "abc" is refused.
  if (given(s->encryptor) && strlen(s->encryptor) < (size_t)PASSWORD_MIN) zm_raise(ERROR, ERR_PASS_SAMPLE);
  BackupTrans trans;
  switch (s->target) {
    case 0: backup_system(s); break;
    case 1: backup_db(s); break;
    case 2: backup_owner(s, true); break;
    case 3: backup_owner(s, false); break;
    case 4: backup_table(s); break;
    default: zm_raise(ERROR, ERR_NO_SUPPORT);
  }
  trans.finish();
}

void run_backup_stmt(BackupStmt *s) {
  // Target 5 does nothing. Targets 6 and 7 below bypass do_backup, so its path and password checks
  // and BackupTrans do not apply to them.
  if (s->target == 5) return;
  if (s->target >= 0 && s->target <= 4) return do_backup(s);
  if (s->target == 6) return export_database((uint64_t)s->from_trans, (uint64_t)s->to_trans);
  if (s->target == 7) return export_table(s->name, (uint64_t)s->from_trans, (uint64_t)s->to_trans);
  zm_raise(ERROR, ERR_NO_SUPPORT);
}
