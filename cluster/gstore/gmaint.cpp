// The store maintenance thread and its repair pass (gmaint.h).
#include "cluster/gstore/gmaint.h"

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "base/err.h"
#include "base/setup.h"
#include "base/thd.h"
#include "cluster/gstore/gchain.h"
#include "cluster/gstore/gcopy.h"
#include "cluster/gstore/gdup.h"
#include "cluster/gstore/gmajor.h"
#include "cluster/gstore/gmount.h"
#include "cluster/gstore/grepli.h"
#include "cluster/gstore/gstore.h"
#include "cluster/gstore/gstore_int.h"
#include "cluster/gstore/store_rfc.h"
#include "cluster/msg/msg_dispatch.h"
#include "cluster/pe/clu_pe.h"
#include "cluster/pe/rmc_state.h"
#include "runtime/task_pool.h"
#include "cluster/setup/clu_setup.h"
#include "runtime/held_res.h"
#include "runtime/log.h"
#include "runtime/sys_state.h"
#include "runtime/thd_mgr.h"
#include "storage/sto_thd.h"
#include "storage/store/store.h"
#include "storage/store/store_drop.h"
#include "storage/txn/glock_if.h"
#include "storage/txn/lock.h"
#include "storage/txn/pclock.h"
#include "storage/txn/trans_clock_chk.h"

// Runs the background upkeep of gstore copies: a daemon loop drops delayed stores, builds queued
// duplicates, repairs entries with failed copies and queues a task that evens out copies and
// majors among the store nodes. Repair and migration walk the entry tables, lock the object and
// then the group, reread the entry and publish changes through save_sequence. A rebuilt or moved
// copy leaves rep_clock set, and a later repair pass closes it once older transactions have ended.
// The stop flag and the state value work as a pair, so that stop_store_maint can wait for the
// daemon to rest.
std::atomic<bool> store_maint_ctl{false};
// Set by the daemon before it queues a migration and cleared by the task handler at its end, so a
// second one is not queued while the first waits or runs.
std::atomic<bool> b_migrating{false};
// 1 while a round runs, 2 while the thread naps or has ended. It starts at 2, so a stop before the
// thread ever ran returns at once.
std::atomic<int> store_maint_state{2};

namespace {

constexpr uint64_t OBJ_LOCK = 0x3000000000000000ull;
constexpr uint64_t REAL_CLOCK_MIN = 0x100000000ull;
// An entry whose lock is not granted in this time is skipped and gets its chance in a later pass,
// so one busy object does not hold up the walk.
constexpr int OBJ_LOCK_MS = 500, GRP_LOCK_MS = 200;

bool stopping() { return store_maint_ctl.load(std::memory_order_acquire) || g_b_exiting; }

// 100 sleeps of 100 ms, ended by the stop flag.
void long_nap() {
  for (int i = 0; i < 100 && !stopping(); ++i) usleep(100 * 1000);
}

bool in_service(uint16_t nid) { return nid != 0 && clu_node_alive(nid); }

// A copy whose LSN cannot be fetched counts as 0, so a copy that answers with a higher one is
// preferred as major.
uint64_t lsn_of(uint16_t node, uint32_t store) {
  if (node == my_node_id) return get_store_lsn(store);
  try {
    return rfc_get_store_lsn(node, store);
  } catch (ZMEx1 &) {
    clear_error();
    return 0;
  }
}

// Mirror lists, the control area written through, the mirror master, the
// listeners of the owner.
void save_sequence(GStore &e) {
  // Comes first because it may change e: dead nodes become failed and a copy may be promoted. The
  // steps after it then save and send those final states. Callers raise e.lsn before they come
  // here.
  sys_set_mirror_info(e);
  sys_save_gstore(e, true);
  const GStoreRemoteIf &rif = gstore_remote_if();
  if (gstore_live_mirror() && rif.sync_save_gstore) rif.sync_save_gstore(e);
  if (auto alter = gchain_remote_if().alter_notice) alter(e);
}

// The clock a repair waits for the cluster's oldest transaction to pass: a
// clock of a block fetched now, above every clock handed out before. The
// counter alone is not, since the clocks of its latest block lie past it,
// and a transaction older than the repair would count as newer.
uint64_t repair_clock() {
  uint64_t c = 0;
  alloc_pesudo_clock(c, false);
  return c;
}

// Step 5.5: an open repair completed once every older transaction ended.
bool complete_repair(GStore &e, uint64_t min_clock) {
  // rep_clock 0 means no repair is open. The comparison is strict: a repair with clock 500 stays
  // open while the oldest transaction is at 500 and can close at 501.
  if (e.rep_clock == 0 || e.rep_clock >= min_clock) return false;
  std::string note;
  // The major belongs in slot 0. A moved major waits there as an ordinary copy while another slot
  // serves, and this is where it takes over. If slot 0 has failed, the repair closes without a
  // switch.
  if (e.copy_sta(0) != GSTO_MAJOR) {
    int k = -1;
    for (int i = 1; i < 3 && k < 0; ++i)
      if (e.copy_sta(i) == GSTO_MAJOR) k = i;
    if (k < 0) {
      reg_sys_trace("REPGSTO", "gstore(%d) not owner major", (int)e.gsto_no);
      return false;
    }
    if (e.copy_sta(0) == GSTO_COPY) {
      // The store on the current major's node switches first. If it refuses, the entry is
      // untouched and the repair stays open for the next pass.
      bool done = e.node_id[k] == my_node_id
                      ? modify_major_state(e.store_no[k], e.node_id[0], e.store_no[0])
                      : rfc_modify_major_state(e.node_id[k], e.store_no[k], e.node_id[0], e.store_no[0]);
      if (!done) return false;
      e.set_copy_sta(0, GSTO_MAJOR);
      e.set_copy_sta(k, GSTO_COPY);
      note = "and switch major(old copy_no:" + std::to_string(k) + ")";
    }
  }
  e.lsn += 1;
  e.rep_clock = 0;
  e.rep_flag = 0;
  save_sequence(e);
  reg_sys_trace("REPGSTO", "Clear repaire flag in gstore(%d) %s", (int)e.gsto_no, note.c_str());
  return true;
}

// No copy outside state 3 to choose a lost major from: every copy failed
// with its node. Once all of them are back and each answers for its
// store, the newest one whose own record still says it was in step (major
// or copy) took the last change, and nothing else can hold a newer one,
// so it may serve again: the only copy of a one-copy store once its node
// returned. While a copy's node is away, or a copy cannot be read or
// outranks it, the choice waits: that copy may hold newer changes. The
// copies' LSNs go into `lsn`, the ones in step into `cand`; -1
// when none may be chosen.
int returned_major(const GStore &e, int m, uint64_t lsn[3], bool cand[3]) {
  bool any = false;
  // Looks for absent nodes before any copy is asked, since a single one already forbids the
  // choice.
  for (int i = 0; i < m; ++i) {
    if (e.node_id[i] != 0 && !in_service(e.node_id[i])) return -1;
    any |= e.node_id[i] != 0;
  }
  if (!any) return -1;
  StoLsn t;
  ask_copy_lsns(e, t);
  int win = -1;
  uint64_t top = 0;
  bool in_step[3] = {false, false, false};
  for (int i = 0; i < m; ++i) {
    if (e.node_id[i] == 0) continue;   // holds nothing
    // The service test is repeated because a node may have gone since the first loop.
    if (!in_service(e.node_id[i]) || !(t.answered >> i & 1) || t.state[i] == STO_LSN_MISSING) return -1;
    lsn[i] = t.lsn[i];
    // Takes in the copies that are not in step as well. With LSN 40 in step and 45 not in step,
    // top is 45 and the winner only has 40, so no major is chosen.
    top = t.lsn[i] > top ? t.lsn[i] : top;
    if (t.state[i] != STO_MAJOR && t.state[i] != STO_MIRROR) continue;
    in_step[i] = true;
    if (win < 0 || t.lsn[i] > lsn[win]) win = i;
  }
  if (win < 0 || lsn[win] < top) return -1;
  for (int i = 0; i < m; ++i) cand[i] = in_step[i];
  return win;
}

}  // namespace

// Returns true when e was changed and saved. On false the caller must discard its copy, since
// states or slots may have been altered in it without being saved. `sent` reports that data was
// transferred, even for a rebuild that failed in the end.
bool repair_gstore(GStore &e, uint64_t min_clock, bool &sent) {
  sent = false;
  if (complete_repair(e, min_clock)) return true;
  const int m = e.store_num() < 3 ? e.store_num() : 3;
  // `good` counts copies in step and `listed` marks the slots to rebuild; nlisted has to follow
  // every change of `listed`.
  int good = 0, major = -1;
  bool listed[3] = {false, false, false};
  int nlisted = 0;
  auto list = [&](int i) {
    if (!listed[i]) ++nlisted;
    listed[i] = true;
  };
  for (int i = 0; i < m; ++i) {
    int st = e.copy_sta(i);
    if (st == GSTO_MAJOR || st == GSTO_COPY) ++good;
    if (st == GSTO_MAJOR && major < 0) major = i;
    // A failed slot is rebuilt when it is empty or its node is back. One whose node is still away
    // is left to wait, unless too few copies remain (see below).
    if (st == GSTO_FAILED && (e.node_id[i] == 0 || in_service(e.node_id[i]))) list(i);
  }
  bool chosen = false;
  if (major < 0 && nlisted > 0) {
    // A lost major: the copy with the highest LSN, the earliest at a tie.
    uint64_t lsn[3] = {0, 0, 0}, best = 0;
    bool cand[3] = {false, false, false};
    int win = -1;
    for (int i = 0; i < m; ++i) {
      if (e.copy_sta(i) == GSTO_FAILED) continue;
      cand[i] = true;
      lsn[i] = lsn_of(e.node_id[i], e.store_no[i]);
      if (win < 0 || lsn[i] > best) {
        win = i;
        best = lsn[i];
      }
    }
    if (win < 0) {
      win = returned_major(e, m, lsn, cand);
      if (win >= 0) best = lsn[win];
    }
    // Counted anew, since only copies level with the winner stay. For LSNs 90, 88 and 90, slot 0
    // becomes major, slot 2 remains a copy, and slot 1 is marked failed and listed for a rebuild
    // from slot 0.
    good = 0;
    for (int i = 0; i < m; ++i) {
      if (cand[i] && lsn[i] == best) {
        e.set_copy_sta(i, i == win ? GSTO_MAJOR : GSTO_COPY);
        ++good;
        // A returned copy chosen: in step, nothing to rebuild.
        if (listed[i]) --nlisted;
        listed[i] = false;
      } else {
        e.set_copy_sta(i, GSTO_FAILED);
        if (e.node_id[i] == 0 || in_service(e.node_id[i])) list(i);
      }
    }
    major = win;
    chosen = win >= 0;
  }
  // With too few copies, one slot of an absent node is given up and emptied so that another node
  // can take it. One slot per pass is enough, and the emptying is not saved if no rebuild succeeds
  // and no major was chosen.
  if (good + nlisted < safely_copy_num && m > 1 && good < stosrv_rnum.load()) {
    for (int i = 0; i < m; ++i) {
      if (e.copy_sta(i) == GSTO_FAILED && !listed[i] && (e.node_id[i] == 0 || !in_service(e.node_id[i]))) {
        list(i);
        e.node_id[i] = 0;
        e.store_no[i] = 0;
        break;
      }
    }
  }
  int rebuilt = 0;
  if (nlisted > 0 && major >= 0) {
    e.lsn += 1;
    const uint16_t mn = e.node_id[major];
    const uint32_t ms = e.store_no[major];
    for (int i = 0; i < m; ++i) {
      if (!listed[i]) continue;
      uint16_t tn = e.node_id[i];
      uint32_t ts = e.store_no[i];
      // An empty slot needs a node first, and store number 0 goes with it. A slot that names a
      // node passes its old store number, so a store already in step may need no data.
      if (tn == 0) {
        try {
          tn = sys_alloc_store_nid(e);
        } catch (ZMEx1 &) {
          clear_error();
          tn = 0;
        }
        ts = 0;
        if (tn == 0) continue;
      }
      bool data = false;
      uint32_t res = mn == my_node_id ? replicate_store(ms, tn, ts, data) : rfc_replicate_store(mn, ms, tn, ts, data);
      // "nocopy" says the target was in step already; a refused rebuild
      // sent nothing either, but is no such copy.
      reg_sys_trace("REPGSTO", "Repaire gstore %d from(%d,%d) to(%d,%d,%d) %s", (int)e.gsto_no, mn, (int)ms, tn,
                    (int)ts, (int)res, res != 0 && !data ? "nocopy" : "");
      // Added before the result is tested, so the caller pauses after a failed transfer too.
      sent |= data;
      if (res == 0) continue;
      // Entered at once, so the next sys_alloc_store_nid(e) in this loop sees the node just taken.
      e.node_id[i] = tn;
      e.store_no[i] = res;
      e.set_copy_sta(i, GSTO_COPY);
      e.rep_flag = (uint8_t)(e.rep_flag | 1u << i);
      ++rebuilt;
    }
  }
  if (rebuilt > 0) {
    // Fetched after the copying, so it lies above the clocks handed out meanwhile. Until
    // complete_repair resets it, migrate_gstores leaves the entry alone.
    e.rep_clock = repair_clock();
    save_sequence(e);
    return true;
  }
  // A major was chosen but nothing was rebuilt: the new states are saved and no repair is opened.
  if (chosen) {
    e.lsn += 1;
    save_sequence(e);
    return true;
  }
  return false;
}

// Moves the copy in slot k to node t. With m false it is an ordinary copy, filled from the major;
// with m true slot k is the major and its own source, and another copy must exist to serve
// meanwhile. e stays unchanged until the data has arrived.
bool migrate_gstore(GStore &e, int k, uint16_t t, bool m) {
  if (k < 0 || k > 2) return false;
  int src = -1, s = -1;
  if (!m) {
    src = e.copy_sta(0) == GSTO_MAJOR ? 0 : e.copy_sta(1) == GSTO_MAJOR ? 1 : 2;
  } else {
    src = k;
    for (int i = 0; i < 3 && s < 0; ++i)
      if (i != k && e.copy_sta(i) == GSTO_COPY) s = i;
    if (s < 0) return false;
  }
  const uint16_t sn = e.node_id[src];
  const uint32_t ss = e.store_no[src];
  if (!in_service(sn) || !in_service(t)) return false;
  // Kept now because the slot is overwritten below, while the old store is dropped at the very
  // end.
  const uint16_t old_node = e.node_id[k];
  const uint32_t old_store = e.store_no[k];
  bool data = false;
  uint32_t res = sn == my_node_id ? replicate_store(ss, t, 0, data) : rfc_replicate_store(sn, ss, t, 0, data);
  if (res == 0) return false;
  e.lsn += 1;
  reg_sys_trace("MIGRATE", "Migrate store gsto=%d src_nid=%d src_sto=%d targ_nid=%d targ_sto=%d", (int)e.gsto_no,
                old_node, (int)old_store, t, (int)res);
  // A duplicate on t would stay its readers' first choice while no sync
  // reaches it any more: dropped with t's bit.
  if (t >= 1 && t <= 64 && (e.dup_mask >> (t - 1) & 1)) {
    try {
      if (t == my_node_id)
        sys_drop_dup_store(e.gsto_no);
      else
        rfc_drop_dup_store(t, e.gsto_no);
    } catch (ZMEx1 &) {
      clear_error();
    }
    e.dup_mask &= ~(1ull << (t - 1));
  }
  if (!m) {
    e.node_id[k] = t;
    e.store_no[k] = res;
    e.rep_flag = (uint8_t)(e.rep_flag | 1u << k);
  } else {
    // The new store always goes to slot 0 as an ordinary copy, and what slot 0 held moves to slot
    // k, in the place of the old major.
    const uint16_t n0 = e.node_id[0];
    const uint32_t s0 = e.store_no[0];
    const int st0 = e.copy_sta(0);
    e.node_id[0] = t;
    e.store_no[0] = res;
    e.set_copy_sta(0, GSTO_COPY);
    if (k != 0) {
      e.node_id[k] = n0;
      e.store_no[k] = s0;
      e.set_copy_sta(k, st0);
    }
    // If the interim major was in slot 0 it has just moved to k. With k = 2 and s = 0, node 4 from
    // slot 0 now sits in slot 2 and becomes major there; with k = 0 and s = 1, slot 1 simply does.
    // complete_repair later hands the role to slot 0.
    e.set_copy_sta(s == 0 ? k : s, GSTO_MAJOR);
    e.rep_flag = (uint8_t)(e.rep_flag | 1u);
  }
  e.rep_clock = repair_clock();
  // Saved before the old store is scheduled for its drop, so the saved entry no longer names it by
  // then. A failed drop does not undo the move.
  save_sequence(e);
  try {
    if (old_node == my_node_id)
      delay_drop_store(old_store);
    else
      rfc_delay_drop_store(old_node, old_store);
  } catch (ZMEx1 &) {
    clear_error();
  }
  return true;
}

void store_repair_pass() {
  for (int g = 1; g <= master_grp_num; ++g) {
    GStoreTab *tab = gstore_tabs[g];
    if (!tab || !gs_serves_grp(g)) continue;
    for (int32_t page = 0; page < tab->page_num.load(std::memory_order_acquire); ++page) {
      if (gmount_cut_off()) return;
      // Fetched once per page. A value that has grown old merely delays the closing of a repair,
      // because the oldest clock only has to be passed.
      const uint64_t min_clock = get_min_active_clock();
      if (min_clock <= REAL_CLOCK_MIN) return;
      for (int32_t k = 0; k < GSTO_PAGE; ++k) {
        // Gives way to a stop, and to media error notices that still wait to be handled, since
        // those change the same entries.
        if (stopping() || space_error_msg_num.load(std::memory_order_relaxed) > 0) return;
        if (page == 0 && k == 0) continue;
        const int32_t pos = page * GSTO_PAGE + k;
        GStore peek;
        {
          // A first look gives the object id needed for the lock key. The table lock is released
          // before waiting for the object and group locks.
          ReadLock r(tab->lock);
          GStore *slot = cache_get_gstore(tab, pos);
          if (!slot) break;
          gs_copy_out(slot, peek);
        }
        if (peek.gsto_no == 0 || !peek.present()) continue;
        const uint64_t obj = OBJ_LOCK | peek.obj_id;
        bool sent = false;
        try {
          if (glock(obj, LOCK_S, OBJ_LOCK_MS) == 0) continue;
          // These holders release the locks on every way out, including `continue` and an
          // exception; the group lock goes first, then the object lock.
          struct ObjHold {
            uint64_t id;
            ~ObjHold() { gunlock(id, LOCK_S); }
          } oh{obj};
          const uint64_t grp = GSTO_GRP_LOCK | (uint64_t)g;
          if (lock(grp, LOCK_X, GRP_LOCK_MS) == 0) continue;
          struct GrpHold {
            uint64_t id;
            ~GrpHold() { unlock(id, LOCK_X); }
          } gh{grp};
          GStore e;
          {
            ReadLock r(tab->lock);
            gs_copy_out(cache_get_gstore(tab, pos), e);
          }
          // The entry may have been dropped or given to another object while the locks were
          // awaited, and then the object lock held here would not cover it.
          if (e.obj_id != peek.obj_id || !e.present()) continue;
          repair_gstore(e, min_clock, sent);
        } catch (ZMEx &) {
          FreeAllRs(curr_thd);
          clear_error();
        }
        // Spreads the copying load; done after the try block, so no object or group lock is held
        // during the pause.
        if (sent) usleep((useconds_t)store_maint_span * 1000);
      }
    }
  }
}

// Goes round the list from *rot and takes the first node that is still short and named in none of
// e's slots. With {4, 7, 9} and *rot = 1 it tries 7, 9, 4; taking 9 leaves *rot at 3, which wraps
// to 4 next time. An empty list gives 0.
uint16_t select_targ_nid(MigrateCtl *ctl, uint16_t src, bool majors, const GStore &e, const uint16_t *list,
                         int n, int *rot) {
  for (int j = 0; j < n; ++j) {
    int at = (*rot + j) % n;
    uint16_t x = list[at];
    if (x == 0 || x == src || x > max_node_num) continue;
    bool holds = false;
    for (int i = 0; i < 3; ++i) holds |= e.node_id[i] == x;
    const MigrateCtl &c = ctl[x - 1];
    if (holds || (majors ? c.major_excess : c.store_excess) >= 0) continue;
    *rot = at + 1;
    return x;
  }
  return 0;
}

void migrate_gstores() {
  if (gmount_cut_off()) return;
  get_nodes_load();
  const int nn = max_node_num;
  if (nn < 1) return;
  std::vector<uint16_t> sto_nodes;
  int64_t W = 0, S = 0, M = 0;
  for (int x = 1; x <= nn; ++x) {
    const CluNode *c = clu_node(x);
    if (!c || !(c->flags.load() & NODE_STORE) || !clu_node_alive(x) || c->weight <= 0) continue;
    sto_nodes.push_back((uint16_t)x);
    W += c->weight;
    S += c->loads[1].load(std::memory_order_relaxed);
    M += c->loads[2].load(std::memory_order_relaxed);
  }
  if (W == 0 || sto_nodes.empty()) return;
  std::vector<MigrateCtl> ctl((size_t)nn, MigrateCtl{0, 0, 0, 0, 0, 0});
  bool out = false;
  for (uint16_t x : sto_nodes) {
    const CluNode *c = clu_node(x);
    int64_t w = c->weight, st = c->loads[1].load(), mj = c->loads[2].load();
    // The fair share by weight, with the division done first: S = 100 and W = 3 give 33 for weight
    // 1 and 66 for weight 2.
    int64_t es = (S / W) * w, em = (M / W) * w;
    MigrateCtl &m = ctl[x - 1];
    m.store_excess = (int32_t)(st - es);
    m.major_excess = (int32_t)(mj - em);
    // The excess per thousand of the node's own stores: 120 stores against a share of 100 is an
    // excess of 20, so 166.
    m.store_pm = st > 0 ? (int32_t)(m.store_excess * 1000 / st) : 0;
    m.major_pm = mj > 0 ? (int32_t)(m.major_excess * 1000 / mj) : 0;
    // Work starts only when some node is more than 5 percent off its share: with a share of 100,
    // an excess of 5 is tolerated and 6 is not.
    if (20 * std::llabs(m.store_excess) > es || 20 * std::llabs(m.major_excess) > em) out = true;
  }
  if (!out) return;
  int q = 0;
  for (int g = 1; g <= master_grp_num; ++g) q += gs_serves_grp(g) ? 1 : 0;
  std::vector<uint16_t> short_majors, short_stores;
  srand((unsigned)time(nullptr));
  for (uint16_t x : sto_nodes) {
    MigrateCtl &m = ctl[x - 1];
    // This node moves only entries of the groups it serves, so it takes that part of the excess:
    // 20 with 2 of 8 groups leaves 5. The per-thousand rates are not scaled, as they apply to each
    // copy visited.
    m.major_excess = master_grp_num > 0 ? m.major_excess * q / master_grp_num : 0;
    m.store_excess = master_grp_num > 0 ? m.store_excess * q / master_grp_num : 0;
    if (m.major_excess < 0) short_majors.push_back(x);
    else if (m.major_excess > 0) m.major_acc = rand() % 1000;
    if (m.store_excess < 0) short_stores.push_back(x);
    else if (m.store_excess > 0) m.store_acc = rand() % 1000;
  }
  int rot_m = 0, rot_s = 0;
  for (int g = 1; g <= master_grp_num; ++g) {
    GStoreTab *tab = gstore_tabs[g];
    if (!tab || !gs_serves_grp(g)) continue;
    for (int32_t page = 0; page < tab->page_num.load(std::memory_order_acquire); ++page) {
      for (int32_t k = 0; k < GSTO_PAGE; ++k) {
        if (stopping() || space_error_msg_num.load(std::memory_order_relaxed) > 0) goto done;
        const int32_t pos = page * GSTO_PAGE + k;
        if (pos < GSTO_RESERVED) continue;
        GStore peek;
        {
          ReadLock r(tab->lock);
          GStore *slot = cache_get_gstore(tab, pos);
          if (!slot) break;
          gs_copy_out(slot, peek);
        }
        if (peek.gsto_no == 0 || !peek.present()) continue;
        bool sent = false;
        try {
          const uint64_t obj = OBJ_LOCK | peek.obj_id;
          if (glock(obj, LOCK_S, OBJ_LOCK_MS) == 0) continue;
          struct ObjHold {
            uint64_t id;
            ~ObjHold() { gunlock(id, LOCK_S); }
          } oh{obj};
          const uint64_t grp = GSTO_GRP_LOCK | (uint64_t)g;
          if (lock(grp, LOCK_X, GRP_LOCK_MS) == 0) continue;
          struct GrpHold {
            uint64_t id;
            ~GrpHold() { unlock(id, LOCK_X); }
          } gh{grp};
          GStore e;
          {
            ReadLock r(tab->lock);
            gs_copy_out(cache_get_gstore(tab, pos), e);
          }
          const int m = e.store_num() < 3 ? e.store_num() : 3;
          int live = 0;
          for (int i = 0; i < m; ++i) live += e.copy_sta(i) != GSTO_FAILED && in_service(e.node_id[i]) ? 1 : 0;
          // Entries with fewer than two live copies, or with a repair still open, are left to the
          // repair pass.
          if (e.obj_id != peek.obj_id || live < 2 || e.rep_clock != 0) continue;
          for (int i = 0; i < m; ++i) {
            const int st = e.copy_sta(i);
            const uint16_t u = e.node_id[i];
            if (st == GSTO_FAILED || u == 0 || u > nn) continue;
            MigrateCtl &cu = ctl[u - 1];
            if (st == GSTO_MAJOR) {
              // Each copy visited adds its node's rate, and reaching 1000 calls for one move. At a
              // rate of 166 that is about every sixth copy. A short node has a negative rate,
              // which only lowers its tally.
              cu.major_acc += cu.major_pm;
              cu.store_acc += cu.store_pm;
              if (cu.major_acc < 1000) continue;
              cu.major_acc -= 1000;
              int j = -1;
              // Preferred over moving data: if a node with an ordinary copy is short of majors,
              // the two copies just exchange roles.
              for (int x = 0; x < m && j < 0; ++x)
                if (x != i && e.copy_sta(x) == GSTO_COPY && e.node_id[x] && ctl[e.node_id[x] - 1].major_excess < 0)
                  j = x;
              if (j >= 0) {
                bool done = u == my_node_id ? modify_major_state(e.store_no[i], e.node_id[j], e.store_no[j])
                                            : rfc_modify_major_state(u, e.store_no[i], e.node_id[j], e.store_no[j]);
                if (done) {
                  // Saved before the swap below, which may put another node into slot j.
                  const uint16_t jn = e.node_id[j];
                  e.set_copy_sta(j, GSTO_MAJOR);
                  e.set_copy_sta(i, GSTO_COPY);
                  // Brings the new major to slot 0. Nodes, stores and states must move together,
                  // or a state would describe the wrong store.
                  if (j != 0) {
                    std::swap(e.node_id[0], e.node_id[j]);
                    std::swap(e.store_no[0], e.store_no[j]);
                    int a = e.copy_sta(0), b = e.copy_sta(j);
                    e.set_copy_sta(0, b);
                    e.set_copy_sta(j, a);
                  }
                  e.lsn += 1;
                  reg_sys_trace("MIGRATE", "Switch gsto=%d major, current major(node_id=%d store_no=%d)",
                                (int)e.gsto_no, e.node_id[0], (int)e.store_no[0]);
                  save_sequence(e);
                  // Kept current so that later choices see the move; a node that has filled its
                  // shortage is no longer a target.
                  cu.major_excess -= 1;
                  ctl[jn - 1].major_excess += 1;
                }
              } else {
                // Moving a major moves a store too, so a store move that has come due is settled
                // by the same step.
                if (cu.store_acc >= 1000) cu.store_acc -= 1000;
                uint16_t t = select_targ_nid(ctl.data(), u, true, e, short_majors.data(), (int)short_majors.size(), &rot_m);
                if (t && migrate_gstore(e, i, t, true)) {
                  cu.major_excess -= 1;
                  cu.store_excess -= 1;
                  ctl[t - 1].major_excess += 1;
                  ctl[t - 1].store_excess += 1;
                  sent = true;
                }
              }
              // At most one move is tried per entry in a pass, since a successful one opens a
              // repair or changes the major.
              break;
            }
            cu.store_acc += cu.store_pm;
            if (cu.store_acc < 1000) continue;
            cu.store_acc -= 1000;
            uint16_t t = select_targ_nid(ctl.data(), u, false, e, short_stores.data(), (int)short_stores.size(), &rot_s);
            if (t && migrate_gstore(e, i, t, false)) {
              cu.store_excess -= 1;
              ctl[t - 1].store_excess += 1;
              sent = true;
            }
            break;
          }
        } catch (ZMEx &) {
          FreeAllRs(curr_thd);
          clear_error();
        }
        if (sent) usleep((useconds_t)store_maint_span * 1000);
      }
    }
  }
done:
  Thd *thd = curr_thd;
  if (thd && thd->sto && thd->sto->curr_trans) free_trans_locks(thd->sto->curr_trans);
  // A new pass only once every transaction older than this one ended.
  uint64_t now = 0;
  // b_migrating stays set during this wait, because the handler clears it after the return. That
  // is what holds back the next pass.
  alloc_pesudo_clock(now, false);
  while (now != 0 && get_min_active_clock() < now && !stopping()) usleep(3000 * 1000);
}

void store_maint_daem() {
  Thd *thd = curr_thd;
  for (;;) {
    if (stopping()) break;
    if (thd) thd->busy = 0;
    // The nap counts as rest, so a stop need not wait for it to end.
    store_maint_state.store(2, std::memory_order_release);
    long_nap();
    // Busy before the stop flag is read again (both sequentially
    // consistent): a stop that found the thread asleep sees it leave here,
    // never start a round on spaces the stopper is about to close.
    store_maint_state.store(1, std::memory_order_seq_cst);
    if (store_maint_ctl.load(std::memory_order_seq_cst) || stopping()) break;
    if (thd) {
      thd->busy = 1;
      ++thd->loops;
    }
    try {
      drop_delay_stores(false);
      process_gstore_dup();
    } catch (ZMEx &) {
      FreeAllRs(thd);
      clear_error();
    }
    // Repair needs a node in the master role, a cluster of at least two nodes, stage 3 and a mount
    // that is not cut off. Delayed drops and queued duplicates above run regardless.
    if (gmount_master_in_role() && max_node_num >= 2 && my_proc_stage.load() == 3 && !gmount_cut_off()) {
      store_repair_pass();
      long_nap();
      bool idle = false;
      // Only the change from false to true queues the task; while a migration is pending this
      // round goes on without one.
      if (enable_store_migrate && b_migrating.compare_exchange_strong(idle, true))
        add_task(TASK_MIGRATE, nullptr, 0, 0);
    }
    if (thd && thd->sto && thd->sto->curr_trans) free_trans_locks(thd->sto->curr_trans);
  }
  // Every way out of the loop comes here, which releases a stopper that saw the state at 1.
  store_maint_state.store(2, std::memory_order_release);
}

void stop_store_maint() {
  // The flag is set before the state is read, and the daemon does the reverse. So either the
  // daemon sees the flag or this loop sees state 1 and waits for the round to end.
  store_maint_ctl.store(true, std::memory_order_seq_cst);
  while (store_maint_state.load(std::memory_order_seq_cst) < 2) usleep(10 * 1000);
}

void init_store_maint() {
  // Cleared so that a daemon started after an earlier stop does not quit at once.
  store_maint_ctl.store(false, std::memory_order_release);
  set_task_handler(TASK_MIGRATE, [](void *) {
    try {
      migrate_gstores();
    } catch (ZMEx &) {
      FreeAllRs(curr_thd);
      clear_error();
    }
    // Outside the try block, so a migration ended by a caught error still lets the daemon queue
    // another.
    b_migrating.store(false, std::memory_order_release);
  });
  set_thd_body(THD_STORE_MAINT, [](Thd *) { store_maint_daem(); });
}
