// Member access after a value of a composite type: attributes and member
// functions of object types, fields of records and cursor rows, and
// elements of VARRAYs, nested tables and index-by tables. Object-type
// members come through the stored-program door (prog_door.h).
#include "sql/analyze/an_int.h"
#include "sql/analyze/prog_door.h"
#include "sql/nodes/print.h"

namespace {

Ident *next_of(Ident *p) { return p ? (Ident *)p->next : nullptr; }
bool is_args(Ident *p) { return p && p->kind == 5; }

Expr *member_node(NodeTag tag, Expr *base, int32_t no, TType *type, int32_t prec, uint8_t flag) {
  auto *m = new_expr<ExprMember>(tag);
  m->base = base;
  m->no = no;
  m->type = type;
  m->prec = prec;
  m->flag = flag;
  return m;
}

// A member function call on the object; a static one takes no object.
Expr *method_call(Query *q, Expr *obj, ProgProc *m, const char *name, List *rparams) {
  auto *f = new_expr<ExprCall>(T_ExprCall);
  f->type = m->result;
  f->prec = m->result_prec;
  f->fname = const_cast<char *>(name);
  List *args = parse_proc_params(q, m, rparams);
  if (m->member_kind != 2) args = lcons(obj, args);
  f->args = args;
  f->argc = length(args);
  f->func = m;
  f->call_flags = 1;
  add_shared(q, f);
  q->serial_only = 1;
  return f;
}

// The key type of a collection's subscript; null when it does not resolve.
TType *subscript_type(TType *t) {
  if (t->type_id != TID_ITABLE) return SysTypeI4;
  int32_t key = ((TTableType *)t)->key_word;
  if (key <= 47 || key == TID_REFCUR) return get_type_by_id(key);
  return nullptr;  // user-defined key types come with the stored programs
}

Expr *element(Expr *base, Ident *part, TType *t, uint8_t flag, Query *q) {
  if (!is_args(part) || length(part->args) != 1) return nullptr;
  auto *sub = (Node *)part->args->data.ptr;
  if (sub->tag == T_RParam) {
    auto *r = (RParam *)sub;
    if (r->name) zm_raise(ERROR, 1080, strof(r->expr));
    sub = r->expr;
  }
  Expr *idx = parse_expr(q, sub);
  TType *key = subscript_type(t);
  if (!idx || !key) return nullptr;
  Expr *c = nullptr;
  try {
    c = cast_expr(idx, key, -1);
  } catch (ZMEx &x) {
    if (x.level > ERROR) throw;
    clear_raised_error();
  }
  if (!c) return nullptr;
  auto *e = new_expr<ExprElem>(t->type_id == TID_VARRAY  ? (NodeTag)251
                               : t->type_id == TID_NTABLE ? (NodeTag)249
                                                          : (NodeTag)250);
  auto *coll = (TTableType *)t;  // VARRAY and table types share the element fields
  e->type = t->type_id == TID_VARRAY ? ((TVarrayType *)t)->elem : coll->elem;
  e->prec = -1;
  e->base = base;
  e->index = c;
  e->flag = flag;
  return e;
}

}  // namespace

Expr *parse_member_typed(Query *q, Expr *base, Ident *part, TType *type, uint8_t flag) {
  Expr *cur = base;
  TType *t = type;
  while (part) {
    if (!t) return nullptr;
    switch (t->type_id) {
      case TID_OBJECT: {
        if (!part->name) return nullptr;
        Ident *argp = is_args(next_of(part)) ? next_of(part) : nullptr;
        List *rp = argp ? parse_rparams(q, argp->args) : nullptr;
        if (ProgProc *m = g_prog_door.get_member_func(t, part->name, 0xffff, rp)) {
          cur = method_call(q, cur, m, part->name, rp);
          t = cur->type;
          part = argp ? next_of(argp) : next_of(part);
          continue;
        }
        int32_t no = 0, prec = -1;
        TType *at = nullptr;
        if (!g_prog_door.get_member_var_info(t, part->name, &no, &at, &prec) || !at) return nullptr;
        cur = member_node(T_ExprMemberObj, cur, no, at, prec, flag);
        t = at;
        part = next_of(part);
        continue;
      }
      case TID_RECORD:
      case TID_RECORD_LIKE:
      case TID_RECORD_LIKE2: {
        FieldDType fd = get_field_dtype(t, part->name);
        if (!fd.type) return nullptr;
        NodeTag tag = t->type_id == TID_RECORD ? T_ExprMemberObj
                      : t->type_id == TID_RECORD_LIKE ? T_ExprMemberRow
                                                      : T_ExprMemberCur;
        cur = member_node(tag, cur, fd.index, fd.type, fd.word, flag);
        t = fd.type;
        part = next_of(part);
        continue;
      }
      case TID_VARRAY:
      case TID_NTABLE:
      case TID_ITABLE: {
        Expr *e = element(cur, part, t, flag, q);
        if (!e) return nullptr;
        cur = e;
        t = e->type;
        part = next_of(part);
        continue;
      }
      default: return nullptr;
    }
  }
  return cur;
}

Expr *parse_member(Query *q, Expr *base, Ident *part) {
  return parse_member_typed(q, base, part, base ? base->type : nullptr, 0);
}
