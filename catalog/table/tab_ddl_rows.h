// The table DDL doors (tab_ddl_if.h) that the catalog itself can answer:
// the transaction's hold on a table, the catalog rows of a dropped table's
// constraints, dependencies, privileges, audit definitions, triggers and
// object entry. What needs a layer that is not built (invalidating
// dependants, synonyms) answers 245 only when there is something for that
// layer to do, so a table nothing refers to can be dropped while a table
// that is referred to is never dropped half-way.
//
// Rows change in the caller's transaction through the table row
// operations; no lock of its own.
#pragma once

#include <cstdint>
#include <vector>

struct Table;
struct Index;

// Fills those members of the table DDL door the catalog rows answer,
// keeping the others as set. The constraint rows, the dependencies and the
// synonyms are answered by their own layers (remove_constraints of
// catalog/cons, remove_depend, remove_depended and invalidate_depend_objs
// of catalog/depend, drop_synonym_of of catalog/syn), which have landed:
// the row-only forms below are not installed.
void install_tab_ddl_rows();

// The members themselves (also for tests).
bool tab_using_table(int32_t db, int32_t table_id);
void tab_remove_constraints(int32_t db, int32_t table_id);
// Deletes the table's own foreign-key rows; the ids of the tables they
// referred to, each once (their records keep a descriptor of this key).
std::vector<int32_t> tab_remove_fk_rows(int32_t db, int32_t table_id);
// A unique or primary index of a table that another table's foreign key
// refers to (the key columns are not compared: any such key counts).
bool tab_have_fk_depend(Table *tab, Index *idx);
void tab_remove_depend(int32_t db, int32_t obj_id);
void tab_remove_depended(int32_t db, int32_t obj_id);
void tab_invalidate_depend_objs(int32_t db, int32_t obj_id, int obj_type, int timeout);
void tab_delete_obj_info(int32_t db, int32_t obj_id);
void tab_drop_synonym_of(int32_t db, int32_t schema_id, const char *name);
void tab_delete_trig_defines(int32_t db, int32_t table_id);
void tab_remove_acls(int32_t db, int32_t obj_id, int obj_type);
