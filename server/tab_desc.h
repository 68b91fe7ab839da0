// What the analyser's catalog door reads of an open table, handed from the
// catalog side (cata_doors.cpp) to the analyser side (an_doors.cpp).
#pragma once

#include <cstdint>

struct TType;

struct ColDesc {
  const char *name;
  TType *type;
  int32_t prec;
  uint8_t deleted;
  uint8_t hidden;
  uint8_t not_null;
  uint8_t varying;
  uint8_t parti_key;
};

struct TabDesc {
  void *handle;  // the Table
  int32_t db_id;
  int32_t obj_id;
  int32_t schema_id;
  int32_t owner_id;
  const char *name;
  int32_t org;
  uint8_t sys_flag;
  int32_t perm_bits;
  int32_t cs;
  int32_t col_num;
  ColDesc *cols;  // in the statement's memory
  int32_t parti_num;
  const char **parti_names;
  int32_t subparti_num;
  const char **subparti_names;
  int64_t rows;
  int32_t temp_kind;
  int32_t kind;
};

// Opens the table `name` with the lock mode (LockT) and describes it;
// false when no table has that name.
bool open_tab_desc(int32_t db, const char *name, int lock, int32_t wait, TabDesc &out);
