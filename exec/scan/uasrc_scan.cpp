// UASrcScan: sampled rows of one local store for the statistics analysis.
#include "exec/scan/uasrc_scan.h"

#include <cstring>
#include <random>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "exec/exec_thd.h"
#include "runtime/sys_state.h"
#include "storage/block/block.h"
#include "storage/file/ctl_file.h"
#include "storage/heap/heap.h"
#include "storage/heap/row_image.h"
#include "storage/store/store.h"
#include "storage/txn/trans.h"

namespace {

// Walks one store at a time and returns a thinned set of its rows. begin picks the entry into the
// skip pattern and the deletion horizon; next calls next_row, which finds a slot and has live_row
// test and publish it. Both modes use pat_pos and skipped, but block mode applies them in next_row
// and row mode in next. init must come first, since it builds the pattern.
constexpr int kSampleNoStore = 847;
constexpr int kSmallStoreRows = 1999;
constexpr int32_t kRowMode = 1;
constexpr uint8_t kSampleHeapBlk = 1;

// The random entry into the pattern of each store.
int32_t pattern_start(int32_t len) {
  thread_local std::minstd_rand gen(std::random_device{}());
  return (int32_t)(gen() % (uint32_t)len);
}

}  // namespace

// Filled from both ends: k = 3 gives 0, 1, 2, 2, 3, 4. The counts average k - 1, so a whole cycle
// takes one unit in k; k = 1 gives 0, 0 and skips nothing.
void uasrc_pattern(int32_t k, int32_t *out) {
  int32_t n = 2 * k;
  for (int32_t i = 0; i < k; ++i) {
    out[i] = i;
    out[n - 1 - i] = n - 2 - i;
  }
}

UASrcScan::UASrcScan(Eval **tgts, int32_t tgt_num, int32_t k, int32_t mode)
    : spacing(k < 1 ? 1 : k), conf_mode(mode) {
  set_common(T_UASrcScan, tgts, tgt_num, nullptr, 0, 0, sizeof(State));
  plain_read = 1;
}

void UASrcScan::init(char *frame) {
  init_state(frame, sizeof(State));
  State *s = st(frame);
  new (&s->r.buf) BuffHandle();
  s->mode = conf_mode;
  s->pat_len = 2 * spacing;
  s->pattern = (int32_t *)mc_alloc0(curr_mem(), (uint32_t)(sizeof(int32_t) * (size_t)s->pat_len));
  uasrc_pattern(spacing, s->pattern);
}

bool UASrcScan::begin(char *frame) {
  State *s = st(frame);
  head(frame)->no_rows = 0;
  head(frame)->rows = 0;
  // An earlier small store may have switched this frame to row mode.
  s->mode = conf_mode;
  s->pat_pos = pattern_start(s->pat_len);
  s->skipped = 0;
  s->entered = 0;
  if (s->node != (uint16_t)my_node_id) zm_raise(ERROR, kSampleNoStore);
  Store copy{};
  s->last_blk = heap_row_open(s->r, s->store_no, &copy);
  uint64_t h = min_act_trans_id.load(std::memory_order_acquire);
  s->horizon = h != 0 ? h : (uint64_t)g_ctl_var.trans_id.load(std::memory_order_relaxed);
  // Block skips could jump over a small store entirely: with three blocks and a first skip of 5,
  // block 5 is past the end and no row comes back.
  if (copy.row_num <= kSmallStoreRows) s->mode = kRowMode;
  return true;
}

// A row of the walk worth returning: not certainly deleted, joined when
// continued, its image published.
bool UASrcScan::live_row(char *frame) {
  State *s = st(frame);
  HeapRowCtx &c = s->r;
  s->writer = heap_row_mark(c);
  uint8_t fl = heap_row_flag_bits(c.row);
  // With a horizon of 500, a row deleted by writer 480 is dropped, while one deleted by 500 is
  // still returned.
  if ((fl & ROW_DELETED) && s->writer < s->horizon) return false;
  if (fl & ROW_CONTINUED) {
    heap_row_copy(c);
    if (!c.row) return false;
  }
  heap_row_publish(c);
  return true;
}

// The next row of the walk: every slot in row mode; in block mode the
// slots of the blocks the pattern enters.
bool UASrcScan::next_row(char *frame) {
  State *s = st(frame);
  HeapRowCtx &c = s->r;
  for (;;) {
    if (s->mode == kRowMode) {
      if (!heap_row_step(c, s->last_blk)) return false;
    } else {
      if (!s->entered) {
        int32_t b = c.blk < 0 ? 0 : c.blk + 1;
        // After block 4, a count of 2 moves b from 5 to 7.
        for (; s->skipped < s->pattern[s->pat_pos]; ++s->skipped) ++b;
        if (b > s->last_blk) return false;
        s->skipped = 0;
        s->pat_pos = (s->pat_pos + 1) % s->pat_len;
        c.buf.release(1, false);
        c.blk = (int16_t)b;
        c.slot = -1;
        s->entered = 1;
      }
      // The buffer is missing when the block was just entered or was let go between rows; slot is
      // kept, so the walk goes on behind the last slot read.
      if (!c.buf) {
        c.buf = BuffHandle(lock_store_buff(c.store, c.blk, 1), 1, false);
        if (blk_type(c.buf.blk()) != kSampleHeapBlk) return false;
      }
      if (++c.slot >= (int)blk_slot_num(c.buf.blk())) {
        c.buf.release(1, false);
        s->entered = 0;
        continue;
      }
      int len = 0;
      c.row = blk_get_tup(c.buf.blk(), c.slot, &len);
      if (!c.row) continue;
      c.row_state = 1;
    }
    if (live_row(frame)) return true;
  }
}

bool UASrcScan::end(char *frame) {
  State *s = st(frame);
  heap_row_let_go(s->r);
  // In block mode the next block computed from here lies past last_blk, so a further next returns
  // false again.
  s->r.blk = (int16_t)(s->last_blk + 1);
  s->entered = 0;
  release_cells(frame);
  return false;
}

bool UASrcScan::next(char *frame) {
  State *s = st(frame);
  if (head(frame)->no_rows || !s->r.store) return false;
  return heap_row_guard(s->r, [&] {
    for (;;) {
      if (!next_row(frame)) return end(frame);
      if (s->mode == kRowMode) {
        // Counts live rows, as next_row has already dropped the others: with a count of 2, two
        // rows are passed over and the third is returned.
        if (s->pattern[s->pat_pos] > s->skipped) {
          ++s->skipped;
          continue;
        }
        s->pat_pos = (s->pat_pos + 1) % s->pat_len;
        s->skipped = 0;
      }
      eval_targets(frame);
      ++head(frame)->rows;
      return true;
    }
  });
}

void UASrcScan::pause(char *frame) { heap_row_pause(st(frame)->r, this, frame); }

void UASrcScan::stop(char *frame) { heap_row_reset(st(frame)->r); }

void UASrcScan::clean(char *frame) {
  State *s = st(frame);
  heap_row_reset(s->r);
  // Freed here and not in stop, because one pattern serves the begins of later stores.
  if (s->pattern) mc_free(mc_owner(s->pattern), s->pattern);
  s->pattern = nullptr;
  free_cells(frame);
}
