// The default of a column left out of a stored row (cons_check.h).
#include <atomic>
#include <cstdint>

#include "base/err.h"
#include "catalog/auth/label_policy.h"
#include "catalog/cons/cons_check.h"
#include "catalog/cons/cons_expr_if.h"
#include "catalog/seq/seq.h"
#include "catalog/table/table.h"
#include "runtime/sys_state.h"
#include "storage/sto_thd.h"
#include "storage/trans_ctl.h"
#include "storage/heap/row_image.h"
#include "types/ttype.h"

namespace {
// A serial value beyond the column's INTEGER range.
constexpr int ERR_SERIAL_RANGE = 73;
}  // namespace

void get_default_val(Table *tab, Record *rec, int col) {
  const FieldInfo &f = tab->fields[col];
  ZMVar *c = &rec->vals[col];
  if (f.deleted) {
    c->cap |= CF_CHANGED;
    return;
  }
  if (f.xls_pid != 0) {
    var_release(c);
    var_set_scalar<int64_t>(c, (int64_t)session_label());
    c->cap |= CF_CHANGED;
    return;
  }
  if (f.def_val != nullptr) {
    cons_expr_if().compute_default(f.def_val, c);
    c->cap |= CF_CHANGED;
    return;
  }
  if (f.ts_kind != 'n' && f.ts_kind != 0) {
    var_set_scalar<int64_t>(c, sys_time_us.load(std::memory_order_relaxed));
    c->cap |= CF_CHANGED;
    return;
  }
  if (f.is_serial) {
    // No sequence opened with the table is no value to store.
    if (f.serial == nullptr) zm_raise(ERROR, ERR_NO_SUPPORT);
    int64_t v = get_next_seq_val(f.serial);
    // Cut to 4 bytes it would repeat earlier values (a temporary table's
    // counter has no bound).
    if (f.type_id != TID_I8 && (v < INT32_MIN || v > INT32_MAX)) zm_raise(ERROR, ERR_SERIAL_RANGE);
    var_release(c);
    *c = ZMVar{};
    if (f.type_id == TID_I8)
      var_set_scalar<int64_t>(c, v);
    else
      var_set_scalar<int32_t>(c, (int32_t)v);
    c->cap |= CF_CHANGED;
    return;
  }
  if (f.type_id == TID_ROWVER) {
    TransCtl *tr = sto_thd(curr_thd)->curr_trans;
    if (tr == nullptr) zm_raise(ERROR, ERR_NO_SUPPORT);
    var_set_scalar<int64_t>(c, (int64_t)tr->tid);
    c->cap |= CF_CHANGED;
    return;
  }
  // Left for the row layer's NOT NULL refusal.
  if (f.not_null) return;
  var_release(c);
  *c = ZMVar{};
  c->cap |= CF_CHANGED;
}
