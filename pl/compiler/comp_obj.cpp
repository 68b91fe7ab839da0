// The member part after an object value on the stack: a member routine
// that fits the arguments (this type's, then its supertypes'), else an
// attribute (737 when neither). A static member does not take the object:
// it is popped before the call.
#include "base/err.h"
#include "pl/compiler/comp_int.h"
#include "pl/compiler/comp_pack.h"
#include "pl/objects/udt_obj.h"
#include "sql/analyze/prog_door.h"
#include "types/ttype.h"

namespace {

constexpr int32_t kObjArgs = 5;  // an Ident part holding a call's arguments
constexpr int32_t kObjStatic = 2, kObjMemberKinds = 6;
constexpr int32_t kObjDependType = 19, kObjDependMode = 4;
constexpr int kErrObjMember = 737;

}  // namespace

PlDType compile_obj_member(Compiler *c, Ident *part, TType *type) {
  if (!part->name || part->kind == kObjArgs) {
    add_parse_error(EXPR_ERR, node_text(part));
    return PlDType{};
  }
  auto *next = (Ident *)part->next;
  List *args = nullptr;
  bool has_args = next && next->kind == kObjArgs;
  if (has_args) {
    args = precompile_rparams(c, next->args);
    if (next->args && !args) return PlDType{};
    next = (Ident *)next->next;
  }
  TObject *t = udt_info(type);
  Procedure *m = t ? get_member_func(t, part->name, kObjMemberKinds, args) : nullptr;
  if (m) {
    if (!c->udt || c->udt->type != type)
      add_depend_item(c, type->schema_id, type->obj_id, type->db_id, kObjDependType, kObjDependMode);
    if (m->member_kind & kObjStatic) emit_op(c, OP_POP);
    PlDType d = compile_proc_call(c, &pack_member_of(m)->prog, args, true);
    if (!d.type || !next) return d;
    return compile_member(c, next, d.type);
  }
  int32_t no = 0, prec = 0;
  TType *at = nullptr;
  if (has_args || !t || !get_member_var_info(t, part->name, &no, &at, &prec)) {
    add_parse_error(kErrObjMember, type->name ? type->name : "", part->name);
    return PlDType{};
  }
  compile_get_udt_member(c, at, LV_OBJ_ATTR, no);
  if (!next) return PlDType{no, at, prec, false};
  return compile_member(c, next, at);
}
