// key_alloc, parti_key_cmp, parti_bound_cmp (parti_key.h).
#include "catalog/parti/parti_key.h"

#include "base/err.h"
#include "base/mem_ctx.h"
#include "types/ttype.h"

Key *key_alloc(MemCtx *mem, int32_t n) {
  if (n < 0 || n > PARTI_KEY_MAX) zm_raise(ERROR, ERR_NO_SUPPORT);
  auto *k = (Key *)mc_alloc0(mem, (uint32_t)(sizeof(Key) + sizeof(KeyEntry) * (size_t)n));
  k->count = n;
  k->ent = (KeyEntry *)(k + 1);
  return k;
}

namespace {

// null_rank: what a NULL in a gives against a value (b's is its negation).
int key_cmp(const Key *a, const Key *b, int null_rank) {
  for (int32_t i = 0; i < a->count && i < b->count; ++i) {
    const KeyEntry &x = a->ent[i];
    const KeyEntry &y = b->ent[i];
    if (x.bound != 0) return x.bound;
    if (y.bound != 0) return -y.bound;
    int32_t la, lb;
    const void *pa = key_val(a, i, &la);
    const void *pb = key_val(b, i, &lb);
    if (pa == nullptr || pb == nullptr) {
      if (pa == pb && null_rank > 0) continue;  // two NULLs are equal in routing order
      return pa == nullptr ? null_rank : -null_rank;
    }
    // System ids and the cursor type from the type table; user-defined
    // types have no compare function here and compare equal.
    const TType *t = get_type_by_id(x.type_id);
    if (t == nullptr || t->cmp_func == nullptr) continue;
    int r = t->cmp_func(pa, la, pb, lb);
    if (r != 0) return r;
  }
  return 0;
}

}  // namespace

int parti_key_cmp(const Key *a, const Key *b) { return key_cmp(a, b, -1); }

int parti_bound_cmp(const Key *a, const Key *b) { return key_cmp(a, b, 1); }
