// One row of a virtual system table, filled by column name with the
// catalog setters and handed to the maker's sink as an SRow built in the
// maker's memory context. Text values are copied into the record and freed
// once the image is made; the image itself stays with the sink's owner.
//
// The layout is the open system table of that name (245 while the system
// tables are not open). A column the layout lacks raises 308 at level 7.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "types/zm_var.h"

struct MemCtx;
struct SysRowSink;
struct Table;

class VtRow {
 public:
  VtRow(MemCtx *mem, const SysRowSink &out, const char *table);
  ~VtRow();
  VtRow(const VtRow &) = delete;
  VtRow &operator=(const VtRow &) = delete;

  void i1(const char *col, int8_t v);
  void i4(const char *col, int32_t v);
  void i8(const char *col, int64_t v);
  void boolean(const char *col, bool v);
  // A datetime from microseconds since 1970.
  void time_us(const char *col, int64_t us);
  void str(const char *col, const char *s);
  void str(const char *col, const std::string &s) { str(col, s.c_str()); }
  // Appends the row and starts the next one with every column NULL.
  void emit();
  int64_t rows() const { return rows_; }

 private:
  void clear();
  MemCtx *mem_;
  const SysRowSink &out_;
  Table *tab_;
  std::vector<ZMVar> cells_;
  int64_t rows_ = 0;
};
