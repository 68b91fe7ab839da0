// Per-row checks of the constraints (cons_check.h).
#include "catalog/cons/cons_check.h"

#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "base/thd.h"
#include "catalog/cons/cons.h"
#include "catalog/cons/cons_expr_if.h"
#include "catalog/cons/cons_fk_act.h"
#include "catalog/cons/cons_load.h"
#include "catalog/table/iot_key_check.h"
#include "catalog/table/table.h"
#include "storage/btree/bt_idx.h"
#include "storage/btree/tab_row.h"
#include "storage/heap/row_compress.h"
#include "storage/heap/row_image.h"
#include "storage/iot/iot.h"
#include "storage/sto_thd.h"
#include "storage/trans_ctl.h"
#include "storage/txn/trans_life.h"
#include "types/conv_matrix.h"
#include "types/ttype.h"

namespace {

const char *cons_name(const Constraint *c) { return c->name ? c->name : ""; }

ZMVar *cell(Record *r, int c) { return var_deref(&r->vals[c]); }

// An index-organised table's key index: its rows are the table's, found
// through its piece lists rather than a B-tree of row positions.
bool iot_key_index(int32_t table_type, const Index *x) {
  return table_type == TAB_IOT && x != nullptr && x->bt_idx == nullptr;
}

bool same_val(const TType *t, ZMVar *a, ZMVar *b) {
  if (var_is_null(a) || var_is_null(b)) return var_is_null(a) && var_is_null(b);
  return t->cmp_func(var_ptr(a), (int)var_len(a), var_ptr(b), (int)var_len(b)) == 0;
}

}  // namespace

bool cons_col_changed(Table *tab, Record *before, Record *rec, int c) {
  if (!(rec->vals[c].cap & CF_CHANGED)) return false;
  ZMVar *nv = cell(rec, c);
  const TType *t = tab->fields[c].type;
  if (var_is_null(nv) || t == nullptr || t->cmp_func == nullptr) return false;
  if (before == nullptr || c >= before->col_num) return true;
  ZMVar *ov = cell(before, c);
  return var_is_null(ov) || !same_val(t, nv, ov);
}

namespace {

void check_val(CheckCons *k, Table *tab, Record *before, Record *rec, char mode) {
  if (mode == 'u') {
    bool any = false;
    for (int32_t i = 0; i < k->col_num && !any; ++i) any = (rec->vals[k->cols[i]].cap & CF_CHANGED) != 0;
    if (!any) return;
  }
  (void)before;
  if (cons_expr_if().eval_cond(k->eval, tab, rec) != 1) zm_raise(ERROR, 366);
}

void check_ukey(UkeyCons *k, Table *tab, Record *before, Record *rec, char mode) {
  // Without the pre-check the unique index refuses a duplicate key itself
  // when the key is stored.
  if (check_unique_mode.load(std::memory_order_relaxed) != 2) return;
  if (mode == 'u') {
    bool any = false;
    for (int32_t i = 0; i < k->key_num && !any; ++i) any = cons_col_changed(tab, before, rec, k->keys[i]);
    if (!any) return;
  } else if (mode != 'i') {
    return;
  }
  // The new row is not stored yet: any live row of the key is another's.
  if (iot_key_index(k->table_type, k->index)) {
    if (iot_check_unique(k->index, rec, k->keys, k->key_num, 0) != 0) zm_raise(ERROR, ERR_DUP_VAL_ON_INDEX);
    return;
  }
  if (k->table_type != TAB_HEAP || k->index->bt_idx == nullptr) return;
  if (btidx_check_unique(k->index->bt_idx, rec, -1) != 0) zm_raise(ERROR, ERR_DUP_VAL_ON_INDEX);
}

// A child key's values as a parent index key, each converted to the
// parent column's type where the two differ: `cells` in key order, and
// as key entries of the parent B-tree's types when it has one.
struct ParentKey {
  std::vector<KeyEntry> ents;
  std::vector<ZMVar> cells, owned;
  ParentKey(Table *child, Table *parent, const FkTarget *t, int32_t n, Record *rec)
      : ents((size_t)n), cells((size_t)n, ZMVar{}), owned((size_t)n, ZMVar{}) {
    const BtIdx *bt = t->index->bt_idx;
    for (int32_t j = 0; j < n; ++j) {
      ZMVar &c = cells[(size_t)j];
      ZMVar *v = cell(rec, t->cols[j]);
      const FieldInfo &cf = child->fields[t->cols[j]];
      const FieldInfo &pf = parent->fields[t->ref_cols[j]];
      if (cf.type_id == pf.type_id) {
        c = *v;
        c.cap = 0;
        c.buf = nullptr;
      } else {
        ZMVar src = *v;
        src.cap = 0;
        src.buf = nullptr;
        if (!convert_data(&src, cf.type_id, &owned[(size_t)j], pf.type_id, pf.scale)) zm_raise(ERROR, ERR_FK);
        c = owned[(size_t)j];
        c.cap &= ~CF_OWNS_OBJECT;
      }
      KeyEntry &e = ents[(size_t)j];
      e.type_id = bt ? bt->types[j] : 0;
      e.bound = 0;
      e.val = c;
    }
  }
  ~ParentKey() {
    for (ZMVar &v : owned) var_release(&v);
  }
  ParentKey(const ParentKey &) = delete;
  ParentKey &operator=(const ParentKey &) = delete;
};

// Live parent rows of the child's key in an index-organised parent.
int iot_parent_rows(Table *tab, Table *parent, const FkTarget *t, int32_t n, Record *rec, char match) {
  ParentKey key(tab, parent, t, n, rec);
  std::vector<int32_t> cols((size_t)n);
  for (int32_t j = 0; j < n; ++j) cols[(size_t)j] = j;
  Record keyrec{(uint16_t)n, key.cells.data()};
  return iot_check_fkey(t->index, &keyrec, cols.data(), n, (uint8_t)match);
}

// True when the row passes, false for a parent of an unknown storage kind.
bool check_fkey(CheckFKey *k, Table *tab, Record *before, Record *rec, char mode) {
  if (mode == 'd') return true;
  int32_t n = k->col_num;
  if (n > 0) {
    bool full = k->match == 'F' || k->match == 'A';
    int nulls = 0;
    for (int32_t i = 0; i < n; ++i) nulls += var_is_null(cell(rec, k->cols[i])) ? 1 : 0;
    if (full && nulls > 0 && nulls < n) zm_raise(ERROR, ERR_FK);
    if (nulls > 0) return true;
  }
  FkTarget *t = k->target.load(std::memory_order_acquire);
  if (t == nullptr) {
    bool ok = false;
    try {
      ok = load_check_fkey(tab, k);
    } catch (ZMEx1 &) {
      clear_error();
    }
    if (!ok) zm_raise(ERROR, 977, cons_name(k));
    t = k->target.load(std::memory_order_acquire);
  }
  Table *parent = t->index->table;
  if (parent == tab) {
    bool self = true;
    for (int32_t i = 0; i < n && self; ++i) {
      const TType *ty = tab->fields[t->cols[i]].type;
      self = ty && ty->cmp_func && tab->fields[t->cols[i]].type_id == tab->fields[t->ref_cols[i]].type_id &&
             same_val(ty, cell(rec, t->cols[i]), cell(rec, t->ref_cols[i]));
    }
    if (self) return true;
  }
  if (mode == 'u') {
    bool any = false;
    for (int32_t i = 0; i < n && !any; ++i) any = cons_col_changed(tab, before, rec, t->cols[i]);
    if (!any) return true;
  }
  if (iot_key_index(t->ref_type, t->index)) {
    if (iot_parent_rows(tab, parent, t, n, rec, k->match) == 0) zm_raise(ERROR, ERR_FK);
    return true;
  }
  if (t->ref_type != TAB_HEAP) return false;
  if (t->index->bt_idx == nullptr) zm_raise(ERROR, 977, cons_name(k));
  ParentKey key(tab, parent, t, n, rec);
  Key pk{n, key.ents.data()};
  if (btidx_check_fkey(t->index->bt_idx, &pk) == 0) zm_raise(ERROR, ERR_FK);
  return true;
}

void check_row(Table *tab, Record *before, Record *rec, char mode) {
  const ConsList *l = cons_list(tab);
  for (int32_t i = 0; l != nullptr && i < l->n; ++i) {
    Constraint *c = l->items[i];
    if (!c->enabled) continue;
    if (c->deferred || c->kind == CONS_FKEY) continue;
    if (!c->valid) zm_raise(ERROR, ERR_CONS_VALID, cons_name(c));
    switch (c->kind) {
      case CONS_UKEY:
        // Left to the statement's end (cons_after_update).
        if (mode == 'u' && delay_check_unique.load(std::memory_order_relaxed)) break;
        check_ukey((UkeyCons *)c, tab, before, rec, mode);
        break;
      case CONS_CHECK_FKEY:
        if (!check_fkey((CheckFKey *)c, tab, before, rec, mode)) zm_raise(ERROR, ERR_CONSTRAINT);
        break;
      case CONS_CHECK:
        check_val((CheckCons *)c, tab, before, rec, mode);
        break;
      default:
        zm_raise(ERROR, ERR_CONSTRAINT);
    }
  }
}

// An update a foreign-key action makes: a changed column keeps its NOT
// NULL, the conditions that read a changed column still hold, and the
// row's immediate foreign keys over a changed column find their parents
// (a defaulted key too), except the key whose cascade or SET NULL this is.
void check_changed_conditions(Table *tab, Record *before, Record *rec) {
  check_update_not_null(tab, rec);
  const ConsList *l = cons_list(tab);
  for (int32_t i = 0; l != nullptr && i < l->n; ++i) {
    Constraint *c = l->items[i];
    if (!c->enabled || (c->kind != CONS_CHECK && c->kind != CONS_CHECK_FKEY)) continue;
    if (c->kind == CONS_CHECK_FKEY) {
      auto *k = (CheckFKey *)c;
      if (c->deferred || fk_action_sets_key(tab, k)) continue;
      if (!check_fkey(k, tab, before, rec, 'u')) zm_raise(ERROR, ERR_CONSTRAINT);
      continue;
    }
    if (!c->valid) zm_raise(ERROR, ERR_CONS_VALID, cons_name(c));
    check_val((CheckCons *)c, tab, before, rec, 'u');
  }
}

void act_on_parent_side(Table *tab, Record *before, Record *rec, char mode) {
  const ConsList *l = cons_list(tab);
  for (int32_t i = 0; l != nullptr && i < l->n; ++i) {
    Constraint *c = l->items[i];
    if (c->enabled && c->kind == CONS_FKEY) on_fk_chged((FkeyCons *)c, tab, rec, before, mode);
  }
}

// A deferred check of one changed row, run when its transaction commits.
struct DelayCons {
  Constraint *cons;
  Table *tab;
  ROWID rowid;
};

// The stored row's current image as a record whose cells point into
// `img` (or into `plain`, its decompressed form), and its serialised row;
// false when it is gone. An index-organised row is re-found by its record
// id, the version this transaction sees.
bool load_current_row(const Table *tab, const ROWID &rowid, ZMVar *img, ZMVar *plain, std::vector<ZMVar> &vals,
                      const uint8_t **srow) {
  const uint8_t *s;
  if (tab->table_type == TAB_IOT) {
    IotTab any{};
    load_iot_vi_row(&any, rowid, img);
    if (var_is_null(img) || iot_row_deleted((const uint8_t *)var_ptr(img))) return false;
    s = (const uint8_t *)var_ptr(img) + BROW_HEAD_LEN;
  } else {
    TabRows tr{};
    tr.kind = ROWS_HEAP;
    load_table_ai_row(&tr, rowid, img);
    if (var_is_null(img)) return false;
    s = (const uint8_t *)var_ptr(img) + ROW_HEAD_LEN;
    if (s[0] & ROW_DELETED) return false;
    if (s[0] & SR_COMPRESSED) {
      row_decompress((Row *)var_ptr(img), plain);
      s = (const uint8_t *)var_ptr(plain);
    }
  }
  *srow = s;
  int n = tab->field_num;
  vals.assign((size_t)n, ZMVar{});
  int have = srow_col_num(s);
  for (int i = 0; i < n && i < have; ++i) {
    const uint8_t *d;
    int len;
    if (srow_field(s, i, &d, &len)) var_point_bytes(&vals[(size_t)i], d, (uint32_t)len);
  }
  return true;
}

struct CellsOut {
  ZMVar img{}, plain{};
  ~CellsOut() {
    var_release(&img);
    var_release(&plain);
  }
};

void delay_chk_cons(void *block, bool) {
  auto *b = (DelayCons *)block;
  Table *tab = b->tab;
  CellsOut out;
  std::vector<ZMVar> vals;
  const uint8_t *srow = nullptr;
  if (!load_current_row(tab, b->rowid, &out.img, &out.plain, vals, &srow)) return;
  Record rec{(uint16_t)tab->field_num, vals.data()};
  Constraint *c = b->cons;
  if (c->kind == CONS_UKEY) {
    // The row itself is stored, so it counts.
    auto *k = (UkeyCons *)c;
    if (iot_key_index(k->table_type, k->index)) {
      if (iot_check_unique(k->index, (const SRow *)srow, k->keys, k->key_num, 0) > 1)
        zm_raise(ERROR, ERR_DUP_VAL_ON_INDEX);
    } else if (k->table_type == TAB_HEAP && k->index->bt_idx != nullptr &&
               btidx_check_unique(k->index->bt_idx, &rec, b->rowid.pos) != 0) {
      zm_raise(ERROR, ERR_DUP_VAL_ON_INDEX);
    }
  } else if (c->kind == CONS_CHECK_FKEY) {
    if (!check_fkey((CheckFKey *)c, tab, nullptr, &rec, 'i')) zm_raise(ERROR, ERR_CONSTRAINT);
  }
}

// At commit (`at_commit`) or at the statement's successful end.
void reg_delay_cons(Constraint *c, Table *tab, const ROWID &rowid, bool at_commit = true) {
  TransCtl *t = sto_thd(curr_thd)->curr_trans;
  DelayCons *b;
  {
    MutexLock g(trans_op_mutex(t));
    b = (DelayCons *)mc_alloc(&t->mem, sizeof(DelayCons));
  }
  b->cons = c;
  b->tab = tab;
  b->rowid = rowid;
  // Unlike a plain commit callback, a refusal here fails the commit.
  if (at_commit)
    on_trans_precommit(delay_chk_cons, b);
  else
    on_cmd_ok(delay_chk_cons, b);
}

}  // namespace

void cons_after_insert(Table *tab, const ROWID &rowid) {
  const ConsList *l = cons_list(tab);
  for (int32_t i = 0; l != nullptr && i < l->n; ++i) {
    Constraint *c = l->items[i];
    if (c->enabled && c->deferred) reg_delay_cons(c, tab, rowid);
  }
}

void cons_after_update(Table *tab, Record *before, Record *rec, const ROWID &rowid) {
  const ConsList *l = cons_list(tab);
  const bool delay = delay_check_unique.load(std::memory_order_relaxed) != 0;
  for (int32_t i = 0; l != nullptr && i < l->n; ++i) {
    Constraint *c = l->items[i];
    if (!c->enabled) continue;
    if (c->kind != CONS_UKEY) {
      if (c->deferred) reg_delay_cons(c, tab, rowid);
      continue;
    }
    if (!c->deferred && !(delay && c->valid)) continue;
    auto *k = (UkeyCons *)c;
    bool any = false;
    for (int32_t j = 0; j < k->key_num && !any; ++j) any = cons_col_changed(tab, before, rec, k->keys[j]);
    if (any) reg_delay_cons(c, tab, rowid, c->deferred != 0);
  }
}

void check_update_not_null(Table *tab, Record *rec) {
  if (tab->transferring) return;
  for (int c = 0; c < rec->col_num && c < tab->field_num; ++c) {
    const FieldInfo &f = tab->fields[c];
    if ((rec->vals[c].cap & CF_CHANGED) && (f.not_null || f.is_serial) && !f.deleted && var_is_null(cell(rec, c)))
      zm_raise(ERROR, ERR_NULL_VAL, f.name ? f.name : "");
  }
}

void cons_check_stored_row(Table *tab, Constraint *c, Record *rec, int64_t pos) {
  switch (c->kind) {
    case CONS_UKEY: {
      auto *k = (UkeyCons *)c;
      // The stored row counts itself.
      if (iot_key_index(k->table_type, k->index)) {
        if (iot_check_unique(k->index, rec, k->keys, k->key_num, 0) > 1) zm_raise(ERROR, ERR_DUP_VAL_ON_INDEX);
        break;
      }
      if (k->table_type != TAB_HEAP || k->index == nullptr || k->index->bt_idx == nullptr)
        zm_raise(ERROR, ERR_NO_SUPPORT);
      if (btidx_stored_key_taken(k->index->bt_idx, rec, pos)) zm_raise(ERROR, ERR_DUP_VAL_ON_INDEX);
      break;
    }
    case CONS_CHECK_FKEY:
      if (!check_fkey((CheckFKey *)c, tab, nullptr, rec, 'i')) zm_raise(ERROR, ERR_CONSTRAINT);
      break;
    case CONS_CHECK:
      if (!c->valid) zm_raise(ERROR, ERR_CONS_VALID, cons_name(c));
      check_val((CheckCons *)c, tab, nullptr, rec, 'i');
      break;
    default:
      break;
  }
}

void cons_check_insert(Table *tab, Record *rec) {
  if (cons_list(tab) == nullptr) return;
  check_row(tab, nullptr, rec, 'i');
}

void cons_check_update(Table *tab, Record *before, Record *rec, bool check) {
  if (cons_list(tab) == nullptr) return;
  if (check)
    check_row(tab, before, rec, 'u');
  else
    check_changed_conditions(tab, before, rec);
  act_on_parent_side(tab, before, rec, 'u');
}

void cons_after_delete(Table *tab, Record *before) {
  if (cons_list(tab) == nullptr) return;
  act_on_parent_side(tab, before, nullptr, 'd');
}
