/*
 * Keeps a table of pipes ordered by the value each one offers next, which makes a merge of sorted
 * streams possible. A caller fills every head with sort_pipe_read and orders the table once with
 * QuickSort. From then on it takes the front value, reads that pipe again and calls resort_pipes,
 * until the front head is NULL. Whole cells move, so a pipe, its head and the head's buffer stay
 * together.
 */
#include "exec/statis/analyze_pipe.h"

#include <utility>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "cluster/pipe/rpc_pipe.h"
#include "exec/statis/analyze_rpc.h"
#include "types/ttype.h"

namespace {

AnalyzePipe &at(AnalyzePipeTab &v, int64_t i) { return const_cast<AnalyzePipe &>(std::as_const(v)[i]); }

void swap_at(AnalyzePipeTab &v, int64_t i, int64_t j) { std::swap(at(v, i), at(v, j)); }

}  // namespace

int cmp_heads(const ZMVar &a, const ZMVar &b, TType *type) {
  bool an = var_is_null(&a), bn = var_is_null(&b);
  if (an || bn) return an == bn ? 0 : (an ? 1 : -1);
  int c = type->cmp_func(var_ptr(&a), (int)var_len(&a), var_ptr(&b), (int)var_len(&b));
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

void sort_pipe_read(AnalyzePipe &a) {
  ZMVar &h = a.head;
  uint16_t len = rpc_read_val<uint16_t>(a.pipe);
  // The end mark. The pipe must not be read again for this column, as what follows it may belong
  // to the next one.
  if (len == 0) {
    if (h.buf) mc_free(mc_owner(h.buf), h.buf);
    h = ZMVar{};
    return;
  }
  if (len > ANALYZE_MAX_VAL_LEN) zm_raise(ERROR, 570);
  // Up to 8 bytes fit inside the cell. A buffer from an earlier long value stays attached for
  // reuse, with the out-of-line flag cleared.
  if (len <= 8) {
    rpc_read(a.pipe, h.data.b, len);
    h.len = (h.len & ~(VAR_LEN_MASK | VF_OUT_OF_LINE)) | VF_NOT_NULL | len;
    return;
  }
  if (h.buf == nullptr) {
    h.buf = (char *)mc_alloc(curr_mem(), len);
    h.cap = (h.cap & ~VAR_CAP_MASK) | len;
  } else if (var_cap(&h) < len) {
    // Allocated before the old buffer is freed, so a failed allocation leaves the cell intact.
    // Lengths 20, 30, 50 give capacities 20, 60, 60.
    char *nb = (char *)mc_alloc(curr_mem(), 2u * len);
    mc_free(mc_owner(h.buf), h.buf);
    h.buf = nb;
    h.cap = (h.cap & ~VAR_CAP_MASK) | (2u * len);
  }
  rpc_read(a.pipe, h.buf, len);
  h.data.ptr = h.buf;
  h.len = (h.len & ~VAR_LEN_MASK) | VF_NOT_NULL | VF_OUT_OF_LINE | len;
}

void QuickSort(AnalyzePipeTab &v, int64_t lo, int64_t hi, int &pivot, TType *type) {
  if (lo >= hi) return;
  // For lo 0 and hi 8, pivot 2 picks index 4, pivot 3 index 6 and pivot 1 index 2. The counter is
  // passed by reference, so the cycle runs on through the recursive calls.
  int64_t at_k = lo + (hi - lo) * pivot / 4;
  pivot = pivot >= 3 ? 1 : pivot + 1;
  ZMVar pv = at(v, at_k).head;  // bytes stay put: heads are not rewritten while sorting
  int64_t i = lo, j = hi;
  while (i <= j) {
    while (cmp_heads(at(v, i).head, pv, type) < 0) ++i;
    while (cmp_heads(at(v, j).head, pv, type) > 0) --j;
    if (i <= j) {
      swap_at(v, i, j);
      ++i;
      --j;
    }
  }
  if (lo < j) QuickSort(v, lo, j, pivot, type);
  if (i < hi) QuickSort(v, i, hi, pivot, type);
}

void resort_pipes(AnalyzePipeTab &v, TType *type) {
  int64_t n = v.size();
  if (n < 2) return;
  const ZMVar &first = at(v, 0).head;
  if (!var_is_null(&first) && cmp_heads(first, at(v, 1).head, type) <= 0) return;
  AnalyzePipe moved = at(v, 0);
  // The place among [1, n) before which the moved pipe goes: the first
  // head that compares above it (NULL heads are above every value).
  int64_t lo = 1, hi = n;
  // Expects [1, n) to be in order already. Heads 7, 3, 5, 9 end with lo = 3, so 3 and 5 move down
  // and 7 lands at index 2. A NULL head finds nothing above it and goes last.
  while (lo < hi) {
    int64_t mid = lo + (hi - lo) / 2;
    if (cmp_heads(at(v, mid).head, moved.head, type) > 0)
      hi = mid;
    else
      lo = mid + 1;
  }
  for (int64_t k = 1; k < lo; ++k) at(v, k - 1) = at(v, k);
  at(v, lo - 1) = moved;
}
