#include "stmt/ddl/alt_col_clean.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "base/err.h"
#include "catalog/cursor/cata_field.h"
#include "catalog/table/cata_row_int.h"
#include "catalog/table/tab_drop.h"
#include "catalog/table/table.h"

using namespace tab_rows;

namespace {

bool holds(const Index *x, const std::vector<int32_t> &cols) {
  for (int32_t k = 0; k < x->key_num; ++k) {
    int32_t c = x->keys != nullptr && x->keys[k].expr != nullptr ? -1 : x->key_cols[k];
    if (std::find(cols.begin(), cols.end(), c) != cols.end()) return true;
    // A function entry: the columns its arguments read.
    if (x->keys != nullptr && x->keys[k].expr != nullptr)
      for (int r = 0; r < x->keys[k].ref_num; ++r)
        if (std::find(cols.begin(), cols.end(), (int32_t)x->keys[k].ref_fields[r]) != cols.end()) return true;
  }
  return false;
}

// Whether the text names the column (case-insensitive): a false match only
// refuses a statement that could have run.
bool mentions(const char *text, const char *name) {
  if (text == nullptr || name == nullptr || *name == 0) return false;
  size_t n = strlen(name);
  for (const char *p = text; *p; ++p)
    if (strncasecmp(p, name, n) == 0) return true;
  return false;
}

}  // namespace

void refuse_col_constraints(Table *tab, const std::vector<int32_t> &cols) {
  if (cols.empty()) return;
  {
    auto cs = scan(tab->db_id, "SYS_CONSTRAINTS", "TABLE_ID", tab->obj_id, false);
    if (cs->begin())
      while (cs->next()) {
        char kind = get_field_char(cs.get(), "CONS_TYPE");
        if (kind != 'C' && kind != 'F') continue;
        FieldText def(get_field_str(cs.get(), "DEFINE"));
        for (int32_t c : cols)
          if (mentions(def.c_str(), tab->fields[c].name)) zm_raise(ERROR, ERR_NO_SUPPORT);
      }
  }
  auto rs = scan(tab->db_id, "SYS_CONSTRAINTS", "REF_TABLE_ID", tab->obj_id, false);
  if (rs->begin())
    while (rs->next())
      if (get_field_char(rs.get(), "CONS_TYPE") == 'F' && get_field_i4(rs.get(), "TABLE_ID") != tab->obj_id)
        zm_raise(ERROR, ERR_NO_SUPPORT);
}

void drop_col_indexes(Table *tab, const std::vector<int32_t> &cols) {
  if (cols.empty()) return;
  std::vector<Index *> gone;
  for (int i = 0; i < tab->idx_num; ++i)
    if (tab->indexes[i] != nullptr && holds(tab->indexes[i], cols)) gone.push_back(tab->indexes[i]);
  for (Index *x : gone) drop_index(x);
}

std::vector<uint32_t> drop_invalid_columns(int32_t db, int32_t table_id, const std::vector<int32_t> &dropped) {
  std::vector<uint32_t> lob_stores;
  if (dropped.empty()) return lob_stores;
  auto is_dropped = [&](int32_t c) { return std::binary_search(dropped.begin(), dropped.end(), c); };
  std::vector<int32_t> remaining;
  {
    auto cs = scan(db, "SYS_COLUMNS", "TABLE_ID", table_id, true);
    if (cs->begin())
      while (cs->next()) {
        int32_t c = get_field_i4(cs.get(), "COL_NO");
        if (is_dropped(c))
          cs->remove();
        else
          remaining.push_back(c);
      }
  }
  {
    auto ls = scan(db, "SYS_LOBS", "TABLE_ID", table_id, true);
    if (ls->begin())
      while (ls->next()) {
        if (!is_dropped(get_field_i4(ls.get(), "COL_NO"))) continue;
        int len = get_field_len(ls.get(), "LOB_GSTOS");
        if (len <= 4) {
          uint32_t g = (uint32_t)get_field_i4(ls.get(), "LOB_GSTOS");
          if (g != 0) lob_stores.push_back(g);
        } else if (const auto *b = (const uint8_t *)get_field_bin(ls.get(), "LOB_GSTOS")) {
          for (int i = 0; i + 4 <= len; i += 4) {
            uint32_t g = 0;
            memcpy(&g, b + i, 4);
            if (g != 0) lob_stores.push_back(g);
          }
        }
        ls->remove();
      }
  }
  // Ascending, so each row moves down onto a number already freed.
  std::sort(remaining.begin(), remaining.end());
  auto shifted = [&](int32_t c) {
    return c - (int32_t)(std::lower_bound(dropped.begin(), dropped.end(), c) - dropped.begin());
  };
  for (int32_t c : remaining) {
    int32_t to = shifted(c);
    if (to == c) continue;
    for (const char *tname : {"SYS_COLUMNS", "SYS_LOBS"}) {
      auto cs = scan(db, tname, "TABLE_ID", table_id, true);
      ZMVar k = int_key(c);
      cs->add_key("COL_NO", &k);
      if (!cs->begin()) continue;
      while (cs->next()) {
        RowRec r(cs->table());
        set_field_i4(&r.rec, cs->table(), "COL_NO", to);
        cs->update(&r.rec);
      }
    }
  }
  auto ts = scan(db, "SYS_TABLES", "TABLE_ID", table_id, true);
  if (ts->begin() && ts->next()) {
    int32_t x = get_field_i4(ts.get(), "XLS_COL_NO");
    if (x > 0 && shifted(x) != x) {
      RowRec r(ts->table());
      set_field_i4(&r.rec, ts->table(), "XLS_COL_NO", shifted(x));
      ts->update(&r.rec);
    }
  }
  return lob_stores;
}
