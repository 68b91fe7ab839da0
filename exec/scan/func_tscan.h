// FuncTScan: TABLE(collection) as a table. Each existing element of a
// nested table or varray is one row: one column per member when the
// element type is an object or record type (member rows), else the one
// column COLUMN_VALUE. Column references (EV_FIELD) read the row through
// the thread's current record.
//
// The collection is evaluated once per run, at the first begin; later
// begins (the scan as the inner input of a join) reuse it until stop
// drops it. Elements, their existence and object members come from the
// procedural runtime through the executor's doors (exec_doors.h).
//
// State block after the common head: the collection cell (owning its
// object), element count, current index (1-based, 0 before the first),
// the current row record and the element record, whose cells are sized
// by the element type's member count (at least 1) at init.
#pragma once

#include "exec/scan.h"
#include "storage/heap/row_image.h"

struct TType;

class FuncTScan : public Scan {
 public:
  Eval *coll_eval = nullptr;   // the compiled collection expression
  uint8_t member_rows = 0;     // elements become rows of their members
  int32_t member_num = 0;      // members of the element type (member rows)

  // `coll` is the compiled collection expression of type `coll_type`;
  // object and collection values are rebuilt from their packed image
  // (EV_UDT_VAL) before use.
  FuncTScan(MemCtx *mem, Eval *coll, const TType *coll_type, bool member_rows, int32_t member_num,
            Eval **targets, int32_t count, Eval *filter, uint16_t step, uint8_t side);

  void init(char *frame) override;
  bool begin(char *frame) override;
  bool next(char *frame) override;
  void stop(char *frame) override;
  void clean(char *frame) override;
  // The collection evaluated here and copied into one stage on this node,
  // which owns the copy (exec/stages/src_scan_runs.cpp); 1138 for a scan
  // with no targets.
  int run(char *frame, uint64_t query_id, int dest_num, PE *dests, unsigned consumer_step, PE *consumer,
          int dist_kind, int dist_opt, Eval **dist_keys, EjeList *stages, EjeList *stages2) override;

  struct State {
    ZMVar coll;          // owns the collection object; NULL when none loaded
    int32_t elem_num;
    int32_t cur;
    Record *cur_rec;
    ZMVar elem_val;      // the current element (member rows)
    Record elem_rec;     // the row of an element's members, or its value
    int32_t elem_room;
  };

 private:
  void release_elem(State *s);
};
