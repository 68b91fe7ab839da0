// Gstore calls from any node: routing to the acting master with the wait
// and retry after a master's death, temporary numbers, chain walkers, the
// major-copy lookup and the per-thread delayed drops.
#include "cluster/gstore/gcall.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "cluster/gstore/gcall_int.h"
#include "cluster/gstore/gchain.h"
#include "cluster/gstore/gchain_int.h"
#include "cluster/gstore/gstore.h"
#include "cluster/gstore/gstore_int.h"
#include "cluster/gstore/gtmp.h"
#include "cluster/setup/clu_setup.h"
#include "base/err.h"
#include "runtime/log.h"
#include "base/setup.h"
#include "runtime/sys_state.h"
#include "storage/store/store_drop.h"
#include "storage/store/tmp_store.h"


namespace {

// Zero falls below the limit, so it is not temporary; callers for which zero means "no chain" test
// for it themselves.
bool is_tmp(uint32_t n) { return n > GSTO_MAX_NO; }

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Chains whose drop waits for the end of the statement, per thread.
thread_local std::vector<uint32_t> delay_drop_list;

// Counts per thread, so a caller can compare the value before and after a walk and tell a looped
// chain from another 847 raised on the same thread.
thread_local uint32_t chain_loops = 0;

// Takes a reply entry into the cache (newer lsn wins) and gives back what
// the caller should see: the reply, or the newer cached version.
bool take_reply(const GStore &reply, GStore &out) {
  // An empty reply means the master has no such entry. The result is zeroed so the caller never
  // sees stale fields, and the cache is left as it was.
  if (!reply.gsto_no) {
    memset(&out, 0, sizeof out);
    return false;
  }
  // The order of the two tests matters: the cache is read only when the renewal was refused, and
  // that read itself fills `out` with the cached version. The reply is copied when it was accepted
  // or when the cache turned out to hold nothing.
  if (cache_renew_gstore(reply) || !cache_get_gstore(reply.gsto_no, out)) out = reply;
  return true;
}

// The hook may be unset, and then there are no duplicates to drop from here.
void drop_chain_dups(uint32_t head) {
  auto fn = gchain_remote_if().drop_gstores_dups;
  if (fn) fn(head);
}

// A change of a whole chain, made by the acting master of its group after
// the chain's read duplicates are dropped: `change` here, or remote call
// `code` there.
void change_chain(uint32_t head, int code, int encry_id, void (*change)(uint32_t, int), const char *retry) {
  // `change` is a plain function pointer, so the lambdas passed in capture nothing and take both
  // arguments even where the encryption id is ignored. The zeros returned only give the routed
  // call a result.
  route_gstore_call(
      [&] { return gstore_master_of(head); },
      [&] {
        // This sits inside the local branch, so only the node that makes the change drops the
        // duplicates; a remote caller leaves both steps to the call it sends.
        drop_chain_dups(head);
        change(head, encry_id);
        return 0;
      },
      [&](uint16_t m) {
        rfc_chain_call(m, code, head, encry_id);
        return 0;
      },
      retry, head);
}

}  // namespace

void wait_master_change() {
  // The first sleep is unconditional: a call can fail before the death has been counted in
  // deading_num, and without the pause the retry would go straight back to the same master.
  sleep_ms(100);
  while (deading_num.load(std::memory_order_acquire) > 0) sleep_ms(100);
}

int gstore_master_of(uint32_t n) { return gstore_acting_master(gstore_grp(n, master_grp_num)); }
int gstore_master_of_obj(uint64_t obj_id) {
  return gstore_acting_master(gstore_obj_grp(obj_id, master_grp_num));
}

uint32_t create_gstore(uint64_t obj_id, int copy_num, int type, int encry_id, int zone_id) {
  // Bit 0 of the type selects a temporary entry, which is made on this node without a master; the
  // copy count and zone are not used for it.
  if (type & 1) {
    GStore *e = create_tmp_gstore(obj_id, 0, type, encry_id);
    return e ? e->gsto_no : 0;
  }
  return route_gstore_call(
      [&] { return gstore_master_of_obj(obj_id); },
      [&] {
        // The lock is on the owner's group, the same group that chose the master, and it is taken
        // only where the creation really runs.
        TxLock grp(GSTO_GRP_LOCK | (uint64_t)gstore_obj_grp(obj_id, master_grp_num), LOCK_IX);
        return sys_create_gstore(0, obj_id, 0, copy_num, type, nullptr, encry_id, zone_id);
      },
      [&](uint16_t m) {
        GStore e;
        uint32_t n = rfc_create_gstore(m, obj_id, copy_num, type, encry_id, zone_id, e);
        // The number is returned whether or not the reply carried an entry; only a present entry
        // may go into the cache.
        if (e.present()) cache_renew_gstore(e);
        return n;
      });
}

void init_gstore(uint64_t obj_id, uint32_t gsto_no, int copy_num, int type) {
  if (is_tmp(gsto_no)) return;
  route_gstore_call(
      [&] { return gstore_master_of(gsto_no); },
      [&] {
        sys_init_gstore(obj_id, gsto_no, copy_num, type);
        return 0;
      },
      [&](uint16_t m) {
        rfc_init_gstore(m, obj_id, gsto_no, copy_num, type);
        return 0;
      });
}

uint32_t append_gstore(uint32_t head, uint32_t tail_seen, GStore *out) {
  if (is_tmp(head)) {
    GStore *h = get_tmp_gstore(head);
    // On a head entry head_no holds the tail's number, so it stands in when the caller names no
    // tail. If the head is missing as well, zero is passed on.
    uint32_t t = tail_seen ? tail_seen : (h ? h->head_no : 0);
    uint32_t n = append_tmp_gstore(head, t);
    GStore *e = n ? get_tmp_gstore(n) : nullptr;
    if (out) {
      if (e) *out = *e;
      else memset(out, 0, sizeof *out);
    }
    return n;
  }
  return route_gstore_call(
      [&] { return gstore_master_of(head); },
      [&] { return sys_append_gstore(head, tail_seen, out, true); },
      [&](uint16_t m) {
        GStore e;
        rfc_append_gstore(m, head, tail_seen, e);
        GStore seen;
        // The entry shown may be a newer cached version of the same number, so the returned number
        // still names the appended entry. It is zero when the master answered with nothing.
        take_reply(e, seen);
        if (out) *out = seen;
        return seen.gsto_no;
      });
}

uint32_t append_imp_gstore(uint32_t head, GStore *out) {
  if (is_tmp(head)) {
    GStore *h = get_tmp_gstore(head);
    // Temporary chains have no append of this kind of their own; they take the ordinary one,
    // placed after the tail the head records.
    return append_gstore(head, h ? h->head_no : 0, out);
  }
  return route_gstore_call(
      [&] { return gstore_master_of(head); },
      [&] { return sys_append_imp_gstore(head, out, true); },
      [&](uint16_t m) {
        GStore e;
        rfc_append_imp_gstore(m, head, e);
        GStore seen;
        take_reply(e, seen);
        if (out) *out = seen;
        return seen.gsto_no;
      });
}

void truncate_gstores(uint32_t head) {
  if (is_tmp(head)) {
    truncate_tmp_gstores(head);
    return;
  }
  change_chain(head, RFC_TRUNC_GSTORES, 0, [](uint32_t h, int) { sys_trunc_gstores(h); }, "retry truncate gstores %d");
}

void drop_gstores(uint32_t head) {
  if (!head) return;
  if (is_tmp(head)) {
    drop_tmp_gstores(head);
    return;
  }
  change_chain(head, RFC_DROP_GSTORES, 0, [](uint32_t h, int) { sys_drop_gstores(h); }, "retry drop gstores %d");
}

void encry_gstores(uint32_t head, int encry_id) {
  if (!head) return;
  if (is_tmp(head)) {
    encry_tmp_gstores(head, encry_id);
    return;
  }
  change_chain(head, RFC_ENCRY_GSTORES, encry_id, [](uint32_t h, int e) { sys_encry_gstores(h, e); }, nullptr);
}

void delay_drop_gstores(uint32_t head) {
  if (!head) return;
  if (is_tmp(head)) {
    drop_tmp_gstores(head);
    return;
  }
  // A chain listed twice would be dropped twice, and by the second drop its number could already
  // belong to a new chain.
  for (uint32_t n : delay_drop_list)
    if (n == head) return;
  delay_drop_list.push_back(head);
}

void drop_delay_gstores() {
  std::vector<uint32_t> list;
  // Swapping empties the thread's list before any drop runs, so success needs no further clearing.
  // On failure the failing chain and those after it are put back: with 5, 8, 9 listed and an error
  // at 8, the list becomes 8, 9.
  list.swap(delay_drop_list);
  for (size_t i = 0; i < list.size(); ++i) {
    try {
      drop_gstores(list[i]);
    } catch (ZMEx &) {
      // What was not dropped stays listed for the next attempt; what was
      // is not named again (its number may already be reused).
      delay_drop_list.assign(list.begin() + (long)i, list.end());
      throw;
    }
  }
}

void forget_delay_gstores() { delay_drop_list.clear(); }

int delay_drop_gstore_count() { return (int)delay_drop_list.size(); }

void drop_native_dups(uint32_t head) {
  auto notice = gchain_remote_if().drop_dup_notice;
  bool sent = false;
  // The walk uses cached entries only and ends at the first one missing, since without it the next
  // link is unknown.
  for (uint32_t n = head; n && !is_tmp(n);) {
    GStore *p = cache_get_gstore(n);
    if (!p) break;
    GStore e;
    // The link and the duplicate's number are taken from a copy, so the walk can go on from it
    // after the cached entry has been changed.
    gs_copy_out(p, e);
    if (e.dup_sto_no && e.dup_sto_no != 0xFFFFFFFFu) {
      if (notice) {
        // The notice is given the copy, in which the duplicate's number is still set, before the
        // cached entry is cleared.
        notice(e);
        sent = true;
      }
      uint32_t d = e.dup_sto_no;
      GStore z;
      gs_copy_out(p, z);
      // The number is cleared in the cache before the store is dropped, so that a later reader of
      // the entry is not led to a store that is gone.
      z.dup_sto_no = 0;
      gs_copy_in(p, z);
      drop_tmp_store(d);
    }
    n = e.next_no;
  }
  auto end = gchain_remote_if().batch_end;
  // The batch is closed once for the whole walk, and not at all when no notice was sent.
  if (sent && end) end();
}

bool get_gstore(uint32_t n, GStore &out) {
  if (is_tmp(n)) {
    GStore *e = get_tmp_gstore(n);
    if (!e) {
      memset(&out, 0, sizeof out);
      return false;
    }
    out = *e;
    return true;
  }
  return route_gstore_call(
      [&] { return gstore_master_of(n); },
      [&] {
        memset(&out, 0, sizeof out);
        // On the master a miss in its own cache is the final answer; there is no other node to
        // ask.
        return cache_get_gstore(n, out);
      },
      [&](uint16_t m) {
        // A cached entry is returned without checking its age. Callers that need the master's
        // present version use reget_gstore.
        if (cache_get_gstore(n, out)) return true;   // cached: no call
        GStore e;
        rfc_get_entry(m, RFC_GET_GSTORE, n, e);
        return take_reply(e, out);
      });
}

bool reget_gstore(uint32_t n, GStore &out) {
  if (is_tmp(n)) return get_gstore(n, out);
  return route_gstore_call(
      [&] { return gstore_master_of(n); },
      [&] {
        memset(&out, 0, sizeof out);
        return cache_get_gstore(n, out);
      },
      [&](uint16_t m) {
        GStore e;
        rfc_get_entry(m, RFC_REGET_GSTORE, n, e);
        // The cache is not consulted before the call, but the result can still be the cached
        // version if that is newer than the reply.
        return take_reply(e, out);
      });
}

void reget_gstore(uint32_t n) {
  if (is_tmp(n)) return;
  GStore e;
  // Called for its effect on the cache: the entry read is thrown away. On the master there is
  // nothing to refresh from, so nothing is done.
  if (gstore_master_of(n) != my_node_id) reget_gstore(n, e);
}

void renew_gstore(uint32_t n) {
  if (is_tmp(n)) return;
  route_gstore_call(
      [&] { return gstore_master_of(n); },
      [&] { return 0; },
      [&](uint16_t m) {
        // The master answers an empty entry until its creation is saved;
        // a bounded wait, not a spin, when it never comes.
        GStore e;
        // The first try goes out at once and each later one after 10 ms, so 100 tries add about
        // 990 ms of sleep to the time of the calls themselves.
        for (int i = 0; i < RENEW_GSTO_TRIES; ++i) {
          if (i) sleep_ms(10);
          rfc_get_entry(m, RFC_REGET_GSTORE, n, e);
          if (e.gsto_no) {
            cache_renew_gstore(e);
            return 0;
          }
        }
        reg_sys_trace("GSTO_ERR", "renew gstore %u: master %d has no entry after %d tries", n, m,
                      RENEW_GSTO_TRIES);
        zm_raise(ERROR, 847);
        return 0;
      });
}

void load_gstores(uint32_t first) {
  if (is_tmp(first) || !first) return;
  route_gstore_call(
      [&] { return gstore_master_of(first); },
      [&] { return 0; },
      [&](uint16_t m) {
        rpc_fetch_gstores(m, first);
        return 0;
      });
}

uint32_t reget_next_gstore(uint32_t n, GStore *out) {
  if (!n) return 0;
  GStore e;
  // Both the link and the next entry are asked of the master. The returned number comes from n's
  // link alone, so it can be nonzero while *out is zeroed because that next entry was not found.
  uint32_t next = reget_gstore(n, e) ? e.next_no : 0;
  if (out) {
    if (next) reget_gstore(next, *out);
    else memset(out, 0, sizeof *out);
  }
  return next;
}

uint32_t get_next_gstore(uint32_t n, GStore *out) {
  if (!n) return 0;
  GStore e;
  // Same walk as reget_next_gstore, but cached entries will do, so the link followed can be older
  // than the master's.
  uint32_t next = get_gstore(n, e) ? e.next_no : 0;
  if (out) {
    if (next) get_gstore(next, *out);
    else memset(out, 0, sizeof *out);
  }
  return next;
}

void raise_gstore_chain_loop() {
  // Counted before the raise, since nothing after the raise would run.
  ++chain_loops;
  zm_raise(ERROR, 847);
}

uint32_t gstore_chain_loops() { return chain_loops; }

uint32_t get_head_gstore(uint32_t n, GStore *out) {
  if (!n) return 0;
  GStore e;
  if (!get_gstore(n, e)) {
    if (out) memset(out, 0, sizeof *out);
    return 0;
  }
  // In an entry that is not a head, head_no names the head; in a head it names the tail, so
  // is_head must be asked first.
  uint32_t head = e.is_head() ? n : e.head_no;
  if (out) {
    if (head == n) *out = e;
    else get_gstore(head, *out);
  }
  return head;
}

uint32_t get_tail_gstore(uint32_t n, GStore *out) {
  if (!n) return 0;
  GStore e;
  if (!get_gstore(n, e)) {
    if (out) memset(out, 0, sizeof *out);
    return 0;
  }
  // The number is passed by value, so `e` can safely be overwritten by the head's entry while it
  // is being looked up.
  if (!e.is_head() && !get_gstore(e.head_no, e)) {
    if (out) memset(out, 0, sizeof *out);
    return 0;
  }
  // For a chain 40, 41, 42 asked from 41: entry 41 gives head 40, and entry 40 has head_no 42, the
  // tail. A chain of one entry has zero there, and the head is its own tail.
  uint32_t tail = e.head_no ? e.head_no : e.gsto_no;
  if (out) get_gstore(tail, *out);
  return tail;
}

void get_major_info(uint32_t n, uint16_t &node, uint32_t &store_no, uint32_t &split_num) {
  node = 0;
  store_no = 0;
  split_num = 0;
  if (is_tmp(n)) {
    GStore *e = get_tmp_gstore(n);
    if (!e) zm_raise(ERROR, 847);
    node = e->node_id[0];
    store_no = e->store_no[0];
    split_num = (uint32_t)e->split_num();
    return;
  }
  for (int i = 0;; ++i) {
    uint8_t num = 0, sta = 0;
    uint16_t nodes[3] = {0, 0, 0};
    uint32_t stores[3] = {0, 0, 0};
    uint32_t split = 0;
    cache_pick_copy_info(n, num, sta, nodes, stores, split);
    if (num) {
      for (int c = 0; c < 3; ++c) {
        // The states are packed two bits to a copy: copy 0 in bits 0-1, copy 1 in bits 2-3, copy 2
        // in bits 4-5. The first major copy decides; if its node is down, the search stops and the
        // entry is looked at again later.
        if (((sta >> (2 * c)) & 3) != GSTO_MAJOR) continue;
        if (clu_node_alive(nodes[c])) {
          node = nodes[c];
          store_no = stores[c];
          split_num = split;
          return;
        }
        break;
      }
    }
    // With major_retry_num at 3, the looks with i from 0 to 3 each end in a sleep and a refresh,
    // and the one with i at 4 raises.
    if (i > major_retry_num.load(std::memory_order_relaxed)) zm_raise(ERROR, 847);
    sleep_ms(50);
    // Elsewhere than on the master this fetches the entry anew, so a switched major copy is seen
    // on the next pass; on the master the loop just waits for its own cache to change.
    reget_gstore(n);
  }
}

int check_store_used(uint32_t n, uint16_t node, uint32_t store_no) {
  if (is_tmp(n)) {
    GStore *e = get_tmp_gstore(n);
    return e && e->node_id[0] == node && e->store_no[0] == store_no ? 1 : 0;
  }
  return route_gstore_call(
      [&] { return gstore_master_of(n); },
      [&] { return gstore_copy_used(n, node, store_no); },
      [&](uint16_t m) { return rfc_check_store_used(m, n, store_no); });
}

namespace {

int clu_grps_now() { return master_grp_num; }
int clu_grp_master(int grp) { return clu_acting_master(grp); }

// The start-up check of a node's loaded copies. On the acting master the
// entry answers for any node; elsewhere only a node's own copy is asked
// (the remote call names its sender), and any other stays: a copy is
// never dropped on a guess.
int clu_store_used(uint32_t n, int node, uint32_t store_no) {
  // A group's first entry heads its free list and names no copy.
  if (n <= (uint32_t)master_grp_num) return 1;
  if (!is_tmp(n) && gstore_master_of(n) == my_node_id) return gstore_copy_used(n, (uint16_t)node, store_no);
  if (node != my_node_id) return 1;
  return check_store_used(n, (uint16_t)node, store_no);
}

}  // namespace

void install_store_clu_doors() {
  // The current door is read and written back, so members set by others keep their values.
  StoreCluIf cif = store_clu_if_now();
  cif.master_grp_num = clu_grps_now;
  cif.group_master = clu_grp_master;
  cif.check_store_used = clu_store_used;
  set_store_clu_if(cif);
}

int gstore_copy_used(uint32_t n, uint16_t node, uint32_t store_no) {
  GStore e;
  memset(&e, 0, sizeof e);
  if (!cache_get_gstore(n, e)) return 0;
  // The arrays hold three copies, so the index is bounded by 3 as well as by the entry's count. An
  // entry missing from the cache counts as not using the store.
  for (int i = 0; i < e.store_num() && i < 3; ++i)
    if (e.node_id[i] == node && e.store_no[i] == store_no) return 1;
  return 0;
}
