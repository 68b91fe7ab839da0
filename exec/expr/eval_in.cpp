// make_in: an IN list of constants as a hash table of buckets, so that
// evaluation compares the operand with the few values of one bucket
// instead of the whole list. Values are hashed by their stored bytes
// (tag_hash), NUMERIC and float ones by value (hash_key_bytes: the list's
// 0.50 must meet an operand's 0.5, its 0.0 an operand's -0.0), so the
// compiler hands over the list already cast to the tested expression's
// type.
#include "base/mem_ctx.h"
#include "exec/expr/eval.h"
#include "exec/hash_row.h"
#include "exec/tag_hash.h"

int32_t in_list_hash(const EvIn *n, const void *p, int32_t len) {
  return hash_key_bytes(0, p, len, key_kind_of(n->arg_type));
}

Eval *make_in(MemCtx *mem, Eval *arg, int32_t arg_type, CmpFunc cmp, const ZMVar *vals,
              int32_t count, bool not_in) {
  auto *n = (EvIn *)mc_alloc0(mem, sizeof(EvIn));
  n->kind = EV_IN;
  n->type = TID_BOOL;
  n->not_in = not_in;
  n->arg = arg;
  n->arg_type = arg_type;
  n->cmp = cmp;
  n->bucket_num = (uint32_t)(count > 0 ? count : 1);
  n->buckets = (EvInCell **)mc_alloc0(mem, (uint32_t)sizeof(EvInCell *) * n->bucket_num);
  for (int32_t i = 0; i < count; ++i) {
    const ZMVar *v = &vals[i];
    if (var_is_null(v)) {
      n->has_null = 1;
      continue;
    }
    auto *c = (EvInCell *)mc_alloc0(mem, sizeof(EvInCell));
    eval_copy_const(mem, &c->val, v);
    uint32_t b = (uint32_t)in_list_hash(n, var_ptr(&c->val), (int32_t)var_len(&c->val)) % n->bucket_num;
    c->next = n->buckets[b];
    n->buckets[b] = c;
  }
  return n;
}
