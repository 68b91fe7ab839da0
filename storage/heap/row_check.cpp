// Value checks of a row entering a table (row_check.h).
#include "storage/heap/row_check.h"

#include <cstring>
#include <vector>

#include "base/err.h"
#include "base/setup.h"
#include "base/thd.h"
#include "text/charset.h"
#include "types/decimal.h"
#include "types/zm_var.h"

namespace {

// Checks and rewrites the cells of a record before it is stored. check_insert_record goes through
// the columns and sends each cell to the label, NUMERIC or CHAR check or to the NULL test;
// check_update_label applies only the label rule of an update. Both stop at the shorter of record
// and table. A failed check raises an error, by which time earlier cells may already have been
// rewritten.
constexpr int32_t TYPE_NUMERIC = 7;
constexpr int32_t TYPE_CHAR = 30;
constexpr int ERR_DATA_LEN_NO = 1212;
constexpr int ERR_STR_LEN_NO = 1213;
constexpr int ERR_NULL_VAL_NO = 134;
constexpr int ERR_LABEL_LOW_NO = 369;
constexpr int ERR_UPDATE_SSO_NO = 311;

// Changes only the length bits and leaves the flags and the bytes in place, so it suits cutting a
// value short, not lengthening it.
void set_len(ZMVar *v, uint32_t len) { v->len = (v->len & ~VAR_LEN_MASK) | len; }

void check_numeric_col(ZMVar *v, const RowColDef &c, int i) {
  const char *p = var_ptr(v);
  int len = (int)var_len(v);
  int val_scale = len > 0 ? (uint8_t)p[0] & DEC_SCALE_MASK : 0;
  if (c.scale != DEC_UNCONSTRAINED && val_scale != (c.scale & 0xFF)) {
    Decimal d;
    if (numeric_adj_scale(p, len, c.scale, &d) != DEC_OK) zm_raise(ERROR, ERR_DATA_LEN_NO, i, c.name ? c.name : "");
    SetData(v, &d, DEC_LEN);
    // SetData may have moved the value, so the check below has to look at the cell's bytes again.
    p = var_ptr(v);
    len = (int)var_len(v);
  }
  if (check_numeric(p, len, c.scale) == 2) zm_raise(ERROR, ERR_DATA_LEN_NO, i, c.name ? c.name : "");
}

void check_char_col(ZMVar *v, const RowColDef &c, int i) {
  char *p = var_ptr(v);
  int len = (int)var_len(v);
  while (len > 0 && (p[len - 1] == ' ' || p[len - 1] == '\0')) p[--len] = '\0';
  const int declared = c.scale;
  if (declared > 0 && len > declared) {
    const CharSet *cs = curr_thd ? curr_thd->db_cs : nullptr;
    // keep is a byte length, while declared is counted in the database character set; without a
    // session character set, declared itself is taken as bytes.
    int keep = cs ? strnlen(cs, p, len, declared) : declared;
    if (len > keep) {
      memset(p + keep, 0, (size_t)(len - keep));
      len = keep;
      if (str_trunc_warning.load(std::memory_order_relaxed))
        zm_raise(NOTICE, ERR_STR_LEN_NO, i, c.name ? c.name : "");
      else
        zm_raise(ERROR, ERR_STR_LEN_NO, i, c.name ? c.name : "");
    }
  }
  if (c.varying) {
    if (len > ROW_MAX_LEN) zm_raise(ERROR, ERR_STR_LEN_NO, i, c.name ? c.name : "");
    set_len(v, (uint32_t)len);
    return;
  }
  if (c.preset_len > 0 && len < c.preset_len) {
    // The padded value is put together in a separate zeroed buffer, since the cell's own may be
    // shorter than preset_len.
    std::vector<char> pad((size_t)c.preset_len, '\0');
    memcpy(pad.data(), p, (size_t)len);
    SetData(v, pad.data(), (uint32_t)c.preset_len);
    return;
  }
  set_len(v, (uint32_t)(c.preset_len > 0 ? c.preset_len : len));
}

void set_label_cell(ZMVar *v, uint64_t label) {
  var_release(v);
  var_set_scalar<int64_t>(v, (int64_t)label);
  v->cap |= CF_CHANGED;
}

void check_label_col(ZMVar *v, uint64_t sess) {
  uint64_t row;
  if (!cell_label(v, &row)) {
    set_label_cell(v, sess);
    return;
  }
  if (!label_dominates(row, sess)) zm_raise(ERROR, ERR_LABEL_LOW_NO);
}

}  // namespace

std::atomic<int> g_update_policy{0};

bool cell_label(const ZMVar *v, uint64_t *label) {
  if (var_is_null(v)) return false;
  int64_t x = 0;
  uint32_t len = var_len(v);
  // A value shorter than 8 bytes leaves the rest of x zero; a longer one is cut to 8.
  memcpy(&x, var_ptr(v), len < sizeof x ? len : sizeof x);
  *label = (uint64_t)x;
  return true;
}

void check_update_label(const RowTabDef *tab, Record *rec, const Record *old, int mode) {
  if (mode < 1 || mode > 4) return;
  const uint64_t u = tab->sess_label;
  int n = rec->col_num < tab->col_num ? rec->col_num : tab->col_num;
  for (int i = 0; i < n; ++i) {
    if (!tab->cols[i].is_label) continue;
    ZMVar *v = &rec->vals[i];
    const ZMVar *h = v;
    // A NULL that is marked changed is judged as it stands and refused; only an unassigned cell
    // falls back to the stored row's label.
    if (var_is_null(v) && !(v->cap & CF_CHANGED) && old != nullptr && i < old->col_num) h = &old->vals[i];
    uint64_t label;
    bool ok = false;
    if (cell_label(h, &label)) {
      switch (mode) {
        case 1: ok = label == u; break;
        case 2: ok = label_dominates(label, u); break;
        // Modes 3 and 4 both land here. With u at level 3 and categories 0b11, a label of level 2
        // with 0b01 passes, though mode 2 would refuse it.
        default: ok = label_dominates(u, label); break;
      }
    }
    if (!ok) zm_raise(ERROR, ERR_UPDATE_SSO_NO);
    if (mode == 3) set_label_cell(v, u);
  }
}

void check_insert_record(const RowTabDef *tab, Record *rec) {
  int n = rec->col_num < tab->col_num ? rec->col_num : tab->col_num;
  for (int i = 0; i < n; ++i) {
    const RowColDef &c = tab->cols[i];
    ZMVar *v = &rec->vals[i];
    if (c.is_label) {
      check_label_col(v, tab->sess_label);
      continue;
    }
    if (!var_is_null(v)) {
      if (c.type_id == TYPE_NUMERIC)
        check_numeric_col(v, c, i);
      else if (c.type_id == TYPE_CHAR)
        check_char_col(v, c, i);
      continue;
    }
    if (!tab->row_transfer && (c.not_null || c.is_serial) && !c.deleted)
      zm_raise(ERROR, ERR_NULL_VAL_NO, c.name ? c.name : "");
  }
}
