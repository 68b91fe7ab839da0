// MIN and MAX over ROWID (rowid_type.h). The state is the 16-byte value
// and a taken flag; merge folds another state of the same aggregate.
// Values compare as unsigned bytes, as the comparison operators do.
#include <cstring>

#include "types/rowid_type.h"
#include "types/zm_var.h"

namespace {

struct RiState {
  uint8_t val[ROWID_LEN];
  uint8_t taken;
};
static_assert(sizeof(RiState) == 17);

RiState *state(void *st) { return (RiState *)st; }

// Whether `cand` should replace the state's value.
template <bool Max>
bool better(const RiState *s, const uint8_t *cand) {
  int c = memcmp(cand, s->val, ROWID_LEN);
  return Max ? c > 0 : c < 0;
}

template <bool Max>
void step(void *st, ZMVar *v) {
  v = var_deref(v);
  if (var_is_null(v)) return;
  // A short (damaged) value is padded with zeros rather than over-read.
  uint8_t cand[ROWID_LEN] = {};
  uint32_t n = var_len(v);
  memcpy(cand, var_ptr(v), n < ROWID_LEN ? n : ROWID_LEN);
  RiState *s = state(st);
  if (!s->taken || better<Max>(s, cand)) {
    memcpy(s->val, cand, ROWID_LEN);
    s->taken = 1;
  }
}

template <bool Max>
void merge(void *st, void *other) {
  RiState *s = state(st);
  const RiState *o = state(other);
  if (!o->taken) return;
  if (!s->taken || better<Max>(s, o->val)) {
    memcpy(s->val, o->val, ROWID_LEN);
    s->taken = 1;
  }
}

void result(void *st, ZMVar *res) {
  RiState *s = state(st);
  if (!s->taken) return var_set_null(res);
  SetData(res, s->val, ROWID_LEN);
}

}  // namespace

void ri_min_ini(void *) {}
void ri_min(void *st, ZMVar *v) { step<false>(st, v); }
void ri_min_final(void *) {}
void ri_min_merge(void *st, void *other) { merge<false>(st, other); }
void ri_min_result(void *st, ZMVar *res) { result(st, res); }

void ri_max_ini(void *) {}
void ri_max(void *st, ZMVar *v) { step<true>(st, v); }
void ri_max_final(void *) {}
void ri_max_merge(void *st, void *other) { merge<true>(st, other); }
void ri_max_result(void *st, ZMVar *res) { result(st, res); }
