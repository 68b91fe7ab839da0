/*
 * Gives DDL handler tests a small working catalog in one process. The constructor builds the
 * listed system tables on numbered stores, registers and commits database 1, then installs
 * callbacks that route object lookup, constraint loading, row deletion and the analyser's table
 * opening to the helpers here. Those helpers scan the same system tables the DDL under test
 * writes, so a test reads back what a statement stored. The callbacks, the system table slots and
 * the thread's identity are shared state outside the object, so the destructor ends any open
 * transaction first, then clears or restores them, and frees the stores last.
 */
#include "tests/stmt/ddl_cata_env.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/mem_ctx.h"
#include "base/thd.h"
#include "catalog/core/cata_hash.h"
#include "catalog/core/cata_if.h"
#include "catalog/cursor/cata_field.h"
#include "catalog/cursor/cscan.h"
#include "catalog/cursor/row_op_if.h"
#include "catalog/depend/depend_items.h"
#include "catalog/listen/listener.h"
#include "catalog/sysdb/cata_rows.h"
#include "catalog/cons/cons_expr_if.h"
#include "catalog/cons/cons_load.h"
#include "catalog/sysdb/db_drop.h"
#include "catalog/sysdb/sys_db.h"
#include "catalog/table/table_mgr.h"
#include "catalog/table/tab_fields.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/tab_row_num.h"
#include "stmt/ddl/cons_expr.h"
#include "catalog/systab/sys_defs.h"
#include "catalog/systab/sys_open.h"
#include "catalog/systab/sys_table.h"
#include "catalog/table/idx_open_if.h"
#include "catalog/table/tab_ddl_if.h"
#include "catalog/table/tab_open_if.h"
#include "catalog/table/tab_row_ops.h"
#include "catalog/table/table.h"
#include "cluster/gstore/gstore.h"
#include "stmt/ddl/ddl_doors.h"
#include "storage/btree/bt_idx.h"
#include "storage/file/space_tab.h"
#include "storage/sto_thd.h"
#include "storage/trans_ctl.h"
#include "storage/txn/trans.h"
#include "storage/txn/trans_life.h"
#include "tests/catalog/node1_store.h"
#include "tests/cluster/gstore_env.h"
#include "tests/storage/heap_env.h"
#include "tests/storage/heap_tx_env.h"
#include "tests/storage/storage_env.h"
#include "types/ttype.h"

#include "common/types_init.h"
#include "exec/exec_thd.h"
#include "sql/analyze/cata_door.h"

namespace ddl_cata {

namespace {

constexpr int DB = 1;
// The constructor numbers stores in this order and the destructor walks the same list, so a table
// added here is both built and taken down. The slot in sys_tables comes from sys_tab_pos, not from
// the position in this list.
const char *const kCataTabs[] = {"SYS_DATABASES", "SYS_OBJECTS",    "SYS_TABLES",   "SYS_COLUMNS",
                                 "SYS_INDEXES",   "SYS_CONSTRAINTS", "SYS_DEPENDS",  "SYS_LOBS",
                                 "SYS_PARTIS",    "SYS_SUBPARTIS",   "SYS_IDX_PARTIS", "SYS_IDX_SUBPARTIS", "SYS_SCHEMAS",
                                 "SYS_TRIGGERS",  "SYS_USERS",       "SYS_ACLS",     "SYS_ROLE_MEMBERS",
                                 "SYS_BACKUP_PLANS", "SYS_BACKUP_ITEMS"};

// Deletes the rows of `table` whose `col` is `key`.
void delete_rows(int32_t db, const char *table, const char *col, int32_t key) {
  ZMVar k{};
  var_set_scalar<int32_t>(&k, key);
  // This scan passes true as its last argument and removes the rows it stands on; the reading
  // scans below pass false.
  std::unique_ptr<CScan> cs(new CScan(db, sys_tables[sys_tab_pos(table)], col, &k, true));
  if (!cs->begin()) return;
  while (cs->next()) cs->remove();
}

// Builds a text key without copying: the length shares one word with the flag bits, so "CS1" gives
// 3 combined with the two flags. The key points at the caller's bytes, which must outlive the scan
// using it.
ZMVar name_key(const char *s) {
  ZMVar v{};
  v.len = VF_NOT_NULL | VF_OUT_OF_LINE | (uint32_t)strlen(s);
  v.data.ptr = (void *)s;
  return v;
}

// Matches on the name alone and takes the first row found, whatever its schema. On false `out` is
// untouched; on true its name is the caller's own pointer, not a copy.
bool lookup(int32_t db, const char *name, ObjInfo &out) {
  ZMVar k = name_key(name);
  std::unique_ptr<CScan> cs(new CScan(db, sys_tables[SYSTAB_OBJECTS], "OBJ_NAME", &k, false));
  if (!cs->begin() || !cs->next()) return false;
  out = ObjInfo{(uint32_t)get_field_i4(cs.get(), "SCHEMA_ID"), (uint32_t)get_field_i4(cs.get(), "USER_ID"),
                (uint32_t)get_field_i4(cs.get(), "OBJ_ID"), name, get_field_i4(cs.get(), "OBJ_TYPE"), false, 0};
  return true;
}

// By id, as a new table is opened before its statement commits; the name
// stays valid until the next lookup.
bool lookup_id(int32_t db, int32_t id, ObjInfo &out) {
  // ObjInfo carries only a pointer to the name, so the text needs storage that outlives this call.
  static std::string name;
  ZMVar k{};
  var_set_scalar<int32_t>(&k, id);
  std::unique_ptr<CScan> cs(new CScan(db, sys_tables[SYSTAB_OBJECTS], "OBJ_ID", &k, false));
  if (!cs->begin() || !cs->next()) return false;
  char *n = get_field_str(cs.get(), "OBJ_NAME");
  name = n ? n : "";
  // The text read from the row is the caller's to free; it goes back to the memory context that
  // owns it once copied.
  if (n) mc_free(mc_owner(n), n);
  out = ObjInfo{(uint32_t)get_field_i4(cs.get(), "SCHEMA_ID"), (uint32_t)get_field_i4(cs.get(), "USER_ID"),
                (uint32_t)id, name.c_str(), get_field_i4(cs.get(), "OBJ_TYPE"), false, 0};
  return true;
}

// A table this fixture created, as the analyser sees it (the checks
// compiled when it opens name its columns).
CataTable *cata_of(int32_t db, const char *name) {
  // Returns null both for an unknown name and for a table that does not open. The record and its
  // column array come from the current memory context, while the names in them are borrowed from
  // the open table, so the record must not be used after that table closes.
  ObjInfo oi{};
  if (!lookup(db, name, oi)) return nullptr;
  Table *tab = open_table(db, (int32_t)oi.obj_id, LOCK_NONE);
  if (tab == nullptr) return nullptr;
  auto *t = (CataTable *)mc_alloc0(curr_mem(), sizeof(CataTable));
  t->handle = tab;
  t->name = tab->name;
  t->obj_id = tab->obj_id;
  t->db_id = db;
  t->schema_id = tab->schema_id;
  t->owner_id = tab->user_id;
  t->col_num = tab->field_num;
  // One zeroed entry beyond the last column, so the request is never for zero bytes.
  t->cols = (CataCol *)mc_alloc0(curr_mem(), (uint32_t)(sizeof(CataCol) * (size_t)(tab->field_num + 1)));
  for (int i = 0; i < tab->field_num; ++i) {
    t->cols[i].name = tab->fields[i].name;
    t->cols[i].type = tab->fields[i].type;
    t->cols[i].prec = tab->fields[i].scale;
    t->cols[i].not_null = tab->fields[i].not_null;
  }
  return t;
}

// DUAL for the analysis of CHECK conditions over new columns.
CataTable *dual_table() {
  // Built once and kept across fixtures, hence allocated from g_mem and not from the thread's
  // current context.
  static CataTable *t = [] {
    auto *d = (CataTable *)mc_alloc0(g_mem, sizeof(CataTable));
    d->name = "DUAL";
    d->obj_id = 90;
    d->db_id = DB;
    d->schema_id = 1;
    d->col_num = 1;
    d->cols = (CataCol *)mc_alloc0(g_mem, sizeof(CataCol));
    d->cols[0].name = "DUMMY";
    d->cols[0].type = SysTypeChar;
    d->cols[0].prec = 1;
    return d;
  }();
  return t;
}

// Lives outside the fixture because the recording callbacks capture nothing; each constructor
// empties it.
std::vector<std::string> g_depend_calls;

}  // namespace

struct DdlCataEnv::Impl {
  heap_test::HeapEnv heap;
  GsCluster cl{1, 1, {1}};
  heap_test::HeapTxSystem tx;
  int32_t saved_user = 0, saved_schema = 0, saved_db = 0;
  CataDoor saved_cata{};
  ExecThd ex{};  // the thread's executor record while the fixture lives

  // Creates the store and hands the same number back, so the caller can create and assign in one
  // expression.
  uint32_t bind_store(uint32_t no) {
    new_node1_store(heap, no);
    return no;
  }
};

DdlCataEnv::DdlCataEnv() : impl_(new Impl) {
  // The type table is the process's one (ensure_types): made again, it
  // would leave the operator registry and other fixtures on old types.
  ensure_types();
  // These managers are set up by the first fixture only; later fixtures in the process reuse them.
  static bool once = [] {
    init_table_mgr();
    init_catalog_cache(8192);
    init_listener_mgr(1024);
    return true;
  }();
  (void)once;
  // The master space of the global stores, so new tables get real ones.
  // It takes number 1, the group's number (the heap fixture numbers its
  // spaces from 300).
  int32_t next_space = all_space_num.load();
  // The counter is moved to 1 for this single space and then put back, so later spaces carry on
  // from where the heap fixture left it.
  set_space_num(1);
  make_space("GSYS1", "/CATA/GSYS1.SYS", SPACE_GSYS, 8, -1, 8);
  set_space_num(next_space);
  sys_init_gstores();
  init_trans(impl_->heap.trans(), false);
  install_tab_row_ops();
  // Tables and indexes share one run of numbers: SYS_DATABASES takes 700, its n indexes take 701
  // to 700+n, and SYS_OBJECTS follows with 701+n.
  uint32_t g = 700;
  for (const char *name : kCataTabs) {
    int pos = sys_tab_pos(name);
    Table *t = build_sys_table(sys_tab_def(pos));
    t->gsto_no = impl_->bind_store(g++);
    for (const SysIdxDef *d : get_sys_idx_defs(name)) {
      // Allocated at the first index, so a table without indexes keeps a null array. It has room
      // for eight pointers, which bounds the system indexes a listed table may define.
      if (t->indexes == nullptr) t->indexes = (Index **)calloc(8, sizeof(Index *));
      Index *x = build_sys_index(t, d);
      x->gsto_no = impl_->bind_store(g++);
      open_btidx_parti(x, 0);
      t->indexes[t->idx_num++] = x;
    }
    sys_tables[pos] = t;
  }
  install_cata_rows();
  DbLimits none;
  for (int32_t &v : none.v) v = -1;
  reg_database(DB, "SYSTEM", -1, "UTF8.UTF8_GENERAL_CI", "DEFAULT", nullptr, none, false, true, true, 0);
  // Committed here so that a test rolling back its own transaction does not undo the registration
  // of database 1.
  commit_trans();
  DdlDoors d{};
  d.trig_depth = [] { return 0; };
  d.proc_ctx = [] { return 0; };
  set_ddl_doors(d);
  // The fixture's database has no users to load when a table opens, and
  // opening compiles defaults and checks as the server does.
  SysDbIf sdb{};
  sdb.load_db_auths = [](int) {};
  set_sys_db_if(sdb);
  fill_cons_expr_doors();
  TabOpenIf o{};
  // open_table reaches SYS_OBJECTS through these two, so a table can be opened only while its row
  // there is visible.
  o.obj_info_by_name = lookup;
  o.obj_info_by_id = lookup_id;
  o.load_constraints = load_constraints;
  o.table_row_estimate = get_table_row_estimate;
  o.compute_field_repeat = compute_field_repeat;
  set_tab_open_if(o);
  // DROP TABLE's calls into layers not built: the constraint and object
  // rows this fixture's CREATE wrote are deleted, the rest have nothing to
  // remove.
  TabDdlIf f{};
  f.using_table = [](int32_t, int32_t) { return false; };
  f.remove_constraints = [](int32_t db, int32_t id) { delete_rows(db, "SYS_CONSTRAINTS", "TABLE_ID", id); };
  f.delete_obj_info = [](int32_t db, int32_t id) { delete_rows(db, "SYS_OBJECTS", "OBJ_ID", id); };
  f.invalidate_depend_objs = [](int32_t, int32_t, int, int) {};
  f.drop_synonym_of = [](int32_t, int32_t, const char *) {};
  f.del_obj_audits = [](int32_t, int32_t) {};
  f.remove_depend = [](int32_t, int32_t) {};
  f.remove_depended = [](int32_t, int32_t) {};
  f.delete_trig_defines = [](int32_t, int32_t) {};
  f.remove_acls = [](int32_t, int32_t, int) {};
  f.unreg_statis = [](int32_t, int32_t) {};
  set_tab_ddl_if(f);
  g_depend_calls.clear();
  DependTextIf dt{};
  // Records the request as text: table 1200 with condition "A > 0" becomes "chk 1200 A > 0".
  dt.reg_chk_constraint_depend = [](int, int table_id, const char *cond) {
    g_depend_calls.push_back("chk " + std::to_string(table_id) + " " + cond);
  };
  dt.reg_def_constraint_depend = [](int, int, int table_id, const char *def) {
    g_depend_calls.push_back("def " + std::to_string(table_id) + " " + def);
  };
  set_depend_text_if(dt);
  ensure_types();
  // Lends the fixture's record only to a thread that has none; the destructor takes back only this
  // one, before it is freed with impl_.
  if (!curr_thd->exec) curr_thd->exec = &impl_->ex;
  // The whole door is saved but just open_table is replaced. The replacement ignores the database
  // it is given and looks in database 1; "DUAL" matches in either case.
  impl_->saved_cata = g_cata_door;
  g_cata_door.open_table = [](int32_t, const char *name, int, int32_t) -> CataTable * {
    return strcasecmp(name, "DUAL") == 0 ? dual_table() : cata_of(DB, name);
  };
  impl_->saved_user = curr_thd->user_id;
  impl_->saved_schema = curr_thd->schema_id;
  impl_->saved_db = curr_thd->db_id;
  curr_thd->user_id = -1;  // the internal user passes every right check
  curr_thd->db_id = DB;
  curr_thd->schema_id = 1;
}

DdlCataEnv::~DdlCataEnv() {
  TransCtl *t = sto_thd(curr_thd)->curr_trans;
  // A transaction the test left open is ended while the system tables and stores it wrote to still
  // exist.
  if (t->active) {
    rollback_trans();
    commit_trans();
  }
  for (const char *name : kCataTabs) {
    int pos = sys_tab_pos(name);
    // Frees the array allocated with calloc in the constructor; the slot is then nulled so no
    // later lookup reaches a table whose store is gone.
    if (sys_tables[pos]) free(sys_tables[pos]->indexes);
    sys_tables[pos] = nullptr;
  }
  // The tables CREATE opened go with this fixture's rows.
  close_all_objs(DB);
  reset_ddl_doors();
  reset_sys_db_if();
  reset_tab_field_if();
  reset_cons_expr_if();
  reset_tab_open_if();
  reset_tab_ddl_if();
  reset_cata_if();
  reset_tab_row_op_if();
  set_btidx_open_fn(nullptr);
  set_major_store_fn(nullptr);
  g_cata_door = impl_->saved_cata;
  if (curr_thd->exec == &impl_->ex) curr_thd->exec = nullptr;
  curr_thd->user_id = impl_->saved_user;
  curr_thd->schema_id = impl_->saved_schema;
  curr_thd->db_id = impl_->saved_db;
  // Last, since the saved values above are read from it and it owns the heap the stores stand on.
  delete impl_;
}

std::vector<Row> DdlCataEnv::rows(const char *table, const char *key_col, int32_t key,
                                  const std::vector<std::string> &cols) {
  ZMVar k{};
  var_set_scalar<int32_t>(&k, key);
  std::unique_ptr<CScan> cs(new CScan(DB, sys_tables[sys_tab_pos(table)], key_col, &k, false));
  std::vector<Row> out;
  // A scan that does not start gives the same empty result as one that finds no rows.
  if (!cs->begin()) return out;
  while (cs->next()) {
    Row r;
    for (const std::string &c : cols) {
      // Cuts the two-character suffix: "OBJ_ID:i" has 8 characters, so the name is the first 6 and
      // the kind is 'i'. Any kind other than 'i' or 'b' is read as text.
      std::string name = c.substr(0, c.size() - 2);
      char kind = c.back();
      std::string v;
      // NULL is tested before the typed reads, so it shows as "<null>" and cannot pass for a
      // number or an empty text.
      if (cata_test_null(cs.get(), name.c_str()))
        v = "<null>";
      else if (kind == 'i')
        v = std::to_string(get_field_i4(cs.get(), name.c_str()));
      else if (kind == 'b')
        v = std::to_string(get_field_bool(cs.get(), name.c_str()));
      else {
        char *s = get_field_str(cs.get(), name.c_str());
        v = s ? s : "";
        if (s) mc_free(mc_owner(s), s);
      }
      // Keyed by the name without its suffix, so asking for one column under two kinds keeps the
      // later one.
      r[name] = v;
    }
    out.push_back(r);
  }
  return out;
}

int32_t DdlCataEnv::obj_id(const char *name) {
  ObjInfo oi{};
  return lookup(DB, name, oi) ? (int32_t)oi.obj_id : 0;
}

int DdlCataEnv::store_count() {
  int n = 0;
  GStore e{};
  // Probes 1 to 4095. The entry is reused between rounds, and the short-circuit keeps a failed
  // lookup from counting the previous round's store.
  for (uint32_t i = 1; i < 4096; ++i) n += cache_get_gstore(i, e) && e.present();
  return n;
}

bool DdlCataEnv::trans_active() { return sto_thd(curr_thd)->curr_trans->active != 0; }

void DdlCataEnv::begin(bool deferred) { begin_trans(deferred); }

void DdlCataEnv::count_commits(int *n) {
  // Only a callback with ok set adds one. The counter is held by address, so it must stay alive
  // until the transaction ends.
  on_trans_commit([](void *d, bool ok) { *(int *)d += ok ? 1 : 0; }, n);
}

std::vector<std::string> DdlCataEnv::depend_calls() { return g_depend_calls; }

}  // namespace ddl_cata
