/*
 * Builds table records in memory and keeps them findable through a linked list whose head a
 * registered function supplies. A maker fills the record, loads its columns, creates stores where
 * the kind has them, and lists it last, so look-ups meet only complete records. A failure on the
 * way undoes the record. Records and list cells live in catalog memory, a record's name and
 * columns in its own context t->mem. Callbacks at transaction end find their table again through
 * the same list.
 */
#include "catalog/table/tab_temp.h"

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "base/setup.h"
#include "catalog/core/id_mgr.h"
#include "catalog/sysdb/schema.h"
#include "catalog/table/tab_fields.h"
#include "cluster/gstore/gcall.h"
#include "runtime/sga.h"
#include "runtime/sys_state.h"
#include "storage/sto_thd.h"
#include "storage/trans_ctl.h"
#include "storage/txn/trans_life.h"
#include "catalog/systab/sys_defs.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/tab_trunc.h"
#include "catalog/table/table.h"

namespace {

// The list: cells in catalog memory, oldest first, so a name found twice
// answers the one made first.
struct TempCell {
  TempCell *next;
  Table *tab;
};

// Null until set_temp_list_fn runs; its release store pairs with the acquire loads, so whoever
// sees the function sees what was set up before it.
std::atomic<TempListFn> g_list_fn{nullptr};

constexpr size_t TEMP_NAME_BUF = 400;

// Gives the address of the head pointer, so add and remove can change the head itself. When it is
// null, look-ups find nothing, while temp_list_add raises.
void **list_head() {
  TempListFn fn = g_list_fn.load(std::memory_order_acquire);
  return fn ? fn() : nullptr;
}

TempCell *first_cell() {
  void **h = list_head();
  return h ? (TempCell *)*h : nullptr;
}

}  // namespace

void set_temp_list_fn(TempListFn fn) { g_list_fn.store(fn, std::memory_order_release); }

Table *temp_list_find(int32_t db, int32_t id) {
  for (TempCell *c = first_cell(); c; c = c->next)
    // A rebuild's scratch copy carries its source's id: a look-up by id
    // means the catalog table.
    if (c->tab->db_id == db && c->tab->obj_id == id && !c->tab->rebuild_copy) return c->tab;
  return nullptr;
}

// A temp_type of 0 matches every kind. Unlike the look-up by id, this one does not skip rebuild
// copies.
Table *temp_list_find(int32_t db, int32_t schema_id, const char *name, int temp_type) {
  if (name == nullptr) return nullptr;
  for (TempCell *c = first_cell(); c; c = c->next) {
    Table *t = c->tab;
    if (t->db_id != db || t->schema_id != schema_id) continue;
    if (temp_type != 0 && t->temp_type != temp_type) continue;
    if (t->name != nullptr && cata_name_eq(t->name, name)) return t;
  }
  return nullptr;
}

void temp_list_add(Table *tab) {
  void **h = list_head();
  if (h == nullptr) zm_raise(ERROR, ERR_NO_SUPPORT);
  auto *cell = (TempCell *)mc_alloc0(cata_mem, sizeof(TempCell));
  cell->tab = tab;
  // link starts at the head pointer itself, so an empty list needs no case of its own.
  auto **link = (TempCell **)h;
  while (*link) link = &(*link)->next;
  *link = cell;
}

// Frees the cell only, not the record. An unlisted table is no error, which lets clean-up call
// this at any stage.
void temp_list_remove(Table *tab) {
  void **h = list_head();
  if (h == nullptr) return;
  for (auto **link = (TempCell **)h; *link; link = &(*link)->next) {
    if ((*link)->tab != tab) continue;
    TempCell *gone = *link;
    *link = gone->next;
    mc_free(cata_mem, gone);
    return;
  }
}

int temp_list_count() {
  int n = 0;
  for (TempCell *c = first_cell(); c; c = c->next) ++n;
  return n;
}

void close_temp_tables(void **head) {
  if (head == nullptr) return;
  // Detached first: the closes below find nothing of it on any list.
  auto *c = (TempCell *)*head;
  *head = nullptr;
  while (c) {
    TempCell *next = c->next;
    try {
      close_table(c->tab, false);
    } catch (ZMEx &) {
      // The record's stores are temporary: what a failed close leaves goes
      // with the node's temporary space at restart.
    }
    mc_free(cata_mem, c);
    c = next;
  }
}

// Resolves "t" in the session's schema and "s.t" in schema s; "a.b.c" raises 279, and a schema id
// of 0 or less raises 280. A well-formed name that is not listed gives null.
Table *get_temp_table(const char *name) {
  if (name == nullptr) return nullptr;
  if (strlen(name) >= TEMP_NAME_BUF) zm_raise(ERROR, 279, name);
  const char *dot = strchr(name, '.');
  Thd *thd = curr_thd;
  int32_t db = thd ? thd->db_id : 0;
  int32_t schema = thd ? thd->schema_id : 0;
  std::string table = name;
  if (dot != nullptr) {
    std::string sname(name, (size_t)(dot - name));
    if (strchr(dot + 1, '.') != nullptr) zm_raise(ERROR, 279, sname.c_str());
    schema = get_schema_id(db, sname.c_str());
    if (schema <= 0) zm_raise(ERROR, 280, sname.c_str());
    table = dot + 1;
  }
  return temp_list_find(db, schema, table.c_str(), 0);
}

namespace {

// What every session-made table record starts with: a temporary id, one
// slot, its own memory and name. The caller's catch closes the record.
void temp_head(Table *t, int table_type, int32_t db, int32_t owner, int32_t schema, uint32_t charset,
               const char *name) {
  t->obj_type = OBJ_TYPE_TABLE;
  t->table_type = table_type;
  t->temp_type = TEMP_LOCAL;
  t->db_id = db;
  t->user_id = (uint32_t)owner;
  t->schema_id = (uint32_t)schema;
  t->obj_id = (int32_t)alloc_temp_oid(db);
  t->charset_id = charset;
  t->acl_mask = 15;
  t->copy_num = t->hotspot_num = 1;
  t->parti_num = t->subparti_num = 1;
  // The single slot is row_num itself, so the record must stay at its address.
  t->parti_row_nums = &t->row_num;
  t->mem = (MemCtx *)create_link_mem(cata_mem, true);
  t->name = mc_strdup(t->mem, name ? name : "");
}

// Needs t->mem set up, as the columns are allocated there. Whatever lands in checks ends with this
// function.
void temp_fields(Table *t, int32_t col_num, const ColRow *cols) {
  t->field_num = col_num;
  t->fields = (FieldInfo *)mc_alloc0(t->mem, (uint32_t)(sizeof(FieldInfo) * (size_t)(col_num + 1)));
  std::vector<const char *> checks((size_t)col_num + 1, nullptr);
  for (int i = 0; i < col_num; ++i)
    if (!load_field_row(t, cols[i], checks.data())) zm_raise(ERROR, ERR_TYPE_NO_EXIST, cols[i].type_name);
}

}  // namespace

// Makes the row store, and one more shared by all large-object columns. t->lob_num must already
// equal the number of is_lob fields: it sizes lob_infos, and the loop fills one entry for each
// such field.
void make_temp_stores(Table *t) {
  // Database 2 and table 5 give 2 * 2^32 + 5; the uint32_t cast keeps a negative table id out of
  // the high half.
  uint64_t key = (uint64_t)(uint32_t)t->db_id << 32 | (uint32_t)t->obj_id;
  t->gsto_nos = &t->gsto_no;
  t->gsto_no = create_gstore(key, 1, 1, t->encry_id, 0);
  if (t->lob_num <= 0) return;
  // Allocated before the store is made, so no failure leaves a store that
  // the record does not name.
  t->lob_infos = (LobInfo *)mc_alloc0(t->mem, (uint32_t)(sizeof(LobInfo) * (size_t)t->lob_num));
  uint32_t lob = create_gstore(key, 1, 3, t->encry_id, 0);
  // c counts columns, k large objects: for int, lob, int, lob, entry 0 gets col_no 1 and entry 1
  // gets col_no 3.
  for (int c = 0, k = 0; c < t->field_num; ++c) {
    if (!t->fields[c].is_lob) continue;
    LobInfo &li = t->lob_infos[k++];
    li.col_no = c;
    li.valid = 1;
    li.lob_gsto = li.gsto_no = lob;
    li.lob_gstos = &li.lob_gsto;
  }
}

// encry_id and lob_num must be set before make_temp_stores reads them. Without a list,
// temp_list_add raises with the stores already made, and the catch closes the record.
Table *make_local_temp_table(const LocalTempDef &d) {
  auto *t = (Table *)mc_alloc0(cata_mem, sizeof(Table));
  temp_head(t, TAB_HEAP, d.db_id, d.owner, d.schema_id, d.charset_id, d.name);
  t->encry_id = d.encry_id;
  int pct = block_pctfree;
  // Clamped to 0..99: -5 becomes 0, 120 becomes 99.
  t->pctfree = (uint32_t)(pct < 0 ? 0 : pct > 99 ? 99 : pct);
  t->on_commit_del = d.on_commit_del;
  init_sga_ctl(t->sga, t->mem);
  bool listed = false;
  try {
    temp_fields(t, d.col_num, d.cols);
    for (int i = 0; i < t->field_num; ++i) t->lob_num += t->fields[i].is_lob ? 1 : 0;
    make_temp_stores(t);
    t->create_time = (uint64_t)sys_time_us.load(std::memory_order_relaxed);
    temp_list_add(t);
    listed = true;
  } catch (...) {
    // Stores, temporary id and memory go with the record.
    if (!listed) close_table(t, false);
    throw;
  }
  return t;
}

// Makes a record that only describes columns, with no temporary id and no stores. Where
// make_local_temp_table raises for want of a list, this returns null before allocating.
Table *make_temp_table_desc(const LocalTempDef &d, int temp_type) {
  if (list_head() == nullptr) return nullptr;
  auto *t = (Table *)mc_alloc0(cata_mem, sizeof(Table));
  t->obj_type = OBJ_TYPE_TABLE;
  t->table_type = TAB_HEAP;
  t->temp_type = temp_type;
  t->db_id = d.db_id;
  t->user_id = (uint32_t)d.owner;
  t->schema_id = (uint32_t)d.schema_id;
  t->charset_id = d.charset_id;
  t->acl_mask = 15;
  t->copy_num = t->hotspot_num = 1;
  t->parti_num = t->subparti_num = 1;
  t->parti_row_nums = &t->row_num;
  t->mem = (MemCtx *)create_link_mem(cata_mem, true);
  t->name = mc_strdup(t->mem, d.name ? d.name : "");
  try {
    // Works on a copy, so the caller's rows keep their defaults, serials and domains.
    std::vector<ColRow> rows(d.cols, d.cols + d.col_num);
    for (ColRow &r : rows) {
      r.def_val = nullptr;
      r.is_serial = 0;
      r.domain_id = 0;
    }
    temp_fields(t, d.col_num, rows.data());
    for (int i = 0; i < t->field_num; ++i) t->lob_num += t->fields[i].is_lob ? 1 : 0;
    temp_list_add(t);
  } catch (...) {
    drop_temp_table_desc(t);
    throw;
  }
  return t;
}

// Also undoes a half-made record, listed or not. The record leaves the list before its memory
// goes, so no look-up meets it freed. Stores and temporary ids are not given back here.
void drop_temp_table_desc(Table *t) {
  if (t == nullptr) return;
  temp_list_remove(t);
  MemCtx *m = t->mem;
  if (m != nullptr) {
    m->clear(m);
    mc_free(mc_owner(m), m);
  }
  mc_free(cata_mem, t);
}

namespace {

struct ClearAtEnd {
  int32_t db_id;
  int32_t table_id;
  uint64_t tid;
};

// Found again by id: the table may have been dropped before the end.
void clear_at_end(void *data, bool) {
  auto *c = (ClearAtEnd *)data;
  Table *t = temp_list_find(c->db_id, c->table_id);
  uint64_t tid = c->tid;
  mc_free(cata_mem, c);
  // A mark naming another transaction, or none, means this callback has nothing to empty.
  if (t == nullptr || t->clear_tid != tid) return;
  // Unmarked first, so a later transaction can register the table again.
  t->clear_tid = 0;
  truncate_table(t, false);
}

}  // namespace

// Registers the clearing once per transaction: clear_tid remembers the one already registered, so
// later calls return early. While the transaction has no id, nothing is registered.
void temp_rows_end_with_trans(Table *tab) {
  if (tab->temp_type == TEMP_NONE || !tab->on_commit_del) return;
  Thd *thd = curr_thd;
  TransCtl *tr = thd && thd->sto ? thd->sto->curr_trans : nullptr;
  if (tr == nullptr || tr->tid == 0 || tab->clear_tid == tr->tid) return;
  auto *c = (ClearAtEnd *)mc_alloc0(cata_mem, sizeof(ClearAtEnd));
  c->db_id = tab->db_id;
  c->table_id = tab->obj_id;
  c->tid = tr->tid;
  // Exactly one of the two runs: either end empties both lists.
  on_trans_commit(clear_at_end, c);
  on_trans_abort(clear_at_end, c);
  tab->clear_tid = tr->tid;
}

// Lists a record for a table kept in a file, without creating a store. The paths and delimiters
// are copied into the record's memory, and only a null delimiter takes the default.
ExtTabRec *make_external_table(const ExtTabDef &d) {
  auto *t = (ExtTabRec *)mc_alloc0(cata_mem, sizeof(ExtTabRec));
  temp_head(t, TAB_LOG_FILE, d.db_id, d.owner, d.schema_id, d.charset_id, d.name);
  t->file_kind = (uint32_t)d.file_kind;
  MemCtx *m = t->mem;
  auto dup = [m](const char *x) { return x ? mc_strdup(m, x) : nullptr; };
  t->file_path = dup(d.path);
  t->bad_file = dup(d.bad_file);
  t->discard_file = dup(d.discard_file);
  t->log_file = dup(d.log_file);
  t->rec_delim = dup(d.rec_delim ? d.rec_delim : "\n");
  t->field_term = dup(d.field_term ? d.field_term : " ");
  t->missing_value = dup(d.missing_value);
  try {
    temp_fields(t, d.col_num, d.cols);
    temp_list_add(t);
  } catch (...) {
    close_table(t, false);
    throw;
  }
  return t;
}

TempListFn temp_list_fn_now() { return g_list_fn.load(std::memory_order_acquire); }
