// Written type names resolved to type descriptors: plain names, RECORD,
// VARRAY, nested TABLE, index-by TABLE, REF CURSOR, %ROWTYPE and %TYPE.
//
// A plain name is a built-in or catalog type (get_type), else a type
// declared earlier in the compilation; P.T and S.P.T a type declared in a
// package. Composite types made here live
// in the unit's context (unit_mem), as the declarations that use them do.
//
// Errors 70, 674 and 736 are collected; a malformed %ROWTYPE name (279),
// an unknown schema (280) and a %TYPE name without a dot where a table
// column is meant (675) are raised and end the compilation.
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "catalog/auth/thd_identity.h"
#include "pl/compiler/comp_int.h"
#include "pl/objects/pack_obj.h"
#include "pl/objects/udt_obj.h"
#include "sql/analyze/analyze.h"
#include "sql/analyze/prog_door.h"
#include "sql/analyze/cata_door.h"
#include "sql/nodes/copy.h"
#include "sql/plan/plan_node.h"
#include "types/ttype.h"

namespace {

// Turns a parsed type name into a descriptor and writes the outcome back into the same node.
// compile_typenam is the way in: it hands an unresolved node to resolve, which picks a resolver by
// the node's kind word, and the composite resolvers call compile_typenam again for their fields,
// elements and keys. compile_typedef runs the same path, then copies the result under the declared
// name and appends it to the compilation's local types, where later plain names find it.
// Declarations therefore have to be compiled in source order. The row-type makers and the field
// lookups at the end build records and walk them.
constexpr int32_t kTagRecord = 12, kTagTable = 13, kTagVarray = 14, kTagCursor = 15;
constexpr int32_t kTableChunk = 1000;
constexpr int32_t kSubscript = 5;  // Ident kind of a subscript part

// A scalar type declared by TYPE: the type with the declared precision
// word, which a plain TType has no room for.
struct DeclaredScalar : TType {
  // Written by clone_declared and read back by plain_type, so a variable of the declared type gets
  // the precision given in the TYPE declaration.
  int32_t prec;
};

// The list is in declaration order and the first match wins; letter case is ignored. Null means
// only that no local type has the name, and plain_type then tries its other sources.
TType *find_local_type(Compiler *c, const char *name) {
  for (List *l = c->local_types; l; l = l->next) {
    auto *t = (TType *)lfirst(l);
    if (t->name && strcasecmp(t->name, name) == 0) return t;
  }
  return nullptr;
}

// T has to start with TType, since the shared header is filled through it. The memory is zeroed,
// so fields a caller does not set stay 0 or null; itable_type, for one, leaves chunk at 0.
template <typename T>
T *new_type(Compiler *c, int32_t tag, int32_t id, const char *name) {
  MemCtx *mem = unit_mem(c);
  auto *t = (T *)mc_alloc0(mem, sizeof(T));
  t->tag = tag;
  t->type_id = id;
  t->fixed_len = -1;
  t->name = mc_strdup(mem, name);
  return t;
}

// Resolves `t` as its kind word says and reports whether it did.
bool resolve(Compiler *c, Typenam *t);

// The package a P.T or S.P.T name reaches is a dependency of the code.
void pack_type_depend(Compiler *c, const char *name) {
  // Split from the right: S.P.T gives head S.P, then package P and schema S; P.T gives head P and
  // no schema, which leaves the schema id at 0.
  std::string n = name;
  size_t last = n.rfind('.');
  std::string head = n.substr(0, last);
  size_t dot = head.rfind('.');
  std::string pname = dot == std::string::npos ? head : head.substr(dot + 1);
  // The package being compiled is not recorded as a dependency of itself.
  if (c->package && pl_name_eq(c->package->name, pname.c_str())) return;
  int32_t schema = 0;
  if (dot != std::string::npos) {
    std::string sname = head.substr(0, dot);
    // A dot left in the schema part means four or more parts, which name no package here.
    if (sname.find('.') != std::string::npos) return;
    schema = g_cata_door.get_schema_id(curr_thd->db_id, sname.c_str());
  }
  // A package that does not open adds nothing; the type itself has already been resolved by the
  // caller.
  PLPackage *p = open_package(curr_thd->db_id, schema, pname.c_str(), LOCK_S);
  if (p) add_depend_item(c, (int32_t)p->schema_id, (int32_t)p->pack_id, p->db_id, 18, 0);
}

// The sources are tried in a fixed order, each only while the earlier ones gave nothing: get_type,
// local types, the object type being compiled, a stored type of the current schema, a package's
// type. Changing the order changes which type a shared name means. A name from get_type keeps the
// typmod it was written with; the other sources overwrite it.
TType *plain_type(Compiler *c, Typenam *t) {
  TType *type = t->name ? get_type(t->name) : nullptr;
  if (type) add_udt_depend_item(c, type, 0);
  if (type == nullptr && t->name) {
    type = find_local_type(c, t->name);
    // A declared scalar type brings its precision word, a composite none.
    if (type) t->typmod = type->type_id <= MAX_SYS_TID ? ((DeclaredScalar *)type)->prec : -1;
  }
  // The object type whose declaration or body is compiled, then a stored
  // type of the current schema.
  if (type == nullptr && t->name && c->udt && pl_name_eq(c->udt->type->name, t->name)) {
    // Taken from the compilation itself, so a type can refer to itself while it is still being
    // compiled.
    type = c->udt->type;
    t->typmod = -1;
  }
  // Only undotted names are looked up in the current schema; dotted ones go to the package lookup
  // below.
  if (type == nullptr && t->name && !strchr(t->name, '.')) {
    type = g_prog_door.get_udt(curr_thd->db_id, curr_thd->schema_id, t->name, LK_S);
    if (type) {
      t->typmod = -1;
      add_udt_depend_item(c, type, 0);
    }
  }
  // P.T and S.P.T: a type declared in a package (279 past three parts).
  if (type == nullptr && t->name && strchr(t->name, '.')) {
    type = get_pack_member_type(c->package, t->name);
    if (type) {
      t->typmod = type->type_id <= MAX_SYS_TID ? ((DeclaredScalar *)type)->prec : -1;
      pack_type_depend(c, t->name);
    }
  }
  if (type == nullptr) add_parse_error(ERR_TYPE_NO_EXIST, t->name ? t->name : "");
  return type;
}

// Members are filled for each field even after a failure, but with a null type and precision 0,
// and the half-built record is then dropped by returning null. The error was recorded by the field
// that failed.
TType *record_type(Compiler *c, Typenam *t) {
  int32_t n = length(t->fields);
  auto *rec = new_type<TRecordType>(c, kTagRecord, TID_RECORD, t->name ? t->name : "RECORD");
  MemCtx *mem = unit_mem(c);
  rec->member_num = n;
  // At least one slot is requested, so a record without fields still gets a valid array.
  rec->members = (TMember *)mc_alloc0(mem, (uint32_t)(sizeof(TMember) * (size_t)(n > 0 ? n : 1)));
  bool ok = true;
  int32_t i = 0;
  for (List *l = t->fields; l; l = l->next, ++i) {
    auto *f = (VarDef *)lfirst(l);
    auto *ft = (Typenam *)f->type;
    // The first field that does not resolve stops the resolving.
    if (ok && ft) ok = compile_typenam(c, ft) != nullptr;
    TMember &m = rec->members[i];
    m.name = mc_strdup(mem, f->var_name);
    m.flags[0] = f->is_constant;
    m.flags[1] = f->not_null;
    m.type = ok ? typenam_type(ft) : nullptr;
    m.prec = ok ? typenam_prec(ft) : 0;
    // The default is cloned into the unit's context, so it does not depend on the lifetime of the
    // parse tree.
    m.def_expr = f->default_expr ? clone_node(mem, f->default_expr) : nullptr;
  }
  t->typmod = -1;
  return ok ? rec : nullptr;
}

// The element is resolved first, so a bad element leaves no array type behind. A failure adds no
// error here because resolving the element has recorded one.
TType *varray_type(Compiler *c, Typenam *t) {
  auto *e = (Typenam *)t->elem_type;
  if (!e || !compile_typenam(c, e)) return nullptr;
  auto *v = new_type<TVarrayType>(c, kTagVarray, TID_VARRAY, t->name ? t->name : "VARRAY");
  v->elem = typenam_type(e);
  v->elem_prec = typenam_prec(e);
  v->limit = t->max_size;
  t->typmod = -1;
  return v;
}

TType *table_type(Compiler *c, Typenam *t) {
  auto *e = (Typenam *)t->elem_type;
  if (!e || !compile_typenam(c, e)) {
    // Reported on top of the error the element's own resolving recorded, naming the element type
    // where it has a name.
    add_parse_error(CE_TYPE_TEMPLATE, e && e->name ? e->name : "");
    return nullptr;
  }
  auto *tab = new_type<TTableType>(c, kTagTable, TID_NTABLE, t->name ? t->name : "TABLE");
  tab->elem = typenam_type(e);
  tab->elem_prec = typenam_prec(e);
  tab->chunk = kTableChunk;
  return tab;
}

TType *itable_type(Compiler *c, Typenam *t) {
  auto *e = (Typenam *)t->elem_type;
  auto *k = (Typenam *)t->index_type;
  if (!e || !k || !compile_typenam(c, e) || !compile_typenam(c, k)) return nullptr;
  TType *key = typenam_type(k);
  // Keys are ordered by comparison, so a type without a comparison function cannot index the
  // table.
  if (key->cmp_func == nullptr) {
    add_parse_error(CE_ITAB_KEY, key->name ? key->name : "");
    return nullptr;
  }
  auto *tab = new_type<TTableType>(c, kTagTable, TID_ITABLE, t->name ? t->name : "TABLE");
  tab->elem = typenam_type(e);
  tab->elem_prec = typenam_prec(e);
  // Only the key's type id is kept, not its descriptor or precision. The tag is the same as a
  // nested table's; the type id tells the two apart.
  tab->key_word = key->type_id;
  t->typmod = -1;
  return tab;
}

// A record type over a cursor's row (type id 1011 there, 1003 here).
TType *cursor_row_record(Compiler *c, const TType *row) {
  if (!row || (row->type_id != TID_RECORD && row->type_id != TID_RECORD_LIKE2)) return nullptr;
  auto *src = (const TRecordType *)row;
  auto *rec = new_type<TRecordType>(c, kTagRecord, TID_RECORD, src->name ? src->name : "RECORD");
  rec->member_num = src->member_num;
  rec->members = (TMember *)mc_alloc0(unit_mem(c), (uint32_t)(sizeof(TMember) * (size_t)(src->member_num + 1)));
  // A shallow copy: names, types and defaults are still those of the cursor's row, which has to
  // live as long as this record.
  for (int32_t i = 0; i < src->member_num; ++i) rec->members[i] = src->members[i];
  return rec;
}

// The element record of a collection variable, or a cursor's row.
TType *variable_row_type(Compiler *c, const char *name) {
  // Gives null for an unknown variable, for a collection of scalars and for other variable types;
  // rowtype_type turns that null into its error.
  PlDType d = get_var_dtype(c, name);
  if (!d.type) return nullptr;
  int32_t id = d.type->type_id;
  if (id == TID_VARRAY) {
    TType *e = ((TVarrayType *)d.type)->elem;
    return e && e->type_id == TID_RECORD ? e : nullptr;
  }
  if (id == TID_NTABLE || id == TID_ITABLE) {
    TType *e = ((TTableType *)d.type)->elem;
    return e && e->type_id == TID_RECORD ? e : nullptr;
  }
  if (id == TID_CURSOR) return cursor_row_record(c, ((TCursorType *)d.type)->row);
  return nullptr;
}

// A view's columns take their types from its query, analysed as the
// view's owner in its schema (the door gives only their names).
void type_view_cols(CataTable *v, Node *sel) {
  if (!sel) return;
  ThdIdentity identity;
  identity.act_as(v->db_id, v->schema_id, v->owner_id);
  bool setop = is_a(sel, T_SelectStmt) && ((SelectStmt *)sel)->set_op;
  Query *q = setop ? parse_setop(nullptr, sel, 3, nullptr) : parse_select(nullptr, sel, 3, nullptr);
  int32_t i = 0;
  // Columns are matched by position and the loop ends at the shorter of the two lists, so columns
  // beyond the query's targets keep the type they had.
  for (List *l = q ? q->targets : nullptr; l && i < v->col_num; l = l->next, ++i) {
    auto *e = (Expr *)lfirst(l);
    v->cols[i].type = e->type;
    v->cols[i].prec = e->prec;
  }
}

// A table is tried before a view. A view's columns are typed before it is returned, so callers can
// read types and precisions the same way for both.
CataTable *open_table_or_view(const char *name) {
  int32_t db = curr_thd->db_id;
  if (CataTable *t = g_cata_door.open_table(db, name, LK_IS, -1)) return t;
  Node *sel = nullptr;
  CataTable *v = g_cata_door.open_view(db, name, LK_IS, -1, &sel);
  if (v) type_view_cols(v, sel);
  return v;
}

TType *rowtype_type(Compiler *c, Typenam *t) {
  const char *name = t->name ? t->name : "";
  const char *dot = strchr(name, '.');
  // At most one dot is allowed: T or S.T. The schema is checked before the table is opened, so an
  // unknown schema gets its own error instead of the general one.
  if (dot && strchr(dot + 1, '.')) zm_raise(ERROR, OBJ_NAME_ERR, name);
  if (dot) {
    std::string schema(name, (size_t)(dot - name));
    if (g_cata_door.get_schema_id(curr_thd->db_id, schema.c_str()) < 1) zm_raise(ERROR, SCHEMA_NOT_EXIST, schema.c_str());
  }
  // A table or view hides a variable of the same name. Variables are tried only for undotted
  // names.
  if (CataTable *tab = open_table_or_view(name)) return make_table_row_type(tab);
  if (!dot)
    if (TType *rec = variable_row_type(c, name)) return rec;
  add_parse_error(CE_TYPE_TEMPLATE, name);
  return nullptr;
}

// An Ident chain of the dotted text's parts, from `from` (0-based).
Ident *name_parts(const char *text, int32_t from) {
  Ident *head = nullptr, *tail = nullptr;
  int32_t i = 0;
  for (const char *p = text;; ++i) {
    const char *e = strchr(p, '.');
    size_t n = e ? (size_t)(e - p) : strlen(p);
    if (i >= from) {
      auto *id = make_node<Ident>();
      auto *s = (char *)mc_alloc(curr_mem(), (uint32_t)n + 1);
      memcpy(s, p, n);
      s[n] = 0;
      id->name = s;
      if (tail)
        tail->next = (Node *)id;
      else
        head = id;
      tail = id;
    }
    if (!e) break;
    p = e + 1;
  }
  return head;
}

// A dotted name is first read as a variable with a path of fields: if its first part is a
// variable, that reading is final, even when the path leads nowhere. Otherwise the last dot splits
// table from column, so s.emp.sal looks for column sal in s.emp. What is left is typed as an
// expression.
PlDType type_of_name(Compiler *c, const char *name) {
  const char *dot = strrchr(name, '.');
  if (!dot) return get_var_dtype(c, name);
  Ident *parts = name_parts(name, 0);
  PlDType head = get_var_dtype(c, parts->name);
  if (head.type) return get_final_dtype(head.type, (Ident *)parts->next);
  std::string table(name, (size_t)(dot - name));
  if (CataTable *tab = open_table_or_view(table.c_str())) {
    int32_t no = get_field_no(tab, dot + 1);
    if (no >= 0) return PlDType{0, tab->cols[no].type, tab->cols[no].prec, false};
  }
  return get_expr_dtype0(c, (Node *)parts);
}

TType *pct_type(Compiler *c, Typenam *t) {
  const char *name = t->name ? t->name : "";
  PlDType d = type_of_name(c, name);
  if (!d.type) {
    add_parse_error(CE_TYPE_TEMPLATE, name);
    return nullptr;
  }
  // The precision is taken over with the type, so a %TYPE variable matches its model in both.
  t->typmod = d.prec;
  return d.type;
}

// On success the kind word is replaced by the resolved type's id, so the node no longer says how
// it was written. On failure resolved_type stays null and a later call resolves, and reports,
// again.
bool resolve(Compiler *c, Typenam *t) {
  TType *type = nullptr;
  switch (t->type_id) {
    case 0: type = plain_type(c, t); break;
    case TID_RECORD: type = record_type(c, t); break;
    case TID_VARRAY: type = varray_type(c, t); break;
    case TID_NTABLE: type = table_type(c, t); break;
    case TID_ITABLE: type = itable_type(c, t); break;
    // The row pointer stays null from the zeroed allocation: a REF CURSOR has no fixed row.
    case TID_REFCUR: type = new_type<TCursorType>(c, kTagCursor, TID_REFCUR, "REFCURSOR"); break;
    case 1009: type = rowtype_type(c, t); break;
    case 1010: type = pct_type(c, t); break;
    default: add_parse_error(ERR_TYPE_NO_EXIST, t->name ? t->name : ""); break;
  }
  if (!type) return false;
  t->resolved_type = type;
  t->type_id = type->type_id;
  return true;
}

// One step of a path. A record needs a named part and a collection a subscript part; any other
// pairing gives null and leaves *prec alone. For v(1).name over a varray of records, the first
// step gives the element record and the second the type of its field name.
TType *member_type_of(const TType *type, Ident *part, int32_t *prec) {
  int32_t id = type->type_id;
  if (id == TID_RECORD || id == TID_RECORD_LIKE2) {
    if (!part->name) return nullptr;
    PlDType f = get_field_dtype((const TRecordType *)type, part->name);
    *prec = f.prec;
    return f.type;
  }
  if (part->kind != kSubscript) return nullptr;
  if (id == TID_VARRAY) {
    *prec = ((const TVarrayType *)type)->elem_prec;
    return ((const TVarrayType *)type)->elem;
  }
  if (id == TID_NTABLE || id == TID_ITABLE) {
    *prec = ((const TTableType *)type)->elem_prec;
    return ((const TTableType *)type)->elem;
  }
  return nullptr;
}

// Both the local types and get_type are asked, so a declaration can neither repeat an earlier one
// nor hide a type get_type knows.
bool type_name_taken(Compiler *c, const char *name) {
  for (List *l = c->local_types; l; l = l->next) {
    auto *t = (TType *)lfirst(l);
    if (t->name && pl_name_eq(t->name, name)) return true;
  }
  return get_type(name) != nullptr;
}

// A copy of a declared type that owns its members (defaults included); a
// cached catalog type is never renamed in place.
TType *clone_declared(MemCtx *mem, TType *type, int32_t prec) {
  int32_t id = type->type_id;
  if (id == TID_RECORD) {
    auto *src = (TRecordType *)type;
    auto *rec = (TRecordType *)mc_alloc0(mem, sizeof(TRecordType));
    *rec = *src;
    // The members need their own array, because the structure copy above still points at the
    // source's. Field types stay shared; names and defaults are duplicated.
    rec->members = (TMember *)mc_alloc0(mem, (uint32_t)(sizeof(TMember) * (size_t)(src->member_num + 1)));
    for (int32_t i = 0; i < src->member_num; ++i) {
      rec->members[i] = src->members[i];
      rec->members[i].name = mc_strdup(mem, src->members[i].name);
      if (src->members[i].def_expr) rec->members[i].def_expr = clone_node(mem, src->members[i].def_expr);
    }
    return rec;
  }
  size_t size = id == TID_OBJECT                      ? sizeof(TObjectType)
                : id == TID_VARRAY                    ? sizeof(TVarrayType)
                : id == TID_NTABLE || id == TID_ITABLE ? sizeof(TTableType)
                : id == TID_CURSOR || id == TID_REFCUR ? sizeof(TCursorType)
                                                       : sizeof(DeclaredScalar);
  auto *t = (TType *)mc_alloc0(mem, (uint32_t)size);
  // For a scalar only the TType part is copied: the source may be a plain TType with nothing
  // behind it, and copying the full size would read past its end. The precision is then set from
  // the argument.
  memcpy((void *)t, type, size == sizeof(DeclaredScalar) ? sizeof(TType) : size);
  t->is_shared = 0;
  if (size == sizeof(DeclaredScalar)) ((DeclaredScalar *)t)->prec = prec;
  return t;
}

}  // namespace

Typenam *compile_typenam(Compiler *c, Typenam *t) {
  // A resolved node has to be returned as it is. Its kind word has been overwritten, so a %TYPE
  // node that came in as 1010 would take another case of resolve's switch the second time.
  if (t->resolved_type) return t;
  return resolve(c, t) ? t : nullptr;
}

// The name is checked before the type is resolved, so a clash is reported without resolving the
// definition. Returns null after an error, with the list of local types unchanged.
TType *compile_typedef(Compiler *c, TypeDef *def, MemCtx *mem) {
  const char *name = def->type_name ? def->type_name : "";
  if (type_name_taken(c, name)) {
    add_parse_error(CE_TYPE_CLASH, name);
    return nullptr;
  }
  auto *t = (Typenam *)def->type;
  if (!t || !compile_typenam(c, t)) return nullptr;
  // The copy, its name and its list cell share one context, the session's own when the caller
  // gives none, so they live equally long.
  if (!mem) mem = &curr_thd->own_mem;
  TType *type = clone_declared(mem, typenam_type(t), typenam_prec(t));
  add_udt_depend_item(c, type, 0);
  type->name = mc_strdup(mem, name);
  for (List *l = c->local_types; l; l = l->next)
    if (lfirst(l) == type) return type;
  c->local_types = mc_lappend(mem, c->local_types, type);
  return type;
}

TType *make_table_row_type(const CataTable *t) {
  MemCtx *mem = curr_mem();
  char name[48];
  // The percent sign is passed as an argument to keep it out of the format's own syntax; object 57
  // gives T57%ROWTYPE. The longest int still fits the buffer.
  snprintf(name, sizeof name, "T%d%cROWTYPE", t->obj_id, '%');
  auto *rec = (TRecordType *)mc_alloc0(mem, sizeof(TRecordType));
  rec->tag = kTagRecord;
  rec->type_id = TID_RECORD;
  rec->fixed_len = -1;
  rec->name = mc_strdup(mem, name);
  rec->member_num = t->col_num;
  rec->members = (TMember *)mc_alloc0(mem, (uint32_t)(sizeof(TMember) * (size_t)(t->col_num + 1)));
  for (int32_t i = 0; i < t->col_num; ++i) {
    TMember &m = rec->members[i];
    m.name = mc_strdup(mem, t->cols[i].name);
    // NOT NULL is carried over from the column. The constant flag and the default stay zero, so
    // column defaults do not reach the row type.
    m.flags[1] = t->cols[i].not_null;
    m.type = t->cols[i].type;
    m.prec = t->cols[i].prec;
  }
  return rec;
}

// Without parts the type comes back unchanged with precision -1. A step that fails gives an empty
// result, which callers recognise by its null type.
PlDType get_final_dtype(TType *type, Ident *parts) {
  int32_t prec = -1;
  for (Ident *p = parts; p; p = (Ident *)p->next) {
    if (!type) return PlDType{};
    type = member_type_of(type, p, &prec);
  }
  return type ? PlDType{0, type, prec, false} : PlDType{};
}

PlDType get_field_dtype(const TRecordType *rec, const char *name) {
  if (!rec || !name) return PlDType{};
  for (int32_t i = 0; i < rec->member_num; ++i) {
    const TMember &m = rec->members[i];
    // The first word is the field's position from 0, so the third field gives 2. Position 0 also
    // appears in the empty result; test the type to tell a first field from a miss. The last value
    // says whether the field is constant.
    if (m.name && pl_name_eq(m.name, name)) return PlDType{i, m.type, m.prec, m.flags[0] != 0};
  }
  return PlDType{};
}

TType *make_cursor_row_type(const Target *cols, int32_t n) {
  MemCtx *mem = curr_mem();
  auto *rec = (TRecordType *)mc_alloc0(mem, sizeof(TRecordType));
  rec->tag = kTagRecord;
  rec->type_id = TID_RECORD;
  rec->fixed_len = -1;
  rec->name = mc_strdup(mem, "CursorRow");
  rec->member_num = n;
  rec->members = (TMember *)mc_alloc0(mem, (uint32_t)(sizeof(TMember) * (size_t)(n + 1)));
  for (int32_t i = 0; i < n; ++i) {
    // The label without its table prefix and without an attribute suffix.
    const char *label = cols[i].name ? cols[i].name : "";
    // The cut is at the first dot, then at the first percent sign: e.name becomes name. A column
    // without a name gets an empty one, which keeps its position in the record.
    if (const char *dot = strchr(label, '.')) label = dot + 1;
    size_t len = strcspn(label, "%");
    auto *s = (char *)mc_alloc(mem, (uint32_t)len + 1);
    memcpy(s, label, len);
    s[len] = 0;
    TMember &m = rec->members[i];
    m.name = s;
    int32_t id = cols[i].type_id;
    // User-defined column types come with the stored-program door.
    m.type = id <= 47 || id == TID_REFCUR ? get_type_by_id(id) : nullptr;
    m.prec = cols[i].prec;
  }
  return rec;
}
