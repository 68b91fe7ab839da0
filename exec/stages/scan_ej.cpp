// The table scan stages (see scan_ej.h).
#include "exec/stages/scan_ej.h"

#include <unistd.h>

#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "catalog/obj/obj_notice.h"
#include "cluster/call/rfc_msg.h"
#include "exec/exec_thd.h"
#include "exec/expr/compute_expr.h"
#include "exec/scan.h"
#include "runtime/log.h"
#include "storage/block/block.h"
#include "storage/heap/file_tab.h"
#include "storage/heap/heap.h"
#include "storage/heap/row_image.h"
#include "storage/store/store.h"

namespace {

// Reads stored rows, copies the output image of each qualifying one into a byte batch, and routes
// the batch to the consumers. Three walks (whole stores, listed positions, a file table) set the
// thread's current row and feed the same filter-and-project step. The heap walks go through
// offer_row, which sends a full batch on the way; the file walk calls take_row and send_batch
// itself. Every execute sends the remainder before end_eject, and members still holding resources
// after a failure are freed by clear.
constexpr uint8_t kHeapBlk = 1;

char *copy_str(const char *s) {
  if (!s) return nullptr;
  size_t n = strlen(s);
  char *p = (char *)mc_alloc(curr_mem(), (uint32_t)n + 1);
  memcpy(p, s, n + 1);
  return p;
}

// The thread's row slots a stage changes, put back on every way out.
struct RowSlots {
  // Declared first because members are initialised in declaration order and the saved pointers are
  // read through it.
  ExecThd *ex = exec_thd();
  const uint8_t *cur = ex->cur_row, *r1 = ex->in_row1, *r2 = ex->in_row2;
  ~RowSlots() {
    ex->cur_row = cur;
    ex->in_row1 = r1;
    ex->in_row2 = r2;
  }
};

}  // namespace

// --- Shared row output ---------------------------------------------------------

bool ScanEj::take_row(char *frame) {
  // The filter runs before anything is built, so a rejected row costs no projection and leaves the
  // batch as it was.
  if (!Scan::cond_passes(filter, frame)) return false;
  for (int i = 0; i < out_num; ++i) compute_expr(outs[i], &out_cells[i], frame);
  const uint8_t *img = (const uint8_t *)make_srow(out_cells, out_num, &row_cell);
  // The len field carries flag bits beside the length, so only the masked part is a byte count.
  size_t len = row_cell.len & VAR_LEN_MASK;
  batch.insert(batch.end(), img, img + len);
  return true;
}

// Publishing comes first because the filter and outputs read the row through the thread's slots.
// The limit counts bytes, not rows: with images of 100 bytes, 327 make 32,700 and stay, while the
// 328th makes 32,800, passes 32,768 and sends.
void ScanEj::offer_row(char *frame) {
  heap_row_publish(r);
  if (take_row(frame) && batch.size() >= SCAN_EJ_BATCH) send_batch(frame);
}

void ScanEj::send_batch(char *frame) {
  // Done before the empty test, so the block is let go even when no row qualified.
  heap_row_let_go(r);
  if (batch.empty()) return;
  ExecThd *ex = exec_thd();
  size_t at = 0;
  while (at < batch.size()) {
    const uint8_t *row = batch.data() + at;
    // Images lie end to end with no index, so each length leads to the next image: images of 40
    // and 56 bytes start at 0 and 40, and the walk ends at 96. A length of zero or less would
    // stall it or turn it back, hence the error.
    int len = ej_srow_len(row, (uint32_t)(batch.size() - at));
    if (len <= 0) zm_raise(ERROR, ERR_CALL_MSG_SHORT);
    ex->in_row1 = ex->in_row2 = row;
    eject_srow(frame, row, len);
    ++sent;
    at += (size_t)len;
  }
  batch.clear();
}

void ScanEj::debug_line() {
  debug_sent("execute", sent);
}

void ScanEj::clear(char *frame) {
  heap_row_reset(r);
  // Swapping with an empty vector gives the memory back; the batch.clear() in send_batch keeps the
  // capacity for the next batch.
  std::vector<uint8_t>().swap(batch);
  DataEj::clear(frame);
}

// --- SeqScanEj -----------------------------------------------------------------

SeqScanEj::SeqScanEj(uint64_t tid, uint16_t step, uint16_t aim_step, uint8_t lpu, uint16_t aim_input,
                     uint8_t eje_mode, int16_t charset_id, int dest_num, const PE *dests, PE dest_pe, int key_num,
                     Eval **keys, int out_num, Eval **outs, Eval *filter, int store_num_, const uint32_t *stores_)
    : ScanEj(tid, step, aim_step, lpu, aim_input, eje_mode, charset_id, dest_num, dests, dest_pe, key_num, keys,
             out_num, outs, filter, EJ_SEQSCAN),
      store_num(store_num_ > 0 ? store_num_ : 0),
      stores(nullptr) {
  if (store_num > 0) {
    stores = (uint32_t *)mc_alloc(curr_mem(), (uint32_t)(sizeof(uint32_t) * (size_t)store_num));
    memcpy(stores, stores_, sizeof(uint32_t) * (size_t)store_num);
  }
}

void SeqScanEj::execute(char *frame) {
  RowSlots slots;
  ExecThd *ex = exec_thd();
  ex->cur_rec = nullptr;
  for (int i = 0; i < store_num; ++i) {
    if (!get_store(stores[i])) continue;
    int16_t last = heap_row_open(r, stores[i]);
    if (enable_eje_big_block.load(std::memory_order_relaxed)) load_store_buffs(r.store);
    heap_row_guard(r, [&] {
      while (heap_row_step(r, last)) {
        if (!heap_row_pick(r, false)) continue;
        offer_row(frame);
      }
      return true;
    });
    // Sends this store's remainder and lets its block go before r is opened on the next store.
    send_batch(frame);
  }
  end_eject();
  debug_line();
}

// --- IdxScanEj -----------------------------------------------------------------

IdxScanEj::IdxScanEj(uint64_t tid, uint16_t step, uint16_t aim_step, uint8_t lpu, uint16_t aim_input,
                     uint8_t eje_mode, int16_t charset_id, int dest_num, const PE *dests, PE dest_pe, int key_num,
                     Eval **keys, int out_num, Eval **outs, Eval *filter, LPosTab rowposs_)
    : ScanEj(tid, step, aim_step, lpu, aim_input, eje_mode, charset_id, dest_num, dests, dest_pe, key_num, keys,
             out_num, outs, filter, EJ_IDXSCAN),
      rowposs(rowposs_) {}

void IdxScanEj::execute(char *frame) {
  RowSlots slots;
  exec_thd()->cur_rec = nullptr;
  uint32_t held_store = 0;
  bool have_store = false;
  int16_t last = -1;
  heap_row_guard(r, [&] {
    for (int64_t i = 0; i < rowposs.size(); ++i) {
      const LPos p = rowposs[i];
      // A store that was not found leaves have_store false, so the next position looks it up again
      // even if the number is the same.
      if (!have_store || p.store_no() != held_store) {
        heap_row_let_go(r);
        held_store = p.store_no();
        have_store = get_store(held_store) != nullptr;
        if (!have_store) continue;
        last = heap_row_open(r, held_store);
      }
      if (p.blk() > last) continue;
      // For positions in blocks 2, 2 and 3 of one store, block 2 is latched once for the first two
      // and let go at the third. If offer_row sent a batch in between, r.buf is empty and the
      // block is latched again below.
      if (r.buf && r.blk != p.blk()) heap_row_let_go(r);
      r.blk = p.blk();
      r.slot = p.slot();
      if (!r.buf) {
        r.buf = BuffHandle(lock_store_buff(r.store, r.blk, 1), 1, false);
        // The type is tested only when a block is latched, so a block of another type must be let
        // go here, or the next position in it would skip the test.
        if (blk_type(r.buf.blk()) != kHeapBlk) {
          heap_row_let_go(r);
          continue;
        }
      }
      if (r.slot >= (int)blk_slot_num(r.buf.blk())) continue;
      int len = 0;
      r.row = blk_get_tup(r.buf.blk(), r.slot, &len);
      if (!r.row) continue;
      r.row_state = 1;
      if (!heap_row_pick(r, false)) continue;
      offer_row(frame);
    }
    return true;
  });
  send_batch(frame);
  end_eject();
  debug_line();
}

void IdxScanEj::clear(char *frame) {
  ScanEj::clear(frame);
  rowposs.release();
}

// --- HeapScanEj ----------------------------------------------------------------

HeapScanEj::HeapScanEj(uint64_t tid, uint16_t step, uint16_t aim_step, uint8_t lpu, uint16_t aim_input,
                       uint8_t eje_mode, int16_t charset_id, int dest_num, const PE *dests, PE dest_pe, int key_num,
                       Eval **keys, int out_num, Eval **outs, Eval *filter, const FileTable *t)
    : ScanEj(tid, step, aim_step, lpu, aim_input, eje_mode, charset_id, dest_num, dests, dest_pe, key_num, keys,
             out_num, outs, filter, EJ_HEAPSCAN) {
  table.path = copy_str(t->path);
  table.name = copy_str(t->name);
}

void HeapScanEj::execute(char *frame) {
  RowSlots slots;
  ExecThd *ex = exec_thd();
  ex->cur_rec = nullptr;
  // Read-only: a scan has no business writing the table's file.
  fd = file_tab_open(table.path);
  int64_t pos = 0;
  while (fd >= 0) {
    int len = 0;
    img = file_tab_read(fd, &pos, curr_mem(), &len);
    if (!img) break;
    ex->cur_row = img;
    take_row(frame);
    // The slot is emptied before the image is freed, so it does not point at released memory. The
    // batch has its own copy, which lets the send come after the free.
    ex->cur_row = nullptr;
    mc_free(mc_owner(img), img);
    img = nullptr;
    if (batch.size() >= SCAN_EJ_BATCH) send_batch(frame);
  }
  if (fd >= 0) close(fd);
  fd = -1;
  send_batch(frame);
  end_eject();
}

void HeapScanEj::clear(char *frame) {
  // Still set only when execute was left by an exception between reading an image and freeing it.
  if (img) mc_free(mc_owner(img), img);
  img = nullptr;
  if (fd >= 0) close(fd);
  fd = -1;
  ScanEj::clear(frame);
}
