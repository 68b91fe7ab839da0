// The catalog cursor: reads and changes the rows of one system table by
// database id and key columns. The constructor compiles the keys into an
// equality filter and picks the system index that matches the most
// leading keys (a sequential scan when none does); `begin` runs the scan
// to its end and buffers every matching row, so a caller may change rows
// of the same table while it walks the cursor. Columns are read by name
// with the accessors of cata_field.h.
//
// Scans: heap version reads over the table's store, or a B-tree range
// search of the chosen index over equal bounds with each row read again
// and filtered (storage/heap/heap_read.h, storage/btree/bt_search.h).
// Without the modify flag a row is the version visible to the current
// transaction and no lock is taken. With it (inside a transaction) a row
// whose visible version passes the filter is locked for the transaction:
// the cursor waits while another running transaction holds the row, marks
// it with this transaction's lid, and keeps the current version when it
// still passes.
//
// Errors: 654 (level 3) for a key column the table lacks, or a database
// id of 1 or more on a table whose first column is not DB_ID; raised
// before anything is allocated. `begin` retries a scan that met a lock
// time-out (874) or a serialization failure (372, a serializable reader
// meeting a writer it does not see) after a 3-second pause, from the first
// row; any other error leaves at once (a cancelled transaction's wait
// leaves at level 4). `update` and
// `remove` go through the table row operations (row_op_if.h).
//
// Concurrency: a cursor belongs to the thread that built it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "types/zm_var.h"

struct Table;
struct Index;
struct Record;
struct MemCtx;
struct LinkMem;
struct Store;
struct TransCtl;

class CScan {
 public:
  CScan(int db_id, Table *tab, const char *key_col, const ZMVar *key_val, bool modify);
  ~CScan();
  CScan(const CScan &) = delete;
  CScan &operator=(const CScan &) = delete;

  static void *operator new(size_t n);
  static void operator delete(void *p);

  void add_key(const char *col, const ZMVar *val);
  bool begin();
  bool next();
  void update(Record *rec);
  void remove();

  // A row read on another node: an SRow of the columns, ROWID and ROWVER,
  // kept (copied) when it passes the keys.
  void keep_srow(const uint8_t *srow);

  Table *table() const { return tab_; }
  // The chosen index (null: sequential) and how many leading keys it
  // searches on.
  Index *index() const { return idx_; }
  int search_keys() const { return search_num_; }
  int key_num() const { return (int)keys_.size(); }
  // Cell of column `col` of the current row (the table's columns, then
  // ROWID at field_num and ROWVER at field_num + 1).
  ZMVar *cell(int col) { return &cells_[col]; }
  int64_t row_count() const { return (int64_t)rows_.size(); }

  // Pause before each retry of `begin` (tests shorten it).
  static int retry_pause_ms;

 private:
  struct CKey {
    int col;
    ZMVar val;     // copy in the cursor's memory; never owns an object
    int cmp;       // 0 type compare, 1 caseless, 2 catalog case rule
  };
  void push_key(int col, const ZMVar *val);
  bool test_row(ZMVar *vals) const;
  void collect_heap();
  void collect_index();
  void take_visible(Store *s, int16_t blk, int16_t slot, int64_t pos, ZMVar &cell);
  bool lock_row(TransCtl *t, Store *s, int16_t blk, int16_t slot, ZMVar &cell);
  bool keep_row(const uint8_t *row, int64_t pos, bool keep);
  bool keep_vals(const uint8_t *srow, int64_t pos, int64_t ver, bool keep);
  void free_rows();
  void before_image(Record *before, ZMVar *cells);

  MemCtx *mem_;
  Table *tab_;
  Index *idx_ = nullptr;
  int search_num_ = 0;
  bool modify_;
  int pos_ = -1;
  std::vector<CKey> keys_;
  std::vector<uint8_t *> rows_;    // SRow images in mem_
  ZMVar *cells_;                    // field_num + 2
};
