// Decoding of row-item data (kinds 1 to 3) into its parts: the row id,
// the table name, the key values and the column values, each with its
// type id and column number; LOB values by their i32 length. Used by the
// dump tool and the readers' checks; a malformed body gives false.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ModiVal {
  int32_t col_no;    // -1 where the body carries none
  uint16_t type_id;
  bool is_null;
  std::string bytes;
};

struct ModiRow {
  uint64_t rowid_pos, rowid_rec;
  std::string table;
  std::vector<ModiVal> keys;     // updates and deletes
  std::vector<ModiVal> cols;     // insert: every column; update: the assigned ones
  bool has_old;                  // the old row follows (log_supplement)
  std::vector<ModiVal> old_cols;
};

// `lob_type` tells the LOB columns (type ids 32 and 34) apart: their
// values carry an i32 length after the u16.
bool decode_modi_row(int kind, const uint8_t *data, int32_t len, ModiRow *out);
// A value as text for listings: integers and NUMERIC as numbers, CHAR as
// its text, anything else in hexadecimal; NULL as "NULL".
std::string modi_val_text(const ModiVal &v);
