// bt_key: IKey bounds to storage Keys for one run.
#include "exec/scan/bt_key.h"

#include <algorithm>
#include <cstring>

#include "base/err.h"
#include "base/thd.h"
#include "catalog/table/table.h"
#include "exec/expr/compute_expr.h"
#include "exec/expr/eval.h"
#include "exec/scan/parti_keys.h"
#include "storage/btree/bt_idx.h"
#include "storage/btree/bt_search.h"
#include "storage/btree/btlet.h"
#include "text/charset.h"
#include "types/conv_matrix.h"
#include "types/registry.h"
#include "types/ttype.h"
#include "types/var_strconv.h"

namespace {

// The precision word of the table column behind key column i (0 for an
// expression column).
int32_t key_word(const Index *ix, const Table *tab, int i) {
  int32_t col = ix->keys ? ix->keys[i].field_no : ix->key_cols[i];
  if (ix->keys && ix->keys[i].expr) return 0;
  return tab && col >= 0 && col < tab->field_num ? tab->fields[col].scale : 0;
}

bool same_value(int32_t tid, const ZMVar *a, const ZMVar *b) {
  if (var_is_null(a) || var_is_null(b)) return var_is_null(a) && var_is_null(b);
  TType *t = get_type_by_id(tid);
  if (!t || !t->cmp_func) return false;
  return t->cmp_func(var_ptr(a), (int)var_len(a), var_ptr(b), (int)var_len(b)) == 0;
}

// Entry i of one side of a range: the open mark, or the value converted
// to the key's type (an inexact one leaves the side open).
void eval_entry(Eval *e, KeyEntry &out, bool low, int32_t tid, int32_t word, char *frame) {
  memset(&out, 0, sizeof out);
  if (e == IKEY_BELOW || e == IKEY_ABOVE) {
    out.bound = e == IKEY_ABOVE ? 1 : -1;
    return;
  }
  compute_expr(e, &out.val, frame);
  if (!to_key_type(&out.val, e->type, tid, word)) {
    var_release(&out.val);
    memset(&out.val, 0, sizeof out.val);
    out.bound = low ? -1 : 1;
  }
}

}  // namespace

bool to_key_type(ZMVar *v, int32_t sid, int32_t tid, int32_t word) {
  if (sid == tid || var_is_null(v)) return true;
  ZMVar conv{}, back{};
  bool ok = false;
  try {
    ZMVar src{};
    var_copy(&src, v);
    ok = convert_data(&src, sid, &conv, tid, word) == 1;
    var_release(&src);
    if (ok) {
      ZMVar c2{};
      var_copy(&c2, &conv);
      ok = convert_data(&c2, tid, &back, sid, 0) == 1 && same_value(sid, v, &back);
      var_release(&c2);
    }
  } catch (ZMEx &) {
    clear_error();
    ok = false;
  }
  var_release(&back);
  if (!ok) {
    var_release(&conv);
    return false;
  }
  var_release(v);
  var_move(v, &conv);
  return true;
}

// The storage type byte of key column i: type id, bit 7 descending.
uint8_t bt_key_type_byte(const Index *ix, int i) {
  if (ix->bt_idx) return ix->bt_idx->types[i];
  const IdxKey *k = ix->keys ? &ix->keys[i] : nullptr;
  auto t = (uint8_t)((k ? k->type_id : ix->key_types[i]) & 0x7F);
  return k && k->is_desc ? (uint8_t)(t | BT_DESC_FLAG) : t;
}

void bt_release_key(Key &k) {
  if (!k.ent) return;
  for (int i = 0; i < k.count; ++i)
    if (!k.ent[i].bound) var_release(&k.ent[i].val);
  mc_free(mc_owner(k.ent), k.ent);
  k.ent = nullptr;
  k.count = 0;
}

void bt_release_ranges(Key *&lows, Key *&highs, int32_t n) {
  for (int32_t r = 0; r < n; ++r) {
    if (lows) bt_release_key(lows[r]);
    if (highs) bt_release_key(highs[r]);
  }
  if (lows) mc_free(mc_owner(lows), lows);
  if (highs) mc_free(mc_owner(highs), highs);
  lows = highs = nullptr;
}


void bt_eval_range(Index *ix, Table *tab, IKey *lo, IKey *hi, Key &klo, Key &khi, const CharSet *from, char *frame) {
  int kc = ix->key_num;
  MemCtx *mem = curr_mem();
  int n = std::min(std::min(lo->num, hi->num), kc);
  klo.ent = (KeyEntry *)mc_alloc0(mem, (uint32_t)(sizeof(KeyEntry) * (size_t)(kc + 1)));
  khi.ent = (KeyEntry *)mc_alloc0(mem, (uint32_t)(sizeof(KeyEntry) * (size_t)(kc + 1)));
  klo.count = khi.count = n;
  const CharSet *to = from && tab ? charset_by_index(tab->charset_id) : nullptr;
  if (to == from) to = nullptr;
  for (int i = 0; i < n; ++i) {
    uint8_t tb = bt_key_type_byte(ix, i);
    int32_t tid = tb & 0x7F, word = key_word(ix, tab, i);
    KeyEntry &le = klo.ent[i], &he = khi.ent[i];
    eval_entry(lo->vals()[i], le, true, tid, word, frame);
    eval_entry(hi->vals()[i], he, false, tid, word, frame);
    // The piece's order runs from the high value down on a descending
    // column: its first key is the range's high side.
    if (tb & BT_DESC_FLAG) {
      std::swap(le, he);
      le.bound = -le.bound;
      he.bound = -he.bound;
    }
    bool open = le.bound < 0 && he.bound > 0;
    le.type_id = he.type_id = open ? 0 : tb;
    if (!to || tid != TID_CHAR) continue;
    for (KeyEntry *e : {&le, &he}) {
      if (e->bound || var_is_null(&e->val)) continue;
      ZMVar c{};
      strconv(from, to, var_ptr(&e->val), (int)var_len(&e->val), &c);
      var_release(&e->val);
      var_move(&e->val, &c);
    }
  }
}
