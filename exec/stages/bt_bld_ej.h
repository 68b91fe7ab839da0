// The staged B-tree build of one index partition: index-source stages
// (`BtISrcEj`, 848) where the table's stores lie read the rows, compute
// each row's key row, sort them locally and stream them to the one build
// stage (`BtBldEj`) on the building node, which merges the streams in key
// order and writes the leaf rows tablet by tablet through build pipes
// (cluster/remote/rpc_bt_build.h), registering every finished tablet
// with the partition's piece lists.
//
// Key row (what a source sends, one SRow): the key values in key-column
// order, then the row's 8-byte position as the last field.
//
// Order: key column by key column by the B-tree's column rule (btlet.h
// bt_col_cmp over the index's type bytes, the descending flag and NULL
// placement included), so the merged stream is the order the pieces keep;
// the sources sort by the same rule.
//
// Merge (`bt_merge_srcs`): the sources sorted by their first rows
// (`QuickSort`); then, while the first source has a row, its row becomes a
// leaf row and the source moves on (`sort_idx_srcs` puts it back in
// order). On equal keys the source in front stays in front, and a source
// put back goes behind the sources equal to it; an exhausted source sorts
// behind every source with a row.
//
// Leaf rows (`make_bt_lrow_of`): position, length, offsets (negated for a
// NULL value), key bytes; a row longer than 1,024 bytes raises 15. A row
// whose first key is a plain column holding NULL has no entry, as the
// row insert leaves it out (an expression key yielding NULL is kept), so
// an index holds the same entries whichever way it was built.
//
// Tablets (`BtTabletWriter`): the first one is the partition's head and
// starts with the 12-byte minimum row; a tablet is closed once three
// fifths of a chunk were sent on it; later tablets are appended to the
// partition's chain and described by their first row. A unique index
// refuses two neighbouring rows with equal keys (12), as the row insert's
// check does (NULL equal to NULL).
//
// Failure: errors of the sources reach the builder's get_srow; the caller
// cancels the sources, unregisters and frees the stage and raises again.
// Tablets closed before the error stay in the chain: the caller drops
// or truncates the index.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "base/xvector.h"
#include "exec/stages/data_ej.h"

struct Eval;
struct Index;
struct MemCtx;
struct RpcPipe;
struct Sort;
struct VFile;

inline constexpr uint32_t EJ_BTISRC = 848;
// The build stage's own tag: a sink on the builder's thread (node loss of
// any of its sources fails it).
inline constexpr uint32_t EJ_BTBLD = EJ_RESULT;

// One source of the merge: its input number (1-based) and its current key
// row, null once it is exhausted.
struct IdxSrc {
  int32_t input;
  const uint8_t *row;
};

// The key columns of a build: k type bytes (bit 7 a descending column)
// and whether a NULL first key leaves the row out.
struct BtBuildKeys {
  int k;
  const uint8_t *types;
  bool skip_null_first;
};

// The sort items of k key columns in the pieces' order (types as in
// BtBuildKeys), chained into items[0..k).
struct CmpItem;
void bt_key_sort_items(int k, const uint8_t *types, CmpItem *items);

// -1, 0 or 1: a source without a row after every source with one.
int idx_src_cmp(const IdxSrc &a, const IdxSrc &b, const BtBuildKeys &keys);
// Sorts v[first..last]; the pivot sits at first + a * (last - first) / 4,
// a walking 2, 3, 1, 2, ... across the whole sort.
void QuickSort(XVector<IdxSrc> &v, int first, int last, int &pivot, const BtBuildKeys &keys);
// Entry 0 has just taken its next row, entries 1.. are in order: puts
// entry 0 back in its place, behind the entries equal to it.
void sort_idx_srcs(XVector<IdxSrc> &v, int count, const BtBuildKeys &keys);

// The leaf row of key row `krow` in `mem`, or null when the row has no
// entry. 15 (level 3) over 1,024 bytes, 570 for a key row that is not k
// key fields and an 8-byte position.
uint8_t *make_bt_lrow_of(const uint8_t *krow, const BtBuildKeys &keys, MemCtx *mem);

// The merge of `count` sources (their first rows not yet read): `next(i)`
// gives source i's next key row (input numbers as in v), `put` takes each
// leaf row in order (the row lives until put returns). Returns the rows
// put.
int64_t bt_merge_srcs(XVector<IdxSrc> &v, int count, const BtBuildKeys &keys,
                      const std::function<const uint8_t *(int input)> &next,
                      const std::function<void(const uint8_t *lrow)> &put);

// Where the tablets go: `open` starts one (the first is the partition's
// head; a later one is described by `first_row`), `put` sends one leaf
// row, `close` finishes and registers it.
class BtTabletSink {
 public:
  virtual ~BtTabletSink() = default;
  virtual void open(bool first, const uint8_t *first_row) = 0;
  virtual void put(const uint8_t *lrow, int len) = 0;
  virtual void close() = 0;
};

class BtTabletWriter {
 public:
  BtTabletWriter(BtTabletSink *sink, int64_t cut_bytes, const BtBuildKeys &keys, bool unique)
      : sink_(sink), cut_(cut_bytes), keys_(keys), unique_(unique) {}
  BtTabletWriter(const BtTabletWriter &) = delete;
  BtTabletWriter &operator=(const BtTabletWriter &) = delete;

  void insert_irow(const uint8_t *lrow);
  // Closes the open tablet, if any.
  void flush();
  int64_t rows() const { return rows_; }

 private:
  BtTabletSink *sink_;
  int64_t cut_;
  BtBuildKeys keys_;
  bool unique_;
  bool open_ = false;
  int64_t sent_ = 0;
  int64_t rows_ = 0;
  std::vector<uint8_t> last_;
};

// The build stage, on the builder's thread: registered before its first
// source is created, never queued as a task.
struct BtBldEj : EjResult {
  // `src_cap` inputs, each marked with one sender as its source is added.
  BtBldEj(uint64_t tid, uint16_t step, uint8_t lpu, Index *idx, int parti, int src_cap);
  ~BtBldEj() override;

  // Source number (input) of the next source; its input gets one sender.
  int add_source();
  // The merge and the writes; the last tablet is closed on return.
  void build_index();
  void execute(char *frame) override;
  void clear(char *frame) override;
  void insert_irow(const uint8_t *lrow);
  void flush();

  int32_t parti;
  Index *index;
  XVector<IdxSrc> srcs;
  int32_t src_cap;
  int32_t src_num = 0;
  int64_t insert_rows = 0;
  // The stage's source places, for the cancel and node loss.
  EjeList places;
  // The tablets' destination; null: build pipes into the partition.
  BtTabletSink *sink = nullptr;

 private:
  BtTabletSink *own_sink_ = nullptr;
  BtTabletWriter *writer_ = nullptr;
  std::vector<uint8_t> types_;
  BtBuildKeys keys_{};
};

// The index partition's tablets written through build pipes (code 26):
// the head tablet reloaded, later ones appended to the chain, each closed
// tablet put into the index's lists and announced by the acting master
// of its group (sys_append_btlet here, rfc_sys_append_btlet elsewhere).
BtTabletSink *new_bt_pipe_sink(Index *idx, int parti);

// An index source stage (848): step 1, aim_step 2, one output pipe to the
// builder's PE.
struct BtISrcEj : DataEj {
  // File source: replays a spooled, sorted key file, then deletes it.
  BtISrcEj(uint64_t tid, uint8_t lpu, PE dest_pe, uint16_t aim_input, VFile *file);
  // Scanning source: k key expressions and the position's (k + 1 in
  // `exprs`), k type bytes, the local stores to read (copied).
  BtISrcEj(uint64_t tid, uint8_t lpu, PE dest_pe, uint16_t aim_input, int k, Eval **exprs, const int32_t *types,
           int store_num, const uint32_t *stores);
  void execute(char *frame) override;
  void clear(char *frame) override;

  VFile *file = nullptr;
  int32_t key_num = 0;
  uint8_t *types = nullptr;
  int32_t store_num = 0;
  uint32_t *stores = nullptr;
  Sort *sort = nullptr;
  int64_t sent = 0;

 private:
  void scan_stores(char *frame);
};
