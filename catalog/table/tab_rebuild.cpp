// Table storage rebuild building blocks (tab_rebuild.h).
#include "catalog/table/tab_rebuild.h"

#include <atomic>
#include <cstring>
#include <string>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "catalog/cursor/cata_field.h"
#include "catalog/table/cata_row_int.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/tab_temp.h"
#include "catalog/table/table.h"
#include "cluster/gstore/gcall.h"
#include "cluster/gstore/gstore.h"
#include "runtime/log.h"
#include "storage/btree/bt_search.h"
#include "storage/txn/trans_life.h"
#include "types/conv_matrix.h"

using namespace tab_rows;

namespace {

constexpr int STORE_DATA = 0;
constexpr int PARTI_NONE = 0;
constexpr int PARTI_HASH_TYPE = 3;

std::atomic<TransferFn> g_transfer{nullptr};

char *dup_str(const char *s) { return s != nullptr ? mc_strdup(curr_mem(), s) : nullptr; }

template <class T>
T *dup_arr(const T *src, int32_t n) {
  if (src == nullptr || n <= 0) return nullptr;
  auto *out = (T *)mc_alloc0(curr_mem(), (uint32_t)(sizeof(T) * (size_t)n));
  memcpy((void *)out, (const void *)src, sizeof(T) * (size_t)n);
  return out;
}

char **dup_names(char **src, int32_t n) {
  if (src == nullptr || n <= 0) return nullptr;
  auto **out = (char **)mc_alloc0(curr_mem(), (uint32_t)(sizeof(char *) * (size_t)n));
  for (int32_t i = 0; i < n; ++i) out[i] = dup_str(src[i]);
  return out;
}

// Bound keys, unless the scheme is hash (its slots carry no bound).
void **dup_bounds(void **src, int32_t n, int32_t type) {
  if (src == nullptr || n <= 0 || type == PARTI_HASH_TYPE) return nullptr;
  auto **out = (void **)mc_alloc0(curr_mem(), (uint32_t)(sizeof(void *) * (size_t)n));
  for (int32_t i = 0; i < n; ++i) out[i] = src[i] != nullptr ? clone_key((const Key *)src[i]) : nullptr;
  return out;
}

int32_t slots_of(int32_t parti_num, int32_t subparti_num) {
  return (parti_num > 0 ? parti_num : 1) * (subparti_num > 0 ? subparti_num : 1);
}

uint64_t store_key(int32_t db, int32_t table_id) { return (uint64_t)(uint32_t)db << 32 | (uint32_t)table_id; }

uint32_t new_store(int32_t db, int32_t table_id, int32_t copies, int32_t encry, std::vector<uint32_t> *made) {
  uint32_t head = create_gstore(store_key(db, table_id), copies > 0 ? copies : 1, STORE_DATA, encry, 0);
  undo_reg_new_gstos(head, true);
  if (made != nullptr) made->push_back(head);
  return head;
}

}  // namespace

Key *clone_key(const Key *src) {
  MemCtx *m = curr_mem();
  auto *k = (Key *)mc_alloc0(m, sizeof(Key));
  int32_t n = src != nullptr && src->count > 0 ? src->count : 0;
  k->count = n;
  k->ent = (KeyEntry *)mc_alloc0(m, (uint32_t)(sizeof(KeyEntry) * (size_t)(n > 0 ? n : 1)));
  for (int32_t i = 0; i < n; ++i) {
    const KeyEntry &s = src->ent[i];
    KeyEntry &d = k->ent[i];
    d.type_id = s.type_id;
    d.bound = s.bound;
    if (s.bound != 0 || var_is_null(&s.val)) continue;
    if (s.val.len & VF_OBJECT) {
      d.val.len = s.val.len;
      d.val.data.ptr = var_clone_obj(s.val.data.ptr, m);
      continue;
    }
    uint32_t len = var_len(&s.val);
    if (len > 8) {
      // Bytes of their own, so the copy outlives the source's memory.
      auto *b = (char *)mc_alloc(m, len + 2);
      memcpy(b, var_ptr(&s.val), len);
      b[len] = b[len + 1] = 0;
      d.val.data.str = b;
      d.val.buf = b;
      d.val.cap = (len + 2) | (s.val.cap & ~VAR_CAP_MASK & ~CF_OWNS_OBJECT);
    } else {
      d.val.data = s.val.data;
    }
    d.val.len = s.val.len;
  }
  return k;
}

Table *dup_temp_table(Table *src, const char *name) {
  auto *t = (Table *)mc_alloc0(curr_mem(), sizeof(Table));
  t->obj_type = src->obj_type;
  t->table_type = src->table_type;
  t->db_id = src->db_id;
  t->obj_id = src->obj_id;
  t->schema_id = src->schema_id;
  t->user_id = src->user_id;
  t->name = dup_str(name);
  t->mem = curr_mem();
  t->charset_id = src->charset_id;
  t->acl_mask = src->acl_mask;
  t->field_num = src->field_num;
  t->fields = dup_arr(src->fields, src->field_num);
  for (int32_t i = 0; i < t->field_num; ++i) {
    FieldInfo &f = t->fields[i];
    f.name = dup_str(f.name);
    f.type_name = dup_str(f.type_name);
    // Nothing is inserted through the copy: its defaults and sequences
    // are never run.
    f.def_val = nullptr;
    f.serial = nullptr;
    f.histogram = nullptr;
  }
  t->temp_type = src->temp_type * 10;
  t->rebuild_copy = 1;
  t->copy_num = src->copy_num;
  t->encry_id = src->encry_id;
  t->zone_policy = src->zone_policy;
  t->hotspot_num = 1;
  t->pctfree = src->pctfree;
  t->compress_level = src->compress_level;
  t->xls_pid = src->xls_pid;
  t->xls_col_no = src->xls_col_no;
  t->xls_col_opt = src->xls_col_opt;
  t->row_num = src->row_num;
  t->parti_row_nums = &t->row_num;
  t->lob_num = src->lob_num;
  t->lob_infos = dup_arr(src->lob_infos, src->lob_num);
  for (int32_t i = 0; i < t->lob_num; ++i) {
    LobInfo &l = t->lob_infos[i];
    int32_t slots = slots_of(src->parti_num, src->subparti_num);
    if (l.lob_gstos == &src->lob_infos[i].lob_gsto || l.lob_gstos == nullptr)
      l.lob_gstos = &l.lob_gsto;
    else
      l.lob_gstos = dup_arr(l.lob_gstos, slots);
    if (l.gsto_nos != nullptr) l.gsto_nos = dup_arr(l.gsto_nos, slots);
  }
  // Partition schemes, every partition online.
  t->parti_type = src->parti_type;
  t->parti_num = src->parti_num;
  t->parti_key_num = src->parti_key_num;
  t->parti_keys = dup_arr(src->parti_keys, src->parti_key_num);
  t->parti_names = dup_names(src->parti_names, src->parti_num);
  t->parti_vals = dup_bounds(src->parti_vals, src->parti_num, src->parti_type);
  if (src->parti_num > 0) {
    uint32_t bytes = (uint32_t)(src->parti_num + 7) / 8;
    t->parti_online = (uint8_t *)mc_alloc0(curr_mem(), bytes);
    memset(t->parti_online, 0xFF, bytes);
  }
  t->subparti_type = src->subparti_type;
  t->subparti_num = src->subparti_num;
  t->subparti_key_num = src->subparti_key_num;
  t->subparti_keys = dup_arr(src->subparti_keys, src->subparti_key_num);
  t->subparti_names = dup_names(src->subparti_names, src->subparti_num);
  t->subparti_vals = dup_bounds(src->subparti_vals, src->subparti_num, src->subparti_type);
  t->auto_parti_type = src->auto_parti_type;
  t->auto_parti_span = src->auto_parti_span;
  t->auto_parti_no = src->auto_parti_no;
  if (src->table_type == TAB_IOT && src->iot_index != nullptr) {
    const Index *s = src->iot_index;
    auto *x = (Index *)mc_alloc0(curr_mem(), sizeof(Index));
    *x = *s;
    x->index_id = 0;
    x->index_name = dup_str("");
    x->table = t;
    x->mem = curr_mem();
    x->usable = 1;
    x->bt_idx = nullptr;
    x->key_cols = dup_arr(s->key_cols, s->key_num);
    x->key_types = dup_arr(s->key_types, s->key_num);
    x->keys = dup_arr(s->keys, s->key_num);
    x->parti_keys = dup_arr(s->parti_keys, s->parti_key_num);
    x->parti_names = dup_names(s->parti_names, s->parti_num);
    x->parti_vals = dup_bounds(s->parti_vals, s->parti_num, s->parti_type);
    x->subparti_keys = dup_arr(s->subparti_keys, s->subparti_key_num);
    x->subparti_names = dup_names(s->subparti_names, s->subparti_num);
    x->subparti_vals = dup_bounds(s->subparti_vals, s->subparti_num, s->subparti_type);
    x->idx_partis = dup_arr(s->idx_partis, slots_of(s->parti_num, s->subparti_num));
    t->iot_index = x;
    return t;
  }
  t->gsto_no = src->gsto_no;
  if (src->parti_type != PARTI_NONE && src->gsto_nos != nullptr && src->gsto_nos != &src->gsto_no)
    t->gsto_nos = dup_arr(src->gsto_nos, slots_of(src->parti_num, src->subparti_num));
  else
    t->gsto_nos = &t->gsto_no;
  return t;
}

void recreate_table_stores(int32_t db, int32_t table_id, int32_t key_index, int32_t encry_id,
                           std::vector<uint32_t> *made) {
  auto cs = key_index != 0 ? scan(db, "SYS_INDEXES", "TABLE_ID", table_id, true)
                           : scan(db, "SYS_TABLES", "TABLE_ID", table_id, true);
  if (key_index != 0) {
    ZMVar k = int_key(key_index);
    cs->add_key("INDEX_ID", &k);
  }
  if (!cs->begin() || !cs->next()) return;
  int32_t copies = get_field_i4(cs.get(), "COPY_NUM");
  int32_t parti_type = get_field_i4(cs.get(), "PARTI_TYPE");
  int32_t sub_num = get_field_i4(cs.get(), "SUBPARTI_NUM");
  if (parti_type == PARTI_NONE) {
    RowRec r(cs->table());
    set_field_i4(&r.rec, cs->table(), "GSTO_NO", (int32_t)new_store(db, table_id, copies, encry_id, made));
    cs->update(&r.rec);
    return;
  }
  cs.reset();
  // A list of sub-partition stores needs a binary GSTO_NOS, which the
  // partition rows cannot hold.
  if (sub_num >= 2) zm_raise(ERROR, ERR_NO_SUPPORT);
  auto ps = key_index != 0 ? scan(db, "SYS_IDX_PARTIS", "INDEX_ID", key_index, true)
                           : scan(db, "SYS_PARTIS", "TABLE_ID", table_id, true);
  if (!ps->begin()) return;
  while (ps->next()) {
    // SYS_IDX_PARTIS is keyed by index id alone: ids are per database.
    if (get_field_i4(ps.get(), "DB_ID") != db) continue;
    RowRec r(ps->table());
    set_field_i4(&r.rec, ps->table(), "GSTO_NOS", (int32_t)new_store(db, table_id, copies, encry_id, made));
    ps->update(&r.rec);
  }
}

void drop_table_stores(Table *tab) {
  if (tab->table_type == TAB_IOT) {
    const Index *x = tab->iot_index;
    if (x == nullptr || x->idx_partis == nullptr) return;
    int32_t slots = slots_of(x->parti_num, x->subparti_num);
    for (int32_t s = 0; s < slots; ++s) {
      const IdxParti &p = x->idx_partis[s];
      for (int32_t i = 0; i < p.let_num; ++i) {
        // A piece descriptor starts with its store number.
        uint32_t g = 0;
        memcpy(&g, p.lets[i], sizeof g);
        if (g != 0) delay_drop_gstores(g);
      }
    }
    return;
  }
  int32_t slots = slots_of(tab->parti_num, tab->subparti_num);
  for (int32_t s = 0; s < slots; ++s) {
    uint32_t head = tab->gsto_nos != nullptr ? tab->gsto_nos[s] : (s == 0 ? tab->gsto_no : 0);
    if (head != 0) delay_drop_gstores(head);
  }
}

TransferLists transfer_lists(Table *scratch, Table *tab) {
  TransferLists out;
  for (int32_t i = 0; i < tab->field_num; ++i) {
    const FieldInfo &f = tab->fields[i];
    if (f.deleted || f.name == nullptr) continue;
    int32_t from = table_col_no(scratch, f.name);
    if (from >= 0 && scratch->fields[from].deleted) from = -1;
    // The label column takes its default, never an old value of that name.
    if (tab->xls_pid != 0 && f.xls_pid != 0) from = -1;
    std::string def;
    if (from < 0) {
      // A new column: its default text from the catalog, else left out.
      auto cs = scan(tab->db_id, "SYS_COLUMNS", "TABLE_ID", tab->obj_id, false);
      ZMVar k = int_key(i);
      cs->add_key("COL_NO", &k);
      if (cs->begin() && cs->next()) {
        FieldText t(get_field_str(cs.get(), "DEF_VAL"));
        if (t.c_str() != nullptr) def = t.c_str();
      }
      if (def.empty()) continue;
    }
    append_std_name(out.targets, f.name);
    out.targets += ',';
    if (from >= 0) {
      const FieldInfo &o = scratch->fields[from];
      if (can_convert(o.type_id, o.scale, f.type_id, f.scale))
        append_std_name(out.selects, o.name);
      else
        out.selects += "null";
    } else {
      out.selects += def;
    }
    out.selects += ',';
  }
  if (!out.targets.empty()) out.targets.pop_back();
  if (!out.selects.empty()) out.selects.pop_back();
  return out;
}

void transfer_table_rows(Table *scratch, Table *tab) {
  TransferFn run = g_transfer.load(std::memory_order_acquire);
  if (run == nullptr) zm_raise(ERROR, ERR_NO_SUPPORT);
  TransferLists l = transfer_lists(scratch, tab);
  const std::string tab_name = tab->name;
  std::string text = "IMPORT TABLE ";
  append_std_name(text, tab->name);
  text += "(" + l.targets + ") FROM SELECT " + l.selects + " FROM ";
  append_std_name(text, scratch->name);
  text += ";";
  // Nothing to copy into: the table keeps no column of the old rows.
  if (l.targets.empty()) return;
  Thd *t = curr_thd;
  const int32_t level = t->err_level, no = t->err_no, code = t->err_code;
  char msg[sizeof t->err_msg];
  memcpy(msg, t->err_msg, sizeof msg);
  if (level > 1) t->err_level = t->err_no = t->err_code = 0;
  tab->transferring = 1;
  begin_autonomous_trans();
  temp_list_add(scratch);
  try {
    run(text.c_str());
  } catch (ZMEx &e) {
    tab->transferring = 0;
    temp_list_remove(scratch);
    reg_sys_trace("ALT_TAB", "rebuild table(%s) data failed,error(%d,%s)", tab_name.c_str(), e.no, t->err_msg);
    // The new stores are the caller's to drop (they were made in its
    // statement, which fails now): queued here too they would go twice.
    try {
      rollback_trans();
      pop_autonomous_trans();
      close_table(tab, false);
    } catch (ZMEx &) {
    }
    throw;
  }
  tab->transferring = 0;
  temp_list_remove(scratch);
  pop_autonomous_trans();
  t->err_level = level;
  t->err_no = no;
  t->err_code = code;
  memcpy(t->err_msg, msg, sizeof msg);
}

void set_transfer_fn(TransferFn fn) { g_transfer.store(fn, std::memory_order_release); }
TransferFn transfer_fn_now() { return g_transfer.load(std::memory_order_acquire); }
