// Column and constraint definitions of CREATE TABLE: the element list split
// into columns, constraints and key constraints, conflicting clauses
// refused, unnamed keys and checks named, deferrability applied, CHECK
// texts cooked, the row-length limit, and the SYS_COLUMNS and
// SYS_CONSTRAINTS rows. Everything runs in the caller's DDL transaction.
//
// Fields of the parse nodes given their use here (the grammar leaves them
// empty): ColumnSpec `x_bool` not-null, `x_node` the raw default;
// ConstraintDef `x_text1` the column of a column-level CHECK, `x_text2` the
// exceptions table, `x_bool1` NOVALIDATE, `x_bool2` CASCADE.
#pragma once

#include <cstdint>
#include <optional>

#include "sql/nodes/nodes.h"

struct Table;

// The PRIMARY KEY and UNIQUE constraints in order. On return the element
// list holds the columns only and `x_list` the constraints (foreign keys,
// checks and keys, in order of appearance).
List *process_table_elements(int32_t db, CreateTabStmt *stmt);
void transformConstraintAttrs(List *constraints);
void preprocess_constraint(ConstraintDef *c, List *props);
char *make_cooked_expr(ConstraintDef *c);
// True when the condition text compiles as a boolean condition, without
// sub-queries or parameters, over the new columns (a pseudo-table "~TMP"
// whose columns have the definitions' names, types and scale words).
// Only the CREATE TABLE form exists: `tab` must be null.
bool check_check_val(const Table *tab, List *columns, const char *text);
// `"A","B"` for a list of Ident nodes.
char *key_cols_text(List *keys);
// The SYS_COLUMNS rows of a new table, each default checked against its
// column first (check_default_expr); each identity column with its own
// sequence (serial_sequence).
void process_columns(int32_t db, int32_t owner, int32_t table_id, List *columns);
// An identity column's own system sequence, which the table depends on:
// from the seed (1 when absent), by the step (1 when absent or 0), in
// blocks of 100, up to max_val. Returns its id. first, when given, is the
// first value handed out (the seed stays the minimum).
int32_t serial_sequence(int32_t db, int32_t owner, int32_t table_id, const SerialOpt *opt, int64_t max_val,
                        std::optional<int64_t> first = std::nullopt);
// One SYS_CONSTRAINTS row per NOT NULL, DEFAULT, CHECK, PRIMARY KEY and
// UNIQUE constraint of the list; 333 for a name the table already has.
void register_constraints(int32_t db, int32_t table_id, List *constraints);
