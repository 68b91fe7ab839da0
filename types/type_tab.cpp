// The system type table `sys_dtypes` and its shortcut globals, the
// descriptor lookups, descriptor identity and cloning, and the storage
// length of a declared column (ttype.h).
//
// init_dtype_tab builds every system descriptor through its family's
// make_type_ builder, in the order BOOLEAN, TINYINT, SMALLINT, INTEGER,
// BIGINT, FLOAT, DOUBLE, NUMERIC, CHAR, CLOB, BINARY, BLOB, DATE, TIME,
// TIME WITH TIME ZONE, DATETIME, DATETIME WITH TIME ZONE, the thirteen
// intervals, ROWVERSION, NULL, GUID, ROWID; then the spatial types when
// g_use_spatial is set; last the REFCUR cursor type. Ids 31, 40-44, 46 and
// 47 stay empty.
#include <cstring>

#include "base/mem_ctx.h"
#include "base/setup.h"
#include "base/thd.h"
#include "text/charset.h"
#include "types/bool_type.h"
#include "types/float_type.h"
#include "types/int_type.h"
#include "types/not_impl.h"
#include "types/null_type.h"
#include "types/late_hooks.h"
#include "types/ttype.h"
#include "types/type_makers.h"

// Indexed by type_id, so an id without a type leaves a null slot that readers must skip or pass on
// as "not found".
TType *sys_dtypes[SYS_DTYPE_NUM];
TType *SysTypeNull, *SysTypeBool, *SysTypeI1, *SysTypeI2, *SysTypeI4, *SysTypeI8, *SysTypeNum,
    *SysTypeR4, *SysTypeR8, *SysTypeDate, *SysTypeTime, *SysTypeTz, *SysTypeDt, *SysTypeDtz,
    *SysTypeY, *SysTypeY2M, *SysTypeMon, *SysTypeD, *SysTypeD2H, *SysTypeH, *SysTypeD2M,
    *SysTypeH2M, *SysTypeMi, *SysTypeD2S, *SysTypeH2S, *SysTypeM2S, *SysTypeS, *SysTypeRowver,
    *SysTypeGUID, *SysTypeChar, *SysTypeClob, *SysTypeBin, *SysTypeBlob, *SysTypeRowID,
    *SysTypeNChar, *SysTypeSibling, *SysTypeRefCur;
// Read only while init_dtype_tab runs; a change after that leaves the table as it was built.
uint8_t g_use_spatial = 1;

namespace {

struct Builder {
  TType *(*make)();
  TType **global;
};

// A row's position does not decide its slot: init_dtype_tab files each descriptor under the
// type_id its builder set, then stores the same pointer in the paired global.
const Builder kBuilders[] = {
    {make_type_bool, &SysTypeBool},       {make_type_tinyint, &SysTypeI1},
    {make_type_smallint, &SysTypeI2},     {make_type_integer, &SysTypeI4},
    {make_type_bigint, &SysTypeI8},       {make_type_float, &SysTypeR4},
    {make_type_double, &SysTypeR8},       {make_type_numeric, &SysTypeNum},
    {make_type_char, &SysTypeChar},       {make_type_clob, &SysTypeClob},
    {make_type_binary, &SysTypeBin},      {make_type_blob, &SysTypeBlob},
    {make_type_date, &SysTypeDate},       {make_type_time, &SysTypeTime},
    {make_type_timez, &SysTypeTz},        {make_type_datetime, &SysTypeDt},
    {make_type_datetimez, &SysTypeDtz},   {make_type_tly, &SysTypeY},
    {make_type_tlym, &SysTypeY2M},        {make_type_tlmon, &SysTypeMon},
    {make_type_tld, &SysTypeD},           {make_type_tldh, &SysTypeD2H},
    {make_type_tlh, &SysTypeH},           {make_type_tldm, &SysTypeD2M},
    {make_type_tlhm, &SysTypeH2M},        {make_type_tlmi, &SysTypeMi},
    {make_type_tlds, &SysTypeD2S},        {make_type_tlhs, &SysTypeH2S},
    {make_type_tlms, &SysTypeM2S},        {make_type_tls, &SysTypeS},
    {make_type_rowver, &SysTypeRowver},   {make_type_null, &SysTypeNull},
    {make_type_guid, &SysTypeGUID},       {make_type_rowid, &SysTypeRowID},
};

// These have no shortcut global and are reached through sys_dtypes, by name or id.
TType *(*const kSpatial[])() = {make_type_geometry, make_type_point, make_type_box,
                                make_type_polygon, make_type_polyline};

// Neither argument may be null; callers test for that first.
bool name_eq(const char *a, const char *b) {
  return g_cata_caps ? astricmp(a, b) == 0 : strcmp(a, b) == 0;
}

// A true result lets callers cast the descriptor to TRecordType, so an id added here must use that
// layout.
bool is_record_like(int32_t id) {
  return id == TID_RECORD_LIKE || id == TID_RECORD || id == TID_RECORD_LIKE2;
}

}  // namespace

// Fields not passed in stay zero from mc_alloc0. The name pointer is stored, not copied, so the
// string must live as long as the descriptor.
TType *make_type_sys(const char *name, int32_t id, int32_t fixed_len, int32_t base, uint8_t is_lob,
                     CmpFunc cmp, OutFunc out) {
  auto *t = (TType *)mc_alloc0(cata_mem, sizeof(TType));
  t->name = name;
  t->type_id = id;
  t->fixed_len = fixed_len;
  t->base_type = base;
  t->is_lob = is_lob;
  t->cmp_func = cmp;
  t->output_func = out;
  return t;
}

void init_dtype_tab() {
  memset(sys_dtypes, 0, sizeof sys_dtypes);
  for (const Builder &b : kBuilders) {
    TType *t = b.make();
    sys_dtypes[t->type_id] = t;
    *b.global = t;
  }
  if (g_use_spatial) {
    for (auto make : kSpatial) {
      TType *t = make();
      sys_dtypes[t->type_id] = t;
    }
  }
  // The zeroed block leaves `row` null, which is_same_type takes as matching a REFCUR of any row
  // type.
  auto *rc = (TCursorType *)mc_alloc0(cata_mem, sizeof(TCursorType));
  rc->tag = 15;
  rc->type_id = TID_REFCUR;
  rc->name = "REFCUR";
  rc->fixed_len = -1;
  // REFCUR is not entered in sys_dtypes, which is why get_type_by_id tests for its id separately.
  SysTypeRefCur = rc;
}

TType *get_sys_type(const char *name) {
  if (!name) return nullptr;
  for (TType *t : sys_dtypes)
    if (t && name_eq(t->name, name)) return t;
  return nullptr;
}

// The user-defined types of the session's schema and of an object type
// under compilation come from the stored-program subsystem.
TType *(*g_udt_by_name)(const char *name) = nullptr;

// System names win: the hook is asked only after the table has no match, so a user type cannot
// hide a system type of the same name.
TType *get_type(const char *name) {
  TType *t = get_sys_type(name);
  if (!t && name && g_udt_by_name) t = g_udt_by_name(name);
  return t;
}

TType *get_type_by_id(int32_t id) {
  // Id 0, negative ids and empty slots all give null, as do the spatial ids when those types were
  // not built.
  if (id > 0 && id < SYS_DTYPE_NUM) return sys_dtypes[id];
  if (id == TID_REFCUR) return SysTypeRefCur;
  return nullptr;
}

// Compares structure rather than addresses, so a clone matches its source. Two null pointers do
// not count as the same type.
bool is_same_type(const TType *a, const TType *b) {
  if (!a || !b || a->type_id != b->type_id) return false;
  int32_t id = a->type_id;
  if (a == b) return true;
  // For these ids the id alone decides; lengths and precisions are not part of the descriptor
  // comparison.
  if (id < 47) return true;
  if (id == TID_OBJECT)
    return ((const TObjectType *)a)->identity == ((const TObjectType *)b)->identity;
  if (is_record_like(id)) {
    // Members are matched by position, on flags and type. Names and precision are ignored, so (a
    // INTEGER, b DATE) equals (x INTEGER, y DATE) but not (b DATE, a INTEGER).
    auto *x = (const TRecordType *)a, *y = (const TRecordType *)b;
    if (x->member_num != y->member_num) return false;
    for (int i = 0; i < x->member_num; ++i) {
      const TMember &p = x->members[i], &q = y->members[i];
      if (p.flags[0] != q.flags[0] || p.flags[1] != q.flags[1]) return false;
      if (!is_same_type(p.type, q.type)) return false;
    }
    return true;
  }
  if (id == TID_VARRAY) {
    auto *x = (const TVarrayType *)a, *y = (const TVarrayType *)b;
    // The limit is part of the type: a varray of 10 elements differs from one of 20 with the same
    // element type.
    if (x->elem_prec != y->elem_prec || x->limit != y->limit) return false;
    return is_same_type(x->elem, y->elem);
  }
  if (id == TID_NTABLE || id == TID_ITABLE) {
    auto *x = (const TTableType *)a, *y = (const TTableType *)b;
    if (x->elem_prec != y->elem_prec || x->key_word != y->key_word) return false;
    return is_same_type(x->elem, y->elem);
  }
  if (id == TID_CURSOR || id == TID_REFCUR) {
    auto *x = (const TCursorType *)a, *y = (const TCursorType *)b;
    // A cursor without a row type matches any cursor of the same id; CURSOR against REFCUR was
    // already refused by the id test.
    if (!x->row || !y->row) return true;
    return is_same_type(x->row, y->row);
  }
  return false;
}

// The result may be the argument itself (null, shared or an id not handled below), so a caller
// must not assume it owns a fresh block.
TType *clone_type(MemCtx *mem, TType *type) {
  if (!type || type->is_shared) return type;
  int32_t id = type->type_id;
  if (id <= MAX_SYS_TID) {
    auto *t = (TType *)mc_alloc(mem, sizeof(TType));
    *t = *type;
    t->name = mc_strdup(mem, type->name);
    return t;
  }
  if (id == TID_OBJECT) {
    auto *t = (TObjectType *)mc_alloc(mem, sizeof(TObjectType));
    // A shallow copy: the name and whatever else the source points at stay shared, and `identity`
    // is carried over, so is_same_type still matches the two.
    memcpy(t, type, sizeof(TObjectType));
    return t;
  }
  if (is_record_like(id)) {
    auto *src = (TRecordType *)type;
    auto *t = (TRecordType *)mc_alloc0(mem, sizeof(TRecordType));
    *(TType *)t = *type;
    t->name = mc_strdup(mem, type->name);
    t->member_num = src->member_num;
    t->members = (TMember *)mc_alloc0(mem, (uint32_t)(sizeof(TMember) * src->member_num));
    for (int i = 0; i < src->member_num; ++i) {
      const TMember &m = src->members[i];
      // Default expressions are parse trees, copied by the parser's
      // node toolkit once it exists.
      if (m.def_expr) type_not_impl("clone_node");
      // The whole member is copied first, then name and type are replaced by copies in `mem`; the
      // reverse order would put the source's pointers back.
      t->members[i] = m;
      t->members[i].name = mc_strdup(mem, m.name);
      t->members[i].type = clone_type(mem, m.type);
    }
    return t;
  }
  if (id == TID_VARRAY) {
    auto *t = (TVarrayType *)mc_alloc(mem, sizeof(TVarrayType));
    memcpy(t, type, 128);
    t->name = mc_strdup(mem, type->name);
    // `elem` still holds the source's pointer from the memcpy; the recursion replaces it, and
    // nested collections are copied level by level.
    t->elem = clone_type(mem, t->elem);
    return t;
  }
  if (id == TID_NTABLE || id == TID_ITABLE) {
    auto *t = (TTableType *)mc_alloc0(mem, sizeof(TTableType));
    memcpy(t, type, 132);
    t->name = mc_strdup(mem, type->name);
    t->elem = clone_type(mem, t->elem);
    return t;
  }
  if (id == TID_CURSOR || id == TID_REFCUR) {
    auto *t = (TCursorType *)mc_alloc(mem, sizeof(TCursorType));
    memcpy(t, type, 120);
    t->name = mc_strdup(mem, type->name);
    if (t->row) t->row = clone_type(mem, t->row);
    return t;
  }
  return type;
}

// "schema.name" of object, varray and nested-table types needs the
// catalog's schema names: the procedural layer, which owns those types,
// answers it.
const char *get_type_full_name(const TType *type) {
  int32_t id = type->type_id;
  if (id == TID_OBJECT || id == TID_VARRAY || id == TID_NTABLE) {
    const PlHooks *h = pl_hooks();
    if (!h || !h->udt_full_name) type_not_impl("get_type_full_name");
    return h->udt_full_name(type);
  }
  return type->name;
}

// CHAR: the declared characters times the largest character of the
// thread's session character set (4 bytes when the thread has none).
int get_preset_dlen(const TType *type, int32_t word) {
  // For example, 10 characters at 4 bytes each give 40; a word below 1 counts as one character.
  if (type->type_id == TID_CHAR) {
    int32_t n = word < 1 ? 1 : word;
    Thd *thd = curr_thd;
    return n * (thd && thd->db_cs ? (int)thd->db_cs->max_bytes_per_char : 4);
  }
  if (type->type_id == TID_NUM) {
    // The precision sits in the upper 16 bits: 655362 is 10 * 65536 + 2, so p is 10. A negative
    // word means no precision and takes the full 17 bytes.
    int p = word < 0 ? -1 : (word >> 16) & 0xFFFF;
    if (p < 0 || p > 38) return 17;
    // Counts the bytes of the largest p-digit number, plus one. For p = 10, 9999999999 needs 5
    // bytes, giving 6; p = 38 needs 16, giving 17. The limit of 38 also keeps the power of ten
    // within 128 bits.
    unsigned __int128 m = 1;
    for (int i = 0; i < p; ++i) m *= 10;
    m -= 1;
    int bytes = 0;
    while (m) {
      ++bytes;
      m >>= 8;
    }
    return 1 + (bytes < 1 ? 1 : bytes);
  }
  return type->fixed_len > 0 ? type->fixed_len : 0;
}

// A miss returns index 0, which is also the first member's index, so callers must test the type
// pointer for null to tell them apart.
FieldDType get_field_dtype(const TType *record, const char *name) {
  FieldDType none = {0, nullptr, 0};
  if (!record || !name || !is_record_like(record->type_id)) return none;
  auto *r = (const TRecordType *)record;
  for (int i = 0; i < r->member_num; ++i)
    if (r->members[i].name && name_eq(r->members[i].name, name))
      return {i, r->members[i].type, r->members[i].prec};
  return none;
}
