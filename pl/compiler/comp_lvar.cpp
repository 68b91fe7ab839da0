// Assignment targets: a name resolved to where a value goes (a variable,
// a parameter, a bind parameter of the request, a package variable, an
// attribute of SELF, a field, a collection element), the code that puts
// the target's container on the stack, the one store that fits it, and a
// reference to it for FETCH, INTO lists and OUT arguments.
//
// A bind parameter's reference is PARA_REF with its index, as OUT
// arguments pass it: the interpreter reads an L_REF operand as a frame
// slot, so an L_REF would write a local variable instead.
#include <cstdio>
#include <strings.h>

#include "base/err.h"
#include "base/thd.h"
#include "exec/exec_thd.h"
#include "pl/compiler/comp_int.h"
#include "pl/objects/udt_obj.h"
#include "pl/runtime/procedure.h"
#include "sql/analyze/cata_door.h"
#include "sql/analyze/prog_door.h"
#include "types/ttype.h"

namespace {

// Resolves the left side of an assignment, or any other place that receives a value, to a
// position, a type and a container kind. While it walks a path it emits code that leaves the last
// container, and its subscript if there is one, on the stack. The caller then either pushes the
// value and calls make_sto_var, or calls make_lvar_addr for a reference; both need the position
// and kind that compile_lvar gave. A null type in the result means failure.
constexpr int32_t kIdentLocal = 3;   // a target that compiles to nothing
constexpr int32_t kSubscriptPart = 5;    // a part carrying a subscript list
constexpr int32_t kParamMark = 6;    // :name or :n

const char *target_type_name(const TType *t) { return t && t->name ? t->name : ""; }

bool is_marker(const Ident *id) { return id->kind == kParamMark || id->is_param; }

// The marker as written, for messages.
const char *marker_text(const Ident *id) {
  if (id->name) return id->name;
  // Shared by all calls in a thread: the text holds only until the next unnamed marker is
  // formatted. Sixteen bytes fit any 32-bit number with its sign.
  static thread_local char buf[16];
  snprintf(buf, sizeof buf, "%d", id->param_no);
  return buf;
}

PlDType formal_dtype(Compiler *c, const char *name) {
  FuncArg *a = name ? get_func_arg(c, name) : nullptr;
  if (!a || !typenam_type(a->type)) return PlDType{};
  // The parameter is read-only when bit 2 of its mode is clear: mode 1 is read-only, modes 2 and 3
  // can be written.
  return PlDType{a->x_int, typenam_type(a->type), typenam_prec(a->type), (a->mode & 2) == 0};
}

TType *param_type(int32_t id) {
  if (id > 0 && id <= 47) return get_type_by_id(id);
  if (id == TID_REFCUR) return SysTypeRefCur;
  // User-defined types by id come with the stored-program door.
  return nullptr;
}

// :name or :n of an anonymous block: the request's bind parameters.
PlDType bind_param(Compiler *c, const Ident *id, int32_t *kind) {
  auto *params = (const ParamEntry *)c->req_params;
  int32_t n = c->req_param_num;
  int32_t index = -1;
  // A name takes the first matching entry. A number counts from 1 and is turned into an index from
  // 0, so with three parameters :3 gives index 2, while :0 and :4 are errors.
  if (id->name) {
    for (int32_t i = 0; i < n && index < 0; ++i)
      if (params[i].name && pl_name_eq(params[i].name, id->name)) index = i;
    if (index < 0) {
      add_parse_error(CE_PARAM_UNDEFINED, id->name);
      return PlDType{};
    }
  } else {
    if (id->param_no < 1 || id->param_no > n) {
      add_parse_error(CE_BIND_RANGE);
      return PlDType{};
    }
    index = id->param_no - 1;
  }
  *kind = LV_BIND;
  return PlDType{index, param_type(params[index].type_id), -1, false};
}

// A marker head: the routine's formal parameter, else (anonymous block
// only) a bind parameter.
PlDType marker_target(Compiler *c, const Ident *id, int32_t *kind, bool head) {
  PlDType d = formal_dtype(c, id->name);
  if (d.type) return d;
  ProcDef *r = nearest_routine(c);
  // `head` says that more parts follow. A bind parameter cannot be walked into, so it is refused
  // then even in an anonymous block; a routine with a name has no bind parameters at all.
  if (head || (r && r->name)) {
    add_parse_error(CE_PARAM_UNDEFINED, marker_text(id));
    return PlDType{};
  }
  return bind_param(c, id, kind);
}

// The subscript of a collection element, converted to `key`.
bool elem_subscript(Compiler *c, Ident *part, TType *key) {
  // Exactly one subscript is allowed. Its converted value stays on the stack above the collection,
  // where the element instructions expect it.
  if (part->kind != kSubscriptPart || length(part->args) != 1) {
    add_parse_error(EXPR_ERR, node_text(part));
    return false;
  }
  PlDType s = compile_expr(c, (Node *)lfirst(part->args));
  if (!s.type) return false;
  if (!compile_type_convert(c, s.type, key)) {
    add_parse_error(ERR_TYPE_CONVER, target_type_name(s.type), target_type_name(key));
    return false;
  }
  return true;
}

// The member walk from `part`, the container's type in `d`.
PlDType walk(Compiler *c, Ident *whole, Ident *part, PlDType d, int32_t *kind) {
  // On entry the container is on the stack. Every part but the last replaces it with the member's
  // value; the last emits no read and only reports position and kind. For r.a(3).b, with `a` an
  // array of records, the code reads field a, pushes 3, reads the element, and returns b as
  // LV_REC_FIELD.
  for (; part && d.type; part = (Ident *)part->next) {
    bool last = part->next == nullptr;
    int32_t id = d.type->type_id;
    if (id == TID_OBJECT || id == TID_RECORD) {
      if (!part->name || part->args) {
        add_parse_error(CE_EXPR_USE);
        return PlDType{};
      }
      int32_t no = 0, prec = 0;
      TType *mt = nullptr;
      if (id == TID_OBJECT) {
        // A failed look-up clears the type, so both branches share the one test for a missing
        // member below.
        if (!g_prog_door.get_member_var_info(d.type, part->name, &no, &mt, &prec)) mt = nullptr;
      } else {
        PlDType f = get_field_dtype((TRecordType *)d.type, part->name);
        no = f.pos, mt = f.type, prec = f.prec;
      }
      if (!mt) {
        add_parse_error(CE_NO_ATTR, target_type_name(d.type), part->name);
        return PlDType{};
      }
      PlDType m{no, mt, prec, false};
      if (last) {
        *kind = id == TID_OBJECT ? LV_OBJ_ATTR : LV_REC_FIELD;
        return m;
      }
      if (id == TID_OBJECT)
        emit_op(c, OP_GET_OBJ_MEMBER, {no});
      else
        compile_get_udt_member(c, mt, LV_REC_FIELD, no);
      d = m;
      continue;
    }
    if (id == TID_VARRAY || id == TID_NTABLE || id == TID_ITABLE) {
      TType *elem;
      int32_t prec;
      TType *key = SysTypeI4;
      if (id == TID_VARRAY) {
        auto *v = (TVarrayType *)d.type;
        // An array type needs a positive limit before its elements can be addressed.
        if (v->limit <= 0) {
          add_parse_error(CE_VARRAY_LIMIT);
          return PlDType{};
        }
        elem = v->elem, prec = v->elem_prec;
      } else {
        auto *t = (TTableType *)d.type;
        elem = t->elem, prec = t->elem_prec;
        // Index-by tables are subscripted by their key type, the other collections by I4.
        if (id == TID_ITABLE) key = get_type_by_id(t->key_word);
      }
      if (!elem_subscript(c, part, key)) return PlDType{};
      PlDType e{0, elem, prec, false};
      // The type id itself serves as the kind here and as the container in the call below, so the
      // three TID_ values and their LV_ counterparts must stay equal.
      if (last) {
        *kind = id;  // LV_VARRAY_ELEM, LV_TAB_ELEM, LV_ITAB_ELEM
        return e;
      }
      compile_get_udt_member(c, elem, id, 0);
      d = e;
      continue;
    }
    // Fields of this record kind cannot be assigned one by one, although the record as a whole can
    // be an INTO target.
    if (id == TID_RECORD_LIKE2) {
      add_parse_error(CE_READ_ONLY, node_text(whole));
      return PlDType{};
    }
    add_parse_error(EXPR_ERR, node_text(whole));
    return PlDType{};
  }
  return d;
}

// Inside a member of an object type, a bare name no variable or parameter
// has may be an attribute of SELF: SELF goes on the stack.
bool self_attr_target(Compiler *c, const char *name, PlDType *out) {
  // False means only that the name is no attribute; no error is recorded and no code emitted, so
  // the caller can go on looking. SELF is pushed only once the attribute is found.
  if (!c->udt || !name) return false;
  PlDType self = get_var_dtype(c, "SELF");
  int32_t no = 0, prec = 0;
  TType *at = nullptr;
  if (!self.type || !get_member_var_info(udt_info(self.type), name, &no, &at, &prec)) return false;
  emit_op(c, OP_LOAD_OBJ, {self.pos});
  *out = PlDType{no, at, prec, false};
  return true;
}

PlDType single_target(Compiler *c, Ident *id, int32_t *kind) {
  // The order decides which meaning wins: a marker, then a variable in scope, then an attribute of
  // SELF. A local variable thus hides an attribute of the same name.
  if (is_marker(id)) return marker_target(c, id, kind, false);
  PlDType d = id->name ? get_var_dtype(c, id->name) : PlDType{};
  if (!d.type && self_attr_target(c, id->name, &d)) {
    *kind = LV_OBJ_ATTR;
    return d;
  }
  if (!d.type) {
    add_parse_error(CE_VAR_UNDEFINED, id->name ? id->name : "");
    return PlDType{};
  }
  if (d.read_only && !routine_is_tsql(c)) {
    add_parse_error(CE_READ_ONLY);
    return PlDType{};
  }
  return d;
}

// sch.pkg.v[...] or pkg.v[...]: package variables.
PlDType package_target(Compiler *c, Ident *id, int32_t *kind) {
  Ident *part = id;
  int32_t schema = 0;
  // The first part is taken as a schema if the current database has one of that name. In s.p.v, s
  // is then skipped and p is the package; in p.v, with no schema p, the current schema is
  // searched.
  if (part->name && !part->args && !is_marker(part)) {
    schema = g_cata_door.get_schema_id(curr_thd->db_id, part->name);
    if (schema >= 1) part = (Ident *)part->next;
  }
  auto *var = part ? (Ident *)part->next : nullptr;
  if (!part || !part->name || part->args || !var || !var->name || var->args) {
    add_parse_error(EXPR_ERR, node_text(id));
    return PlDType{};
  }
  PlDType d{};
  // The package being compiled is matched first, through its own handle, without opening it or
  // recording a dependency on it.
  if (c->package && pl_name_eq(part->name, c->package->name)) {
    d = get_pack_var_dt(c, c->package, var->name);
  } else if (ProgPack *pk = g_prog_door.open_package(curr_thd->db_id, schema >= 1 ? schema : curr_thd->schema_id,
                                                      part->name, LK_S)) {
    auto *pack = (PLPackage *)pk->handle;
    // Recorded before the variable is looked up, so the compiled unit depends on the package it
    // opened.
    add_depend_item(c, (int32_t)pack->schema_id, (int32_t)pack->pack_id, pack->db_id, 18, 0);
    d = get_pack_var_dt(c, pack, var->name);
  }
  if (!d.type) {
    add_parse_error(CE_VAR_UNDEFINED, var->name);
    return PlDType{};
  }
  if (d.read_only && !routine_is_tsql(c)) {
    add_parse_error(CE_READ_ONLY);
    return PlDType{};
  }
  // A bare package variable needs no container on the stack; only a longer path loads it and walks
  // on.
  if (!var->next) return d;
  emit_op(c, OP_LOAD_OBJ, {d.pos});
  return walk(c, id, (Ident *)var->next, d, kind);
}

// Tries the head as a marker, a variable in scope, an attribute of SELF, a variable of an
// enclosing routine, and last as a package or schema. Each step comes only after the earlier ones
// found nothing, so inner names hide outer ones.
PlDType path_target(Compiler *c, Ident *id, int32_t *kind) {
  auto *second = (Ident *)id->next;
  if (is_marker(id)) {
    PlDType d = marker_target(c, id, kind, true);
    if (!d.type) return d;
    emit_op(c, OP_LOAD_OBJ, {d.pos});
    return walk(c, id, second, d, kind);
  }
  if (id->name && !id->args) {
    PlDType d = get_var_dtype(c, id->name);
    if (d.type) {
      emit_op(c, OP_LOAD_OBJ, {d.pos});
      return walk(c, id, second, d, kind);
    }
    if (self_attr_target(c, id->name, &d)) {
      // SELF is already on the stack; this replaces it with the attribute's value, which is the
      // container for the rest of the path.
      emit_op(c, OP_GET_OBJ_MEMBER, {d.pos});
      return walk(c, id, second, d, kind);
    }
  }
  ProcDef *r = nearest_routine(c);
  const ProcState *st = r ? proc_state(r) : nullptr;
  // Only a nested routine has a parent state. The first part must not be the innermost routine's
  // own name, and since the look-up uses up two parts, the walk starts at the third.
  if (st && st->parent && id->name && second->name && !(r->name && pl_name_eq(r->name, id->name))) {
    PlDType d = get_pproc_var_dtype(c, id);
    if (d.type) {
      if (!second->next) return d;
      emit_op(c, OP_LOAD_VAR, {d.pos});
      return walk(c, id, (Ident *)second->next, d, kind);
    }
  }
  return package_target(c, id, kind);
}

}  // namespace

// What the returned position means depends on `kind`: a variable's slot, an attribute or field
// number, or a bind index. For collection elements it is 0, as the subscript is on the stack.
PlDType compile_lvar(Compiler *c, Ident *target, int32_t *kind) {
  *kind = LV_VAR;
  if (!target->next) return single_target(c, target, kind);
  return path_target(c, target, kind);
}

// Expects the value on top of the stack, above any container and subscript left by compile_lvar.
// Member kinds choose the instruction by container; only a plain variable chooses it by type.
void make_sto_var(Compiler *c, int32_t pos, int32_t type_id, int32_t prec, int32_t kind) {
  switch (kind) {
    case LV_VAR: break;
    case LV_OBJ_ATTR: emit_op(c, OP_SET_OBJ_MEMBER, {pos, prec}); return;
    case LV_REC_FIELD: emit_op(c, OP_SET_REC_MEMBER, {pos}); return;
    case LV_VARRAY_ELEM: emit_op(c, OP_SET_VARRAY_MEMBER, {prec}); return;
    case LV_TAB_ELEM: emit_op(c, OP_SET_TAB_MEMBER, {prec}); return;
    case LV_ITAB_ELEM: emit_op(c, OP_SET_ITAB_MEMBER); return;
    case LV_BIND: emit_op(c, OP_SET_PARAM, {pos, type_id}); return;
    default: return;
  }
  switch (type_id) {
    case TID_NUM: emit_op(c, OP_STO_N, {pos, prec}); return;
    case TID_CHAR: emit_op(c, OP_STO_STR, {pos, prec}); return;
    case TID_CLOB:
    case TID_BLOB: emit_op(c, OP_STO_LOB, {pos}); return;
    case TID_BIN: emit_op(c, OP_STO_BIN, {pos}); return;
    case TID_RECORD: emit_op(c, OP_STO_REC, {pos}); return;
    case TID_REFCUR: emit_op(c, OP_STO, {pos}); return;
    default: break;
  }
  // Types held as a simple value use the plain store; whatever is neither listed here nor handled
  // above goes through STO_OBJ.
  bool plain = (type_id >= TID_BOOL && type_id <= TID_I8) || (type_id >= TID_R4 && type_id <= TID_TIME) ||
               type_id == TID_DT || (type_id >= TID_Y && type_id <= TID_S) || type_id == TID_GUID;
  emit_op(c, plain ? OP_STO : OP_STO_OBJ, {pos});
}

// Variables and bind parameters need one instruction and return at once. Member kinds first get a
// pointer from the container on the stack and then share the closing L_REF0.
void make_lvar_addr(Compiler *c, int32_t pos, int32_t kind) {
  switch (kind) {
    case LV_VAR: emit_op(c, OP_L_REF, {pos}); return;
    case LV_BIND: emit_op(c, OP_PARA_REF, {pos}); return;
    case LV_OBJ_ATTR: emit_op(c, OP_GET_OBJ_MEMBER_PTR, {pos}); break;
    case LV_REC_FIELD: emit_op(c, OP_GET_REC_MEMBER_PTR, {pos}); break;
    case LV_VARRAY_ELEM: emit_op(c, OP_GET_VARRAY_MEMBER_PTR); break;
    case LV_TAB_ELEM: emit_op(c, OP_GET_TAB_MEMBER_PTR); break;
    case LV_ITAB_ELEM: emit_op(c, OP_GET_ITAB_MEMBER_PTR); break;
    default: return;
  }
  emit_op(c, OP_L_REF0);
}

void compile_get_udt_member(Compiler *c, TType *member, int32_t container, int32_t no) {
  // An index-by table inside another type is fetched through its address, with its key type passed
  // along, whatever the container is.
  if (member && member->type_id == TID_ITABLE) {
    make_lvar_addr(c, no, container);
    emit_op(c, OP_GET_UDT_ITAB_MEMBER, {member->type_id, ((TTableType *)member)->key_word});
    return;
  }
  switch (container) {
    case LV_OBJ_ATTR: emit_op(c, OP_GET_OBJ_MEMBER, {no}); return;
    case LV_REC_FIELD: emit_op(c, OP_GET_REC_MEMBER, {no}); return;
    case LV_VARRAY_ELEM: emit_op(c, OP_GET_VARRAY_MEMBER); return;
    case LV_TAB_ELEM: emit_op(c, OP_GET_TAB_MEMBER); return;
    case LV_ITAB_ELEM: break;
    default: add_parse_error(CE_EXPR_USE); return;
  }
  // An element of an index-by table needs an instruction that knows its shape: a record of three
  // fields passes 3, an array its limit and element type. Scalar elements, such as the I4 values
  // FORALL reads, use the plain form.
  int32_t id = member ? member->type_id : 0;
  if (id == TID_RECORD) {
    emit_op(c, OP_GET_ITAB_REC_MEMBER, {((TRecordType *)member)->member_num});
  } else if (id == TID_OBJECT) {
    emit_op(c, OP_GET_ITAB_OBJ_MEMBER, {g_prog_door.udt_attr_num(member)});
  } else if (id == TID_VARRAY) {
    auto *v = (TVarrayType *)member;
    emit_op(c, OP_GET_ITAB_VARRAY_MEMBER, {v->limit, v->elem ? v->elem->type_id : 0});
  } else if (id == TID_NTABLE) {
    auto *t = (TTableType *)member;
    emit_op(c, OP_GET_ITAB_TAB_MEMBER, {t->elem ? t->elem->type_id : 0});
  } else {
    emit_op(c, OP_GET_ITAB_MEMBER);
  }
}

void compile_varassign(Compiler *c, VarAssign *stmt) {
  auto *target = (Ident *)stmt->target;
  if (!is_a(target, T_Ident) || target->kind == kIdentLocal) return;
  int32_t kind = LV_VAR;
  // The target comes before the value, so that its container and subscript lie beneath the value
  // when the store runs.
  PlDType t = compile_lvar(c, target, &kind);
  if (!t.type) {
    add_parse_error(EXPR_ERR, node_text(target));
    return;
  }
  // A literal is compiled directly as the target's type, so it skips the conversion and goes to
  // the common store at the end.
  if (Node *k = const_value(stmt->value)) {
    compile_const_as(c, k, t);
  } else {
    PlDType v = compile_expr(c, stmt->value);
    if (!v.type || !compile_type_convert(c, v, t)) {
      add_parse_error(CE_ASSIGN_TYPE);
      return;
    }
    if (kind == LV_BIND) {
      int32_t tid = t.type->type_id;
      bool udt = tid == TID_OBJECT || tid == TID_VARRAY || tid == TID_NTABLE;
      // For an object, array or nested table the instruction carries the target's user type id if
      // the value's type has one above 0, else the general type id. It returns here because
      // make_sto_var would write only the latter.
      emit_op(c, OP_SET_PARAM, {t.pos, udt && v.type->udt_id > 0 ? t.type->udt_id : tid});
      return;
    }
  }
  make_sto_var(c, t.pos, t.type->type_id, t.prec, kind);
}
