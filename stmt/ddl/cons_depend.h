// What a table's check conditions and column defaults use, registered as
// the table's dependencies: the texts are analysed here (the catalog's
// rebuild calls in through DependTextIf) and every object named in their
// access trees becomes a SYS_DEPENDS row with the table as dependant.
#pragma once

#include <cstdint>

struct List;

// The CHECK constraints of a table being created (ConstraintDef nodes of
// the statement's constraint list; other elements are skipped).
void reg_constraint_depend(int32_t db, int32_t table_id, List *constraints);

// Points the catalog's dependency door at the two analyses; called from
// fill_cons_expr_doors at start-up.
void fill_cons_depend_doors();
