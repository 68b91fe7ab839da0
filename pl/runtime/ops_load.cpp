// Constants, loads and references: the instructions that push cells.
// Constants point into the data area or travel in the data word; loads
// share the variable's storage; references are cells whose data word is
// the address of the cell they stand for.
#include <cstring>

#include "base/mem_ctx.h"
#include "exec/exec_thd.h"
#include "pl/runtime/interp.h"
#include "pl/runtime/pkg_inst.h"
#include "pl/runtime/pl_obj.h"
#include "types/lob_type.h"

namespace {

constexpr uint32_t kRefFlags = VF_NOT_NULL | VF_REF | VF_OUT_OF_LINE;
constexpr int kNoParam = 789;

// A cell with `len` bytes of the operand words in its data word.
void push_word_const(Interp &in, uint32_t len, uint64_t bits) {
  ZMVar *c = push_slot(in);
  memset((void *)c, 0, sizeof *c);
  c->data.u64 = bits;
  c->len = VF_NOT_NULL | len;
  pl_pushed(in);
}

uint64_t op_word64(Interp &in) {
  uint64_t v = get_word64(in.code, in.ip);
  in.ip += 2;
  return v;
}

// A cell pointing at the data-area item at offset w; it owns nothing.
void push_item(Interp &in, int32_t w) {
  ZMVar *c = push_slot(in);
  memset((void *)c, 0, sizeof *c);
  c->len = VF_NOT_NULL | VF_OUT_OF_LINE | ((uint32_t)item_len(in.data, w) & VAR_LEN_MASK);
  c->data.ptr = in.data + w + 4;
  pl_pushed(in);
}

void push_ref(Interp &in, ZMVar *target) {
  ZMVar *c = push_slot(in);
  memset((void *)c, 0, sizeof *c);
  c->len = kRefFlags;
  c->data.ref = target;
  pl_pushed(in);
}

void const_clob(Interp &in) {
  int32_t w = op_word(in);
  auto *blob = (uint8_t *)mc_alloc0(curr_mem(), BLOB_REC_LEN);
  uint32_t kind = BLOB_BY_PTR;
  uint32_t len = (uint32_t)item_len(in.data, w) & VAR_LEN_MASK;
  const void *bytes = in.data + w + 4;
  memcpy(blob, &kind, 4);
  memcpy(blob + 4, &len, 4);
  memcpy(blob + 8, &bytes, sizeof bytes);
  ZMVar *c = push_slot(in);
  memset((void *)c, 0, sizeof *c);
  c->len = VF_NOT_NULL | VF_OUT_OF_LINE | VF_OBJECT | BLOB_REC_LEN;
  c->cap = CF_OWNS_OBJECT;
  c->data.ptr = blob;
  pl_pushed(in);
}

void load_var(Interp &in) {
  ZMVar *s = pl_var(in, op_word(in));
  ZMVar *c = push_slot(in);
  c->len = s->len;
  c->cap = s->cap & ~CF_OWNS_OBJECT;
  c->data = s->data;
  c->buf = nullptr;
  pl_pushed(in);
}

void l_ref_clr(Interp &in) {
  int32_t v = op_word(in);
  ZMVar *c;
  if (v < 0) {
    // The package-variable form; PackageVar answers none for an operand
    // that is no package variable.
    pl_publish(in);
    c = PackageVar(v);
    if (!c) pl_raise_unavailable(in);
  } else if (v < PL_PACK_VAR_BASE) {
    c = &in.stack[in.base + v];
  } else {
    // Would be a local slot outside every frame's locals.
    pl_raise_unavailable(in);
  }
  c = follow_ref(c);
  pl_release(c);
  push_ref(in, c);
}

void para_ref(Interp &in) {
  int32_t n = op_word(in);
  Thd *thd = in.thd;
  if (!thd->params || n < 0 || n >= thd->param_num) pl_raise(in, kNoParam, n + 1);
  push_ref(in, &((ParamEntry *)thd->params)[n].val);
}

}  // namespace

void reg_load_ops(OpTab &t) {
  t.fn[OP_CONST_NULL] = [](Interp &in) {
    memset((void *)push_slot(in), 0, sizeof(ZMVar));
    pl_pushed(in);
  };
  t.fn[OP_CONST_BOOL] = [](Interp &in) { push_word_const(in, 1, (uint8_t)op_word(in)); };
  t.fn[OP_CONST_I1] = [](Interp &in) { push_word_const(in, 1, (uint8_t)op_word(in)); };
  t.fn[OP_CONST_I2] = [](Interp &in) { push_word_const(in, 2, (uint16_t)op_word(in)); };
  t.fn[OP_CONST_I] = [](Interp &in) { push_word_const(in, 4, (uint32_t)op_word(in)); };
  t.fn[OP_CONST_L] = [](Interp &in) { push_word_const(in, 8, op_word64(in)); };
  t.fn[OP_CONST_F] = [](Interp &in) { push_word_const(in, 4, (uint32_t)op_word(in)); };
  t.fn[OP_CONST_D] = [](Interp &in) { push_word_const(in, 8, op_word64(in)); };
  t.fn[OP_CONST_N] = [](Interp &in) { push_item(in, op_word(in)); };
  t.fn[OP_CONST_STR] = [](Interp &in) { push_item(in, op_word(in)); };
  t.fn[OP_CONST_UTFSTR] = [](Interp &in) { push_item(in, op_word(in)); };
  // A GUID literal: its 16-byte item, pointed at like a NUMERIC constant.
  t.fn[OP_CONST_GUID] = [](Interp &in) { push_item(in, op_word(in)); };
  t.fn[OP_CONST_CLOB] = const_clob;
  t.fn[OP_LOAD_VAR] = load_var;
  t.fn[OP_LOAD_OBJ] = load_var;
  t.fn[OP_L_REF] = [](Interp &in) {
    int32_t v = op_word(in);
    push_ref(in, pl_var(in, v));
    // A package variable's values live in proc_gmem: INTO targets read it.
    if (v >= PL_PACK_VAR_BASE) in.stack[in.top - 1].cap |= CF_GLOBAL;
  };
  t.fn[OP_L_REF0] = [](Interp &in) { in.stack[in.top - 1].len |= VF_REF; };
  t.fn[OP_L_REF_CLR] = l_ref_clr;
  t.fn[OP_PARA_REF] = para_ref;
}
