// Package declarations and bodies (comp_pack.h). A declaration is
// sorted and checked first (precompile_pack_spec), then its variables and
// cursors are numbered and its member headings become `PackMember`s; a
// body compiles "$INIT" and every member definition into one code array
// that they all point into.
#include "pl/compiler/comp_pack.h"

#include <cstring>
#include <new>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "catalog/auth/thd_identity.h"
#include "pl/compiler/comp_int.h"
#include "pl/compiler/comp_stmts.h"
#include "pl/runtime/pl_sql.h"
#include "sql/analyze/analyze.h"
#include "sql/nodes/copy.h"
#include "sql/nodes/list.h"
#include "types/ttype.h"

namespace {

// Both duplicate errors are raised and end the declaration at once, unlike unresolved types, which
// are only recorded as parse errors.
constexpr int kErrPackVarDup = 511, kErrPackProcDup = 512, kErrPackVarLimit = 1074;
constexpr int kErrPackParse = 597;
// Given to init_compiler for the code buffer and again for the data buffer of a body; as code that
// is 8192 words of 4 bytes.
constexpr int32_t kPackBufBytes = 32768;

// One per thread, read through pack_compiling(). PackCompileScope saves the previous value, so a
// package compiled inside another compilation gives the outer one back.
thread_local PLPackage *t_pack_compiling = nullptr;

// What one package compilation changes on the thread and puts back on
// every exit: identity (database with its character set, schema, user),
// request parameters, internal-execution marker, current compiler and the
// package being compiled; the routine states hung on parse nodes come off.
class PackCompileScope {
 public:
  // A null pack leaves the thread's identity alone but still sets the current package to null for
  // the length of the scope.
  PackCompileScope(PLPackage *pack, Compiler *c) : fields_(c), pack_(t_pack_compiling) {
    if (pack) identity_.act_as(pack->db_id, (int32_t)pack->schema_id, (int32_t)pack->user_id);
    t_pack_compiling = pack;
  }
  // Only the package pointer is put back by hand; the members fields_ and then identity_ are
  // destroyed after this body runs.
  ~PackCompileScope() { t_pack_compiling = pack_; }
  PackCompileScope(const PackCompileScope &) = delete;
  PackCompileScope &operator=(const PackCompileScope &) = delete;

 private:
  ThdIdentity identity_;
  CompileThdFields fields_;
  PLPackage *pack_;
};

// The thread's current memory context for a scope.
class CurrMemScope {
 public:
  // t_ is declared before saved_ and so is set first, which saved_ relies on. A null context keeps
  // the current one.
  explicit CurrMemScope(MemCtx *m) : t_(curr_thd), saved_(t_->curr_mem) {
    if (m) t_->curr_mem = m;
  }
  ~CurrMemScope() { t_->curr_mem = saved_; }
  CurrMemScope(const CurrMemScope &) = delete;
  CurrMemScope &operator=(const CurrMemScope &) = delete;

 private:
  Thd *t_;
  MemCtx *saved_;
};

// Wipes the whole Compiler, so it has to run before anything is stored in it. The two buffers come
// from the thread's current memory, not from `mem`. code_size counts bytes, whereas code_count
// counts 4-byte words.
void init_compiler(Compiler *c, MemCtx *mem, PLPackage *pack, int32_t code_bytes, int32_t data_bytes) {
  memset((void *)c, 0, sizeof *c);
  c->mem_ctx = mem;
  c->package = pack;
  MemCtx *cm = curr_mem();
  c->code = (int32_t *)mc_alloc0(cm, (uint32_t)code_bytes);
  c->code_size = code_bytes;
  c->data = (uint8_t *)mc_alloc0(cm, (uint32_t)data_bytes);
  c->data_size = data_bytes;
}

// Goes through mc_owner because the current memory may have changed since the buffers were made.
// The pointers are nulled, so a Compiler that was only zeroed or already freed passes through
// unharmed.
void free_buffers(Compiler *c) {
  if (c->code) mc_free(mc_owner(c->code), c->code);
  if (c->data) mc_free(mc_owner(c->data), c->data);
  c->code = nullptr;
  c->data = nullptr;
}

// Copies n elements and leaves `extra` zero bytes behind them: 3 code words with extra 8 take 20
// bytes, the last 8 zero. A count of zero or less copies nothing, and at least one byte is asked
// for.
template <class T>
T *block_copy(MemCtx *mem, const T *src, int32_t n, int32_t extra = 0) {
  size_t bytes = sizeof(T) * (size_t)(n > 0 ? n : 0) + (size_t)extra;
  auto *dst = (T *)mc_alloc0(mem, (uint32_t)(bytes ? bytes : 1));
  if (src && n > 0) memcpy(dst, src, sizeof(T) * (size_t)n);
  return dst;
}

// Clears what the context holds before giving its own record back to the memory that owns it; the
// other order would read a freed record.
void free_mem_ctx(MemCtx *m) {
  if (!m) return;
  m->clear(m);
  mc_free(mc_owner(m), m);
}


// Copies the cells only; the elements are shared with `src`. The copy can grow without the
// package's own list growing with it.
List *copy_list(MemCtx *mem, List *src) {
  List *out = nullptr;
  for (List *l = src; l; l = l->next) out = mc_lappend(mem, out, lfirst(l));
  return out;
}

// The item kinds a declaration sorts into.
struct SpecLists {
  List *vars = nullptr;        // VarDef and CursorDef, in declaration order
  List *members = nullptr;     // ProcDecl
  List *cursors = nullptr;     // CursorDef
  List *exceptions = nullptr;  // ExceptionDef
};

// Compares types by position; names, modes and defaults take no part. Two empty lists are the
// same, and an unresolved type matches nothing, so a heading with a bad type is not reported as a
// duplicate too.
bool same_params(List *a, List *b) {
  if (length(a) != length(b)) return false;
  for (; a && b; a = a->next, b = b->next) {
    TType *x = typenam_type(((FuncArg *)lfirst(a))->type), *y = typenam_type(((FuncArg *)lfirst(b))->type);
    if (!x || !y || !is_same_type(x, y)) return false;
  }
  return true;
}

void spec_var(Compiler *c, VarDef *v, SpecLists &out) {
  for (List *l = out.vars; l; l = l->next) {
    auto *d = (Node *)lfirst(l);
    if (is_a(d, T_VarDef) && pl_name_eq(text_or_empty(((VarDef *)d)->var_name), text_or_empty(v->var_name)))
      zm_raise(ERROR, kErrPackVarDup, text_or_empty(v->var_name));
  }
  // An unresolved type is recorded and the variable is still added below, so one pass can report
  // several bad declarations.
  if (v->type) {
    SrcPosSave saved;
    set_src_pos(v);
    if (!compile_typenam(c, (Typenam *)v->type)) add_parse_error(CE_VAR_TYPE, text_or_empty(v->var_name));
  }
  out.vars = lappend(out.vars, v);
}

// Types are resolved before the search for duplicates because same_params reads the resolved
// types. Overloads are allowed: the same name is refused only when the parameter types agree as
// well.
void spec_member(Compiler *c, ProcDecl *m, SpecLists &out) {
  SrcPosSave saved;
  set_src_pos(m);
  for (List *l = m->args; l; l = l->next) {
    auto *a = (FuncArg *)lfirst(l);
    if (!a->type || !compile_typenam(c, (Typenam *)a->type)) add_parse_error(CE_PARAM_TYPE, text_or_empty(a->name));
  }
  if (m->ret_type && !compile_typenam(c, (Typenam *)m->ret_type)) {
    auto *tn = (Typenam *)m->ret_type;
    add_parse_error(ERR_TYPE_NO_EXIST, text_or_empty(tn->name));
  }
  for (List *l = out.members; l; l = l->next) {
    auto *o = (ProcDecl *)lfirst(l);
    if (pl_name_eq(text_or_empty(o->name), text_or_empty(m->name)) && same_params(o->args, m->args))
      zm_raise(ERROR, kErrPackProcDup, text_or_empty(m->name));
  }
  out.members = lappend(out.members, m);
}

void sort_spec(Compiler *c, PackDecl *decl, PLPackage *pack, SpecLists &out) {
  for (List *l = decl->specs; l; l = l->next) {
    auto *d = (Node *)lfirst(l);
    switch (node_tag(d)) {
      case T_TypeDef: {
        SrcPosSave saved;
        set_src_pos(d);
        compile_typedef(c, (TypeDef *)d, pack ? pack->mem : nullptr);
        break;
      }
      // A cursor goes into both lists: its place in `vars` gives it a number in line with the
      // variables. Variable, cursor, variable become 0, 1 and 2.
      case T_CursorDef:
        out.cursors = lappend(out.cursors, d);
        out.vars = lappend(out.vars, d);
        break;
      case T_VarDef: spec_var(c, (VarDef *)d, out); break;
      // Declared together: each as if declared alone.
      case T_VarDefList:
        for (List *v = ((VarDefList *)d)->defs; v; v = v->next)
          if (is_a(lfirst(v), T_VarDef)) spec_var(c, (VarDef *)lfirst(v), out);
        break;
      case T_ProcDecl: spec_member(c, (ProcDecl *)d, out); break;
      case T_ExceptionDef: out.exceptions = lappend(out.exceptions, d); break;
      default: break;
    }
  }
}

// Variables and cursors of the declaration and of the body share one
// numbering.
void number_decl(PLPackage *pack, Node *d) {
  // The number is built from the count before it goes up, so the first declaration gets 0, and at
  // the limit pack_var_id raises with n_vars unchanged. A node of another kind uses up a number
  // without storing it.
  int32_t id = pack_var_id(pack, pack->n_vars);
  ++pack->n_vars;
  if (is_a(d, T_VarDef))
    ((VarDef *)d)->x_int = id;
  else if (is_a(d, T_CursorDef))
    ((CursorDef *)d)->x_int = id;
}

// A package-level declaration's code in the initialiser; a cursor's query
// goes into the data area, its id is the one number_decl gave it.
void compile_pack_decl(Compiler *c, Node *d) {
  // Kinds not named here produce no code, so the body can pass its whole declaration list,
  // including the types and exceptions it has already handled.
  SrcPosSave saved;
  set_src_pos(d);
  if (is_a(d, T_VarDef)) {
    compile_pack_vardef(c, (VarDef *)d);
  } else if (is_a(d, T_VarDefList)) {
    for (List *v = ((VarDefList *)d)->defs; v; v = v->next)
      if (is_a(lfirst(v), T_VarDef)) compile_pack_vardef(c, (VarDef *)lfirst(v));
  } else if (is_a(d, T_CursorDef)) {
    compile_pack_cursordef(c, (CursorDef *)d);
  }
}

// Formal parameters of a member from its resolved heading, in `mem`.
List *member_params(MemCtx *mem, List *args) {
  // The types must have been resolved by compile_typenam before. Name and default expression are
  // copied into `mem`, while the type pointer is taken over as it is.
  List *out = nullptr;
  for (List *l = args; l; l = l->next) {
    auto *a = (FuncArg *)lfirst(l);
    auto *fp = (FParam *)mc_alloc0(mem, sizeof(FParam));
    fp->name = a->name ? mc_strdup(mem, a->name) : nullptr;
    fp->type = typenam_type(a->type);
    fp->def_val = a->default_expr ? (Node *)clone_node(mem, a->default_expr) : nullptr;
    fp->prec = typenam_prec(a->type);
    fp->mode = a->mode;
    out = mc_lappend(mem, out, fp);
  }
  return out;
}

// `prog` is what call compilation is given, and it holds copies of values and pointers from
// `proc`. It must be filled again after the return type or parameters change, or callers would
// compile against the old heading.
void fill_prog(PackMember *m) {
  Procedure &p = m->proc;
  m->prog.handle = &p;
  m->prog.name = p.name;
  m->prog.result = p.ret_type;
  m->prog.result_prec = p.ret_type_mod;
  m->prog.fparams = p.params;
  m->prog.member_kind = p.member_kind;
  m->prog.body_private = p.body_only;
}

// The record lies in pack->mem, but its name, parameters and cloned return type go into a context
// of its own created under `under`: package memory for declared members, code memory for body-only
// ones. Rights of 0 take the package's, so pack->rights_mode must be set first.
PackMember *new_member(PLPackage *pack, MemCtx *under, const char *name, int32_t rights, int32_t no) {
  auto *m = new (mc_alloc0(pack->mem, sizeof(PackMember))) PackMember();
  Procedure &p = m->proc;
  p.mem = create_link_mem(under, true);
  p.name = mc_strdup(p.mem, text_or_empty(name));
  p.obj_type = 7;
  p.rights_mode = rights != 0 ? rights : (int32_t)pack->rights_mode;
  p.package = pack;
  p.db_id = pack->db_id;
  p.proc_id = no;
  p.user_id = (int32_t)pack->user_id;
  p.schema_id = (int32_t)pack->schema_id;
  p.is_tsql = 0;
  return m;
}

// A missing or unresolved type leaves the procedure as it was. A shared type is pointed to
// directly; any other is cloned so that it lives as long as the member.
void set_ret(Procedure &p, Node *ret_type) {
  if (!ret_type) return;
  TType *t = typenam_type(ret_type);
  if (!t) return;
  p.ret_type = t->is_shared ? t : clone_type(p.mem, t);
  p.ret_type_mod = typenam_prec(ret_type);
}

// The "$INIT" record around code position 0.
Procedure *new_init(PLPackage *pack) {
  auto *p = (Procedure *)mc_alloc0(pack->mem, sizeof(Procedure));
  p->mem = create_link_mem(pack->mem, true);
  p->name = mc_strdup(p->mem, "$INIT");
  p->obj_type = 7;
  p->valid = 1;
  p->package = pack;
  p->rights_mode = (int32_t)pack->rights_mode;
  p->user_id = (int32_t)pack->user_id;
  p->schema_id = (int32_t)pack->schema_id;
  p->db_id = pack->db_id;
  p->entry = 0;
  return p;
}

// The context goes first because its pointer is read from the record freed next.
void discard_init(PLPackage *pack) {
  if (!pack->init) return;
  free_mem_ctx(pack->init->mem);
  mc_free(mc_owner(pack->init), pack->init);
  pack->init = nullptr;
}

// Everything a body made goes: members keep their records without code,
// body-only ones are freed, the code memory is emptied.
void reset_body(PLPackage *pack) {
  // The old code's statement plans go with it.
  release_pack_sql(pack);
  discard_init(pack);
  List *kept = nullptr;
  for (List *l = pack->members; l; l = l->next) {
    auto *p = (Procedure *)lfirst(l);
    p->valid = 0;
    // A body-only member's context was created under code memory, so it is freed here, before that
    // memory is reset below.
    if (p->body_only) {
      free_mem_ctx(p->mem);
      mc_free(mc_owner(p), p);
      continue;
    }
    // Code, data, variable table and source positions all lie in the memory about to be emptied;
    // left set, these pointers would dangle. Name, parameters and return type stay, so callers can
    // still compile against the heading.
    p->code = nullptr;
    p->data = nullptr;
    p->code_count = 0;
    p->data_len = 0;
    p->lvars = nullptr;
    p->n_lvars = 0;
    p->srcpos = nullptr;
    p->n_srcpos = 0;
    kept = mc_lappend(pack->mem, kept, p);
  }
  freeList(pack->members);
  pack->members = kept;
  pack->code = nullptr;
  pack->data = nullptr;
  // Last, since the loop above still works on records whose parts lie in this memory.
  if (pack->code_mem) pack->code_mem->reset(pack->code_mem);
}

// Wrapping the statements in a ProcDef lets the initialiser use the same scope stack and routine
// state as a real routine. The name is a literal and must not be written to or freed.
ProcDef *make_init_def(List *stmts, List *handlers) {
  auto *def = make_node<ProcDef>();
  def->name = (char *)"$INIT";
  def->body = stmts;
  def->exceptions = handlers;
  return def;
}

// The code and data of the compilation copied once into exact blocks of
// code memory (8 zero bytes more: readers may look one word past the end)
// and shared by the initialiser and every compiled member.
void install_code(PLPackage *pack, const Compiler &c, MemCtx *mem) {
  // Runs once all code is emitted. The array is copied unchanged, so positions taken during
  // compilation, such as each member's `entry` and the handler position in word 0, still hold in
  // the copy.
  pack->code = block_copy(mem, c.code, c.code_count, 8);
  pack->data = block_copy(mem, c.data, c.data_len, 8);
  auto share = [&](Procedure *p) {
    p->code = pack->code;
    p->code_count = c.code_count;
    p->data = pack->data;
    p->data_len = c.data_len;
  };
  if (pack->init) share(pack->init);
  // A member whose definition is absent or did not compile is not valid and keeps its null code.
  for (List *l = pack->members; l; l = l->next)
    if (((Procedure *)lfirst(l))->valid) share((Procedure *)lfirst(l));
}

// The compile errors collected so far, set aside for one definition; put
// back at the end, the definition's own after them.
class ErrorsAside {
 public:
  // Starting from an empty list is what lets any() speak for this one definition; otherwise an
  // error in an earlier member would make every later one fail.
  ErrorsAside() : t_(curr_thd), saved_(t_->parse_errors) { t_->parse_errors = nullptr; }
  bool any() const { return t_->parse_errors != nullptr; }
  ~ErrorsAside() {
    ParseErr *mine = t_->parse_errors;
    t_->parse_errors = saved_;
    // Walks to the end of the saved list and hangs the new errors there: A and B set aside, then C
    // found, gives A, B, C.
    ParseErr **tail = &t_->parse_errors;
    while (*tail) tail = &(*tail)->next;
    *tail = mine;
  }
  ErrorsAside(const ErrorsAside &) = delete;
  ErrorsAside &operator=(const ErrorsAside &) = delete;

 private:
  Thd *t_;
  ParseErr *saved_;
};

// The declaration member a definition implements: same name, same
// number of parameters, pairwise the same types; the return type takes no
// part.
Procedure *find_spec_member(PLPackage *pack, const ProcDef *def) {
  // Body-only members are skipped, so a definition can only take over a declared heading. The
  // definition's parameter types must be resolved already; an unresolved one makes the match fail.
  for (List *l = pack->members; l; l = l->next) {
    auto *p = (Procedure *)lfirst(l);
    if (p->body_only || !pl_name_eq(text_or_empty(p->name), text_or_empty(def->name))) continue;
    if (length(p->params) != length(def->args)) continue;
    bool same = true;
    List *a = def->args;
    for (List *f = p->params; f && a && same; f = f->next, a = a->next) {
      TType *x = ((FParam *)lfirst(f))->type, *y = typenam_type(((FuncArg *)lfirst(a))->type);
      same = x && y && is_same_type(x, y);
    }
    if (same) return p;
  }
  return nullptr;
}

// One member definition of a body; false when it did not compile.
bool compile_member_def(Compiler *c, PLPackage *pack, ProcDef *def, int32_t &body_only_no) {
  // The source map and variable table are reused for each definition, so their counts restart.
  // code_count and data_len run on, because all members share one array.
  c->src_map_count = 0;
  c->lvar_count = 0;
  int32_t entry = c->code_count;
  for (List *l = def->args; l; l = l->next) {
    auto *a = (FuncArg *)lfirst(l);
    // Needed here for find_spec_member, which compares resolved types.
    if (a->type) compile_typenam(c, (Typenam *)a->type);
  }
  bool failed = false;
  {
    ErrorsAside aside;
    compile_procedure(c, def);
    // Read before `aside` closes, since its destructor joins the older errors back in.
    failed = aside.any();
  }
  // Nothing is registered for a failed definition: a declared member stays not valid, as
  // reset_body left it, and a private one gets no record.
  if (failed) return false;
  Procedure *p = find_spec_member(pack, def);
  if (p == nullptr) {
    // Private members are numbered from 0 by their own counter, as declared ones are by theirs, so
    // proc_id alone does not tell the two kinds apart.
    PackMember *m = new_member(pack, pack->code_mem, def->name, def->authid, body_only_no++);
    p = &m->proc;
    p->body_only = 1;
    p->params = member_params(p->mem, def->args);
    pack->members = mc_lappend(pack->mem, pack->members, p);
  }
  if (def->ret_type) {
    // A declared member keeps the return type of its heading; the definition's is used only where
    // the heading gave none.
    if (p->body_only || !p->ret_type) set_ret(*p, def->ret_type);
  }
  p->entry = entry;
  if (c->src_map_count >= 2) sort_src_map(c->src_map, c->src_map_count);
  p->lvars = block_copy(pack->code_mem, c->lvars, c->lvar_count);
  // block_copy copied just the name pointers, so each name is duplicated to live as long as the
  // table itself.
  for (int32_t i = 0; i < c->lvar_count; ++i)
    if (c->lvars[i].name) p->lvars[i].name = mc_strdup(pack->code_mem, c->lvars[i].name);
  p->n_lvars = c->lvar_count;
  p->srcpos = block_copy(pack->code_mem, c->src_map, c->src_map_count);
  p->n_srcpos = c->src_map_count;
  // Must be set before install_code, which hands the code to valid members only.
  p->valid = 1;
  fill_prog(pack_member_of(p));
  return true;
}

// Tells whether the declaration alone needs start-up code. A package holding one INTEGER without a
// default needs none, while one cursor, one default or one record is enough.
bool needs_init(const PLPackage *pack) {
  for (List *l = pack->vars; l; l = l->next) {
    auto *d = (Node *)lfirst(l);
    if (is_a(d, T_CursorDef)) return true;
    if (!is_a(d, T_VarDef)) continue;
    auto *v = (VarDef *)d;
    if (v->default_expr) return true;
    // Collections, records and objects are built by their declaration.
    TType *t = typenam_type(v->type);
    int32_t id = t ? t->type_id : 0;
    if (id == TID_OBJECT || id == TID_RECORD || id == TID_VARRAY || id == TID_NTABLE || id == TID_ITABLE) return true;
  }
  return false;
}

}  // namespace

// The number sits in the low 12 bits with the package number above it: package 5, variable 3 gives
// 5 * 4096 + 3 = 20483. The system mark is added only for a system package in database 1.
int32_t pack_var_id(const PLPackage *pack, uint32_t n) {
  if (n >= (uint32_t)PACK_VAR_LIMIT) zm_raise(ERROR, kErrPackVarLimit);
  uint32_t id = pack->pack_id << 12 | n;
  if (pack->is_sys && pack->db_id == 1) id |= PACK_VAR_SYS;
  return (int32_t)id;
}

PLPackage *pack_compiling() { return t_pack_compiling; }

// Works with a Compiler of its own whose code is thrown away; only the sorted lists survive, left
// on `decl` for the caller. `pack` may be null. A duplicate name or member is raised through to
// the caller after the buffers are freed.
void precompile_pack_spec(PackDecl *decl, PLPackage *pack) {
  Compiler c;
  init_compiler(&c, pack ? pack->mem : nullptr, pack, 1024, 1024);
  PackCompileScope scope(pack, &c);
  SpecLists lists;
  try {
    sort_spec(&c, decl, pack, lists);
  } catch (...) {
    free_buffers(&c);
    throw;
  }
  free_buffers(&c);
  decl->x_list1 = c.local_types;
  decl->x_list2 = lists.vars;
  decl->x_list3 = lists.members;
  decl->x_list4 = lists.cursors;
  decl->x_list5 = lists.exceptions;
}

// Expects a package whose lists are still empty, since types, variables, exceptions and members
// are appended while n_vars restarts at 0. Returns false for errors up to ERROR and passes worse
// ones on. Errors already on the thread's list also make the result false.
bool compile_pack_spec(PLPackage *pack, const char *text, PackDecl *decl) {
  Compiler c;
  init_compiler(&c, pack->mem, pack, CODE_STEP, DATA_STEP);
  PackCompileScope scope(pack, &c);
  CurrMemScope cm(pack->mem);
  try {
    if (!decl) {
      List *stmts = parse_str(text ? text : "", false, 0);
      auto *n = stmts ? (Node *)lfirst(stmts) : nullptr;
      if (!is_a(n, T_PackDecl)) zm_raise(ERROR, kErrPackParse, text_or_empty(pack->name));
      decl = (PackDecl *)n;
    }
    decl->x_int1 = (int32_t)pack->pack_id;
    precompile_pack_spec(decl, pack);
    // Has to come before the members are made, because a heading without its own rights takes this
    // value. A declaration that names none gets 1.
    pack->rights_mode = decl->authid != 0 ? (uint32_t)decl->authid : 1;
    for (List *l = decl->x_list1; l; l = l->next) pack->types = mc_lappend(pack->mem, pack->types, lfirst(l));
    pack->n_vars = 0;
    for (List *l = decl->x_list2; l; l = l->next) {
      // The copy is numbered, not the parsed node, so the ids stay with the nodes the package
      // keeps.
      auto *copy = (Node *)clone_node(pack->mem, lfirst(l));
      number_decl(pack, copy);
      pack->vars = mc_lappend(pack->mem, pack->vars, copy);
    }
    for (List *l = decl->x_list5; l; l = l->next)
      pack->exceptions = mc_lappend(pack->mem, pack->exceptions, clone_node(pack->mem, lfirst(l)));
    int32_t no = 0;
    for (List *l = decl->x_list3; l; l = l->next) {
      auto *h = (ProcDecl *)lfirst(l);
      PackMember *m = new_member(pack, pack->mem, h->name, h->authid, no++);
      m->proc.params = member_params(m->proc.mem, h->args);
      set_ret(m->proc, h->ret_type);
      fill_prog(m);
      pack->members = mc_lappend(pack->mem, pack->members, &m->proc);
    }
    // This start-up code serves a package without a compiled body; compile_pack_body drops it and
    // builds a new one that covers the declaration's variables again.
    if (needs_init(pack)) {
      SmartSp sp(&c);
      ProcDef *init = make_init_def(nullptr, nullptr);
      c.local_types = copy_list(pack->mem, pack->types);
      push_scope(&c, (Node *)init);
      attach_proc_state(&c, init);
      emit_op(&c, OP_ADJ_SP, {0, 0});
      for (List *l = pack->vars; l; l = l->next) compile_pack_decl(&c, (Node *)lfirst(l));
      emit_op(&c, OP_RET_NULL, {c.frame_depth + 1});
      reg_proc_para_info(&c, 0, init);
      // The record must exist before install_code, which gives the code to pack->init.
      pack->init = new_init(pack);
      if (pack->code_mem) pack->code_mem->reset(pack->code_mem);
      install_code(pack, c, pack->code_mem ? pack->code_mem : pack->mem);
    }
    pack->depends = c.depends;
    free_buffers(&c);
    return curr_thd->parse_errors == nullptr;
  } catch (ZMEx &e) {
    free_buffers(&c);
    if (e.level > ERROR) throw;
    return false;
  }
}

// With neither tree nor text there is nothing to do and the package is left untouched. With
// `tolerant`, an error raised by one member costs only that member; without it, the whole body is
// undone. Errors merely recorded do not stop the other members in either mode, but the result is
// false.
bool compile_pack_body(PLPackage *pack, const char *text, PackBody *body, bool tolerant) {
  if (!body && (!text || !*text)) return true;
  Compiler c;
  // The buffers are made later, so if parsing raises first, free_buffers in the handler must find
  // null pointers.
  memset((void *)&c, 0, sizeof c);
  PackCompileScope scope(pack, &c);
  bool ok = true;
  try {
    if (!body) {
      CurrMemScope cm(pack->code_mem);
      // Before parsing, because the tree is built in the code memory that reset_body empties. For
      // the same reason a tree passed in by the caller must not lie in that memory.
      reset_body(pack);
      List *stmts = parse_str(text, false, 0);
      auto *n = stmts ? (Node *)lfirst(stmts) : nullptr;
      if (!is_a(n, T_PackBody)) zm_raise(ERROR, kErrPackParse, text_or_empty(pack->name));
      body = (PackBody *)n;
    } else {
      reset_body(pack);
    }
    init_compiler(&c, pack->code_mem, pack, kPackBufBytes, kPackBufBytes);
    c.source_text = text;
    c.local_types = copy_list(pack->code_mem, pack->types);
    for (List *l = pack->exceptions; l; l = l->next) c.exceptions = compile_exception_def(&c, (ExceptionDef *)lfirst(l));
    // Types and exceptions get a pass of their own, ahead of the code for any variable or
    // statement.
    for (List *l = body->var_defs; l; l = l->next) {
      auto *d = (Node *)lfirst(l);
      SrcPosSave saved;
      set_src_pos(d);
      if (is_a(d, T_TypeDef))
        compile_typedef(&c, (TypeDef *)d, nullptr);
      else if (is_a(d, T_ExceptionDef))
        c.exceptions = compile_exception_def(&c, (ExceptionDef *)d);
    }
    // Drops the numbers an earlier body used. With 3 declared variables the body's first one is
    // number 3 again at each compilation.
    pack->n_vars = (uint32_t)length(pack->vars);
    if (body->init_stmts || pack->vars || body->var_defs) {
      SmartSp sp(&c);
      ProcDef *init = make_init_def(body->init_stmts, body->exceptions);
      push_scope(&c, (Node *)init);
      ProcState *st = attach_proc_state(&c, init);
      // Word 0 of the code holds the position of the exception handlers and stays 0 when the body
      // has none.
      emit_word(&c, 0);
      emit_op(&c, OP_ADJ_SP, {0, 0});
      // Index of the first operand of the instruction just emitted; it is filled in once the
      // number of slots is known.
      int32_t lvar_num = c.code_count - 2;
      // All body variables are numbered before any code is compiled, so code can refer to them by
      // their final id.
      for (List *l = body->var_defs; l; l = l->next) {
        auto *d = (Node *)lfirst(l);
        if (is_a(d, T_VarDef) || is_a(d, T_CursorDef)) {
          number_decl(pack, d);
        } else if (is_a(d, T_VarDefList)) {
          for (List *v = ((VarDefList *)d)->defs; v; v = v->next) number_decl(pack, (Node *)lfirst(v));
        }
      }
      // Run order of the initialiser: the declaration's variables, then the body's, then the
      // body's statements, which can thus count on both.
      for (List *l = pack->vars; l; l = l->next) compile_pack_decl(&c, (Node *)lfirst(l));
      for (List *l = body->var_defs; l; l = l->next) compile_pack_decl(&c, (Node *)lfirst(l));
      compile_stmt_list(&c, body->init_stmts);
      c.code[lvar_num] = st->next_slot;
      emit_op(&c, OP_RET_NULL, {c.frame_depth + 1});
      if (body->exceptions) {
        // The handlers follow the normal return, so they are reached only through this position
        // and not by running on from the statements.
        c.code[0] = c.code_count;
        compile_exception(&c, body->exceptions);
        emit_op(&c, OP_RET_NULL, {c.frame_depth + 1});
      }
      reg_proc_para_info(&c, 0, init);
      pack->init = new_init(pack);
    }
    int32_t body_only_no = 0;
    for (List *l = body->procs; l; l = l->next) {
      auto *def = (ProcDef *)lfirst(l);
      if (!is_a(def, T_ProcDef)) continue;
      try {
        if (!compile_member_def(&c, pack, def, body_only_no)) ok = false;
      } catch (ZMEx &e) {
        if (e.level > ERROR || !tolerant) throw;
        // The raised error is dropped from the thread here, so `ok` has to carry the failure to
        // the result.
        clear_error();
        ok = false;
      }
    }
    pack->depends = c.depends;
    install_code(pack, c, pack->code_mem);
    free_buffers(&c);
  } catch (ZMEx &e) {
    free_buffers(&c);
    if (e.level > ERROR) throw;
    // Leaves no half-compiled body: declared members remain without code, private ones are gone,
    // and so is the initialiser, including one made from the declaration.
    reset_body(pack);
    return false;
  }
  return ok && curr_thd->parse_errors == nullptr;
}
