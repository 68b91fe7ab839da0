// CREATE, ALTER and DROP DOMAIN: a named base type with an optional NOT
// NULL rule, default and check, kept as one SYS_DOMAINS row and a
// SYS_OBJECTS row of type 29. A global domain's name is unique in the
// database, a local one's in its schema and among the global ones.
// Default and check are stored as SQL printed back from their trees.
//
// Errors (level 3): 279 / 280 names; 168 rights; 364 the name is taken
// (also by ALTER ... OWNER TO in the new owner's schema); 70 unknown base
// type; 921 a repeated rule; 1014 NULL with NOT NULL; 1015 a default that
// does not cast to the type, or DROP DEFAULT without one; 1016 a check
// that is no condition on VALUE; 1017 SET DEFAULT over a default; 1021
// no check of that name; 1022 DROP of a used domain without CASCADE; 1023
// no such domain; 158 unknown new owner.
#pragma once

#include <cstdint>

#include "sql/nodes/nodes.h"

struct TType;

void ddl_create_domain(CreateDomainStmt *stmt);
void ddl_alter_domain(AlterDomainStmt *stmt);
void ddl_drop_domain(DropDomainStmt *stmt);

// A column whose type names a domain of the database (no built-in type
// has that name): the type becomes the domain's base type (the Typenam
// keeps the domain's name in x_text); the domain's NOT NULL applies
// unless the column says NULL or NOT NULL (seen_null), its default unless
// the column has one. *check gets the domain's check as a new CHECK on
// the column (VALUE read as the column's name), or null. False, nothing
// changed, when the type names no domain.
bool apply_column_domain(int32_t db, ColumnSpec *col, bool seen_null, ConstraintDef **check);
// A new table's dependencies on the domains of its columns (DROP DOMAIN
// refuses them with 1022, CASCADE invalidates the table).
void reg_column_domains(int32_t db, int32_t owner, int32_t table_id, List *columns);

// True when expr analyses without a query and casts to the type; an
// error of level 3 or below is caught and answers false.
bool check_domain_def_val(TType *type, int32_t scale, Node *expr);
// True when cond, over one column "VALUE" of the domain's type in a
// relation "DOMAIN_TMP_TABLE", analyses to a BOOLEAN; errors as above.
bool check_domain_chk_cons(int32_t db, Node *type_name, Node *cond);
