// The SYS_DATABASES id counters (db_counter.h).
#include "catalog/core/db_counter.h"

#include <cstdint>

#include "catalog/core/cata_if.h"
#include "base/err.h"

namespace {

enum class Ctr { OID, UID, PACK };

// The database row, released on every way out.
class DbRow {
 public:
  explicit DbRow(int db_id) : row_(cata_db_row_open(db_id)) {}
  ~DbRow() {
    if (row_) cata_db_row_close(row_);
  }
  DbRow(const DbRow &) = delete;
  DbRow &operator=(const DbRow &) = delete;
  void *get() const { return row_; }

 private:
  void *row_;
};

// The column holds the next id to hand out, so the call returns the old value, lifted to the
// range's floor if lower, and stores that plus one. A stored 0 gives object id 0x100000 and leaves
// 0x100001; user ids have no floor or ceiling here.
int next_id(int db_id, Ctr kind) {
  const char *col = kind == Ctr::OID ? "MAX_OBJ_ID" : kind == Ctr::UID ? "MAX_USER_ID" : "MAX_PACK_ID";
  DbRow row(db_id);
  if (!row.get()) zm_raise(ERROR, OPEN_DB_ERR, "");
  int64_t old = cata_db_row_get(row.get(), col);
  int64_t res = old;
  switch (kind) {
    case Ctr::OID:
      if (old <= 0xFFFFF) res = 0x100000;
      break;
    case Ctr::UID:
      break;
    case Ctr::PACK:
      // The last package id is 0xFFFFF: handing it out stores 0x100000, and the next call raises
      // before the row is updated.
      if (old <= 0x1FFF) res = 0x2000;
      else if (old > 0xFFFFF) zm_raise(ERROR, 1130);
      break;
  }
  cata_db_row_update(row.get(), col, res + 1);
  return (int)res;
}

}  // namespace

int alloc_oid(int db_id) { return next_id(db_id, Ctr::OID); }
int alloc_uid(int db_id) { return next_id(db_id, Ctr::UID); }
int alloc_pack_id(int db_id) { return next_id(db_id, Ctr::PACK); }
