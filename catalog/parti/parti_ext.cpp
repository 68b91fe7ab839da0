// chk_ext_part, extend_table_parti, on_extend_parti (parti_ext.h).
#include "catalog/parti/parti_ext.h"
#include "catalog/parti/parti_notice.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "catalog/cursor/cata_field.h"
#include "catalog/parti/parti_key.h"
#include "catalog/parti/parti_route.h"
#include "catalog/parti/parti_rows.h"
#include "catalog/table/cata_row_int.h"
#include "catalog/table/idx_open.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/tab_rows.h"
#include "catalog/table/table.h"
#include "cluster/gstore/gcall.h"
#include "cluster/gstore/gstore.h"
#include "runtime/log.h"
#include "runtime/sys_state.h"
#include "storage/btree/bt_idx.h"
#include "storage/txn/glock_if.h"
#include "storage/txn/trans_life.h"
#include "types/dt_core.h"
#include "types/ttype.h"

namespace {

constexpr int EXT_UNIT_YEAR = 1, EXT_UNIT_MONTH = 2, EXT_UNIT_DAY = 3, EXT_UNIT_HOUR = 4;
constexpr int64_t EXT_USECS_PER_HOUR = 3600000000LL;
// Rounds of S -> X -> S before a row gives up: each round either extends
// the table or finds the partition another session made.
constexpr int EXT_MAX_ROUNDS = 8;
constexpr int EXT_STORE_DATA = 0, EXT_STORE_LOB = 2;

// A DATE (days) or DATETIME (microseconds) value as one integer.
int64_t ext_val(const ZMVar *v, int32_t type) {
  if (type == TID_DATE) {
    int32_t d;
    memcpy(&d, var_ptr(v), 4);
    return d;
  }
  int64_t t;
  memcpy(&t, var_ptr(v), 8);
  return t;
}

int64_t ext_first_bound(const Table *tab, int32_t p) { return ext_val(&((const Key *)tab->parti_vals[p])->ent[0].val, tab->fields[tab->parti_keys[0]].type_id); }

// One interval after v.
int64_t ext_step(const Table *tab, int32_t type, int64_t v) {
  int span = tab->auto_parti_span;
  int unit = tab->auto_parti_type;
  if (unit == EXT_UNIT_YEAR || unit == EXT_UNIT_MONTH) {
    int32_t months = unit == EXT_UNIT_YEAR ? span * 12 : span;
    tagDateTime tm{};
    if (type == TID_DATE) {
      date2tm((int32_t)v, &tm);
      tm_add_months(&tm, months);
      return tm2date(&tm);
    }
    dt2tm(v, &tm);
    tm_add_months(&tm, months);
    return tm2dt(&tm);
  }
  if (unit == EXT_UNIT_DAY) return type == TID_DATE ? v + span : v + span * USECS_PER_DAY;
  if (unit == EXT_UNIT_HOUR && type == TID_DT) return v + span * EXT_USECS_PER_HOUR;
  zm_raise(ERROR, ERR_NO_SUPPORT);
  return v;
}

int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// "EXT_PART_<day | epoch seconds>" and the bound as a quoted literal.
void ext_texts(int32_t type, int64_t bound, std::string &name, std::string &val) {
  char buf[96];
  tagDateTime tm{};
  if (type == TID_DATE) {
    snprintf(buf, sizeof buf, "EXT_PART_%lld", (long long)bound);
    name = buf;
    date2tm((int32_t)bound, &tm);
    snprintf(buf, sizeof buf, "'%04d-%02d-%02d'", tm.year, tm.month, tm.day);
  } else {
    snprintf(buf, sizeof buf, "EXT_PART_%lld", (long long)floor_div(bound, 1000000));
    name = buf;
    dt2tm(bound, &tm);
    snprintf(buf, sizeof buf, "'%04d-%02d-%02d %02d:%02d:%02d.%03d'", tm.year, tm.month, tm.day, tm.secs / 3600,
             tm.secs / 60 % 60, tm.secs % 60, tm.usecs / 1000);
  }
  val = buf;
}

// Arrays of n + 1 entries with a fresh one at p; the old arrays stay in
// the table's memory until it is closed, for a reader that still has them.
template <class T>
T *ext_grow(Table *tab, const T *old, int32_t n, int32_t p, T fresh) {
  T *a = (T *)mc_alloc0(tab->mem, (uint32_t)(sizeof(T) * (size_t)(n + 1)));
  for (int32_t i = 0, j = 0; i <= n; ++i) a[i] = i == p ? fresh : old[j++];
  return a;
}

// The catalog change of one extension, committed on its own: the new
// partition exists whether or not the inserting statement commits.
struct ExtCatalog {
  Table *tab;
  int32_t p;
  const std::string &name, &val;
  uint32_t g;
  std::vector<uint32_t> idx_gs;  // the local indexes' new pieces
  std::vector<uint32_t> lob_gs;  // the large-object columns' new stores
};

bool ext_local(const Index *x) { return x != nullptr && x->is_local && x->parti_type != PARTI_NONE; }

void ext_catalog_rows(void *ctx) {
  auto *e = (ExtCatalog *)ctx;
  Table *tab = e->tab;
  if (e->p < tab->parti_num) shift_parti_rows(tab->db_id, "SYS_PARTIS", "TABLE_ID", tab->obj_id, -1, e->p);
  e->g = create_gstore((uint64_t)(uint32_t)tab->db_id << 32 | (uint32_t)tab->obj_id, tab->copy_num, EXT_STORE_DATA,
                       tab->encry_id, 0);
  undo_reg_new_gstos(e->g, true);
  reg_parti_row(tab->db_id, tab->obj_id, e->p, e->name.c_str(), e->val.c_str(), e->g);
  set_tab_parti_num(tab->db_id, tab->obj_id, tab->parti_num + 1);
  // Each large-object column gets the new partition's store.
  for (int32_t i = 0; i < tab->lob_num; ++i) {
    int32_t col = tab->lob_infos[i].col_no;
    if (e->p < tab->parti_num) shift_parti_rows(tab->db_id, "SYS_LOBS", "TABLE_ID", tab->obj_id, col, e->p);
    uint32_t g = create_gstore((uint64_t)(uint32_t)tab->db_id << 32 | (uint32_t)tab->obj_id, tab->copy_num,
                               EXT_STORE_LOB, tab->encry_id, 0);
    e->lob_gs.push_back(g);
    undo_reg_new_gstos(g, true);
    reg_lob_row(tab->db_id, tab->obj_id, e->p, col, g);
  }
  // Each local index gets the new partition's piece list.
  for (int32_t i = 0; i < tab->idx_num; ++i) {
    Index *x = tab->indexes[i];
    if (!ext_local(x)) continue;
    if (e->p < tab->parti_num) shift_parti_rows(tab->db_id, "SYS_IDX_PARTIS", "INDEX_ID", x->index_id, -1, e->p);
    uint32_t g = create_gstore((uint64_t)(uint32_t)tab->db_id << 32 | (uint32_t)tab->obj_id,
                               x->copy_num > 0 ? x->copy_num : tab->copy_num, EXT_STORE_DATA, tab->encry_id, 0);
    e->idx_gs.push_back(g);
    undo_reg_new_gstos(g, true);
    reg_idx_parti_row(tab->db_id, x->index_id, e->p, nullptr, nullptr, g);
    set_idx_parti_num(tab->db_id, tab->obj_id, x->index_id, tab->parti_num + 1);
  }
}

// The store made before the failure, dropped after the rollback.
void ext_catalog_undo(void *ctx) {
  auto *e = (ExtCatalog *)ctx;
  if (e->g != 0) drop_gstores(e->g);
  for (uint32_t g : e->idx_gs) drop_gstores(g);
  for (uint32_t g : e->lob_gs) drop_gstores(g);
}

uint32_t ext_catalog(Table *tab, int32_t p, const std::string &name, const std::string &val) {
  ExtCatalog e{tab, p, name, val, 0, {}, {}};
  run_autonomous_trans(ext_catalog_rows, &e, ext_catalog_undo);
  return e.g;
}

// Routes the first key value alone over the bounds (values only, no
// interval hook): the partition, or -1 beyond the last.
int32_t ext_route(const Table *tab, const Key *key) { return get_parti_no(tab, key); }

// The head store of a local index's partition p, as its row gives it.
uint32_t ext_idx_head(const Index *x, int32_t p) {
  auto cs = tab_rows::scan(x->db_id, "SYS_IDX_PARTIS", "INDEX_ID", x->index_id, false);
  if (!cs->begin()) return 0;
  while (cs->next())
    if (get_field_i4(cs.get(), "PARTI_NO") == p) return (uint32_t)get_field_i4(cs.get(), "GSTO_NOS");
  return 0;
}

// The store of a large-object column in partition p, as SYS_LOBS gives it.
uint32_t ext_lob_store(const Table *tab, int32_t col, int32_t p) {
  auto cs = tab_rows::scan(tab->db_id, "SYS_LOBS", "TABLE_ID", tab->obj_id, false);
  if (!cs->begin()) return 0;
  while (cs->next())
    if (get_field_i4(cs.get(), "COL_NO") == col && get_field_i4(cs.get(), "PARTI_NO") == p)
      return (uint32_t)get_field_i4(cs.get(), "LOB_GSTOS");
  return 0;
}

// A local index follows its table's new partition p (the table's arrays
// already grown): a list array of n + 1 slots with the new one opened,
// taken by the index and its row upkeep at once. Every reader of the lists
// holds the extension lock, which the caller holds in X mode; the old
// array stays in the index's memory.
void ext_index(Table *tab, Index *x, int32_t p, int32_t n) {
  uint32_t head = ext_idx_head(x, p);
  auto *a = (IdxParti *)mc_alloc0(x->mem, (uint32_t)(sizeof(IdxParti) * (size_t)(n + 1)));
  for (int32_t i = 0, j = 0; i <= n; ++i) {
    if (i == p) continue;
    a[i] = x->idx_partis[j++];
  }
  a[p].head_gsto_no = head;
  x->idx_partis = a;
  x->parti_num = n + 1;
  x->parti_names = tab->parti_names;
  x->parti_vals = tab->parti_vals;
  if (x->bt_idx != nullptr) {
    x->bt_idx->lists = a;
    x->bt_idx->list_num = n + 1;
  }
  if (head != 0) load_gstores(head);
  // A list that does not open leaves the index unusable, as at opening.
  if (head == 0 || !open_index_parti(x, p, head)) x->usable = 0;
}

}  // namespace

void on_extend_parti(Table *tab, int32_t p, int32_t old_num, const char *name, int64_t bound, uint32_t gsto) {
  if (tab->parti_num != old_num) {
    reg_sys_trace("on_extend_parti", "table %s old_part_num(%d) tab_part_num(%d) new_part_name(%s) from node(%d) failed",
                  tab->name ? tab->name : "", old_num, tab->parti_num, name, (int)my_node_id);
    return;
  }
  load_gstores(gsto);
  int32_t n = old_num;
  int32_t key_col = tab->parti_keys[0];
  int32_t type = tab->fields[key_col].type_id;
  // The bound Key from the literal's value, as the loader would build it.
  Key *k = key_alloc(tab->mem, tab->parti_key_num);
  k->count = tab->parti_key_num;
  k->ent[0].type_id = type;
  if (type == TID_DATE) {
    auto d = (int32_t)bound;
    mcSetData(tab->mem, &k->ent[0].val, &d, 4);
  } else {
    mcSetData(tab->mem, &k->ent[0].val, &bound, 8);
  }
  tab->gsto_nos = ext_grow<uint32_t>(tab, tab->gsto_nos, n, p, gsto);
  tab->parti_names = ext_grow<char *>(tab, tab->parti_names, n, p, mc_strdup(tab->mem, name));
  tab->parti_vals = ext_grow<void *>(tab, tab->parti_vals, n, p, k);
  if (tab->parti_row_nums != nullptr && tab->parti_row_nums != &tab->row_num)
    tab->parti_row_nums = ext_grow<int64_t>(tab, tab->parti_row_nums, n, p, 0);
  if (tab->insert_ctls != nullptr) tab->insert_ctls = ext_grow<InsertCtl *>(tab, tab->insert_ctls, n, p, nullptr);
  auto *on = (uint8_t *)mc_alloc0(tab->mem, (uint32_t)((n + 1 + 7) / 8));
  for (int32_t i = 0, j = 0; i <= n; ++i) {
    bool set = i == p ? true : (tab->parti_online == nullptr || (tab->parti_online[j / 8] & (1u << (j % 8))));
    if (i != p) ++j;
    if (set) on[i / 8] |= (uint8_t)(1u << (i % 8));
  }
  tab->parti_online = on;
  // Each large-object column's stores, one per partition (no sub-partitions
  // here: chk_ext_part refuses them).
  for (int32_t i = 0; i < tab->lob_num; ++i) {
    LobInfo &li = tab->lob_infos[i];
    uint32_t g = ext_lob_store(tab, li.col_no, p);
    if (g != 0) load_gstores(g);
    li.lob_gstos = ext_grow<uint32_t>(tab, li.lob_gstos, n, p, g);
  }
  tab->parti_num = n + 1;  // last: the arrays above are in place
  for (int32_t i = 0; i < tab->idx_num; ++i)
    if (ext_local(tab->indexes[i])) ext_index(tab, tab->indexes[i], p, n);
}

int32_t extend_table_parti(Table *tab, int32_t p, const Key *key) {
  int32_t type = key->ent[0].type_id;
  int64_t k = ext_val(&key->ent[0].val, type);
  int32_t pos = p < 0 ? tab->parti_num : p;
  int64_t b = ext_first_bound(tab, pos - 1);
  // Whole intervals from the partition before: the first one above k.
  do b = ext_step(tab, type, b);
  while (b <= k);
  // Month ends can make the steps drift: a bound that would reach the
  // next partition's is no gap, the row belongs there.
  if (pos < tab->parti_num && b >= ext_first_bound(tab, pos)) return -1;
  std::string name, val;
  ext_texts(type, b, name, val);
  uint32_t g = ext_catalog(tab, pos, name, val);
  int32_t old_num = tab->parti_num;
  on_extend_parti(tab, pos, old_num, name.c_str(), b, g);
  rmc_extend_parti(tab, pos, old_num, name.c_str(), val.c_str(), g);
  reg_sys_trace("EXT_PARTI", "table %s partition %s (%d) added, %d partitions", tab->name ? tab->name : "",
                name.c_str(), pos, tab->parti_num);
  return pos;
}

int32_t chk_ext_part(Table *tab, int32_t n, const Key *key) {
  if (n >= 0 && n <= tab->auto_parti_no) return n;
  if (key->count < 1 || var_is_null(&key->ent[0].val)) zm_raise(ERROR, ERR_PARTI_NOT_FOUND);
  int32_t t = key->ent[0].type_id;
  if (tab->subparti_type != PARTI_NONE || (t != TID_DATE && t != TID_DT)) zm_raise(ERROR, ERR_NO_SUPPORT);
  int64_t k = ext_val(&key->ent[0].val, t);
  // Within the automatic partition routing found: nothing to add.
  if (n >= 0 && ext_step(tab, t, k) >= ext_first_bound(tab, n)) return n;
  // Another partition is needed: the caller's S mode becomes X while it
  // is made, and S again before the row is routed once more.
  uint64_t lid = tab_parti_lock_id(tab->db_id, tab->obj_id);
  gunlock(lid, LOCK_S);
  try {
    if (glock(lid, LOCK_X, -1) == 0) zm_raise(ERROR, 900);
  } catch (ZMEx &) {
    glock(lid, LOCK_S, -1);  // the caller releases S on its way out
    throw;
  }
  int32_t found = -1;
  try {
    for (int round = 0; round < EXT_MAX_ROUNDS; ++round) {
      int32_t r = ext_route(tab, key);
      if (r >= 0 && r <= tab->auto_parti_no) {
        found = r;
        break;
      }
      if (r >= 0 && ext_step(tab, t, k) >= ext_first_bound(tab, r)) {
        found = r;
        break;
      }
      if (extend_table_parti(tab, r, key) < 0) {
        found = r;
        break;
      }
    }
  } catch (ZMEx &) {
    gunlock(lid, LOCK_X);
    glock(lid, LOCK_S, -1);
    throw;
  }
  gunlock(lid, LOCK_X);
  glock(lid, LOCK_S, -1);
  int32_t r = ext_route(tab, key);
  if (found < 0 || r < 0) zm_raise(ERROR, ERR_PARTI_NOT_FOUND);
  return r;
}
