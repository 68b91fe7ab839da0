// UISrcScan (802): every visible row of one node-local store in block and
// slot order, the source of index builds and tablet analysis. The driver
// fills node and store number, then begin, next until false, stop. The
// buffer stays held between rows (drivers pause before slow work); each
// block's slot count is read when the walk reaches it, so rows added to a
// block before the walk passes it are read. A before image that left undo
// raises 565, so that an index build fails instead of missing a key. A
// store on another node is read over pipe 22: the targets' cells, then
// the row's position (`row_word`, as `row_pos` of a local walk).
#pragma once

#include <cstdint>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "exec/scan.h"
#include "exec/scan/heap_row.h"
#include "runtime/sys_state.h"
#include "storage/store/store.h"

class UISrcScan : public Scan {
 public:
  struct State {
    uint8_t done;
    uint16_t node;
    uint32_t store_no;
    void *pipe;
    int16_t last_blk;
    uint64_t row_word;      // the row's position, sent after each row
    uint8_t row_byte;
    HeapRowCtx r;
    ZMVar pipe_row;         // the last remote row; cells point into it
  };

  UISrcScan(Eval **tgts, int32_t tgt_num, Eval *flt);

  void set_store(char *frame, uint16_t node, uint32_t store_no) {
    st(frame)->node = node;
    st(frame)->store_no = store_no;
  }

  void init(char *frame) override;
  bool begin(char *frame) override;
  bool next(char *frame) override;
  void pause(char *frame) override;
  void stop(char *frame) override;
  void clean(char *frame) override;

  State *st(char *frame) const { return state<State>(frame); }

 private:
  bool end(char *frame);
  bool next_local(char *frame);
  bool begin_remote(char *frame);
  bool next_remote(char *frame);
  void end_pipe(char *frame);
};

// row(cells) for each visible row of the n node-local stores, read by `u`
// (a source scan over listed stores: UISrcScan, or the sampling
// UASrcScan) in a frame of `frame_len` bytes of its own; a store not on
// this node is 847 (level 7).
template <typename Src, typename Row>
void uisrc_each_row(Src *u, MemCtx *mem, uint32_t frame_len, const uint32_t *stores, int32_t n, Row row) {
  char *frame = exec_new_frame(mem, frame_len);
  u->init(frame);
  struct Run {
    Src *u;
    char *frame;
    ~Run() { u->clean(frame); }
  } run{u, frame};
  for (int32_t i = 0; i < n; ++i) {
    if (get_store(stores[i]) == nullptr) zm_raise(SYSEX, 847);
    u->set_store(frame, (uint16_t)my_node_id, stores[i]);
    try {
      if (u->begin(frame))
        while (u->next(frame)) row(scan_cells(u, frame));
    } catch (...) {
      u->stop(frame);
      throw;
    }
    u->stop(frame);
  }
}
