/*
 * Turns a checked CREATE TABLE statement into an external table or a session's local temporary
 * table, both described by column rows built from the statement's resolved column specs. For an
 * external table, check_external_files must run first: it rewrites the file names in the
 * statement's PhysProp, and make_external_tab reads them back from there. A temporary table is
 * made first and then given its key indexes one by one.
 */
#include "stmt/ddl/cre_temp.h"

#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/err.h"
#include "base/thd.h"
#include "catalog/table/tab_fields.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/tab_temp.h"
#include "catalog/table/table.h"
#include "stmt/ddl/cre_index.h"
#include "stmt/ddl/new_stores.h"
#include "runtime/path_map.h"
#include "sql/nodes/list.h"
#include "sql/nodes/print.h"
#include "storage/file/file_check.h"
#include "text/charset.h"
#include "types/ttype.h"

namespace {

constexpr int CONS_CHECK_KIND = 4;

// The rows borrow names from the statement's nodes, so the statement must outlive them. Numbering
// starts at 0: the third column gets col_no 2.
std::vector<ColRow> col_rows(CreateTabStmt *stmt) {
  std::vector<ColRow> rows;
  int32_t i = 0;
  for (List *l = stmt->elements; l; l = l->next, ++i) {
    auto *col = (ColumnSpec *)lfirst(l);
    auto *tn = (Typenam *)col->type_name;
    ColRow r{};
    r.col_name = col->col_name;
    r.col_no = i;
    r.type_name = get_type_full_name((const TType *)tn->resolved_type);
    r.scale = tn->typmod;
    r.varying = tn->varying;
    // make_index_list sets x_bool on primary key columns, so it has to run before this for them to
    // come out as not null.
    r.not_null = col->x_bool;
    r.is_serial = col->is_serial;
    r.def_val = col->x_node ? strof(col->x_node) : nullptr;
    r.timestamp_t = tn->is_timestamp ? (char)tn->auto_update : 0;
    rows.push_back(r);
  }
  return rows;
}

// Gives 0 when there is no current thread or it has no client character set.
uint32_t session_charset() {
  const CharSet *cs = curr_thd && curr_thd->client_cs ? curr_thd->client_cs : nullptr;
  return cs ? (uint32_t)cs->id : 0;
}

// "dir/name", trailing blanks and slashes of the directory cut.
char *join_dir(const char *dir, const char *name) {
  if (name == nullptr) return nullptr;
  if (dir == nullptr) return mc_strdup(curr_mem(), name);
  std::string d = dir;
  while (!d.empty() && (d.back() == ' ' || d.back() == '/' || d.back() == '\\')) d.pop_back();
  // With "/data/ " and "a.txt" the loop leaves "/data", giving "/data/a.txt"; a directory of just
  // "/" is cut to nothing and gives "/a.txt".
  std::string out = d + "/" + name;
  return mc_strdup(curr_mem(), out.c_str());
}

// Only paths inside the path map's mounts are taken.
void mapped(const char *path) {
  // The translation serves only as a test and is freed again; the caller's path keeps its unmapped
  // form. A null path raises ERR_PATH too.
  char *os = path != nullptr ? db_path_to_os_path(path) : nullptr;
  if (os == nullptr) zm_raise(ERROR, ERR_PATH, path ? path : "");
  mc_free(mc_owner(os), os);
}

bool is_row_type(const PhysProp *p) { return p->file_type != nullptr && strcasecmp(p->file_type, "ROW") == 0; }

}  // namespace

void check_external_files(PhysProp *p) {
  // Stored back in the statement, so a second call would put the directory in front twice.
  p->location = join_dir(p->default_dir, p->location);
  mapped(p->location);
  int r = check_path(p->location);
  if (r == -2) zm_raise(ERROR, 816, p->location);
  // ROW files skip the side files below, which make_external_tab does not pass on for them either.
  if (is_row_type(p)) return;
  if (r == 1) zm_raise(ERROR, 885, p->location);
  // Pointers to the fields, so each joined name replaces the one in the statement.
  for (char **f : {&p->bad_file, &p->discard_file, &p->log_file}) {
    if (*f == nullptr) continue;
    *f = join_dir(p->default_dir, *f);
    mapped(*f);
    int c = check_path(*f);
    if (c == -2) zm_raise(ERROR, 816, *f);
    if (c == -1) zm_raise(ERROR, ERR_FILE_EXIST, *f);
  }
}

Table *make_external_tab(int32_t db, int32_t owner, int32_t schema, const char *name, CreateTabStmt *stmt) {
  auto *p = (PhysProp *)stmt->phys_props;
  std::vector<ColRow> rows = col_rows(stmt);
  ExtTabDef d{};
  d.db_id = db;
  d.owner = owner;
  d.schema_id = schema;
  d.name = name;
  d.charset_id = session_charset();
  d.col_num = (int32_t)rows.size();
  // Points into `rows`, which must stay unchanged until make_external_table returns.
  d.cols = rows.data();
  char *os = nullptr;
  if (is_row_type(p)) {
    d.file_kind = 1;
    d.path = p->location;
  } else {
    d.file_kind = 2;
    os = db_path_to_os_path(p->location);
    if (os == nullptr) zm_raise(ERROR, ERR_PATH, p->location);
    d.path = os;
    d.bad_file = p->bad_file;
    d.discard_file = p->discard_file;
    d.log_file = p->log_file;
    d.rec_delim = p->record_delim;
    d.field_term = p->field_term;
    d.missing_value = p->missing_value ? strof(p->missing_value) : nullptr;
  }
  // Frees the translated path on return and when make_external_table throws; for a ROW file it is
  // null and nothing is freed.
  struct FreeOs {
    char *p;
    ~FreeOs() {
      if (p) mc_free(mc_owner(p), p);
    }
  } free_os{os};
  return make_external_table(d);
}

Table *make_temp_heap_table(int32_t db, int32_t owner, int32_t schema, const char *name, CreateTabStmt *stmt,
                            List *indexes, int32_t encry_id) {
  // Refused before anything is made: the caller returns without registering constraints for a
  // local temporary table, so a CHECK would be silently lost.
  for (List *l = stmt->x_list; l; l = l->next)
    if (is_a(lfirst(l), T_ConstraintDef) && ((ConstraintDef *)lfirst(l))->contype == CONS_CHECK_KIND)
      zm_raise(ERROR, ERR_NO_SUPPORT);
  std::vector<ColRow> rows = col_rows(stmt);
  LocalTempDef d{};
  d.db_id = db;
  d.owner = owner;
  d.schema_id = schema;
  d.name = name;
  d.charset_id = session_charset();
  d.encry_id = encry_id;
  d.on_commit_del = stmt->on_commit == 1;
  d.col_num = (int32_t)rows.size();
  d.cols = rows.data();
  Table *t = make_local_temp_table(d);
  try {
    // The key indexes live in the session with the table: no store of the
    // statement's to drop.
    NewStores none;
    for (List *l = indexes; l; l = l->next) create_index((IndexStmt *)lfirst(l), true, none);
    none.keep();
  } catch (...) {
    // A failed index closes the new table before the error goes on to the statement.
    close_table(t, false);
    throw;
  }
  return t;
}
