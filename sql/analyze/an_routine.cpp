// Calls of stored routines, package members, object-type constructors and
// static functions, and collection constructors: actual arguments, their
// binding to formal parameters by position or by name with casts to the
// formal types, and the formal parameters of a routine definition. The
// routines and types come through the stored-program door (prog_door.h).
#include "sql/analyze/prog_door.h"

#include <string>

#include "base/mem_ctx.h"
#include "sql/analyze/an_int.h"
#include "sql/nodes/copy.h"
#include "sql/nodes/print.h"

// Until real entries are installed, each lookup here finds nothing, so the call parsers below
// return null and the name counts as unresolved. The entries are matched by position, so their
// order must follow the members of ProgDoor.
ProgDoor g_prog_door = {
    [](int32_t, int32_t, const char *, int) -> ProgProc * { return nullptr; },
    [](int32_t, int32_t, const char *, int) -> ProgPack * { return nullptr; },
    [](ProgPack *, const char *, List *) -> ProgProc * { return nullptr; },
    []() -> ProgPack * { return nullptr; },
    [](int32_t, int32_t, const char *, int) -> TType * { return nullptr; },
    [](TType *, const char *, int, List *) -> ProgProc * { return nullptr; },
    [](TType *) -> int32_t { return 0; },
    [](TType *, int32_t) -> TType * { return nullptr; },
    [](TType *, int32_t) -> const char * { return nullptr; },
    [](TType *, const char *, int32_t *, TType **, int32_t *) { return false; },
    []() -> TType * { return nullptr; },
    [](TType *) {},
    [](Query *, Node *) { zm_raise(ERROR, ERR_NO_SUPPORT); },
};

namespace {

// The analysed expression an RParam carries once its value was analysed.
Expr *rparam_expr(const RParam *r) { return (Expr *)(intptr_t)r->x_word; }

// The expression pointer travels as an integer in x_word, which rparam_expr turns back. Zero means
// not analysed yet, and x_int1 is then -1.
void rparam_store(RParam *r, Expr *e) {
  r->x_word = (int64_t)(intptr_t)e;
  r->x_int1 = e ? e->prec : -1;
}

bool is_rparam(const void *n) { return n && ((const Node *)n)->tag == T_RParam; }
// An RParam without a name counts as positional, because parse_rparams wraps positional arguments
// in RParam nodes too.
bool is_named(const void *n) { return is_rparam(n) && ((const RParam *)n)->name; }

// The expression of one actual argument, analysed now when it was not yet.
Expr *arg_expr(Query *q, Node *n) {
  if (!is_rparam(n)) return parse_expr(q, n);
  auto *r = (RParam *)n;
  // The result is stored in the node, so an argument that parse_rparams has already analysed is
  // not analysed a second time.
  if (!rparam_expr(r) && r->expr) rparam_store(r, parse_expr(q, r->expr));
  return rparam_expr(r);
}

Expr *default_expr(Query *q, FParam *f) {
  // The definition's node belongs to the routine; analysis may rewrite
  // what it walks.
  return parse_expr(q, clone_node(curr_mem(), f->def_val));
}

// The argument cast to the formal's type; a missing argument or a failed
// cast is the formal's error.
Expr *bind_formal(Query *q, FParam *f, Expr *e) {
  if (!e) zm_raise(ERROR, 545, f->name);
  Expr *c = nullptr;
  try {
    c = cast_expr(q, e, f->type, f->prec);
  } catch (ZMEx &x) {
    // Only errors up to ERROR are replaced by the message naming the formal; anything more severe
    // goes on to the caller.
    if (x.level > ERROR) throw;
  }
  if (!c) zm_raise(ERROR, 545, f->name);
  return c;
}

// Formals and actuals are walked side by side. For f(a, b default 5), the call f(1) binds 1 to a
// and takes the default for b, while f() fails with 548 because a has no default.
List *bind_positional(Query *q, ProgProc *p, List *args) {
  List *out = nullptr, *a = args;
  for (List *c = p->fparams; c; c = c->next) {
    auto *f = (FParam *)c->data.ptr;
    if (!f->type) zm_raise(ERROR, 545, f->name);
    Expr *e;
    if (!a) {
      if (!f->def_val) zm_raise(ERROR, 548);
      e = default_expr(q, f);
    } else {
      auto *n = (Node *)a->data.ptr;
      if (is_named(n)) zm_raise(ERROR, 1076, p->name);
      e = arg_expr(q, n);
      a = a->next;
    }
    out = lappend(out, bind_formal(q, f, e));
  }
  // Actuals left over after the last formal mean that too many were given.
  if (a) zm_raise(ERROR, 548);
  return out;
}

// The result follows the order of the formals, not of the call: f(b => 2, a => 1) gives 1, 2. An
// empty argument list also comes here, and then each formal needs a default.
List *bind_named(Query *q, ProgProc *p, List *args) {
  List *out = nullptr;
  for (List *c = p->fparams; c; c = c->next) {
    auto *f = (FParam *)c->data.ptr;
    Expr *e = nullptr;
    bool found = false;
    for (List *a = args; a; a = a->next) {
      auto *n = (Node *)a->data.ptr;
      if (!is_named(n)) zm_raise(ERROR, 1076, p->name);
      if (an_name_eq(((RParam *)n)->name, f->name)) {
        e = arg_expr(q, n);
        found = true;
        break;
      }
    }
    if (!found) {
      if (!f->def_val) zm_raise(ERROR, 1077, p->name, f->name);
      e = default_expr(q, f);
    }
    if (!f->type) zm_raise(ERROR, 545, f->name);
    out = lappend(out, bind_formal(q, f, e));
  }
  return out;
}

// A dotted name is a chain of parts in which an argument list is a part of its own: pk.f(1).x is
// walked as pk, f, the arguments, x.
Ident *next_part(Ident *id) { return id ? (Ident *)id->next : nullptr; }
bool is_args(Ident *part) { return part && part->kind == 5; }

// A member access after a call; typeless or missing: error 636.
Expr *member_after(Query *q, Expr *call, Ident *rest) {
  if (!rest) return call;
  Expr *m = parse_member(q, call, rest);
  if (!m || !m->type) zm_raise(ERROR, 636, rest->name ? rest->name : strof(rest));
  return m;
}

ProgProc *with_function(Query *q, const char *name) {
  // The search goes outward from the current block, and the nearest block that has a with_func
  // decides.
  for (; q; q = q->outer)
    if (q->with_func) {
      auto *p = (ProgProc *)q->with_func;
      return an_name_eq(p->name, name) ? p : nullptr;
    }
  return nullptr;
}

// Two different records may describe one package, so equal handles also count. A zero handle
// matches nothing, and neither does a null package.
bool same_pack(ProgPack *a, ProgPack *b) { return a && b && (a == b || (a->handle && a->handle == b->handle)); }

// The type must be a VARRAY or a nested table, since whatever is not a VARRAY is read as
// TTableType. Only a VARRAY carries its own limit.
TType *elem_of(TType *t, int32_t *limit) {
  if (t->type_id == TID_VARRAY) {
    auto *v = (TVarrayType *)t;
    *limit = v->limit;
    return v->elem;
  }
  *limit = 1000;
  return ((TTableType *)t)->elem;
}

// Works like bind_formal, but with an error chosen by the caller. A missing expression or a
// missing target type ends in that same error.
Expr *cast_or(Query *q, Expr *e, TType *t, int err, const char *name) {
  Expr *c = nullptr;
  try {
    if (e && t) c = cast_expr(q, e, t, -1);
  } catch (ZMEx &x) {
    if (x.level > ERROR) throw;
  }
  if (!c) zm_raise(ERROR, err, name);
  return c;
}

Expr *collection_call(Query *q, TType *t, Ident *id) {
  Ident *argp = next_part(id);
  // Without an argument list this is no constructor, so the next part is tried as a member of the
  // type itself. A bare type name is an error.
  if (!is_args(argp)) {
    if (argp)
      if (Expr *m = parse_member_typed(q, nullptr, argp, t, 0)) return m;
    zm_raise(ERROR, 636, id->name);
  }
  List *rp = parse_rparams(q, argp->args);
  int32_t limit = 0;
  TType *elem = elem_of(t, &limit);
  List *args = nullptr;
  int32_t n = 0;
  for (List *c = rp; c; c = c->next, ++n)
    args = lappend(args, cast_or(q, arg_expr(q, (Node *)c->data.ptr), elem, 639, t->name));
  // The count is checked after the casts, so a bad element is reported before a list that is too
  // long. With a limit of 10, an eleventh element raises 640.
  if (n > limit) zm_raise(ERROR, 640, t->name);
  auto *k = new_expr<ExprConstructor>(T_ExprConstructor);
  k->type = t;
  k->prec = -1;
  k->argc = n;
  k->args = args;
  k->one = 1;
  return member_after(q, k, next_part(argp));
}

}  // namespace

List *parse_rparams(Query *q, List *args) {
  if (!args) return nullptr;
  List *out = nullptr;
  // The first argument decides the form for the whole list, and mixing bare arguments with RParam
  // nodes is an error. RParam nodes are filled in place and passed on, while bare ones get a new
  // wrapper.
  bool named = is_rparam(args->data.ptr);
  for (List *c = args; c; c = c->next) {
    auto *n = (Node *)c->data.ptr;
    if (named != is_rparam(n)) zm_raise(ERROR, 1076, "");
    if (named) {
      auto *r = (RParam *)n;
      Expr *e = r->expr ? parse_expr(q, r->expr) : nullptr;
      if (!e) zm_raise(ERROR, 1079, r->name ? r->name : strof(r->expr));
      rparam_store(r, e);
      out = lappend(out, r);
      continue;
    }
    Expr *e = parse_expr(q, n);
    if (!e || !e->type) zm_raise(ERROR, 1079, strof(n));
    auto *r = make_node<RParam>();
    r->expr = n;
    rparam_store(r, e);
    // A named parameter or cursor parameter passes its name along.
    if (e->tag == T_ExprParam && an_nonempty(e->name)) r->name = e->name;
    out = lappend(out, r);
  }
  return out;
}

// Only the first argument is looked at here; the binder chosen rejects arguments of the other form
// that it meets. An empty list goes to bind_named, which fills in the defaults.
List *parse_proc_params(Query *q, ProgProc *p, List *args) {
  bool positional = args && !is_named(args->data.ptr);
  return positional ? bind_positional(q, p, args) : bind_named(q, p, args);
}

// The callers must have checked that p has a result, because its type becomes the type of the
// expression.
Expr *make_proc_call_expr(Query *q, ProgProc *p, List *args) {
  auto *f = new_expr<ExprCall>(T_ExprCall);
  f->type = p->result;
  f->prec = p->result_prec;
  f->fname = const_cast<char *>(p->name);
  // Defaults are counted too: a routine with three formals called with one argument has argc 3.
  f->argc = length(p->fparams);
  f->args = parse_proc_params(q, p, args);
  f->func = p;
  f->call_flags = 1;
  // The call is added without searching for an equal one, so two identical calls remain two nodes.
  add_shared(q, f);
  q->serial_only = 1;
  return f;
}

// With a ctor the arguments are bound to its formals. Without one, argument i is cast to the type
// of attribute i, counting from 0, and the caller must have checked their number.
Expr *make_object_constructor(Query *q, TType *t, ProgProc *ctor, List *args) {
  auto *k = new_expr<ExprConstructor>(T_ExprConstructor);
  k->type = t;
  k->prec = -1;
  k->proc = ctor;
  k->one = 1;
  if (ctor) {
    k->args = parse_proc_params(q, ctor, args);
    k->argc = length(ctor->fparams);
    return k;
  }
  int32_t i = 0;
  for (List *c = args; c; c = c->next, ++i) {
    Expr *e = arg_expr(q, (Node *)c->data.ptr);
    k->args = lappend(k->args, cast_or(q, e, g_prog_door.udt_attr_type(t, i), 639, t->name));
  }
  k->argc = i;
  return k;
}

// Null means that the name is no routine of this kind, so parse_routine_call goes on to the next
// lookup. A routine that is found but cannot be used raises an error instead.
Expr *parse_proc_call(Query *q, int32_t db, int32_t schema, Ident *id) {
  if (!id || !id->name) return nullptr;
  ProgProc *p = g_prog_door.open_procedure(db, schema, id->name, LK_S);
  bool with_fn = false;
  if (!p) {
    // A stored routine takes precedence over a WITH function of the same name.
    p = with_function(q, id->name);
    if (!p) return nullptr;
    with_fn = true;
  }
  if (!p->result) zm_raise(ERROR, 1078, p->name);
  Ident *argp = next_part(id);
  Ident *rest = is_args(argp) ? next_part(argp) : argp;
  if (rest && with_fn) return nullptr;
  List *rp = is_args(argp) ? parse_rparams(q, argp->args) : nullptr;
  return member_after(q, make_proc_call_expr(q, p, rp), rest);
}

Expr *parse_pack_call(Query *q, int32_t db, int32_t schema, Ident *id) {
  if (!id || !id->name) return nullptr;
  Ident *next = next_part(id);
  ProgPack *pk = nullptr;
  Ident *mem = nullptr;
  // Two forms lead on from here: pk.f with a named second part, and a bare f while its own package
  // is being compiled. For f(1) the second part is an argument list, so no package is opened.
  if (next && !is_args(next) && next->name && (pk = g_prog_door.open_package(db, schema, id->name, LK_S))) {
    mem = next;
  } else if (g_an_door.compile_state() == 1 && (pk = g_prog_door.compiling_package()) &&
             (schema == pk->schema_id || (schema == 0 && pk->schema_id == curr_thd->schema_id))) {
    mem = id;
  } else {
    return nullptr;
  }
  Ident *argp = next_part(mem);
  // The arguments are analysed before the member is looked up, because the lookup takes them as
  // well as the name.
  List *rp = is_args(argp) ? parse_rparams(q, argp->args) : nullptr;
  Ident *rest = is_args(argp) ? next_part(argp) : argp;
  ProgProc *p = g_prog_door.get_pack_member_proc(pk, mem->name, rp);
  if (!p) {
    set_error(ERROR, 635, pk->name, func_full_name(mem->name, rp));
    return nullptr;
  }
  // A member private to the body can be called only while that same package is being compiled.
  if (p->body_private && !(g_an_door.compile_state() == 1 && same_pack(g_prog_door.compiling_package(), pk)))
    zm_raise(ERROR, 925, p->name);
  if (!p->result) zm_raise(ERROR, 1078, p->name);
  return member_after(q, make_proc_call_expr(q, p, rp), rest);
}

Expr *parse_udt_call(Query *q, int32_t db, int32_t schema, Ident *id) {
  if (!id || !id->name) return nullptr;
  TType *t = g_prog_door.get_udt(db, schema, id->name, LK_S);
  const char *fname;
  Ident *argp, *rest;
  if (!t) {
    // Inside an object-type body a bare name may be one of its functions.
    t = g_an_door.compile_state() == 1 ? g_prog_door.compiling_type() : nullptr;
    if (!t) return nullptr;
    fname = id->name;
    argp = next_part(id);
  } else {
    if (g_an_door.compile_state() == 1) g_prog_door.add_depend(t);
    if (t->type_id == TID_VARRAY || t->type_id == TID_NTABLE) return collection_call(q, t, id);
    // T(...) calls a constructor, so the function name is the type's own name. T.fn(...) takes the
    // name from the second part and its arguments from the third.
    if (is_args(next_part(id))) {
      fname = t->name;
      argp = next_part(id);
    } else {
      Ident *fn = next_part(id);
      if (!fn || !fn->name) return nullptr;
      fname = fn->name;
      argp = next_part(fn);
    }
  }
  // A call written without parentheses has no argument part, so the part found here already
  // belongs to the member access.
  if (!is_args(argp)) {
    rest = argp;
    argp = nullptr;
  } else {
    rest = next_part(argp);
  }
  List *rp = argp ? parse_rparams(q, argp->args) : nullptr;
  Expr *call = nullptr;
  if (ProgProc *m = g_prog_door.get_member_func(t, fname, 0xffff, rp)) {
    if (!m->result) zm_raise(ERROR, 1078, m->name);
    if (m->member_kind == 1)
      call = make_object_constructor(q, t, m, rp);
    else if (m->member_kind == 2)
      call = make_proc_call_expr(q, m, rp);
    else
      zm_raise(ERROR, 1081, t->name, fname);
  } else if (t->name && !strcmp(fname, t->name) && length(rp) == g_prog_door.udt_attr_num(t)) {
    // No declared function matched, but the name is the type's own and there are as many arguments
    // as attributes, so each argument fills one attribute: T(1, 2) for a type with two.
    call = make_object_constructor(q, t, nullptr, rp);
  } else {
    return nullptr;
  }
  if (!rest) return call;
  Expr *m = parse_member(q, call, rest);
  if (m && m->type) return m;
  if (rest->next) zm_raise(ERROR, 636, rest->name ? rest->name : strof(rest));
  return call;
}

Expr *parse_routine_call(Query *q, Ident *id, int32_t schema) {
  int32_t db = curr_thd->db_id;
  // The order sets the precedence: routine, then package member, then object type. The first that
  // returns an expression wins.
  if (Expr *e = parse_proc_call(q, db, schema, id)) return e;
  if (Expr *e = parse_pack_call(q, db, schema, id)) return e;
  return parse_udt_call(q, db, schema, id);
}

// Builds the text for error messages. An argument of type T followed by one without a known type
// gives f(T,?), and a named argument shows its name in place of its type.
char *func_full_name(const char *name, List *args) {
  std::string s = name ? name : "";
  s += '(';
  for (List *c = args; c; c = c->next) {
    auto *n = (Node *)c->data.ptr;
    if (c != args) s += ',';
    if (is_named(n)) {
      s += ((RParam *)n)->name;
      continue;
    }
    Expr *e = is_rparam(n) ? rparam_expr((RParam *)n) : is_expr_tag(n->tag) ? (Expr *)n : nullptr;
    s += e && e->type && e->type->name ? e->type->name : "?";
  }
  s += ')';
  return mc_strdup(curr_mem(), s.c_str());
}

// Returns null when an error up to ERROR occurs, so the caller must test the result. Anything more
// severe is thrown on.
FParam *parse_fparam(MemCtx *ctx, FuncArg *def) {
  Thd *t = curr_thd;
  MemCtx *saved = t->curr_mem;
  // The type name is resolved with ctx as the current memory. The old context has to be put back
  // on both the normal path and the error path, or later allocations would land in ctx.
  t->curr_mem = ctx;
  try {
    auto *tn = (Typenam *)def->type;
    DType d = tn ? parse_typenam(t->db_id, tn, nullptr) : DType{nullptr, -1};
    if (!d.type) {
      const char *text = !tn ? "" : tn->name ? tn->name : strof(tn);
      zm_raise(ERROR, tn && tn->type_id == 1010 ? 674 : 623, text);
    }
    auto *p = (FParam *)mc_alloc0(ctx, sizeof(FParam));
    p->name = def->name ? mc_strdup(ctx, def->name) : nullptr;
    // Name, type and default are all copied into ctx, so the formal does not depend on the
    // lifetime of the parsed definition.
    p->type = clone_type(ctx, d.type);
    p->prec = d.word;
    p->mode = def->mode;
    p->opt[0] = def->x_bool1;
    p->opt[1] = def->x_bool2;
    p->def_val = def->default_expr ? clone_node(ctx, def->default_expr) : nullptr;
    t->curr_mem = saved;
    return p;
  } catch (ZMEx &x) {
    t->curr_mem = saved;
    if (x.level > ERROR) throw;
    return nullptr;
  }
}
