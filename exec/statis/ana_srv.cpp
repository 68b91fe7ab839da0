/*
 * Collects column values on the node that holds them and streams them back sorted. A request first
 * puts the caller's character set in force, then builds one sort per column, feeds values in
 * through add, and ends with ana_send_sorts, which sorts and sends everything. Errors are raised
 * through zm_raise, and the destructors then restore the character set and delete the sorts.
 */
#include "exec/statis/ana_srv.h"

#include <algorithm>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "cluster/pipe/rpc_pipe.h"
#include "exec/statis/analyze_rpc.h"
#include "text/charset.h"
#include "types/ttype.h"

namespace {
constexpr int kAnaSrvBadReq = 570;
constexpr int kAnaSrvNoType = 71;
}  // namespace

AnaCharset::AnaCharset(int32_t id) : thd_(curr_thd), saved_(thd_->client_cs) {
  const CharSet *cs = id > 0 ? charset_by_index((uint32_t)id) : nullptr;
  // Raised before the thread is changed: a constructor that raises gets no destructor call, so
  // nothing would put the old set back.
  if (id > 0 && !cs) zm_raise(ERROR, kAnaSrvBadReq);
  if (cs) thd_->client_cs = cs;
}

AnaCharset::~AnaCharset() { thd_->client_cs = saved_; }

int32_t ana_caller_charset() {
  const CharSet *cs = curr_thd ? curr_thd->client_cs : nullptr;
  return cs ? (int32_t)cs->registry_index : 0;
}

Sort *ana_make_sort(MemCtx *mem, int32_t type_id) {
  // Ids 48..1013 but the ref cursor's (1008) name no type; a type without
  // a sort compare cannot order its values either.
  TType *type = get_type_by_id(type_id);
  if (type == nullptr || type->cmp_func == nullptr) zm_raise(ERROR, kAnaSrvNoType);
  Sort *sort = create_sort(mem, SORT_DATA, 0);
  auto *key = (CmpItem *)mc_alloc0(mem, sizeof(CmpItem));
  key->col_no = -1;
  key->dir = 1;
  key->type_id = (uint32_t)type_id;
  key->cmp = type->cmp_func;
  sort->keys = key;
  return sort;
}

AnaSorts::AnaSorts(MemCtx *mem, int32_t num, const int32_t *type_ids) {
  int32_t cap = num > 0 ? num : 1;
  sorts = (Sort **)mc_alloc0(mem, (uint32_t)(sizeof(Sort *) * (size_t)cap));
  counts = (uint64_t *)mc_alloc0(mem, (uint32_t)(sizeof(uint64_t) * (size_t)cap));
  // Every type first: a constructor that raises leaves no sort behind.
  for (int32_t k = 0; k < num; ++k) {
    TType *t = get_type_by_id(type_ids[k]);
    if (t == nullptr || t->cmp_func == nullptr) zm_raise(ERROR, kAnaSrvNoType);
  }
  // The member n counts the sorts made so far and is the bound for the destructor and for sending;
  // num is the number requested.
  for (; n < num; ++n) sorts[n] = ana_make_sort(mem, type_ids[n]);
}

AnaSorts::~AnaSorts() {
  for (int32_t k = 0; k < n; ++k) delete_sort(sorts[k]);
}

void AnaSorts::add(int32_t k, const void *bytes, uint32_t len) {
  // Lengths travel in 16 bits; the merge refuses more than 32,767.
  sort_add_data(sorts[k], (int)std::min<uint32_t>(len, ANALYZE_MAX_VAL_LEN), bytes);
  // Counted per value added, repeats included, because the count is sent ahead of the values.
  ++counts[k];
}

void ana_send_sorts(RpcPipe *p, AnaSorts &s) {
  // All columns are sorted before the first byte goes out, so an error in sorting cannot cut an
  // answer short.
  for (int32_t k = 0; k < s.n; ++k) do_sort(s.sorts[k]);
  for (int32_t k = 0; k < s.n; ++k) {
    rpc_send_val<uint64_t>(p, s.counts[k]);
    sort_begin(s.sorts[k]);
    int vl = 0;
    while (const uint8_t *d = sort_next_data(s.sorts[k], &vl)) {
      rpc_send_val<uint16_t>(p, (uint16_t)vl);
      rpc_send(p, d, vl);
    }
    // The reader takes a length of 0 as the end of the column, so a value without bytes must not
    // reach add.
    rpc_send_val<uint16_t>(p, 0);
  }
}
