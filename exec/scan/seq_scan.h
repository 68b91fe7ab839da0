// SeqScan (811): every row of a heap table, partition by partition and
// global store by global store, with the store unit USeqScan (800) that
// reads one node-local store.
//
// Frame: the unit reserves its state first, then the SeqScan. The
// SeqScan's output cells are the unit's value cells.
//
// Visibility is the heap's one rule (storage/txn/trans_visible.h) and its
// version readers (storage/heap/heap_read.h); the unit only chooses which
// reader to call.
//
// Read modes: hold (`plain_read`, derived: neither for update nor latest)
// returns rows from the shared-locked block, held across next() until the
// unit leaves the block or is paused or stopped; otherwise each row is
// copied out and the block released before next() returns. For update,
// each row is stamped with the transaction's 24-bit number (the row lock)
// under an exclusive block lock, waiting for another owner first and
// re-testing the filter on a row that changed meanwhile.
//
// Errors: 1126 table gone; 847 store record missing (level 7) or no
// usable copy (skipped with seqscan_skip_err); 329 block unreadable
// (level 7); 565 before image gone; 874 lock owner wait failed; 372
// serialization failure; 1148 store moved, after 1000 retries 100 ms
// apart; 1 when the thread was cancelled (101). A store on another node
// is read there over pipe 18 (useq_rpc.cpp), a refusal answered there
// coming back as the unit's 1148; the walk (parti_walk.h) prunes by
// clause, existence bitmap and key ranges.
//
// Locks: a block buffer (shared, exclusive while stamping) held in the
// frame; every error raised inside the unit releases it first, and stop()
// releases what is left. The for-update unit takes its store's IX lock,
// kept by the transaction once a row was returned.
//
// Extent: a run reads only the blocks and stores that existed at its
// begin. `begin` records the last block and slot of every node-local
// store of every admitted chain; each unit is cut to that record, and a
// store that joined a chain after begin is not read. What the statement
// wrote itself inside the extent (rows in earlier blocks, changed rows)
// its command snapshot leaves out (heap_row_pick).
#pragma once

#include <cstdint>

#include "exec/scan.h"
#include "exec/scan/heap_row.h"
#include "exec/scan/parti_keys.h"
#include "exec/scan/parti_walk.h"
#include "storage/block/buff.h"

struct Store;
struct TransCtl;

class USeqScan : public Scan {
 public:
  struct State {
    uint8_t done;
    uint8_t store_locked;   // the store's IX lock was taken here
    int32_t err;            // 0, or 1148: the store is not open for update
    uint16_t node;
    uint32_t store_no;
    int16_t last_blk;
    int16_t last_slot;
    void *pipe;             // the remote read's open pipe (RpcPipe)
    HeapRowCtx r;           // store, block, slot, buffer, row and cells
    ZMVar pipe_row;         // the last remote row; cells point into it
  };

  uint8_t latest = 0;

  // The storage-node receiver's form; the embedding SeqScan uses it too.
  USeqScan(Eval **tgts, int32_t tgt_num, Eval *flt, bool for_upd, bool hold);

  void init(char *frame) override;
  bool begin(char *frame) override;
  bool next(char *frame) override;
  void pause(char *frame) override;
  void stop(char *frame) override;
  void clean(char *frame) override;

  bool lock_row(char *frame) { return heap_row_lock(st(frame)->r, this, frame); }
  // The local store's last block and that block's last slot now (-1, -1
  // when empty); false when there is no such store.
  static bool store_extent(uint32_t store_no, int16_t &blk, int16_t &slot);
  bool re_test(char *frame) { return heap_row_retest(st(frame)->r, this, frame); }

  State *st(char *frame) const { return state<State>(frame); }

 private:
  bool next_local(char *frame);
  bool end_store(char *frame);
  bool begin_remote(char *frame);
  bool next_remote(char *frame);
  void end_pipe(char *frame);
};

class SeqScan : public TabScan {
 public:
  // One copy's extent recorded at begin; `known` 0 when no local copy of
  // the global store could be read then (the unit keeps its own).
  struct Extent {
    uint32_t gsto;
    uint32_t store_no;
    int16_t last_blk;
    int16_t last_slot;
    uint8_t known;
  };
  struct State {
    uint8_t done;
    PartiWalk w;           // the descriptor walked, partition and store
    PartiKeys pkeys;       // merged partition-key ranges of this run
    PartiKeys spkeys;
    Extent *ext;           // the extents of this run, in walk order
    int32_t ext_num;
    int32_t ext_cap;
    int32_t ext_at;        // the entry the last unit matched
  };

  USeqScan unit;
  uint8_t latest = 0;
  void *parti_clip = nullptr;   // PARTITION(...) names of the reference

  // Internal readers (catalog cursor, key checks, exports).
  SeqScan(Table *tab, Eval **tgts, int32_t tgt_num, Eval *flt, Eval *local_flt, bool for_upd,
          bool latest_img);
  // The planner's form.
  SeqScan(Table *tab, Eval **tgts, int32_t tgt_num, IKey **plow, IKey **phigh, int32_t pnum,
          IKey **slow, IKey **shigh, int32_t snum, void *clip, Eval *flt, Eval *local_flt,
          bool for_upd, uint16_t step, uint8_t side);
  // A shipped plan's form: the table by its ids, opened at init; `major`
  // reads each store's major copy only.
  SeqScan(MemCtx *mem, int32_t db, int32_t tab, Eval **tgts, int32_t tgt_num, IKey **plow, IKey **phigh,
          int32_t pnum, IKey **slow, IKey **shigh, int32_t snum, Eval *flt, Eval *local_flt, bool major,
          uint16_t step, uint8_t side);

  void init(char *frame) override;
  void set_lock_wait(int32_t ms) override { lock_wait = unit.lock_wait = ms; }
  void set_plain_read(uint8_t v) override { plain_read = unit.plain_read = v; }
  bool begin(char *frame) override;
  bool next(char *frame) override;
  void pause(char *frame) override;
  void stop(char *frame) override;
  void clean(char *frame) override;

  // The run's stores become SeqScanEj stages on this node, para_eje_seqscan_num
  // of them at most, each over consecutive stores, all sending to `consumer`.
  // 1138 when a store's major copy is on another node, or the scan reads
  // latest images, has a local filter or no targets, or reads a temporary
  // table with large objects for a stage on another node: the tree then
  // runs serially.
  int run(char *frame, uint64_t query_id, int dest_num, PE *dests, unsigned consumer_step, PE *consumer,
          int dist_kind, int dist_opt, Eval **dist_keys, EjeList *stages, EjeList *stages2) override;

  bool switch_parti(char *frame);
  // Adds `col` = `val` (a copy typed as the column) to the filter, the
  // unit's too; error 564 with the column name when its type has no "=".
  void add_key(MemCtx *mem, int32_t col, const ZMVar *val);

  State *st(char *frame) const { return state<State>(frame); }

 private:
  bool start_unit(char *frame);
  WalkFilter walk_filter(char *frame) const;
  void fix_extents(char *frame);
  void cut_unit(char *frame);
};

// Retry pause and count of a moved store (tests shorten the pause).
extern int seq_retry_ms;
inline constexpr int SEQ_RETRY_NUM = 1000;
