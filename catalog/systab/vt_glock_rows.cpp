// SYS_GLOCKS, SYS_GOWNERS and SYS_GWAITERS over the global-lock master
// table (vt_storage.h): rows only on the acting master of global locks
// and on its mirror, which keeps the owner copies.
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/mutex.h"
#include "catalog/systab/vt_row.h"
#include "catalog/systab/vt_storage.h"
#include "cluster/glock/glock.h"
#include "cluster/setup/clu_setup.h"
#include "storage/txn/lock.h"

namespace {

constexpr uint64_t GLOCK_ID_MASK = 0x0FFFFFFFFFFFFFFFull;

// What a row shows, copied under glock_tab_spin; the rows are made once
// it is released, so a failing allocation leaves the table free.
struct GlockSnap {
  uint64_t id;
  int16_t holds[5];
  uint16_t node;
  uint16_t modes;   // owner: bit m per mode; waiter: the mode
};

template <class Take>
std::vector<GlockSnap> snap_glocks(Take take) {
  std::vector<GlockSnap> v;
  struct Ctx {
    std::vector<GlockSnap> *v;
    Take *take;
  } ctx{&v, &take};
  MutexLock g(glock_tab_spin);
  glock_each_item(
      [](void *c, const GLockItem *it) {
        auto *x = (Ctx *)c;
        (*x->take)(it, *x->v);
      },
      &ctx);
  return v;
}

template <class Put>
int64_t glock_rows(MemCtx *mem, const SysRowSink &out, const char *view, const std::vector<GlockSnap> &v, Put put) {
  VtRow r(mem, out, view);
  for (const GlockSnap &s : v) {
    r.i4("NODEID", my_node_id);
    r.i4("LOCK_TYPE", (int32_t)(s.id >> 60));
    r.i8("LOCK_ID", (int64_t)(s.id & GLOCK_ID_MASK));
    put(r, s);
    r.emit();
  }
  return r.rows();
}

}  // namespace

int64_t sys_glocks_rows_maker(MemCtx *mem, const SysRowSink &out) {
  auto v = snap_glocks([](const GLockItem *it, std::vector<GlockSnap> &v) {
    GlockSnap s{};
    s.id = it->id;
    memcpy(s.holds, it->hold_num, sizeof s.holds);
    v.push_back(s);
  });
  return glock_rows(mem, out, "SYS_GLOCKS", v, [](VtRow &r, const GlockSnap &s) {
    char ref[96];
    snprintf(ref, sizeof ref, "[S]%d,[X]%d,[IS]%d,[IX]%d,[SIX]%d", s.holds[0], s.holds[1], s.holds[2], s.holds[3],
             s.holds[4]);
    r.str("REF", ref);
  });
}

int64_t sys_gowners_rows_maker(MemCtx *mem, const SysRowSink &out) {
  auto v = snap_glocks([](const GLockItem *it, std::vector<GlockSnap> &v) {
    for (const GLockOwner *o = it->owner_first; o; o = o->next) v.push_back({it->id, {}, o->node_id, o->modes});
  });
  return glock_rows(mem, out, "SYS_GOWNERS", v, [](VtRow &r, const GlockSnap &s) {
    char m[32];
    r.i4("OWNER_NID", s.node);
    r.str("OWN_LKS", lock_mode_list(s.modes, m));
  });
}

int64_t sys_gwaiters_rows_maker(MemCtx *mem, const SysRowSink &out) {
  auto v = snap_glocks([](const GLockItem *it, std::vector<GlockSnap> &v) {
    for (const GLockWaiter *w = it->wait_first; w; w = w->next)
      v.push_back({it->id, {}, w->node_id, (uint16_t)w->mode});
  });
  return glock_rows(mem, out, "SYS_GWAITERS", v, [](VtRow &r, const GlockSnap &s) {
    r.i4("WAIT_NID", s.node);
    r.str("WAIT_LKS", s.modes >= 1 && s.modes <= 5 ? lockt_names[s.modes - 1] : "");
  });
}
