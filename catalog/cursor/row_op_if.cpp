/*
 * Forwards row inserts, updates and deletes through three function pointers that are installed at
 * run time. Each slot is set with a release store and read with an acquire load, so a thread that
 * sees a pointer also sees what was written before it was installed.
 */
#include "catalog/cursor/row_op_if.h"

#include <atomic>

#include "base/err.h"

namespace {

std::atomic<decltype(TabRowOpIf::insert_row)> g_insert{nullptr};
std::atomic<decltype(TabRowOpIf::update_row)> g_update{nullptr};
std::atomic<decltype(TabRowOpIf::delete_row)> g_delete{nullptr};

}  // namespace

void set_tab_row_op_if(const TabRowOpIf &rif) {
  // A null member is skipped, so a caller may install one operation alone; emptying a slot takes
  // reset_tab_row_op_if.
  if (rif.insert_row) g_insert.store(rif.insert_row, std::memory_order_release);
  if (rif.update_row) g_update.store(rif.update_row, std::memory_order_release);
  if (rif.delete_row) g_delete.store(rif.delete_row, std::memory_order_release);
}

void reset_tab_row_op_if() {
  g_insert.store(nullptr, std::memory_order_release);
  g_update.store(nullptr, std::memory_order_release);
  g_delete.store(nullptr, std::memory_order_release);
}

void insert_table_row(Table *tab, Record *rec, ROWID *rowid, int flags) {
  // The slot is loaded once, so the pointer tested is the pointer called even if a reset runs in
  // between.
  auto f = g_insert.load(std::memory_order_acquire);
  if (!f) zm_raise(ERROR, ERR_NO_SUPPORT);
  f(tab, rec, rowid, flags);
}

void update_table_row(Table *tab, ROWID *rowid, Record *before, Record *rec, bool check, int flags) {
  auto f = g_update.load(std::memory_order_acquire);
  if (!f) zm_raise(ERROR, ERR_NO_SUPPORT);
  f(tab, rowid, before, rec, check, flags);
}

void delete_table_row(Table *tab, ROWID *rowid, Record *before, int flags) {
  auto f = g_delete.load(std::memory_order_acquire);
  if (!f) zm_raise(ERROR, ERR_NO_SUPPORT);
  f(tab, rowid, before, flags);
}

TabRowOpIf tab_row_op_if_now() {
  TabRowOpIf s{};
  s.insert_row = g_insert.load(std::memory_order_acquire);
  s.update_row = g_update.load(std::memory_order_acquire);
  s.delete_row = g_delete.load(std::memory_order_acquire);
  return s;
}
