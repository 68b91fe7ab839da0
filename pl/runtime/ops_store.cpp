// Stores and type conversion: the top cell into a variable, one store per
// family of value types. A value the popped cell owns is moved into a
// local variable; package variables (and cells marked as living in the
// global PL memory) get copies made in proc_gmem, never a buffer of the
// thread's memory. A variable keeps its own buffer and regrows it to twice
// the size needed (the setters' growth rule).
#include <cstring>

#include "base/err.h"
#include "base/setup.h"
#include "pl/runtime/interp.h"
#include "pl/runtime/pl_obj.h"
#include "pl/runtime/proc_env.h"
#include "text/charset.h"
#include "types/conv_matrix.h"
#include "types/decimal.h"

namespace {

constexpr int kStrTooLong = 963;

struct StoTarget {
  ZMVar *cell;
  bool global;
};

StoTarget target(Interp &in, int32_t v) {
  ZMVar *t = pl_var(in, v);
  return {t, v >= PL_PACK_VAR_BASE || (t->cap & CF_GLOBAL) != 0};
}

// The target becomes NULL: buffer, capacity and the other flags stay.
void set_null(ZMVar *t) { var_set_null(t); }

// Copies V's bytes into T's own storage in `mem`; T's not-NULL and object
// flags become V's, its reference and capacity flags stay.
void copy_into(MemCtx *mem, ZMVar *t, const ZMVar *v) {
  // An object T owned would be lost under the bytes.
  if (t->cap & CF_OWNS_OBJECT) pl_release(t);
  mcSetData(mem, t, var_ptr(v), var_len(v));
  t->len = (t->len & ~(VF_NOT_NULL | VF_OBJECT)) | (v->len & (VF_NOT_NULL | VF_OBJECT));
}

void clone_into(MemCtx *mem, ZMVar *t, const ZMVar *v) {
  void *obj = clone_obj(mem, v->data.ptr);
  pl_release(t);
  t->len = VF_NOT_NULL | VF_OUT_OF_LINE | VF_OBJECT | var_len(v);
  t->data.ptr = obj;
  t->cap = CF_OWNS_OBJECT;
}

// The store rule of the larger values; V is the popped cell.
void store_rule(Interp &in, StoTarget tg, ZMVar *v) {
  ZMVar *t = tg.cell;
  bool is_obj = (v->len & VF_OBJECT) && !var_is_null(v) && v->data.ptr;
  if (tg.global) {
    if (is_obj)
      clone_into(proc_gmem(), t, v);
    else
      copy_into(proc_gmem(), t, v);
    t->cap |= CF_GLOBAL;
    // Whatever the popped cell owned stays in the thread's memory: free it.
    pl_release(v);
    return;
  }
  bool owns = (is_obj && (v->cap & CF_OWNS_OBJECT)) ||
              ((v->len & VF_OUT_OF_LINE) && v->buf && v->data.ptr == (void *)v->buf);
  if (owns) {
    pl_release(t);
    *t = *v;
    v->cap &= ~(VAR_CAP_MASK | CF_OWNS_OBJECT);
    v->buf = nullptr;
    return;
  }
  if (is_obj)
    clone_into(pl_mem(in), t, v);
  else
    copy_into(curr_mem(), t, v);
  pl_release(v);
}

void sto(Interp &in) {
  StoTarget tg = target(in, op_word(in));
  ZMVar *v = pop_cell(in), *t = tg.cell;
  if (tg.global && !var_is_null(v) && (v->len & VF_OUT_OF_LINE)) {
    // A GUID: its 16 bytes into the variable's buffer in proc_gmem, not a
    // thread-memory buffer the session's next request would find freed.
    copy_into(proc_gmem(), t, v);
    t->cap |= CF_GLOBAL;
    pl_release(v);
    return;
  }
  *t = *v;
  v->cap &= ~(VAR_CAP_MASK | CF_OWNS_OBJECT);
  v->buf = nullptr;
}

void sto_nopop(Interp &in) {
  ZMVar *t = pl_var(in, op_word(in));
  const ZMVar *v = &in.stack[in.top - 1];
  t->len = v->len;
  t->data = v->data;
  t->cap = (t->cap & VAR_CAP_MASK) | (v->cap & ~VAR_CAP_MASK & ~CF_OWNS_OBJECT);
}

void sto_n(Interp &in) {
  StoTarget tg = target(in, op_word(in));
  int32_t word = op_word(in);
  ZMVar *v = pop_cell(in), *t = tg.cell;
  if (var_is_null(v)) {
    set_null(t);
    pl_release(v);
    return;
  }
  int32_t s = word & 0xFFFF;
  const auto *img = (const uint8_t *)var_ptr(v);
  if (s != 0xFFFF && s != (img[0] & 0x3F)) {
    Decimal out;
    if (numeric_adj_scale(img, (int)var_len(v), word, &out) == DEC_RANGE) {
      pl_release(v);
      pl_fail(in, ERROR, ERR_DATA_LEN);
      return;
    }
    mcSetData(tg.global ? proc_gmem() : curr_mem(), t, &out, DEC_LEN);
    t->len = (t->len & VF_REF) | VF_NOT_NULL | VF_OUT_OF_LINE | DEC_LEN;
    if (tg.global) t->cap |= CF_GLOBAL;
    pl_release(v);
    return;
  }
  store_rule(in, tg, v);
}

const CharSet *sess_cs(Interp &in) {
  return in.thd->db_cs ? in.thd->db_cs : &zm_charset_utf8_general_ci;
}

void sto_str(Interp &in) {
  StoTarget tg = target(in, op_word(in));
  int32_t chars = op_word(in);
  ZMVar *v = pop_cell(in), *t = tg.cell;
  if (var_is_null(v)) {
    set_null(t);
    pl_release(v);
    return;
  }
  const char *text = var_ptr(v);
  int n = (int)var_len(v);
  int k = chars >= 1 ? strnlen(sess_cs(in), text, n, chars) : n;
  if (tg.global)
    mcSetStr(proc_gmem(), t, text, (uint32_t)k);
  else
    SetStr(t, text, (uint32_t)k);
  if (k < n) {
    if (!str_trunc_warning) {
      pl_fail(in, ERROR, kStrTooLong);
      return;
    }
    zm_raise(NOTICE, kStrTooLong);
  }
  pl_release(v);
}

// STO_BIN, STO_LOB, STO_OBJ; STO_REC marks the variable as a record.
void sto_value(Interp &in) {
  StoTarget tg = target(in, op_word(in));
  store_rule(in, tg, pop_cell(in));
}

void sto_rec(Interp &in) {
  StoTarget tg = target(in, op_word(in));
  store_rule(in, tg, pop_cell(in));
  tg.cell->len |= VF_OBJECT;
}

void type_convert(Interp &in) {
  int32_t from = op_word(in);
  op_word(in);  // the source's precision word: not used
  int32_t to = op_word(in);
  int32_t word = op_word(in);
  ZMVar *x = &in.stack[in.top - 1];
  if (var_is_null(x)) {
    pl_release(x);
    return;
  }
  ZMVar r{};
  convert_data(x, from, &r, to, word);
  pl_release(x);
  *x = r;
}

}  // namespace

void reg_store_ops(OpTab &t) {
  t.fn[OP_STO] = sto;
  t.fn[OP_STO_NOPOP] = sto_nopop;
  t.fn[OP_STO_N] = sto_n;
  t.fn[OP_STO_STR] = sto_str;
  t.fn[OP_STO_REC] = sto_rec;
  t.fn[OP_STO_BIN] = sto_value;
  t.fn[OP_STO_LOB] = sto_value;
  t.fn[OP_STO_OBJ] = sto_value;
  t.fn[OP_TYPE_CONVERT] = type_convert;
}
