// The bitmap index builder behind `build_index` (catalog/table/idx_rows.h).
//
// Road: row by row through the upkeep (idx_build.h) for a temporary table,
// an index with an expression key column, or a one-node cluster whose
// table counts fewer than bmp_build_merge_rows rows (setting, 1,048,576); else by merge: per slot,
// every node holding table data sorts the key rows of its stores (pipe
// 34, exec/scan/idx_pick_rpc.h), this node merges one stream per node,
// folds rows of one key and one window of 64 positions into one bitmap
// row, and streams the result into fresh pieces (pipe 29,
// cluster/remote/rpc_bmp_build.h): the slot's head first, a new global
// store appended to its chain whenever a piece got g_chunk_size * 3 / 5
// bytes of rows. Rows whose first key column is NULL have no entry on
// either road. Each new piece joins the index's cached lists on this
// node, so an open index sees it at once. Each merge prints
// "<table>.<index>(part:<slot>) merged from <n> nodes,build rows: <r>"
// (slot -1: a global index's slots at once).
//
// The build writes every leaf block whole into the redo log: a crash
// after the index is made must find its pieces. Errors of the pipes, of
// the rows and of the pieces pass to the caller; pieces already written
// stay. 847 (level 3) a piece without a major copy, 1142 a merged row no
// partition of a global index takes.
#pragma once

#include <cstdint>
#include <vector>

struct BmpIdx;
struct GStore;
struct Index;
struct RpcPipe;
struct Table;

void build_bitmap_index(Index *idx, Table *tab, int flag, int parallel, int sources);
// One slot (partition i, sub-partition j) from the table data it covers.
void build_bmpidx_parti(Index *idx, Table *tab, int i, int j);
// Every slot of a partitioned index that is not local, in one pass.
void build_global_bmpidx(Index *idx, Table *tab);

// One sorted source stream and its current index row (a BmpLRow whose
// first 8 bytes still hold the whole row position); null when exhausted.
struct SortPipe {
  RpcPipe *pipe;
  uint8_t *row;
};
// Pipe order: by the current rows' keys, an exhausted pipe after all.
// Quicksort of v[first..last] around first + k * (last - first) / 4, k
// cycling 2, 3, 1 ...; resort_pipes puts pipe 0 back in place after it
// advanced.
void QuickSort(std::vector<SortPipe> &v, int first, int last, int &pivot, const BmpIdx *idx);
void resort_pipes(const BmpIdx *idx, std::vector<SortPipe> &v);

// The pieces of one slot being filled.
class BldBmpCtl {
 public:
  BldBmpCtl(Index *idx, int32_t slot);
  ~BldBmpCtl();
  BldBmpCtl(const BldBmpCtl &) = delete;
  BldBmpCtl &operator=(const BldBmpCtl &) = delete;

  // Feeds one index row (position whole; rewritten in place to its window
  // and bit). Rows come in key order.
  void insert_irow(uint8_t *row);
  // Ends the current piece.
  void flush();
  // The final end: a row still pending gets a piece of its own first.
  void finish();

  int64_t rows() const { return rows_; }

 private:
  void open_piece(const uint8_t *first);
  void send(const uint8_t *row);

  Index *idx_;
  int32_t slot_;
  int32_t sent_ = 0;
  int64_t rows_ = 0;
  uint32_t gsto_ = 0;
  uint8_t *desc_ = nullptr;
  RpcPipe *pipe_ = nullptr;
  uint8_t *pending_ = nullptr;
};
