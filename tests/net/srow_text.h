// Row makers' output as text for comparisons: each field's bytes, or
// "<null>", and a value's raw bytes.
#pragma once

#include <string>
#include <vector>

#include "exec/scan/vtab_rows.h"
#include "storage/heap/row_image.h"

inline std::vector<std::string> fields(const SRow *row) {
  const uint8_t *s = srow_bytes(row);
  std::vector<std::string> out;
  for (int i = 0; i < srow_col_num(s); ++i) {
    const uint8_t *p;
    int len;
    out.push_back(srow_field(s, i, &p, &len) ? std::string((const char *)p, (size_t)len) : "<null>");
  }
  return out;
}

template <class T>
std::string bin(T v) {
  return std::string((const char *)&v, sizeof v);
}

// The rows of virtual table `id` through the scan's dispatch, as fields;
// `rows` holds the images (freed first, and by the caller at the end).
inline std::vector<std::vector<std::string>> vtab_fields(MemCtx *mem, int id, VtRows *rows) {
  vt_rows_free(rows);
  make_vtab_rows(mem, id, 0, rows);
  std::vector<std::vector<std::string>> out;
  for (int i = 0; i < rows->num; ++i) out.push_back(fields(rows->rows[i]));
  return out;
}
