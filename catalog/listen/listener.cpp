/*
 * Keeps the table of which node listens on which catalog object and routes each change to the
 * masters of the key. reg_listener and unreg_listener find the masters through key_masters, then
 * change the local table directly or call the remote master, whose receiver ends in the same sys_
 * functions. Entries are linked and unlinked under listen_lock but allocated and freed outside it.
 * init_listener_mgr must run first, as bucket_of divides by the table size it sets.
 */
#include "catalog/listen/listener.h"

#include <atomic>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/mutex.h"
#include "catalog/core/cata_if.h"
#include "catalog/listen/listen_calls.h"
#include "cluster/pipe/rpc_pipe.h"
#include "cluster/setup/clu_setup.h"
#include "runtime/sys_state.h"

namespace {

struct ListenEntry {
  ListenEntry *next;
  int32_t db_id;
  int32_t obj_id;
  uint16_t node_id;
};

RwLock listen_lock;
ListenEntry **listener_tab GUARDED_BY(listen_lock) = nullptr;
int listen_tab_size = 0;

std::atomic<decltype(ListenRemoteIf::rfc_reg_listener)> g_rfc_reg{nullptr};
std::atomic<decltype(ListenRemoteIf::rfc_unreg_listener)> g_rfc_unreg{nullptr};

// The unsigned casts keep negative ids in range: with 1024 buckets, -1 becomes 4294967295 and
// falls in bucket 1023. The database id plays no part, so object 5 of two databases shares a
// bucket.
int bucket_of(int obj_id) { return (int)((uint32_t)obj_id % (uint32_t)listen_tab_size); }

// Both masters of the key's group, the acting one first; 0 where none.
void key_masters(int db_id, int obj_id, int &first, int &second) {
  first = second = 0;
  if (masters == nullptr || master_grp_num < 1) {
    first = my_node_id;  // no cluster: this node holds the registry
    return;
  }
  // With 3 groups, db 1 and object 5 give key 4294967301; less 1, mod 3, that is group 2. The
  // arithmetic is unsigned, so key 0 wraps to the largest value and still yields a valid group.
  int g = (int)((listen_key(db_id, obj_id) - 1) % (uint64_t)master_grp_num);
  first = masters[g].first;
  second = masters[g].second;
  CluNode *n = clu_node(first);
  // A first master on standby gives way only when there is a partner; with no second it stays
  // first.
  if (second != 0 && n && (n->flags.load(std::memory_order_relaxed) & NODE_STANDBY)) std::swap(first, second);
}

void reg_at(int node, int db_id, int obj_id, bool reg) {
  if (node == my_node_id) {
    if (reg)
      sys_reg_listener((uint16_t)node, db_id, obj_id);
    else
      sys_unreg_listener((uint16_t)node, db_id, obj_id);
    return;
  }
  if (node == 0 || !clu_node_alive(node)) return;
  try {
    auto f = reg ? g_rfc_reg.load(std::memory_order_acquire) : g_rfc_unreg.load(std::memory_order_acquire);
    if (!f) zm_raise(ERROR, ERR_NO_SUPPORT);
    f(node, db_id, obj_id);
  } catch (ZMEx1 &) {
    // A master that cannot be reached lacks the entry; it copies the whole
    // table from its partner when it rejoins.
    clear_error();
  }
}

void reg_both(int db_id, int obj_id, bool reg) {
  int first, second;
  key_masters(db_id, obj_id, first, second);
  reg_at(first, db_id, obj_id, reg);
  // One node may fill both roles; the test spares it a second call.
  if (second != 0 && second != first) reg_at(second, db_id, obj_id, reg);
}

}  // namespace

void set_listen_remote_if(const ListenRemoteIf &rif) {
  if (rif.rfc_reg_listener) g_rfc_reg.store(rif.rfc_reg_listener, std::memory_order_release);
  if (rif.rfc_unreg_listener) g_rfc_unreg.store(rif.rfc_unreg_listener, std::memory_order_release);
}

void init_listener_mgr(int size) NO_THREAD_SAFETY_ANALYSIS {
  if (listener_tab == nullptr) listen_lock.init(true);
  WriteLock g(listen_lock);
  listener_tab = (ListenEntry **)mc_alloc0(cata_mem, (uint32_t)(sizeof(ListenEntry *) * (size_t)size));
  listen_tab_size = size;
  CataIf c{};
  c.reg_listener = reg_listener;
  c.unreg_listener = unreg_listener;
  set_cata_if(c);
  init_listen_calls();
}

void listen_masters(int db_id, int obj_id, int &first, int &second) { key_masters(db_id, obj_id, first, second); }

void reg_listener(int db_id, int obj_id) { reg_both(db_id, obj_id, true); }
void unreg_listener(int db_id, int obj_id) { reg_both(db_id, obj_id, false); }

void sys_reg_listener(uint16_t node, int db_id, int obj_id) {
  // Allocated before the lock: nothing allocates under it.
  ListenEntry *e = (ListenEntry *)mc_alloc(cata_mem, sizeof(ListenEntry));
  e->db_id = db_id;
  e->obj_id = obj_id;
  e->node_id = node;
  {
    WriteLock g(listen_lock);
    ListenEntry **head = &listener_tab[bucket_of(obj_id)];
    bool dup = false;
    for (ListenEntry *p = *head; p && !dup; p = p->next)
      dup = p->node_id == node && p->db_id == db_id && p->obj_id == obj_id;
    if (!dup) {
      e->next = *head;
      *head = e;
      return;
    }
  }
  // Reached only for a duplicate, since a linked entry returned above; the spare is freed after
  // the lock is let go.
  mc_free(cata_mem, e);
}

void sys_unreg_listener(uint16_t node, int db_id, int obj_id) {
  ListenEntry *gone = nullptr;
  {
    WriteLock g(listen_lock);
    // pp is the address of the link that names p, so unlinking needs no special case for the
    // bucket head. The search can stop at the first match, as registration refuses duplicates;
    // finding none is no error.
    for (ListenEntry **pp = &listener_tab[bucket_of(obj_id)]; *pp; pp = &(*pp)->next) {
      ListenEntry *p = *pp;
      if (p->node_id == node && p->db_id == db_id && p->obj_id == obj_id) {
        *pp = p->next;
        gone = p;
        break;
      }
    }
  }
  if (gone) mc_free(cata_mem, gone);
}

void get_listen_tab(uint16_t skip, int db_id, int obj_id, std::vector<uint16_t> &out) {
  ReadLock g(listen_lock);
  for (ListenEntry *p = listener_tab[bucket_of(obj_id)]; p; p = p->next)
    if (p->db_id == db_id && p->obj_id == obj_id && p->node_id != skip) out.push_back(p->node_id);
}

void rnt_on_node_dead(uint16_t node) {
  ListenEntry *gone = nullptr;
  {
    WriteLock g(listen_lock);
    for (int b = 0; b < listen_tab_size; ++b)
      for (ListenEntry **pp = &listener_tab[b]; *pp;) {
        ListenEntry *p = *pp;
        if (p->node_id == node) {
          *pp = p->next;
          // The bucket is already linked past p, so p's next field is free to chain the private
          // list. pp stays put, as it now names the following entry.
          p->next = gone;
          gone = p;
        } else {
          pp = &p->next;
        }
      }
  }
  while (gone) {
    ListenEntry *n = gone->next;
    mc_free(cata_mem, gone);
    gone = n;
  }
}

void get_key_listeners(uint64_t key, std::vector<uint16_t> &out) {
  ReadLock g(listen_lock);
  if (!listener_tab) return;   // before start-up: nobody listens yet
  // The key's low half is the object id, so this is the bucket sys_reg_listener used. With 1024
  // buckets, key 4294967301 (db 1, object 5) looks in bucket 5, where object 1029 would also sit;
  // comparing the whole key tells them apart.
  for (ListenEntry *p = listener_tab[bucket_of((int)(uint32_t)key)]; p; p = p->next)
    if (listen_key(p->db_id, p->obj_id) == key && p->node_id != 0 && p->node_id != (uint16_t)my_node_id &&
        clu_node_alive(p->node_id))
      out.push_back(p->node_id);
}

void _rpc_load_listeners(RpcPipe *p) {
  // Held from the first row to the acknowledgement; a failed pipe raises
  // through the guard, which lets go first.
  ReadLock g(listen_lock);
  for (int b = 0; b < listen_tab_size; ++b)
    for (ListenEntry *e = listener_tab[b]; e; e = e->next) {
      rpc_send_val<uint16_t>(p, e->node_id);
      rpc_send_val<int32_t>(p, e->db_id);
      rpc_send_val<int32_t>(p, e->obj_id);
    }
  // End mark for sync_all_listener; a row with node 0 would cut the copy short. The flush must
  // come before the read, or both ends would wait: one for rows, the other for the
  // acknowledgement.
  rpc_send_val<uint16_t>(p, 0);
  rpc_flush(p);
  (void)rpc_read_val<uint16_t>(p);
}

ListenRemoteIf listen_remote_if_now() {
  ListenRemoteIf s{};
  s.rfc_reg_listener = g_rfc_reg.load(std::memory_order_acquire);
  s.rfc_unreg_listener = g_rfc_unreg.load(std::memory_order_acquire);
  return s;
}
