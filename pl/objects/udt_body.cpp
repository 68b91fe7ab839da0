// An object type's body: every member definition checked against the
// declared members (359 a definition twice, 360 one the type does not
// declare), then compiled into one code array of the type, each member
// but a static one with SELF as its first parameter.
#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "base/thd.h"
#include "catalog/auth/thd_identity.h"
#include "pl/compiler/comp_int.h"
#include "pl/objects/udt_obj.h"
#include "sql/analyze/analyze.h"
#include "sql/analyze/prog_door.h"
#include "sql/nodes/list.h"

namespace {

// An undeclared or repeated member stops the compile at once, while errors inside member code are
// collected and reported together under the last of these numbers.
constexpr int kUdtBodyTwice = 359, kUdtBodyUndeclared = 360, kUdtBodyErrors = 597;
// Compared with a definition's method_kind; this is the one kind that gets no SELF parameter.
constexpr int32_t kUbStatic = 2;

// The thread's identity and compile fields for one body; back on every
// exit.
class UdtBodyScope {
 public:
  UdtBodyScope(const TType *t, int32_t owner, Compiler *c) : fields_(c) {
    // Names in the body resolve in the type's own database and schema as `owner`, whoever's
    // session caused the compile.
    identity_.act_as(t->db_id, t->schema_id, owner);
  }
  UdtBodyScope(const UdtBodyScope &) = delete;
  UdtBodyScope &operator=(const UdtBodyScope &) = delete;

 private:
  ThdIdentity identity_;
  CompileThdFields fields_;
};

// Compares a declared member's parameters with a definition's arguments by count, then type by
// type in order. The definition's type names must already be resolved, since an unresolved one
// counts as a mismatch.
bool ub_same_types(List *fparams, List *args) {
  if (length(fparams) != length(args)) return false;
  for (; fparams && args; fparams = fparams->next, args = args->next) {
    TType *x = ((FParam *)lfirst(fparams))->type, *y = typenam_type(((FuncArg *)lfirst(args))->type);
    if (!x || !y || !is_same_type(x, y)) return false;
  }
  return true;
}

// Two definitions are the same only when name, kind and argument types all agree, so f(INT) and
// f(VARCHAR) may stand side by side as overloads.
bool ub_defs_same(const ProcDef *a, const ProcDef *b) {
  if (!a->name || !b->name || !pl_name_eq(a->name, b->name) || a->method_kind != b->method_kind) return false;
  if (length(a->args) != length(b->args)) return false;
  for (List *x = a->args, *y = b->args; x && y; x = x->next, y = y->next) {
    TType *p = typenam_type(((FuncArg *)lfirst(x))->type), *q = typenam_type(((FuncArg *)lfirst(y))->type);
    if (!p || !q || !is_same_type(p, q)) return false;
  }
  return true;
}

// Finds the declared member a definition belongs to. Declared parameters do not include SELF, so
// this has to run before prepend_self changes the definition.
Procedure *declared_member(TObject *t, const ProcDef *def) {
  for (int32_t i = 0; i < t->n_methods; ++i) {
    Procedure *p = t->methods[i];
    if (p->member_kind == def->method_kind && def->name && pl_name_eq(p->name, def->name) &&
        ub_same_types(p->params, def->args))
      return p;
  }
  return nullptr;
}

template <class T>
T *ub_copy(MemCtx *mem, const T *src, int32_t n, int32_t extra = 0) {
  // `extra` counts bytes, not elements: ten int32_t with extra 8 take 48 bytes, the last 8 zero.
  // An empty array still gets one byte, so the allocation size is never zero.
  size_t bytes = sizeof(T) * (size_t)(n > 0 ? n : 0) + (size_t)extra;
  auto *dst = (T *)mc_alloc0(mem, (uint32_t)(bytes ? bytes : 1));
  if (src && n > 0) memcpy(dst, src, sizeof(T) * (size_t)n);
  return dst;
}

// SELF: the instance, first, typed by this object type.
void prepend_self(ProcDef *def, TType *type) {
  auto *tn = make_node<Typenam>();
  tn->name = type->name ? (char *)type->name : (char *)"SELF";
  tn->resolved_type = type;
  tn->type_id = TID_OBJECT;
  tn->typmod = -1;
  auto *self = make_node<FuncArg>();
  self->name = (char *)"SELF";
  self->type = (Node *)tn;
  // Changes the definition in place: f(a, b) becomes f(SELF, a, b), and the definition no longer
  // matches its declaration by parameter count.
  def->args = lcons(self, def->args);
}

}  // namespace

void compile_objt_body(int db, TObject *t, const char *text, UdtBody *body) {
  (void)db;
  // A caller with a parsed body passes it directly; otherwise the text is parsed here. Null text
  // means the type has no body, and the function returns with the members untouched.
  if (!body) {
    if (!text) return;
    List *stmts = parse_str(text, false, 0);
    auto *n = stmts ? (Node *)lfirst(stmts) : nullptr;
    if (curr_thd->parse_errors || !is_a(n, T_UdtBody)) return;
    body = (UdtBody *)n;
  }
  Compiler c;
  memset((void *)&c, 0, sizeof c);
  c.udt = t;
  c.mem_ctx = t->mem;
  UdtBodyScope scope(t->type, t->holder ? t->holder->head.user_id : curr_thd->user_id, &c);
  // All argument types are resolved before any definition is compared, because both checks below
  // read the resolved types.
  for (List *l = body->methods; l; l = l->next) {
    auto *def = (ProcDef *)lfirst(l);
    for (List *a = def->args; a; a = a->next)
      if (auto *tn = (Typenam *)((FuncArg *)lfirst(a))->type) compile_typenam(&c, tn);
  }
  for (List *l = body->methods; l; l = l->next) {
    auto *def = (ProcDef *)lfirst(l);
    // Only later definitions are compared, so each pair is tested once and the error position is
    // that of the second one.
    for (List *k = l->next; k; k = k->next)
      if (ub_defs_same(def, (ProcDef *)lfirst(k))) {
        set_src_pos(lfirst(k));
        zm_raise(ERROR, kUdtBodyTwice, ((ProcDef *)lfirst(k))->name);
      }
    if (!declared_member(t, def)) {
      set_src_pos(def);
      zm_raise(ERROR, kUdtBodyUndeclared, def->name ? def->name : "");
    }
  }
  // These pointers lead into code_mem, which is emptied just below, so they are dropped first. The
  // checks above raise before this point and so leave an earlier compile in place.
  for (int32_t i = 0; i < t->n_methods; ++i) {
    Procedure *p = t->methods[i];
    p->n_lvars = 0;
    p->lvars = nullptr;
    p->code = nullptr;
    p->data = nullptr;
    p->srcpos = nullptr;
    p->n_srcpos = 0;
    p->valid = 0;
  }
  if (t->code_mem)
    t->code_mem->reset(t->code_mem);  // clear would end the context
  else
    t->code_mem = create_link_mem(cata_mem, true);
  c.mem_ctx = t->code_mem;
  // Code and data are built in buffers of the current context and copied into code_mem only once
  // every member has compiled.
  MemCtx *cm = curr_mem();
  c.code = (int32_t *)mc_alloc0(cm, CODE_STEP);
  c.code_size = CODE_STEP;
  c.data = (uint8_t *)mc_alloc0(cm, DATA_STEP);
  c.data_size = DATA_STEP;
  c.source_text = text;
  for (List *l = body->methods; l; l = l->next) {
    auto *def = (ProcDef *)lfirst(l);
    // The source map and local variables start afresh for each member, while code and data keep
    // growing. If the first member ends at code_count 120, the second gets entry 120.
    c.src_map_count = 0;
    c.lvar_count = 0;
    int32_t entry = c.code_count;
    for (List *a = def->args; a; a = a->next)
      if (auto *tn = (Typenam *)((FuncArg *)lfirst(a))->type) add_udt_depend_item(&c, typenam_type(tn), 0);
    // Looked up before SELF is added, for the parameter count would differ afterwards.
    Procedure *p = declared_member(t, def);
    if (def->method_kind != kUbStatic) prepend_self(def, t->type);
    compile_procedure(&c, def);
    // After an error no further member is recorded as valid, but the loop goes on, so the
    // remaining members are still compiled and can report their own errors.
    if (p && !curr_thd->parse_errors) {
      p->entry = entry;
      p->valid = 1;
      if (c.src_map_count >= 2) sort_src_map(c.src_map, c.src_map_count);
      p->lvars = ub_copy(t->code_mem, c.lvars, c.lvar_count);
      // The copied array still holds the compiler's name pointers, so each name gets its own copy
      // in the type's code memory.
      for (int32_t i = 0; i < c.lvar_count; ++i)
        if (c.lvars[i].name) p->lvars[i].name = mc_strdup(t->code_mem, c.lvars[i].name);
      p->n_lvars = c.lvar_count;
      p->srcpos = ub_copy(t->code_mem, c.src_map, c.src_map_count);
      p->n_srcpos = c.src_map_count;
    }
  }
  if (curr_thd->parse_errors) zm_raise(ERROR, kUdtBodyErrors, t->type->name ? t->type->name : "");
  t->depends = c.depends;
  t->code = ub_copy(t->code_mem, c.code, c.code_count, 8);
  t->data = ub_copy(t->code_mem, c.data, c.data_len, 8);
  t->code_count = c.code_count;
  t->data_len = c.data_len;
  // Every member shares the one code and data array and differs by its entry. A declared member
  // without a definition gets the pointers too, but its `valid` stays 0.
  for (int32_t i = 0; i < t->n_methods; ++i) {
    Procedure *p = t->methods[i];
    p->code = t->code;
    p->code_count = t->code_count;
    p->data = t->data;
    p->data_len = t->data_len;
  }
  mc_free(mc_owner(c.code), c.code);
  mc_free(mc_owner(c.data), c.data);
}
