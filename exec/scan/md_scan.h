// MDScan: a catalog lookup utility, not an operator. It finds the rows of
// one table whose given columns equal given values (a NULL value matches
// IS NULL), keeps them as row images and can then update or delete the
// row placed in its value cells.
//
// The constructor compiles the targets (every column, then ROWID), the
// equality filter (CHAR columns by the catalog name compare "~2", others
// by their type's "="; conditions ANDed left-deep in key order) and picks
// the B-tree index whose leading key columns match the most given keys in
// order (the first such index on a tie; an index needs its first key
// column to be the first given one). `scan_begin` builds a BtIdxScan over
// that prefix as one closed range, or a SeqScan without an index, in a
// private memory context and runs it to the end. The scan option is the
// operators' for-update flag.
//
// A run failing with 1125 (a cluster node failed) is repeated after
// md_retry_ms, at most MD_RETRY_NUM times, then the 1125 is raised.
// Operator state is reserved from frame offset 0 whatever the thread is
// planning; the thread's frame length is put back on every exit.
//
// One thread; the locks are those of the scans it runs.
#pragma once

#include <cstdint>

#include "base/mem_ctx.h"

struct Eval;
struct IKey;
struct Index;
struct Record;
class Scan;
struct SRow;
struct Table;
struct ZMVar;

inline constexpr int MD_RETRY_NUM = 10;
extern int md_retry_ms;  // 3000; tests shorten it

class MDScan {
 public:
  static constexpr int32_t kChunk = 256;

  LinkMem *mem = nullptr;
  IKey *key = nullptr;          // the equality prefix of the chosen index
  int32_t fetched = 0;
  int32_t col_num = 0;          // the table's columns + ROWID
  SRow ***rows = nullptr;       // chunks of kChunk images
  int32_t row_cap = 0;
  ZMVar *vals = nullptr;        // the row to update or delete
  Eval **tgts = nullptr;
  Eval *filter = nullptr;
  Scan *scan = nullptr;
  char *frame = nullptr;
  uint32_t frame_len = 0;
  Table *tab = nullptr;
  Index *index = nullptr;
  bool opt = false;

  // `key_vals`: key_num consecutive cells, a NULL cell for IS NULL.
  MDScan(int, Table *t, int32_t key_num, const int32_t *key_cols, const ZMVar *key_vals, bool option);
  ~MDScan();
  MDScan(const MDScan &) = delete;
  MDScan &operator=(const MDScan &) = delete;

  // True when at least one row was found; replaces the rows of a run before.
  bool scan_begin();
  // Row i (0 .. fetched - 1) as its image.
  const uint8_t *row(int32_t i) const;
  // Places fetched row i into the value cells, for update and remove.
  void load_row(int32_t i);
  // Changes the row of the value cells to `rec` (update mode 2).
  void update(Record *rec);
  // Deletes the row of the value cells; nothing when its ROWID is 0.
  void remove();

 private:
  MemCtx *vals_mem_ = nullptr;
  void run();
  void free_rows();
  void append(SRow *r);
};
