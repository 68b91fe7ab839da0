// Grouping vectors and rollup chains (see plan_group.h).
#include "sql/plan/plan_group.h"

#include <algorithm>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"

namespace {

// Expands a grouping clause into mask vectors, then splits the sets into chains. Nested items are
// expanded recursively, crossing those that apply together and merging alternatives. The top-level
// items are crossed into one vector, which is divided greedily, one chain per pass. Working
// vectors use the current memory context, the returned arrays the caller's ctx.
enum { GS_ROLLUP = 1, GS_CUBE = 2, GS_SETS = 3 };

uint32_t *new_vector(const std::vector<uint32_t> &sets) {
  auto *v = (uint32_t *)mc_alloc(curr_mem(), (uint32_t)(sizeof(uint32_t) * (sets.size() + 1)));
  v[0] = (uint32_t)sets.size();
  std::copy(sets.begin(), sets.end(), v + 1);
  return v;
}

void add_unique(std::vector<uint32_t> &out, uint32_t m) {
  if (std::find(out.begin(), out.end(), m) == out.end()) out.push_back(m);
}

// One set that groups by nothing, stored as {1, 0}, unlike null. Crossing with it keeps the other
// side's masks.
uint32_t *empty_set() { return new_vector({0u}); }

// Bits 0 .. h of m, h being the position of `of`'s highest set bit.
uint32_t low_bits(uint32_t m, uint32_t of) {
  // __builtin_clz is undefined for 0, so `of` must be nonzero; joins_chain handles empty sets
  // before calling here.
  int h = 31 - __builtin_clz(of);
  uint32_t keep = h == 31 ? ~0u : ((1u << (h + 1)) - 1);
  return m & keep;
}

// Whether e joins the chain whose largest set so far is d (d updated).
bool joins_chain(uint32_t e, uint32_t &d) {
  if (d == 0) {
    d = e;
    return true;
  }
  if (e == 0) return true;
  // Being a subset is not enough: a level reads the leading columns of the chain's ascending list,
  // so e must be a prefix of d's bits. With d = 7, e = 3 joins but e = 5 does not.
  if (e < d) return e == low_bits(d, e);
  if (d == low_bits(e, d)) {
    d = e;
    return true;
  }
  return false;
}

}  // namespace

uint32_t *vector_cross_product(uint32_t *a, uint32_t *b) {
  // Null is neutral, and the other argument comes back as the same array, not a copy.
  if (!a) return b;
  if (!b) return a;
  std::vector<uint32_t> out;
  out.reserve((size_t)a[0] * b[0]);
  for (uint32_t i = 1; i <= a[0]; ++i)
    for (uint32_t j = 1; j <= b[0]; ++j) add_unique(out, a[i] | b[j]);
  return new_vector(out);
}

uint32_t *merge_grouping_vector(uint32_t *a, uint32_t *b) {
  if (!a) return b;
  if (!b) return a;
  std::vector<uint32_t> out;
  for (uint32_t *v : {a, b})
    for (uint32_t i = 1; i <= v[0]; ++i) add_unique(out, v[i]);
  return new_vector(out);
}

uint32_t *grouping2vector(Node *item) {
  if (item->tag == T_GroupItem) {
    int32_t idx = ((GroupItem *)item)->idx;
    if (idx >= GROUPING_MAX_EXPRS) zm_raise(ERROR, ERR_NO_SUPPORT);
    return new_vector({1u << idx});
  }
  auto *gs = (GroupingSet *)item;
  switch (gs->kind) {
    case GS_ROLLUP: {
      uint32_t *r = empty_set(), *p = empty_set();
      // p is the prefix so far, r the union of prefixes: indices 0 and 1 take p to mask 1, then 3,
      // leaving r with 0, 1, 3.
      for (List *c = gs->items; c; c = c->next) {
        p = vector_cross_product(p, grouping2vector((Node *)lfirst(c)));
        r = merge_grouping_vector(r, p);
      }
      return r;
    }
    case GS_CUBE: {
      int k = length(gs->items);
      if (k > GROUPING_CUBE_MAX) zm_raise(ERROR, ERR_NO_SUPPORT);
      std::vector<uint32_t *> elems;
      for (List *c = gs->items; c; c = c->next) elems.push_back(grouping2vector((Node *)lfirst(c)));
      uint32_t *r = empty_set();
      for (uint32_t i = 1; i < (1u << k); ++i) {
        // The bits of i choose the elements to cross: i = 5 takes elements 0 and 2. The empty
        // subset is already in r.
        uint32_t *x = nullptr;
        for (int j = 0; j < k; ++j)
          if (i >> j & 1) x = vector_cross_product(x, elems[(size_t)j]);
        r = merge_grouping_vector(r, x);
      }
      return r;
    }
    case GS_SETS: {
      uint32_t *r = nullptr;
      for (List *c = gs->items; c; c = c->next) r = merge_grouping_vector(r, grouping2vector((Node *)lfirst(c)));
      return r ? r : empty_set();
    }
    default: {
      // Items listed together form one set: indices 0 and 1 give the single mask 3.
      uint32_t *r = nullptr;
      for (List *c = gs->items; c; c = c->next) r = vector_cross_product(r, grouping2vector((Node *)lfirst(c)));
      return r ? r : empty_set();
    }
  }
}

GroupingCore *plan_grouping_sets(MemCtx *ctx, List *grouping, int, int &chains) {
  uint32_t *all = nullptr;
  for (List *c = grouping; c; c = c->next) all = vector_cross_product(all, grouping2vector((Node *)lfirst(c)));
  std::vector<uint32_t> left(all ? all + 1 : nullptr, all ? all + 1 + all[0] : nullptr);
  std::vector<std::vector<uint32_t>> found;
  // Masks 0, 1, 2, 3 give the chain 0, 1, 3 and leave 2 for a second pass.
  while (!left.empty()) {
    uint32_t d = left.front();
    std::vector<uint32_t> chain{d};
    std::vector<uint32_t> rest;
    for (size_t i = 1; i < left.size(); ++i) {
      if (joins_chain(left[i], d))
        chain.push_back(left[i]);
      else
        rest.push_back(left[i]);
    }
    // Any ascending order serves: nested sets grow as their masks do.
    std::sort(chain.begin(), chain.end());
    found.push_back(std::move(chain));
    left.swap(rest);
  }
  chains = (int)found.size();
  auto *cores = (GroupingCore *)mc_alloc0(ctx, (uint32_t)(sizeof(GroupingCore) * (found.size() + 1)));
  for (size_t k = 0; k < found.size(); ++k) {
    const std::vector<uint32_t> &chain = found[k];
    // After the sort the last mask contains the others, so its bits supply the columns. Chain 0,
    // 1, 3 yields cols {0, 1} and widths {2, 1, 0}.
    uint32_t top = chain.back();
    GroupingCore &g = cores[k];
    g.col_num = __builtin_popcount(top);
    g.level_num = (int32_t)chain.size();
    g.cols = (int32_t *)mc_alloc0(ctx, (uint32_t)(sizeof(int32_t) * (g.col_num + 1)));
    g.widths = (int32_t *)mc_alloc0(ctx, (uint32_t)(sizeof(int32_t) * (g.level_num + 1)));
    int n = 0;
    for (int b = 0; b < 32; ++b)
      if (top >> b & 1) g.cols[n++] = b;
    // The operator finishes the widest level first when several end at once.
    for (int32_t s = 0; s < g.level_num; ++s)
      g.widths[g.level_num - 1 - s] = __builtin_popcount(chain[(size_t)s]);
  }
  return cores;
}
