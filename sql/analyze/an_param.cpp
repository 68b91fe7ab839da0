// Statement parameters: ?, :n and :name. Each reference becomes an
// ExprParam registered on the outermost query (numbers are positions among
// the request's bound values, so they count across sub-queries); a bound
// value may replace a parameter as a constant for one run.
#include "sql/analyze/an_int.h"
#include "sql/analyze/prog_door.h"
#include "types/conv_matrix.h"
#include "types/sess_lob_if.h"

namespace {

Query *outermost(Query *q) {
  while (q->outer) q = q->outer;
  return q;
}

struct Bound {
  int32_t type_id = 0;
  const char *name = nullptr;
  ZMVar *val = nullptr;
};

bool bound_at(int32_t idx, Bound *b) {
  if (idx < 0) return false;
  return g_an_door.bound_param(idx, &b->type_id, &b->name, &b->val);
}

bool request_has_params() { return curr_thd->param_num > 0; }

// The first bound parameter with that name, its index in *idx (-1 none).
bool bound_by_name(const char *name, int32_t *idx, Bound *b) {
  *idx = -1;
  if (!request_has_params() || !name) return false;
  for (int32_t i = 0; bound_at(i, b); ++i)
    if (b->name && an_name_eq(b->name, name)) {
      *idx = i;
      return true;
    }
  return false;
}

TType *type_of_id(int32_t id) { return get_type_by_id(id); }

const char *type_name_of_id(int32_t id) {
  TType *t = type_of_id(id);
  return t && t->name ? t->name : "";
}

// The bound value referred to, not owned: the request keeps its bytes.
void refer_to(ZMVar *dst, const ZMVar *src) {
  dst->len = src->len & ~VF_OBJECT;
  dst->data = src->data;
  dst->cap = 0;
  dst->buf = nullptr;
}

void type_from(ExprParam *p, const Bound &b) {
  TType *t = type_of_id(b.type_id == TID_LOB_STREAM ? TID_CLOB : b.type_id);
  p->type = t ? t : SysTypeNull;
  p->prec = -1;
}

ExprParam *new_param(int32_t no, const char *name) {
  auto *p = new_expr<ExprParam>(T_ExprParam);
  p->type = SysTypeNull;
  p->prec = -1;
  p->no = no;
  p->name = const_cast<char *>(name);
  return p;
}

ExprParam *find_by_no(Query *top, int32_t no) {
  for (List *c = top->params; c; c = c->next)
    if (((ExprParam *)c->data.ptr)->no == no) return (ExprParam *)c->data.ptr;
  return nullptr;
}

// A positional parameter at index no: typed from its bound value; in mode 0
// the value must be there.
void type_positional(Query *q, ExprParam *p, bool prepare_may_lack) {
  Bound b;
  if (bound_at(p->no, &b)) {
    type_from(p, b);
    return;
  }
  if (q->mode != 0 && prepare_may_lack && !request_has_params()) return;
  zm_raise(ERROR, 604);
}

Expr *numbered(Query *q, int32_t n) {
  if (n < 1) zm_raise(ERROR, 606);
  ExprParam *p = new_param(n - 1, nullptr);
  if (q->mode == 0) {
    type_positional(q, p, false);
  } else if (request_has_params()) {
    type_positional(q, p, true);
  }
  if (find_by_no(outermost(q), p->no)) return p;
  add_query_param(q, p);
  return p;
}

Expr *named(Query *q, const char *name, bool ident) {
  Query *top = outermost(q);
  ExprParam *p = new_param(-1, name);
  Bound b;
  int32_t idx;
  int state = g_an_door.compile_state();
  if (ident && state == 2) {
    if (!bound_by_name(name, &idx, &b)) {
      idx = top->param_num;
      if (!bound_at(idx, &b)) zm_raise(ERROR, 605, name);
    }
    p->no = idx;
    type_from(p, b);
  } else if (q->mode == 0) {
    if (!bound_by_name(name, &idx, &b)) {
      idx = -1;
      if (ident && state != 0) {
        idx = top->param_num;
        if (!bound_at(idx, &b)) idx = -1;
      }
      if (idx < 0) zm_raise(ERROR, 605, name);
    }
    p->no = idx;
    type_from(p, b);
  }
  if (find_query_param_by_name(q, name)) return p;
  add_query_param(q, p);
  return p;
}

}  // namespace

void add_query_param(Query *q, ExprParam *p) {
  Query *top = outermost(q);
  if (p->no >= top->param_num || !top->params) {
    top->params = lappend(top->params, p);
  } else {
    List *after = nullptr;
    for (List *c = top->params; c; c = c->next)
      if (((ExprParam *)c->data.ptr)->no <= p->no) after = c;
    if (!after) {
      top->params = lcons(p, top->params);
    } else {
      List *cell = lcons(p, after->next);
      after->next = cell;
    }
  }
  ++top->param_num;
}

ExprParam *find_query_param_by_name(Query *q, const char *name) {
  for (List *c = outermost(q)->params; c; c = c->next) {
    auto *p = (ExprParam *)c->data.ptr;
    if (p->name && an_name_eq(p->name, name)) return p;
  }
  return nullptr;
}

Expr *parse_qry_param(Query *q, Node *n) {
  if (n->tag == T_ParamExpr) {
    auto *pe = (ParamExpr *)n;
    if (pe->is_named == 1) return named(q, pe->name, false);
    if (pe->is_named != 0) return numbered(q, pe->number);
    // Numbered in written order before analysis (pretreat_qry_params);
    // else in the order met.
    ExprParam *p = new_param(pe->number > 0 ? pe->number - 1 : outermost(q)->param_num, nullptr);
    type_positional(q, p, true);
    add_query_param(q, p);
    return p;
  }
  if (n->tag != T_Ident) return nullptr;
  auto *id = (Ident *)n;
  if (id->name) return named(q, id->name, true);
  return numbered(q, id->param_no);
}

Expr *param2const(Query *q, Expr *e) {
  // A plan that is kept must never hold a value of one run.
  if (!q || q->mode != 0 || e->tag != T_ExprParam) return e;
  auto *p = (ExprParam *)e;
  Bound b;
  int32_t idx = -1;
  if (!(p->name && bound_by_name(p->name, &idx, &b))) {
    if (p->no < 0) {
      if (p->name) zm_raise(ERROR, 533, p->name);
      zm_raise(ERROR, 534, p->no + 1);
    }
    if (!bound_at(p->no, &b)) return p;
  }
  auto *c = new_expr<ExprConst>(T_ExprConst);
  c->type = p->type;
  c->prec = p->prec;
  c->flags = p->flags;
  int32_t tid = p->type ? p->type->type_id : TID_NULL;
  if (b.type_id == TID_LOB_STREAM && (tid == TID_CLOB || tid == TID_BLOB)) {
    // The holder's bytes, which carry the client's token: the row layer
    // streams the value in.
    refer_to(&c->val, b.val);
  } else if (tid < 48 && b.type_id < 48) {
    if (tid == b.type_id) {
      refer_to(&c->val, b.val);
    } else {
      ZMVar src = {};
      refer_to(&src, b.val);
      int ok = 0;
      try {
        ok = convert_data(&src, b.type_id, &c->val, tid, -1);
      } catch (ZMEx &) {
        ok = 0;
      }
      // The client sent a value of another type: name both types.
      if (!ok) zm_raise(ERROR, ERR_TYPE_CONVER, type_name_of_id(b.type_id), type_name_of(p));
    }
  } else {
    if (tid != b.type_id) zm_raise(ERROR, ERR_TYPE_CONVER, type_name_of(p), b.name ? b.name : "");
    refer_to(&c->val, b.val);
  }
  set_no_reuse(q);
  return c;
}

Expr *parse_cursor_param(Query *q, Ident *id) {
  if (!id || !id->name) return nullptr;
  int32_t no = 0;
  for (List *c = outermost(q)->caller_params; c; c = c->next, ++no) {
    auto *f = (FParam *)c->data.ptr;
    if (!f || !f->name || !an_name_eq(f->name, id->name)) continue;
    ExprParam *p = new_param(no, f->name);
    // Comparisons and casts know a system type by its shared record, not a
    // copy of it.
    TType *sys = f->type && f->type->tag == 0 ? type_of_id(f->type->type_id) : nullptr;
    p->type = sys ? sys : f->type;
    p->prec = f->prec;
    return p;
  }
  return nullptr;
}
