// The recycle bin and the change of a table's owner, two table-level
// catalog changes that keep the table's data and stores.
//
// A recycled table keeps its SYS_TABLES row under its recycle name (the
// Base64 text of that row's 16-byte ROWID, 24 characters) with VALID
// false, its columns, indexes, partitions, large-object rows, privileges,
// non-foreign-key constraints and stores; a SYS_RECYCLER row records its
// old name. Both run in the DDL statement's transaction.
#pragma once

#include <cstdint>
#include <string>

#include "catalog/core/cata_rec.h"

void recycle_table(int32_t db, const ObjInfo &oi);
// The recycle name of a SYS_TABLES row id.
std::string recycle_name(const void *rowid16);
// Gives the table `name` (possibly "schema.table") to `user` and that
// user's schema, which is made when missing. Needs the alter right (168);
// 158 unknown user, 280, 279 a name of 400 bytes or more or of three
// parts, 929 the schema already holds that name, 191 not a table. 1.
int chg_table_owner(int32_t db, const char *name, const char *user);
