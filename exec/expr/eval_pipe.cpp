// Value cells and expression trees over a pipe (eval_pipe.h).
#include "exec/expr/eval_pipe.h"

#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "cluster/pipe/rpc_pipe.h"
#include "exec/expr/compute_expr.h"
#include "exec/expr/eval.h"
#include "types/registry.h"

namespace {

constexpr int kEvPipeNotShipped = 1138;
constexpr int kEvPipeBadCell = 570;
// Deep enough for any compiled condition; a forged stream cannot recurse
// the reader off its stack.
constexpr int kEvPipeMaxDepth = 256;

int16_t ev_op_ordinal(OpFunc f) {
  for (int i = 0; i < BUILDIN_OP_NUM; ++i) {
    const Operator *o = buildin_ops[i];
    if (o && o->func == f && o->ordinal > 0 && o->ordinal <= INT16_MAX) return (int16_t)o->ordinal;
  }
  return 0;
}

template <class T>
T *ev_pipe_node(int32_t kind, int32_t type) {
  T *n = (T *)mc_alloc0(curr_mem(), sizeof(T));
  n->kind = kind;
  n->type = type;
  return n;
}

void ev_send_head(RpcPipe *p, int32_t kind, int32_t type) {
  rpc_send_i2(p, (int16_t)kind);
  rpc_send_i2(p, (int16_t)(type & 0xFFFF));
}

// A node computed here and sent as the constant of its value.
void ev_send_as_const(char *frame, RpcPipe *p, Eval *e) {
  ZMVar v{};
  struct Free {
    ZMVar &v;
    ~Free() { var_release(&v); }
  } free_v{v};
  compute_expr(e, &v, frame);
  ev_send_head(p, EV_CONST, e->type);
  rpc_send_var(p, &v);
}

void ev_send_tree(char *frame, RpcPipe *p, Eval *e, bool outer, int depth) {
  if (!e) {
    rpc_send_i2(p, 0);
    return;
  }
  if (depth > kEvPipeMaxDepth) zm_raise(ERROR, kEvPipeNotShipped);
  switch (e->kind) {
    case EV_FIELD: {
      auto *f = (EvField *)e;
      ev_send_head(p, e->kind, e->type);
      rpc_send_i2(p, (int16_t)f->col_no);
      rpc_send_val<int32_t>(p, f->prec);
      ev_send_tree(frame, p, f->def, outer, depth + 1);
      rpc_send_val<uint32_t>(p, (uint32_t)f->db_cs);
      rpc_send_val<uint32_t>(p, (uint32_t)f->sess_cs);
      return;
    }
    case EV_KEY_COL: {
      auto *k = (EvKeyCol *)e;
      ev_send_head(p, e->kind, e->type);
      rpc_send_i2(p, k->key_num);
      rpc_send_i2(p, k->key_idx);
      rpc_send_val<int32_t>(p, k->prec);
      rpc_send_val<uint32_t>(p, (uint32_t)k->db_cs);
      rpc_send_val<uint32_t>(p, (uint32_t)k->sess_cs);
      return;
    }
    case EV_OPER: {
      auto *o = (EvOper *)e;
      int16_t ord = ev_op_ordinal(o->func);
      if (ord <= 0) zm_raise(ERROR, kEvPipeNotShipped);
      ev_send_head(p, e->kind, e->type);
      rpc_send_i2(p, ord);
      ev_send_tree(frame, p, o->left, outer, depth + 1);
      ev_send_tree(frame, p, o->right, outer, depth + 1);
      ev_send_tree(frame, p, o->third, outer, depth + 1);
      return;
    }
    case EV_IS_NULL:
    case EV_NOT_NULL:
    case EV_NOT:
      ev_send_head(p, e->kind, e->type);
      ev_send_tree(frame, p, ((EvUnary *)e)->arg, outer, depth + 1);
      return;
    case EV_AND:
    case EV_OR:
      ev_send_head(p, e->kind, e->type);
      ev_send_tree(frame, p, ((EvBool2 *)e)->left, outer, depth + 1);
      ev_send_tree(frame, p, ((EvBool2 *)e)->right, outer, depth + 1);
      return;
    case EV_CONST:
      ev_send_head(p, e->kind, e->type);
      rpc_send_var(p, &((EvConst *)e)->val);
      return;
    case EV_ROW_IMG_COL: {
      if (outer) return ev_send_as_const(frame, p, e);
      auto *c = (EvRowImgCol *)e;
      ev_send_head(p, e->kind, e->type);
      rpc_send_i2(p, (int16_t)c->col_no);
      rpc_send_val<uint8_t>(p, (uint8_t)c->src);
      return;
    }
    case EV_NEW_COL:
    case EV_OLD_COL:
    case EV_SCAN_DATA:
    case EV_CURSOR_COL:
    case EV_COUNT_STAR:
    case EV_PARAM:
      return ev_send_as_const(frame, p, e);
    default:
      // Nodes the reader has no means to rebuild travel as their value;
      // the other kinds of the tree are not carried yet.
      if (e->kind < EV_FIELD || e->kind > EV_GROUPING_ID || (e->kind >= EV_ROW_MEMBER && e->kind <= EV_SUBLINK_COL))
        return ev_send_as_const(frame, p, e);
      zm_raise(ERROR, kEvPipeNotShipped);
  }
}

Eval *ev_read_tree(RpcPipe *p, int depth) {
  int32_t kind = rpc_read_i2(p);
  if (kind == 0) return nullptr;
  int32_t type = (uint16_t)rpc_read_i2(p);
  if (depth > kEvPipeMaxDepth) zm_raise(ERROR, kEvPipeBadCell);
  switch (kind) {
    case EV_FIELD: {
      auto *f = ev_pipe_node<EvField>(kind, type);
      f->col_no = rpc_read_i2(p);
      f->prec = rpc_read_val<int32_t>(p);
      f->def = ev_read_tree(p, depth + 1);
      f->db_cs = (int32_t)rpc_read_val<uint32_t>(p);
      f->sess_cs = (int32_t)rpc_read_val<uint32_t>(p);
      return f;
    }
    case EV_KEY_COL: {
      auto *k = ev_pipe_node<EvKeyCol>(kind, type);
      k->key_num = rpc_read_i2(p);
      k->key_idx = rpc_read_i2(p);
      k->prec = rpc_read_val<int32_t>(p);
      k->db_cs = (int32_t)rpc_read_val<uint32_t>(p);
      k->sess_cs = (int32_t)rpc_read_val<uint32_t>(p);
      if (k->key_idx < 0 || k->key_idx >= k->key_num) zm_raise(ERROR, kEvPipeBadCell);
      return k;
    }
    case EV_OPER: {
      const Operator *op = get_operator((int32_t)rpc_read_i2(p));
      if (!op || !op->func) zm_raise(ERROR, kEvPipeNotShipped);
      auto *o = ev_pipe_node<EvOper>(kind, type);
      o->func = op->func;
      o->left = ev_read_tree(p, depth + 1);
      o->right = ev_read_tree(p, depth + 1);
      o->third = ev_read_tree(p, depth + 1);
      return o;
    }
    case EV_ROW_IMG_COL: {
      auto *c = ev_pipe_node<EvRowImgCol>(kind, type);
      c->col_no = rpc_read_i2(p);
      c->src = rpc_read_val<uint8_t>(p);
      if (c->col_no < 0 || c->src > 2) zm_raise(ERROR, kEvPipeBadCell);
      return c;
    }
    case EV_IS_NULL:
    case EV_NOT_NULL:
    case EV_NOT: {
      auto *u = ev_pipe_node<EvUnary>(kind, type);
      u->arg = ev_read_tree(p, depth + 1);
      return u;
    }
    case EV_AND:
    case EV_OR: {
      auto *b = ev_pipe_node<EvBool2>(kind, type);
      b->left = ev_read_tree(p, depth + 1);
      b->right = ev_read_tree(p, depth + 1);
      return b;
    }
    default: {
      // Every other kind arrives as a constant of its type.
      auto *c = ev_pipe_node<EvConst>(EV_CONST, type);
      rpc_read_var(p, &c->val);
      return c;
    }
  }
}

}  // namespace

void rpc_send_i2(RpcPipe *p, int16_t v) { rpc_send_val<int16_t>(p, v); }

int16_t rpc_read_i2(RpcPipe *p) { return rpc_read_val<int16_t>(p); }

void rpc_send_var(RpcPipe *p, const ZMVar *v) {
  while (v->len & VF_REF) v = v->data.ref;
  ZMVar head = *v;
  bool out = !var_is_null(v) && (v->len & VF_OUT_OF_LINE);
  head.len &= ~VF_REF;
  if (out) head.data.u64 = 0;
  head.buf = nullptr;
  rpc_send(p, &head, (int)sizeof head);
  if (out) rpc_send(p, v->data.ptr, (int)var_len(v));
}

void rpc_read_var(RpcPipe *p, ZMVar *v) {
  ZMVar head;
  rpc_read(p, &head, (int)sizeof head);
  if ((head.len & VF_REF) || (head.len & VF_OBJECT)) zm_raise(ERROR, kEvPipeBadCell);
  head.cap &= (CF_DELETED | CF_OWNS_OBJECT);
  head.buf = nullptr;
  if (var_is_null(&head) || !(head.len & VF_OUT_OF_LINE)) {
    if (!var_is_null(&head) && var_len(&head) > 8) zm_raise(ERROR, kEvPipeBadCell);
    *v = head;
    return;
  }
  uint32_t n = var_len(&head);
  if (n <= 8) {
    head.data.u64 = 0;
    rpc_read(p, head.data.b, (int)n);
    head.len &= ~VF_OUT_OF_LINE;
    *v = head;
    return;
  }
  char *buf = (char *)mc_alloc(curr_mem(), n);
  rpc_read(p, buf, (int)n);
  head.data.ptr = buf;
  head.buf = buf;
  head.cap = (head.cap & ~VAR_CAP_MASK) | n;
  *v = head;
}

void rpc_send_eval(char *frame, RpcPipe *p, Eval *e, bool eval_outer) { ev_send_tree(frame, p, e, eval_outer, 0); }

Eval *rpc_read_eval(RpcPipe *p) { return ev_read_tree(p, 0); }
