/*
 * Turns the partition clauses of a CREATE TABLE into checked fields, catalog rows and stores.
 * check_partitioning validates keys, bound values and interval rules and registers nothing;
 * process_partition then builds the named, sorted items and registers a row for each. It needs
 * check_partitioning to have passed first, because parse_parti_key walks a value list without
 * testing its length. Both paths evaluate bounds through parse_parti_key, so a bound is checked
 * and sorted in the key columns' types. Keys and texts built here live in the current memory
 * context.
 */
#include "stmt/ddl/cre_parti.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "catalog/parti/parti_key.h"
#include "catalog/parti/parti_route.h"
#include "catalog/parti/parti_rows.h"
#include "catalog/systab/sys_defs.h"
#include "catalog/table/cata_row_int.h"
#include "sql/analyze/an_door.h"
#include "sql/analyze/analyze.h"
#include "stmt/ddl/new_stores.h"
#include "sql/nodes/list.h"
#include "sql/nodes/print.h"
#include "types/conv_matrix.h"
#include "types/ttype.h"

namespace {

constexpr int PD_ERR_KEY_COL = 464, PD_ERR_VAL_NUM = 398, PD_ERR_VAL_CONST = 396, PD_ERR_VAL_CONV = 465;
constexpr int PD_ERR_PARTI_NAME = 463, PD_ERR_SUBPARTI_NAME = 462, PD_ERR_PARTI_VAL = 445, PD_ERR_SUBPARTI_VAL = 446;
constexpr int PD_ERR_SUB_NEEDS_PARTI = 480;
constexpr int PD_ERR_AUTO_KEY = 1141, PD_ERR_AUTO_HOUR = 1202, PD_ERR_AUTO_SUB = 1205, PD_ERR_AUTO_MAX = 1255;
// Compared with the top byte of PartiProp::interval.
constexpr int PD_UNIT_HOUR = 4;
constexpr int PD_STORE_DATA = 0;
// Bytes of a value text: the length of PARTI_VAL and SUBPARTI_VAL.
constexpr size_t PD_VAL_ROOM = 128;

struct pd_KeyCol {
  ColumnSpec *col;
  DType dt;
};

ColumnSpec *pd_column_named(List *columns, const char *name) {
  for (List *l = columns; l; l = l->next)
    if (cata_name_eq(((ColumnSpec *)lfirst(l))->col_name, name)) return (ColumnSpec *)lfirst(l);
  return nullptr;
}

std::vector<pd_KeyCol> pd_key_columns(int32_t db, List *columns, List *keys) {
  std::vector<pd_KeyCol> out;
  for (List *k = keys; k; k = k->next) {
    const char *name = (const char *)lfirst(k);
    ColumnSpec *c = pd_column_named(columns, name);
    // A missing column yields an empty DType, so the next test covers both an unknown name and a
    // type that has no comparison.
    DType dt = c ? parse_typenam(db, (Typenam *)c->type_name, nullptr) : DType{};
    if (dt.type == nullptr || dt.type->cmp_func == nullptr) zm_raise(ERROR, PD_ERR_KEY_COL, name);
    out.push_back({c, dt});
  }
  return out;
}

// A value of a bound: a constant that converts to the key column's type.
Expr *pd_bound_value(Node *v, const DType &dt) {
  // A bare identifier is refused before parse_expr sees it, so it is never looked up as a column.
  if (v == nullptr || is_a(v, T_Ident)) zm_raise(ERROR, PD_ERR_VAL_CONST);
  // parse_expr needs a query to work in; this one serves only the single value and is its own top
  // level.
  Query *q = make_query(QK_SELECT, nullptr, 0);
  q->level = q;
  q->read_only = 1;
  q->phase = PH_TARGETS;
  Expr *e = parse_expr(q, v);
  if (e == nullptr || e->tag != T_ExprConst || q->params != nullptr) zm_raise(ERROR, PD_ERR_VAL_CONST);
  // Only a known, different type is tested here. An untyped constant passes and is left to the
  // cast in parse_parti_key.
  if (e->type != nullptr && e->type->type_id != dt.type->type_id &&
      !can_convert(e->type->type_id, -1, dt.type->type_id, -1))
    zm_raise(ERROR, PD_ERR_VAL_CONV);
  return e;
}

std::vector<DType> pd_types(const std::vector<pd_KeyCol> &kcs) {
  std::vector<DType> out;
  for (const pd_KeyCol &kc : kcs) out.push_back(kc.dt);
  return out;
}

// The first entry is enough to test: parse_parti_key marks every entry of a key when the value
// list is absent.
bool pd_unbounded(const Key *k) { return k->count > 0 && k->ent[0].bound != 0; }

// Range and list items sorted in routing order (NULL above every value,
// pd_unbounded last); equal
// neighbours and a second pd_unbounded item raise `dup_err`. Hash items
// carry their number.
std::vector<PartiClauseItem> pd_clause_items(int32_t db, List *columns, PartiProp *pp, const char *prefix,
                                             int name_err, int dup_err) {
  std::vector<PartiClauseItem> items;
  if (pp->method == PARTI_HASH) {
    List *n = pp->parti_names;
    // The name list may be shorter than count: count 3 with the one name A gives A, PART1, PART2
    // under the prefix PART. The key stays null, which is why hash items return before the sort
    // reads keys.
    for (int32_t i = 0; i < pp->count; ++i, n = n ? n->next : nullptr)
      items.push_back({n ? (const char *)lfirst(n) : nullptr, std::to_string(i), nullptr});
    name_parti_items(items, prefix, name_err);
    return items;
  }
  std::vector<DType> types = pd_types(pd_key_columns(db, columns, pp->keys));
  for (List *l = pp->items; l; l = l->next) {
    auto *it = (PartiItem *)lfirst(l);
    items.push_back({it->name, parti_key2str(it->values, pp->method), parse_parti_key(types, it->values)});
  }
  // Names are given in clause order, before sorting. Unnamed bounds 20 and 10 become PART1 and
  // PART2, and after the sort PART2 comes first.
  name_parti_items(items, prefix, name_err);
  std::stable_sort(items.begin(), items.end(),
                   [](const PartiClauseItem &a, const PartiClauseItem &b) {
                     return parti_bound_cmp(a.key, b.key) < 0;
                   });
  // Sorting puts equal bounds side by side, so comparing neighbours finds every repeat: 10, 20, 10
  // becomes 10, 10, 20 and raises at i = 1.
  for (size_t i = 1; i < items.size(); ++i) {
    bool both_open = pd_unbounded(items[i - 1].key) && pd_unbounded(items[i].key);
    if (both_open || parti_bound_cmp(items[i - 1].key, items[i].key) == 0) zm_raise(ERROR, dup_err);
  }
  return items;
}

uint32_t pd_new_store(NewStores &stores, int32_t db, int32_t table_id, int copies, int encry, int zone) {
  // Database id in the high half, table id in the low: db 1 and table 5 give 0x100000005. The
  // casts to uint32_t keep a negative table id from spreading its sign into the high half.
  return stores.add((uint64_t)(uint32_t)db << 32 | (uint32_t)table_id, copies, PD_STORE_DATA, encry, zone);
}

}  // namespace

// Numbers only the unnamed items, then compares all names pairwise. A generated name can collide
// with a written one: an item named PART1 beside an unnamed one raises dup_err when the prefix is
// PART.
void name_parti_items(std::vector<PartiClauseItem> &items, const char *prefix, int dup_err) {
  int unnamed = 0;
  for (PartiClauseItem &it : items) {
    if (it.name != nullptr) continue;
    char buf[48];
    snprintf(buf, sizeof buf, "%s%d", prefix, ++unnamed);
    it.name = mc_strdup(curr_mem(), buf);
  }
  for (size_t i = 0; i < items.size(); ++i)
    for (size_t j = i + 1; j < items.size(); ++j)
      if (cata_name_eq(items[i].name, items[j].name)) zm_raise(ERROR, dup_err, items[j].name);
}

// Builds a key with one entry per type. A null list means the unbounded item; any other list must
// hold at least one value per type, which check_parti_keys ensures by comparing lengths
// beforehand.
Key *parse_parti_key(const std::vector<DType> &types, List *values) {
  auto n = (int32_t)types.size();
  Key *k = key_alloc(curr_mem(), n);
  k->count = n;
  List *v = values;
  for (int32_t i = 0; i < n; ++i) {
    KeyEntry &e = k->ent[i];
    const DType &dt = types[(size_t)i];
    e.type_id = dt.type->type_id;
    if (values == nullptr) {
      e.bound = KEY_ABOVE;
      var_set_null(&e.val);
      continue;
    }
    Expr *val = pd_bound_value((Node *)lfirst(v), dt);
    ZMVar out{};
    try {
      // The constant is cast to the key column's type and evaluated now, so bounds compare as
      // typed values and not as text.
      g_an_door.compute_expr_once(curr_mem(), cast_expr(val, dt.type, dt.word), &out);
    } catch (ZMEx &) {
      // A value the cast refuses ('abc' for an INTEGER key).
      clear_error();
      zm_raise(ERROR, PD_ERR_VAL_CONV);
    }
    if (var_is_null(&out))
      var_set_null(&e.val);
    else
      mcSetData(curr_mem(), &e.val, var_ptr(&out), var_len(&out));
    var_release(&out);
    v = v->next;
  }
  return k;
}

void check_parti_keys(int32_t db, List *columns, PartiProp *pp) {
  std::vector<pd_KeyCol> kcs = pd_key_columns(db, columns, pp->keys);
  for (List *l = pp->items; l; l = l->next) {
    auto *it = (PartiItem *)lfirst(l);
    // An item without values is the unbounded one and has no count to check.
    if (it->values == nullptr) continue;
    // For a key on (A, B), the single value 10 raises here. The parse that follows is run only for
    // the errors it raises.
    if (length(it->values) != (int)kcs.size()) zm_raise(ERROR, PD_ERR_VAL_NUM);
    (void)parse_parti_key(pd_types(kcs), it->values);
  }
}

// Uses the column's own spelling from its definition, not the one in the partition clause.
char *form_parti_key_str(List *columns, List *keys) {
  std::string s;
  for (List *k = keys; k; k = k->next) {
    ColumnSpec *c = pd_column_named(columns, (const char *)lfirst(k));
    if (!s.empty()) s += ',';
    tab_rows::append_std_name(s, c ? c->col_name : (const char *)lfirst(k));
  }
  return mc_strdup(curr_mem(), s.c_str());
}

// The text form of a bound, values joined by commas; an absent list becomes a keyword that depends
// on the method. A text of exactly 128 bytes still fits.
char *parti_key2str(List *values, int32_t method) {
  if (values == nullptr) return mc_strdup(curr_mem(), method == PARTI_LIST ? "OTHERVALUES" : "MAXVALUES");
  std::string s;
  for (List *v = values; v; v = v->next) {
    if (v != values) s += ',';
    s += strof(lfirst(v));
  }
  // A text cut to fit PARTI_VAL would no longer parse, and the table
  // would not open again.
  if (s.size() > PD_VAL_ROOM) zm_raise(ERROR, ERR_DATA_LEN);
  return mc_strdup(curr_mem(), s.c_str());
}

PartiFields check_partitioning(int32_t db, CreateTabStmt *stmt) {
  PartiFields f;
  auto *pp = (PartiProp *)stmt->partitioning;
  auto *sp = (PartiProp *)stmt->subpartitioning;
  // Sub-partitions need a parent clause that is not HASH. This comes before the early return, so a
  // lone sub-partition clause raises and is not ignored.
  if (sp != nullptr && (pp == nullptr || pp->method == PARTI_HASH)) zm_raise(ERROR, PD_ERR_SUB_NEEDS_PARTI);
  if (pp == nullptr) return f;
  check_parti_keys(db, stmt->elements, pp);
  if (sp != nullptr) check_parti_keys(db, stmt->elements, sp);
  if (pp->count < 1 || (sp != nullptr && sp->count < 1)) zm_raise(ERROR, PD_ERR_VAL_NUM);
  if (pp->interval != 0) {
    std::vector<pd_KeyCol> kcs = pd_key_columns(db, stmt->elements, pp->keys);
    // A key of several columns leaves t at 0, so it fails the same test as a single column of the
    // wrong type.
    int32_t t = kcs.size() == 1 ? kcs[0].dt.type->type_id : 0;
    if (t != TID_DATE && t != TID_DT) zm_raise(ERROR, PD_ERR_AUTO_KEY);
    // interval packs the unit in its top byte and the span in the low 24 bits: 0x04000006 is unit
    // 4, span 6.
    int unit = (int)((uint32_t)pp->interval >> 24);
    if (unit == PD_UNIT_HOUR && t == TID_DATE) zm_raise(ERROR, PD_ERR_AUTO_HOUR);
    if (sp != nullptr) zm_raise(ERROR, PD_ERR_AUTO_SUB);
    for (List *l = pp->items; l; l = l->next)
      if (((PartiItem *)lfirst(l))->values == nullptr) zm_raise(ERROR, PD_ERR_AUTO_MAX);
    f.auto_type = unit;
    f.auto_span = pp->interval & 0xFFFFFF;
    // The number of the last partition written in the clause: 3 for four partitions.
    f.auto_no = pp->count - 1;
  }
  f.type = pp->method;
  f.num = pp->count;
  f.key = form_parti_key_str(stmt->elements, pp->keys);
  if (sp != nullptr) {
    f.sub_type = sp->method;
    f.sub_num = sp->count;
    f.sub_key = form_parti_key_str(stmt->elements, sp->keys);
  }
  return f;
}

// Call only with a partition clause present, since pp is read unchecked. Repeated names and bounds
// are found here, while the items are built, before any store or row is made.
void process_partition(int32_t db, int32_t table_id, CreateTabStmt *stmt, int copies, int temp_kind, int encry,
                       int zone, NewStores &stores) {
  auto *pp = (PartiProp *)stmt->partitioning;
  auto *sp = (PartiProp *)stmt->subpartitioning;
  std::vector<PartiClauseItem> parts =
      pd_clause_items(db, stmt->elements, pp, "PART", PD_ERR_PARTI_NAME, PD_ERR_PARTI_VAL);
  std::vector<PartiClauseItem> subs;
  if (sp != nullptr) subs = pd_clause_items(db, stmt->elements, sp, "SUBPART", PD_ERR_SUBPARTI_NAME, PD_ERR_SUBPARTI_VAL);
  // One store per (sub-)partition: SYS_PARTIS keeps an integer store
  // number, which cannot list the stores of sub-partitions.
  if (!subs.empty()) zm_raise(ERROR, ERR_NO_SUPPORT);
  // j is the place in sorted order, so range and list partitions are numbered by ascending bound,
  // whatever order the clause had.
  for (size_t j = 0; j < parts.size(); ++j) {
    // A nonzero temp_kind creates no store; its rows carry store number 0.
    uint32_t g = temp_kind == 0 ? pd_new_store(stores, db, table_id, copies, encry, zone) : 0;
    reg_parti_row(db, table_id, (int32_t)j, parts[j].name, parts[j].val.c_str(), g);
  }
  for (size_t k = 0; k < subs.size(); ++k) reg_subparti_row(db, table_id, (int32_t)k, subs[k].name, subs[k].val.c_str());
}
