// Split of a full B-tree piece on the acting master of its group and the
// registration of the new piece in the cached lists (bt_split.h).
#include "catalog/table/bt_split.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <cstring>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/mutex.h"
#include "base/thd.h"
#include "catalog/table/bt_split_call.h"
#include "catalog/table/rt_idx.h"
#include "catalog/table/table.h"
#include "catalog/table/table_mgr.h"
#include "cluster/gstore/gcall.h"
#include "cluster/gstore/gchain.h"
#include "cluster/gstore/gcopy.h"
#include "cluster/gstore/gstore.h"
#include "cluster/gstore/gtmp.h"
#include "cluster/remote/rfc_bmplet.h"
#include "cluster/remote/rfc_btlet.h"
#include "cluster/remote/rfc_ftlet.h"
#include "cluster/remote/rfc_rtlet.h"
#include "cluster/remote/rfc_iot_split.h"
#include "cluster/remote/rpc_iot_build.h"
#include "cluster/setup/clu_setup.h"
#include "runtime/sys_state.h"
#include "storage/bmp/bmp_idx.h"
#include "storage/bmp/bmp_list.h"
#include "storage/bmp/bmp_psplit.h"
#include "storage/btree/bt_idx.h"
#include "storage/ftidx/ft_idx.h"
#include "storage/ftidx/ft_list.h"
#include "storage/ftidx/ftlet.h"
#include "storage/btree/bt_list.h"
#include "storage/btree/btlet.h"
#include "storage/iot/iot.h"
#include "storage/rtree/rtree.h"
#include "storage/store/store.h"
#include "storage/store/store_drop.h"
#include "storage/store/tmp_store.h"
#include "storage/sto_thd.h"
#include "storage/svc_if.h"
#include "storage/trans_ctl.h"
#include "storage/txn/glock_if.h"
#include "storage/txn/lock.h"
#include "storage/txn/trans_life.h"

namespace {

constexpr uint64_t PARTI_LOCK = 0x5000000000000000ull;

// Takeover tests of a split registered at the mirror master: ZAMO_HALT_SPLIT
// "registered" (the mirror holds the split, nothing saved yet) or "told"
// (both entries saved and the other nodes told, not yet unregistered)
// stops the splitting thread there for good, after one line on stdout, so
// that the test kills the process at that point.
int halt_split_at() {
  static const int at = [] {
    const char *v = getenv("ZAMO_HALT_SPLIT");
    if (!v) return 0;
    if (strcmp(v, "registered") == 0) return 1;
    if (strcmp(v, "told") == 0) return 2;
    return 0;
  }();
  return at;
}

void maybe_halt_split(int point, uint32_t op_id, uint32_t gsto) {
  if (op_id == 0 || halt_split_at() != point) return;
  printf("SPLIT HALTED %s gstore %u\n", point == 1 ? "registered" : "told", gsto);
  fflush(stdout);
  for (;;) pause();
}

// Tests of the clean-up after a failed split: ZAMO_FAIL_SPLIT=N fails the
// first N attempts of this process after their new copies were made, as
// a copy's node lost during the row streaming does (level 3, retried),
// after one line on stdout.
void maybe_fail_split(uint32_t gsto, uint32_t n2) {
  static const long fails = [] {
    const char *v = getenv("ZAMO_FAIL_SPLIT");
    return v ? atol(v) : 0L;
  }();
  static std::atomic<long> failed{0};
  if (fails <= 0 || failed.fetch_add(1, std::memory_order_relaxed) >= fails) return;
  printf("SPLIT FAILED gstore %u new %u\n", gsto, n2);
  fflush(stdout);
  zm_raise(ERROR, 1125);
}

// A lock of the calling transaction for the scope, waited for without
// limit; `global` through the global lock manager. The scope end gives
// back only what it added: a hold the transaction had stays as it was.
// Nothing but a split takes a partition lock, and only IX, so a global
// hold the transaction had covers the mode already.
class SplitLock {
 public:
  SplitLock(uint64_t id, LockT mode, bool global) : id_(id), mode_(mode), global_(global) {
    if (!global_) {
      sto_scoped_lock(id_, mode_, -1, &back_);
    } else if (!trans_holds_lock(id_ | LOCK_GLOBAL_BIT)) {
      glock(id_, mode_, -1);
      back_ = 0;
    }
  }
  ~SplitLock() {
    if (!global_)
      sto_scoped_unlock(id_, mode_, back_);
    else if (back_ == 0)
      gunlock(id_, mode_);
  }
  SplitLock(const SplitLock &) = delete;
  SplitLock &operator=(const SplitLock &) = delete;

 private:
  uint64_t id_;
  LockT mode_;
  bool global_;
  int back_ = -1;   // what the scope end gives back (sto_scoped_lock)
};

// The copy in state 1 (major), or -1.
int major_slot(const GStore &e) {
  for (int i = 0; i < 3 && i < e.store_num(); ++i)
    if (e.copy_sta(i) == GSTO_MAJOR) return e.node_id[i] != 0 ? i : -1;
  return -1;
}

// The local store of e's major copy: 847 (level 3) without a live one,
// 245 when it is on another node (only the B-tree split goes there).
Store *major_local(const GStore &e) {
  int m = major_slot(e);
  if (m < 0) zm_raise(ERROR, 847);
  if (e.node_id[m] != (uint16_t)my_node_id) zm_raise(ERROR, ERR_NO_SUPPORT);
  Store *s = get_store(e.store_no[m]);
  if (!s) zm_raise(SYSEX, 847);
  return s;
}

// The error recorded on the thread, put back when the scope ends: the
// clean-up of a failed attempt clears what its own failed calls record,
// and the caller must still see the attempt's error.
class KeepThdError {
 public:
  KeepThdError() : t_(curr_thd) {
    if (t_) kept_.emplace(t_);
  }
  ~KeepThdError() {
    if (kept_) kept_->restore(t_);
  }
  KeepThdError(const KeepThdError &) = delete;
  KeepThdError &operator=(const KeepThdError &) = delete;

 private:
  Thd *t_;
  std::optional<ThdErrRecord> kept_;
};

// The halves of an attempt that failed, on every node (copies elsewhere
// by call): the fresh copies made for n1, and n2 (when made) with its
// entry. No chain names either: G's entry still names its old copies,
// which are never dropped here, and n2 was not yet linked. `lock_n2`:
// take n2's entry lock for the release (the caller does not hold it).
// A copy on a node that cannot be reached stays there. An error ends the
// clean-up; the attempt's own error is the one the caller raises.
void drop_halves(const GStore &g, GStore n1, const GStore *n2, bool lock_n2) {
  KeepThdError keep;
  try {
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        if (n1.store_no[i] != 0 && n1.node_id[i] == g.node_id[j] && n1.store_no[i] == g.store_no[j])
          n1.node_id[i] = 0, n1.store_no[i] = 0;
    sys_drop_gstore_copys(&n1);
    if (n2 && n2->gsto_no != 0) {
      std::optional<SplitLock> l;
      if (lock_n2) l.emplace(GSTO_LOCK | n2->gsto_no, LOCK_X, false);
      sys_drop_unlinked_gstore(n2->gsto_no);
    }
  } catch (ZMEx &) {
  }
}

// A received entry into the cache, when it names a global store.
void renew_entry(const GStore &e) {
  if (e.gsto_no != 0 && e.gsto_no <= GSTO_MAX_NO) cache_renew_gstore(e);
}

// A cached list of the index and the context its descriptors live in.
struct ListRef {
  BtParti *list;
  MemCtx *mem;
};

// The lists of (db, table, index, list) in the opened tables, and `own`.
// REQUIRES tables_lock.
std::vector<ListRef> cached_lists(int32_t db, int32_t tab_id, int32_t idx_id, int32_t list_no, const ListRef *own)
    REQUIRES(tables_lock) {
  std::vector<ListRef> out;
  if (own && own->list) out.push_back(*own);
  for (Table *t = opened_tables.next; t != nullptr && t != &opened_tables; t = t->next) {
    if (t->db_id != db || t->obj_id != tab_id) continue;
    Index *x = get_index(t, idx_id);
    if (x == nullptr || x->idx_partis == nullptr) continue;
    int slots = (x->parti_num > 0 ? x->parti_num : 1) * (x->subparti_num > 0 ? x->subparti_num : 1);
    if (list_no < 0 || list_no >= slots) continue;
    BtParti *p = &x->idx_partis[list_no];
    bool dup = false;
    for (const ListRef &r : out) dup |= r.list == p;
    if (!dup) out.push_back({p, x->mem});
  }
  return out;
}

// The exclusive locks of a set of lists, each distinct stripe once, in
// address order.
class ListsLock {
 public:
  explicit ListsLock(const std::vector<ListRef> &lists) NO_THREAD_SAFETY_ANALYSIS {
    for (const ListRef &r : lists) locks_.push_back(&bt_list_lock(r.list));
    std::sort(locks_.begin(), locks_.end());
    locks_.erase(std::unique(locks_.begin(), locks_.end()), locks_.end());
    for (RwLock *l : locks_) l->lock();
  }
  ~ListsLock() NO_THREAD_SAFETY_ANALYSIS {
    for (auto it = locks_.rbegin(); it != locks_.rend(); ++it) (*it)->unlock();
  }
  ListsLock(const ListsLock &) = delete;
  ListsLock &operator=(const ListsLock &) = delete;

 private:
  std::vector<RwLock *> locks_;
};

// What differs between the split of a B-tree piece and of an iotlet.
struct PieceKind {
  bool iot;
  const uint8_t *key_types;
  bool bmp = false;  // a bitmap piece
  bool rt = false;   // an R-tree piece: likewise, its list holding 40-byte descriptors
  bool ft = false;   // an ftlet: likewise
};

// Attempts of the split routine and the pause between them.
constexpr int SPLIT_TRIES = 100;
constexpr int BMP_SPLIT_TRIES = 10;
constexpr int SPLIT_RETRY_MS = 50;

// Fresh copies for the piece (`n1`, its generation raised) and a new
// global store after it (`n2`), on the node of g's major copy.
void new_halves(const GStore &g, int32_t db, int32_t tab_id, uint32_t head, int copies, PieceKind kind, GStore &n1,
                GStore &n2) {
  n1 = g;
  n1.set_split_num(g.split_num() + 1);
  n2 = GStore{};
  try {
    sys_create_gstore_copys(n1, copies, g.store_type());
    sys_create_gstore(g.node_id[major_slot(g)], (uint64_t)(uint32_t)db << 32 | (uint32_t)tab_id, head, copies,
                      g.store_type(), &n2, g.encry_id, kind.iot ? 0 : g.zone_id & 0x7F);
  } catch (...) {
    drop_halves(g, n1, nullptr, false);
    throw;
  }
}

// The rows streamed into the halves where the major copy is: here, or
// by call 90 at its node (B-tree pieces).
uint8_t *split_rows(const GStore &g, const GStore &n1, const GStore &n2, int32_t key_num, PieceKind kind) {
  int m = major_slot(g);
  if (m < 0) zm_raise(ERROR, 847);
  if (kind.bmp) {
    if (g.node_id[m] != (uint16_t)my_node_id)
      return rfc_split_bmplet(g.node_id[m], g.store_no[m], n1, n2, key_num, kind.key_types);
    return split_bmplet_at_major(g.store_no[m], n1, n2, key_num, false);
  }
  if (kind.rt) {
    if (g.node_id[m] != (uint16_t)my_node_id) return rfc_split_rtlet(g.node_id[m], g.store_no[m], n1, n2);
    return split_rtlet_at_major(g.store_no[m], n1, n2, false);
  }
  if (kind.ft) {
    if (g.node_id[m] != (uint16_t)my_node_id) return rfc_split_ftlet(g.node_id[m], g.store_no[m], n1, n2);
    return split_ftlet_at_major(g.store_no[m], n1, n2, false);
  }
  if (!kind.iot) {
    if (g.node_id[m] != (uint16_t)my_node_id)
      return rfc_split_btlet(g.node_id[m], g.store_no[m], n1, n2, key_num, kind.key_types);
    return split_btlet_at_major(g.store_no[m], n1, n2, key_num, false);
  }
  if (g.node_id[m] != (uint16_t)my_node_id)
    return rfc_split_iotlet(g.node_id[m], g.store_no[m], n1, n2, key_num, kind.key_types);
  // Every copy here: the rows move with their transaction bytes and undo
  // positions, which this node's undo already serves. Copies elsewhere get
  // streams that carry the open writers' undo.
  auto here = [](const GStore &e) {
    for (int i = 0; i < 3 && i < e.store_num(); ++i)
      if (e.node_id[i] != 0 && e.node_id[i] != (uint16_t)my_node_id) return false;
    return true;
  };
  if (here(n1) && here(n2))
    return split_iotlet(major_local(g), major_local(n1), major_local(n2), key_num, kind.key_types);
  return split_iotlet_pipes(g.store_no[m], n1, n2, key_num, kind.key_types);
}

void split_piece(int32_t db, int32_t tab_id, int32_t idx_id, int32_t list_no, uint32_t head, uint32_t gsto,
                 uint32_t split_num, int32_t copy_num, int32_t key_num, const ListRef *own, PieceKind kind) {
  int grp = gstore_grp(gsto, master_grp_num);
  SplitLock parti(PARTI_LOCK | head, LOCK_IX, true);
  SplitLock group(GSTO_GRP_LOCK | (uint64_t)grp, LOCK_IX, false);
  SplitLock entry(GSTO_LOCK | gsto, LOCK_X, false);
  GStore g{};
  if (!lock_cache_get_gstore(gsto, g) || !g.present() || (uint32_t)g.split_num() != split_num) return;
  int m = major_slot(g);
  if (m < 0) zm_raise(ERROR, 847);
  // A major copy here: its store lock X from now until the old copies are
  // given up, so no insert or delete reaches the old piece after its rows
  // were read (one elsewhere is fenced off by call 90 itself). An
  // iotlet's changers keep the store lock IX to their transaction's end,
  // so X there would wait for every open writer, among them an inserter
  // that found the same iotlet full and waits for this split's entry
  // lock: an iotlet is fenced by its change lock X instead, which its
  // changers (and the undo of their changes) take for each call before
  // they test that the store is still the major copy.
  std::optional<BtStoreLock> old_x;
  std::optional<IotChangeLock> old_chg;
  if (g.node_id[m] == (uint16_t)my_node_id) {
    if (!get_store(g.store_no[m])) zm_raise(SYSEX, 847);
    if (kind.iot)
      old_chg.emplace(g.store_no[m], LOCK_X);
    else
      old_x.emplace(g.store_no[m], LOCK_X);
  }
  int copies = copy_num > 0 ? copy_num : g.store_num();
  GStore n1, n2;
  uint8_t *desc = nullptr;
  for (int attempt = 1;; ++attempt) {
    new_halves(g, db, tab_id, head, copies, kind, n1, n2);
    try {
      SplitLock entry2(GSTO_LOCK | n2.gsto_no, LOCK_X, false);
      maybe_fail_split(gsto, n2.gsto_no);
      desc = split_rows(g, n1, n2, key_num, kind);
      break;
    } catch (ZMEx &e) {
      // The new stores are not named by any chain: they go. A piece that
      // cannot be halved (47) or an error above level 3 ends the split;
      // others (a copy's node lost on the way) are tried again with the
      // copies read anew, at most SPLIT_TRIES times.
      drop_halves(g, n1, &n2, true);
      if (e.level > ERROR || e.no == ERR_DISK_SPACE ||
          attempt >= (kind.bmp || kind.rt || kind.ft ? BMP_SPLIT_TRIES : SPLIT_TRIES))
        throw;
    } catch (...) {
      drop_halves(g, n1, &n2, true);
      throw;
    }
    usleep(SPLIT_RETRY_MS * 1000);
    if (!lock_cache_get_gstore(gsto, g) || !g.present() || (uint32_t)g.split_num() != split_num) return;
  }
  SplitLock entry2(GSTO_LOCK | n2.gsto_no, LOCK_X, false);
  struct FreeDesc {
    uint8_t *d;
    ~FreeDesc() { mc_free(mc_owner(d), d); }
  } free_desc{desc};
  n1.lsn += 1;
  n2.lsn += 1;
  n2.next_no = g.next_no;
  n1.next_no = n2.gsto_no;
  // The head names the chain's tail: a split tail hands that on.
  bool tail = g.next_no == 0;
  if (tail && g.is_head()) n1.head_no = n2.gsto_no;
  // Registered at the mirror master until both entries are saved (0: no
  // mirror in service), as they will be saved: the mirror saves what it
  // was given when it takes over or at the unregistration.
  uint32_t op_id = 0;
  try {
    if (kind.bmp)
      op_id = rfc_reg_split_bmplet(db, tab_id, idx_id, list_no, gsto, desc, n1, n2);
    else if (kind.ft)
      op_id = rfc_reg_split_ftlet(db, tab_id, idx_id, list_no, gsto, desc, n1, n2);
    else if (kind.rt)
      op_id = rfc_reg_split_rtlet(db, tab_id, idx_id, list_no, gsto, desc, n1, n2);
    else
      op_id = rfc_reg_split_btlet(db, tab_id, idx_id, list_no, gsto, desc, n1, n2);
  } catch (...) {
    // Not registered: nothing names the new stores yet.
    drop_halves(g, n1, &n2, false);
    throw;
  }
  maybe_halt_split(1, op_id, gsto);
  sys_save_gstore(n2, false);
  {
    MutexLock tl(tables_lock);
    std::vector<ListRef> lists = cached_lists(db, tab_id, idx_id, list_no, own);
    ListsLock ll(lists);
    if (tail && !g.is_head()) {
      GStore h{};
      if (lock_cache_get_gstore(head, h) && h.present()) {
        h.head_no = n2.gsto_no;
        h.lsn += 1;
        sys_save_gstore(h, false);
      }
    }
    sys_save_gstore(n1, false);
    for (const ListRef &r : lists)
      if (kind.rt)
        add_split_rtlet_locked(r.list, r.mem, gsto, desc);
      else if (kind.ft)
        add_split_ftlet_locked(r.list, r.mem, gsto, desc);
      else
        add_split_btlet_locked(r.list, r.mem, gsto, desc);
  }
  // The other nodes that cache the table learn of the new piece before
  // the inserting node is answered.
  if (kind.bmp)
    rnt_split_let(LET_BMP, db, tab_id, idx_id, list_no, gsto, desc, n1, n2);
  else if (kind.ft)
    rnt_split_let(LET_FT, db, tab_id, idx_id, list_no, gsto, desc, n1, n2);
  else if (kind.rt)
    rnt_split_let(LET_RT, db, tab_id, idx_id, list_no, gsto, desc, n1, n2);
  else
    rnt_split_btlet(db, tab_id, idx_id, list_no, gsto, desc, n1, n2);
  maybe_halt_split(2, op_id, gsto);
  if (op_id != 0 && gchain_remote_if().unreg_sys_oper) gchain_remote_if().unreg_sys_oper(op_id);
  // Writers that chose the old copies meet 1132 and choose again. Every
  // old copy goes later, on its own node (by call 29 on another).
  sys_delay_drop_gstore_copys(g);
}

}  // namespace

void sys_split_btlet(int32_t db_id, int32_t tab_id, int32_t idx_id, int32_t list_no, uint32_t head_no,
                     uint32_t gsto_no, uint32_t split_num, int32_t copy_num, int32_t key_num,
                     const uint8_t *key_types) {
  split_piece(db_id, tab_id, idx_id, list_no, head_no, gsto_no, split_num, copy_num, key_num, nullptr,
              PieceKind{false, key_types});
}

int let_desc_len(LetKind kind, const uint8_t *desc) {
  switch (kind) {
    case LET_BMP: return bmp_desc_len(desc);
    case LET_FT: return ft_desc_len(desc);
    case LET_RT: return RTLET_DESC_LEN;
    default: return bt_desc_len(desc);
  }
}

bool add_cached_split(int32_t db, int32_t tab_id, int32_t idx_id, int32_t list_no, uint32_t parent,
                      const uint8_t *desc, bool *found, LetKind kind, const GStore *first, const GStore *second) {
  MutexLock tl(tables_lock);
  std::vector<ListRef> lists = cached_lists(db, tab_id, idx_id, list_no, nullptr);
  if (found) *found = !lists.empty();
  // The entries change with the lists under their exclusive locks, in the
  // master's order: a reader choosing under the shared lock never pairs
  // the old list with the piece's new (lower-half) copies.
  ListsLock ll(lists);
  if (second) renew_entry(*second);
  if (first) renew_entry(*first);
  bool changed = false;
  for (const ListRef &r : lists) switch (kind) {
      case LET_FT: changed |= add_split_ftlet_locked(r.list, r.mem, parent, desc); break;
      case LET_RT: changed |= add_split_rtlet_locked(r.list, r.mem, parent, desc); break;
      default: changed |= add_split_btlet_locked(r.list, r.mem, parent, desc);   // a bitmap piece's list alike
    }
  return changed;
}

bool add_cached_ft_append(int32_t db, int32_t tab_id, int32_t idx_id, int32_t list_no, const uint8_t *desc) {
  MutexLock tl(tables_lock);
  std::vector<ListRef> lists = cached_lists(db, tab_id, idx_id, list_no, nullptr);
  bool changed = false;
  for (const ListRef &r : lists) changed |= append_new_ftlet(r.list, r.mem, desc);
  return changed;
}

bool add_cached_append(int32_t db, int32_t tab_id, int32_t idx_id, int32_t list_no, const uint8_t *desc,
                       LetKind kind) {
  if (kind == LET_FT) return add_cached_ft_append(db, tab_id, idx_id, list_no, desc);
  MutexLock tl(tables_lock);
  std::vector<ListRef> lists = cached_lists(db, tab_id, idx_id, list_no, nullptr);
  bool changed = false;
  for (const ListRef &r : lists)
    changed |= kind == LET_BMP ? append_new_bmplet(r.list, r.mem, desc) : append_new_btlet(r.list, r.mem, desc);
  return changed;
}

void sys_split_iotlet(int32_t db_id, int32_t tab_id, int32_t idx_id, int32_t list_no, uint32_t head_no,
                      uint32_t gsto_no, uint32_t split_num, int32_t copy_num, int32_t key_num,
                      const uint8_t *key_types) {
  auto split = [&] {
    split_piece(db_id, tab_id, idx_id, list_no, head_no, gsto_no, split_num, copy_num, key_num, nullptr,
                PieceKind{true, key_types});
  };
  // The worker answering the call has no transaction, and the split's
  // locks are its transaction's: the streaming to copies elsewhere would
  // begin one and end it, and every lock with it, before the entries are
  // saved, letting a second split of the same iotlet through. The whole
  // split runs in one of its own, which the streaming then joins.
  TransCtl *t = sto_thd(curr_thd)->curr_trans;
  if (t->active) {
    split();
    return;
  }
  begin_trans(false);
  try {
    split();
    // A commit that fails (a participant refusing its prepare, the redo
    // write) leaves the transaction active with the split's locks: rolled
    // back below, or the worker's next call would join it.
    commit_trans(t);
  } catch (...) {
    KeepThdError keep;
    try {
      if (t->active) abort_trans(t);
    } catch (ZMEx &) {
    }
    throw;
  }
}

void split_iot_piece(IotTab *tab, int list_no, uint32_t gsto_no, uint32_t split_num, const uint8_t *types, int k) {
  // The same rules as a B-tree piece's: the master of the group splits.
  if (gsto_no > GSTO_MAX_NO) zm_raise(ERROR, ERR_DISK_SPACE);
  if (list_no < 0 || list_no >= tab->list_num) zm_raise(ERROR, 1142);
  BtParti *p = &tab->lists[list_no];
  int master = gstore_master_of(gsto_no);
  if (master != my_node_id) {
    // The master splits and announces the new piece to every node that
    // caches the table, this one included, before it answers.
    rfc_sys_split_iotlet((uint16_t)master, tab->db_id, tab->tab_id, tab->idx_id, list_no, p->head_gsto_no, gsto_no,
                         split_num, tab->copy_num, k, types);
    return;
  }
  ListRef own{p, tab->mem};
  split_piece(tab->db_id, tab->tab_id, tab->idx_id, list_no, p->head_gsto_no, gsto_no, split_num, tab->copy_num, k,
              tab->mem ? &own : nullptr, PieceKind{true, types});
}

// Both read the cache without a trace for a number it does not hold: the
// roll-back asks them of stores that may belong to no global store.
uint32_t piece_chain_next(uint32_t gsto_no) {
  GStore e{};
  if (gsto_no == 0 || gsto_no > GSTO_MAX_NO || !cache_get_gstore(gsto_no, e) || !e.present()) return 0;
  return e.next_no;
}

Store *piece_chain_major(uint32_t gsto_no) {
  GStore e{};
  if (gsto_no == 0 || gsto_no > GSTO_MAX_NO || !cache_get_gstore(gsto_no, e) || !e.present()) return nullptr;
  int m = major_slot(e);
  if (m < 0 || e.node_id[m] != (uint16_t)my_node_id) return nullptr;
  return get_store(e.store_no[m]);
}

void split_btidx_piece(BtIdx *idx, int list_no, uint32_t gsto_no, uint32_t split_num) {
  // A temporary table's pieces are split on their own node without a
  // master; that road is not built.
  if (idx->temp || gsto_no > GSTO_MAX_NO) zm_raise(ERROR, ERR_DISK_SPACE);
  if (list_no < 0 || list_no >= idx->list_num) zm_raise(ERROR, 1142);
  BtParti *p = &idx->lists[list_no];
  int master = gstore_master_of(gsto_no);
  if (master != my_node_id) {
    // The master splits and announces the new piece to every node that
    // caches the table, this one included, before it answers.
    rfc_sys_split_btlet((uint16_t)master, idx->db_id, idx->table_id, idx->index_id, list_no, p->head_gsto_no,
                        gsto_no, split_num, idx->copy_num, idx->def.field_num, idx->types);
    return;
  }
  // The key types go with call 90 when the major copy is elsewhere, as
  // after a death moved the mastership away from the major's node.
  ListRef own{p, idx->mem};
  split_piece(idx->db_id, idx->table_id, idx->index_id, list_no, p->head_gsto_no, gsto_no, split_num, idx->copy_num,
              idx->def.field_num, &own, PieceKind{false, idx->types});
}

void btidx_piece_major(uint32_t n, bool refresh, uint16_t *node, uint32_t *store_no, uint32_t *split) {
  if (refresh) reget_gstore(n);
  get_major_info(n, *node, *store_no, *split);
}

void sys_split_bmplet(int32_t db_id, int32_t tab_id, int32_t idx_id, int32_t list_no, uint32_t head_no,
                      uint32_t gsto_no, uint32_t split_num, int32_t copy_num, int32_t key_num,
                      const uint8_t *key_types) {
  PieceKind kind{false, key_types};
  kind.bmp = true;
  split_piece(db_id, tab_id, idx_id, list_no, head_no, gsto_no, split_num, copy_num, key_num, nullptr, kind);
}

void sys_split_rtlet(int32_t db_id, int32_t tab_id, int32_t idx_id, int32_t list_no, uint32_t head_no,
                     uint32_t gsto_no, uint32_t split_num, int32_t copy_num) {
  PieceKind kind{false, nullptr};
  kind.rt = true;
  split_piece(db_id, tab_id, idx_id, list_no, head_no, gsto_no, split_num, copy_num, 0, nullptr, kind);
}

namespace {

// A temporary table's full piece: split here, without locks (its pieces
// serve one session): the piece keeps its number with a new store, a new
// temporary global store follows it in the chain, the rows are halved into
// the two, the new piece goes into the list after it, the old store goes.
void split_tmp_bmp_piece(BtIdx *idx, int list_no, uint32_t gsto_no, bool ft = false) {
  GStore *t = get_tmp_gstore(gsto_no);
  if (!t) return;  // gone with its table
  BtParti *p = &idx->lists[list_no];
  Store *old = get_store(t->store_no[0]);
  if (!old) zm_raise(SYSEX, 847);
  GStore *n = create_tmp_gstore(t->obj_id, p->head_gsto_no, t->store_type(), t->encry_id);
  if (!n) zm_raise(ERROR, ERR_DISK_SPACE);
  Store *s = create_tmp_store(gsto_no, store_type(old), t->encry_id, 0, 0, old->space_id);
  if (!s) {
    drop_tmp_gstores(n->gsto_no);
    zm_raise(ERROR, ERR_DISK_SPACE);
  }
  uint8_t *desc;
  try {
    desc = ft ? split_ftlet(old, s, get_store(n->store_no[0]))
              : split_bmplet(old, s, get_store(n->store_no[0]), idx->def.field_num);
  } catch (...) {
    drop_tmp_store(s->store_no);
    drop_tmp_gstores(n->gsto_no);
    throw;
  }
  n->next_no = t->next_no;
  t->next_no = n->gsto_no;
  // The head names the chain's tail.
  if (n->next_no == 0)
    if (GStore *h = get_tmp_gstore(p->head_gsto_no)) h->head_no = n->gsto_no;
  t->store_no[0] = s->store_no;
  {
    WriteLock g(bt_list_lock(p));
    if (ft)
      add_split_ftlet_locked(p, idx->mem, gsto_no, desc);
    else
      add_split_btlet_locked(p, idx->mem, gsto_no, desc);
  }
  mc_free(mc_owner(desc), desc);
  drop_tmp_store(old->store_no);
}

}  // namespace

void split_bmpidx_piece(BmpIdx *b, int list_no, uint32_t gsto_no, uint32_t split_num) {
  BtIdx *idx = &b->base;
  if (list_no < 0 || list_no >= idx->list_num) zm_raise(ERROR, 1142);
  if (idx->temp) {
    split_tmp_bmp_piece(idx, list_no, gsto_no);
    return;
  }
  if (gsto_no > GSTO_MAX_NO) zm_raise(ERROR, ERR_DISK_SPACE);
  BtParti *p = &idx->lists[list_no];
  int master = gstore_master_of(gsto_no);
  if (master != my_node_id) {
    // The master splits and announces the new piece to every node that
    // caches the table, this one included, before it answers.
    rfc_sys_split_bmplet((uint16_t)master, idx->db_id, idx->table_id, idx->index_id, list_no, p->head_gsto_no,
                         gsto_no, split_num, idx->copy_num, idx->def.field_num, idx->types);
    return;
  }
  ListRef own{p, idx->mem};
  PieceKind kind{false, idx->types};
  kind.bmp = true;
  split_piece(idx->db_id, idx->table_id, idx->index_id, list_no, p->head_gsto_no, gsto_no, split_num, idx->copy_num,
              idx->def.field_num, &own, kind);
}

void sys_append_bmplet(int32_t db_id, int32_t tab_id, int32_t idx_id, int32_t list_no, uint32_t,
                       const uint8_t *desc) {
  rnt_append_let(LET_BMP, db_id, tab_id, idx_id, list_no, desc);
}

void split_ftidx_piece(FtIdx *f, int list_no, uint32_t gsto_no, uint32_t split_num) {
  BtIdx *idx = &f->base;
  if (list_no < 0 || list_no >= idx->list_num) zm_raise(ERROR, 1142);
  if (idx->temp) {
    split_tmp_bmp_piece(idx, list_no, gsto_no, true);
    return;
  }
  if (gsto_no > GSTO_MAX_NO) zm_raise(ERROR, ERR_DISK_SPACE);
  BtParti *p = &idx->lists[list_no];
  int master = gstore_master_of(gsto_no);
  if (master != my_node_id) {
    // The master splits and announces the new ftlet to every node that
    // caches the table, this one included, before it answers.
    rfc_sys_split_ftlet((uint16_t)master, idx->db_id, idx->table_id, idx->index_id, list_no, p->head_gsto_no,
                        gsto_no, split_num, idx->copy_num);
    return;
  }
  ListRef own{p, idx->mem};
  PieceKind kind{false, nullptr};
  kind.ft = true;
  split_piece(idx->db_id, idx->table_id, idx->index_id, list_no, p->head_gsto_no, gsto_no, split_num, idx->copy_num,
              idx->def.field_num, &own, kind);
}

void sys_split_ftlet(int32_t db_id, int32_t tab_id, int32_t idx_id, int32_t list_no, uint32_t head_no,
                     uint32_t gsto_no, uint32_t split_num, int32_t copy_num) {
  PieceKind kind{false, nullptr};
  kind.ft = true;
  split_piece(db_id, tab_id, idx_id, list_no, head_no, gsto_no, split_num, copy_num, 1, nullptr, kind);
}

void sys_append_ftlet(int32_t db_id, int32_t tab_id, int32_t idx_id, int32_t list_no, uint32_t,
                      const uint8_t *desc) {
  rnt_append_let(LET_FT, db_id, tab_id, idx_id, list_no, desc);
}
