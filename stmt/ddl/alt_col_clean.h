// The catalog clean-up of ALTER TABLE's dropped and retyped columns: the
// indexes that hold such a column are dropped (with their key
// constraints), not rebuilt; the CHECKs that read such a column and the
// foreign keys on it, from either side, are dropped too; the dropped
// columns' rows go and the later columns are renumbered contiguously
// (SYS_COLUMNS, SYS_LOBS and the label column number of SYS_TABLES),
// their large-object stores returned for the delayed drop once the rows
// are copied.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Table;
struct Eval;

// A descriptor `remove_invalid_cons` took out of the table's list.
struct PrunedCons {
  int32_t kind;
  std::string name;
};

// Every index of `tab` whose keys hold one of `cols`; `tab`'s list loses
// them.
void drop_col_indexes(Table *tab, const std::vector<int32_t> &cols);
// The CHECKs reading column `col` and the foreign keys holding it (own or
// referencing) leave `tab`'s list. Other tables' cached halves of those
// keys are left to drop_invalid_constraints, which forgets them once the
// change commits: a rolled-back ALTER keeps them enforced.
void remove_invalid_cons(Table *tab, int32_t col, std::vector<PrunedCons> &pruned);
// traver_check_eval's callback: 1 at a reference to column *(int32_t *)ctx1.
int8_t chek_ref_field(Eval *node, void *ctx1, void *ctx2);
// The SYS_CONSTRAINTS rows of what is gone: the pruned CHECKs, the foreign
// keys on `changed` from both sides, the NOT NULL rows of `dropped`, the
// key rows on `changed` that no index serves. Other tables' cached
// descriptors of the dropped foreign keys go at commit (here and, by
// notice, on the other nodes).
void drop_invalid_constraints(Table *tab, const std::vector<int32_t> &dropped, const std::vector<int32_t> &changed,
                              const std::vector<PrunedCons> &pruned);
// `dropped` ascending; the dropped columns' large-object stores.
std::vector<uint32_t> drop_invalid_columns(int32_t db, int32_t table_id, const std::vector<int32_t> &dropped);
