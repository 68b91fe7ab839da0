// xlog_rollback: settling distributed commits and rolling back the
// transactions the crash left unfinished, from undo spaces or from the
// undo items kept in the redo log. See xrollback.h.
#include "storage/recover/xrollback.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <unordered_set>

#include "base/err.h"
#include "runtime/held_res.h"
#include "runtime/log.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "runtime/sys_state.h"
#include "base/thd.h"
#include "base/xmsg.h"
#include "storage/block/block.h"
#include "storage/block/buff.h"
#include "storage/block/buff_maint.h"
#include "storage/file/ctl_file.h"
#include "storage/file/space_tab.h"
#include "storage/heap/heap.h"
#include "storage/lob/loblet.h"
#include "storage/log/xlog.h"
#include "storage/log/xrec.h"
#include "storage/sto_thd.h"
#include "storage/store/store.h"
#include "storage/txn/trans.h"
#include "storage/txn/trans_life.h"
#include "storage/txn/trans_visible.h"
#include "storage/txn/txlog.h"
#include "storage/undo/undo.h"

namespace {

RepairClusterIf cluster_if{};

bool listed(const std::vector<Trans> &l, uint64_t tid) {
  for (const Trans &t : l)
    if (t.tid == tid) return true;
  return false;
}

// The heads on the in-use list, in list order. A crash while the tables
// were being rebuilt at start-up can leave blocks of the old and the new
// tables side by side, whose links may meet in a loop: the walk stops at
// the first head it meets again (traced), and is bounded by the number of
// heads.
std::vector<int32_t> heads_in_use() {
  const int64_t max_heads = (int64_t)UNDO_UNIT_OFF * ((g_blk_size - 12) / 32);
  std::vector<int32_t> out;
  std::unordered_set<int32_t> seen;
  int32_t h = load_undo_head(0).next;
  for (int64_t n = 0; h > 0 && n < max_heads; ++n) {
    if (!seen.insert(h).second) {
      reg_sys_trace("UndoMaint", "undo head list loops at head %d", (int)h);
      break;
    }
    out.push_back(h);
    h = load_undo_head(h).next;
  }
  return out;
}

// Every head still naming a transaction is finished once the rollback is
// done: rolled back here, or committed with its end record replayed. They
// are reset (logged) before the checkpoint moves past the records that
// tell the two apart, so a crash before the tables are rebuilt never takes
// a committed transaction for an unfinished one. A transaction whose
// rollback failed keeps its head for the next recovery.
void reset_finished_heads(const std::vector<uint64_t> &failed) {
  for (int32_t h : heads_in_use()) {
    uint64_t tid = load_undo_head(h).tid;
    if (tid && std::find(failed.begin(), failed.end(), tid) == failed.end()) reset_undo_head(h);
  }
}

// The position of the last item of tid in unit u's block; UNDO_NONE when
// the block holds none of its items. A log's head names a new unit before
// the first item in that unit's block reaches the log (the undo writer
// stages its data records), and a crash between leaves the block as its
// previous owner left it: its items are not the transaction's.
int64_t last_pos_of(const UndoUnit &u, uint64_t tid) {
  if (u.space <= 0) return UNDO_NONE;
  Buffer *b = lock_space_buff((uint32_t)u.space, (uint32_t)u.blk, 1, BUFF_NO_CHECK);
  if (!b) return UNDO_NONE;
  bool own = xrd64(blk_bytes(b->data), UB_OWNER) == tid;
  unlock_buff(b, 1, false);
  return own ? get_last_undo_pos((uint32_t)u.space, (uint32_t)u.blk) : UNDO_NONE;
}

void unlist(std::vector<Trans> &l, uint64_t tid) {
  for (size_t i = 0; i < l.size(); ++i) {
    if (l[i].tid == tid) {
      l.erase(l.begin() + (long)i);
      return;
    }
  }
}

// The undo of an item of `tid` failed with e.
void undo_failed(uint64_t tid, const ZMEx &e, std::vector<uint64_t> &failed) {
  if (std::find(failed.begin(), failed.end(), tid) == failed.end()) failed.push_back(tid);
  reg_sys_event("REPAIR_ERR", "SYSTEM", "", "rollback of transaction %lu failed: error %d, level %d",
                (unsigned long)tid, e.no, e.level);
}

// Undoes one item for transaction tid as the thread's transaction; false
// (with the failure noted) when its routine raised.
bool undo_one(const uint8_t *item, uint32_t len, uint64_t tid, std::vector<uint64_t> &failed) {
  TransCtl *tr = sto_thd(curr_thd)->curr_trans;
  tr->tid = tid;
  try {
    do_undo_item(item, len);
  } catch (ZMEx &e) {
    FreeAllRs(curr_thd);
    undo_failed(tid, e, failed);
    return false;
  }
  return true;
}

// The log read backwards from the written position until the begin record
// of each listed transaction, undoing their items; a transaction's items
// are left alone once its undo failed, before or here.
//
// The redo-based rollback undoes every item and gives each transaction it
// rolled back its end record, so that no later recovery takes it back
// again (one whose undo failed gets none). `counts_only`, after a rollback
// from the undo spaces, undoes only the row counts (kind 77): a commit
// applies its counts just before its commit record, so a crash between
// leaves them in the stores (the roll-forward replays them), and the undo
// spaces hold no item for them.
void redo_log_rollback(std::vector<Trans> list, std::vector<uint64_t> &failed, bool counts_only) {
  TransCtl *tr = sto_thd(curr_thd)->curr_trans;
  const uint64_t saved_tid = tr->tid;
  auto has_failed = [&](uint64_t tid) { return std::find(failed.begin(), failed.end(), tid) != failed.end(); };
  list.erase(std::remove_if(list.begin(), list.end(), [&](const Trans &t) { return has_failed(t.tid); }),
             list.end());
  uint64_t p = xlog_wrt_pos.load(std::memory_order_acquire);
  while (!list.empty()) {
    uint16_t len = 0;
    uint8_t *rec = read_x(-1, p, &len);
    if (!rec) break;
    const uint16_t kind = xkind(rec);
    if (kind == XK_BEGIN_TRANS && len >= XBEGIN_LEN) {
      const uint64_t tid = xrd64(rec, 40);
      if (listed(list, tid)) {
        unlist(list, tid);
        if (!counts_only && !has_failed(tid)) {
          uint8_t end[XEND_LEN] = {};
          make_xend(end, xrd16(rec, 24), xrd64(rec, 32), tid, true);
          reg_redo_item(end, XEND_LEN);
        }
      }
    } else if (kind == XK_END_TRANS && len >= XEND_LEN) {
      unlist(list, xrd64(rec, 32));
    } else if (kind == UK_ROW_NUM && len >= 24) {
      const uint64_t tid = xrd64(rec, 16);
      if (listed(list, tid) && !has_failed(tid)) undo_one(rec, len, tid, failed);
    } else if (!counts_only && kind >= XK_UNDO_FIRST && kind <= XK_UNDO_LAST && len >= UNDO_HEAD_LEN) {
      const uint64_t tid = undo_tid(rec);
      if (listed(list, tid) && !has_failed(tid)) undo_one(rec, len, tid, failed);
    }
    mc_free(curr_mem(), rec);
  }
  tr->tid = saved_tid;
}

// How often the start looks whether a root that is down is back.
constexpr useconds_t ROOT_WAIT_US = 500 * 1000;

// Whether the root of an unfinished proxy is another node of the cluster.
bool rooted_elsewhere(const Trans &t) {
  return t.root_node != 0 && t.root_node != (uint16_t)my_node_id && (int)t.root_node <= max_node_num;
}

// A node restarting into a running cluster (or at a cluster start that
// meets no barrier): each proxy left unfinished whose root is another node
// is settled by that root's answer. The question is asked again while the
// root lives and has not decided; one that committed leaves the list
// (root_committed), the rest are rolled back. A root that is down may
// have committed, and acknowledged, the transaction after this node died
// (the prepare made the changes durable here, perhaps in the only copy):
// rolling the proxy back would lose that commit. So, once the live roots
// have answered, the start waits with the proxy's changes untouched until
// its root is back, and asks it then.
void ask_live_roots(std::vector<Trans> &list, std::vector<uint64_t> &root_committed) {
  if (!cluster_if.chk_mtrans_commit || !cluster_if.node_alive) return;
  // -1: the root is down, or died while asked.
  auto ask = [](const Trans &t) {
    return cluster_if.node_alive(t.root_node) ? cluster_if.chk_mtrans_commit(t.root_node, t.root_tid) : -1;
  };
  auto settle = [&](const Trans &t, int answer) {
    if (answer == -2)
      reg_sys_trace("UndoMaint", "trans %lu: root node %d trans %lu still open, rolled back here", (unsigned long)t.tid,
                    (int)t.root_node, (unsigned long)t.root_tid);
    if (answer != 1) return;
    reg_sys_trace("UndoMaint", "trans %lu committed by its root node %d trans %lu", (unsigned long)t.tid,
                  (int)t.root_node, (unsigned long)t.root_tid);
    root_committed.push_back(t.tid);
  };
  std::vector<Trans> down;
  for (const Trans &t : list) {
    if (!rooted_elsewhere(t)) continue;
    const int answer = ask(t);
    if (answer == -1)
      down.push_back(t);
    else
      settle(t, answer);
  }
  std::vector<uint16_t> told;
  for (const Trans &t : down) {
    int answer;
    while ((answer = ask(t)) == -1) {
      if (std::find(told.begin(), told.end(), t.root_node) == told.end()) {
        told.push_back(t.root_node);
        xmsg_printf("\r\nWaiting for node %d to settle its transactions...\r\n", (int)t.root_node);
        fflush(stdout);
      }
      reg_sys_trace("UndoMaint", "trans %lu: root node %d trans %lu down, kept until it answers", (unsigned long)t.tid,
                    (int)t.root_node, (unsigned long)t.root_tid);
      while (!cluster_if.node_alive(t.root_node)) usleep(ROOT_WAIT_US);
    }
    settle(t, answer);
  }
  list.erase(std::remove_if(list.begin(), list.end(),
                            [&](const Trans &t) {
                              return std::find(root_committed.begin(), root_committed.end(), t.tid) !=
                                     root_committed.end();
                            }),
             list.end());
}

// Per store, the rows a transaction's standing items added less those they
// deleted, and the rows they deleted.
struct StoreCount {
  uint32_t store;
  int32_t change;
  int32_t deleted;
};

void count_item(const uint8_t *item, uint32_t len, std::vector<StoreCount> &out) {
  uint32_t sto = 0;
  bool del = false;
  try {
    if (!heap_item_row_change(item, len, &sto, &del)) return;
  } catch (ZMEx &) {
    // An unreadable block: its rows stay uncounted, as the scan skips it.
    FreeAllRs(curr_thd);
    return;
  }
  auto it = std::find_if(out.begin(), out.end(), [&](const StoreCount &c) { return c.store == sto; });
  if (it == out.end()) it = out.insert(out.end(), StoreCount{sto, 0, 0});
  it->change += del ? -1 : 1;
  if (del) ++it->deleted;
}

// The row counts of tid's items, from its undo chain (undo spaces) or from
// the items kept in the redo log, walked as the rollback walks them.
std::vector<StoreCount> trans_row_counts(uint64_t tid) {
  std::vector<StoreCount> out;
  if (!use_undo_repair.load(std::memory_order_relaxed)) {
    uint64_t p = xlog_wrt_pos.load(std::memory_order_acquire);
    for (;;) {
      uint16_t len = 0;
      uint8_t *rec = read_x(-1, p, &len);
      if (!rec) break;
      const uint16_t kind = xkind(rec);
      const bool begin = kind == XK_BEGIN_TRANS && len >= XBEGIN_LEN && xrd64(rec, 40) == tid;
      if (kind >= XK_UNDO_FIRST && kind <= XK_UNDO_LAST && len >= UNDO_HEAD_LEN && undo_tid(rec) == tid)
        count_item(rec, len, out);
      mc_free(curr_mem(), rec);
      if (begin) break;
    }
    return out;
  }
  for (int32_t h : heads_in_use()) {
    UndoHead head = load_undo_head(h);
    if (head.tid != tid || head.first_unit <= 0) continue;
    UndoUnit u = load_undo_unit(head.first_unit);
    int64_t pos = last_pos_of(u, tid);
    if (pos == UNDO_NONE && u.next > 0) pos = last_pos_of(load_undo_unit(u.next), tid);
    while (pos != 0 && pos != UNDO_NONE) {
      uint32_t len = 0;
      uint8_t *item = read_undo_item(pos, tid, &len);
      if (!item) continue;     // pos is where the reader left it
      pos = undo_prev(item);
      count_item(item, len, out);
      mc_free(curr_mem(), item);
    }
    break;   // two heads naming one transaction: once
  }
  return out;
}

// A proxy its root committed ends as a live commit ends it: its changes
// stay, its row counts reach its stores (a participant applies them only
// at its commit), and its end record tells a later recovery that it
// finished.
void end_root_committed(const std::vector<uint64_t> &root_committed) {
  if (root_committed.empty()) return;
  std::vector<Trans> known = repair_uncommit_list();
  // Undo kept in the redo log: there are no heads to read.
  if (undo_sys_space) load_uncommited_trans(known);
  for (uint64_t tid : root_committed) {
    for (const Trans &t : known) {
      if (t.tid != tid) continue;
      for (const StoreCount &c : trans_row_counts(tid))
        if (c.change || c.deleted) apply_settled_row_change(tid, c.store, c.change, c.deleted);
      uint8_t end[XEND_LEN] = {};
      make_xend(end, t.root_node, t.root_tid, tid);
      reg_redo_item(end, XEND_LEN);
      break;
    }
  }
}

void tell_own_commits() {
  // Participants left in doubt by this node's crash ask it (code 16) while
  // commited_mtab lives; after clean_repair a question answers "not
  // committed", so every commit is told before the table goes.
  if (max_node_num <= 1 || !cluster_if.tell_commits) return;
  std::vector<uint64_t> ids = repair_own_commits();
  if (!ids.empty()) cluster_if.tell_commits(ids);
}

}  // namespace

void set_repair_cluster_if(const RepairClusterIf &cif) { cluster_if = cif; }

int repair_start_stage() { return cluster_if.start_stage ? cluster_if.start_stage() : 0; }

void load_uncommited_trans(std::vector<Trans> &out) {
  for (int32_t h : heads_in_use()) {
    UndoHead r = load_undo_head(h);
    if (r.tid) out.push_back({r.root_node, r.root_tid, r.tid});
  }
}

void undo_log_rollback(const std::vector<Trans> &list, std::vector<uint64_t> &failed) {
  TransCtl *tr = sto_thd(curr_thd)->curr_trans;
  uint64_t saved_tid = tr->tid;
  std::unordered_set<uint64_t> done;
  for (int32_t h : heads_in_use()) {
    UndoHead head = load_undo_head(h);
    if (!head.tid || !listed(list, head.tid) || head.first_unit <= 0) continue;
    if (!done.insert(head.tid).second) continue;   // two heads naming one transaction: once
    UndoUnit u = load_undo_unit(head.first_unit);
    int64_t pos = last_pos_of(u, head.tid);
    if (pos == UNDO_NONE && u.next > 0) pos = last_pos_of(load_undo_unit(u.next), head.tid);
    while (pos != 0 && pos != UNDO_NONE) {
      uint32_t len = 0;
      uint8_t *item = read_undo_item(pos, head.tid, &len);
      if (!item) continue;     // pos is where the reader left it
      int64_t prev = undo_prev(item);
      bool ok = undo_one(item, len, undo_tid(item), failed);
      mc_free(curr_mem(), item);
      // A failed item does not count as done: the rest of this chain stays
      // with it for the next recovery.
      if (!ok) break;
      pos = prev;
    }
  }
  tr->tid = saved_tid;
}

void xlog_rollback() {
  if (skip_boot_rollback) {
    xmsg_printf("skip rollback repairing \r\n");
    reg_sys_trace("UndoMaint", "skip rollback repairing");
    tell_own_commits();
    return;
  }
  std::vector<Trans> list = repair_uncommit_list();
  bool redo_kept = use_redo_repair.load(std::memory_order_relaxed) != 0;
  if ((!redo_kept && undo_sys_space) || use_undo_repair.load(std::memory_order_relaxed)) {
    reg_sys_trace("UndoMaint", "redo uncommit num %d", (int)list.size());
    list.clear();
    load_uncommited_trans(list);
    // A head the crash caught between a commit and its release names a
    // transaction whose end record the roll-forward met: it stays.
    list.erase(std::remove_if(list.begin(), list.end(), [](const Trans &t) { return repair_trans_ended(t.tid); }),
               list.end());
    reg_sys_trace("UndoMaint", "undo uncommit num %d", (int)list.size());
    if (!list.empty()) use_undo_repair.store(1, std::memory_order_relaxed);
  }
  xmsg_printf("%d transaction will be rollbacked.\r\n", (int)list.size());
  int stage = repair_start_stage();
  bool cluster = max_node_num > 1 && cluster_if.barrier;
  if (!cluster || stage > 1) {
    xmsg_printf("Rollback repairing...");
  } else {
    if (sys_state == 5)
      xmsg_printf("Rollback repairing...");
    else
      sys_state = 5;
    // Every node has its committed table before any tells the roots.
    cluster_if.barrier();
    for (int i = 0; i < repair_commited_num(); ++i) {
      Trans t;
      if (repair_commited_at(i, &t) && t.root_node != 0 && t.root_node != (uint16_t)my_node_id &&
          cluster_if.node_alive(t.root_node))
        cluster_if.set_mtrans_commit(t.root_node, t.root_tid);
    }
  }
  fflush(stdout);
  std::vector<uint64_t> root_committed;
  if (cluster && stage < 2) {
    // Every node has heard of the commits before any asks.
    cluster_if.barrier();
    for (size_t i = 0; i < list.size();) {
      const Trans &t = list[i];
      if (t.root_node != (uint16_t)my_node_id && t.root_node != 0 && cluster_if.node_alive(t.root_node) &&
          cluster_if.chk_mtrans_commit(t.root_node, t.root_tid) == 1) {
        root_committed.push_back(t.tid);
        list.erase(list.begin() + (long)i);
      } else {
        ++i;
      }
    }
    cluster_if.barrier();
  } else if (max_node_num > 1) {
    // Joining a running cluster, or starting without the others' barrier:
    // every root that is up has its answers ready (a node joins only after
    // its roll-forward).
    ask_live_roots(list, root_committed);
  }
  // Deletions of large objects logged before a commit record: those of a
  // transaction rolled back here are given up before its end record can
  // follow them; those of one its root committed are finished. The rest
  // (neither known committed nor rolled back) keep their sections.
  for (uint64_t tid : lob_pending_free_tids()) {
    if (listed(list, tid))
      drop_lob_frees(tid);
    else if (std::find(root_committed.begin(), root_committed.end(), tid) != root_committed.end())
      finish_lob_frees(tid);
  }
  end_root_committed(root_committed);
  std::vector<uint64_t> failed;
  const bool rolling = !list.empty();
  if (rolling) {
    // What is rolled back is never visible again, whatever its commit
    // clock says (one may have reached the log before its end record did).
    for (const Trans &t : list) set_trans_never_visible(t.tid);
    g_ctl_var.trans_id.fetch_add(1);
    if (use_undo_repair.load(std::memory_order_relaxed)) {
      undo_log_rollback(list, failed);
      // The row counts of a commit cut short: taken back from the log.
      redo_log_rollback(list, failed, true);
    } else {
      redo_log_rollback(list, failed, false);
    }
    clean_trans(sto_thd(curr_thd)->curr_trans);
  }
  // The clocks above must outlive a second crash: the records that let
  // recovery know these transactions are behind the checkpoint from now.
  // So must those of this node's committed roots, which participants that
  // restart later ask about once the tables are gone.
  const bool rebuilt = rebuild_own_commit_clocks() > 0;
  if ((rolling || rebuilt) && !flush_txlog_buffs()) {
    reg_sys_event("REPAIR_ERR", "SYSTEM", "", "the commit clocks of the rolled back transactions were not written");
    if (exit_when_redo_err) sys_exit(3);
  }
  if (!failed.empty()) {
    xmsg_printf("\r\nREPAIR_ERR: %d transaction(s) could not be rolled back.\r\n", (int)failed.size());
    fflush(stdout);
    if (exit_when_redo_err) sys_exit(3);
  }
  if (undo_sys_space && undo_space_num.load() > 0) reset_finished_heads(failed);
  flush_store_ctls(false);
  flush_all_buffs();
  flush_redo_log(0);
  // Undo kept in the redo log is read from there again by the next
  // recovery of a transaction whose undo failed: the checkpoint stays.
  if (failed.empty() || use_undo_repair.load(std::memory_order_relaxed)) {
    uint64_t w = xlog_wrt_pos.load(std::memory_order_acquire);
    g_ctl_var.chkpt_xpos = (int64_t)w;
    save_ctl();
    xlog_chkpt_moved(w);
  } else {
    save_ctl();
  }
  tell_own_commits();
  clean_repair();
  xmsg_printf("ok.\r\n");
  fflush(stdout);
}
