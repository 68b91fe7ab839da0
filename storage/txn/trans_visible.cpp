// is_visible_trans and the table of transactions a crash left unfinished.
// See trans_visible.h.
#include "storage/txn/trans_visible.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "runtime/log.h"
#include "base/mem_ctx.h"
#include "base/mutex.h"
#include "base/setup.h"
#include "base/thd.h"
#include "storage/sto_thd.h"
#include "storage/trans_ctl.h"
#include "storage/txn/lock.h"
#include "storage/txn/trans.h"
#include "storage/txn/own_ins.h"
#include "storage/txn/txlog.h"
#include "storage/undo/undo.h"

namespace {

// The unfinished transactions: an immutable array [count, largest id,
// ids sorted ascending...], replaced whole by the start-up thread and read
// without a lock (release/acquire). Replaced arrays are kept: readers may
// still hold them, and there are only a few, all made at start-up.
std::atomic<const uint64_t *> never_tab{nullptr};
// The highest record id handed out on this node.
std::atomic<uint64_t> rec_id_top{0};
Mutex never_lock = {PTHREAD_MUTEX_INITIALIZER};

enum class Active { NO, YES, PREPARED };

// Is tid in the hash, and is it preparing? The record's state is written
// by its own thread while others read it here: read atomically.
Active hash_state(uint64_t tid) {
  uint32_t b = (uint32_t)(tid % trans_hash_size);
  MutexLock g(trans_hash_lock[b % trans_para_num]);
  TransCtl *t = trans_hash_tab[b].first;
  while (t && t->tid != tid) t = t->hash_link.next;
  if (!t) return Active::NO;
  return t->state.load(std::memory_order_acquire) == 2 ? Active::PREPARED : Active::YES;
}

bool clock_visible(const TransCtl *r, uint64_t tid) {
  uint64_t clock = 0;
  get_trans_commit_clock(tid, clock);
  return clock < r->cmd_clock;
}

}  // namespace

bool trans_never_visible(uint64_t tid) {
  const uint64_t *tab = never_tab.load(std::memory_order_acquire);
  if (!tab || tid > tab[1]) return false;
  return std::binary_search(tab + 2, tab + 2 + tab[0], tid);
}

void set_trans_never_visible(uint64_t tid) {
  {
    MutexLock g(never_lock);
    const uint64_t *old = never_tab.load(std::memory_order_relaxed);
    uint64_t n = old ? old[0] : 0;
    if (old && std::binary_search(old + 2, old + 2 + n, tid)) return;
    uint64_t *tab = (uint64_t *)mc_alloc(g_mem, (size_t)(n + 3) * sizeof(uint64_t));
    if (old) memcpy(tab + 2, old + 2, (size_t)n * sizeof(uint64_t));
    tab[2 + n] = tid;
    std::sort(tab + 2, tab + 3 + n);
    tab[0] = n + 1;
    tab[1] = tab[2 + n];
    never_tab.store(tab, std::memory_order_release);
  }
  // Outside the table's mutex: the log takes its own group lock.
  reg_trans_commit(tid, NEVER_COMMIT_CLOCK);
}

void clear_never_visible() {
  MutexLock g(never_lock);
  never_tab.store(nullptr, std::memory_order_release);
}

bool is_visible_trans(const TransCtl *r, uint64_t tid) {
  if (r && tid == r->tid) return true;
  if (trans_never_visible(tid)) return false;
  bool maybe_active = tid >= min_act_trans_id.load(std::memory_order_acquire) && trans_id_active(tid);
  if (!r || r->iso_level <= 1) return !maybe_active || hash_state(tid) == Active::NO;
  if (tid < r->check_tid) return true;
  if (!maybe_active) return clock_visible(r, tid);
  switch (hash_state(tid)) {
    case Active::NO:
      return clock_visible(r, tid);
    case Active::YES:
      return false;
    case Active::PREPARED:
      break;
  }
  // Preparing: its commit is under way. Wait (no mutex held) for its own
  // lock, which it keeps until it has ended. It may still commit below the
  // snapshot however long it takes, so taking it as invisible would lose a
  // committed version: the wait goes on, traced every round; a kill of the
  // reader ends it (wait_unlock raises 1).
  while (wait_unlock(trans_own_lock_id(tid), PREPARE_WAIT_MS) == 0)
    reg_sys_trace("TRANS_WARNING", "wait transation stage from prepare to commit timeout  trans_id:%ld", (long)tid);
  return clock_visible(r, tid);
}

bool is_visible_trans(uint64_t tid) {
  Thd *thd = curr_thd;
  return is_visible_trans(thd && thd->sto ? sto_thd(thd)->curr_trans : nullptr, tid);
}

bool own_cmd_hidden(const TransCtl *r, int32_t cmd) {
  const CmdSnap &s = r->snap;
  return s.cmd > 0 && (s.all_own || cmd >= s.cmd);
}

bool own_change_hidden(TransCtl *r, int64_t undo, const RowAt &at) {
  const CmdSnap &s = r->snap;
  if (s.cmd <= 0) return false;
  if (s.all_own) return true;
  // Nothing registered since the snapshot: every own version predates it.
  if (r->undo_num.load(std::memory_order_relaxed) == s.undo_num) return false;
  int32_t cmd = 0;
  if (undo == UNDO_NONE) {
    if (at.iot) return at.rec_id > s.rec_mark;
    cmd = own_insert_cmd(r, at.store_no, at.blk, at.slot);
  } else if (undo >= 0 && s.blk_gen != 0 && s.blk_gen == r->blk_gen) {
    // The command's own snapshot: the item's place says when it was
    // written (the log only grows), without reading it.
    if (!use_undo_space) return undo > s.undo_at;
    if (s.undo_at >= 0 && undo_addr_space(undo) == undo_addr_space(s.undo_at) &&
        undo_addr_blk(undo) == undo_addr_blk(s.undo_at))
      return undo_addr_off(undo) >= undo_addr_off(s.undo_at);
    return undo_blk_taken(r, undo_addr_space(undo), undo_addr_blk(undo));
  } else if (undo < 0 || !read_undo_cmd(undo, r->tid, cmd)) {
    // No older version is known, or (never for an active writer) its item
    // is gone: nothing tells the version's command.
    return false;
  }
  return cmd >= s.cmd;
}

bool is_visible_version(TransCtl *r, uint64_t writer, int64_t undo, const RowAt &at) {
  if (r && writer == r->tid) return !own_change_hidden(r, undo, at);
  return is_visible_trans(r, writer);
}

bool is_visible_version(uint64_t writer, int64_t undo, const RowAt &at) {
  Thd *thd = curr_thd;
  return is_visible_version(thd && thd->sto ? sto_thd(thd)->curr_trans : nullptr, writer, undo, at);
}

CmdSnap take_cmd_snap(const TransCtl *t) {
  CmdSnap s{};
  s.cmd = t->cmd_no;
  s.undo_num = t->undo_num.load(std::memory_order_relaxed);
  s.rec_mark = rec_id_issued();
  return s;
}

void note_rec_id_issued(uint64_t id) {
  uint64_t top = rec_id_top.load(std::memory_order_relaxed);
  while (id > top && !rec_id_top.compare_exchange_weak(top, id, std::memory_order_relaxed)) {
  }
}

uint64_t rec_id_issued() { return rec_id_top.load(std::memory_order_relaxed); }
