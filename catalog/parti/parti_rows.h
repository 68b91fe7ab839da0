// The catalog rows of partitions, written in the caller's (DDL)
// transaction:
//   reg_parti_row      SYS_PARTIS: PARTI_NO, PARTI_NAME, PARTI_VAL, the
//                      partition's store (GSTO_NOS) and ONLINE 1
//   reg_subparti_row   SYS_SUBPARTIS: one row per sub-partition number
//   reg_idx_parti_row  SYS_IDX_PARTIS: one partition of an index
//
// Partition numbers are positions: PARTI_NO of SYS_PARTIS, SYS_LOBS and
// SYS_IDX_PARTIS equals the partition's place in the ordered list, so a
// partition added or dropped renumbers the rows after it. The rows are
// those of `systab` whose `sel_col` is `id` (and, with col >= 0, whose
// COL_NO is col: one large-object column's rows):
//   shift_parti_rows   PARTI_NO >= from get PARTI_NO + 1
//   cut_parti_rows     the PARTI_NO == no rows are deleted, greater ones
//                      get PARTI_NO - 1
//   set_tab_parti_num  PARTI_NUM of the table's SYS_TABLES row (191 when
//                      there is none)
//   set_idx_parti_num  PARTI_NUM of the index's SYS_INDEXES row
#pragma once

#include <cstdint>

void reg_parti_row(int32_t db, int32_t table_id, int32_t no, const char *name, const char *val, uint32_t gsto);
void reg_subparti_row(int32_t db, int32_t table_id, int32_t no, const char *name, const char *val);
void reg_idx_parti_row(int32_t db, int32_t index_id, int32_t no, const char *name, const char *val, uint32_t gsto);

void shift_parti_rows(int32_t db, const char *systab, const char *sel_col, int32_t id, int32_t col, int32_t from);
void cut_parti_rows(int32_t db, const char *systab, const char *sel_col, int32_t id, int32_t col, int32_t no);
void set_tab_parti_num(int32_t db, int32_t table_id, int32_t n);
void set_idx_parti_num(int32_t db, int32_t table_id, int32_t index_id, int32_t n);
