// Dump bodies (backup_exp.h).
#include "tools/backup/backup_exp.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "base/xmsg.h"
#include "catalog/auth/user_login.h"
#include "catalog/cursor/cata_field.h"
#include "catalog/cursor/cscan.h"
#include "catalog/cursor/cscan_key.h"
#include "catalog/sysdb/schema.h"
#include "catalog/systab/sys_defs.h"
#include "catalog/systab/sys_open.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/table.h"
#include "pl/builtins/bldin_ddl.h"
#include "runtime/log.h"
#include "storage/txn/lock.h"
#include "text/charset.h"
#include "tools/backup/backup_file.h"
#include "tools/backup/ctx_str.h"
#include "tools/backup/dump_rows.h"
#include "types/msg_funcs.h"
#include "types/zm_var.h"

namespace {

// The system tables of "$SYS_TABLES", by their number there; 24 is never
// written.
constexpr const char *kSysTabs[] = {
    "SYS_DATABASES", "SYS_SCHEMAS", "SYS_USERS", "SYS_ROLE_MEMBERS", "SYS_ACLS", "SYS_OBJECTS",
    "SYS_TABLES", "SYS_PARTIS", "SYS_SUBPARTIS", "SYS_COLUMNS", "SYS_LOBS", "SYS_CONSTRAINTS",
    "SYS_INDEXES", "SYS_IDX_PARTIS", "SYS_IDX_SUBPARTIS", "SYS_VIEWS", "SYS_SEQUENCES",
    "SYS_PROCEDURES", "SYS_PACKAGES", "SYS_TRIGGERS", "SYS_DOMAINS", "SYS_TYPES", "SYS_JOBS",
    "SYS_SNAPSHOTS", "SYS_SNAPSRCS", "SYS_SYNONYMS", "SYS_DEPENDS", "SYS_DBLINKS", "SYS_RECYCLER",
    "SYS_MODIFY_LOGS", "SYS_SUBSCRIBERS", "SYS_VIEW_COLUMNS", "SYS_IMPORT_LOGS", "SYS_STREAMS",
    "SYS_PROFILES", "SYS_VPD_POLICIES", "SYS_POLICIES", "SYS_LEVELS", "SYS_CATEGORIES",
    "SYS_AUDIT_DEFS", "SYS_AUDIT_RULES", "SYS_BACKUP_PLANS", "SYS_BACKUP_ITEMS",
};
constexpr int kSysTabNum = sizeof kSysTabs / sizeof kSysTabs[0];
// Must stay equal to the position of SYS_SNAPSRCS in kSysTabs. Positions are written to the dump
// as table numbers, so inserting a name earlier in the list changes both.
constexpr int kSysSnapSrcs = 24;
constexpr int kMsgPadTo = 63;

Table *sys_tab(const char *name) {
  int pos = sys_tab_pos(name);
  return pos >= 0 ? sys_tables[pos] : nullptr;
}

// The live columns' numbers and large-object marks.
struct LiveCols {
  // cols maps an output position to a field number, while lob is indexed by output position. With
  // field 1 of three deleted, cols is {0, 2} and lob[1] describes field 2.
  std::vector<int> cols;
  std::unique_ptr<bool[]> lob;
  explicit LiveCols(Table *t) {
    for (int32_t i = 0; i < t->field_num; ++i)
      if (!t->fields[i].deleted) cols.push_back(i);
    // A plain bool array, because dump_write_row takes a pointer to the marks and
    // std::vector<bool> cannot supply one.
    lob.reset(new bool[cols.size() + 1]);
    for (size_t i = 0; i < cols.size(); ++i) lob[i] = t->fields[cols[i]].is_lob;
  }
};

// State handed through the row walk's untyped context pointer. It borrows the file and the marks,
// so both must outlive the walk.
struct RowSink {
  BackupFile *f;
  const bool *lob;
  int64_t rows;
};

void sink_row(void *ctx, ZMVar *cells, int n) {
  auto *s = (RowSink *)ctx;
  dump_write_row(s->f, cells, s->lob, n);
  ++s->rows;
}

// "M" message to the session, when there is one.
void client_msg(const char *text) {
  if (!curr_thd || !curr_thd->dbc) return;
  ZMVar v{}, r{};
  var_point_bytes(&v, text, (uint32_t)strlen(text));
  send_msg(&v, &r);
}

const char *charset_name() {
  Thd *t = curr_thd;
  const CharSet *cs = t && t->db_cs ? t->db_cs : &zm_charset_utf8_general_ci;
  return cs->charset_name;
}

// Opens "<schema>.<table>" of the current database's catalog row and dumps
// it; a table that does not open fails the dump.
void export_by_row(BackupFile *f, CScan *cs, const char *schema_name) {
  CtxStr tname(get_field_str(cs, "TABLE_NAME"));
  std::string name;
  if (schema_name) {
    name = schema_name;
  } else {
    // Without a fixed schema, the name is looked up for each row, as one user's tables may lie in
    // several schemas.
    CtxStr s(get_schema_name(curr_thd->db_id, get_field_i4(cs, "SCHEMA_ID")));
    name = s.p ? s.p : "";
  }
  name += ".";
  name += tname.p ? tname.p : "";
  Table *t = open_table(curr_thd->db_id, name.c_str(), LOCK_NONE, -1);
  if (!t) zm_raise(ERROR, ERR_TAB_NO_EXIST, name.c_str());
  export_table(f, t);
}

// The empty "$USER_TABLES" entry is written even when no table matches; each table then follows as
// an entry of its own. A non-null schema_name must be the schema that the key selects, since it is
// used to open every table found.
void export_tables_where(BackupFile *f, const char *key_col, const ZMVar *key, const char *schema_name) {
  f->entry_begin("$USER_TABLES");
  f->entry_end();
  Table *systab = sys_tab("SYS_TABLES");
  if (!systab) zm_raise(ERROR, ERR_NO_SUPPORT);
  std::unique_ptr<CScan> cs(new CScan(curr_thd->db_id, systab, key_col, key, false));
  if (!cs->begin()) return;
  while (cs->next()) export_by_row(f, cs.get(), schema_name);
}

}  // namespace

std::string dump_entry_name(Table *tab) {
  CtxStr s(get_schema_name(tab->db_id, tab->schema_id));
  std::string n = s.p ? s.p : "";
  n += ".";
  n += tab->name ? tab->name : "";
  return n;
}

// A reader depends on the order of the fields: character set name, table DDL, rows, a zero, index
// count, index DDL. The entry name is built from the table itself, not from the name used to open
// it.
void export_table(BackupFile *f, Table *tab) {
  LiveCols live(tab);
  std::string entry = dump_entry_name(tab);
  f->to_entry_end();
  f->entry_begin(entry.c_str());
  bf_write_str(f, charset_name());
  {
    CtxStr ddl(table2sql(tab, true));
    bf_write_str(f, ddl.p ? ddl.p : "");
  }
  RowSink sink{f, live.lob.get(), 0};
  dump_walk_rows(tab, sink_row, &sink);
  // No row count precedes the rows here, unlike in export_sys_table; this zero follows the last
  // row, and is written for an empty table too.
  bf_write_i8(f, 0);
  int32_t count = 0;
  // index2sql receives count to fill in, so it has to run before the count is written, although
  // the text comes second in the entry.
  CtxStr idx(index2sql(tab, true, count));
  bf_write_i4(f, count);
  if (idx.p) bf_write_str(f, idx.p);
  f->entry_end();
  reg_sys_trace("BACKUP", "    export table %s rows %ld", tab->name, (long)sink.rows);
  std::string shown = entry;
  // Pads the name so that the figures line up: a 3-character name gets a space and 59 dashes, 63
  // in all. The test also keeps the unsigned subtraction from wrapping for longer names.
  if (shown.size() < (size_t)kMsgPadTo) {
    shown += " ";
    shown.append((size_t)kMsgPadTo - shown.size(), '-');
  }
  char msg[1024];
  snprintf(msg, sizeof msg, get_xmsg("backup table %s data rows %ld successs"), shown.c_str(),
           (long)sink.rows);
  client_msg(msg);
}

// Each table is written as its number, its row count and then its rows. The first parameter is
// unused; the scan takes the database from the current session.
void export_sys_table(int, BackupFile *f) {
  for (int j = 0; j < kSysTabNum; ++j) {
    // Skipped before its number is written, so the numbers in the dump go from 23 to 25.
    if (j == kSysSnapSrcs) continue;
    bf_write_i4(f, j);
    Table *t = sys_tab(kSysTabs[j]);
    if (!t) {
      // A table that is absent, or whose scan does not begin, still gets a zero count, so that
      // every number is followed by one.
      bf_write_i4(f, 0);
      continue;
    }
    std::unique_ptr<CScan> cs(new CScan(curr_thd->db_id, t, nullptr, nullptr, false));
    if (!cs->begin()) {
      bf_write_i4(f, 0);
      continue;
    }
    // The count goes out ahead of the rows, so it has to agree with the number of rows the loop
    // below writes.
    bf_write_i4(f, (int32_t)cs->row_count());
    LiveCols live(t);
    std::vector<ZMVar> cells(live.cols.size() + 1);
    while (cs->next()) {
      // Packs the live cells together, so that cell i lines up with mark i in live.lob. The vector
      // is reused for every row.
      for (size_t i = 0; i < live.cols.size(); ++i) cells[i] = *cs->cell(live.cols[i]);
      dump_write_row(f, cells.data(), live.lob.get(), (int)live.cols.size());
    }
  }
}

void export_db(BackupFile *f) {
  f->entry_begin("$SYS_TABLES");
  export_sys_table(curr_thd->db_id, f);
  f->entry_end();
  // The key is a named local because the scan is given its address; it has to live until
  // export_tables_where returns. False selects the tables not marked as system ones, whose catalog
  // rows were dumped above.
  ZMVar no = bool_key(false);
  export_tables_where(f, "IS_SYS", &no, nullptr);
}

void export_user(BackupFile *f, const char *user) {
  int32_t id = get_user_id(curr_thd->db_id, user);
  // The lookup comes before any write, so an unknown user raises with nothing added to the dump.
  if (id <= 0) zm_raise(ERROR, ERR_USER_NO_EXIST, user);
  ZMVar k = int_key(id);
  export_tables_where(f, "USER_ID", &k, nullptr);
}

void export_schema(BackupFile *f, const char *schema) {
  int id = get_schema_id(curr_thd->db_id, schema);
  if (id < 1) zm_raise(ERROR, SCHEMA_NOT_EXIST, schema);
  ZMVar k = int_key(id);
  // Passing the name as well as the id spares a schema lookup for each table.
  export_tables_where(f, "SCHEMA_ID", &k, schema);
}
