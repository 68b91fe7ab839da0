// The catalog rows of a new partitioned table's partitions, written in the
// caller's (DDL) transaction:
//   reg_parti_row      SYS_PARTIS: PARTI_NO, PARTI_NAME, PARTI_VAL, the
//                      partition's store (GSTO_NOS) and ONLINE 1
//   reg_subparti_row   SYS_SUBPARTIS: one row per sub-partition number
#pragma once

#include <cstdint>

void reg_parti_row(int32_t db, int32_t table_id, int32_t no, const char *name, const char *val, uint32_t gsto);
void reg_subparti_row(int32_t db, int32_t table_id, int32_t no, const char *name, const char *val);
