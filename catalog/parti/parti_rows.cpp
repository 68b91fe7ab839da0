// reg_parti_row, reg_subparti_row, reg_idx_parti_row and the renumbering
// of partition rows (parti_rows.h).
#include "catalog/parti/parti_rows.h"

#include "catalog/cursor/cata_field.h"
#include "catalog/cursor/row_op_if.h"
#include "catalog/table/cata_row_int.h"

namespace {

// A partition table's own column names.
struct PartiRowTab {
  // id_col names the column holding the owner's id, which is the index and not the table for
  // SYS_IDX_PARTIS. DB_ID is not listed because the three tables share that column name.
  const char *systab, *id_col, *no_col, *name_col, *val_col;
};
constexpr PartiRowTab PARTIS_TAB{"SYS_PARTIS", "TABLE_ID", "PARTI_NO", "PARTI_NAME", "PARTI_VAL"};
constexpr PartiRowTab SUBPARTIS_TAB{"SYS_SUBPARTIS", "TABLE_ID", "SUBPARTI_NO", "SUBPARTI_NAME", "SUBPARTI_VAL"};
constexpr PartiRowTab IDX_PARTIS_TAB{"SYS_IDX_PARTIS", "INDEX_ID", "PARTI_NO", "PARTI_NAME", "PARTI_VAL"};

// Inserts a partition row; GSTO_NOS where `gsto` is given, ONLINE set
// where `online`.
void insert_parti_row(const PartiRowTab &pt, int32_t db, int32_t id, int32_t no, const char *name, const char *val,
                      const uint32_t *gsto, bool online) {
  Table *t = tab_rows::sys_tab(pt.systab);
  tab_rows::RowRec r(t);
  set_field_i4(&r.rec, t, "DB_ID", db);
  set_field_i4(&r.rec, t, pt.id_col, id);
  set_field_i4(&r.rec, t, pt.no_col, no);
  set_field_str(&r.rec, t, pt.name_col, name);
  set_field_str(&r.rec, t, pt.val_col, val);
  // The pointer tells "no store column to set" (null) from a store number of 0. The cast keeps the
  // 32 bits, so a number above 2147483647 is passed on as a negative value and has to be cast back
  // when read.
  if (gsto) set_field_i4(&r.rec, t, "GSTO_NOS", (int32_t)*gsto);
  if (online) set_field_bool(&r.rec, t, "ONLINE", 1);
  ROWID rid{};
  insert_table_row(t, &r.rec, &rid, 0);
}

}  // namespace

void reg_parti_row(int32_t db, int32_t table_id, int32_t no, const char *name, const char *val, uint32_t gsto) {
  insert_parti_row(PARTIS_TAB, db, table_id, no, name, val, &gsto, true);
}

void reg_subparti_row(int32_t db, int32_t table_id, int32_t no, const char *name, const char *val) {
  insert_parti_row(SUBPARTIS_TAB, db, table_id, no, name, val, nullptr, false);
}

void reg_idx_parti_row(int32_t db, int32_t index_id, int32_t no, const char *name, const char *val, uint32_t gsto) {
  insert_parti_row(IDX_PARTIS_TAB, db, index_id, no, name, val, &gsto, false);
}

namespace {

// Every selected row's PARTI_NO through `step`: the new number, or -1 to
// delete the row. PARTI_NO is in no key of these tables, so the cursor
// does not meet a changed row again.
template <class Step>
void renumber_parti_rows(int32_t db, const char *systab, const char *sel_col, int32_t id, int32_t col, Step step) {
  auto cs = tab_rows::scan(db, systab, sel_col, id, true);
  ZMVar ck = int_key(col);
  // A negative col adds no key, so the rows are then selected by sel_col alone.
  if (col >= 0) cs->add_key("COL_NO", &ck);
  // Finding no rows is not an error: the function returns without telling the caller.
  if (!cs->begin()) return;
  while (cs->next()) {
    int32_t no = get_field_i4(cs.get(), "PARTI_NO");
    int32_t to = step(no);
    // Rows whose number stays the same are not written. This test comes before the delete test, so
    // a row is deleted only when step turns its number into a negative one.
    if (to == no) continue;
    if (to < 0) {
      cs->remove();
      continue;
    }
    // Each changed row gets its own record, with PARTI_NO as the only column set.
    tab_rows::RowRec r(cs->table());
    set_field_i4(&r.rec, cs->table(), "PARTI_NO", to);
    cs->update(&r.rec);
  }
}

}  // namespace

// With from = 2 the numbers 0, 1, 2, 3 become 0, 1, 3, 4, which leaves 2 free. Call it before the
// new partition's row is inserted, or that row is shifted as well.
void shift_parti_rows(int32_t db, const char *systab, const char *sel_col, int32_t id, int32_t col, int32_t from) {
  renumber_parti_rows(db, systab, sel_col, id, col, [from](int32_t no) { return no >= from ? no + 1 : no; });
}

// With no = 1 the row numbered 1 is deleted and 0, 2, 3 become 0, 1, 2. A number above a
// non-negative no is still at least 0 after the subtraction, so -1 cannot be mistaken for a
// surviving row.
void cut_parti_rows(int32_t db, const char *systab, const char *sel_col, int32_t id, int32_t col, int32_t no) {
  renumber_parti_rows(db, systab, sel_col, id, col, [no](int32_t n) { return n == no ? -1 : (n > no ? n - 1 : n); });
}

// n is the complete new count, not a difference, and nothing here compares it with the partition
// rows.
void set_tab_parti_num(int32_t db, int32_t table_id, int32_t n) {
  auto cs = tab_rows::scan(db, "SYS_TABLES", "TABLE_ID", table_id, true);
  if (!cs->begin() || !cs->next()) zm_raise(ERROR, ERR_TAB_NO_EXIST, "");
  tab_rows::RowRec r(cs->table());
  set_field_i4(&r.rec, cs->table(), "PARTI_NUM", n);
  cs->update(&r.rec);
}

void set_idx_parti_num(int32_t db, int32_t table_id, int32_t index_id, int32_t n) {
  auto cs = tab_rows::scan(db, "SYS_INDEXES", "TABLE_ID", table_id, true);
  ZMVar ik = int_key(index_id);
  cs->add_key("INDEX_ID", &ik);
  // A missing index row is passed over silently, whereas set_tab_parti_num raises for a missing
  // table row.
  if (!cs->begin() || !cs->next()) return;
  tab_rows::RowRec r(cs->table());
  set_field_i4(&r.rec, cs->table(), "PARTI_NUM", n);
  cs->update(&r.rec);
}
