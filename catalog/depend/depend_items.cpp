/*
 * Works out which objects a table or a stored program's access tree uses and records each one as a
 * dependency row through reg_depend. reg_proc_depend_items starts from a ready tree;
 * rebuild_tab_depends reads the system tables, removes rows that no longer hold and registers the
 * rest again. Texts of defaults and checks go to two functions kept in atomic slots, which
 * set_depend_text_if has to fill before a rebuild meets such a text. The rebuild collects the
 * valid ids before each removal pass, because the pass compares rows against them.
 */
#include "catalog/depend/depend_items.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "base/err.h"
#include "catalog/core/cache_obj.h"
#include "catalog/cursor/cata_field.h"
#include "catalog/depend/depend.h"
#include "catalog/obj/obj_rec.h"
#include "catalog/obj/obj_reg.h"
#include "catalog/systab/sys_defs.h"
#include "types/ttype.h"

namespace {

std::atomic<decltype(DependTextIf::reg_chk_constraint_depend)> g_chk{nullptr};
std::atomic<decltype(DependTextIf::reg_def_constraint_depend)> g_def{nullptr};

bool dep_has(const std::vector<int32_t> &v, int32_t x) { return std::find(v.begin(), v.end(), x) != v.end(); }
void dep_add_once(std::vector<int32_t> &v, int32_t x) {
  if (!dep_has(v, x)) v.push_back(x);
}

int dep_sys_pos(const char *name) {
  int pos = sys_tab_pos(name);
  if (pos < 0) zm_raise(ERROR, ERR_NO_SUPPORT);
  return pos;
}

// Goes by the first letter, in either case; a null type counts as no foreign key. The text is
// freed only once the answer is in `f`.
bool dep_is_fkey(CScan *cs) {
  char *t = get_field_str(cs, "CONS_TYPE");
  bool f = t && (t[0] == 'F' || t[0] == 'f');
  cata_free_text(t);
  return f;
}

bool dep_is_check(CScan *cs) {
  char *t = get_field_str(cs, "CONS_TYPE");
  bool c = t && (t[0] == 'C' || t[0] == 'c');
  cata_free_text(t);
  return c;
}

// The ids of the tables a foreign key of `table_id` refers to (`col` =
// TABLE_ID, taking REF_TABLE_ID) or that refer to it (the other way).
std::vector<int32_t> dep_fkey_tables(int db, const char *col, int32_t table_id, const char *take) {
  std::vector<int32_t> out;
  auto cs = cata_scan(db, dep_sys_pos("SYS_CONSTRAINTS"), col, table_id, true);
  if (cs->begin())
    while (cs->next())
      if (dep_is_fkey(cs.get())) dep_add_once(out, get_field_i4(cs.get(), take));
  return out;
}

// The object types the table's columns are of.
std::vector<int32_t> dep_column_types(int db, int32_t table_id, int32_t schema) {
  std::vector<int32_t> out;
  auto cs = cata_scan(db, dep_sys_pos("SYS_COLUMNS"), "TABLE_ID", table_id, false);
  if (!cs->begin()) return out;
  while (cs->next()) {
    char *type = get_field_str(cs.get(), "TYPE_NAME");
    // Only names get_sys_type does not know are looked up as objects, in the table's own schema,
    // and just those that prove to be OBJT_UDT are kept.
    if (type && get_sys_type(type) == nullptr) {
      ObjInfo oi = get_obj_info(db, schema, type);
      if (oi.obj_type == OBJT_UDT) dep_add_once(out, (int32_t)oi.obj_id);
    }
    cata_free_text(type);
  }
  return out;
}

}  // namespace

// Recurses into left children and loops along right ones, so the stack grows with left nesting
// only. For (A AND B) OR C the inner call registers A, then B, and the outer loop goes on to C. A
// null tree registers nothing.
void reg_proc_depend_items(int db, const DependNode *n, int type2, int owner2, int id2) {
  while (n != nullptr) {
    if (n->op == DEPEND_AND || n->op == DEPEND_OR) {
      reg_proc_depend_items(db, n->left, type2, owner2, id2);
      n = n->right;
      continue;
    }
    // Keeps the low byte as a signed number: 0x0105 gives 5, 0x01FF gives -1.
    int type = (int8_t)(n->obj_kind & 0xFF);
    // Returning ends just this call, which has reached its rightmost leaf; its callers still walk
    // their own right children.
    if (type == OBJT_FIELD || type == OBJT_VIEW_FIELD || n->obj_id == 0) return;
    // An object the cache does not give is still registered; only one known to be a system object
    // is left out.
    if (auto *o = (ZMDBObj *)cache_get_obj(db, n->obj_id); o != nullptr && o->is_sys) return;
    reg_depend(db, type, n->owner_id, n->obj_id, type2, owner2, id2);
    return;
  }
}

void set_depend_text_if(const DependTextIf &f) {
  // A null member leaves its slot as it was, so the two can be installed by separate calls.
  if (f.reg_chk_constraint_depend) g_chk.store(f.reg_chk_constraint_depend, std::memory_order_release);
  if (f.reg_def_constraint_depend) g_def.store(f.reg_def_constraint_depend, std::memory_order_release);
}

void reg_chk_constraint_depend(int db, int table_id, const char *condition) {
  auto fn = g_chk.load(std::memory_order_acquire);
  if (fn == nullptr) zm_raise(ERROR, ERR_NO_SUPPORT);
  fn(db, table_id, condition);
}

void reg_def_constraint_depend(int db, int owner, int table_id, const char *expression) {
  // Tested before the slot, so a missing expression is no error even while nothing is installed.
  if (expression == nullptr) return;
  auto fn = g_def.load(std::memory_order_acquire);
  if (fn == nullptr) zm_raise(ERROR, ERR_NO_SUPPORT);
  fn(db, owner, table_id, expression);
}

void rebuild_tab_depends(int db, int owner, int table_id) {
  int32_t schema = (int32_t)get_obj_info(db, table_id).schema_id;
  // What the table depends on: the tables it refers to and its columns'
  // object types and domains stay; everything else is found again below.
  std::vector<int32_t> refs = dep_fkey_tables(db, "TABLE_ID", table_id, "REF_TABLE_ID");
  std::vector<int32_t> types = dep_column_types(db, table_id, schema);
  {
    // The block ends the scan before reg_depend adds rows to the table being read. Rows for
    // objects used by defaults and checks are removed here too, since the last two passes register
    // them again.
    auto cs = cata_scan(db, SYSTAB_DEPENDS, "OBJ_ID2", table_id, true);
    if (cs->begin())
      while (cs->next()) {
        int32_t id1 = get_field_i4(cs.get(), "OBJ_ID1");
        if (get_field_i4(cs.get(), "OBJ_TYPE1") == OBJT_DOMAIN) continue;
        if (!dep_has(refs, id1) && !dep_has(types, id1)) cs->remove();
      }
  }
  for (int32_t r : refs) reg_depend(db, OBJ_TYPE_TABLE, (int)get_obj_info(db, r).user_id, r, OBJ_TYPE_TABLE, owner, table_id);
  for (int32_t t : types) reg_depend(db, OBJT_UDT, (int)get_obj_info(db, t).user_id, t, OBJ_TYPE_TABLE, owner, table_id);

  // Tables that refer to this one: their rows on it follow their keys.
  std::vector<int32_t> referring = dep_fkey_tables(db, "REF_TABLE_ID", table_id, "TABLE_ID");
  {
    // The same from the other side, where this table is the one depended on. A table with a
    // foreign key to itself is in both `refs` and `referring`, so its row survives both scans.
    auto cs = cata_scan(db, SYSTAB_DEPENDS, "OBJ_ID1", table_id, true);
    if (cs->begin())
      while (cs->next())
        if (get_field_i4(cs.get(), "OBJ_TYPE2") == OBJ_TYPE_TABLE && !dep_has(referring, get_field_i4(cs.get(), "OBJ_ID2")))
          cs->remove();
  }
  for (int32_t f : referring) reg_depend(db, OBJ_TYPE_TABLE, owner, table_id, OBJ_TYPE_TABLE, (int)get_obj_info(db, f).user_id, f);

  {
    auto cs = cata_scan(db, dep_sys_pos("SYS_COLUMNS"), "TABLE_ID", table_id, true);
    if (cs->begin())
      while (cs->next()) {
        if (cata_test_null(cs.get(), "DEF_VAL")) continue;
        char *def = get_field_str(cs.get(), "DEF_VAL");
        // Frees the text at the end of each turn, also when the call below raises.
        struct Free {
          char *p;
          ~Free() { cata_free_text(p); }
        } own{def};
        if (def && *def) reg_def_constraint_depend(db, owner, table_id, def);
      }
  }
  {
    auto cs = cata_scan(db, dep_sys_pos("SYS_CONSTRAINTS"), "TABLE_ID", table_id, true);
    if (cs->begin())
      while (cs->next()) {
        if (!dep_is_check(cs.get()) || cata_test_null(cs.get(), "DEFINE")) continue;
        char *text = get_field_str(cs.get(), "DEFINE");
        struct Free {
          char *p;
          ~Free() { cata_free_text(p); }
        } own{text};
        reg_chk_constraint_depend(db, table_id, text);
      }
  }
}

DependTextIf depend_text_if_now() {
  DependTextIf s{};
  // The slots are loaded one after the other, so a concurrent set_depend_text_if may show in one
  // and not yet in the other.
  s.reg_chk_constraint_depend = g_chk.load(std::memory_order_acquire);
  s.reg_def_constraint_depend = g_def.load(std::memory_order_acquire);
  return s;
}
