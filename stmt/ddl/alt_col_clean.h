// The catalog clean-up of ALTER TABLE's dropped and retyped columns: the
// indexes that hold such a column are dropped (with their key
// constraints), not rebuilt; the dropped columns' rows go and the later
// columns are renumbered contiguously (SYS_COLUMNS, SYS_LOBS and the label
// column number of SYS_TABLES), their large-object stores returned for the
// delayed drop once the rows are copied.
//
// A CHECK or foreign key of the table whose text names such a column, and
// any foreign key of another table onto it, is refused (245) before
// anything is written: its row would have to be rewritten or dropped.
#pragma once

#include <cstdint>
#include <vector>

struct Table;

void refuse_col_constraints(Table *tab, const std::vector<int32_t> &cols);
// Every index of `tab` whose keys hold one of `cols`; `tab`'s list loses
// them.
void drop_col_indexes(Table *tab, const std::vector<int32_t> &cols);
// `dropped` ascending; the dropped columns' large-object stores.
std::vector<uint32_t> drop_invalid_columns(int32_t db, int32_t table_id, const std::vector<int32_t> &dropped);
