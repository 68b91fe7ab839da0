// `WithQry`: a named sub-query of a WITH clause, materialised once per
// statement and read by every `WithRef` (with_ref.h) that names it.
//
// prepare runs the sub-query's plan and keeps its rows as SRow images: in
// the query's SGA work memory while they fit, then, at the first row that
// does not, all of them in one spill file (`VFile`, single-length records)
// where they stay. Readers keep their own position and read cell, so
// readers of one WITH query never disturb each other; the rows come back
// in the plan's output order either way.
//
// Frame state (at frame_off):
//   SGA handle, the in-memory row array and its capacity, the spill file,
//   the row count, the prepared and spilled flags, whether the plan was
//   initialised (so clean can clean it).
//
// Lifecycle: prepare (once; later calls do nothing) -> readers ->
// clean(frame), which the statement calls once at its end or failure and
// which makes the next prepare run the plan again.
//
// Under a stage collector the rows live in WITH query stages instead, one
// per PE of the collector's query: use_stages records the query and PEs
// (before the readers' run makes their stages), make_stages runs the plan
// as stages into them and returns once every share is complete. Later
// collectors of the statement take the same query and PEs, so the rows
// are made once; clean (the statement's end) frees them. `refs` counts
// the readers planned, `staged_refs` those under a collector: when every
// reader is staged the statement need not materialise the rows itself.
#pragma once

#include <cstdint>

#include "runtime/sga.h"

class Scan;
struct Eval;
struct PE;
struct MemCtx;
struct VFile;
struct ZMVar;

class WithQry {
 public:
  uint16_t step = 0;
  int32_t frame_off = 0;
  int32_t target_num = 0;
  Scan *plan = nullptr;
  Eval **targets = nullptr;
  const char *name = nullptr;  // the query's name in the WITH clause (EXPLAIN)
  int32_t refs = 0;
  int32_t staged_refs = 0;

  WithQry(MemCtx *mem, int32_t tgt_num, Eval **tgts, Scan *plan, uint16_t step);

  // Materialises the rows on this node; nothing when they are there.
  void prepare(char *frame);
  // The row after `*pos` (-1 before the first), advancing `*pos`; null at
  // the end. In memory the row itself, after a spill the image read into
  // `cell` (valid until the next read into it).
  const uint8_t *next_row(char *frame, ZMVar *cell, int64_t *pos);
  int64_t row_count(char *frame) const { return st(frame)->rows; }
  bool spilled(char *frame) const { return st(frame)->spilled != 0; }
  // Releases the rows, the spill file and the plan's cells.
  void clean(char *frame);

  // Whether the statement materialises the rows itself (some reader runs
  // serially, or none was planned).
  bool serial_rows() const { return refs == 0 || staged_refs < refs; }
  void use_stages(char *frame, uint64_t tid, int pe_num, PE *pes);
  // REQUIRES: use_stages for the same query. Nothing when they are made;
  // raises what the plan's stages or the WITH stages' prepare raise, the
  // plan's stages cancelled.
  void make_stages(char *frame);
  // Frees the WITH stages (a reader still reading keeps its own alive);
  // nothing when none were made.
  void drop_stages(char *frame);
  // The query and PEs of the stages; false when none are in use.
  bool stage_pes(char *frame, uint64_t *tid, int *pe_num, PE **pes) const;

  static void *operator new(size_t size, MemCtx *mem);
  static void operator delete(void *p, MemCtx *mem);

 private:
  struct State {
    SGACtl sga;
    uint8_t **mem_rows;
    int64_t cap;
    VFile *file;
    int64_t rows;
    uint8_t prepared;
    uint8_t spilled;
    uint8_t plan_inited;
    uint8_t ej_used;
    uint8_t ej_made;
    int32_t ej_pe_num;
    uint64_t ej_tid;
    PE *ej_pes;
  };
  State *st(char *frame) const { return (State *)(frame + frame_off); }
  void keep_row(State *s, ZMVar *cells);
  void spill_all(State *s);
};
