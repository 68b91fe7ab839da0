// CREATE TABLE: the handler under the DDL frame and the key indexes of a
// new table. Built so far: ordinary, local temporary and global temporary
// tables without partitions or large-object columns; foreign keys. What
// needs layers not reachable yet (partitions, LOB stores, identity
// sequences, external tables) answers 245.
#pragma once

#include <cstdint>

#include "sql/nodes/nodes.h"

void ddl_create_table(CreateTabStmt *stmt);
// The same; false when IF NOT EXISTS found the name taken and nothing was
// made.
bool ddl_create_table_made(CreateTabStmt *stmt);
// One unique B-tree IndexStmt per PRIMARY KEY and UNIQUE constraint, the
// primary key first; a second primary key raises 143. IndexStmt fields
// given their use: `params` the key IndexElems, `x_bool1` primary,
// `x_bool2` NOLOGGING.
List *make_index_list(int32_t db, CreateTabStmt *stmt, List *keys);
