// IotSeqScan (818): every row of an index-organised table, (sub-)partition
// by (sub-)partition of its primary index and iotlet by iotlet of each
// piece list, with the store unit UIotScan (805) that walks one
// node-local iotlet's leaf chain. Rows come in key order within each
// (sub-)partition.
// IotIdxScan (819): the rows between key ranges of the primary key. Its
// ranges are evaluated at begin (bt_key.h) and merged into a sorted list
// of disjoint ones, so no row comes twice; in each admitted
// (sub-)partition, for each range the iotlets whose span overlaps it
// (pick_btlets) are walked by the same unit from the leaf where the
// range's lower bound lies (storage/iot: iot_find_leaf), rows below the
// lower bound passed over and the first row above the upper bound ending
// the iotlet. Bounds are inclusive: the filter keeps the strict
// comparisons.
//
// Partition walk (switch_parti, shared): partitions in ascending number,
// within each its sub-partitions. A partition is admitted when the
// table's existence bitmap (`parti_online`, when it has one) has its bit
// set and, when the key index is partitioned and the plan gave partition
// ranges, the partition tests admit it (catalog/parti: test_parti_cond);
// a sub-partition when the sub-partition ranges admit it
// (test_subparti_cond). The first partition of a sub-partitioned index
// is tested like every other. A slot whose piece list is empty is passed
// over.
//
// Frame: the unit reserves its state first, then the scan. The scan's
// output cells are the unit's value cells.
//
// Reading: the unit copies one leaf block at a time under its shared
// latch, with the block's successor as it stood then, and reads the rows
// from the copy. Rows only move to the right (a split moves the upper half
// of a leaf into a new block linked after it), so a block copied whole and
// followed by its old successor meets every row once. Each row's version
// is the one the transaction's command sees (storage/iot: iot_snap_image:
// the statement's own changes rolled back, a row it inserted or moved by
// a key change left out).
//
// For update: the unit holds its store's IX lock (kept by the transaction
// once a row was returned), stamps each matching row with the row lock
// (waiting for another owner; 372 at a snapshot level when a writer the
// reader cannot see changed it), reads the row again and re-tests the
// filter; a row the statement changed already is passed over.
//
// Published for column expressions: the row's SRow, its position (global
// store << 32 | block << 16 | slot), writer and record id.
//
// Errors: 1126 table gone, 1127 table without its key index (level 3);
// 847 store record missing (level 7); 329 a block that cannot be read;
// 565 before image gone; 874, 372 as above.
//
// Stages (run): one stage on each node that holds the major copy of an
// iotlet the walk would read, over that node's stores (the full scan over
// code 41, the range scan with its merged ranges over code 40; this
// node's built in place). A walk that reads no iotlet still gives its
// consumer one sender, which ends at once. A local filter, an update
// read or a scan of no targets stays serial (1138).
//
// An iotlet whose major copy is on another node is read there over a pipe
// (scan_rpc.h: code 20 for every row, 21 for a range): the called end runs
// a unit of its own and streams the target values back. stop ends the
// pipe, with rpc_stop once the stream has ended and rpc_abort before.
#pragma once

#include <cstdint>
#include <vector>

#include "exec/scan.h"
#include "exec/scan/parti_keys.h"
#include "exec/scan/rowpos.h"
#include "types/zm_var.h"

struct Store;
struct Index;
struct RpcPipe;
struct EjHead;

class UIotScan : public Scan {
 public:
  struct State {
    uint8_t done;
    uint8_t store_locked;  // the store's IX lock was taken here
    uint16_t node;
    uint32_t store_no;
    uint32_t gsto_no;      // published in row positions
    int16_t blk;           // the block copied into blk_cell; -1 none yet
    int16_t next_blk;      // its successor when copied (-1 the end)
    int32_t slot;          // the last slot looked at in the copy
    Store *store;
    const Key *low;        // the range walked, or null: every row
    const Key *high;
    ZMVar blk_cell;
    ZMVar row_cell;        // the current row's version; a remote row's SRow
    RpcPipe *pipe;         // a remote iotlet's pipe, null when local
  };

  int16_t key_num = 0;     // key columns of the primary key (ranges)

  UIotScan(Eval **tgts, int32_t tgt_num, Eval *flt, bool for_upd);

  void init(char *frame) override;
  bool begin(char *frame) override;
  bool next(char *frame) override;
  void stop(char *frame) override;
  void clean(char *frame) override;

  State *st(char *frame) const { return state<State>(frame); }

  // Opens the pipe to the node in the state (begin does when the node is
  // another one).
  void begin_remote(char *frame);

 private:
  bool next_local(char *frame);
  bool next_remote(char *frame);
  void end_pipe(char *frame);
  bool end_store(char *frame);
  void publish(char *frame);
};

// What the two index-organised scans share: the unit, its opening, the
// partition walk and the walk from one iotlet to the next. Each scan's
// state starts with a Run.
struct MemCtx;

class IotScan : public TabScan {
 public:
  struct Run {
    uint8_t done;
    Table *tab;
    Index *index;
    int32_t parti;         // current partition, -1 before the first
    int32_t subparti;      // current sub-partition, -1 before the first
    PartiKeys pkeys;       // this run's evaluated ranges (num 0: none)
    PartiKeys spkeys;
  };

  UIotScan unit;

  bool begin(char *frame) override;
  void set_lock_wait(int32_t ms) override { lock_wait = unit.lock_wait = ms; }
  int run(char *frame, uint64_t query_id, int dest_num, PE *dests, unsigned consumer_step, PE *consumer,
          int dist_kind, int dist_opt, Eval **dist_keys, EjeList *stages, EjeList *sources) override;
  // Whether run can place stages for this scan.
  bool stage_fits() const { return !local_filter && !for_update && target_num > 0; }
  bool next(char *frame) override;

  // Starts the unit on the next iotlet; false when none is left.
  virtual bool switch_iotlet(char *frame) = 0;
  // Moves to the next admitted (sub-)partition; false past the last.
  bool switch_parti(char *frame);
  // The piece list of the current (sub-)partition.
  int32_t cur_slot(char *frame) const;

 protected:
  // The partition ranges are the planner's bound lists (parti_keys.h); a
  // count of 0 prunes nothing at that level.
  IotScan(int32_t kind, uint32_t own, Table *tab, Eval **tgts, int32_t tgt_num, IKey **p_low, IKey **p_high,
          int32_t p_num, IKey **sp_low, IKey **sp_high, int32_t sp_num, Eval *flt, Eval *local_flt, bool for_upd,
          uint16_t step, uint8_t side);
  // The table by its ids, opened at init (a shipped plan's form).
  IotScan(int32_t kind, uint32_t own, int32_t db, int32_t tab, Eval **tgts, int32_t tgt_num, IKey **p_low,
          IKey **p_high, int32_t p_num, IKey **sp_low, IKey **sp_high, int32_t sp_num, Eval *flt, Eval *local_flt,
          uint16_t step, uint8_t side);
  ~IotScan() = default;

  // For init(): clears the state of `own` bytes, starts the unit and opens
  // the table, which must have its key index.
  void open_iot(char *frame, uint32_t own);
  // For begin(), once the constant filter passed and the partition walk
  // stands before the first partition: resets the iotlet walk so the
  // first switch_iotlet starts at the beginning.
  virtual void start_walk(char *frame) = 0;
  // For run(): the local store numbers of the iotlets the walk would read,
  // by the node of each one's major copy, nodes in walk order.
  virtual void stores_by_node(char *frame, std::vector<uint16_t> &nodes,
                              std::vector<std::vector<uint32_t>> &stores) = 0;
  // For run(): the stage over `stores` on `node` (1 built).
  virtual void place(char *frame, uint16_t node, const EjHead &h, const std::vector<uint32_t> &stores,
                     EjeList *stages) = 0;
};

class IotSeqScan : public IotScan {
 public:
  struct State : Run {
    int32_t let;           // the iotlet being read, -1 before the first
  };

  IotSeqScan(Table *tab, Eval **tgts, int32_t tgt_num, IKey **p_low, IKey **p_high, int32_t p_num, IKey **sp_low,
             IKey **sp_high, int32_t sp_num, Eval *flt, Eval *local_flt, bool for_upd, uint16_t step, uint8_t side);
  // A shipped plan's form: the table by its ids.
  IotSeqScan(MemCtx *mem, int32_t db, int32_t tab, Eval **tgts, int32_t tgt_num, IKey **p_low, IKey **p_high,
             int32_t p_num, IKey **sp_low, IKey **sp_high, int32_t sp_num, Eval *flt, Eval *local_flt, bool major,
             uint16_t step, uint8_t side);

  void init(char *frame) override;
  void stop(char *frame) override;
  void clean(char *frame) override;

  bool switch_iotlet(char *frame) override;

  State *st(char *frame) const { return state<State>(frame); }

 protected:
  void start_walk(char *frame) override;
  void stores_by_node(char *frame, std::vector<uint16_t> &nodes, std::vector<std::vector<uint32_t>> &stores) override;
  void place(char *frame, uint16_t node, const EjHead &h, const std::vector<uint32_t> &stores,
             EjeList *stages) override;
};

class IotIdxScan : public IotScan {
 public:
  struct State : Run {
    int32_t range_num;     // merged ranges
    Key *lows;
    Key *highs;
    int32_t range;         // the range being read, -1 before the first
    TabletTab lets;        // the iotlets of that range in this slot
    int32_t let;
  };

  int32_t key_range_num = 0;
  IKey **key_lows = nullptr;
  IKey **key_highs = nullptr;

  IotIdxScan(Table *tab, Eval **tgts, int32_t tgt_num, IKey **p_low, IKey **p_high, int32_t p_num, IKey **sp_low,
             IKey **sp_high, int32_t sp_num, IKey **k_low, IKey **k_high, int32_t k_num, Eval *flt, Eval *local_flt,
             bool for_upd, uint16_t step, uint8_t side);
  // A shipped plan's form: the table by its ids.
  IotIdxScan(MemCtx *mem, int32_t db, int32_t tab, Eval **tgts, int32_t tgt_num, IKey **p_low, IKey **p_high,
             int32_t p_num, IKey **sp_low, IKey **sp_high, int32_t sp_num, IKey **k_low, IKey **k_high, int32_t k_num,
             Eval *flt, Eval *local_flt, bool major, uint16_t step, uint8_t side);

  void init(char *frame) override;
  void stop(char *frame) override;
  void clean(char *frame) override;

  // Evaluates and merges the key ranges of this run into the state.
  void init_scan_key(char *frame);
  // Starts the unit on the next iotlet of the current or a later range,
  // then of the later (sub-)partitions; false when none is left.
  bool switch_iotlet(char *frame) override;

  State *st(char *frame) const { return state<State>(frame); }

 protected:
  void start_walk(char *frame) override;
  void stores_by_node(char *frame, std::vector<uint16_t> &nodes, std::vector<std::vector<uint32_t>> &stores) override;
  void place(char *frame, uint16_t node, const EjHead &h, const std::vector<uint32_t> &stores,
             EjeList *stages) override;

 private:
  void free_ranges(State *s);
};
