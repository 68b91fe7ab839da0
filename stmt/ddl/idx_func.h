// Function key entries of B-tree and bitmap indexes, filled into the
// catalog's index door (catalog/table/idx_def.h IdxFuncIf) and the index
// row builder's evaluation door (storage/btree/idx_row.h IdxExprIf).
//
// An entry is analysed as the target of "SELECT <call> FROM <table>",
// where <call> is the element printed back as SQL ("F"("A",1)): the same
// text is stored in the KEYS column and compiled again when the table is
// opened. The entry's `eval` is a FuncKey record: the compiled form, the
// frame it needs and that text. Column references are read in the
// table's own character set, so a key computed from a record and one
// computed from the stored row are the same bytes.
//
// Errors (level 3): 1052 (the element is no function call), 1053 (an
// argument that is neither a column, a cast of a column nor a constant),
// 1054 (no column argument), 1055 (more than 8 columns), 237 (a result
// type without comparison); analysis errors pass on.
#pragma once

#include <cstdint>

struct Eval;
struct Table;

// While the texts of `tab` (CHECK conditions, function keys) are
// analysed: the thread works in the table's database, and the table's
// name finds this very record, without the table lock (the thread's
// opening list). A node's receiver of stage or notice calls starts in
// database 0, where the name finds nothing, or, while the record is
// being opened, opens it again without end; and a DDL statement of
// another node holds the lock while it waits for this node to load its
// new index.
class TabTextScope {
 public:
  explicit TabTextScope(Table *tab);
  ~TabTextScope();
  TabTextScope(const TabTextScope &) = delete;
  TabTextScope &operator=(const TabTextScope &) = delete;

 private:
  Table *tab_;
  int32_t saved_db_;
};

// Called once at start-up from fill_cons_expr_doors.
void fill_idx_func_doors();
// The compiled expression of a function key entry (its `eval`), computed
// over the stored row as the current row; null for a null entry.
Eval *func_key_expr(const void *eval);
