// Value cells and expression trees over a pipe (eval_pipe.h).
#include "exec/expr/eval_pipe.h"

#include <cstring>
#include <string>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "cluster/pipe/rpc_pipe.h"
#include "exec/expr/compute_expr.h"
#include "exec/expr/eval.h"
#include "exec/tag_hash.h"
#include "types/lob_type.h"
#include "types/registry.h"
#include "types/ttype.h"

namespace {

// The writer raises this when a tree can't travel, and the reader when a function or operator
// can't be opened on its side.
constexpr int kEvPipeNotShipped = 1138;
// Raised on the reading side only, for a stream whose contents break the format.
constexpr int kEvPipeBadCell = 570;
// Deep enough for any compiled condition; a forged stream cannot recurse
// the reader off its stack.
constexpr int kEvPipeMaxDepth = 256;
// The thread's date-time format buffer holds 31 characters and its NUL.
constexpr int kEvPipeFmtMax = 31;

// A node holds only its operator's function, so the table is searched backwards from function to
// ordinal. Operators that share a function are interchangeable here, because the reader takes
// nothing but func from the one it finds. 0 means not found; usable ordinals start at 1.
int16_t ev_op_ordinal(OpFunc f) {
  for (int i = 0; i < BUILDIN_OP_NUM; ++i) {
    const Operator *o = buildin_ops[i];
    if (o && o->func == f && o->ordinal > 0 && o->ordinal <= INT16_MAX) return (int16_t)o->ordinal;
  }
  return 0;
}

// A built-in method's ordinal, 0 for a record outside the registry (the
// reader could not find it again).
int16_t evp_method_ordinal(const Method *m) {
  // The ordinal must lead back to this very record, not merely be in range, or the reader would
  // call another method.
  if (!m || m->ordinal <= 0 || m->ordinal > INT16_MAX || get_method(m->ordinal) != m) return 0;
  return (int16_t)m->ordinal;
}

// Counts that travel as i2: a longer list cannot be carried.
int16_t evp_count_i2(int64_t n) {
  // Without the check a count of 40000 would be cut to -25536 on the wire; 32767 is the largest
  // that passes.
  if (n < 0 || n > INT16_MAX) zm_raise(ERROR, kEvPipeNotShipped);
  return (int16_t)n;
}

// The compare function the reader derives from a type id; a type without
// one cannot have been sent by a sound writer.
CmpFunc evp_type_cmp(int32_t type) {
  // Function pointers mean nothing in another process, so nodes with a cmp travel without it and
  // the reader gets it here from the type id.
  const TType *t = get_type_by_id(type);
  if (!t || !t->cmp_func) zm_raise(ERROR, kEvPipeBadCell);
  return t->cmp_func;
}

// The reader's counterpart of ev_new. Nodes go into the context that is current during the read,
// so the caller must have the right one in place before rpc_read_eval, and the tree lasts as long
// as that context.
template <class T>
T *ev_pipe_node(int32_t kind, int32_t type) {
  T *n = (T *)mc_alloc0(curr_mem(), sizeof(T));
  n->kind = kind;
  n->type = type;
  return n;
}

// Gives at least one zeroed element, so an empty list still has a pointer that isn't null.
template <class T>
T *evp_array(int64_t n) {
  return (T *)mc_alloc0(curr_mem(), (uint32_t)(sizeof(T) * (size_t)(n > 0 ? n : 1)));
}

// Kind 0 is kept for a null child, so a real node must have a nonzero kind. Only the low 16 bits
// of the type travel; the reader widens them unsigned, so 40000 goes out as -25536 and comes back
// as 40000.
void ev_send_head(RpcPipe *p, int32_t kind, int32_t type) {
  rpc_send_i2(p, (int16_t)kind);
  rpc_send_i2(p, (int16_t)(type & 0xFFFF));
}

bool evp_is_lob(int32_t type) { return (type & 0xFFFF) == TID_CLOB || (type & 0xFFFF) == TID_BLOB; }

// A large-object value: the cell image and its record (the descriptor),
// then the content, so the reader holds the bytes themselves and never an
// address or object id of this node.
void evp_send_lob(RpcPipe *p, const ZMVar *v) {
  // The record is used without a null check; both ways into this function come after a successful
  // lob_record on the same cell.
  const uint8_t *rec = lob_record(v);
  std::string content = lob_rec_bytes(rec);
  // An inline record is an 8-byte head followed by the content, so 5 bytes of content give 13;
  // other kinds have the fixed BLOB_REC_LEN.
  uint32_t dlen = lob_rec_kind(rec) == BLOB_INLINE ? 8 + (uint32_t)content.size() : BLOB_REC_LEN;
  std::vector<uint8_t> desc(dlen, 0);
  // For a record that isn't inline only the first 4 bytes are kept. The rest, where an address or
  // id would be, stays zero.
  memcpy(desc.data(), rec, lob_rec_kind(rec) == BLOB_INLINE ? dlen : 4);
  uint32_t n = (uint32_t)content.size();
  // Writes the length at offset 4 for both forms, because the reader takes the size of the content
  // block from there.
  memcpy(desc.data() + 4, &n, 4);
  // Starts from a zeroed cell so that its pointer fields carry nothing of this process.
  ZMVar head{};
  head.len = VF_NOT_NULL | VF_OUT_OF_LINE | dlen;
  rpc_send(p, &head, (int)sizeof head);
  rpc_send(p, desc.data(), (int)dlen);
  rpc_send(p, content.data(), (int)n);
}

// The value of a cell of type `type`. A large object's cell travels only
// with its content: one whose record is not known cannot.
void evp_send_value(RpcPipe *p, int32_t type, const ZMVar *v) {
  // References are followed first, since the reader refuses a cell with VF_REF.
  const ZMVar *d = v;
  while (d->len & VF_REF) d = d->data.ref;
  if (evp_is_lob(type) && !var_is_null(d)) {
    if (lob_record(d)) return evp_send_lob(p, d);
    // A large object held inline or NULL falls through to rpc_send_var, which sends the cell
    // alone; evp_read_value takes that form too.
    if (d->len & (VF_OUT_OF_LINE | VF_OBJECT)) zm_raise(ERROR, kEvPipeNotShipped);
  }
  rpc_send_var(p, d);
}

// The type must be the one the writer used, because the layout depends on it: a large object that
// isn't inline has a descriptor and a content block after its cell, and a mismatch would put later
// reads out of step.
void evp_read_value(RpcPipe *p, int32_t type, ZMVar *v) {
  if (!evp_is_lob(type)) return rpc_read_var(p, v);
  ZMVar head;
  rpc_read(p, &head, (int)sizeof head);
  // Either flag would make the cell's data an address of the sending process.
  if (head.len & (VF_REF | VF_OBJECT)) zm_raise(ERROR, kEvPipeBadCell);
  if (var_is_null(&head) || !(head.len & VF_OUT_OF_LINE)) {
    // An inline cell holds no address: the plain cell rules.
    if (!var_is_null(&head) && var_len(&head) > 8) zm_raise(ERROR, kEvPipeBadCell);
    head.cap &= CF_DELETED;   // never the sender's object
    head.buf = nullptr;
    *v = head;
    return;
  }
  uint32_t dlen = var_len(&head);
  // The content length sits in bytes 4 to 7, so a shorter descriptor couldn't be read.
  if (dlen < 8) zm_raise(ERROR, kEvPipeBadCell);
  std::vector<uint8_t> desc(dlen);
  rpc_read(p, desc.data(), (int)dlen);
  uint32_t n;
  memcpy(&n, desc.data() + 4, 4);
  if (n > VAR_MAX_LEN) zm_raise(ERROR, kEvPipeBadCell);
  // Empty content still gets one byte, so the record built below holds a real address.
  char *content = (char *)mc_alloc(curr_mem(), n ? n : 1);
  rpc_read(p, content, (int)n);
  // The record of bytes held by address, in this node's memory.
  auto *rec = (uint8_t *)mc_alloc0(curr_mem(), BLOB_REC_LEN);
  // Whatever kind the sender had, the record becomes one of bytes held by address: kind in byte 0,
  // the sender's byte 3, the length in 4 to 7 and the pointer from 8. Content inside an inline
  // descriptor is ignored, as the same bytes follow in their own block.
  rec[0] = (uint8_t)BLOB_BY_PTR_OWNED;
  rec[3] = desc[3];
  memcpy(rec + 4, &n, 4);
  memcpy(rec + 8, &content, sizeof content);
  ZMVar c{};
  c.len = VF_NOT_NULL | VF_OUT_OF_LINE | BLOB_REC_LEN;
  c.data.ptr = rec;
  *v = c;
}

// A node computed here and sent as the constant of its value.
void ev_send_as_const(char *frame, RpcPipe *p, Eval *e) {
  ZMVar v{};
  // Releases the computed value when the scope is left; declared after v so that it is destroyed
  // first.
  struct Free {
    ZMVar &v;
    ~Free() { var_release(&v); }
  } free_v{v};
  // Computing and checking come before the head is sent, so a refused value leaves no half-written
  // node on the pipe.
  compute_expr(e, &v, frame);
  // An object other than a large object has no image that travels.
  if ((v.len & VF_OBJECT) && !(evp_is_lob(e->type) && lob_record(&v))) zm_raise(ERROR, kEvPipeNotShipped);
  // The node's own kind is replaced by EV_CONST but its type is kept, as the reader needs it to
  // choose the value's layout.
  ev_send_head(p, EV_CONST, e->type);
  evp_send_value(p, e->type, &v);
}

void ev_send_tree(char *frame, RpcPipe *p, Eval *e, bool outer, int depth);

// Sends no count: the caller must have sent one in the width its reader expects.
void evp_send_list(char *frame, RpcPipe *p, Eval **args, int32_t n, bool outer, int depth) {
  for (int32_t i = 0; i < n; ++i) ev_send_tree(frame, p, args[i], outer, depth + 1);
}

void evp_send_funcall(char *frame, RpcPipe *p, EvFuncall *f, bool outer, int depth) {
  // A call without arguments reads nothing of a row: its value travels.
  if (f->argc <= 0) return ev_send_as_const(frame, p, f);
  // A stored function is opened again by the reader from its ids; until
  // stored programs exist here no call of one can travel.
  if (f->is_user) zm_raise(ERROR, kEvPipeNotShipped);
  int16_t ord = evp_method_ordinal((const Method *)f->func);
  if (ord <= 0) zm_raise(ERROR, kEvPipeNotShipped);
  int16_t argc = evp_count_i2(f->argc);
  // The ordinal and count were checked above, before anything of this node went out.
  ev_send_head(p, f->kind, f->type);
  // Marks a built-in method; evp_read_funcall refuses any other value here.
  rpc_send_i2(p, 0);
  rpc_send_i2(p, ord);
  rpc_send_i2(p, argc);
  evp_send_list(frame, p, f->args, argc, outer, depth);
}

void evp_send_cast(char *frame, RpcPipe *p, EvCast *c, bool outer, int depth) {
  ev_send_head(p, c->kind, c->type);
  ev_send_tree(frame, p, c->arg, outer, depth + 1);
  rpc_send_val<int32_t>(p, c->src_type);
  rpc_send_val<int32_t>(p, c->tgt_type);
  rpc_send_val<int32_t>(p, c->tgt_word);
  // The node's own format comes first, then the thread's, then none. strnlen stops at 31, so the
  // length fits its byte and passes the reader's limit.
  const char *fmt = c->fmt ? c->fmt : curr_thd ? curr_thd->dt_fmt : "";
  size_t l = strnlen(fmt, kEvPipeFmtMax);
  rpc_send_val<uint8_t>(p, (uint8_t)l);
  if (l) rpc_send(p, fmt, (int)l);
}

// Sends the cells as a flat list and nothing of the hash table, which the reader builds again with
// make_in. NULLs have no cell, so has_null must travel by itself. Duplicates do have cells and are
// counted.
void evp_send_in(char *frame, RpcPipe *p, EvIn *in, bool outer, int depth) {
  int64_t n = 0;
  for (uint32_t b = 0; b < in->bucket_num; ++b)
    for (EvInCell *c = in->buckets[b]; c; c = c->next) ++n;
  int16_t count = evp_count_i2(n);
  // The reader knows the values' type from the tested expression.
  int32_t vtype = in->arg ? in->arg->type : in->arg_type;
  ev_send_head(p, in->kind, in->type);
  rpc_send_val<uint8_t>(p, in->not_in);
  rpc_send_val<uint8_t>(p, in->has_null);
  // The tested expression must go before the values, because the reader needs its type to know how
  // they are laid out.
  ev_send_tree(frame, p, in->arg, outer, depth + 1);
  rpc_send_i2(p, count);
  for (uint32_t b = 0; b < in->bucket_num; ++b)
    for (EvInCell *c = in->buckets[b]; c; c = c->next) evp_send_value(p, vtype, &c->val);
}

// Both counts travel as i4, unlike the other lists; the reader still refuses an n outside 1 to
// 32767.
void evp_send_vin(char *frame, RpcPipe *p, EvVIn *v, bool outer, int depth) {
  ev_send_head(p, v->kind, v->type);
  rpc_send_val<uint8_t>(p, v->not_in);
  rpc_send_val<int32_t>(p, v->n);
  evp_send_list(frame, p, v->tested, v->n, outer, depth);
  rpc_send_val<int32_t>(p, v->m);
  // The list's values are this node's to compute: each travels as its
  // constant.
  for (int32_t i = 0; i < v->m; ++i)
    for (int32_t j = 0; j < v->n; ++j) ev_send_as_const(frame, p, v->rows[i][j]);
}

// Writes a node as its head, then its fields and children in a fixed order. ev_read_tree reads the
// same sequence in the same widths, so a change to a case here needs the matching change there.
// outer is passed down unchanged and decides only how EV_ROW_IMG_COL travels.
void ev_send_tree(char *frame, RpcPipe *p, Eval *e, bool outer, int depth) {
  if (!e) {
    rpc_send_i2(p, 0);
    return;
  }
  // The root is depth 0, so depth 256 still passes and 257 is refused. A null child is sent before
  // this test, and the reader tests in the same order.
  if (depth > kEvPipeMaxDepth) zm_raise(ERROR, kEvPipeNotShipped);
  switch (e->kind) {
    case EV_FIELD: {
      auto *f = (EvField *)e;
      ev_send_head(p, e->kind, e->type);
      rpc_send_i2(p, (int16_t)f->col_no);
      rpc_send_val<int32_t>(p, f->prec);
      // A column without a default has a null def, which goes out as kind 0.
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
    case EV_PRIOR_COL:
    case EV_LTREE_COL:
    case EV_CONNECT_ROOT:
      ev_send_head(p, e->kind, e->type);
      rpc_send_i2(p, (int16_t)((EvTreeCol *)e)->col_no);
      return;
    case EV_CONNECT_PATH: {
      auto *c = (EvConnectPath *)e;
      ev_send_head(p, e->kind, e->type);
      rpc_send_i2(p, (int16_t)c->col_no);
      rpc_send_var(p, &c->sep);
      return;
    }
    case EV_FUNCALL: return evp_send_funcall(frame, p, (EvFuncall *)e, outer, depth);
    case EV_CAST: return evp_send_cast(frame, p, (EvCast *)e, outer, depth);
    case EV_OPER: {
      auto *o = (EvOper *)e;
      // Looked up before the head is sent, so an unknown function stops the write between nodes.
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
    case EV_MAX2:
    case EV_MIN2: {
      // cmp isn't sent. The reader derives it from e->type, which must therefore name a type with
      // a compare function by now; the same holds for EV_LEAST and EV_GREATEST.
      auto *m = (EvMinMax2 *)e;
      ev_send_head(p, e->kind, e->type);
      ev_send_tree(frame, p, m->first, outer, depth + 1);
      ev_send_tree(frame, p, m->second, outer, depth + 1);
      return;
    }
    case EV_LEAST:
    case EV_GREATEST: {
      auto *l = (EvLeastGreatest *)e;
      int16_t n = evp_count_i2(l->argc);
      ev_send_head(p, e->kind, e->type);
      rpc_send_i2(p, n);
      evp_send_list(frame, p, l->args, n, outer, depth);
      return;
    }
    case EV_CASE: {
      auto *c = (EvCase *)e;
      int64_t n = 0;
      // The chain has no stored length and the reader needs the count first, hence two walks.
      for (EvWhen *w = c->when; w; w = w->next) ++n;
      ev_send_head(p, e->kind, e->type);
      rpc_send_i2(p, evp_count_i2(n));
      for (EvWhen *w = c->when; w; w = w->next) {
        ev_send_tree(frame, p, w->cond, outer, depth + 1);
        ev_send_tree(frame, p, w->result, outer, depth + 1);
      }
      ev_send_tree(frame, p, c->els, outer, depth + 1);
      return;
    }
    case EV_NVL: {
      auto *n = (EvNvl *)e;
      ev_send_head(p, e->kind, e->type);
      ev_send_tree(frame, p, n->tested, outer, depth + 1);
      ev_send_tree(frame, p, n->repl, outer, depth + 1);
      ev_send_tree(frame, p, n->third, outer, depth + 1);
      return;
    }
    case EV_CONST: {
      auto *c = (EvConst *)e;
      const ZMVar *v = &c->val;
      while (v->len & VF_REF) v = v->data.ref;
      // Same test as in ev_send_as_const, made on the cell behind any references and before the
      // head is written.
      if ((v->len & VF_OBJECT) && !(evp_is_lob(e->type) && lob_record(v))) zm_raise(ERROR, kEvPipeNotShipped);
      ev_send_head(p, e->kind, e->type);
      evp_send_value(p, e->type, v);
      return;
    }
    case EV_IN: return evp_send_in(frame, p, (EvIn *)e, outer, depth);
    case EV_VIN: return evp_send_vin(frame, p, (EvVIn *)e, outer, depth);
    case EV_GROUPING:
    case EV_GROUPING_ID: {
      auto *g = (EvGrouping *)e;
      // A GROUPING_ID that packs one bit per argument is no plain mask.
      if (g->arg_bits) zm_raise(ERROR, kEvPipeNotShipped);
      ev_send_head(p, e->kind, e->type);
      rpc_send_val<int32_t>(p, (int32_t)g->mask);
      ev_send_tree(frame, p, g->arg, outer, depth + 1);
      return;
    }
    case EV_ROW_IMG_COL: {
      // With outer set the column is computed here from frame and the reader gets its value;
      // otherwise the reference itself travels, to be resolved on the reading side.
      if (outer) return ev_send_as_const(frame, p, e);
      auto *c = (EvRowImgCol *)e;
      ev_send_head(p, e->kind, e->type);
      rpc_send_i2(p, (int16_t)c->col_no);
      rpc_send_val<uint8_t>(p, (uint8_t)c->src);
      return;
    }
    case EV_CONSTRUCTOR:
      // An object value has no image that travels yet.
      zm_raise(ERROR, kEvPipeNotShipped);
      return;
    default:
      // Whatever the reader has no means to rebuild travels as its value:
      // trigger rows, other operators' columns, cursor columns, members,
      // row numbers, sub-query nodes, COUNT(*), parameters and kinds
      // outside the tree's range.
      return ev_send_as_const(frame, p, e);
  }
}

Eval *ev_read_tree(RpcPipe *p, int depth);

// Elements may come back null; callers that can't accept that check the array themselves. A
// negative count is refused before anything is allocated.
Eval **evp_read_list(RpcPipe *p, int64_t n, int depth) {
  if (n < 0) zm_raise(ERROR, kEvPipeBadCell);
  auto **a = evp_array<Eval *>(n);
  for (int64_t i = 0; i < n; ++i) a[i] = ev_read_tree(p, depth + 1);
  return a;
}

// An operand the node cannot do without.
Eval *evp_read_needed(RpcPipe *p, int depth) {
  // Adds the level itself, so callers pass their own depth and not depth + 1.
  Eval *e = ev_read_tree(p, depth + 1);
  if (!e) zm_raise(ERROR, kEvPipeBadCell);
  return e;
}

Eval *evp_read_funcall(RpcPipe *p, int32_t type, int depth) {
  // Stored functions are not opened here (see the writer).
  if (rpc_read_i2(p) != 0) zm_raise(ERROR, kEvPipeNotShipped);
  const Method *m = get_method((int32_t)rpc_read_i2(p));
  if (!m || !m->func) zm_raise(ERROR, kEvPipeNotShipped);
  int32_t argc = rpc_read_i2(p);
  Eval **args = evp_read_list(p, argc, depth);
  for (int32_t i = 0; i < argc; ++i)
    if (!args[i]) zm_raise(ERROR, kEvPipeBadCell);
  // make_funcall_node copies the argument array and fills res_word from the method found here; the
  // type sent by the writer is then set on top.
  Eval *f = make_funcall_node(curr_mem(), (void *)m, args, argc, 0);
  f->type = type;
  return f;
}

Eval *evp_read_cast(RpcPipe *p, int32_t type, int depth) {
  Eval *arg = evp_read_needed(p, depth);
  int32_t src = rpc_read_val<int32_t>(p);
  int32_t tgt = rpc_read_val<int32_t>(p);
  int32_t word = rpc_read_val<int32_t>(p);
  uint8_t l = rpc_read_val<uint8_t>(p);
  if (l > kEvPipeFmtMax) zm_raise(ERROR, kEvPipeBadCell);
  // Zero-filled with one byte to spare, so at most 31 characters always end in a NUL. The whole
  // buffer is copied into the thread's format, and a short one leaves no tail of the one before.
  char fmt[kEvPipeFmtMax + 1] = {};
  if (l) rpc_read(p, fmt, l);
  // The writer's conversions ran under its format: so do the reader's.
  if (curr_thd) memcpy(curr_thd->dt_fmt, fmt, sizeof fmt);
  Eval *c = make_cast_node(curr_mem(), arg, src, tgt, word);
  c->type = type;
  return c;
}

Eval *evp_read_in(RpcPipe *p, int32_t type, int depth) {
  uint8_t not_in = rpc_read_val<uint8_t>(p);
  uint8_t has_null = rpc_read_val<uint8_t>(p);
  Eval *arg = evp_read_needed(p, depth);
  int32_t n = rpc_read_i2(p);
  if (n < 0) zm_raise(ERROR, kEvPipeBadCell);
  auto *vals = evp_array<ZMVar>(n);
  for (int32_t i = 0; i < n; ++i) {
    evp_read_value(p, arg->type, &vals[i]);
    if (var_is_null(&vals[i])) zm_raise(ERROR, kEvPipeBadCell);  // the flag stands for NULLs
  }
  // make_in copies the values into new cells and hashes them on this side, so vals is only
  // scratch.
  auto *in = (EvIn *)make_in(curr_mem(), arg, arg->type, evp_type_cmp(arg->type), vals, n, not_in != 0);
  // make_in was given no NULLs and so couldn't set this; without it the list's NULL would be lost.
  in->has_null = has_null ? 1 : 0;
  in->type = type;
  return in;
}

Eval *evp_read_vin(RpcPipe *p, int32_t type, int depth) {
  uint8_t not_in = rpc_read_val<uint8_t>(p);
  int32_t n = rpc_read_val<int32_t>(p);
  if (n <= 0 || n > INT16_MAX) zm_raise(ERROR, kEvPipeBadCell);
  Eval **tested = evp_read_list(p, n, depth);
  auto *cmps = evp_array<CmpFunc>(n);
  for (int32_t j = 0; j < n; ++j) {
    if (!tested[j]) zm_raise(ERROR, kEvPipeBadCell);
    // Follows the null check because the compare function comes from the expression's type.
    cmps[j] = evp_type_cmp(tested[j]->type);
  }
  int32_t m = rpc_read_val<int32_t>(p);
  if (m < 0) zm_raise(ERROR, kEvPipeBadCell);
  auto ***rows = evp_array<Eval **>(m);
  for (int32_t i = 0; i < m; ++i) {
    // The writer computed these values before sending, so anything but a constant is refused.
    rows[i] = evp_read_list(p, n, depth);
    for (int32_t j = 0; j < n; ++j)
      if (!rows[i][j] || rows[i][j]->kind != EV_CONST) zm_raise(ERROR, kEvPipeBadCell);
  }
  Eval *v = make_vin(curr_mem(), n, tested, m, rows, cmps, not_in != 0);
  v->type = type;
  return v;
}

Eval *ev_read_tree(RpcPipe *p, int depth) {
  int32_t kind = rpc_read_i2(p);
  // Nothing follows a kind of 0, so the type must not be read.
  if (kind == 0) return nullptr;
  int32_t type = (uint16_t)rpc_read_i2(p);
  if (depth > kEvPipeMaxDepth) zm_raise(ERROR, kEvPipeBadCell);
  switch (kind) {
    case EV_FIELD: {
      auto *f = ev_pipe_node<EvField>(kind, type);
      // col_no isn't range-checked here: negative numbers are valid and stand for columns without
      // a descriptor, as in make_field_val.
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
      // With key_num 2, key_idx may be 0 or 1. A key_num of zero or less is refused too, since no
      // key_idx can satisfy both tests.
      if (k->key_idx < 0 || k->key_idx >= k->key_num) zm_raise(ERROR, kEvPipeBadCell);
      return k;
    }
    case EV_PRIOR_COL:
    case EV_LTREE_COL:
    case EV_CONNECT_ROOT: {
      auto *t = ev_pipe_node<EvTreeCol>(kind, type);
      t->col_no = rpc_read_i2(p);
      if (t->col_no < 0) zm_raise(ERROR, kEvPipeBadCell);
      return t;
    }
    case EV_CONNECT_PATH: {
      auto *c = ev_pipe_node<EvConnectPath>(kind, type);
      c->col_no = rpc_read_i2(p);
      rpc_read_var(p, &c->sep);
      if (c->col_no < 0) zm_raise(ERROR, kEvPipeBadCell);
      return c;
    }
    case EV_FUNCALL: return evp_read_funcall(p, type, depth);
    case EV_CAST: return evp_read_cast(p, type, depth);
    case EV_OPER: {
      const Operator *op = get_operator((int32_t)rpc_read_i2(p));
      if (!op || !op->func) zm_raise(ERROR, kEvPipeNotShipped);
      auto *o = ev_pipe_node<EvOper>(kind, type);
      o->func = op->func;
      // Operands may be null, as an operator need not use all three.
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
      u->arg = evp_read_needed(p, depth);
      return u;
    }
    case EV_AND:
    case EV_OR: {
      auto *b = ev_pipe_node<EvBool2>(kind, type);
      b->left = evp_read_needed(p, depth);
      b->right = evp_read_needed(p, depth);
      return b;
    }
    case EV_MAX2:
    case EV_MIN2: {
      auto *m = ev_pipe_node<EvMinMax2>(kind, type);
      m->first = evp_read_needed(p, depth);
      m->second = evp_read_needed(p, depth);
      m->cmp = evp_type_cmp(type);
      return m;
    }
    case EV_LEAST:
    case EV_GREATEST: {
      auto *l = ev_pipe_node<EvLeastGreatest>(kind, type);
      l->argc = rpc_read_i2(p);
      l->args = evp_read_list(p, l->argc, depth);
      for (int32_t i = 0; i < l->argc; ++i)
        if (!l->args[i]) zm_raise(ERROR, kEvPipeBadCell);
      l->cmp = evp_type_cmp(type);
      return l;
    }
    case EV_CASE: {
      auto *c = ev_pipe_node<EvCase>(kind, type);
      int32_t n = rpc_read_i2(p);
      if (n < 0) zm_raise(ERROR, kEvPipeBadCell);
      // tail points to the link to fill next, so the branches keep the order they were sent in. A
      // CASE takes its first matching branch, so order matters.
      EvWhen **tail = &c->when;
      for (int32_t i = 0; i < n; ++i) {
        auto *w = (EvWhen *)mc_alloc0(curr_mem(), sizeof(EvWhen));
        w->cond = evp_read_needed(p, depth);
        w->result = evp_read_needed(p, depth);
        *tail = w;
        tail = &w->next;
      }
      c->els = ev_read_tree(p, depth + 1);
      return c;
    }
    case EV_NVL: {
      auto *n = ev_pipe_node<EvNvl>(kind, type);
      n->tested = evp_read_needed(p, depth);
      n->repl = evp_read_needed(p, depth);
      // Only this operand may be missing; the two above are required.
      n->third = ev_read_tree(p, depth + 1);
      return n;
    }
    case EV_IN: return evp_read_in(p, type, depth);
    case EV_VIN: return evp_read_vin(p, type, depth);
    case EV_GROUPING:
    case EV_GROUPING_ID: {
      auto *g = ev_pipe_node<EvGrouping>(kind, type);
      g->mask = rpc_read_val<uint32_t>(p);
      g->arg = ev_read_tree(p, depth + 1);
      return g;
    }
    default: {
      // Every other kind arrives as a constant of its type.
      auto *c = ev_pipe_node<EvConst>(EV_CONST, type);
      evp_read_value(p, type, &c->val);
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
  // Bytes follow the cell only for a value that is out of line and not NULL; the reader decides by
  // the same two flags.
  bool out = !var_is_null(v) && (v->len & VF_OUT_OF_LINE);
  head.len &= ~VF_REF;
  // Clears the address in the copy only. An inline value keeps its data, since there that field is
  // the value; the bytes sent below still come from v.
  if (out) head.data.u64 = 0;
  head.buf = nullptr;
  rpc_send(p, &head, (int)sizeof head);
  if (out) rpc_send(p, v->data.ptr, (int)var_len(v));
}

void rpc_read_var(RpcPipe *p, ZMVar *v) {
  ZMVar head;
  rpc_read(p, &head, (int)sizeof head);
  if ((head.len & VF_REF) || (head.len & VF_OBJECT)) zm_raise(ERROR, kEvPipeBadCell);
  head.cap &= CF_DELETED;   // never the sender's object
  head.buf = nullptr;
  if (var_is_null(&head) || !(head.len & VF_OUT_OF_LINE)) {
    if (!var_is_null(&head) && var_len(&head) > 8) zm_raise(ERROR, kEvPipeBadCell);
    *v = head;
    return;
  }
  uint32_t n = var_len(&head);
  // Values of up to 8 bytes are stored in the cell, as eval_copy_const does. Five bytes sent out
  // of line land in data.b, the other three are zero, and the out-of-line flag is dropped.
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
  // Puts the new buffer's size into cap. Of the sender's bits only CF_DELETED can be left at this
  // point, and it is kept.
  head.cap = (head.cap & ~VAR_CAP_MASK) | n;
  *v = head;
}

// frame is what nodes computed on this side are evaluated against. e may be null and then arrives
// as null.
void rpc_send_eval(char *frame, RpcPipe *p, Eval *e, bool eval_outer) { ev_send_tree(frame, p, e, eval_outer, 0); }

Eval *rpc_read_eval(RpcPipe *p) { return ev_read_tree(p, 0); }
