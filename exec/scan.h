// `Scan`, the base of every executor operator, `TabScan`, the base of the
// operators that read one table directly, and the execution frame.
//
// A plan is a tree of operator objects that never changes while it runs:
// everything a run changes lives in the frame, a zero-filled byte area of
// the length the planner recorded, in which each operator owns a state
// block at the offset its constructor reserved. The same tree may run on
// two connections at once with two frames.
//
// Calling protocol (statements, cursors, sub-queries, parent operators):
//   char *frame = exec_new_frame(mem, frame_len);   // zero-filled
//   root->init(frame);                              // inputs too
//   if (root->begin(frame))
//     while (root->next(frame)) use(scan_cells(root, frame));
//   root->stop(frame);          // also on error, then re-raise
//   root->clean(frame);         // frees the target cells
// A cursor calls pause() after each batch and goes on with next().
//
// Frame state block of an operator, at its state offset:
//   off  width  field
//   0    8      row counter: +1 at every next() unless no-rows is set
//   8    1      null-row flag: the current row is an outer join's NULL row
//   9    1      no-rows flag: begin() found a constant filter not TRUE
//   12   4      matched count of join operators (inner rows that matched
//               the current outer row), read by get_matched()
//   16   8      target cells: array of target_num ZMVar, the output row
//   24   ..     the concrete class's own state
// The matched count is kept here rather than in the operator so that a
// kept plan can run on two connections.
//
// Ownership: operators and their Evals live in the plan's memory context
// and are never freed one by one (no virtual destructor). Target cells are
// allocated by init() in the current memory context and freed by clean().
// Concurrency: a tree is run by one thread at a time, on its own frame.
#pragma once

#include <cstddef>
#include <cstdint>

#include "exec/node_tag.h"
#include "types/zm_var.h"

struct MemCtx;
struct Eval;
struct Path;
struct PE;
struct EjeList;  // list of created stage instances (distributed stages)
struct Table;
struct IKey;

struct ScanHead {
  int64_t rows;
  uint8_t null_row;
  uint8_t no_rows;
  uint8_t pad[2];
  int32_t matched;
  ZMVar *cells;
};
static_assert(sizeof(ScanHead) == 24);
static_assert(offsetof(ScanHead, matched) == 12 && offsetof(ScanHead, cells) == 16);

// A zero-filled frame of `len` bytes from `mem` (at least 8 bytes).
char *exec_new_frame(MemCtx *mem, uint32_t len);

class Scan {
 public:
  int32_t tag = 0;           // ScanTag
  int32_t state_off = 0;     // offset of the state block in the frame
  int32_t target_num = 0;
  uint16_t parallel = 0;     // parallel degree of the query block
  uint16_t step_no = 0;      // unique within the statement
  uint16_t input_side = 0;   // 1 first (outer) input or block root, 2 second
  uint8_t plain_read = 0;    // table scans: a row may stay in its locked block
  uint8_t for_update = 0;
  uint8_t major_copy = 0;
  // How long a for-update scan waits for another transaction's row lock:
  // milliseconds, 0 not at all, below 0 without limit (the statement's
  // NOWAIT / WAIT n), set through TabScan::set_lock_wait.
  int32_t lock_wait = -1;
  double est_rows = 0;       // EXPLAIN result_num
  double est_cost = 0;       // EXPLAIN cost
  Path *path = nullptr;
  Eval **targets = nullptr;
  Eval *filter = nullptr;          // may be null

  // Slots 0-12, defaults as listed.
  virtual void init(char *frame);                 // nothing
  virtual bool begin(char *frame);                // false
  virtual bool next(char *frame);                 // false
  virtual bool marked(char *frame);               // false
  virtual void mark(char *frame);                 // nothing
  virtual void label(char *frame);                // nothing
  virtual void rewind(char *frame);               // nothing
  virtual void pause(char *frame);                // nothing
  virtual void stop(char *frame);                 // nothing
  virtual void clean(char *frame);                // nothing
  virtual int is_tab_scan();                      // 0
  // Builds and registers the distributed stages of this operator; 0: none.
  virtual int run(char *frame, uint64_t query_id, int dest_num, PE *dests, unsigned consumer_step,
                  PE *consumer, int dist_kind, int dist_opt, Eval **dist_keys, EjeList *stages,
                  EjeList *stages2);
  virtual int get_matched(char *frame);           // the frame's matched count

  ScanHead *head(char *frame) const { return (ScanHead *)(frame + state_off); }
  // The class's own state, after the common head.
  template <class T>
  T *state(char *frame) const {
    return (T *)(frame + state_off + sizeof(ScanHead));
  }
  // Evaluates target i into target cell i, for every target in order.
  void eval_targets(char *frame);

  // Plain new: a zero-filled block of the current memory context; the
  // placement form takes the plan's context. delete gives the block back
  // to the context that owns it.
  static void *operator new(size_t size);
  static void *operator new(size_t size, MemCtx *mem);
  static void operator delete(void *p);
  static void operator delete(void *p, MemCtx *mem);

  // Whether `cond` is TRUE over the row published in the row context; no
  // condition passes.
  static bool cond_passes(Eval *cond, char *frame);

 protected:
  // Fields start zero (the allocator zero-fills as well, for the state a
  // derived class leaves unset).
  Scan() = default;
  ~Scan() = default;

  // For constructors: the fields every operator stores, then the state
  // block (common head plus `own` bytes) reserved in the frame being planned.
  void set_common(int32_t kind, Eval **tgts, int32_t tgt_num, Eval *flt, uint16_t step,
                  uint8_t side, uint32_t own);
  // For init(): clears the state block and allocates the target cells.
  void init_state(char *frame, uint32_t own);
  // For begin(): a constant filter that is not TRUE sets the no-rows flag;
  // returns true when it did (the pass yields nothing).
  bool const_filter_fails(char *frame);
  // Whether the filter passes the row published in the row context.
  bool filter_passes(char *frame) { return cond_passes(filter, frame); }
  // Takes the thread's cancel code; a kill of the statement stops the
  // operator and raises error 1 (level 4).
  void check_cancel(char *frame);
  // For next() at the end and for clean(): releases the values held in
  // the target cells; clean also frees the array.
  void release_cells(char *frame);
  void free_cells(char *frame);
};

class TabScan : public Scan {
 public:
  // Filled by every table scan's constructor, in this order.
  int32_t db_id = 0;
  int32_t tab_id = 0;
  Table *table = nullptr;        // kept when the scan may; else opened by ids at init
  int32_t parti_num = 0;         // first-level partition-key ranges
  IKey **parti_low = nullptr;
  IKey **parti_high = nullptr;
  int32_t subparti_num = 0;      // second-level ranges
  IKey **subparti_low = nullptr;
  IKey **subparti_high = nullptr;
  Eval *local_filter = nullptr;  // tested on each row the unit returns

  int is_tab_scan() override;       // 1
  // The plan's partition-key ranges at both levels, for the constructors.
  void set_parti_ranges(IKey **p_low, IKey **p_high, int32_t p_num, IKey **sp_low, IKey **sp_high, int32_t sp_num);
  // Slot 13: whether the current row is a deleted row (synchronisation
  // scans); default false.
  virtual bool isdel(char *frame);
  // Slot 14: the planner's lock_wait for a for-update scan; a scan whose
  // unit locks the rows gives it to the unit too.
  virtual void set_lock_wait(int32_t ms);
  // Slot 15: the planner's read mode; a scan whose unit reads the rows
  // gives it to the unit too, once, so that running a plan that sessions
  // share writes nothing into it.
  virtual void set_plain_read(uint8_t v);

 protected:
  TabScan() = default;
  ~TabScan() = default;
};

// The output row of an operator after a true next().
inline ZMVar *scan_cells(const Scan *s, char *frame) { return s->head(frame)->cells; }

// Runs `s` on `frame` from init to its end, or until `row` (called after
// each true next) answers false; stop and clean on every way out, errors
// included.
template <class Row>
void scan_each_row(Scan *s, char *frame, Row &&row) {
  try {
    s->init(frame);
    if (s->begin(frame))
      while (s->next(frame) && row()) {
      }
  } catch (...) {
    s->stop(frame);
    s->clean(frame);
    throw;
  }
  s->stop(frame);
  s->clean(frame);
}
// The truth reading every consumer uses: a byte above 0 is TRUE. A NULL
// cell (data word 0) reads as not TRUE.
inline bool var_is_true(const ZMVar *v) { return !var_is_null(v) && (int8_t)v->data.b[0] > 0; }
