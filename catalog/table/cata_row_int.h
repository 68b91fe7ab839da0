// Helpers shared by the table layer's catalog-row writers: the open
// system table by name (245 until it is open), cursor keys, a change
// record sized to a table, and names written into SQL text.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "catalog/cursor/cscan.h"
#include "catalog/cursor/cscan_key.h"
#include "catalog/systab/sys_defs.h"
#include "catalog/systab/sys_open.h"
#include "catalog/table/table.h"
#include "storage/heap/heap.h"
#include "storage/heap/row_image.h"
#include "types/zm_var.h"

namespace tab_rows {

inline Table *sys_tab(const char *name) {
  int pos = sys_tab_pos(name);
  Table *t = pos >= 0 ? sys_tables[pos] : nullptr;
  if (t == nullptr) zm_raise(3, ERR_NO_SUPPORT);
  return t;
}

inline std::unique_ptr<CScan> scan(int32_t db, const char *table, const char *col, int32_t key, bool modify) {
  ZMVar k = int_key(key);
  return std::unique_ptr<CScan>(new CScan(db, sys_tab(table), col, &k, modify));
}

// A zero-filled record of the table's column count.
struct RowRec {
  std::vector<ZMVar> cells;
  Record rec;
  explicit RowRec(Table *t) : cells((size_t)t->field_num, ZMVar{}), rec{(uint16_t)t->field_num, cells.data()} {}
};

// A name as SQL text: in double quotes, inner quotes doubled, each
// dot-separated part quoted by itself.
inline void append_std_name(std::string &out, const char *name) {
  out += '"';
  for (const char *p = name; *p; ++p) {
    if (*p == '"')
      out += "\"\"";
    else if (*p == '.')
      out += "\".\"";
    else
      out += *p;
  }
  out += '"';
}

// Frees a text of get_field_str when it goes out of scope.
struct FieldText {
  char *p;
  explicit FieldText(char *s) : p(s) {}
  ~FieldText() {
    if (p) mc_free(mc_owner(p), p);
  }
  FieldText(const FieldText &) = delete;
  FieldText &operator=(const FieldText &) = delete;
  const char *c_str() const { return p ? p : ""; }
};

}  // namespace tab_rows
