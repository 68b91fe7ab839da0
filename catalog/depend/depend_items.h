// Dependencies found from what an object uses. A view, trigger or stored
// program names the objects it needs in its access tree (kinds 57 AND and
// 58 OR with two children; every other node a leaf naming one object);
// each named object becomes a SYS_DEPENDS row with the new object as
// dependant. A table's foreign keys give table-on-table rows, and its
// check conditions and column defaults the objects they call.
//
// Check conditions and defaults are read by the query analyser, which
// sits above the catalog: its calls come through DependTextIf (filled at
// start-up). Unfilled, a table with a default or a check makes the
// rebuild raise 245 rather than leave their dependencies out.
#pragma once

#include <cstdint>

// One node of an access tree, laid out as the planner's (op, children,
// then the leaf's object, schema, owner and kind in the low byte).
struct DependNode {
  int32_t op;
  const DependNode *left;
  const DependNode *right;
  int32_t obj_id;
  int32_t schema_id;
  int32_t owner_id;
  int32_t obj_kind;
};
inline constexpr int DEPEND_AND = 57, DEPEND_OR = 58;

void reg_proc_depend_items(int db, const DependNode *tree, int type2, int owner2, int id2);

// Filled by: stmt/ddl/cons_depend.cpp `fill_cons_depend_doors` (every slot).
struct DependTextIf {
  void (*reg_chk_constraint_depend)(int db, int table_id, const char *condition);
  void (*reg_def_constraint_depend)(int db, int owner, int table_id, const char *expression);
};
void set_depend_text_if(const DependTextIf &f);
// The installed table (the start-up check of the doors).
DependTextIf depend_text_if_now();
void reg_chk_constraint_depend(int db, int table_id, const char *condition);
void reg_def_constraint_depend(int db, int owner, int table_id, const char *expression);

// The table's SYS_DEPENDS rows made again from its foreign keys (both
// ways), the object types of its columns, its defaults and its checks;
// its rows on domains (column types too) stay.
// Rows of other dependants on the table (views, programs, triggers,
// indexes) stay.
void rebuild_tab_depends(int db, int owner, int table_id);
