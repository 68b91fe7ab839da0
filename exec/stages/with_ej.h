// The WITH stages: a WITH query materialised once per PE and read by any
// number of reference stages.
//
// WithQryEj (872): one per PE of the statement's list, made by the create
// call, never run as a task (scheduled from birth). prepare, inside the
// prepare call, reads its whole input (one pipe of src_num senders),
// evaluates `outs` over each row and keeps the images in SGA work memory,
// in arrival order; at the first refusal every kept row moves to a spill
// file (single-length records) and later rows follow there. Its blocks
// and file are taken off the preparing thread's held-resource list, so
// they live until the stage is destroyed (the clean call, node loss).
//
// WithRefEj (873): streams the rows of the WITH query stage of its own
// (tid, WITH step, lpu), filtered by `filter` and projected by `outs`,
// the row in the scan-row slot (cur_row) while they are evaluated. Each
// reader keeps its own position and read cell; reads of a spilled result
// are serialised on the file's one position.
//
// Lifetime: a reader holds the WITH stage from finding it (under the
// registry stripe) to the end of its execute; a clean call or node loss
// that comes while readers hold it unregisters it at once, stops a
// prepare that still waits (11, or 1125 for node loss) and leaves its
// freeing to the last reader. The loss of any other node stops a stage
// still filling with 1125 (its senders may run there); the clean call
// then frees it.
//
// Errors: prepare raises what the input and expressions raise, 64, 974
// (spill file); a reader whose WITH stage is gone raises 1125.
#pragma once

#include "base/mutex.h"
#include "base/xvector.h"
#include "exec/stages/data_ej.h"
#include "runtime/sga.h"

struct VFile;

inline constexpr uint32_t EJ_WITHREF = 873;

struct WithQryEj : DataEj {
  WithQryEj(uint64_t tid, uint16_t step, uint8_t lpu);
  ~WithQryEj() override;

  // REQUIRES: constructed in its owner context, not yet registered.
  void setup(int out_num, Eval **outs, int src_num);
  // Reads the whole input; raises what reading or evaluating raises.
  void prepare();
  // The next row after `pos` (-1 before the first), advancing it; null at
  // the end. A spilled row is read into `cell`.
  const uint8_t *next_row(ZMVar *cell, int64_t *pos);

  // A reader's hold on the stage registered as (tid, step, lpu); null
  // when none is, or it is going.
  static WithQryEj *acquire(uint64_t tid, uint16_t step, uint8_t lpu);
  void release();
  // The clean call: unregistered, and destroyed now or by its last
  // reader; false when no such stage is there or it is going already.
  static bool drop(uint64_t tid, uint16_t step, uint8_t lpu);
  // The prepare and clean calls' copies each take one stage of (tid,
  // step) on this node that no other copy took; null / false when none
  // is left. A taken stage is held until release().
  static WithQryEj *take_for_prepare(uint64_t tid, uint16_t step);
  static bool drop_one(uint64_t tid, uint16_t step);
  // Node loss, on a stage just unlinked from its bucket. REQUIRES: its
  // stripe held. True when it was freed.
  bool drop_unlinked();

  SGACtl work{};
  XVector<const uint8_t *> rows;
  int32_t row_count = 0;
  VFile *file = nullptr;
  uint64_t total = 0;
  uint8_t prepared = 0;
  uint8_t spilled = 0;
  uint8_t work_ready = 0;
  // Under the stage's stripe.
  int32_t readers = 0;
  uint8_t closing = 0;
  uint8_t prepare_taken = 0;
  uint8_t orphaned = 0;
  Mutex file_mu;  // the spill file's one position

 private:
  void keep(ZMVar *cells);
  void spill_all();
  void detach_from_thread();
};

struct WithRefEj : DataEj {
  WithRefEj(uint64_t tid, uint16_t step, uint16_t aim_step, uint8_t lpu, uint16_t aim_input, uint8_t eje_mode,
            int16_t charset_id, int dest_num, const PE *dests, PE dest_pe, int key_num, Eval **keys, int out_num,
            Eval **outs, Eval *filter, uint16_t with_step);
  void execute(char *frame) override;

  uint16_t with_step;
};
