// The processing-element table and the cluster-wide load and session
// counts (see clu_pe.h).
#include "cluster/pe/clu_pe.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "cluster/pe/rmc_state.h"
#include "cluster/setup/clu_setup.h"
#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/mutex.h"
#include "runtime/sys_state.h"
#include "base/thd.h"
#include "storage/door_fn.h"

namespace {

RwLock pe_op_rwlock;
PE *pe_tab GUARDED_BY(pe_op_rwlock) = nullptr;
int32_t pe_num GUARDED_BY(pe_op_rwlock) = 0;

DoorFn<int (*)()> sess_active_fn;
DoorFn<int (*)(int, int)> sess_db_fn;

bool pe_worker(const CluNode &n) {
  return n.id != 0 && n.state.load() == NODE_ALIVE && (n.flags.load() & NODE_WORKER);
}

int pe_random(int bound) {
  thread_local std::minstd_rand gen(
      (uint32_t)std::chrono::steady_clock::now().time_since_epoch().count() ^ (uint32_t)(uintptr_t)&gen);
  return (int)(gen() % (uint32_t)bound);
}

}  // namespace

void init_clu_pe() {
  pe_op_rwlock.init(true);
  // The one-node setup comes with its table: the node's units.
  if (max_node_num == 1) build_pe_tab();
}

void build_pe_tab() {
  int m = 0, t = 0;
  for (int i = 0; i < max_node_num && clu_nodes; ++i) {
    const CluNode &n = clu_nodes[i];
    if (!pe_worker(n)) continue;
    m = n.lpu > m ? n.lpu.load() : m;
    t += n.lpu;
  }
  // Allocated before the lock: an allocation failure raises.
  PE *tab = t > 0 ? (PE *)mc_alloc(g_mem, (uint32_t)(t * sizeof(PE))) : nullptr;
  int k = 0;
  for (int j = 0; j < m; ++j)
    for (int i = 0; i < max_node_num; ++i) {
      const CluNode &n = clu_nodes[i];
      if (pe_worker(n) && n.lpu > j && k < t) tab[k++] = PE{(uint16_t)n.id, (uint8_t)j, 0};
    }
  PE *old;
  {
    WriteLock g(pe_op_rwlock);
    old = pe_tab;
    pe_tab = tab;
    pe_num = k;
  }
  if (old) mc_free(g_mem, old);
}

int alloc_work_pe(PE *out, int count) {
  ReadLock g(pe_op_rwlock);
  if (pe_num == 0 || count <= 0) return 0;
  int start = count < pe_num ? pe_random(pe_num) : 0;
  for (int i = 0; i < count; ++i) out[i] = pe_tab[(start + i) % pe_num];
  return start;
}

PE *dump_pe_tab(int *num) {
  std::vector<PE> copy;
  {
    ReadLock g(pe_op_rwlock);
    copy.assign(pe_tab, pe_tab + pe_num);
  }
  *num = (int)copy.size();
  PE *out = (PE *)mc_alloc(curr_mem(), (uint32_t)(copy.size() * sizeof(PE) + 1));
  if (!copy.empty()) memcpy(out, copy.data(), copy.size() * sizeof(PE));
  return out;
}

int pe_tab_num() {
  ReadLock g(pe_op_rwlock);
  return pe_num;
}

int clu_alive_nodes(uint16_t *out) {
  int k = 0;
  for (int i = 0; i < max_node_num && clu_nodes; ++i) {
    const CluNode &n = clu_nodes[i];
    if (n.id != 0 && n.state.load() == NODE_ALIVE) out[k++] = (uint16_t)n.id;
  }
  return k;
}

void rebuild_pe_tab() {
  std::vector<uint16_t> nodes((size_t)(max_node_num > 0 ? max_node_num : 1));
  int n = clu_alive_nodes(nodes.data());
  try {
    rmc_build_pe_tab(nodes.data(), n);
  } catch (ZMEx1 &) {
    // A node that failed keeps its table; the next rebuild mends it.
  }
}

void get_nodes_load() {
  const size_t cap = (size_t)(max_node_num > 0 ? max_node_num : 1);
  std::vector<uint16_t> nodes(cap);
  std::vector<NodeLoad> loads(cap);
  int n = 0;
  // A node declared dead before or during the call fails it with 1125: the
  // nodes still alive are asked again, so that a read of the figures on a
  // surviving node does not fail for a lost one (its figures become 0).
  for (int tries = 0;; ++tries) {
    n = clu_alive_nodes(nodes.data());
    std::fill(loads.begin(), loads.end(), NodeLoad{0, 0, 0});
    try {
      rmc_get_node_load(nodes.data(), n, loads.data());
      break;
    } catch (ZMEx1 &e) {
      bool lost = false;
      for (int i = 0; i < n && !lost; ++i) lost = !clu_node_alive(nodes[(size_t)i]);
      if (e.no != 1125 || !lost || tries >= max_node_num) throw;
      clear_raised_error();
    }
  }
  int k = 0;
  for (int i = 0; i < max_node_num; ++i) {
    CluNode &nd = clu_nodes[i];
    bool listed = k < n && nd.id == nodes[(size_t)k];
    const NodeLoad l = listed ? loads[(size_t)k++] : NodeLoad{0, 0, 0};
    nd.loads[0].store(l.cpu_load, std::memory_order_relaxed);
    nd.loads[1].store(l.mirror_num, std::memory_order_relaxed);
    nd.loads[2].store(l.major_num, std::memory_order_relaxed);
  }
}

namespace {

// Sum over the alive nodes (the local count alone with fewer than two
// node entries).
int count_sessions(int db, int user, bool of_db) {
  if (clu_node_num < 2) return of_db ? get_act_sess_num(db, user) : get_act_sess_num();
  std::vector<uint16_t> nodes((size_t)(max_node_num > 0 ? max_node_num : 1));
  int n = clu_alive_nodes(nodes.data());
  std::vector<int> counts((size_t)(n > 0 ? n : 1), 0);
  rmc_get_act_sess_num(nodes.data(), n, counts.data(), db, user);
  int sum = 0;
  for (int i = 0; i < n; ++i) sum += counts[(size_t)i];
  return sum;
}

}  // namespace

int count_active_sessions() { return count_sessions(0, 0, false); }

int count_active_sessions(int db, int user) {
  int sum = count_sessions(db, user, true);
  // The asking session does not count itself.
  Thd *thd = curr_thd;
  if (thd && thd->dbc && thd->db_id == db && (user == 0 || thd->user_id == user)) --sum;
  return sum;
}

void set_act_sess_if(const ActSessIf &sif) {
  sess_active_fn = sif.active;
  sess_db_fn = sif.of_db;
}

int get_act_sess_num() {
  auto fn = sess_active_fn.get();
  return fn ? fn() : 0;
}

int get_act_sess_num(int db, int user) {
  auto fn = sess_db_fn.get();
  return fn ? fn(db, user) : 0;
}

ActSessIf act_sess_if_now() {
  ActSessIf s{};
  s.active = sess_active_fn.get();
  s.of_db = sess_db_fn.get();
  return s;
}
