// Mounting, node death, the LSN table and batched calls 1 and 2, the
// mirror side of duplicate masks, the consistency checks (gmount.h).
#include "cluster/gstore/gmount.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "base/err.h"
#include "base/mutex.h"
#include "base/xmsg.h"
#include "cluster/call/rbc.h"
#include "cluster/call/rfc.h"
#include "cluster/call/rfc_msg.h"
#include "cluster/gstore/gchain_int.h"
#include "cluster/gstore/gmirror.h"
#include "cluster/gstore/gstore.h"
#include "cluster/gstore/gstore_int.h"
#include "cluster/gstore/gsys_oper.h"
#include "cluster/setup/clu_setup.h"
#include "runtime/log.h"
#include "runtime/sys_state.h"
#include "storage/block/buff_maint.h"
#include "storage/door_fn.h"
#include "storage/file/space_tab.h"
#include "storage/store/store.h"
#include "storage/txn/lock.h"

// The level is loaded afresh on each call, so dead_node_group, which asks again before every page,
// sees a majority lost midway through its pass.
bool gmount_cut_off() { return cluster_fault_level.load() != 0; }

namespace {

constexpr int GET_LSN_ARG = RBC_HEAD_SIZE + 16;
constexpr int GET_LSN_REPLY = RBC_HEAD_SIZE + 16;
// The payload is 4 + 2 + 6 + 12 + 8 = 32 bytes at offsets 16, 20, 22, 28 and 40. fast_set_mirror
// and on_rbc_set_mirror both use these offsets as plain numbers, so they and this size must change
// together.
constexpr int SET_MIRROR_ARG = RBC_HEAD_SIZE + 32;
// The entry travels as its raw memory, so both nodes must have the same GStore layout.
constexpr int GSTORE_ARG = RBC_HEAD_SIZE + (int)sizeof(GStore);

DoorFn<GMountListenFn> listen_fn;

// LSN tables by id, for the reply handler.
Mutex lsn_tab_lock;
// The pointers are not owned here. ~LsnTab erases its id under the lock before its array is freed,
// so a pointer found and used under one hold of the lock stays valid.
std::unordered_map<uint64_t, StoLsn *> lsn_tabs GUARDED_BY(lsn_tab_lock);
// Ids start at 1 and are not reused, so a late reply for a destroyed table finds no entry instead
// of hitting a newer table.
uint64_t lsn_tab_seq GUARDED_BY(lsn_tab_lock) = 0;

// One LSN table of a page, registered while it lives.
class LsnTab {
 public:
  // new[] leaves the entries uninitialised, so they are zeroed before the table becomes reachable
  // by id. clear() takes the lock itself and therefore runs before the constructor does.
  LsnTab() : t_(new StoLsn[GSTO_PAGE]) {
    clear();
    MutexLock g(lsn_tab_lock);
    id_ = ++lsn_tab_seq;
    lsn_tabs[id_] = t_.get();
  }
  ~LsnTab() {
    MutexLock g(lsn_tab_lock);
    lsn_tabs.erase(id_);
  }
  LsnTab(const LsnTab &) = delete;
  LsnTab &operator=(const LsnTab &) = delete;
  void clear() {
    MutexLock g(lsn_tab_lock);
    memset(t_.get(), 0, sizeof(StoLsn) * GSTO_PAGE);
  }
  StoLsn &at(int k) { return t_[k]; }
  uint64_t id() const { return id_; }

 private:
  std::unique_ptr<StoLsn[]> t_;
  uint64_t id_ = 0;
};

// Node 0 marks an empty copy place and is ruled out before the cluster is asked.
bool copy_node_in_service(uint16_t nid) { return nid != 0 && clu_node_alive(nid); }
bool replayed(uint16_t nid) {
  const CluNode *n = clu_node(nid);
  return n && n->repair.load() != 0;
}

// What a local store says of itself as copy of gstore n.
void read_local(uint32_t n, uint32_t store_no, int &state, uint64_t &lsn) {
  Store s;
  get_store(store_no, s);
  // A free record is no copy, whatever gstore it still names (a drop
  // clears the name).
  bool ok = s.store_no != 0 && s.store_no == store_no && s.space_id != 0 && s.gsto_no == n &&
            s.space_id < MAX_SPACES && all_spaces[s.space_id].load() != nullptr && store_state(&s) != STO_FREE;
  // A store that fails the test reports 127 with LSN 0, so readers must look at the state to tell
  // it from a copy that was never read.
  state = ok ? store_state(&s) : STO_LSN_MISSING;
  lsn = ok ? s.lsn : 0;
}

// Caller holds lsn_tab_lock. The answered bit is set for a missing store too: it says the copy was
// heard, not that it exists. Copy 2 sets bit value 4.
void put_lsn(StoLsn &t, int i, int state, uint64_t lsn) {
  t.state[i] = (uint8_t)state;
  t.lsn[i] = lsn;
  t.answered = (uint8_t)(t.answered | 1u << i);
}

// Reads copy i of e into t: here directly, elsewhere by call 1.
void ask_lsn(RbcCtl &batch, const LsnTab &tab, StoLsn &t, const GStore &e, int i) {
  if (e.node_id[i] == my_node_id) {
    int st;
    uint64_t lsn;
    read_local(e.gsto_no, e.store_no[i], st, lsn);
    MutexLock g(lsn_tab_lock);
    put_lsn(t, i, st, lsn);
    return;
  }
  uint8_t a[GET_LSN_ARG] = {};
  // on_rbc_get_lsn sends the head back unchanged, and on_rbc_ret_lsn uses the table id in it to
  // find where the answer belongs.
  RbcHead h{RBC_REPLY_GET_LSN, tab.id()};
  memcpy(a, &h, sizeof h);
  // The reply handler can work out the slot from the gstore number but not the copy place, so the
  // index makes the round trip.
  int32_t no = (int32_t)e.gsto_no, idx = i;
  memcpy(a + 16, &no, 4);
  memcpy(a + 20, &e.store_no[i], 4);
  memcpy(a + 24, &idx, 4);
  rbc_add_call(batch, e.node_id[i], RBC_GET_LSN, a, GET_LSN_ARG);
}

// Sends the whole entry as it stands, so callers finish changing e first. With no partner, a
// partner out of service or this node itself as partner, nothing is queued.
void sync_to_mirror(RbcCtl &batch, const GStore &e) {
  uint16_t m = (uint16_t)mirror_nid;
  if (!copy_node_in_service(m) || m == my_node_id) return;
  // A mirror that is not told of creations still lists a created entry as
  // free: saving it there in use would leave its area failing the start
  // check. Its entries go to it once creations do.
  if (!gstore_remote_if().sync_create_gstore) return;
  uint8_t a[GSTORE_ARG] = {};
  memcpy(a + RBC_HEAD_SIZE, &e, sizeof e);
  rbc_add_call(batch, m, RBC_SYNC_GSTORE, a, GSTORE_ARG);
}

void mount_event(const char *fmt, int a, int b, int c, int d) {
  reg_sys_event("MOUNT_ERR", "SYSTEM", "", fmt, a, b, c, d);
}

// The entries of one page of group g present in the cache: (slot, copy).
template <class Fn>
void each_entry(GStoreTab *tab, int32_t page, Fn fn) {
  GStore *p = tab->pages[page].load(std::memory_order_acquire);
  if (!p) return;
  for (int k = 0; k < GSTO_PAGE; ++k) {
    if (page == 0 && k == 0) continue;   // the group's control entry
    // fn works on a private copy. A change reaches the cache only if fn passes the entry on, as
    // dead_node_dups does with cache_set_gstore.
    GStore e;
    gs_copy_out(&p[k], e);
    if (e.gsto_no == 0 || !e.present()) continue;
    fn(k, e);
  }
}

// Capped at 3 because the node, store and LSN arrays have three places.
int place_num(const GStore &e) { return e.store_num() < 3 ? e.store_num() : 3; }

// Node death, step 2.1: read duplicates of entries whose major died are
// dropped; a dead node's bit leaves the others.
void dead_node_dups(GStoreTab *tab, uint16_t d) {
  RbcCtl batch(true, true);
  for (int32_t page = 0; page < tab->page_num.load(std::memory_order_acquire); ++page) {
    each_entry(tab, page, [&](int, GStore e) {
      if (e.dup_mask == 0) return;
      int major = e.copy_sta(0) == GSTO_MAJOR ? 0 : e.copy_sta(1) == GSTO_MAJOR ? 1 : 2;
      uint8_t a[RBC_HEAD_SIZE + 8] = {};
      if (e.node_id[major] == d) {
        // Bit n - 1 stands for node n, so a mask of 5 names nodes 1 and 3.
        for (int n = 1; n <= 64; ++n) {
          if (!(e.dup_mask >> (n - 1) & 1) || !copy_node_in_service((uint16_t)n)) continue;
          // Operation 1 names the gstore whose duplicate is to go. Operation 2 below names the
          // major's store and the node whose bit is to be cleared there. Both use the same 8-byte
          // layout.
          uint16_t op = 1, x = 0;
          memcpy(a + 16, &op, 2);
          memcpy(a + 18, &x, 2);
          memcpy(a + 20, &e.gsto_no, 4);
          rbc_add_call(batch, (uint16_t)n, RBC_DROP_DUP, a, sizeof a);
        }
        e.dup_mask = 0;
      } else if (d >= 1 && d <= 64 && (e.dup_mask >> (d - 1) & 1)) {
        // d reaches 64, a shift of 63, so the constant must be 64 bits wide. For d = 5 the bit
        // cleared is 16.
        e.dup_mask &= ~(1ull << (d - 1));
        // The major's store keeps a duplicate mask of its own, which has to lose the bit as well:
        // directly when the store is here, otherwise by call.
        if (e.node_id[major] == my_node_id) {
          remove_dup_mask(e.store_no[major], d);
        } else if (copy_node_in_service(e.node_id[major])) {
          uint16_t op = 2;
          memcpy(a + 16, &op, 2);
          memcpy(a + 18, &d, 2);
          memcpy(a + 20, &e.store_no[major], 4);
          rbc_add_call(batch, e.node_id[major], RBC_DROP_DUP, a, sizeof a);
        }
      } else {
        // Leaves only the lambda: an entry the death does not touch is not written back.
        return;
      }
      cache_set_gstore(e);
    });
  }
  rbc_call_end(batch);
}

// Node death, steps 2.3 and 2.4 for one affected entry.
void choose_major(RbcCtl &batch, const StoLsn &t, GStore &e) {
  const int m = place_num(e);
  int best = -1;
  uint64_t best_lsn = 0;
  for (int i = 0; i < m; ++i) {
    int st = e.copy_sta(i);
    if (st == GSTO_MAJOR) {
      best = i;
      best_lsn = t.lsn[i];
      // A recorded major that reported an LSN keeps its role even against a higher one. With
      // states copy, major, copy and LSNs 70, 60, 60, place 1 stays major, place 0 becomes failed
      // and place 2 stays a copy.
      if (best_lsn != 0) break;
    } else if (st != GSTO_FAILED) {
      if (best < 0 || t.lsn[i] > best_lsn) {
        best = i;
        best_lsn = t.lsn[i];
      } else if (t.lsn[i] == best_lsn && (e.rep_flag >> best & 1) && !(e.rep_flag >> i & 1)) {
        best = i;
      }
    }
  }
  for (int i = 0; i < m; ++i) {
    // A failed copy stays failed even if its LSN equals the major's; this pass revives none.
    if (e.copy_sta(i) == GSTO_FAILED) continue;
    if (i == best) {
      e.set_copy_sta(i, GSTO_MAJOR);
    } else if (t.lsn[i] == best_lsn) {
      e.set_copy_sta(i, GSTO_COPY);
    } else {
      e.set_copy_sta(i, GSTO_FAILED);
      reg_sys_trace("GStoErr2",
                    "gstore on node dead lsn not match gsto_no:%d,(major_no:%d,lsn:%ld),(cpy_no:%d,lsn:%ld)",
                    (int)e.gsto_no, best, (long)best_lsn, i, (long)t.lsn[i]);
    }
  }
  // The states and the raised LSN must be final here, since the calls below all pass on this same
  // e.
  e.lsn += 1;
  fast_set_mirror(batch, e);
  sys_save_gstore(e, false);
  sync_to_mirror(batch, e);
  if (auto fn = listen_fn.get()) fn(batch, e);
}

// Each page takes two passes: the first marks the dead copies and collects LSNs, the second
// chooses majors once the batch has ended.
void dead_node_group(int g, uint16_t d, LsnTab &tab) {
  GStoreTab *gt = gstore_tabs[g];
  Tablespace *ts = gs_space(g);
  if (!ts || !gt) {
    reg_sys_trace("NODE_DEAD", "master_space:%d is null error", g);
    return;
  }
  TxLock grp(GSTO_GRP_LOCK | (uint64_t)g, LOCK_X);
  // Must come before the pages are processed. It finds the major by its recorded state, and the
  // pass below overwrites that state with failed for copies on the dead node.
  dead_node_dups(gt, d);
  for (int32_t page = 0; page < gt->page_num.load(std::memory_order_acquire); ++page) {
    if (gmount_cut_off()) return;   // the majority was lost meanwhile
    // Slot numbers repeat on every page. Without this, an affected flag left in slot k would have
    // the same slot of the next page treated as hit.
    tab.clear();
    {
      RbcCtl batch(true, true);
      each_entry(gt, page, [&](int k, GStore e) {
        const int m = place_num(e);
        bool hit = false;
        for (int i = 0; i < m; ++i)
          if (e.node_id[i] == d) {
            e.set_copy_sta(i, GSTO_FAILED);
            hit = true;
          }
        if (!hit) return;
        // The second pass reads the entry from the cache again, so the failed marks must be there
        // for choose_major to see.
        cache_set_gstore(e);
        StoLsn &t = tab.at(k);
        // Set without the lock: put_lsn, the reply handler's only way to write an entry, does not
        // touch this field.
        t.affected = 1;
        for (int i = 0; i < m; ++i) {
          if (!copy_node_in_service(e.node_id[i])) continue;
          if (e.node_id[i] == my_node_id) {
            int st;
            uint64_t lsn;
            read_local(e.gsto_no, e.store_no[i], st, lsn);
            if (st == STO_LSN_MISSING)
              reg_sys_trace("GStoErr1", "gstore on node dead gsto:%d not match store:%d", (int)e.gsto_no,
                            (int)e.store_no[i]);
            MutexLock lg(lsn_tab_lock);
            put_lsn(t, i, st, lsn);
          } else {
            ask_lsn(batch, tab, t, e, i);
          }
        }
      });
      // Ends the questions before any answer is used. The mirror calls of the second pass go into
      // a batch of their own.
      rbc_call_end(batch);
    }
    RbcCtl batch(true, true);
    each_entry(gt, page, [&](int k, GStore e) {
      StoLsn t;
      {
        // The entry is copied out under the lock, so choose_major can save and queue calls without
        // holding it.
        MutexLock lg(lsn_tab_lock);
        t = tab.at(k);
      }
      if (t.affected) choose_major(batch, t, e);
    });
    rbc_call_end(batch);
  }
  flush_space_buffs(ts);
}

}  // namespace

// Uses this node's cluster record when there is one and the local flags otherwise.
bool gmount_master_in_role() {
  const CluNode *me = clu_node(my_node_id);
  uint32_t fl = me ? me->flags.load() : (uint32_t)my_node_flags;
  return (fl & NODE_MASTER) && !(fl & NODE_STANDBY);
}

void set_gmount_listen_fn(GMountListenFn fn) { listen_fn = fn; }

void gmount_tell_listeners(RbcCtl &batch, const GStore &e) {
  if (auto fn = listen_fn.get()) fn(batch, e);
}

// Tells each copy's store on a node in service the full set of copies, their states and the
// duplicate mask. Nodes out of service are passed over, and a store on this node is set directly
// without a call.
void fast_set_mirror(RbcCtl &batch, const GStore &e) {
  const int m = place_num(e);
  for (int i = 0; i < m; ++i) {
    uint16_t node = e.node_id[i];
    if (!copy_node_in_service(node)) continue;
    if (node == my_node_id) {
      set_store_mirror(e.store_no[i], e.store_sta(), e.node_id, e.store_no, e.dup_mask);
      continue;
    }
    uint8_t a[SET_MIRROR_ARG] = {};
    int16_t sta = (int16_t)e.store_sta();
    memcpy(a + 16, &e.store_no[i], 4);
    memcpy(a + 20, &sta, 2);
    memcpy(a + 22, e.node_id, 6);
    memcpy(a + 28, e.store_no, 12);
    memcpy(a + 40, &e.dup_mask, 8);
    rbc_add_call(batch, node, RBC_SET_MIRROR, a, SET_MIRROR_ARG);
  }
}

void ask_copy_lsns(const GStore &e, StoLsn &t) {
  LsnTab tab;
  // Must be the same formula as in on_rbc_ret_lsn, which stores remote answers by it. With 4
  // groups, gstore 10 gives 9 / 4 = 2, slot 2. With no groups that handler drops replies, so only
  // a copy on this node can be marked answered.
  const int k = master_grp_num > 0 ? (int)((e.gsto_no - 1) / (uint32_t)master_grp_num % GSTO_PAGE) : 0;
  {
    RbcCtl batch(true, true);
    for (int i = 0; i < place_num(e); ++i)
      if (copy_node_in_service(e.node_id[i])) ask_lsn(batch, tab, tab.at(k), e, i);
    rbc_call_end(batch);
  }
  MutexLock g(lsn_tab_lock);
  t = tab.at(k);
}

// Compares the recorded states with what the stores reported, clears places whose store does not
// match, picks a major and grades the rest. Nothing is sent or saved unless something differed.
void mount_gstore(RbcCtl &batch, const StoLsn &t, GStore &e) {
  bool changed = false, live = false;
  int best = -1;
  // A copy place's rank: a recorded live copy before a failed one, then
  // the higher LSN, then a copy on a node that did not replay its redo.
  auto better = [&](int i, int b) {
    // Liveness outranks the LSN: a recorded live copy with LSN 80 beats a failed one with 90.
    bool li = e.copy_sta(i) != GSTO_FAILED, lb = e.copy_sta(b) != GSTO_FAILED;
    if (li != lb) return li;
    if (t.lsn[i] != t.lsn[b]) return t.lsn[i] > t.lsn[b];
    return !replayed(e.node_id[i]) && replayed(e.node_id[b]);
  };
  // An unanswered copy ends the function with nothing saved or sent, so places cleared earlier in
  // this loop change only the caller's copy of e.
  for (int i = 0; i < 3; ++i) {
    uint16_t node = e.node_id[i];
    if (!copy_node_in_service(node)) continue;
    // A copy that could not be asked: its LSN is unknown, so no choice
    // made now could be trusted; the entry stays as it is for this start.
    if (!(t.answered >> i & 1)) return;
    if (t.state[i] == STO_LSN_MISSING) {
      mount_event("gstore(%d copy:%d nid:%d sto:%d) not match ", (int)e.gsto_no, i, node, (int)e.store_no[i]);
      xmsg_printf("gstore(%d copy:%d nid:%d sto:%d) not match\r\n ", (int)e.gsto_no, i, node,
                  (int)e.store_no[i]);
      e.node_id[i] = 0;
      e.store_no[i] = 0;
      e.set_copy_sta(i, GSTO_FAILED);
      changed = true;
      continue;
    }
    // better is strict, so a full tie keeps the lower place.
    if (best < 0 || better(i, best)) best = i;
    // A store whose own state differs from the entry counts as a change even if the entry ends up
    // as it was, so that fast_set_mirror rewrites the store.
    if (e.copy_sta(i) != t.state[i]) changed = true;
    if (e.copy_sta(i) != GSTO_FAILED) live = true;
  }
  // This only reports. If failed copies answered, the best of them is still made major below; if
  // no copy is left to choose, the next test returns.
  if (!live) {
    reg_sys_event("MOUNT_ERR1", "SYSTEM", "", "GStore %d state error: state:%d,n1:%d,n2:%d, n3:%d", (int)e.gsto_no,
                  e.store_sta(), e.node_id[0], e.node_id[1], e.node_id[2]);
    xmsg_printf("gstore %d state error(state:%d  n1:%d  n2:%d  n3:%d)\r\n", (int)e.gsto_no, e.store_sta(),
                e.node_id[0], e.node_id[1], e.node_id[2]);
  }
  if (best < 0) return;
  // Read before the loop, which overwrites the state of best. If all copies were failed with LSNs
  // 7, 7, 5 and none replayed, they become major, copy, failed.
  const bool best_failed = e.copy_sta(best) == GSTO_FAILED;
  for (int i = 0; i < 3; ++i) {
    if (e.node_id[i] == 0) continue;
    int st;
    if (!copy_node_in_service(e.node_id[i]))
      st = GSTO_FAILED;
    else if (i == best)
      st = GSTO_MAJOR;
    else if (t.lsn[i] == t.lsn[best] && (e.copy_sta(i) != GSTO_FAILED || best_failed))
      st = GSTO_COPY;
    else
      st = GSTO_FAILED;
    if (st != e.copy_sta(i)) {
      e.set_copy_sta(i, st);
      changed = true;
    }
  }
  if (!changed) return;
  fast_set_mirror(batch, e);
  sync_to_mirror(batch, e);
  sys_save_gstore(e, true);
}

// Handles just the groups this node is acting master of. Each page is asked in one batch, and
// entries are decided after that batch has ended.
void mount_all_gstores() {
  if (!gmount_master_in_role() || master_grp_num < 1) return;
  xmsg_printf("Mount all gstore...");
  fflush(stdout);
  reg_sys_event("SYS_START", "SYSTEM", "", "%s", get_xmsg("Mount all gstore..."));
  LsnTab tab;
  for (int g = 1; g <= master_grp_num; ++g) {
    GStoreTab *gt = gstore_tabs[g];
    if (!gt || gstore_acting_master(g) != my_node_id) continue;
    for (int32_t page = 0; page < gt->page_num.load(std::memory_order_acquire); ++page) {
      tab.clear();
      {
        RbcCtl batch(true, true);
        each_entry(gt, page, [&](int k, const GStore &e) {
          for (int i = 0; i < 3; ++i)
            if (copy_node_in_service(e.node_id[i])) ask_lsn(batch, tab, tab.at(k), e, i);
        });
        rbc_call_end(batch);
      }
      RbcCtl batch(true, true);
      each_entry(gt, page, [&](int k, GStore e) {
        StoLsn t;
        {
          MutexLock lg(lsn_tab_lock);
          t = tab.at(k);
        }
        mount_gstore(batch, t, e);
      });
      rbc_call_end(batch);
    }
  }
  xmsg_printf("ok.\r\n");
  fflush(stdout);
  reg_sys_event("SYS_START", "SYSTEM", "", "Mount all gstore...done.");
}

void gstore_on_node_dead(uint16_t d) {
  if (!gmount_master_in_role() || gmount_cut_off()) return;
  // The partner's registered operations end first: they name copies the
  // new majors are chosen among.
  if (d != 0 && (int)d == mirror_nid) cleanup_sys_operations();
  if (master_grp_num < 1) return;
  // One table serves all groups; dead_node_group clears it for every page.
  LsnTab tab;
  for (int g = 1; g <= master_grp_num; ++g)
    if (gs_serves_grp(g)) dead_node_group(g, d, tab);
}

// Reports only: it prints differing LSNs and alters no entry.
void check_gstore_on_dead(uint16_t d) {
  if (!gmount_master_in_role() || master_grp_num < 1 || gmount_cut_off()) return;
  LsnTab tab;
  for (int g = 1; g <= master_grp_num; ++g) {
    GStoreTab *gt = gstore_tabs[g];
    if (!gs_serves_grp(g) || !gs_space(g) || !gt) continue;
    TxLock grp(GSTO_GRP_LOCK | (uint64_t)g, LOCK_X);
    for (int32_t page = 0; page < gt->page_num.load(std::memory_order_acquire); ++page) {
      tab.clear();
      {
        RbcCtl batch(true, true);
        each_entry(gt, page, [&](int k, const GStore &e) {
          bool hit = false;
          for (int i = 0; i < place_num(e); ++i) hit |= e.node_id[i] == d;
          if (!hit) return;
          tab.at(k).affected = 1;
          for (int i = 0; i < place_num(e); ++i) {
            if (!copy_node_in_service(e.node_id[i])) continue;
            // This extra read serves the message; ask_lsn reads the store again to fill the table.
            if (e.node_id[i] == my_node_id) {
              int st;
              uint64_t lsn;
              read_local(e.gsto_no, e.store_no[i], st, lsn);
              if (st == STO_LSN_MISSING) xmsg_printf("gsto_no not match!!!\r\n");
            }
            ask_lsn(batch, tab, tab.at(k), e, i);
          }
        });
        rbc_call_end(batch);
      }
      each_entry(gt, page, [&](int k, const GStore &e) {
        StoLsn t;
        {
          MutexLock lg(lsn_tab_lock);
          t = tab.at(k);
        }
        if (!t.affected) return;
        // The reference is the first copy with a nonzero LSN, not the major. LSNs 0, 40, 41 give
        // reference 1 and a line for copy 2. Recorded states are not consulted, so a failed copy
        // that lags is printed too.
        int ref = -1;
        for (int i = 0; i < place_num(e); ++i) {
          if (t.lsn[i] == 0) continue;
          if (ref < 0) {
            ref = i;
          } else if (t.lsn[i] != t.lsn[ref]) {
            xmsg_printf("%s--gsto_no:%d,(cpy_no:%d,lsn:%lld),(cpy_no:%d,lsn:%lld)\r\n", "check_gstore_on_dead",
                        (int)e.gsto_no, ref, (long long)t.lsn[ref], i, (long long)t.lsn[i]);
          }
        }
      });
    }
  }
}

int on_rbc_get_lsn(int, const uint8_t *arg, uint8_t *reply) {
  int32_t n, idx;
  uint32_t store_no;
  memcpy(&n, arg + 16, 4);
  memcpy(&store_no, arg + 20, 4);
  memcpy(&idx, arg + 24, 4);
  int st;
  uint64_t lsn;
  read_local((uint32_t)n, store_no, st, lsn);
  // Returning the head carries the table id back to the asking node.
  memcpy(reply, arg, RBC_HEAD_SIZE);
  int16_t i16 = (int16_t)idx, s16 = (int16_t)st;
  int64_t l = (int64_t)lsn;
  memcpy(reply + 16, &n, 4);
  memcpy(reply + 20, &i16, 2);
  memcpy(reply + 22, &s16, 2);
  memcpy(reply + 24, &l, 8);
  return GET_LSN_REPLY;
}

void on_rbc_ret_lsn(int, const uint8_t *reply, int len, int id) {
  if (id != RBC_GET_LSN || len < GET_LSN_REPLY || master_grp_num < 1) return;
  RbcHead h;
  int32_t n;
  int16_t idx, st;
  int64_t lsn;
  memcpy(&h, reply, sizeof h);
  memcpy(&n, reply + 16, 4);
  memcpy(&idx, reply + 20, 2);
  memcpy(&st, reply + 22, 2);
  memcpy(&lsn, reply + 24, 8);
  // These bounds keep the subtraction below from wrapping and the index within the three places.
  if (n <= 0 || idx < 0 || idx > 2) return;
  // The remainder drops the page, so a table can hold the answers of one page at a time.
  int k = (int)(((uint32_t)n - 1) / (uint32_t)master_grp_num % GSTO_PAGE);
  // Held from the lookup through the write, so the table cannot be destroyed in between.
  MutexLock g(lsn_tab_lock);
  auto it = lsn_tabs.find(h.ctx);
  if (it == lsn_tabs.end()) return;
  // The state is kept in one byte. A value such as 300 would be cut to 44, so anything outside 0
  // to 255 is recorded as missing.
  put_lsn(it->second[k], idx, st < 0 || st > 255 ? STO_LSN_MISSING : st, (uint64_t)lsn);
}

int on_rbc_set_mirror(int, const uint8_t *arg, uint8_t *reply) {
  uint32_t store_no;
  int16_t sta;
  uint16_t nodes[3];
  uint32_t stores[3];
  uint64_t mask;
  memcpy(&store_no, arg + 16, 4);
  memcpy(&sta, arg + 20, 2);
  memcpy(nodes, arg + 22, 6);
  memcpy(stores, arg + 28, 12);
  memcpy(&mask, arg + 40, 8);
  set_store_mirror(store_no, sta, nodes, stores, mask);
  memcpy(reply, arg, RBC_HEAD_SIZE);
  return RBC_HEAD_SIZE;
}

// True when the store's list of copies, itself included, and the entry name the same node and
// store pairs, checked in both directions.
bool sys_check_gstore(const GStore &e, uint32_t store_no) {
  Store s;
  get_store(store_no, s);
  if (s.store_no == 0) return false;
  struct Pair {
    uint16_t node;
    uint32_t store;
  } pairs[3] = {{(uint16_t)my_node_id, store_no}, {s.mirror_nid1, s.mirror_sto1}, {s.mirror_nid2, s.mirror_sto2}};
  auto in_entry = [&](const Pair &p) {
    for (int i = 0; i < 3; ++i)
      if (e.node_id[i] == p.node && e.store_no[i] == p.store) return true;
    return false;
  };
  int listed = 1;
  for (int j = 1; j < 3; ++j) {
    if (pairs[j].node == 0) continue;
    if (!in_entry(pairs[j])) return false;
    ++listed;
  }
  if (!in_entry(pairs[0])) return false;
  int copies = 0;
  for (int i = 0; i < 3; ++i) {
    if (e.node_id[i] == 0 || e.store_no[i] == 0) continue;
    ++copies;
    bool found = false;
    for (const Pair &p : pairs)
      if (p.node == e.node_id[i] && p.store == e.store_no[i]) found = true;
    if (!found) return false;
  }
  // Catches repeated places: an entry naming one mirror twice passes both searches but has 3
  // copies against 2 listed.
  return copies == listed;
}

void on_sync_dupli_gstore(uint32_t gsto_no, uint64_t mask) {
  int32_t q = 0;
  GStoreTab *tab = gsto_no && gsto_no <= GSTO_MAX_NO ? gs_tab_of(gsto_no, &q) : nullptr;
  if (!tab) return;
  // Held from reading the entry to writing it back, so another writer under this lock cannot have
  // its change overwritten.
  WriteLock wl(tab->lock);
  GStore *slot = cache_get_gstore(tab, q);
  if (!slot) return;
  GStore e;
  gs_copy_out(slot, e);
  // The slot may be empty or hold another gstore; the mask is stored only on an exact match.
  if (e.gsto_no != gsto_no) return;
  e.dup_mask = mask;
  gs_copy_in(slot, e);
}

void init_gmount() {
  set_rbc_fn(RBC_GET_LSN, on_rbc_get_lsn, GET_LSN_ARG);
  set_rbc_fn(RBC_SET_MIRROR, on_rbc_set_mirror, SET_MIRROR_ARG);
  set_rbc_reply_fn((int)RBC_REPLY_GET_LSN, on_rbc_ret_lsn);
  set_rfc_fn(RFC_SYNC_DUPLI_GSTORE, [](MsgRfc *req) {
    // Only the partner changes this node's copy of the area.
    if (mirror_nid < 1 || req->head.src != (uint16_t)mirror_nid) zm_raise2(ERROR, 1125);
    // The fields are read in the order they were sent: the number, then the mask.
    uint32_t n = msg_get_ui4(req);
    uint64_t mask = (uint64_t)msg_get_i8(req);
    on_sync_dupli_gstore(n, mask);
    rfc_answer_with(req, [](MsgBuff **) {});
  });
}
