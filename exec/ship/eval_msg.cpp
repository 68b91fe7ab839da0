// Compiled expressions in call payloads (eval_msg.h).
#include "exec/ship/eval_msg.h"

#include <cstring>
#include <utility>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "exec/expr/compute_expr.h"
#include "exec/expr/eval.h"
#include "exec/ops/sub_lk.h"
#include "exec/scan.h"
#include "exec/ship/msg_fields.h"
#include "exec/ship/plan_msg.h"
#include "exec/ship/robj_tab.h"
#include "types/registry.h"
#include "types/ttype.h"

namespace {

// Deep enough for any compiled condition; a forged message cannot recurse
// the reader off its stack.
constexpr int kEmMaxDepth = 256;
// The thread's date-time format holds 31 characters and its NUL.
constexpr uint32_t kEmFmtMax = 31;

// Only the low 16 bits name the type here, the same bits em_head sends, so flags above them do not
// hide a large object.
bool em_is_lob(int32_t type) { return (type & 0xFFFF) == TID_CLOB || (type & 0xFFFF) == TID_BLOB; }

// Searches the built-in table by function address and sends the entry's ordinal, which
// get_operator turns back into a function on the reading side. If two entries share a function the
// first one found is sent, and either leads back to the same function. An ordinal must fit a
// positive i2, so one above 32767 is refused like an operator outside the table.
int16_t em_op_ordinal(OpFunc f) {
  for (int i = 0; i < BUILDIN_OP_NUM; ++i) {
    const Operator *o = buildin_ops[i];
    if (o && o->func == f && o->ordinal > 0 && o->ordinal <= INT16_MAX) return (int16_t)o->ordinal;
  }
  zm_raise(ERROR, ERR_SHIP_NOT_SHIPPED);
  return 0;
}

int16_t em_method_ordinal(const Method *m) {
  // Looking the ordinal up again must give back this very method, because the reader finds it by
  // ordinal alone. A method that merely carries a number taken from elsewhere fails here. The null
  // test has to come first, as the others read m.
  if (!m || m->ordinal <= 0 || m->ordinal > INT16_MAX || get_method(m->ordinal) != m)
    zm_raise(ERROR, ERR_SHIP_NOT_SHIPPED);
  return (int16_t)m->ordinal;
}

// Starts a node with its kind and then its type, the order em_get reads them in. High bits of the
// type are dropped: 0x1002E goes out as 0x002E.
void em_head(MsgBuff **b, int32_t kind, int32_t type) {
  msg_put_i2(b, (int16_t)kind);
  msg_put_i2(b, (int16_t)(type & 0xFFFF));
}

// A value of a constant: large objects hold records that name this
// node's storage, so none travels here.
void em_put_value(MsgBuff **b, int32_t type, const ZMVar *v) {
  while (v->len & VF_REF) v = v->data.ref;
  // A NULL of a large-object type passes, since it has no record to name.
  if (em_is_lob(type) && !var_is_null(v)) zm_raise(ERROR, ERR_SHIP_NOT_SHIPPED);
  msg_put_var(b, v);
}

// Replaces a node by its value: the expression is computed in the sender's frame and written under
// an EV_CONST head, so the reader cannot tell which kind it was. The guard releases the value when
// the function is left, after em_put_value has written it.
void em_put_as_const(char *frame, MsgBuff **b, Eval *e) {
  ZMVar v{};
  struct Free {
    ZMVar &v;
    ~Free() { var_release(&v); }
  } free_v{v};
  compute_expr(e, &v, frame);
  em_head(b, EV_CONST, e->type);
  em_put_value(b, e->type, &v);
}

void em_put(char *frame, MsgBuff **b, Eval *e, int depth);

// Writes the trees alone, with no count: the caller must have sent n in the form its reader
// expects. The extra level of depth is added here, so callers pass their own depth unchanged.
void em_put_list(char *frame, MsgBuff **b, Eval **a, int32_t n, int depth) {
  for (int32_t i = 0; i < n; ++i) em_put(frame, b, a[i], depth + 1);
}

void em_put_cast(char *frame, MsgBuff **b, EvCast *c, int depth) {
  em_head(b, c->kind, c->type);
  em_put(frame, b, c->arg, depth + 1);
  msg_put_i4(b, c->src_type);
  msg_put_i4(b, c->tgt_type);
  msg_put_i4(b, c->tgt_word);
  // The format is settled on the sender: the node's own, else the thread's current one, else an
  // empty string. The receiver therefore converts under the sender's format even when its own
  // session uses another.
  const char *fmt = c->fmt ? c->fmt : curr_thd ? curr_thd->dt_fmt : "";
  // The scan stops after 32 characters, so a result of 32 means "too long" whatever the real
  // length: 31 characters pass, 32 or more raise.
  size_t l = strnlen(fmt, kEmFmtMax + 1);
  if (l > kEmFmtMax) zm_raise(ERROR, ERR_SHIP_TOO_LONG);
  msg_put_data(b, fmt, (uint32_t)l);
}

void em_put_in(char *frame, MsgBuff **b, EvIn *in, int depth) {
  // The count goes ahead of the values in the message, so the chains are walked once to count and
  // again to write.
  int64_t n = 0;
  for (uint32_t k = 0; k < in->bucket_num; ++k)
    for (EvInCell *c = in->buckets[k]; c; c = c->next) ++n;
  int16_t count = ship_count_i2(n);
  // Negation is sent as a separate EV_NOT head directly before the IN head. The reader sees an
  // ordinary NOT whose operand is the IN node, which is why em_get_in builds a plain IN.
  if (in->not_in) em_head(b, EV_NOT, in->type);
  em_head(b, EV_IN, in->type);
  msg_put_bool(b, in->has_null != 0);
  em_put(frame, b, in->arg, depth + 1);
  msg_put_i2(b, count);
  // The values carry no type of their own in the message. The tested expression's type decides
  // whether they may travel, and arg_type stands in when there is no such expression.
  int32_t vtype = in->arg ? in->arg->type : in->arg_type;
  for (uint32_t k = 0; k < in->bucket_num; ++k)
    for (EvInCell *c = in->buckets[k]; c; c = c->next) em_put_value(b, vtype, &c->val);
}

void em_put_vin(char *frame, MsgBuff **b, EvVIn *v, int depth) {
  if (v->not_in) em_head(b, EV_NOT, v->type);
  em_head(b, EV_VIN, v->type);
  // A fixed placeholder that em_get_vin reads and drops; removing it on one side would shift the
  // fields after it.
  msg_put_bool(b, false);
  msg_put_i4(b, v->n);
  em_put_list(frame, b, v->tested, v->n, depth);
  msg_put_i4(b, v->m);
  // The cells go out row by row as computed constants. With m = 2 and n = 3 that is six EV_CONST
  // nodes, and em_get_vin accepts no other kind in the rows.
  for (int32_t i = 0; i < v->m; ++i)
    for (int32_t j = 0; j < v->n; ++j) em_put_as_const(frame, b, v->rows[i][j]);
}

void em_put_list(char *frame, MsgBuff **b, Eval **a, int32_t n, int depth);

void em_put_u8(MsgBuff **b, uint8_t v) { msg_put_any(b, &v, 1); }

// A link shipped whole, numbered before its fields so that columns of it
// inside its own sub-query name it.
void em_put_sublink(char *frame, MsgBuff **b, Eval *e, SubLk *lk, int depth) {
  em_head(b, e->kind, e->type);
  // The number must be taken before msg_put_plan runs, because EV_SUBLINK_COL nodes written from
  // inside the sub-query look the link up with find and raise if it is absent.
  msg_put_i2(b, (int16_t)robj_tab().add(lk));
  msg_put_i4(b, lk->link_kind);
  // The flag is not always true here: em_put also sends an uncorrelated link whole when it has
  // keys.
  msg_put_bool(b, lk->correlated != 0);
  msg_put_bool(b, lk->zero_when_empty != 0);
  msg_put_bool(b, lk->sel_flag != 0);
  em_put_u8(b, lk->sel_low);
  msg_put_i4(b, lk->mode);
  msg_put_i4(b, lk->cmp);
  msg_put_plan(frame, b, lk->sub);
  msg_put_i4(b, lk->pos_num);
  if (lk->pos_num > 0) {
    // A data block's length has to fit 16 bits. At 4 bytes a position, 16383 positions take 65532
    // bytes and pass, while 16384 take 65536 and raise. The product is formed in 64 bits so that
    // it cannot wrap before the test.
    if ((uint64_t)lk->pos_num * 4 > 0xFFFF) zm_raise(ERROR, ERR_SHIP_TOO_LONG);
    msg_put_data(b, lk->positions, (uint32_t)lk->pos_num * 4);
  }
  // Mode 6 counts hashed columns in key_num with no key expressions: each
  // list says whether its expressions follow.
  for (auto [a, n] : {std::pair{lk->lefts, lk->cmp_num}, {lk->key_exprs, lk->key_num}, {lk->targets, lk->target_num}}) {
    msg_put_i4(b, n);
    msg_put_bool(b, a != nullptr);
    if (a) em_put_list(frame, b, a, n, depth);
  }
  em_put(frame, b, lk->resid, depth + 1);
  em_put(frame, b, lk->zero_val, depth + 1);
}

// Writes one tree depth first by switching on its kind. Each case must put its fields in exactly
// the order the same case of em_get takes them, since nothing in the message marks where a field
// or node begins; a change to one side needs the matching change to the other.
void em_put(char *frame, MsgBuff **b, Eval *e, int depth) {
  if (!e) {
    // A null tree is this one i2 with no type after it, so em_get has to return on kind 0 before
    // it reads a type.
    msg_put_i2(b, 0);
    return;
  }
  // The root has depth 0, so nodes down to depth 256 are written. em_get applies the same limit.
  if (depth > kEmMaxDepth) zm_raise(ERROR, ERR_SHIP_NOT_SHIPPED);
  switch (e->kind) {
    case EV_FIELD: {
      auto *f = (EvField *)e;
      em_head(b, e->kind, e->type);
      msg_put_i2(b, (int16_t)f->col_no);
      msg_put_i4(b, f->prec);
      em_put(frame, b, f->def, depth + 1);
      // The character sets are sent as unsigned words and cast back on reading, which keeps
      // negative values: -1 travels as 0xFFFFFFFF and returns as -1.
      msg_put_ui4(b, (uint32_t)f->db_cs);
      msg_put_ui4(b, (uint32_t)f->sess_cs);
      return;
    }
    case EV_KEY_COL: {
      auto *k = (EvKeyCol *)e;
      em_head(b, e->kind, e->type);
      msg_put_i2(b, k->key_num);
      msg_put_i2(b, k->key_idx);
      msg_put_i4(b, k->prec);
      msg_put_ui4(b, (uint32_t)k->db_cs);
      msg_put_ui4(b, (uint32_t)k->sess_cs);
      return;
    }
    case EV_PRIOR_COL:
    case EV_LTREE_COL:
    case EV_CONNECT_ROOT:
      em_head(b, e->kind, e->type);
      msg_put_i2(b, (int16_t)((EvTreeCol *)e)->col_no);
      return;
    case EV_CONNECT_PATH: {
      auto *c = (EvConnectPath *)e;
      em_head(b, e->kind, e->type);
      msg_put_i2(b, (int16_t)c->col_no);
      msg_put_var(b, &c->sep);
      return;
    }
    case EV_SCAN_DATA: {
      auto *d = (EvScanData *)e;
      if (!d->scan && d->col < 0) {
        // A RANGE bound's stand-in for the current row's key: it stays one.
        em_head(b, EV_SCAN_DATA, e->type);
        msg_put_i2(b, -1);
        msg_put_i2(b, (int16_t)d->col);
        return;
      }
      // A number is found only for an operator already entered in this message's object table; a
      // negative result means the scan lies outside it and the node changes kind below.
      int32_t no = robj_tab().find(d->scan);
      if (no >= 0) {
        em_head(b, EV_SCAN_DATA, e->type);
        msg_put_i2(b, (int16_t)no);
        msg_put_i2(b, (int16_t)d->col);
      } else {
        // An operator outside the message: the receiving stage's row of
        // the same slot.
        em_head(b, EV_ROW_IMG_COL, e->type);
        msg_put_i2(b, (int16_t)d->col);
        // The slot is the scan's input side, or 0 when the node names no scan. The reader keeps 1
        // and 2 and takes anything else as 0, the scan row.
        uint8_t slot = d->scan ? (uint8_t)d->scan->input_side : 0;
        msg_put_any(b, &slot, 1);
      }
      return;
    }
    case EV_ROW_IMG_COL: {
      auto *c = (EvRowImgCol *)e;
      em_head(b, e->kind, e->type);
      msg_put_i2(b, (int16_t)c->col_no);
      uint8_t slot = (uint8_t)c->src;
      msg_put_any(b, &slot, 1);
      return;
    }
    case EV_FUNCALL: {
      auto *f = (EvFuncall *)e;
      // A call without arguments reads no row: its value travels.
      if (f->argc <= 0) return em_put_as_const(frame, b, e);
      // A stored function would be opened again by its ids; until the
      // receiver can, no call of one travels.
      if (f->is_user) zm_raise(ERROR, ERR_SHIP_NOT_SHIPPED);
      // For a built-in call, func points to a Method rather than to code, so this cast holds only
      // after stored functions have been turned away above.
      int16_t ord = em_method_ordinal((const Method *)f->func);
      int16_t argc = ship_count_i2(f->argc);
      em_head(b, e->kind, e->type);
      msg_put_i2(b, 0);
      msg_put_i2(b, ord);
      msg_put_i2(b, argc);
      em_put_list(frame, b, f->args, argc, depth);
      return;
    }
    case EV_CAST: return em_put_cast(frame, b, (EvCast *)e, depth);
    case EV_OPER: {
      auto *o = (EvOper *)e;
      int16_t ord = em_op_ordinal(o->func);
      em_head(b, e->kind, e->type);
      msg_put_i2(b, ord);
      em_put(frame, b, o->left, depth + 1);
      em_put(frame, b, o->right, depth + 1);
      em_put(frame, b, o->third, depth + 1);
      return;
    }
    case EV_IS_NULL:
    case EV_NOT_NULL:
    case EV_NOT:
      em_head(b, e->kind, e->type);
      em_put(frame, b, ((EvUnary *)e)->arg, depth + 1);
      return;
    case EV_AND:
    case EV_OR:
      em_head(b, e->kind, e->type);
      em_put(frame, b, ((EvBool2 *)e)->left, depth + 1);
      em_put(frame, b, ((EvBool2 *)e)->right, depth + 1);
      return;
    case EV_MAX2:
    case EV_MIN2:
      em_head(b, e->kind, e->type);
      em_put(frame, b, ((EvMinMax2 *)e)->first, depth + 1);
      em_put(frame, b, ((EvMinMax2 *)e)->second, depth + 1);
      return;
    case EV_LEAST:
    case EV_GREATEST: {
      auto *l = (EvLeastGreatest *)e;
      int16_t n = ship_count_i2(l->argc);
      em_head(b, e->kind, e->type);
      msg_put_i2(b, n);
      em_put_list(frame, b, l->args, n, depth);
      return;
    }
    case EV_ROWNUM:
      em_head(b, e->kind, e->type);
      return;
    case EV_SUBLINK: {
      // The link is sent in one of two ways. With no correlation and no keys it becomes a
      // constant; otherwise it goes whole, and then it must have a sub-query plan to send.
      SubLk *lk = ((EvSubLink *)e)->link;
      // An uncorrelated link has one value for the query: it travels.
      if (lk && !lk->correlated && lk->key_num == 0) return em_put_as_const(frame, b, e);
      if (!lk || !lk->sub) zm_raise(ERROR, ERR_SHIP_NOT_SHIPPED);
      return em_put_sublink(frame, b, e, lk, depth);
    }
    case EV_SUBLINK_COL: {
      auto *c = (EvSubLinkCol *)e;
      // The lookup succeeds only after em_put_sublink has numbered the link, so a link's head must
      // come earlier in the message than any column of it.
      int32_t no = robj_tab().find(c->link);
      // No receiver could resolve a link the message does not carry.
      if (no < 0) zm_raise(ERROR, ERR_SHIP_NOT_SHIPPED);
      em_head(b, e->kind, e->type);
      msg_put_i2(b, (int16_t)no);
      msg_put_i2(b, (int16_t)c->col);
      return;
    }
    case EV_CASE: {
      auto *c = (EvCase *)e;
      int64_t n = 0;
      // The WHEN chain keeps no length, so it is walked once for the count that precedes the
      // pairs.
      for (EvWhen *w = c->when; w; w = w->next) ++n;
      int16_t cnt = ship_count_i2(n);
      em_head(b, e->kind, e->type);
      msg_put_i2(b, cnt);
      for (EvWhen *w = c->when; w; w = w->next) {
        em_put(frame, b, w->cond, depth + 1);
        em_put(frame, b, w->result, depth + 1);
      }
      // A CASE without ELSE sends a null tree here, so the reader always has one more tree to take
      // after the pairs.
      em_put(frame, b, c->els, depth + 1);
      return;
    }
    case EV_NVL: {
      auto *n = (EvNvl *)e;
      em_head(b, e->kind, e->type);
      em_put(frame, b, n->tested, depth + 1);
      em_put(frame, b, n->repl, depth + 1);
      em_put(frame, b, n->third, depth + 1);
      return;
    }
    case EV_CONST:
      em_head(b, e->kind, e->type);
      em_put_value(b, e->type, &((EvConst *)e)->val);
      return;
    case EV_IN: return em_put_in(frame, b, (EvIn *)e, depth);
    case EV_VIN: return em_put_vin(frame, b, (EvVIn *)e, depth);
    case EV_GROUPING:
    case EV_GROUPING_ID: {
      auto *g = (EvGrouping *)e;
      // The message has room for one mask and one argument, so a node that also carries arg_bits
      // cannot be rebuilt from it.
      if (g->arg_bits) zm_raise(ERROR, ERR_SHIP_NOT_SHIPPED);
      em_head(b, e->kind, e->type);
      msg_put_ui4(b, g->mask);
      em_put(frame, b, g->arg, depth + 1);
      return;
    }
    case EV_CONSTRUCTOR:
    case EV_UDT_VAL:
      // These kinds yield object values, which msg_put_var refuses as well; raising here avoids
      // computing them first.
      zm_raise(ERROR, ERR_SHIP_NOT_SHIPPED);
      return;
    default:
      // A kind without a case above is computed on the sender and sent as a constant. That holds
      // only while its value does not depend on the receiver's rows, so a new kind that reads such
      // rows needs its own case here and in em_get.
      return em_put_as_const(frame, b, e);
  }
}

// Allocates a zeroed node, so fields a reader does not set stay null or 0. T must be the struct
// that em_put casts this kind to, since nothing checks the pair.
template <class T>
T *em_node(int32_t kind, int32_t type) {
  T *n = (T *)mc_alloc0(curr_mem(), sizeof(T));
  n->kind = kind;
  n->type = type;
  return n;
}

// Bytes left in the payload: a count of items that each take at least
// `each` bytes must fit, so a forged count allocates nothing.
void em_check_count(MsgBuff *b, int64_t n, uint32_t each) {
  // The length in the head includes the head itself, while the cursor counts from its end. With 10
  // bytes left, five items of 2 bytes pass and six raise. A cursor at or past the end gives 0 left
  // instead of a wrapped unsigned value.
  uint32_t cur = (uint32_t)call_cursor(b);
  uint64_t left = b->head.len > MSG_CALL_HEAD_SIZE + cur ? b->head.len - MSG_CALL_HEAD_SIZE - cur : 0;
  ship_check(n >= 0 && (uint64_t)n * each <= left);
}

Eval *em_get(MsgBuff *b, int depth);

Eval **em_get_list(MsgBuff *b, int64_t n, int depth) {
  // Two bytes is the least a tree can take, the i2 0 of a null one. Elements may therefore be
  // null, and callers that need them all must check.
  em_check_count(b, n, 2);
  // An empty list still gets one slot, so the result is non-null and stays distinct from the null
  // that em_get_opt_list returns for an absent list.
  auto **a = (Eval **)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Eval *) * (size_t)(n > 0 ? n : 1)));
  for (int64_t i = 0; i < n; ++i) a[i] = em_get(b, depth + 1);
  return a;
}

// Reads a tree that may not be null. It goes one level down by itself, so callers pass their own
// depth, as with em_get_list.
Eval *em_needed(MsgBuff *b, int depth) {
  Eval *e = em_get(b, depth + 1);
  ship_check(e != nullptr);
  return e;
}

Eval *em_get_funcall(MsgBuff *b, int32_t type, int depth) {
  ship_check(msg_get_i2(b) == 0);
  const Method *m = get_method((int32_t)msg_get_i2(b));
  ship_check(m && m->func);
  int32_t argc = msg_get_i2(b);
  // The sender turns calls without arguments into constants, so a count of zero cannot come from
  // em_put.
  ship_check(argc > 0);
  Eval **args = em_get_list(b, argc, depth);
  for (int32_t i = 0; i < argc; ++i) ship_check(args[i] != nullptr);
  Eval *f = make_funcall_node(curr_mem(), (void *)m, args, argc, 0);
  // The result type comes from the node's head and is set after construction, so it overrides
  // whatever the constructor chose.
  f->type = type;
  return f;
}

Eval *em_get_cast(MsgBuff *b, int32_t type, int depth) {
  Eval *arg = em_needed(b, depth);
  int32_t src = msg_get_i4(b);
  int32_t tgt = msg_get_i4(b);
  int32_t word = msg_get_i4(b);
  uint32_t l;
  const uint8_t *p = msg_get_data(b, &l);
  // The format is later used as a C string, so a NUL inside it would cut it short; such a block is
  // refused along with one over 31 bytes.
  ship_check(l <= kEmFmtMax && !memchr(p, 0, l));
  auto *c = (EvCast *)make_cast_node(curr_mem(), arg, src, tgt, word);
  c->type = type;
  // The format stays with this node: later requests on the thread keep
  // their own.
  char *fmt = (char *)mc_alloc0(curr_mem(), l + 1);
  // The buffer was zeroed with one byte to spare, so the copy ends in a NUL although none travels:
  // 31 characters occupy 32 bytes.
  memcpy(fmt, p, l);
  c->fmt = fmt;
  return c;
}

Eval *em_get_in(MsgBuff *b, int32_t type, int depth) {
  bool has_null = msg_get_bool(b);
  Eval *arg = em_needed(b, depth);
  int32_t n = msg_get_i2(b);
  em_check_count(b, n, 26);
  auto *vals = (ZMVar *)mc_alloc0(curr_mem(), (uint32_t)(sizeof(ZMVar) * (size_t)(n > 0 ? n : 1)));
  for (int32_t i = 0; i < n; ++i) {
    msg_get_var(b, &vals[i]);
    ship_check(!var_is_null(&vals[i]));  // the flag stands for the NULLs
  }
  // Buckets take their values at the front: fed last to first, each chain
  // keeps the order it was sent in, so the node writes the same bytes on.
  for (int32_t i = 0, j = n - 1; i < j; ++i, --j) std::swap(vals[i], vals[j]);
  // The values are compared by the tested expression's type, so the function is looked up here
  // rather than sent. The final false leaves negation to the EV_NOT node around this one.
  auto *in = (EvIn *)make_in(curr_mem(), arg, arg->type, msg_type_cmp(arg->type), vals, n, false);
  in->has_null = has_null ? 1 : 0;
  in->type = type;
  return in;
}

Eval *em_get_vin(MsgBuff *b, int32_t type, int depth) {
  msg_get_bool(b);
  int32_t n = msg_get_i4(b);
  // A width of zero must be refused before the row count is read: m * 0 is 0, which would let any
  // positive m through em_check_count and on to the allocation. The upper bound also keeps the
  // 64-bit product far from overflow.
  ship_check(n > 0 && n <= INT16_MAX);
  Eval **tested = em_get_list(b, n, depth);
  auto *cmps = (CmpFunc *)mc_alloc0(curr_mem(), (uint32_t)(sizeof(CmpFunc) * (size_t)n));
  for (int32_t j = 0; j < n; ++j) {
    ship_check(tested[j] != nullptr);
    // One compare function per tested column, chosen by that column's type and not by the
    // constants in the rows.
    cmps[j] = msg_type_cmp(tested[j]->type);
  }
  int32_t m = msg_get_i4(b);
  // The product covers all cells at once, and a negative m makes it negative, which em_check_count
  // refuses.
  em_check_count(b, (int64_t)m * n, 30);
  auto ***rows = (Eval ***)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Eval **) * (size_t)(m > 0 ? m : 1)));
  for (int32_t i = 0; i < m; ++i) {
    rows[i] = em_get_list(b, n, depth);
    for (int32_t j = 0; j < n; ++j) ship_check(rows[i][j] && rows[i][j]->kind == EV_CONST);
  }
  Eval *v = make_vin(curr_mem(), n, tested, m, rows, cmps, false);
  v->type = type;
  return v;
}

// A count, whether expressions follow, and those expressions.
Eval **em_get_opt_list(MsgBuff *b, int32_t *n, int depth) {
  *n = msg_get_i4(b);
  // The count is checked and handed back even when no expressions follow, because a link may count
  // hashed columns without listing them.
  ship_check(*n >= 0 && *n <= INT16_MAX);
  if (!msg_get_bool(b)) return nullptr;
  return em_get_list(b, *n, depth);
}

// Looks up a compare function for every expression, and is also where null entries of such a list
// are refused. An absent list gives null whatever n says, so the list is tested before the count
// is used.
CmpFunc *em_type_cmps(Eval **e, int32_t n) {
  if (!e) return nullptr;
  auto *c = (CmpFunc *)mc_alloc0(curr_mem(), (uint32_t)(sizeof(CmpFunc) * (size_t)(n > 0 ? n : 1)));
  for (int32_t i = 0; i < n; ++i) {
    ship_check(e[i] != nullptr);
    c[i] = msg_type_cmp(e[i]->type);
  }
  return c;
}

Eval *em_get_sublink(MsgBuff *b, int32_t type, int depth) {
  int32_t no = msg_get_i2(b);
  ship_check(no >= 0 && no < RObjTab::kSize);
  int32_t kind = msg_get_i4(b);
  bool correlated = msg_get_bool(b);
  bool zero_empty = msg_get_bool(b);
  bool sel_flag = msg_get_bool(b);
  uint8_t sel_low;
  msg_get_any(b, &sel_low, 1);
  int32_t mode = msg_get_i4(b);
  int32_t cmp = msg_get_i4(b);
  ship_check(kind >= SLK_EXISTS && kind < SLK_SELECTOR && mode >= 0 && mode <= 8 && cmp >= ROP_NONE &&
             cmp <= ROP_NE);
  Scan *sub = msg_get_plan(b);
  int32_t t = msg_get_i4(b);
  int32_t *pos = nullptr;
  if (t != 0) {
    uint32_t len;
    pos = (int32_t *)msg_read_data(b, &len);
    ship_check(t > 0 && len == (uint32_t)t * 4);
    for (int32_t i = 0; i < t; ++i) ship_check(pos[i] >= 0);
  }
  int32_t u = 0, q = 0, o = 0;
  Eval **lefts = em_get_opt_list(b, &u, depth);
  Eval **keys = em_get_opt_list(b, &q, depth);
  Eval **targets = em_get_opt_list(b, &o, depth);
  Eval *resid = em_get(b, depth + 1);
  Eval *zero = em_get(b, depth + 1);
  // Rebuilds the selector from its two parts, the flag as bit 16 above the low byte: a low byte of
  // 3 with the flag set gives 0x10003.
  int32_t selector = sel_low | (sel_flag ? 1 << 16 : 0);
  SubLk *lk = make_sublk(curr_mem(), kind, cmp, lefts, targets, em_type_cmps(lefts, u), u, o, sub, correlated,
                         selector, mode);
  lk->pos_num = t;
  lk->positions = pos;
  lk->key_num = q;
  lk->key_exprs = keys;
  lk->key_cmps = em_type_cmps(keys, q);
  lk->resid = resid;
  lk->zero_when_empty = zero_empty ? 1 : 0;
  lk->zero_val = zero;
  // The link is entered under the sender's number only now that its parts are read. Columns inside
  // its sub-query have by then already passed that number to map.
  robj_tab().add(no, lk);
  Eval *e = make_sublink(curr_mem(), lk);
  e->type = type;
  return e;
}

Eval *em_get(MsgBuff *b, int depth) {
  int32_t kind = msg_get_i2(b);
  if (kind == 0) return nullptr;
  // The cast to unsigned undoes the sign of the i2: a type id of 40000 is read as -25536 and
  // becomes 40000 again.
  int32_t type = (uint16_t)msg_get_i2(b);
  ship_check(depth <= kEmMaxDepth);
  switch (kind) {
    case EV_FIELD: {
      auto *f = em_node<EvField>(kind, type);
      f->col_no = msg_get_i2(b);
      f->prec = msg_get_i4(b);
      f->def = em_get(b, depth + 1);
      f->db_cs = (int32_t)msg_get_ui4(b);
      f->sess_cs = (int32_t)msg_get_ui4(b);
      return f;
    }
    case EV_KEY_COL: {
      auto *k = em_node<EvKeyCol>(kind, type);
      k->key_num = msg_get_i2(b);
      k->key_idx = msg_get_i2(b);
      k->prec = msg_get_i4(b);
      k->db_cs = (int32_t)msg_get_ui4(b);
      k->sess_cs = (int32_t)msg_get_ui4(b);
      // Passing both tests also proves key_num is at least 1.
      ship_check(k->key_idx >= 0 && k->key_idx < k->key_num);
      return k;
    }
    case EV_PRIOR_COL:
    case EV_LTREE_COL:
    case EV_CONNECT_ROOT: {
      auto *t = em_node<EvTreeCol>(kind, type);
      t->col_no = msg_get_i2(b);
      ship_check(t->col_no >= 0);
      return t;
    }
    case EV_CONNECT_PATH: {
      auto *c = em_node<EvConnectPath>(kind, type);
      c->col_no = msg_get_i2(b);
      ship_check(c->col_no >= 0);
      msg_get_var(b, &c->sep);
      return c;
    }
    case EV_SCAN_DATA: {
      auto *d = em_node<EvScanData>(kind, type);
      int32_t no = msg_get_i2(b);
      d->col = msg_get_i2(b);
      if (no == -1 && d->col == -1) {
        d->scan = nullptr;  // a RANGE bound's key stand-in
        return d;
      }
      ship_check(d->col >= 0);
      // map receives the address of the node's pointer, not its value, so the node must stay where
      // it is once this is called.
      robj_tab().map(no, (void **)&d->scan);
      return d;
    }
    case EV_ROW_IMG_COL: {
      auto *c = em_node<EvRowImgCol>(kind, type);
      c->col_no = msg_get_i2(b);
      uint8_t slot = 0;
      msg_get_any(b, &slot, 1);
      ship_check(c->col_no >= 0);
      // 1 and 2 name the input rows; any other slot the scan row.
      c->src = slot == 1 || slot == 2 ? slot : 0;
      return c;
    }
    case EV_FUNCALL: return em_get_funcall(b, type, depth);
    case EV_CAST: return em_get_cast(b, type, depth);
    case EV_OPER: {
      const Operator *op = get_operator((int32_t)msg_get_i2(b));
      ship_check(op && op->func);
      auto *o = em_node<EvOper>(kind, type);
      // The address is this process's own, taken from its operator table; only the ordinal came in
      // the message.
      o->func = op->func;
      o->left = em_get(b, depth + 1);
      o->right = em_get(b, depth + 1);
      o->third = em_get(b, depth + 1);
      return o;
    }
    case EV_IS_NULL:
    case EV_NOT_NULL:
    case EV_NOT: {
      auto *u = em_node<EvUnary>(kind, type);
      u->arg = em_needed(b, depth);
      return u;
    }
    case EV_AND:
    case EV_OR: {
      auto *x = em_node<EvBool2>(kind, type);
      x->left = em_needed(b, depth);
      x->right = em_needed(b, depth);
      return x;
    }
    case EV_MAX2:
    case EV_MIN2: {
      auto *m = em_node<EvMinMax2>(kind, type);
      m->first = em_needed(b, depth);
      m->second = em_needed(b, depth);
      // A function address means nothing outside its process, so the comparison is derived again
      // from the node's type.
      m->cmp = msg_type_cmp(type);
      return m;
    }
    case EV_LEAST:
    case EV_GREATEST: {
      auto *l = em_node<EvLeastGreatest>(kind, type);
      l->argc = msg_get_i2(b);
      l->args = em_get_list(b, l->argc, depth);
      for (int32_t i = 0; i < l->argc; ++i) ship_check(l->args[i] != nullptr);
      l->cmp = msg_type_cmp(type);
      return l;
    }
    case EV_ROWNUM: {
      // Bound to its stage by the creation call's receiver.
      Eval *r = make_stage_rownum(curr_mem(), nullptr);
      r->type = type;
      return r;
    }
    case EV_SUBLINK_COL: {
      auto *c = em_node<EvSubLinkCol>(kind, type);
      int32_t no = msg_get_i2(b);
      c->col = msg_get_i2(b);
      ship_check(c->col >= 0);
      robj_tab().map(no, (void **)&c->link);
      return c;
    }
    case EV_CASE: {
      auto *c = em_node<EvCase>(kind, type);
      int32_t n = msg_get_i2(b);
      // A WHEN is two trees, and each takes at least its i2 kind.
      em_check_count(b, n, 4);
      // tail points at the link to fill next, so each WHEN is appended. The order matters, since
      // CASE takes the first condition that holds.
      EvWhen **tail = &c->when;
      for (int32_t i = 0; i < n; ++i) {
        auto *w = (EvWhen *)mc_alloc0(curr_mem(), sizeof(EvWhen));
        w->cond = em_needed(b, depth);
        w->result = em_get(b, depth + 1);
        *tail = w;
        tail = &w->next;
      }
      c->els = em_get(b, depth + 1);
      return c;
    }
    case EV_NVL: {
      auto *n = em_node<EvNvl>(kind, type);
      n->tested = em_needed(b, depth);
      n->repl = em_needed(b, depth);
      n->third = em_get(b, depth + 1);
      return n;
    }
    case EV_IN: return em_get_in(b, type, depth);
    case EV_VIN: return em_get_vin(b, type, depth);
    case EV_GROUPING:
    case EV_GROUPING_ID: {
      auto *g = em_node<EvGrouping>(kind, type);
      g->mask = msg_get_ui4(b);
      // The argument may be null. arg_bits stays 0 from em_node, so a rebuilt node passes em_put's
      // test if it is sent on.
      g->arg = em_get(b, depth + 1);
      return g;
    }
    case EV_SUBLINK: return em_get_sublink(b, type, depth);
    default: {
      // The node is stamped EV_CONST whatever kind was read, so its kind and its struct agree.
      auto *c = em_node<EvConst>(EV_CONST, type);
      msg_get_var(b, &c->val);
      return c;
    }
  }
}

}  // namespace

void msg_put_eval(char *frame, MsgBuff **b, Eval *e) { em_put(frame, b, e, 0); }

// Reads one tree from the cursor on and leaves the cursor after it; null means the sender wrote a
// null tree.
Eval *msg_get_eval(MsgBuff *b) { return em_get(b, 0); }
