// A change record sized to a system table whose cells give back what the
// set_field_ functions allocated when it goes out of scope, and a cursor
// over one integer key: what the object, dependency, sequence and synonym
// rows are written and read with.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/err.h"
#include "base/thd.h"
#include "catalog/core/cache_db.h"
#include "catalog/table/tab_ddl_if.h"
#include "catalog/cursor/cscan.h"
#include "catalog/cursor/cscan_key.h"
#include "catalog/table/table.h"
#include "storage/heap/heap.h"
#include "storage/heap/row_image.h"
#include "types/zm_var.h"

struct CataRec {
  std::vector<ZMVar> cells;
  Record rec;
  explicit CataRec(Table *t) : cells((size_t)t->field_num, ZMVar{}), rec{(uint16_t)t->field_num, cells.data()} {}
  ~CataRec() {
    for (ZMVar &v : cells) var_release(&v);
  }
  CataRec(const CataRec &) = delete;
  CataRec &operator=(const CataRec &) = delete;
  Record *p() { return &rec; }
};

inline std::unique_ptr<CScan> cata_scan(int db, int pos, const char *col, int32_t key, bool modify) {
  ZMVar k = int_key(key);
  return std::unique_ptr<CScan>(new CScan(db, open_sys_table(pos), col, &k, modify));
}

// Frees a text of get_field_str (or any block with an owner header).
inline void cata_free_text(void *p) {
  if (p) mc_free(mc_owner(p), p);
}

// The calling thread's user and schema (0 without a thread record).
inline int cata_curr_user() { return curr_thd ? curr_thd->user_id : 0; }
inline int cata_curr_schema() { return curr_thd ? curr_thd->schema_id : 0; }

// A DDL change of a captured database or schema goes to the modify log
// as a statement item of `kind`, inside the change's transaction.
inline void cata_log_captured(int kind, int db, int schema, int obj_type, int obj_id) {
  if (cache_get_db_reg_modify(db) || (schema > 0 && cache_get_schema_reg_modify(db, schema)))
    tab_ddl_if().modi_send_ddl(kind, db, schema, obj_type, obj_id,
                               curr_thd && curr_thd->stmt_text ? curr_thd->stmt_text : "");
}
