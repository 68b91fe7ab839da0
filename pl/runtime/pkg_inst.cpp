/*
 * Resolves a package-variable operand to a cell in the calling session's own instance, building
 * the instance on first use, and discards instances whose package has changed. PackageVar searches
 * one bucket chain and, on a miss, opens the package, links a zeroed instance and runs the
 * initialiser. Changes are announced through a generation per package plus one epoch, both moved
 * under g_gen_mu. Sessions compare epochs without the lock and take it only when an instance looks
 * out of date. Bucket chains have no lock, so they must be touched only by the session's own
 * thread.
 */
#include "pl/runtime/pkg_inst.h"

#include <cstring>
#include <atomic>
#include <unordered_map>

#include "base/err.h"
#include "base/mutex.h"
#include "base/thd.h"
#include "net/dbc.h"
#include "pl/runtime/pl_exec.h"
#include "pl/runtime/pl_obj.h"
#include "pl/runtime/proc_env.h"
#include "pl/runtime/procedure.h"

PLPackage *(*g_pkg_open_by_id)(int32_t db, int32_t id) = nullptr;

namespace {

constexpr int kPackOpenFailed = 787;
constexpr int32_t kSysDb = 1;

// The id goes through uint32_t so that a negative one cannot sign-extend over the database half;
// database 1, id 5 gives 0x100000005.
uint64_t pack_key(int32_t db, int32_t id) { return (uint64_t)(uint32_t)db << 32 | (uint32_t)id; }

// Generations of changed packages (absent: 0). g_epoch moves after every
// change, released under the mutex: a reader that acquires an unchanged
// epoch knows no generation moved since it last looked.
Mutex g_gen_mu;
std::unordered_map<uint64_t, uint32_t> g_gens GUARDED_BY(g_gen_mu);
std::atomic<uint32_t> g_epoch{0};

uint32_t gen_of(int32_t db, int32_t id) REQUIRES(g_gen_mu) {
  auto it = g_gens.find(pack_key(db, id));
  return it == g_gens.end() ? 0 : it->second;
}

PkgInst *find(DBC *sess, int32_t db, int32_t p) {
  for (auto *i = (PkgInst *)sess->pkg_instances[p % 32]; i; i = i->next)
    if (i->pack_no == p && i->db_id == db) return i;
  return nullptr;
}

void free_inst(PkgInst *i) {
  // The cells lie inside the instance's own allocation, so what they own must be released before
  // that block is freed.
  for (int32_t k = 0; k < i->n_vars; ++k) pl_release(&i->vars[k]);
  mc_free(proc_gmem(), i);
}

void unlink(DBC *sess, PkgInst *gone) {
  auto **at = (PkgInst **)&sess->pkg_instances[gone->pack_no % 32];
  for (; *at; at = &(*at)->next) {
    if (*at == gone) {
      *at = gone->next;
      return;
    }
  }
}

// Frees the session's instances whose package changed since they were
// made; marks the rest current.
void drop_stale(DBC *sess) {
  MutexLock g(g_gen_mu);
  uint32_t now = g_epoch.load(std::memory_order_relaxed);
  for (void *&head : sess->pkg_instances) {
    auto **at = (PkgInst **)&head;
    while (*at) {
      PkgInst *i = *at;
      // The epoch moves for a change to any package, so a differing epoch alone proves nothing;
      // only a differing generation makes the instance stale.
      if (i->seen != now && gen_of(i->db_id, i->pack_no & ~PKG_SYS_BIT) != i->gen) {
        *at = i->next;
        free_inst(i);
      } else {
        i->seen = now;
        at = &i->next;
      }
    }
  }
}

}  // namespace

void remove_package_instances(int32_t db, int32_t id) {
  MutexLock g(g_gen_mu);
  ++g_gens[pack_key(db, id)];
  g_epoch.fetch_add(1, std::memory_order_release);
}

void pkg_instances_refresh(DBC *sess) {
  if (sess == nullptr) return;
  const uint32_t now = g_epoch.load(std::memory_order_acquire);
  for (void *head : sess->pkg_instances)
    for (auto *i = (PkgInst *)head; i; i = i->next)
      if (i->seen != now) {
        // The walk must end here, since drop_stale may have freed the instance it stands on; that
        // one call covers all the buckets.
        drop_stale(sess);
        return;
      }
}

ZMVar *PackageVar(int32_t v) {
  if (v < 4096) return nullptr;
  Thd *thd = curr_thd;
  DBC *sess = thd ? thd->dbc : nullptr;
  // The low 12 bits are the slot, the rest the package number: 0x5003 is package 5, slot 3, while
  // 0x40005003 is slot 3 of system package 5. Both fall in bucket 5 and are told apart by pack_no.
  int32_t p = v >> 12, slot = v & 0xFFF;
  bool sys = (p & PKG_SYS_BIT) != 0;
  int32_t id = p & ~PKG_SYS_BIT;
  int32_t db = sys ? kSysDb : thd ? thd->db_id : 0;
  if (!sess) zm_raise(ERROR, kPackOpenFailed, id);
  // A stale instance stays until the outermost call ends: a running call
  // may hold references into it.
  PkgInst *inst = find(sess, db, p);
  if (!inst) {
    PLPackage *pack = g_pkg_open_by_id ? g_pkg_open_by_id(db, id) : nullptr;
    if (!pack) zm_raise(ERROR, kPackOpenFailed, id);
    int32_t n = (int32_t)pack->n_vars;
    inst = (PkgInst *)mc_alloc0(proc_gmem(), (uint32_t)(sizeof(PkgInst) + (size_t)n * sizeof(ZMVar)));
    inst->pack_no = p;
    inst->n_vars = n;
    inst->db_id = db;
    {
      MutexLock g(g_gen_mu);
      inst->gen = gen_of(db, id);
      inst->seen = g_epoch.load(std::memory_order_relaxed);
    }
    inst->next = (PkgInst *)sess->pkg_instances[p % 32];
    // Linked before the initialiser runs, so that its own accesses to the package's variables find
    // this instance instead of creating another.
    sess->pkg_instances[p % 32] = inst;
    if (pack->init && pack->init->code) {
      int32_t user = thd->user_id, schema = thd->schema_id;
      try {
        call_user_func(pack->init, nullptr, 1);
      } catch (ZMEx &) {
        thd->user_id = user;
        thd->schema_id = schema;
        // Half-initialised values would be taken for the package's state:
        // the next access starts again.
        unlink(sess, inst);
        free_inst(inst);
        throw;
      }
      thd->user_id = user;
      thd->schema_id = schema;
    }
    inst = find(sess, db, p);
    if (!inst) return nullptr;
  }
  return slot < inst->n_vars ? &inst->vars[slot] : nullptr;
}

void drop_pkg_instances(DBC *sess, int32_t db, int32_t id) {
  for (void *&head : sess->pkg_instances) {
    auto **at = (PkgInst **)&head;
    while (*at) {
      PkgInst *i = *at;
      // The system bit is masked off because callers pass the plain id; with -1 the database is
      // ignored too.
      if (id == -1 || (i->db_id == db && (i->pack_no & ~PKG_SYS_BIT) == id)) {
        *at = i->next;
        free_inst(i);
      } else {
        at = &i->next;
      }
    }
  }
}
