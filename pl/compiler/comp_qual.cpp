// Qualified names that are not variables: [schema.]name.part. The first
// part is tried as a schema; the rest is, in order, a nested routine, a
// stored routine of that schema, a package's variable or member (635,
// 925 for another package's private one), a sequence's NEXTVAL, a static
// member or constructor of an object type (638, 1081); other types' parts
// 245; anything else is 309.
#include "base/err.h"
#include "base/thd.h"
#include "pl/compiler/comp_int.h"
#include "pl/compiler/comp_pack.h"
#include "pl/objects/pack_match.h"
#include "pl/objects/udt_obj.h"
#include "pl/runtime/procedure.h"
#include "sql/analyze/cata_door.h"
#include "sql/analyze/prog_door.h"
#include "types/late_funcs.h"
#include "types/ttype.h"

namespace {

constexpr int32_t kQualArgs = 5;
constexpr int32_t kDependRoutine = 7;
constexpr int32_t kDependSequence = 8;
constexpr int32_t kDependPackage = 18;
constexpr int32_t kKindConstructor = 1, kKindStatic = 2;
constexpr int kErrPackMember = 635, kErrPackPrivate = 925, kErrTypeMember = 638, kErrTypeMemberKind = 1081;

// Packages and object types, whose members land with them.
PlDType not_landed() {
  add_parse_error(ERR_NO_SUPPORT);
  return PlDType{};
}

// pkg.var[...] or pkg.member(...)[...]: a package variable first, then
// the member that best fits the arguments.
PlDType package_part(Compiler *c, PLPackage *pack, Ident *rest, Ident *whole) {
  // A package name alone, or one followed directly by arguments, selects no member, so the error
  // shows the whole name as written.
  if (!rest || !rest->name || rest->kind == kQualArgs) {
    add_parse_error(EXPR_ERR, node_text(whole));
    return PlDType{};
  }
  auto *after = (Ident *)rest->next;
  // A variable hides a routine of the same name. Any links after it, an argument list included, go
  // to compile_member untouched, so pkg.v(3) is left for it to resolve against the variable's
  // type.
  PlDType v = get_pack_var_dt(c, pack, rest->name);
  if (v.type) {
    emit_op(c, OP_LOAD_VAR, {v.pos});
    if (!after) return v;
    return compile_member(c, after, v.type);
  }
  List *args = nullptr;
  if (after && after->kind == kQualArgs) {
    args = precompile_rparams(c, after->args);
    // A null list is right for pkg.f and pkg.f(). After arguments that were written it means they
    // failed to compile, and going on would look up and call f as if it had none.
    if (after->args && !args) return PlDType{};
    after = (Ident *)after->next;
  }
  Procedure *m = get_pack_member_proc(pack, rest->name, args);
  if (!m) {
    add_parse_error(kErrPackMember, pack->name ? pack->name : "", rest->name);
    return PlDType{};
  }
  // The test compares package objects, not names: a member declared only in the body can be called
  // while that same package is being compiled.
  if (m->body_only && pack != c->package) {
    add_parse_error(kErrPackPrivate, rest->name);
    return PlDType{};
  }
  PlDType d = compile_proc_call(c, &pack_member_of(m)->prog, args, true);
  if (!d.type || !after) return d;
  return compile_member(c, after, d.type);
}

}  // namespace

// Each kind of object that matches returns at once, with its errors too, so a later kind is tried
// only when the earlier ones found nothing. A null type in the result tells the caller that there
// is no value to go on with.
PlDType compile_qualified(Compiler *c, Ident *id) {
  Thd *thd = curr_thd;
  int32_t schema = 0;
  Ident *head = id;
  // The first part can be a schema only if another name follows, so f(1) skips this lookup. In
  // a.b.c with a schema a, head becomes b and rest c; otherwise head stays a, rest is b, and
  // schema 0 means that none was given.
  if (id->next && ((Ident *)id->next)->kind != kQualArgs && ((Ident *)id->next)->name) {
    schema = g_cata_door.get_schema_id(thd->db_id, id->name);
    if (schema >= 1)
      head = (Ident *)id->next;
    else
      schema = 0;
  }
  auto *rest = (Ident *)head->next;
  if (!head->name || head->kind == kQualArgs) {
    add_parse_error(EXPR_ERR, node_text(id));
    return PlDType{};
  }
  bool found = false;
  // The search ends on found, not on the type: a nested routine that matched but gave no type must
  // not fall through to a stored routine of the same name.
  if (!schema) {
    PlDType d = compile_local_proc_call(c, (Node *)head, nullptr, found);
    if (found) return rest && rest->kind == kQualArgs ? d : compile_member(c, rest, d.type);
  }
  // A stored routine wins over a package, sequence or type of the same name. Without a schema this
  // lookup passes -1, while the later ones use the session's schema.
  if (ProgProc *p = g_prog_door.open_procedure(thd->db_id, schema ? schema : -1, head->name, LK_S)) {
    if (auto *rec = (const Procedure *)p->handle)
      add_depend_item(c, rec->schema_id, rec->proc_id, rec->db_id, kDependRoutine, 0);
    List *args = nullptr;
    if (rest && rest->kind == kQualArgs) {
      args = precompile_rparams(c, rest->args);
      if (rest->args && !args) return PlDType{};
      rest = (Ident *)rest->next;
    }
    PlDType d = compile_proc_call(c, p, args, false);
    if (!d.type || !rest) return d;
    return compile_member(c, rest, d.type);
  }
  // The package being compiled is taken from the compiler itself, so it records no dependency on
  // itself and its private members pass the check in package_part.
  if (c->package && !schema && pl_name_eq(head->name, c->package->name)) return package_part(c, c->package, rest, id);
  if (ProgPack *pk = g_prog_door.open_package(thd->db_id, schema ? schema : thd->schema_id, head->name, LK_S)) {
    auto *pack = (PLPackage *)pk->handle;
    add_depend_item(c, (int32_t)pack->schema_id, (int32_t)pack->pack_id, pack->db_id, kDependPackage, 0);
    return package_part(c, pack, rest, id);
  }
  // NEXTVAL counts only as the last link. If no sequence has the name, control goes on to the
  // object types, where NEXTVAL may still be a member.
  if (rest && rest->name && !rest->next && pl_name_eq(rest->name, "NEXTVAL")) {
    if (CataSeq *seq = g_cata_door.open_sequence(thd->db_id, schema ? schema : thd->schema_id, head->name, LK_S)) {
      // The two constants are the arguments of next_seq_val, database first; the 2 emitted after
      // its address must agree with them.
      emit_op(c, OP_CONST_I, {seq->db_id});
      emit_op(c, OP_CONST_I, {seq->seq_id});
      add_depend_item(c, seq->schema_id, seq->seq_id, seq->db_id, kDependSequence, 0);
      emit_word(c, OP_SYS_CALL);
      emit_ptr(c, reinterpret_cast<const void *>(&next_seq_val));
      emit_word(c, 2);
      emit_word(c, TID_I8);
      return PlDType{0, SysTypeI8, -1, false};
    }
  }
  TType *udt = g_prog_door.get_udt(thd->db_id, schema ? schema : thd->schema_id, head->name, LK_S);
  if (!udt && !schema) udt = get_compiled_udt(c, head->name);
  if (udt && rest && rest->name && rest->kind != kQualArgs) {
    TObject *o = udt_info(udt);
    if (!o) return not_landed();
    auto *after = (Ident *)rest->next;
    List *args = nullptr;
    if (after && after->kind == kQualArgs) {
      args = precompile_rparams(c, after->args);
      if (after->args && !args) return PlDType{};
      after = (Ident *)after->next;
    }
    Procedure *m = get_member_func(o, rest->name, 0xffff, args);
    if (!m) {
      add_parse_error(kErrTypeMember, rest->name);
      return PlDType{};
    }
    // The kind is checked after the lookup, so an ordinary member gets its own error instead of
    // being reported as unknown.
    if (m->member_kind != kKindConstructor && m->member_kind != kKindStatic) {
      add_parse_error(kErrTypeMemberKind, udt->name ? udt->name : "", rest->name);
      return PlDType{};
    }
    // A type whose own code is being compiled must not be listed as a dependency of itself.
    if (c->udt != o) add_udt_depend_item(c, udt, 0);
    if (m->member_kind == kKindConstructor) emit_op(c, OP_NEW_OBJ, {o->n_attrs});
    PlDType d = compile_proc_call(c, &pack_member_of(m)->prog, args, true);
    // The value of a constructor call is the object, whatever the routine itself is declared to
    // return, so a following .x is looked up in the object type. A failed call keeps its null
    // type.
    if (m->member_kind == kKindConstructor && d.type) d = PlDType{0, udt, -1, false};
    if (!d.type || !after) return d;
    return compile_member(c, after, d.type);
  }
  // The name is a type, but no named part follows it, as in a bare T or T(1).
  if (udt) return not_landed();
  add_parse_error(EXPR_ERR, node_text(id));
  return PlDType{};
}
