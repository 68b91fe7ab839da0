// `load_table_partis`: the partition fields of an opening table from its
// catalog rows, called by the table opening (the `load_partis` door of
// catalog/table/tab_open_if.h) once parti_type, parti_num, the
// sub-partition kind and count and both key column lists are known.
//
//   gsto_nos        parti_num x subparti_num store numbers (SYS_PARTIS
//                   GSTO_NOS: the integer, or with sub-partitions the
//                   binary of subparti_num u32 numbers), each loaded into
//                   the store cache
//   parti_names     PARTI_NAME by PARTI_NO
//   parti_vals      bound Keys from PARTI_VAL (not for hash)
//   parti_online    bit n set when ONLINE
//   subparti_names, subparti_vals   from SYS_SUBPARTIS, when sub-partitioned
//
// Arrays are zero-filled in the table's memory context; rows are placed by
// their stored numbers, and a number no row supplies stays empty. A row
// whose number lies outside the table's count is refused with error 14
// (the catalog disagrees with SYS_TABLES) rather than written past the
// arrays. Errors of the bound evaluation fail the open.
#pragma once

struct Table;

void load_table_partis(Table *tab);
