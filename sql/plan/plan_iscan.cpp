// Index scan planning: a scan path with an index and key bounds becomes a
// B-tree range scan. Bounds are inclusive and the scan's filter keeps
// every condition, so a range only narrows what is read.
#include "sql/plan/plan_iscan.h"

#include <algorithm>

#include "base/err.h"
#include "base/setup.h"
#include "catalog/table/table.h"
#include "exec/expr/eval.h"
#include "exec/scan.h"
#include "exec/scan/bmp_idx_scan.h"
#include "exec/scan/bt_idx_scan.h"
#include "exec/scan/ft_idx_scan.h"
#include "exec/scan/bt_uni_scan.h"
#include "exec/scan/iot_scan.h"
#include "exec/scan/parti_keys.h"
#include "sql/analyze/analyze.h"
#include "sql/opt/bkey.h"
#include "sql/opt/path.h"
#include "sql/plan/plan_build.h"
#include "sql/plan/plan_int.h"
#include "sql/plan/plan_parti.h"
#include "sql/plan/plan_rtscan.h"

namespace {

constexpr int E_UNKNOWN_INDEX = 26;
constexpr NodeTag T_ExprAttrTag = (NodeTag)220;

// One range of `k` over kc key columns: the compiled bounds of its bound
// columns, open marks elsewhere.
void fill_range(MemCtx *ctx, const BKey *k, int kc, IKey *&lo, IKey *&hi) {
  lo = (IKey *)mc_alloc0(ctx, (uint32_t)(sizeof(IKey) + sizeof(Eval *) * (size_t)(kc + 1)));
  hi = (IKey *)mc_alloc0(ctx, (uint32_t)(sizeof(IKey) + sizeof(Eval *) * (size_t)(kc + 1)));
  lo->num = hi->num = kc;
  for (int i = 0; i < kc; ++i) {
    lo->vals()[i] = IKEY_BELOW;
    hi->vals()[i] = IKEY_ABOVE;
  }
  for (int i = 0; k && i < k->count && i < kc; ++i) {
    if (k->bounds[i].low) lo->vals()[i] = plan_expr(ctx, k->bounds[i].low);
    if (k->bounds[i].high) hi->vals()[i] = plan_expr(ctx, k->bounds[i].high);
  }
}

bool is_bkey(void *keys) { return keys && ((Node *)keys)->tag == T_BKey; }

// Whether key position i is one of the leading bound positions of keys.
bool bound_pos(void *keys, int i) { return is_bkey(keys) && i < ((BKey *)keys)->count; }

// The first key position holding column `e` of `rel` that the ranges do
// not already bound; -1 when none.
int eligible_pos(RTable *rel, Index *ix, void *keys, Expr *e) {
  if (!e || e->tag != T_ExprAttrTag) return -1;
  auto *a = (ExprAttr *)e;
  // A correlated outer column may carry the same column number.
  if (a->rel != (Relation *)rel || a->col_no < 0) return -1;
  for (int i = 0; i < ix->key_num; ++i) {
    if (ix->keys && ix->keys[i].expr) continue;
    int32_t col = ix->keys ? ix->keys[i].field_no : ix->key_cols[i];
    if (col == a->col_no && !bound_pos(keys, i)) return i;
  }
  return -1;
}

Expr *icol(Index *ix, int pos, Expr *col) {
  auto *n = (ExprIndexCol *)newNode(sizeof(ExprIndexCol), T_ExprIndexCol);
  n->type = col->type;
  n->prec = col->prec;
  n->name = col->name;
  n->key_num = (int16_t)ix->key_num;
  n->key_pos = (int16_t)pos;
  auto *a = (ExprAttr *)col;
  n->db_cs = a->db_cs;
  n->sess_cs = a->sess_cs;
  return n;
}

template <class T>
T *shallow_copy(const T *e) {
  auto *c = (T *)newNode(sizeof(T), e->tag);
  *c = *e;
  c->eval = nullptr;  // the copy reads index columns: never the original's code
  return c;
}

bool const_or_param(Expr *e) { return e && (e->tag == T_ExprConst || e->tag == T_ExprParam); }

// The lookups of a B-tree union scan: one key-range node per BKey of the
// list, each on its own index, with one slot per bound key column.
IdxKeyRange *plan_union_ranges(MemCtx *ctx, List *keys, int32_t &num) {
  num = length(keys);
  auto *lks = (IdxKeyRange *)mc_alloc0(ctx, (uint32_t)(sizeof(IdxKeyRange) * (size_t)(num + 1)));
  int32_t j = 0;
  for (List *c = keys; c; c = c->next, ++j) {
    auto *k = (BKey *)lfirst(c);
    if (!k || k->tag != T_BKey || !k->index || k->count < 1) zm_raise(ERROR, ERR_NO_SUPPORT);
    Index *kix = k->index;
    IdxKeyRange &r = lks[j];
    r.index_id = kix->index_id;
    r.index = kix;
    fill_range(ctx, k, kix->key_num, r.low, r.high);
    r.low->num = r.high->num = std::min(k->count, (int32_t)kix->key_num);
  }
  return lks;
}

}  // namespace

int plan_btree_scan_keys(MemCtx *ctx, Index *ix, void *keys, IKey ***lows, IKey ***highs) {
  int kc = ix->key_num;
  List *list = nullptr;
  if (keys && ((Node *)keys)->tag == T_KeyList) list = ((KeyList *)keys)->keys;
  int r = list ? length(list) : 1;
  *lows = (IKey **)mc_alloc0(ctx, (uint32_t)(sizeof(IKey *) * (size_t)(r + 1)));
  *highs = (IKey **)mc_alloc0(ctx, (uint32_t)(sizeof(IKey *) * (size_t)(r + 1)));
  if (!list) {
    fill_range(ctx, is_bkey(keys) ? (BKey *)keys : nullptr, kc, (*lows)[0], (*highs)[0]);
    return 1;
  }
  int j = 0;
  for (List *c = list; c; c = c->next, ++j) fill_range(ctx, (BKey *)lfirst(c), kc, (*lows)[j], (*highs)[j]);
  return r;
}

Expr *pick_idx_filter(Query *q, RTable *rel, Index *ix, void *keys, Expr *f) {
  if (!f) return nullptr;
  switch ((int)f->tag) {
    case T_ExprAnd: {
      auto *b = (ExprBool *)f;
      return plan_and_expr(pick_idx_filter(q, rel, ix, keys, b->left), pick_idx_filter(q, rel, ix, keys, b->right));
    }
    case T_ExprOp: {
      auto *o = (ExprOp *)f;
      if (!o->left || !o->right) return nullptr;
      int l = eligible_pos(rel, ix, keys, o->left), r = eligible_pos(rel, ix, keys, o->right);
      bool lcol = o->left->tag == T_ExprAttrTag, rcol = o->right->tag == T_ExprAttrTag;
      if (lcol && rcol) {
        if (l < 0 || r < 0) return nullptr;
        ExprOp *c = shallow_copy(o);
        c->left = icol(ix, l, o->left);
        c->right = icol(ix, r, o->right);
        return c;
      }
      if (lcol && const_or_param(o->right) && l >= 0) {
        ExprOp *c = shallow_copy(o);
        c->left = icol(ix, l, o->left);
        return c;
      }
      if (rcol && const_or_param(o->left) && r >= 0) {
        ExprOp *c = shallow_copy(o);
        c->right = icol(ix, r, o->right);
        return c;
      }
      return nullptr;
    }
    case T_ExprBetween: {
      auto *b = (ExprBetween *)f;
      int p = eligible_pos(rel, ix, keys, b->x);
      if (p < 0 || !b->low || !b->high || b->low->tag != T_ExprConst || b->high->tag != T_ExprConst) return nullptr;
      ExprBetween *c = shallow_copy(b);
      c->x = icol(ix, p, b->x);
      return c;
    }
    case T_ExprIn: {
      auto *in = (ExprIn *)f;
      int p = eligible_pos(rel, ix, keys, in->x);
      if (p < 0) return nullptr;
      ExprIn *c = shallow_copy(in);
      c->x = icol(ix, p, in->x);
      return c;
    }
    default: return nullptr;
  }
}

bool plan_keeps_index_order(Query *q, RTable *rel, Index *ix, void *keys) {
  if (!is_bkey(keys) || !q->order_by) return false;
  // Positions gathered per partition are not in one global order.
  if (ix->parti_type != 0 || ix->parti_num > 1 || ix->subparti_num > 1) return false;
  auto *k = (BKey *)keys;
  int m = length(q->order_by);
  int first = -1, i = 0;
  for (List *c = q->order_by; c; c = c->next, ++i) {
    auto *sc = (SortClause *)lfirst(c);
    Expr *e = sc->expr;
    // The index keeps NULLs above every value: ascending, NULLs last.
    if (!e || e->tag != T_ExprAttrTag || sc->dir != 1 || sc->nulls_first) return false;
    auto *a = (ExprAttr *)e;
    if (a->rel != (Relation *)rel) return false;
    if (i == 0) {
      for (int s = 0; s < ix->key_num && first < 0; ++s) {
        int32_t col = ix->keys ? ix->keys[s].field_no : ix->key_cols[s];
        if (ix->keys && ix->keys[s].expr) break;
        if (col == a->col_no) first = s;
        else if (!(s < k->count && k->bounds[s].low && k->bounds[s].low == k->bounds[s].high)) break;
      }
      if (first < 0 || first + m > ix->key_num) return false;
    }
    int pos = first + i;
    int32_t col = ix->keys ? ix->keys[pos].field_no : ix->key_cols[pos];
    if ((ix->keys && (ix->keys[pos].expr || ix->keys[pos].is_desc)) || col != a->col_no) return false;
  }
  return true;
}

namespace {

// Method 4: lookups through several indexes of a heap table, one row once.
Scan *plan_union_scan(MemCtx *ctx, Query *q, ScanPath *p, uint16_t &step, uint8_t input) {
  RTable *rel = p->rel;
  CataTable *t = rel->table;
  if (t->org != ORG_HEAP || !t->handle) zm_raise(ERROR, ERR_NO_SUPPORT);
  IdxScanCols c = plan_idx_scan_cols(ctx, q, p);
  int32_t lk_num = 0;
  IdxKeyRange *lks = plan_union_ranges(ctx, (List *)p->keys, lk_num);
  if (lk_num < 1) zm_raise(ERROR, ERR_NO_SUPPORT);
  uint16_t s = ++step;
  auto *scan = new (ctx)
      BtUniScan(ctx, (Table *)t->handle, c.tgts, c.n, lks, lk_num, c.flt, nullptr, rel->is_target != 0, s, input);
  plan_idx_scan_done(ctx, scan, rel, c, p->filter);
  scan->path = p;
  return scan;
}

// Method 2: the rows a search pattern matches through a full-text index;
// the CONTAINS conjunct leaves the filter, the index answers it.
Scan *plan_ft_scan(MemCtx *ctx, Query *q, ScanPath *p, uint16_t &step, uint8_t input) {
  RTable *rel = p->rel;
  CataTable *t = rel->table;
  auto *ix = (Index *)p->index;
  if (!ix || t->org != ORG_HEAP || !p->keys) zm_raise(ERROR, ERR_NO_SUPPORT);
  PartiRanges pr = plan_index_parti_ranges(ctx, rel, p->filter, ix);
  PartiRanges spr = plan_index_subparti_ranges(ctx, rel, p->filter, ix);
  Expr *rest = nullptr;
  if (!split_ft_expr(ix, p->filter, &rest, rel, (Expr *)p->keys)) zm_raise(ERROR, ERR_NO_SUPPORT);
  p->filter = rest;
  IdxScanCols c = plan_idx_scan_cols(ctx, q, p);
  Eval *patt = plan_expr(ctx, (Expr *)p->keys);
  uint16_t s = ++step;
  auto *scan = new (ctx) FtIdxScan(ctx, ix, c.tgts, c.n, pr.lows, pr.highs, pr.num, spr.lows, spr.highs, spr.num,
                                   patt, c.flt, nullptr, rel->is_target != 0, s, input);
  plan_idx_scan_done(ctx, scan, rel, c, p->filter);
  scan->path = p;
  return scan;
}

// Method 3: a condition tree over the table's bitmap indexes.
Scan *plan_bmp_scan(MemCtx *ctx, Query *q, ScanPath *p, uint16_t &step, uint8_t input) {
  RTable *rel = p->rel;
  CataTable *t = rel->table;
  if (t->org != ORG_HEAP || !t->handle) zm_raise(ERROR, ERR_NO_SUPPORT);
  BmpCond *set = plan_bmp_scan_set(ctx, p->keys);
  PartiRanges pr = plan_parti_ranges(ctx, p->parti_restr);
  PartiRanges spr = plan_parti_ranges(ctx, p->subparti_restr);
  IdxScanCols c = plan_idx_scan_cols(ctx, q, p);
  uint16_t s = ++step;
  auto *scan = new (ctx) BmpIdxScan(ctx, (Table *)t->handle, c.tgts, c.n, pr.lows, pr.highs, pr.num, spr.lows,
                                    spr.highs, spr.num, set, c.flt, nullptr, rel->is_target != 0, false, s, input);
  plan_idx_scan_done(ctx, scan, rel, c, p->filter);
  scan->path = p;
  return scan;
}

}  // namespace

BmpCond *plan_bmp_scan_set(MemCtx *ctx, void *keys) {
  if (!keys) zm_raise(ERROR, ERR_NO_SUPPORT);
  if (((Node *)keys)->tag == T_BKey) {
    auto *k = (BKey *)keys;
    Index *ix = k->index;
    if (!ix || k->count < 1) zm_raise(ERROR, ERR_NO_SUPPORT);
    auto *r = (BmpKeyRange *)mc_alloc0(ctx, sizeof(BmpKeyRange));
    r->tag = T_BmpKeyRange;
    r->index_id = ix->index_id;
    r->index = ix;
    fill_range(ctx, k, ix->key_num, r->low, r->high);
    r->low->num = r->high->num = std::min(k->count, (int32_t)ix->key_num);
    return r;
  }
  if (((Node *)keys)->tag != T_KeyList) zm_raise(ERROR, ERR_NO_SUPPORT);
  auto *kl = (KeyList *)keys;
  auto *set = (BmpKeySet *)mc_alloc0(ctx, sizeof(BmpKeySet));
  set->tag = T_BmpKeySet;
  if (kl->keys) {
    set->child_num = length(kl->keys);
    set->children = (BmpCond **)mc_alloc0(ctx, (uint32_t)(sizeof(BmpCond *) * (size_t)(set->child_num + 1)));
    int i = 0;
    for (List *c = kl->keys; c; c = c->next) set->children[i++] = plan_bmp_scan_set(ctx, lfirst(c));
    return set;
  }
  set->op = kl->op;
  set->left = plan_bmp_scan_set(ctx, kl->left);
  set->right = plan_bmp_scan_set(ctx, kl->right);
  return set;
}

Scan *plan_index_scan(MemCtx *ctx, Query *q, ScanPath *p, uint16_t &step, uint8_t input) {
  RTable *rel = p->rel;
  CataTable *t = rel->table;
  auto *ix = (Index *)p->index;
  switch (p->method) {
    case SCAN_PLAIN: break;
    case SCAN_BT_UNION: return plan_union_scan(ctx, q, p, step, input);
    case SCAN_RTREE: return plan_rtree_scan(ctx, q, p, step, input);
    case SCAN_FULLTEXT: return plan_ft_scan(ctx, q, p, step, input);
    case SCAN_BITMAP: return plan_bmp_scan(ctx, q, p, step, input);
    default: zm_raise(ERROR, E_UNKNOWN_INDEX, ix ? ix->index_type : -1); return nullptr;
  }
  if (!ix || (t->org != ORG_HEAP && t->org != ORG_IOT)) zm_raise(ERROR, ERR_NO_SUPPORT);
  // The index partitions the filter lets through, from the whole filter
  // before it is split: by its table's keys for a local index, by its own
  // scheme's for a global one.
  PartiRanges pr = plan_index_parti_ranges(ctx, rel, p->filter, ix);
  IdxScanCols c = plan_idx_scan_cols(ctx, q, p);
  IKey **lows = nullptr, **highs = nullptr;
  int r = plan_btree_scan_keys(ctx, ix, p->keys, &lows, &highs);
  if (t->org == ORG_IOT) {
    // The rows are the key's leaves: the ranges bound the walk and the
    // filter, which keeps every condition, is tested on each row.
    if (r < 1 || rel->clip) zm_raise(ERROR, ERR_NO_SUPPORT);
    PartiRanges spr = plan_index_subparti_ranges(ctx, rel, p->filter, ix);
    uint16_t s = ++step;
    auto *scan = new (ctx) IotIdxScan((Table *)t->handle, c.tgts, c.n, pr.lows, pr.highs, pr.num, spr.lows, spr.highs,
                                      spr.num, lows, highs, r, c.flt, nullptr, rel->is_target != 0, s, input);
    plan_idx_scan_done(ctx, scan, rel, c, p->filter);
    scan->path = p;
    return scan;
  }
  // A first range open on both sides reads nothing until probe keys come:
  // a plain scan without bounds would answer nothing. A path without keys
  // is an index link's probed scan, which reads only the link's probe keys.
  if (r < 1 || (p->keys && lows[0]->vals()[0] == IKEY_BELOW && highs[0]->vals()[0] == IKEY_ABOVE))
    zm_raise(ERROR, ERR_NO_SUPPORT);
  Eval *xf = plan_expr(ctx, pick_idx_filter(q, rel, ix, p->keys, c.rest));
  uint16_t s = ++step;
  auto *scan = new (ctx) BtIdxScan(ctx, ix, c.tgts, c.n, pr.lows, pr.highs, pr.num, nullptr, nullptr, 0, lows, highs,
                                   r, xf, c.flt, nullptr, rel->is_target != 0, false, s, input);
  if (use_index_order.load(std::memory_order_relaxed))
    scan->keep_order = plan_keeps_index_order(q, rel, ix, p->keys) ? 1 : 0;
  ++step;
  plan_idx_scan_done(ctx, scan, rel, c, p->filter);
  scan->path = p;
  return scan;
}

IdxScanCols plan_idx_scan_cols(MemCtx *ctx, Query *q, ScanPath *p) {
  IdxScanCols c;
  c.rest = p->filter;
  c.local = split_filter(q, p->rel, c.rest);
  c.flt = plan_expr(ctx, c.rest);
  for (List *l = p->out_cols; l; l = l->next) c.cols = lappend(c.cols, lfirst(l));
  if (c.local) traver_expr(c.local, pick_fields, p->rel, &c.cols);
  c.tgts = plan_expr_list(ctx, c.cols, &c.n);
  return c;
}

void plan_idx_scan_done(MemCtx *ctx, TabScan *scan, RTable *rel, const IdxScanCols &c, Expr *&path_filter) {
  plan_rebind(ctx, scan, c.cols);
  rel->scan = scan;
  scan->local_filter = plan_expr(ctx, c.local);
  path_filter = plan_and_expr(c.rest, c.local);
}
