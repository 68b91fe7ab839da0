// The undo kind dispatcher and the walks back along a transaction's undo
// chain: the whole transaction, back to a savepoint, or one command. Each
// item is read by the rule of use_undo_space, undone by its kind's routine
// and freed. A routine that fails stops the walk with the chain's head
// (last_undo_pos) still on the failed item, so the item does not count as
// done, and its error passes on to the caller.
#include <atomic>

#include "runtime/held_res.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "storage/log/xlog.h"
#include "storage/trans_ctl.h"
#include "storage/undo/undo_int.h"

namespace {

// Filled at start-up, before recovery and before any transaction; read by
// every rollback: the routines are published with release.
std::atomic<UndoFn> undo_fns[UK_KIND_NUM];


void free_item(uint8_t *it) {
  if (it) mc_free(curr_mem(), it);
}

// Owns a read item for the rest of a step.
struct ItemHold {
  uint8_t *p;
  ~ItemHold() { free_item(p); }
};

}  // namespace

void set_undo_handler(uint16_t kind, UndoFn fn) {
  if (kind < UK_KIND_NUM) undo_fns[kind].store(fn, std::memory_order_release);
}

void do_undo_item(const uint8_t *item, uint32_t len) {
  uint16_t kind = undo_kind(item);
  UndoFn fn = kind < UK_KIND_NUM ? undo_fns[kind].load(std::memory_order_acquire) : nullptr;
  if (!fn) return;
  Thd *thd = curr_thd;
  int32_t depth = thd ? thd->latch_num : 0;
  try {
    fn(item, len);
  } catch (ZMEx &) {
    // What the routine left held goes; the item stays undone.
    if (thd) FreeRsTo(thd, depth);
    throw;
  }
}

namespace {

// Redo room an item's undo may take under its blocks (a row image and the
// records around it).
constexpr uint32_t UNDO_STEP_ROOM = 65536;

// Undoes the item at trans->last_undo_pos and moves the head to its
// previous item; the head stays when the routine fails. The room for the
// item's redo is waited for first, while no block is held: a rollback
// writes as much redo as the changes it undoes, and a walk that went into
// the reserve under its blocks would wait there for a checkpoint that
// waits for those blocks.
void undo_one(TransCtl *trans, uint8_t *it, uint32_t len) {
  xlog_wait_room(UNDO_STEP_ROOM);
  do_undo_item(it, len);
  trans->last_undo_pos = undo_prev(it);
}

// The chain ended without a marker: nothing of the transaction is left.
void chain_gone(TransCtl *trans) {
  trans->last_undo_pos = UNDO_NONE;
  trans->modify_count = 0;
}

}  // namespace

void undo_trans(TransCtl *trans) {
  if (!trans) return;
  while (trans->last_undo_pos != UNDO_NONE) {
    uint32_t len = 0;
    ItemHold h{load_undo_item(trans->last_undo_pos, trans->tid, &len)};
    if (!h.p || undo_kind(h.p) < UK_FIRST || undo_tid(h.p) != trans->tid) break;
    undo_one(trans, h.p, len);
  }
  chain_gone(trans);
}

void undo_trans_to(TransCtl *trans, int32_t sp) {
  if (!trans) return;
  while (trans->last_undo_pos != UNDO_NONE) {
    uint32_t len = 0;
    ItemHold h{load_undo_item(trans->last_undo_pos, trans->tid, &len)};
    if (!h.p || undo_kind(h.p) < UK_FIRST || undo_tid(h.p) != trans->tid) break;
    if (undo_kind(h.p) == UK_SAVEPOINT && undo_cmd_no(h.p) == sp) return;   // the marker stays
    undo_one(trans, h.p, len);
  }
  chain_gone(trans);
}

void undo_cmd(TransCtl *trans, int32_t cmd) {
  if (!trans) return;
  // Statements of one transaction may share a command number: the walk
  // ends where the command began, never in an earlier statement's items.
  while (trans->last_undo_pos != UNDO_NONE && trans->last_undo_pos != trans->cmd_undo_pos) {
    uint32_t len = 0;
    ItemHold h{load_undo_item(trans->last_undo_pos, trans->tid, &len)};
    if (!h.p || undo_kind(h.p) < UK_FIRST || undo_tid(h.p) != trans->tid) {
      chain_gone(trans);
      return;
    }
    uint16_t kind = undo_kind(h.p);
    // A savepoint stays for a later ROLLBACK TO, and an earlier command's
    // begin marker for that command; only this command's marker goes.
    if (kind == UK_SAVEPOINT) return;
    if (kind == UK_CMD_BEGIN) {
      if (undo_cmd_no(h.p) == cmd) trans->last_undo_pos = undo_prev(h.p);
      return;
    }
    if (undo_cmd_no(h.p) != cmd) return;       // an earlier command's item
    undo_one(trans, h.p, len);
  }
}
