// ROWVERSION comparisons, BETWEEN forms and client output (rowver_type.h).
// Values are unsigned: 0xFFFFFFFFFFFFFFFF is the largest stamp.
#include <cstdint>

#include "types/key_ops.h"
#include "types/rowver_type.h"
#include "types/sess_io.h"
#include "types/zm_var.h"

namespace {

uint64_t val(const ZMVar *v) { return var_get<uint64_t>(v); }

template <class Pred>
void cmp_op(ZMVar *a, ZMVar *r, Pred pred) {
  key_cmp(a, r, val, pred);
}

template <bool LowIncl, bool HighIncl>
void between(ZMVar *a, ZMVar *r) {
  key_between<LowIncl, HighIncl>(a, r, val);
}

}  // namespace

void rowver_e_cmp(ZMVar *a, ZMVar *r) { cmp_op(a, r, [](uint64_t x, uint64_t y) { return x == y; }); }
void rowver_ne_cmp(ZMVar *a, ZMVar *r) { cmp_op(a, r, [](uint64_t x, uint64_t y) { return x != y; }); }
void rowver_g_cmp(ZMVar *a, ZMVar *r) { cmp_op(a, r, [](uint64_t x, uint64_t y) { return x > y; }); }
void rowver_l_cmp(ZMVar *a, ZMVar *r) { cmp_op(a, r, [](uint64_t x, uint64_t y) { return x < y; }); }
void rowver_ge_cmp(ZMVar *a, ZMVar *r) { cmp_op(a, r, [](uint64_t x, uint64_t y) { return x >= y; }); }
void rowver_le_cmp(ZMVar *a, ZMVar *r) { cmp_op(a, r, [](uint64_t x, uint64_t y) { return x <= y; }); }

void rowvar_between00(ZMVar *a, ZMVar *r) { between<false, false>(a, r); }
// The digits read as for every other type (first: low bound included), so
// a range the planner builds means the same over stamps as over numbers.
void rowvar_between01(ZMVar *a, ZMVar *r) { between<false, true>(a, r); }
void rowvar_between10(ZMVar *a, ZMVar *r) { between<true, false>(a, r); }
void rowvar_between11(ZMVar *a, ZMVar *r) { between<true, true>(a, r); }

int rowver_output(ZMVar *v, DBC *sess) {
  if (var_is_null(v)) return NetSendI4(sess, 0);
  uint64_t x = val(v);
  return sess_send_value(sess, &x, 8);  // memory order: little-endian
}
