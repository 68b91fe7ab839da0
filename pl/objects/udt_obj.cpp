/*
 * Builds, caches, finds and frees the descriptors of user-defined object, varray and nested table
 * types. A lookup by name or id tries the cache first; on a miss it reads the catalog row, builds
 * the descriptor, compiles an object type's body and caches the result. Each descriptor has its
 * own memory context, with a further one for every method and one for compiled code, and
 * free_parts ends them together. Recompiling closes dependants and the cached descriptor before it
 * builds from the row again. The analyser reaches these functions through g_prog_door, which
 * install_udt_objects fills.
 */
#include "pl/objects/udt_obj.h"
#include "pl/values/udt_value.h"

#include <strings.h>

#include <cstddef>
#include <cstring>
#include <new>
#include <string>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "base/thd.h"
#include "catalog/auth/auth_check.h"
#include "catalog/core/cache_obj.h"
#include "catalog/depend/depend.h"
#include "catalog/listen/ddl_notice.h"
#include "catalog/obj/obj_name_lock.h"
#include "catalog/obj/obj_notice.h"
#include "catalog/obj/obj_ops.h"
#include "catalog/obj/obj_rec.h"
#include "catalog/obj/obj_reg.h"
#include "catalog/programs/udt_rows.h"
#include "pl/compiler/comp_pack.h"
#include "pl/compiler/compiler.h"
#include "pl/objects/load_state.h"
#include "pl/objects/pack_match.h"
#include "pl/objects/proc_depends.h"
#include "sql/analyze/analyze.h"
#include "sql/analyze/prog_door.h"
#include "sql/nodes/copy.h"
#include "sql/nodes/list.h"
#include "stmt/ddl/ddl_frame.h"
#include "storage/txn/glock_if.h"

namespace {

constexpr int kUdtSameName = 344, kUdtAttrType = 345, kUdtParamType = 346, kUdtRetType = 347;
constexpr int kUdtNoSuper = 354, kUdtSuperName = 355, kUdtTwice = 356, kUdtDefault = 357, kUdtNoElem = 358;
constexpr int kUdtNoType = 363, kUdtPlOnly = 485, kUdtInvalid = 898, kUdtLimit = 1265;
constexpr int kUdtActAlter = 26;
// Upper bound on an object type's attributes, inherited ones included.
constexpr int32_t kUdtAttrMax = 32767;
constexpr int32_t kTagObject = 11, kTagTable = 13, kTagVarray = 14;
constexpr int32_t kNestedChunk = 1000;
constexpr int32_t kKindConstructor = 1, kKindStatic = 2;

bool ud_name_eq(const char *a, const char *b) {
  // A null name equals nothing, not even another null. Whether case matters follows the
  // g_cata_caps setting.
  if (!a || !b) return false;
  return g_cata_caps ? strcasecmp(a, b) == 0 : strcmp(a, b) == 0;
}

const char *ud_text(const char *s) { return s ? s : ""; }

UdtObj *cached_udt(void *o) {
  auto *h = (ZMDBObj *)o;
  // The cache holds objects of several kinds, so the kind is tested before the cast. The cast
  // relies on the header being at the start of UdtObj.
  return h != nullptr && h->obj_type == OBJT_UDT ? reinterpret_cast<UdtObj *>(h) : nullptr;
}

bool is_geometry(const TType *t) { return t->type_id >= TID_GEOM && t->type_id <= TID_POLYGON; }

UdtObj *new_udt_obj(int db, int schema, int owner, int id, const char *name, int32_t type_id) {
  // The descriptor itself comes from cata_mem, while its name and parts live in a separate
  // context. That is why free_parts runs the destructor and frees the two separately.
  auto *u = new (mc_alloc0(cata_mem, sizeof(UdtObj))) UdtObj();
  MemCtx *mem = create_link_mem(cata_mem, true);
  char *n = mc_strdup(mem, ud_text(name));
  u->head.obj_id = id;
  u->head.db_id = db;
  u->head.schema_id = schema;
  u->head.user_id = owner;
  u->head.name = n;
  u->head.obj_type = OBJT_UDT;
  // A first value taken from the current user; load_udt and recompile_objt replace it with the
  // row's flag.
  u->head.is_sys = cata_curr_user() < 0 ? 1 : 0;
  u->head.mem = mem;
  TType &t = u->t.base;
  t.tag = type_id == TID_OBJECT ? kTagObject : type_id == TID_VARRAY ? kTagVarray : kTagTable;
  t.db_id = db;
  t.schema_id = schema;
  t.obj_id = id;
  t.udt_id = id;
  t.name = n;
  t.obj_kind = OBJT_UDT;
  t.type_id = type_id;
  t.fixed_len = -1;
  t.output_func = udt_output;
  if (type_id == TID_OBJECT) {
    // The database goes in the high 32 bits and the id in the low 32: database 2 and id 5 give
    // 0x0000000200000005. Casting through uint32_t keeps a sign bit in the id from spreading into
    // the database half.
    u->t.obj.identity = (int64_t)((uint64_t)(uint32_t)db << 32 | (uint32_t)id);
    TObject *info = &u->info;
    // The address of `info` is stored as raw bytes in the type descriptor, and udt_info reads it
    // back the same way. The UdtObj must therefore stay where it was allocated.
    memcpy(u->t.obj.rest, &info, sizeof info);
    info->type = &u->t.base;
    info->holder = u;
    info->mem = mem;
  }
  return u;
}

// A Compiler that only resolves type names; the type being built is
// `udt` so that its own name resolves.
struct TypeCompiler {
  Compiler c;
  explicit TypeCompiler(TObject *udt, MemCtx *mem) {
    memset((void *)&c, 0, sizeof c);
    c.mem_ctx = mem;
    c.udt = udt;
    c.dry_run = true;
  }
};

bool resolve(Compiler *c, Node *tn) {
  if (!tn) return false;
  Thd *t = curr_thd;
  // Errors already on the thread are set aside so that this attempt neither adds to them nor hides
  // them.
  ParseErr *saved = t->parse_errors;
  t->parse_errors = nullptr;
  bool ok = compile_typenam(c, (Typenam *)tn) != nullptr;
  // The caller reports what did not resolve in its own words.
  t->parse_errors = saved;
  return ok;
}

// Null until resolve() has succeeded on the node, so callers resolve first.
TType *tn_type(Node *tn) { return tn ? (TType *)((Typenam *)tn)->resolved_type : nullptr; }
int32_t tn_prec(Node *tn) { return tn ? ((Typenam *)tn)->typmod : 0; }
const char *tn_name(Node *tn) { return tn && ((Typenam *)tn)->name ? ((Typenam *)tn)->name : ""; }

// A name of the supertype (attributes, inherited ones included, and its
// own members) or of another entry of `list`.
bool check_member_name(const char *name, const TObject *super, List *list) {
  if (super) {
    for (int32_t i = 0; i < super->n_attrs; ++i)
      if (ud_name_eq(super->attrs[i].name, name)) return true;
    for (int32_t i = 0; i < super->n_methods; ++i)
      if (ud_name_eq(super->methods[i]->name, name)) return true;
  }
  for (List *l = list; l; l = l->next) {
    auto *d = (Node *)lfirst(l);
    const char *other = is_a(d, T_VarDef) ? ((VarDef *)d)->var_name : is_a(d, T_ProcDecl) ? ((ProcDecl *)d)->name : nullptr;
    // An entry is recognised as itself by pointer, not by text. The caller must pass the very name
    // pointer held in the list, or the entry would be reported as its own duplicate.
    if (other == name) continue;
    if (ud_name_eq(other, name)) return true;
  }
  return false;
}

// Works on parse nodes whose types were resolved earlier; an unresolved type makes the lists
// differ.
bool same_arg_types(List *a, List *b) {
  if (length(a) != length(b)) return false;
  for (; a && b; a = a->next, b = b->next) {
    TType *x = tn_type(((FuncArg *)lfirst(a))->type), *y = tn_type(((FuncArg *)lfirst(b))->type);
    if (!x || !y || !is_same_type(x, y)) return false;
  }
  return true;
}

// Names and default expressions are copied into `mem`, so the parameters do not depend on the
// parse tree for them. The type pointer is taken over as resolved, without a copy.
List *ud_params(MemCtx *mem, List *args) {
  List *out = nullptr;
  for (List *l = args; l; l = l->next) {
    auto *a = (FuncArg *)lfirst(l);
    auto *fp = (FParam *)mc_alloc0(mem, sizeof(FParam));
    fp->name = a->name ? mc_strdup(mem, a->name) : nullptr;
    fp->type = tn_type(a->type);
    fp->def_val = a->default_expr ? (Node *)clone_node(mem, a->default_expr) : nullptr;
    fp->prec = tn_prec(a->type);
    fp->mode = a->mode;
    out = mc_lappend(mem, out, fp);
  }
  return out;
}

// Mirrors the finished procedure into the form the analyser uses. It copies pointers and values,
// so it has to run after name, result and parameters are set.
void fill_member_prog(PackMember *m) {
  m->prog.handle = &m->proc;
  m->prog.name = m->proc.name;
  m->prog.result = m->proc.ret_type;
  m->prog.result_prec = m->proc.ret_type_mod;
  m->prog.fparams = m->proc.params;
  m->prog.member_kind = m->proc.member_kind;
}

// Frees what a type made: members' contexts, its memory, its code memory
// and the holder.
void free_parts(UdtObj *u) {
  TObject &info = u->info;
  // Method contexts go first, because the method array and the procedures that point to them lie
  // in the type's own context. The null tests let a half-built type be freed as well.
  if (u->t.base.type_id == TID_OBJECT)
    for (int32_t i = 0; i < info.n_methods; ++i)
      if (info.methods && info.methods[i] && info.methods[i]->mem) {
        MemCtx *m = info.methods[i]->mem;
        m->clear(m);
        mc_free(mc_owner(m), m);
      }
  for (MemCtx *m : {info.code_mem, u->head.mem}) {
    if (!m) continue;
    m->clear(m);
    mc_free(mc_owner(m), m);
  }
  // The object was made by placement new, so its destructor is called by hand before its memory is
  // returned.
  u->~UdtObj();
  mc_free(mc_owner(u), u);
}

// The descriptor of a row, not cached; 898 for an object type that no
// longer builds.
UdtObj *build_row(int db, const UdtRow &row) {
  if (row.udt_type == TID_OBJECT) {
    UdtObj *u = nullptr;
    LoadState errs;
    try {
      // No dependencies are registered here, since `depends` is false. If this call raises, it has
      // already freed its own descriptor and `u` is still null.
      u = make_udt_obj(db, row.schema_id, row.user_id, row.type_id, row.name.c_str(), row.spec.c_str(), nullptr, false);
      if (!u) zm_raise(ERROR, kUdtInvalid, row.name.c_str());
      cata_open_push(&u->head);
      try {
        // An empty body is passed as null, which compile_objt_body takes as nothing to compile.
        compile_objt_body(db, &u->info, row.body.empty() ? nullptr : row.body.c_str(), nullptr);
      } catch (...) {
        cata_open_pop(&u->head);
        throw;
      }
      cata_open_pop(&u->head);
      clear_error();
    } catch (ZMEx &e) {
      if (u) free_parts(u);
      // Errors above level ERROR pass through unchanged; the others are replaced by 898 with the
      // type's name.
      if (e.level > ERROR) throw;
      clear_error();
      zm_raise(ERROR, kUdtInvalid, row.name.c_str());
    }
    return u;
  }
  if (row.udt_type == TID_NTABLE)
    return make_udt_tab(db, row.schema_id, row.user_id, row.type_id, row.name.c_str(), row.member_dt.c_str(),
                        row.member_scale);
  if (row.udt_type == TID_VARRAY)
    return make_udt_varray(db, row.schema_id, row.user_id, row.type_id, row.name.c_str(), row.member_dt.c_str(),
                           row.member_num, row.member_scale);
  return nullptr;
}

UdtObj *load_udt(int db, int schema, const char *name) {
  UdtRow row;
  if (!find_udt_row(db, schema, name, row)) zm_raise(ERROR, kUdtNoType, name);
  UdtObj *u = build_row(db, row);
  if (!u) return nullptr;
  u->head.is_sys = row.is_sys ? 1 : 0;
  // Caching comes last, so other sessions cannot find the type before its body has compiled.
  cache_add_obj(db, row.schema_id, u->head.name, u);
  return u;
}

// A load's error never leaves the opener.
UdtObj *load_quietly(int db, int schema, const char *name) {
  // Turns an ordinary failure into null, so a type that cannot be built looks to the caller like
  // one that is not there. Errors above level ERROR still escape.
  try {
    return load_udt(db, schema, name);
  } catch (ZMEx &e) {
    if (e.level > ERROR) throw;
    clear_error();
    return nullptr;
  }
}

}  // namespace

// Gives the member information of a user-defined object type and null for anything else,
// collections included. Most functions here rely on that null instead of testing the type
// themselves.
TObject *udt_info(const TType *t) {
  if (!t || t->type_id != TID_OBJECT || t->obj_kind != OBJT_UDT) return nullptr;
  TObject *info = nullptr;
  memcpy(&info, ((const TObjectType *)t)->rest, sizeof info);
  return info;
}

UdtObj *udt_obj_of(const TType *t) {
  // Object types know their holder directly. A collection has no such link, so it is looked up by
  // id and accepted only if the cached descriptor is this very one.
  if (TObject *info = udt_info(t)) return info->holder;
  if (!t || t->obj_kind != OBJT_UDT) return nullptr;
  UdtObj *u = cached_udt(cache_get_obj(t->db_id, t->obj_id));
  return u && &u->t.base == t ? u : nullptr;
}

TType *get_udt(int db, int schema, const char *name, LockT mode) {
  if (!name) return nullptr;
  ObjInfo oi = get_obj_info(db, schema, name);
  if (oi.obj_type != OBJT_UDT) return nullptr;
  // The lock is taken before the cache is read, so the answer reflects the type as it stands once
  // the lock is held. LOCK_NONE skips it.
  if (mode != LOCK_NONE) glock(ddl_obj_lock_id(db, (int32_t)oi.obj_id), mode, -1);
  UdtObj *u = cached_udt(cache_get_obj(db, (int)oi.schema_id, oi.obj_name));
  if (u) return &u->t.base;
  ObjNameLock loading(db);
  // Looked up again under the name lock: another session may have loaded the type in the meantime,
  // and a second build would duplicate it.
  u = cached_udt(cache_get_obj(db, (int)oi.schema_id, oi.obj_name));
  if (!u) u = load_quietly(db, (int)oi.schema_id, oi.obj_name);
  return u ? &u->t.base : nullptr;
}

TType *get_udt(int type_id) {
  const int db = curr_thd->db_id;
  // A cached type is returned at once, without taking the object lock; only a miss goes on to lock
  // and load.
  UdtObj *u = cached_udt(cache_get_obj(db, type_id));
  if (u) return &u->t.base;
  ObjInfo oi = get_obj_info(db, type_id);
  if (oi.obj_type != OBJT_UDT) return nullptr;
  glock(ddl_obj_lock_id(db, type_id), LOCK_S, -1);
  ObjNameLock loading(db);
  // Another session may have built it while this one waited.
  u = cached_udt(cache_get_obj(db, type_id));
  if (!u) u = load_quietly(db, (int)oi.schema_id, oi.obj_name);
  return u ? &u->t.base : nullptr;
}

Procedure *get_member_func(TObject *t, const char *name, int32_t mask, List *rparams) {
  // The search stops at the first level, from the type upwards, that has any match, so a better
  // match in a supertype is not considered.
  for (; t; t = t->super) {
    Procedure *best = nullptr;
    int32_t best_score = 0;
    for (int32_t i = 0; i < t->n_methods; ++i) {
      Procedure *p = t->methods[i];
      // Kinds are bits: a mask of 3 accepts both constructors (1) and static members (2).
      if (!(p->member_kind & mask) || !ud_name_eq(p->name, name)) continue;
      int32_t s = compute_param_match_core(p->params, rparams);
      // A score of 0 or less is no match, and on a tie the earlier declaration wins: scores 3, 5,
      // 5 pick the second method.
      if (s > best_score) {
        best = p;
        best_score = s;
      }
    }
    if (best) return best;
  }
  return nullptr;
}

Procedure *get_constructor(int db, int schema, const char *name, List *rparams) {
  // Through the door, as every type name the compiler resolves.
  TObject *t = udt_info(g_prog_door.get_udt ? g_prog_door.get_udt(db, schema, name, LOCK_S) : nullptr);
  return t ? get_member_func(t, t->type->name, kKindConstructor, rparams) : nullptr;
}

bool get_member_var_info(const TObject *t, const char *name, int32_t *no, TType **type, int32_t *scale) {
  *no = 0;
  *type = nullptr;
  *scale = 0;
  // The number is zero-based and inherited attributes come first. A failed search also leaves 0 in
  // `no`, so callers must go by the return value.
  for (int32_t i = 0; t && i < t->n_attrs; ++i)
    if (ud_name_eq(t->attrs[i].name, name)) {
      *no = i;
      *type = t->attrs[i].type;
      *scale = t->attrs[i].scale;
      return true;
    }
  return false;
}

UdtObj *make_udt_obj(int db, int schema, int owner, int id, const char *name, const char *text, UdtDecl *decl,
                     bool depends) {
  // Creation passes the parsed declaration, loading passes its text. Text that does not hold a
  // type declaration gives null rather than an error.
  if (!decl) {
    List *stmts = parse_str(ud_text(text), false, 0);
    auto *n = stmts ? (Node *)lfirst(stmts) : nullptr;
    if (!is_a(n, T_UdtDecl)) return nullptr;
    decl = (UdtDecl *)n;
  }
  TObject *super = nullptr;
  if (decl->super_name) {
    super = udt_info(get_udt(db, 0, decl->super_name, LOCK_S));
    if (!super) zm_raise(ERROR, kUdtNoSuper, decl->super_name);
  }
  UdtObj *u = new_udt_obj(db, schema, owner, id, name, TID_OBJECT);
  TObject &info = u->info;
  // The type is pushed as open while its members resolve, and both ways out pop it again.
  cata_open_push(&u->head);
  try {
    if (super && depends) reg_udt_depend(db, super->type, OBJT_UDT, owner, id);
    info.rights_mode = decl->authid != 0 ? decl->authid : 1;
    TypeCompiler tc(&info, info.mem);
    Compiler *c = &tc.c;
    int32_t own_attrs = 0;
    List *members = nullptr;
    // First pass: every member is checked and its types resolved before the arrays are allocated,
    // as their sizes depend on the counts gathered here.
    for (List *l = decl->members; l; l = l->next) {
      auto *d = (Node *)lfirst(l);
      if (is_a(d, T_VarDef)) {
        auto *v = (VarDef *)d;
        // An attribute may share its name with no other attribute or method of this type, nor with
        // one of the supertype.
        if (check_member_name(v->var_name, super, decl->members)) zm_raise(ERROR, kUdtSameName, ud_text(v->var_name));
        if (!resolve(c, v->type)) zm_raise(ERROR, kUdtAttrType, ud_text(v->var_name));
        TType *at = tn_type(v->type);
        // A type numbered above 47 is accepted only if it has a catalog id; with obj_id 0 it
        // raises 485.
        if (at->type_id > 47 && at->obj_id == 0) zm_raise(ERROR, kUdtPlOnly, tn_name(v->type));
        if (is_geometry(at)) zm_raise(ERROR, kUdtAttrType, ud_text(v->var_name));
        if (v->default_expr && !is_a(v->default_expr, T_ConstExpr)) zm_raise(ERROR, kUdtDefault, ud_text(v->var_name));
        ++own_attrs;
      } else if (is_a(d, T_ProcDecl)) {
        auto *m = (ProcDecl *)d;
        for (List *a = m->args; a; a = a->next) {
          auto *arg = (FuncArg *)lfirst(a);
          if (!resolve(c, arg->type)) zm_raise(ERROR, kUdtParamType, ud_text(m->name), ud_text(arg->name));
        }
        if (m->method_kind == kKindConstructor) {
          // A constructor may leave out its return type, but one that is written must resolve to
          // an object type. The stored result is set to this type in either case.
          if (m->ret_type && (!resolve(c, m->ret_type) || tn_type(m->ret_type)->type_id != TID_OBJECT))
            zm_raise(ERROR, kUdtRetType, ud_text(m->name));
        } else if (m->ret_type && !resolve(c, m->ret_type)) {
          zm_raise(ERROR, kUdtRetType, ud_text(m->name));
        }
        members = lappend(members, m);
      }
    }
    // Runs after the first pass because it compares resolved argument types. Methods of one type
    // may share a name if their kind or argument types differ, but may not reuse a name of the
    // supertype.
    for (List *l = members; l; l = l->next) {
      auto *m = (ProcDecl *)lfirst(l);
      if (check_member_name(m->name, super, nullptr)) zm_raise(ERROR, kUdtSuperName, ud_text(m->name));
      for (List *k = l->next; k; k = k->next) {
        auto *o = (ProcDecl *)lfirst(k);
        if (ud_name_eq(o->name, m->name) && o->method_kind == m->method_kind && same_arg_types(o->args, m->args))
          zm_raise(ERROR, kUdtTwice, ud_text(o->name));
      }
    }
    // Inherited attributes count: 3 own and 4 inherited make 7. A subtype may therefore declare
    // none of its own, while a type without a supertype needs at least one.
    int32_t total = own_attrs + (super ? super->n_attrs : 0);
    if (total < 1 || total > kUdtAttrMax) zm_raise(ERROR, kUdtLimit, "OBJECT", kUdtAttrMax);
    if (super) {
      info.super = super;
      u->t.base.base_type = TID_OBJECT;
    }
    info.n_attrs = total;
    info.n_methods = length(members);
    info.attrs = (UdtAttr *)mc_alloc0(info.mem, (uint32_t)(sizeof(UdtAttr) * (size_t)total));
    info.methods = (Procedure **)mc_alloc0(info.mem, (uint32_t)(sizeof(Procedure *) * (size_t)(info.n_methods + 1)));
    int32_t at = 0;
    // Inherited attributes keep their numbers: with 4 in the supertype, the first own attribute is
    // number 4. The entries are copied shallowly, so their names, types and defaults still point
    // to what the supertype's entries use.
    if (super)
      for (; at < super->n_attrs; ++at) info.attrs[at] = super->attrs[at];
    for (List *l = decl->members; l; l = l->next) {
      if (!is_a(lfirst(l), T_VarDef)) continue;
      auto *v = (VarDef *)lfirst(l);
      UdtAttr &a = info.attrs[at++];
      a.name = mc_strdup(info.mem, ud_text(v->var_name));
      a.marks[0] = v->is_constant;
      a.marks[1] = v->not_null;
      a.type = clone_type(info.mem, tn_type(v->type));
      a.scale = tn_prec(v->type);
      a.def = v->default_expr ? (Node *)clone_node(info.mem, v->default_expr) : nullptr;
      if (depends) reg_udt_depend(db, tn_type(v->type), OBJT_UDT, owner, id);
    }
    int32_t i = 0;
    for (List *l = members; l; l = l->next, ++i) {
      auto *m = (ProcDecl *)lfirst(l);
      // Each method is embedded in a PackMember, because door_member_func goes from the Procedure
      // back to the enclosing record to hand out its `prog`.
      auto *pm = new (mc_alloc0(info.mem, sizeof(PackMember))) PackMember();
      Procedure &p = pm->proc;
      // Each method has its own context, which free_parts clears separately.
      p.mem = create_link_mem(info.mem, true);
      p.db_id = db;
      p.schema_id = schema;
      p.user_id = owner;
      p.name = mc_strdup(p.mem, ud_text(m->name));
      p.obj_type = 7;
      // For a type's method this field holds the address of the TObject, not a real package, and
      // has to be cast back before use.
      p.package = reinterpret_cast<PLPackage *>(&info);
      p.member_kind = m->method_kind;
      if (m->method_kind == kKindConstructor)
        p.ret_type = &u->t.base;
      else if (TType *rt = tn_type(m->ret_type))
        p.ret_type = rt->is_shared ? rt : clone_type(p.mem, rt);
      p.ret_type_mod = tn_prec(m->ret_type);
      p.params = ud_params(p.mem, m->args);
      // A method without its own rights clause takes the type's mode, which is 1 when the
      // declaration gives none.
      p.rights_mode = m->authid != 0 ? m->authid : info.rights_mode;
      p.proc_id = i;
      fill_member_prog(pm);
      info.methods[i] = &p;
    }
    freeList(members);
  } catch (...) {
    // Popped before it is freed, so the open list never refers to released memory.
    cata_open_pop(&u->head);
    free_parts(u);
    throw;
  }
  cata_open_pop(&u->head);
  return u;
}

namespace {

UdtObj *make_coll(int db, int schema, int owner, int id, const char *name, const char *elem, int32_t limit,
                  int32_t scale, int32_t type_id) {
  // Built-in type names are tried first, so a user type with the same name as one of them is not
  // reached. All checks come before the descriptor is made, and a failed one leaves nothing to
  // free.
  TType *et = elem ? get_type(elem) : nullptr;
  if (!et && elem) et = get_udt(db, 0, elem, LOCK_S);
  if (!et) zm_raise(ERROR, kUdtNoElem, ud_text(elem));
  if (is_geometry(et)) zm_raise(ERROR, kUdtAttrType, ud_text(elem));
  if (type_id == TID_VARRAY && limit < 1) zm_raise(ERROR, kUdtLimit, "VARRAY", 2147483647);
  UdtObj *u = new_udt_obj(db, schema, owner, id, name, type_id);
  if (type_id == TID_VARRAY) {
    u->t.varr.elem = et;
    u->t.varr.elem_prec = scale;
    u->t.varr.limit = limit;
  } else {
    u->t.tab.elem = et;
    u->t.tab.elem_prec = scale;
    u->t.tab.chunk = kNestedChunk;
  }
  return u;
}

}  // namespace

UdtObj *make_udt_varray(int db, int schema, int owner, int id, const char *name, const char *elem, int32_t limit,
                        int32_t scale) {
  return make_coll(db, schema, owner, id, name, elem, limit, scale, TID_VARRAY);
}

UdtObj *make_udt_tab(int db, int schema, int owner, int id, const char *name, const char *elem, int32_t scale) {
  // The limit passed here is not used for a nested table; make_coll sets the chunk size from the
  // same constant.
  return make_coll(db, schema, owner, id, name, elem, kNestedChunk, scale, TID_NTABLE);
}

void reg_udt_depend(int db, const TType *type, int kind, int owner, int id) {
  // Built-in types have no catalog object to depend on and are skipped, so callers may pass any
  // attribute type, or null.
  if (!type || type->obj_id <= 0 || type->obj_kind != OBJT_UDT) return;
  if (type->type_id != TID_OBJECT && type->type_id != TID_VARRAY && type->type_id != TID_NTABLE) return;
  ObjInfo oi = get_obj_info(db, type->obj_id);
  reg_depend(db, OBJT_UDT, (int)oi.user_id, type->obj_id, kind, owner, id);
}

void free_udt_obj(UdtObj *u) {
  if (u) free_parts(u);
}

void close_udt(TType *t) {
  UdtObj *u = udt_obj_of(t);
  if (!u) return;
  // The cache entry is removed only if it is this descriptor; a different one cached under the
  // same id stays. Afterwards `t` points to freed memory.
  if (cached_udt(cache_get_obj(u->head.db_id, u->head.obj_id)) == u)
    cache_remove_obj(u->head.db_id, u->head.schema_id, u->head.name);
  free_parts(u);
}

void recompile_objt(int db, const char *name) {
  ObjInfo oi = get_obj_info(db, 0, name);
  if (oi.obj_type != OBJT_UDT) zm_raise(ERROR, kUdtNoType, name);
  if (!sys_check_auth(db, cata_curr_user(), (int)oi.obj_id, (int)oi.schema_id, (int)oi.user_id, (int8_t)OBJT_UDT,
                      kUdtActAlter))
    zm_raise(ERROR, ERR_NO_AUTH);
  const int id = (int)oi.obj_id;
  // Dependants are closed before the descriptor they may point to is freed further down.
  close_depend_objs(db, OBJT_UDT, id, ddl_timeout, true, true);
  ddl_notify(db, id, NT_CHANGED, 0, nullptr);
  // The old dependencies are dropped here; an object type's are registered again from the new
  // compile once it succeeds.
  remove_depend(db, id);
  if (UdtObj *u = cached_udt(cache_get_obj(db, id))) close_udt(&u->t.base);
  UdtRow row;
  if (!find_udt_row(db, (int)oi.schema_id, oi.obj_name, row)) zm_raise(ERROR, kUdtNoType, name);
  UdtObj *u = nullptr;
  try {
    u = build_row(db, row);
  } catch (ZMEx &e) {
    if (e.level > ERROR) throw;
    clear_error();
    u = nullptr;
  }
  if (!u) {
    invalidate_depend_objs(db, OBJT_UDT, id, 0, false, false, false);
    set_udt_valid(db, id, false);
    zm_raise(ERROR, kUdtInvalid, name);
  }
  if (row.udt_type == TID_OBJECT) reg_proc_depends(db, u->info.depends, row.user_id, id, OBJT_UDT);
  // A collection's row is updated only if it was marked invalid, while an object type is marked
  // valid after every successful build.
  if (row.udt_type == TID_OBJECT || !row.valid) set_udt_valid(db, id, true);
  u->head.is_sys = row.is_sys ? 1 : 0;
  cache_add_obj(db, row.schema_id, u->head.name, u);
}

namespace {

TType *door_get_udt(int32_t db, int32_t schema, const char *name, int lock) {
  return get_udt(db, schema, name, (LockT)lock);
}

// The analyser's arguments carry their analysed expressions; the matcher
// reads types (typed_args), as for package members.
ProgProc *door_member_func(TType *type, const char *name, int kinds, List *rparams) {
  Procedure *p = get_member_func(udt_info(type), name, kinds, typed_args(rparams));
  // The analyser gets the ProgProc view embedded next to the procedure, so the result lives only
  // as long as the type.
  return p ? &pack_member_of(p)->prog : nullptr;
}

int32_t door_attr_num(TType *type) {
  TObject *t = udt_info(type);
  return t ? t->n_attrs : 0;
}

TType *door_attr_type(TType *type, int32_t i) {
  TObject *t = udt_info(type);
  // An index out of range, or a type that is not an object type, gives null, so callers can probe
  // without checking first.
  return t && i >= 0 && i < t->n_attrs ? t->attrs[i].type : nullptr;
}

const char *door_attr_name(TType *type, int32_t i) {
  TObject *t = udt_info(type);
  return t && i >= 0 && i < t->n_attrs ? t->attrs[i].name : nullptr;
}

bool door_member_var(TType *type, const char *name, int32_t *no, TType **attr_type, int32_t *prec) {
  return get_member_var_info(udt_info(type), name, no, attr_type, prec);
}

TType *door_compiling_type() {
  auto *c = (Compiler *)curr_thd->compiler;
  // Null when nothing is being compiled, or when the current compile does not belong to an object
  // type.
  return c && c->udt ? c->udt->type : nullptr;
}

void door_add_depend(TType *type) {
  // Outside a compile there is no dependency list to add to, and the call does nothing.
  if (auto *c = (Compiler *)curr_thd->compiler) add_udt_depend_item(c, type, 0);
}

}  // namespace

// Until this has run the door's get_udt entry is not set from here, and get_constructor answers
// null if it finds it empty.
void install_udt_objects() {
  g_prog_door.get_udt = door_get_udt;
  g_prog_door.get_member_func = door_member_func;
  g_prog_door.udt_attr_num = door_attr_num;
  g_prog_door.udt_attr_type = door_attr_type;
  g_prog_door.udt_attr_name = door_attr_name;
  g_prog_door.get_member_var_info = door_member_var;
  g_prog_door.compiling_type = door_compiling_type;
  g_prog_door.add_depend = door_add_depend;
  // Lets code that knows only the object header close a type of this kind; other kinds and null
  // are ignored.
  set_obj_closer(OBJT_UDT, [](ZMDBObj *o, int) {
    if (o && o->obj_type == OBJT_UDT) close_udt(&reinterpret_cast<UdtObj *>(o)->t.base);
  });
}

