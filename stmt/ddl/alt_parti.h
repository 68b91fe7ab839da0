// ALTER TABLE's partition changes, run by `ddl_alter_table` inside its
// DDL frame and locks: ADD PARTITION, DROP PARTITION and TRUNCATE
// PARTITION of a range or list table. PARTI_NO of SYS_PARTIS, SYS_LOBS and
// SYS_IDX_PARTIS stays the partition's position, so the rows after an
// added or dropped partition are renumbered.
//
//   ddl_add_table_parti    a range table appends; a list table places the
//                          partition before the first greater key. New
//                          stores are made through `stores` (registered
//                          for undo, dropped when the statement fails).
//                          No row moves: no stored row can belong to the
//                          new partition (a key above every range bound or
//                          an unlisted value was refused on insert, and a
//                          MAXVALUES / OTHERVALUES partition refuses the
//                          addition with 393).
//   ddl_drop_table_parti   the partition's rows and catalog rows go; its
//                          stores are dropped after the commit.
//   ddl_trunc_table_parti  the partition's stores are emptied at once.
//
// The table's global indexes point into the partition: DROP and TRUNCATE
// mark them not valid, or with REBUILD GLOBAL INDEX build them again
// (each rebuild commits the statement's work so far first) and take a
// checkpoint. TRUNCATE commits the not-valid marks before it empties
// anything, so a crash in between leaves no valid index naming rows that
// are gone.
//
// Errors: 191, 402, 403; 365 DROP or TRUNCATE of a table that another
// table's enabled foreign key refers to; 245 DROP of a hash partition (and sub-partitioned
// tables, whose stores SYS_PARTIS cannot list); 399 no such partition;
// 1158 DROP of the only partition; 1201 DROP of a declared partition of an
// interval table; ADD: 394 bound kind, 462 name taken, 395 value count,
// 396 / 465 a value, 393 the bound is already covered.
#pragma once

#include "sql/nodes/nodes.h"

class NewStores;

void ddl_add_table_parti(AlterTableStmt *stmt, NewStores &stores);
void ddl_drop_table_parti(AlterTableStmt *stmt);
void ddl_trunc_table_parti(AlterTableStmt *stmt);
