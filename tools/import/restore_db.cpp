// RESTORE DATABASE from a dump (dump_restore.h): the dumped catalog rows
// under the current database's id with new global stores, then each
// table entry's rows.
#include <strings.h>

#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "catalog/cursor/cata_field.h"
#include "catalog/cursor/cscan.h"
#include "catalog/cursor/cscan_key.h"
#include "catalog/cursor/row_op_if.h"
#include "catalog/systab/sys_defs.h"
#include "catalog/systab/sys_open.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/table.h"
#include "runtime/log.h"
#include "sql/nodes/nodes.h"
#include "stmt/ddl/new_stores.h"
#include "stmt/dispatch/run_command.h"
#include "stmt/dml/dml_rows.h"
#include "storage/chkpt/chkpt.h"
#include "storage/heap/heap.h"
#include "storage/txn/lock.h"
#include "storage/txn/trans_life.h"
#include "tools/backup/backup_file.h"
#include "tools/backup/ctx_str.h"
#include "tools/backup/simple_backup_file.h"
#include "tools/import/dump_rec.h"
#include "tools/import/dump_restore.h"
#include "tools/import/imp_table.h"
#include "types/zm_var.h"

namespace {

constexpr int ERR_DB_NOT_EMPTY = 1234;
constexpr int ERR_OBJ_EXISTS = 364;
constexpr int DUMP_SYS_TABS = 43;
// SYS_SNAPSRCS has a place in the name list, but sys_tables skips that place before reading
// anything, so the stream is taken to hold no header for it.
constexpr int DUMP_NO_SNAPSRCS = 24;
constexpr int BUILTIN_ID_MAX = 10;  // built-in schemas, users and roles
constexpr int STORE_DATA = 0, STORE_LOB = 2;

// The system tables of "$SYS_TABLES", by their number there.
constexpr const char *kDumpSysTabs[DUMP_SYS_TABS] = {
    "SYS_DATABASES", "SYS_SCHEMAS", "SYS_USERS", "SYS_ROLE_MEMBERS", "SYS_ACLS", "SYS_OBJECTS",
    "SYS_TABLES", "SYS_PARTIS", "SYS_SUBPARTIS", "SYS_COLUMNS", "SYS_LOBS", "SYS_CONSTRAINTS",
    "SYS_INDEXES", "SYS_IDX_PARTIS", "SYS_IDX_SUBPARTIS", "SYS_VIEWS", "SYS_SEQUENCES",
    "SYS_PROCEDURES", "SYS_PACKAGES", "SYS_TRIGGERS", "SYS_DOMAINS", "SYS_TYPES", "SYS_JOBS",
    "SYS_SNAPSHOTS", "SYS_SNAPSRCS", "SYS_SYNONYMS", "SYS_DEPENDS", "SYS_DBLINKS", "SYS_RECYCLER",
    "SYS_MODIFY_LOGS", "SYS_SUBSCRIBERS", "SYS_VIEW_COLUMNS", "SYS_IMPORT_LOGS", "SYS_STREAMS",
    "SYS_PROFILES", "SYS_VPD_POLICIES", "SYS_POLICIES", "SYS_LEVELS", "SYS_CATEGORIES",
    "SYS_AUDIT_DEFS", "SYS_AUDIT_RULES", "SYS_BACKUP_PLANS", "SYS_BACKUP_ITEMS",
};
// Positions in kDumpSysTabs. apply_rule picks its case by them, so a change to the order of that
// list must be made here too, or rows get the rule of another table.
enum : int {
  J_DATABASES = 0, J_SCHEMAS = 1, J_USERS = 2, J_ROLE_MEMBERS = 3, J_ACLS = 4, J_OBJECTS = 5,
  J_TABLES = 6, J_PARTIS = 7, J_LOBS = 10, J_INDEXES = 12, J_IDX_PARTIS = 13, J_PACKAGES = 18,
};

// Null when the name has no position among the system tables. sys_tables refuses the dump in that
// case only if it has rows for the table.
Table *systab(const char *name) {
  int pos = sys_tab_pos(name);
  return pos >= 0 ? sys_tables[pos] : nullptr;
}

// Matches the column by name, ignoring case. The bound is the smaller of the table's field count
// and the record's cell count, so a record shorter than the table is not read past its end; null
// when no column matches.
ZMVar *cell_of(Record &r, Table *t, const char *col) {
  for (int32_t i = 0; i < t->field_num && i < r.col_num; ++i)
    if (t->fields[i].name && strcasecmp(t->fields[i].name, col) == 0) return &r.vals[i];
  return nullptr;
}

// A missing column, a null and a cell under 4 bytes all read as 0, so callers cannot tell them
// from a stored 0.
int32_t i4_of(Record &r, Table *t, const char *col) {
  ZMVar *v = cell_of(r, t, col);
  if (!v || var_is_null(v) || var_len(v) < 4) return 0;
  return var_get<int32_t>(v);
}

bool bool_of(Record &r, Table *t, const char *col) {
  ZMVar *v = cell_of(r, t, col);
  return v && !var_is_null(v) && var_len(v) >= 1 && var_ptr(v)[0] != 0;
}

// The database id fills the upper half and the table id the lower: database 2, table 5 gives
// 0x0000000200000005. The cast to uint32_t keeps a negative table id from spreading its sign bits
// over the database half.
uint64_t owner_key(int db, int32_t table_id) { return (uint64_t)(uint32_t)db << 32 | (uint32_t)table_id; }

// The session user runs the database's catalog rows (its users and
// grants among them): the database's own administrator or SYSDBA only.
void need_db_admin(int db) {
  constexpr int32_t SYSDBA = 1;
  Thd *t = curr_thd;
  if (t->user_id == SYSDBA) return;
  // Anyone but SYSDBA must match USER_ID in the first SYS_DATABASES row of this database; no row
  // counts as no right.
  std::unique_ptr<CScan> cs(new CScan(db, systab("SYS_DATABASES"), nullptr, nullptr, false));
  if (cs->begin() && cs->next() && get_field_i4(cs.get(), "USER_ID") == t->user_id) return;
  zm_raise(ERROR, ERR_NO_AUTH);
}

// State of one restore. sys_tables runs each dumped catalog row through apply_rule, which gives it
// new stores and collects the maps and the table list; table_entry then loads rows and adds tables
// it had to create; rebuild_indexes walks the list last. The maps fill as rows arrive, so tables
// must precede their partitions, large objects and indexes in the dump, as kDumpSysTabs orders
// them.
class DbRestore {
 public:
  DbRestore(int db, bool rebuild) : db_(db), rebuild_(rebuild) {}
  void sys_tables(SimpleBackupFile *f);
  void table_entry(SimpleBackupFile *f, const char *entry);
  void rebuild_indexes();
  // Called only after commit_trans, once the catalog rows that name these stores are permanent.
  void keep_stores() { stores_.keep(); }

 private:
  // A copy count of 0 or less becomes 1. This also covers a table id absent from copies_, whose
  // lookup yields 0.
  uint32_t new_store(int32_t table_id, int copies, int kind) {
    return stores_.add(owner_key(db_, table_id), copies > 0 ? copies : 1, kind, 0, 0);
  }
  // Every non-zero 32-bit store number of the cell replaced by a new one.
  void renew_stores(ZMVar *v, int32_t table_id, int copies, int kind);
  // False when the row is not to be inserted.
  bool apply_rule(int j, Table *t, Record &r);
  void update_db_row(Table *t, Record &r);

  int db_;
  bool rebuild_;
  NewStores stores_;
  std::unordered_map<int32_t, int32_t> idx_tab_;   // index id -> its table id
  std::unordered_map<int32_t, int32_t> copies_;    // table id -> copies
  std::vector<int32_t> tables_;                    // restored table ids
};

// The cell is treated as a packed array of 32-bit numbers. One holding 7, 0, 9 gets two new stores
// and keeps its middle 0, so positions do not shift. One to three bytes left over at the end are
// copied unchanged, and a null cell stays null.
void DbRestore::renew_stores(ZMVar *v, int32_t table_id, int copies, int kind) {
  if (!v || var_is_null(v)) return;
  uint32_t n = var_len(v);
  std::vector<uint8_t> b((const uint8_t *)var_ptr(v), (const uint8_t *)var_ptr(v) + n);
  for (uint32_t off = 0; off + 4 <= n; off += 4) {
    uint32_t old;
    memcpy(&old, &b[off], 4);
    if (old == 0) continue;
    uint32_t g = new_store(table_id, copies, kind);
    memcpy(&b[off], &g, 4);
  }
  SetData(v, b.data(), n);
}

// The current database already has its row, so the dumped one is not inserted. The record starts
// from the existing row and only the three id maxima are taken from the dump; the other columns
// keep their values.
void DbRestore::update_db_row(Table *t, Record &r) {
  std::unique_ptr<CScan> cs(new CScan(db_, t, nullptr, nullptr, true));
  if (!cs->begin() || !cs->next()) zm_raise(ERROR, OPEN_DB_ERR, "");
  DmlRow row(t->field_num);
  init_record(&row.rec, cs.get());
  for (const char *col : {"MAX_PACK_ID", "MAX_OBJ_ID", "MAX_USER_ID"}) set_field_i4(&row.rec, t, col, i4_of(r, t, col));
  cs->update(&row.rec);
}

bool DbRestore::apply_rule(int j, Table *t, Record &r) {
  switch (j) {
    case J_DATABASES:
      update_db_row(t, r);
      return false;
    case J_SCHEMAS:
    case J_USERS:
    case J_ROLE_MEMBERS:
      // The id is taken from the second column by position. A null or an id up to 10 is skipped;
      // 11 is the first one inserted.
      return r.col_num > 1 && !var_is_null(&r.vals[1]) && var_get<int32_t>(&r.vals[1]) > BUILTIN_ID_MAX;
    case J_ACLS: return i4_of(r, t, "GRANTEE_ID") > BUILTIN_ID_MAX;
    case J_OBJECTS: {
      if (bool_of(r, t, "IS_SYS")) return false;
      ZMVar k = int_key(i4_of(r, t, "OBJ_ID"));
      // An object with the same id conflicts only if its type matches too; the same id under
      // another type is accepted.
      std::unique_ptr<CScan> cs(new CScan(db_, t, "OBJ_ID", &k, false));
      if (cs->begin())
        while (cs->next())
          if (get_field_i4(cs.get(), "OBJ_TYPE") == i4_of(r, t, "OBJ_TYPE")) {
            CtxStr name(get_field_str(cs.get(), "OBJ_NAME"));
            zm_raise(ERROR, ERR_OBJ_EXISTS, obj_type_name(i4_of(r, t, "OBJ_TYPE")), name.c_str());
          }
      return true;
    }
    case J_TABLES: {
      int32_t id = i4_of(r, t, "TABLE_ID");
      int copies = i4_of(r, t, "COPY_NUM");
      copies_[id] = copies;
      tables_.push_back(id);
      // A partitioned table's own GSTO_NO is left as dumped; its stores are renewed from the
      // SYS_PARTIS rows instead.
      if (i4_of(r, t, "PARTI_TYPE") == 0) renew_stores(cell_of(r, t, "GSTO_NO"), id, copies, STORE_DATA);
      return true;
    }
    case J_PARTIS: {
      int32_t id = i4_of(r, t, "TABLE_ID");
      renew_stores(cell_of(r, t, "GSTO_NOS"), id, copies_[id], STORE_DATA);
      return true;
    }
    case J_LOBS: {
      int32_t id = i4_of(r, t, "TABLE_ID");
      renew_stores(cell_of(r, t, "LOB_GSTOS"), id, copies_[id], STORE_LOB);
      return true;
    }
    case J_INDEXES: {
      int32_t id = i4_of(r, t, "TABLE_ID");
      // Remembered because an index partition row is matched to its table through INDEX_ID alone.
      idx_tab_[i4_of(r, t, "INDEX_ID")] = id;
      if (i4_of(r, t, "PARTI_TYPE") == 0)
        renew_stores(cell_of(r, t, "GSTO_NO"), id, i4_of(r, t, "COPY_NUM"), STORE_DATA);
      // The new index stores hold no entries yet, so the index must not be used.
      // DetachedIdx::rebuild sets it valid again after building it.
      set_field_bool(&r, t, "VALID", 0);
      return true;
    }
    case J_IDX_PARTIS: {
      auto it = idx_tab_.find(i4_of(r, t, "INDEX_ID"));
      // Kept with the dumped numbers, two objects would share stores.
      if (it == idx_tab_.end() || it->second == 0) {
        reg_sys_trace("RESTORE", "not find idx's tab_id of index %d", i4_of(r, t, "INDEX_ID"));
        return false;
      }
      renew_stores(cell_of(r, t, "GSTO_NOS"), it->second, copies_[it->second], STORE_DATA);
      return true;
    }
    case J_PACKAGES: return !bool_of(r, t, "IS_SYS");
    default: return true;
  }
}

void DbRestore::sys_tables(SimpleBackupFile *f) {
  const CharSet *own = curr_thd->db_cs;
  std::vector<uint8_t> buf(64 * 1024);
  DumpLobRecs lobs;
  for (int j = 0; j < DUMP_SYS_TABS; ++j) {
    if (j == DUMP_NO_SNAPSRCS) continue;
    // The first integer of each table's header is read only to move past it; the second is the row
    // count.
    bf_read_i4(f);
    int32_t n = bf_read_i4(f);
    Table *t = systab(kDumpSysTabs[j]);
    if (n > 0 && !t) zm_raise(ERROR, ERR_DATA_FORMAT);
    DmlRow row(t ? t->field_num : 1);
    if (t) row.rec.col_num = (uint16_t)t->field_num;
    for (int32_t k = 0; k < n; ++k) {
      int64_t len = bf_read_i8(f);
      // A length of zero or less ends this table's records even if fewer than n were read.
      if (len <= 0) break;
      if (len > INT32_MAX) zm_raise(ERROR, ERR_DATA_FORMAT);
      // Grows when the record would fill the buffer exactly, so at least one byte remains behind
      // it: 65535 bytes fit the initial 65536, while 65536 bytes make it 65544.
      if ((size_t)len >= buf.size()) buf.assign((size_t)len + 8, 0);
      if (f->read_file(buf.data(), (int)len) != (int)len) zm_raise(ERROR, ERR_DATA_FORMAT);
      dat2record(t, buf.data(), len, &row.rec, own, lobs);
      if (apply_rule(j, t, row.rec)) {
        // Whatever database id the dump carries, the row is stored under the current one.
        set_field_i4(&row.rec, t, "DB_ID", db_);
        ROWID rid{};
        insert_table_row(t, &row.rec, &rid, 0);
      }
      row.release();
    }
  }
}

// Entries are named schema.table. A name without a dot is ignored and one with two dots is an
// error. A table that cannot be opened or created is logged and skipped, so the restore goes on
// with the next entry.
void DbRestore::table_entry(SimpleBackupFile *f, const char *entry) {
  Thd *t = curr_thd;
  const char *dot = strchr(entry, '.');
  if (!dot) return;
  if (strchr(dot + 1, '.')) zm_raise(ERROR, OBJ_NAME_ERR, entry);
  const std::string schema(entry, (size_t)(dot - entry)), table(dot + 1);
  const std::string qualified = quoted_name(schema, table);
  // Read before the table is opened, because the head holds the CREATE text needed when the table
  // is missing, and the rows follow it.
  EntryHead head = read_entry_head(f);
  Table *tab = nullptr;
  try {
    tab = open_table(t->db_id, entry, LOCK_IX, -1);
  } catch (ZMEx1 &) {
    reg_sys_trace("RESTORE", "open table %s  exception", entry);
    clear_error();
    return;
  }
  if (!tab) {
    std::string sql = fill_name(head.ddl, qualified);
    bool made = false;
    try {
      // The text comes from the dump and is run as a command, so it is checked against the
      // expected schema and table first. A ZMEx1 raised here or by the command leaves made false.
      check_create_text(sql.c_str(), schema, table);
      std::vector<char> text(sql.begin(), sql.end());
      text.push_back('\0');
      made = exec_sql(text.data(), 0);
    } catch (ZMEx1 &) {
    }
    if (!made) {
      reg_sys_trace("RESTORE", "create table %s failed ", qualified.c_str());
      clear_error();
      return;
    }
    tab = open_table(t->db_id, entry, LOCK_IX, -1);
    if (!tab) {
      reg_sys_trace("RESTORE", "open table %s failed after created  ", entry);
      return;
    }
    // Tables from the catalog rows were listed by apply_rule; one created here must be added, or
    // its indexes would miss the rebuild.
    tables_.push_back(tab->obj_id);
  }
  EntryRows rows = import_entry_rows(f, tab, head.cs, entry, false);
  reg_sys_trace("RESTORE", "import table %s data row %ld", entry, (long)rows.stored);
  send_table_restore_info(entry, rows.stored);
}

void DbRestore::rebuild_indexes() {
  if (!rebuild_) return;
  reg_sys_trace("RESTORE", "rebuild all tables indexes");
  for (int32_t id : tables_) {
    Table *tab = open_table(db_, id, LOCK_IX);
    if (!tab) continue;
    if (tab->idx_num > 0) {
      reg_sys_trace("RESTORE", "rebuild index of %s", tab->name);
      DetachedIdx idx;
      // The quiet form is enough, since rebuild marks each index not valid and commits that before
      // emptying it.
      idx.detach_quiet(tab);
      idx.rebuild(1);
    }
  }
  commit_trans();
  begin_trans(false);
  sys_checkpoint();
}

}  // namespace

void restore_db(ImportStmt *n) {
  // Ends whatever transaction the session had open, so the restore starts in its own.
  commit_trans();
  begin_trans(false);
  Thd *t = curr_thd;
  const int db = t->db_id;
  need_db_admin(db);
  {
    // A single row in SYS_OBJECTS is enough to refuse the restore, before the dump is opened.
    std::unique_ptr<CScan> cs(new CScan(db, systab("SYS_OBJECTS"), nullptr, nullptr, false));
    if (cs->begin() && cs->next()) zm_raise(ERROR, ERR_DB_NOT_EMPTY);
  }
  DumpFilePtr f = open_dump(n->path);
  reg_sys_trace("RESTORE", "restore database from %s start", n->path);
  DbRestore r(db, n->reindex);
  for (const char *e = f->next_entry(); e; e = f->next_entry()) {
    const std::string entry = e;
    if (strcasecmp(e, DUMP_ATTR_ENTRY) == 0)
      take_dump_attr(f.get(), n->encryptor);
    else if (strcasecmp(e, "$USER_TABLES") == 0)
      continue;
    else if (strcasecmp(e, "$SYS_TABLES") == 0) {
      r.sys_tables(f.get());
      // The table imports commit as they go: the catalog rows and their
      // stores are for good from here.
      commit_trans();
      r.keep_stores();
      begin_trans(false);
    }
    else
      r.table_entry(f.get(), entry.c_str());
  }
  f->close_file();
  // The loaded rows are committed and checkpointed before the index rebuild, which commits several
  // times for each index.
  commit_trans();
  r.keep_stores();
  begin_trans(false);
  sys_checkpoint();
  r.rebuild_indexes();
  reg_sys_trace("RESTORE", "restore database finish");
}
