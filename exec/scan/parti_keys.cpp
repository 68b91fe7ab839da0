// Partition-key ranges: bounds evaluated per run, merged ascending.
#include "exec/scan/parti_keys.h"

#include <cstring>

#include "base/err.h"
#include "exec/expr/compute_expr.h"
#include "exec/expr/eval.h"
#include "exec/scan.h"
#include "types/ttype.h"

// Turns a scan's lists of partition bounds into sorted, disjoint ranges for one run.
// init_parti_keys() passes the partition and sub-partition lists separately to the merge, which
// evaluates both bounds of each range, places it by its low key and lets it absorb its neighbours.
// The ordering decisions go through parti_key_cmp(), so a change there alters the merge as well.
IKey *make_ikey(MemCtx *mem, int32_t n, Eval *const *vals) {
  IKey *k = (IKey *)mc_alloc0(mem, (uint32_t)(sizeof(IKey) + sizeof(Eval *) * (size_t)n));
  k->num = n;
  for (int32_t i = 0; i < n; ++i) k->vals()[i] = vals[i];
  return k;
}

// Only the left key's count is walked, so (5) against (5, 7) gives 0. The left flag is tested
// first, so two bounds above every value compare as 1, not 0.
int parti_key_cmp(const Key &a, const Key &b) {
  for (int32_t i = 0; i < a.count; ++i) {
    const KeyEntry &x = a.ent[i], &y = b.ent[i];
    if (x.bound != 0) return x.bound;
    if (y.bound != 0) return -y.bound;
    bool xn = var_is_null(&x.val), yn = var_is_null(&y.val);
    if (xn || yn) {
      if (xn && yn) continue;
      return xn ? -1 : 1;
    }
    TType *t = get_type_by_id(x.type_id);
    if (!t || !t->cmp_func) zm_raise(ERROR, ERR_NO_SUPPORT);
    int c = t->cmp_func(var_ptr(&x.val), (int)var_len(&x.val), var_ptr(&y.val), (int)var_len(&y.val));
    if (c != 0) return c;
  }
  return 0;
}

namespace {

// The bound's values for this run into `k` (entries of `width` slots).
void eval_bound(IKey *ik, Key &k, char *frame) {
  if (ik->num > IKEY_MAX_VALS) zm_raise(ERROR, ERR_NO_SUPPORT);
  k.count = ik->num;
  for (int32_t i = 0; i < ik->num; ++i) {
    KeyEntry &e = k.ent[i];
    Eval *v = ik->vals()[i];
    // The two markers are not addresses, so they are tested before `v` is read. A plain value
    // leaves `bound` at the 0 it was allocated with.
    if (v == IKEY_ABOVE || v == IKEY_BELOW) {
      e.bound = v == IKEY_ABOVE ? 1 : -1;
      continue;
    }
    e.type_id = v->type;
    compute_expr(v, &e.val, frame);
  }
}

// Range i swallows the ranges after it that start below its high or touch it.
void close_up(PartiKeys &p, int32_t i) {
  auto drop = [&](int32_t j) {
    if (parti_key_cmp(p.highs[j], p.highs[i]) > 0) p.highs[i] = p.highs[j];
    memmove(&p.lows[j], &p.lows[j + 1], sizeof(Key) * (size_t)(p.num - j - 1));
    memmove(&p.highs[j], &p.highs[j + 1], sizeof(Key) * (size_t)(p.num - j - 1));
    --p.num;
  };
  while (i + 1 < p.num && parti_key_cmp(p.lows[i + 1], p.highs[i]) < 0) drop(i + 1);
  // One touching range is enough, as the ranges behind it were already closed up among themselves.
  if (i + 1 < p.num && parti_key_cmp(p.lows[i + 1], p.highs[i]) == 0) drop(i + 1);
}

void merge_list(IKey **lows, IKey **highs, int32_t n, char *frame, PartiKeys &out) {
  // An empty list leaves `out` untouched, so its `num` of 0 has to come from the caller.
  if (n <= 0) return;
  MemCtx *mem = curr_mem();
  out.lows = (Key *)mc_alloc0(mem, (uint32_t)(sizeof(Key) * (size_t)n));
  out.highs = (Key *)mc_alloc0(mem, (uint32_t)(sizeof(Key) * (size_t)n));
  out.num = 0;
  for (int32_t r = 0; r < n; ++r) {
    Key lo{}, hi{};
    lo.ent = (KeyEntry *)mc_alloc0(mem, (uint32_t)(sizeof(KeyEntry) * (size_t)(lows[r]->num + 1)));
    hi.ent = (KeyEntry *)mc_alloc0(mem, (uint32_t)(sizeof(KeyEntry) * (size_t)(highs[r]->num + 1)));
    eval_bound(lows[r], lo, frame);
    eval_bound(highs[r], hi, frame);
    int32_t i = 0;
    for (; i < out.num; ++i) {
      if (parti_key_cmp(lo, out.lows[i]) < 0) {
        memmove(&out.lows[i + 1], &out.lows[i], sizeof(Key) * (size_t)(out.num - i));
        memmove(&out.highs[i + 1], &out.highs[i], sizeof(Key) * (size_t)(out.num - i));
        out.lows[i] = lo;
        out.highs[i] = hi;
        ++out.num;
        close_up(out, i);
        break;
      }
      // With [1, 3], [5, 9] and [12, 15] stored, adding [2, 10] widens the first to [1, 10];
      // close_up() then drops [5, 9] and leaves [12, 15].
      if (parti_key_cmp(lo, out.highs[i]) <= 0) {
        if (parti_key_cmp(hi, out.highs[i]) > 0) out.highs[i] = hi;
        close_up(out, i);
        break;
      }
    }
    // Reached for the first range and for one that starts above the stored highs; after a break
    // `i` is below `num`.
    if (i == out.num) {
      out.lows[i] = lo;
      out.highs[i] = hi;
      ++out.num;
      close_up(out, i);
    }
  }
}

}  // namespace

void init_parti_keys(TabScan *scan, char *frame, PartiKeys &parti, PartiKeys &subparti) {
  merge_list(scan->parti_low, scan->parti_high, scan->parti_num, frame, parti);
  merge_list(scan->subparti_low, scan->subparti_high, scan->subparti_num, frame, subparti);
}
