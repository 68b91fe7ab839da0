// The audit layer's doors to the tables and the statement runner: a
// database's SYS_AUDIT_RESULTS found by its schema id, a record stored in
// a transaction of its own, and SQL text run as the system user (the
// result tables' CREATE TABLE, the initialisation script's pieces).
#include <string>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/mutex.h"
#include "base/pub_field.h"
#include "base/thd.h"
#include "catalog/auth/audit.h"
#include "catalog/auth/thd_identity.h"
#include "catalog/cursor/row_op_if.h"
#include "catalog/obj/obj_reg.h"
#include "catalog/sysdb/sys_db.h"
#include "catalog/table/tab_open.h"
#include "stmt/dispatch/run_command.h"
#include "net/dbc.h"
#include "net/sess_mgr.h"
#include "runtime/log.h"
#include "server/boot.h"
#include "storage/heap/heap.h"
#include "storage/txn/trans_life.h"
#include "storage/txn/trans_pool.h"
#include "text/charset.h"

namespace {

constexpr char RESULTS_NAME[] = "SYS_AUDIT_RESULTS";
constexpr int KIND_TABLE = 5;

// Only the table of that schema: a synonym of the name elsewhere is no
// result table.
Table *open_results(int db, int32_t schema) {
  ObjInfo oi = get_obj_info(db, schema, RESULTS_NAME);
  if (oi.obj_type != KIND_TABLE || (int32_t)oi.schema_id != schema) return nullptr;
  return open_table(db, (int32_t)oi.obj_id, LOCK_IX);
}

// The record is the table's cached one; its lock ends with the
// transaction that opened it.
void close_results(Table *) {}

// A record outlives the command it reports on, failed or not, and a
// crash after its command: it is committed on its own, with its redo.
void store_record(Table *tab, Record *rec) {
  struct Row {
    Table *tab;
    Record *rec;
  } r{tab, rec};
  run_autonomous_trans(
      [](void *a) {
        ROWID rid{};
        insert_table_row(((Row *)a)->tab, ((Row *)a)->rec, &rid, 0);
      },
      &r);
}

// The thread's session replaced by an internal one for a scope: what the
// statement sends goes nowhere, and the client's session is not touched.
class InternalDbc {
 public:
  explicit InternalDbc(Thd *t) : t_(t), prev_(t->dbc), own_(new_null_dbc(nullptr)) { set(own_); }
  ~InternalDbc() {
    set(prev_);
    give_trans_ctl(own_->trans);
    own_->mem->clear(own_->mem);
    mc_free(mc_owner(own_->mem), own_->mem);
    mc_free(net_mem, own_);
  }
  InternalDbc(const InternalDbc &) = delete;
  InternalDbc &operator=(const InternalDbc &) = delete;

 private:
  // The thread views read the pointer under the thread's mutex.
  void set(DBC *s) {
    MutexLock g(t_->mutex);
    t_->dbc = s;
  }

  Thd *t_;
  DBC *prev_;
  DBC *own_;
};

// One statement in db and schema as the system user (-1), in its own
// transaction, the text being UTF-8; the thread's identity comes back
// however it ends, and a failure is raised.
void run_as_system(int db, int32_t schema, const char *sql) {
  struct Run {
    int db;
    int32_t schema;
    std::string text;
  } r{db, schema, sql};
  run_autonomous_trans(
      [](void *a) {
        auto *x = (Run *)a;
        ThdIdentity kept;
        Thd *t = kept.thd();
        if (t == nullptr) zm_raise(ERROR, ERR_NO_SUPPORT);
        kept.act_as(x->db, x->schema, -1);
        InternalDbc sess(t);
        if (!exec_sql(x->text.data(), 0)) zm_raise0();
      },
      &r);
}

// A piece of the initialisation script, in the thread's database and
// schema (the runner set them); a failed piece is traced and the script
// goes on.
void run_script_piece(const char *sql, const CharSet *cs) {
  Thd *t = curr_thd;
  std::string text = sql;
  if (cs && cs != &zm_charset_utf8_general_ci) {
    int n = 0;
    char *c = strconv(curr_mem(), cs, &zm_charset_utf8_general_ci, sql, (int)text.size(), &n);
    text.assign(c, (size_t)n);
  }
  try {
    run_as_system(t->db_id, t->schema_id, text.c_str());
  } catch (ZMEx &e) {
    reg_sys_trace("INIT_SCRIPT", "Script piece failed, errno %d: %.64s", e.no, text.c_str());
  }
}

}  // namespace

void fill_audit_doors() {
  AuditIf aif{};
  aif.open_result_table = open_results;
  aif.close_result_table = close_results;
  aif.run_internal_sql = run_as_system;
  aif.import_row = store_record;
  set_audit_if(aif);
  SysDbIf sif{};
  sif.run_script_sql = run_script_piece;
  set_sys_db_if(sif);
}
