// SYS_LOCKS, SYS_LOWNERS and SYS_LWAITERS over the lock table, one stripe
// at a time (vt_storage.h).
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/mutex.h"
#include "base/thd.h"
#include "catalog/systab/vt_row.h"
#include "catalog/systab/vt_storage.h"
#include "runtime/sys_state.h"
#include "storage/sto_thd.h"
#include "storage/trans_ctl.h"
#include "storage/txn/lock_share.h"

namespace {

constexpr uint64_t LOCK_ID_MASK = 0x0FFFFFFFFFFFFFFFull;

const char *mode_name(int m) { return m >= 1 && m <= 5 ? lockt_names[m - 1] : ""; }

// What one row of the three views shows, copied under the stripe; the
// rows are made after it is released.
struct LockSnap {
  uint64_t id;
  int16_t holds[5];
  uint16_t own, req, revoke;
  uint64_t tid;          // owner / waiter transaction
  int32_t thd_no;
  int32_t mode;
};

// The rows of one view: `take` copies what the view needs of each item of
// every bucket in order, under the bucket's stripe; `put` fills a row's own
// columns after the stripe is released, behind the node and lock id.
template <class Take, class Put>
int64_t lock_view_rows(MemCtx *mem, const SysRowSink &out, const char *view, Take take, Put put)
    NO_THREAD_SAFETY_ANALYSIS {
  VtRow r(mem, out, view);
  std::vector<LockSnap> v;
  for (uint32_t b = 0; b < lock_tab_size; ++b) {
    StripeLock g(b);
    for (LockItem *it = lock_table[b].first; it; it = it->bucket_next) take(it, v);
  }
  for (const LockSnap &s : v) {
    r.i4("NODEID", my_node_id);
    r.i4("LOCK_TYPE", (int32_t)(s.id >> 60));
    r.i8("LOCK_ID", (int64_t)(s.id & LOCK_ID_MASK));
    put(r, s);
    r.emit();
  }
  return r.rows();
}

}  // namespace

const char *lock_mode_list(uint16_t mask, char *buf) {
  static const struct {
    uint16_t bit;
    const char *name;
  } kModes[] = {{2, "S,"}, {4, "X,"}, {8, "IS,"}, {16, "IX,"}, {32, "SIX"}};
  buf[0] = 0;
  for (const auto &m : kModes)
    if (mask & m.bit) strcat(buf, m.name);
  size_t n = strlen(buf);
  if (n > 0 && buf[n - 1] == ',') buf[n - 1] = 0;
  return buf;
}

int64_t sys_locks_rows_maker(MemCtx *mem, const SysRowSink &out) {
  return lock_view_rows(
      mem, out, "SYS_LOCKS",
      [](LockItem *it, std::vector<LockSnap> &v) NO_THREAD_SAFETY_ANALYSIS {
        LockSnap s{};
        s.id = it->id;
        memcpy(s.holds, it->hold_count, sizeof s.holds);
        s.own = it->own_modes;
        s.req = it->req_modes;
        s.revoke = it->revoke_modes;
        v.push_back(s);
      },
      [](VtRow &r, const LockSnap &s) {
        char ref[96], m[32];
        snprintf(ref, sizeof ref, "[S]%d,[X]%d,[IS]%d,[IX]%d,[SIX]%d", s.holds[0], s.holds[1], s.holds[2],
                 s.holds[3], s.holds[4]);
        r.str("REF", ref);
        r.str("NODE_OWN", lock_mode_list(s.own, m));
        r.str("NODE_REQ", lock_mode_list(s.req, m));
        r.str("WAIT_REVOKE", lock_mode_list(s.revoke, m));
      });
}

int64_t sys_lowners_rows_maker(MemCtx *mem, const SysRowSink &out) {
  return lock_view_rows(
      mem, out, "SYS_LOWNERS",
      [](LockItem *it, std::vector<LockSnap> &v) NO_THREAD_SAFETY_ANALYSIS {
        for (LockOwner *o = it->owner_first; o; o = o->item_next) {
          LockSnap s{};
          s.id = it->id;
          s.tid = o->trans ? o->trans->tid : 0;
          s.mode = o->mode;
          v.push_back(s);
        }
      },
      [](VtRow &r, const LockSnap &s) {
        r.i8("OWNER_TID", (int64_t)s.tid);
        r.str("LOCK_LEVEL", mode_name(s.mode));
      });
}

int64_t sys_lwaiters_rows_maker(MemCtx *mem, const SysRowSink &out) {
  return lock_view_rows(
      mem, out, "SYS_LWAITERS",
      [](LockItem *it, std::vector<LockSnap> &v) NO_THREAD_SAFETY_ANALYSIS {
        // A queued thread sleeps until it is taken off the queue under this
        // stripe, and queued itself under it after binding its record and
        // starting its transaction: its `curr_trans` and that record's id
        // hold still while it is listed. An owner's id likewise: a record's
        // locks are freed under the stripes before its id is reset.
        for (Thd *t = it->waiters.first; t; t = StoLockLink::next(t)) {
          StoThd *st = sto_thd(t);
          LockSnap s{};
          s.id = it->id;
          s.tid = st->curr_trans ? st->curr_trans->tid : 0;
          s.thd_no = t->tid;
          s.mode = st->wait_mode;
          v.push_back(s);
        }
      },
      [](VtRow &r, const LockSnap &s) {
        r.i8("WAIT_TID", (int64_t)s.tid);
        r.i4("WAIT_THD", s.thd_no);
        r.str("WAIT_LEVEL", mode_name(s.mode));
      });
}
