// Arithmetic and logic: the binary operators of the integer, floating and
// NUMERIC families, concatenation, unary minus and the three-valued AND,
// OR and NOT. Binary instructions leave their result where the left
// operand was; unary ones work on the top cell.
#include <cstring>
#include <limits>
#include <type_traits>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "net/dbc.h"
#include "pl/runtime/interp.h"
#include "pl/runtime/pl_obj.h"
#include "types/numeric_type.h"
#include "types/zm_var.h"

namespace {

constexpr int kStrTooLong = 963;

// Integer operations wrap: computed unsigned, where overflow is defined.
template <class T>
inline T wrap_add(T a, T b) {
  using U = std::make_unsigned_t<T>;
  return (T)((U)a + (U)b);
}
template <class T>
inline T wrap_sub(T a, T b) {
  using U = std::make_unsigned_t<T>;
  return (T)((U)a - (U)b);
}
template <class T>
inline T wrap_mul(T a, T b) {
  using U = std::make_unsigned_t<T>;
  return (T)((U)a * (U)b);
}

enum class Bin { Add, Sub, Mul, Div, Mod };

// A division or length error goes to the dispatch, where a handler may
// take it; the in-function flag is back at its entry value first, as
// SYS_CALL and THROW set it before theirs.
void arith_fail(Interp &in, int no) {
  in.ex->in_func = in.saved_in_func;
  pl_fail(in, ERROR, no);
}

template <class T, Bin B>
void scalar_op(Interp &in) {
  ZMVar *r = pop_cell(in);
  ZMVar *l = r - 1;
  if (var_is_null(l) || var_is_null(r)) {
    var_set_null(l);
    return;
  }
  T a = cell_word<T>(l), b = cell_word<T>(r), v;
  if constexpr (B == Bin::Add) {
    if constexpr (std::is_integral_v<T>) v = wrap_add(a, b); else v = a + b;
  } else if constexpr (B == Bin::Sub) {
    if constexpr (std::is_integral_v<T>) v = wrap_sub(a, b); else v = a - b;
  } else if constexpr (B == Bin::Mul) {
    if constexpr (std::is_integral_v<T>) v = wrap_mul(a, b); else v = a * b;
  } else {
    // An ordered compare: -0.0 is zero too, a NaN divisor is not.
    if (b == 0) [[unlikely]]
      return arith_fail(in, ERR_DIV_ZERO);
    if constexpr (std::is_integral_v<T>) {
      // The one quotient that does not fit the type (and traps the CPU).
      if (b == -1 && a == std::numeric_limits<T>::min()) [[unlikely]]
        return arith_fail(in, ERR_DATA_LEN);
      v = B == Bin::Div ? a / b : a % b;
    } else {
      v = a / b;
    }
  }
  var_set_scalar<T>(l, v);
}

// Frees both operands and moves the result into the left one's place.
void put_arith_result(Interp &in, ZMVar *l, ZMVar *res) {
  pl_release(l);
  pl_release(l + 1);
  *l = *res;
  memset((void *)res, 0, sizeof *res);
  in.top = (int32_t)(l - in.stack) + 1;
}

// The scratch cell's memory when the operator raises: the operands stay
// on the stack for the exit to free.
struct ArithScratch {
  ZMVar v{};
  ~ArithScratch() { pl_release(&v); }
};

// NUMERIC through the value layer's operators: their errors (73, and 5
// for DIV_N) leave the invocation without the dispatch.
template <void (*F)(ZMVar *, ZMVar *)>
void numeric_op(Interp &in) {
  ZMVar *l = &in.stack[in.top - 2];
  ArithScratch s;
  F(l, &s.v);
  put_arith_result(in, l, &s.v);
}

inline const char *text_of(const ZMVar *c) { return var_is_null(c) ? nullptr : var_ptr(c); }

// s := s || r, where L is a load of the local text s and the store that
// follows takes the whole text: r is appended in s's own buffer, which
// grows by doubling, and the store is done with it. Building a new text
// each pass would make a loop of appends quadratic. The debugger's step
// hook sees every instruction, so nothing is fused while one is bound.
bool append_in_place(Interp &in, ZMVar *l, const char *rt, uint32_t rl) {
  const int32_t *next = in.code + in.ip;
  if (next[0] != OP_STO_STR || next[2] >= 1 || next[1] < 0 || next[1] >= PL_PACK_VAR_BASE) return false;
  if (in.thd->dbc && in.thd->dbc->tracer) return false;
  ZMVar *t = follow_ref(&in.stack[in.base + next[1]]);
  if (t->cap & CF_GLOBAL) return false;
  if (var_is_null(t) || !(t->len & VF_OUT_OF_LINE) || !t->buf || t->data.ptr != (void *)t->buf) return false;
  if (l->buf || !(l->len & VF_OUT_OF_LINE) || l->data.ptr != t->data.ptr || var_len(l) != var_len(t)) return false;
  uint32_t n = var_len(t) + rl;
  // The value layer's append keeps a source inside the buffer it grows.
  appendStr(t, rt, (int)rl);
  char *b = (char *)t->data.ptr;
  b[n] = b[n + 1] = 0;
  pl_release(l + 1);
  memset((void *)l, 0, sizeof *l);
  in.top -= 2;
  in.ip += 3;
  return true;
}

// L || R with NULL taken as absent: 'ab' || NULL is 'ab', '' || NULL is ''.
void add_str(Interp &in) {
  ZMVar *r = &in.stack[in.top - 1];
  ZMVar *l = r - 1;
  const char *lt = text_of(l), *rt = text_of(r);
  if (!rt) {
    if (lt) {
      pl_release(r);
    } else {
      pl_release(l);
      *l = *r;
      memset((void *)r, 0, sizeof *r);
    }
    --in.top;
    return;
  }
  if (!lt) {
    pl_release(l);
    *l = *r;
    memset((void *)r, 0, sizeof *r);
    --in.top;
    return;
  }
  uint32_t ll = var_len(l), rl = var_len(r);
  uint64_t n = (uint64_t)ll + rl;
  // The two zero bytes after the text must fit the capacity field too.
  // Both operands stay on the stack for the dispatch to free.
  if (n + 2 > VAR_CAP_MASK) [[unlikely]]
    return arith_fail(in, kStrTooLong);
  if (append_in_place(in, l, rt, rl)) return;
  ArithScratch s;
  char *p;
  if (n + 2 > sizeof s.v.data) {
    p = (char *)mc_alloc(curr_mem(), (uint32_t)n + 2);
    s.v.buf = p;
    s.v.cap = (uint32_t)n + 2;
    s.v.data.ptr = p;
    s.v.len = VF_NOT_NULL | VF_OUT_OF_LINE | (uint32_t)n;
  } else {
    p = s.v.data.c;
    s.v.len = VF_NOT_NULL | (uint32_t)n;
  }
  memcpy(p, lt, ll);
  memcpy(p + ll, rt, rl);
  p[n] = p[n + 1] = 0;
  put_arith_result(in, l, &s.v);
}

template <class T>
void neg_int(Interp &in) {
  ZMVar *c = &in.stack[in.top - 1];
  if (var_is_null(c)) return;
  var_set_scalar<T>(c, wrap_sub<T>(0, cell_word<T>(c)));
}

// The sign bit inverted: 0.0 becomes -0.0, a NaN stays one.
template <class T, class U>
void neg_float(Interp &in) {
  ZMVar *c = &in.stack[in.top - 1];
  if (var_is_null(c)) return;
  U bits = cell_word<U>(c) ^ ((U)1 << (sizeof(U) * 8 - 1));
  var_set_scalar<U>(c, bits);
}

void neg_num(Interp &in) {
  ZMVar *c = &in.stack[in.top - 1];
  ArithScratch s;
  numeric_ssub(c, &s.v);
  pl_release(c);
  *c = s.v;
  memset((void *)&s.v, 0, sizeof s.v);
}

// Three-valued booleans: 1 TRUE, 0 FALSE, -1 UNKNOWN; a NULL cell is
// UNKNOWN.
enum Truth3 { kYes = 1, kNo = 0, kMaybe = -1 };

inline int truth(const ZMVar *c) {
  if (var_is_null(c)) return kMaybe;
  int8_t b = (int8_t)c->data.b[0];
  return b > 0 ? kYes : (b == 0 ? kNo : kMaybe);
}

void put_truth(Interp &in, ZMVar *c, int t) {
  memset((void *)c, 0, sizeof *c);
  if (t == kMaybe)
    var_set_unknown(c);
  else
    var_set_bool(c, t);
  if (in.top >= g_func_stack_size - 1) pl_stack_full(in);
}

void and_op(Interp &in) {
  ZMVar *r = pop_cell(in);
  int a = truth(r - 1), b = truth(r);
  int t = (a == kNo || b == kNo) ? kNo : (a == kMaybe || b == kMaybe) ? kMaybe : kYes;
  put_truth(in, r - 1, t);
}

void or_op(Interp &in) {
  ZMVar *r = pop_cell(in);
  int a = truth(r - 1), b = truth(r);
  int t = (a == kYes || b == kYes) ? kYes : (a == kMaybe || b == kMaybe) ? kMaybe : kNo;
  put_truth(in, r - 1, t);
}

void not_op(Interp &in) {
  ZMVar *c = &in.stack[in.top - 1];
  int a = truth(c);
  put_truth(in, c, a == kMaybe ? kMaybe : 1 - a);
}

}  // namespace

void reg_arith_ops(OpTab &t) {
  t.fn[OP_ADD_I] = scalar_op<int32_t, Bin::Add>;
  t.fn[OP_ADD_L] = scalar_op<int64_t, Bin::Add>;
  t.fn[OP_ADD_F] = scalar_op<float, Bin::Add>;
  t.fn[OP_ADD_D] = scalar_op<double, Bin::Add>;
  t.fn[OP_ADD_N] = numeric_op<numeric_add_n>;
  t.fn[OP_ADD_STR] = add_str;
  t.fn[OP_SUB_I] = scalar_op<int32_t, Bin::Sub>;
  t.fn[OP_SUB_L] = scalar_op<int64_t, Bin::Sub>;
  t.fn[OP_SUB_F] = scalar_op<float, Bin::Sub>;
  t.fn[OP_SUB_D] = scalar_op<double, Bin::Sub>;
  t.fn[OP_SUB_N] = numeric_op<numeric_sub_n>;
  t.fn[OP_MUL_I] = scalar_op<int32_t, Bin::Mul>;
  t.fn[OP_MUL_L] = scalar_op<int64_t, Bin::Mul>;
  t.fn[OP_MUL_F] = scalar_op<float, Bin::Mul>;
  t.fn[OP_MUL_D] = scalar_op<double, Bin::Mul>;
  t.fn[OP_MUL_N] = numeric_op<numeric_mul_n>;
  t.fn[OP_DIV_I] = scalar_op<int32_t, Bin::Div>;
  t.fn[OP_DIV_L] = scalar_op<int64_t, Bin::Div>;
  t.fn[OP_DIV_F] = scalar_op<float, Bin::Div>;
  t.fn[OP_DIV_D] = scalar_op<double, Bin::Div>;
  t.fn[OP_DIV_N] = numeric_op<numeric_div_n>;
  t.fn[OP_MOD_I] = scalar_op<int32_t, Bin::Mod>;
  t.fn[OP_MOD_L] = scalar_op<int64_t, Bin::Mod>;
  t.fn[OP_NEG_I1] = neg_int<int8_t>;
  t.fn[OP_NEG_I2] = neg_int<int16_t>;
  t.fn[OP_NEG_I] = neg_int<int32_t>;
  t.fn[OP_NEG_L] = neg_int<int64_t>;
  t.fn[OP_NEG_F] = neg_float<float, uint32_t>;
  t.fn[OP_NEG_D] = neg_float<double, uint64_t>;
  t.fn[OP_NEG_N] = neg_num;
  t.fn[OP_AND] = and_op;
  t.fn[OP_OR] = or_op;
  t.fn[OP_NOT] = not_op;
}
