// CREATE INDEX: the handler under the DDL frame and `create_index`, which
// registers, stores and builds an index of an open table: not partitioned,
// local to the table's partitions or with a GLOBAL partition scheme of its
// own (cre_idx_parti.h). The index kinds other than B-tree answer the
// error of the missing layer (245, or 235 from the builder) before
// anything stays behind.
#pragma once

#include "sql/nodes/nodes.h"

class NewStores;
struct Index;

// Checkpoints after the statement has committed.
void ddl_cre_index(IndexStmt *stmt);

// `internal`: made for CREATE or ALTER TABLE (no right check, no unique
// constraint row). The new stores go to `stores`, which drops them when
// the statement fails. On any error the index is taken out of the open
// table again and the error raised.
Index *create_index(IndexStmt *stmt, bool internal, NewStores &stores);

// The key text of the statement's key list, as KEYS stores it:
// "A","B" DESC.
char *idx_key2str(IndexStmt *stmt);
// 241 with the statement's index name when another index of the table has
// the same key text (ASCII case ignored).
void exists_index(int32_t db, int32_t table_id, IndexStmt *stmt, const char *keys);
