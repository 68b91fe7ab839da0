// The tables of recovery: transactions begun and not ended (uncommit_tab),
// the last 10,240 whose end record was replayed (commited_ltab, a ring),
// and the root transactions known to have committed (commited_mtab, asked
// about by other nodes), with the replay of kinds 79 and 80. See xrepair.h.
#include <unordered_set>
#include <vector>

#include "base/mutex.h"
#include "runtime/sys_state.h"
#include "storage/lob/loblet.h"
#include "storage/log/xrec.h"
#include "storage/recover/xrepair.h"
#include "storage/txn/trans.h"
#include "storage/txn/trans_visible.h"
#include "storage/txn/txlog.h"

uint64_t max_repair_tid;
int64_t commited_num;
std::atomic<uint8_t> g_b_repair{0};

namespace {

constexpr int64_t COMMITED_KEEP = 10240;

// The replay fills it on the boot thread; a participant's code 15 (a
// remote-call task) takes its transaction out while the rollback reads it.
Mutex uncommit_lock = {PTHREAD_MUTEX_INITIALIZER};
std::vector<Trans> uncommit_tab GUARDED_BY(uncommit_lock);
std::vector<Trans> commited_ltab;
// Every transaction whose end record was replayed, begun in the replayed
// stretch or not: an undo head that still names one is left over from a
// commit whose head release did not reach the log before the crash.
std::unordered_set<uint64_t> ended_tab;
// Those of them whose end record says they ended rolled back: finished,
// but never a commit (neither table of commits lists them).
std::unordered_set<uint64_t> rolled_tab;
Mutex cmt_tab_lock = {PTHREAD_MUTEX_INITIALIZER};
std::unordered_set<uint64_t> commited_mtab GUARDED_BY(cmt_tab_lock);
// From the roll-forward to clean_repair. Outside it the ids of a call
// would be another node's, taken by a later question for this node's own.
bool mtab_open GUARDED_BY(cmt_tab_lock) = false;

}  // namespace

bool redo_begin_trans(const uint8_t *rec) {
  Trans t = {xrd16(rec, 24), xrd64(rec, 32), xrd64(rec, 40)};
  if (t.tid > max_repair_tid) max_repair_tid = t.tid;
  MutexLock g(uncommit_lock);
  for (const Trans &u : uncommit_tab)
    if (u.tid == t.tid) return true;
  uncommit_tab.push_back(t);
  return true;
}

namespace {

void keep_commited(const Trans &t) {
  if (commited_num < COMMITED_KEEP)
    commited_ltab.push_back(t);
  else
    commited_ltab[(size_t)(commited_num % COMMITED_KEEP)] = t;
  ++commited_num;
}

}  // namespace

bool redo_end_trans(const uint8_t *rec) {
  uint64_t tid = xrd64(rec, 32);
  const bool rolled = xend_rolled_back(rec);
  ended_tab.insert(tid);
  if (rolled) rolled_tab.insert(tid);
  {
    MutexLock g(uncommit_lock);
    for (size_t i = 0; i < uncommit_tab.size(); ++i) {
      if (uncommit_tab[i].tid != tid) continue;
      if (!rolled) keep_commited(uncommit_tab[i]);
      uncommit_tab.erase(uncommit_tab.begin() + (long)i);
      return true;
    }
  }
  // A root transaction of this node begun before the replayed stretch
  // (one of those open at the checkpoint): its participants may ask.
  if (!rolled && xrd16(rec, 16) == (uint16_t)my_node_id) set_mtrans_commit(tid);
  return true;
}

void open_mtrans_tab() {
  MutexLock g(cmt_tab_lock);
  mtab_open = true;
}

void set_mtrans_commit(uint64_t root_tid) {
  MutexLock g(cmt_tab_lock);
  if (mtab_open) commited_mtab.insert(root_tid);
}

int chk_mtrans_commit(uint64_t root_tid) {
  MutexLock g(cmt_tab_lock);
  return commited_mtab.count(root_tid) ? 1 : 0;
}

RootOutcome root_trans_outcome(uint64_t root_tid) {
  if (chk_mtrans_commit(root_tid) == 1) return ROOT_COMMITTED;
  // The commit clock is recorded before the transaction leaves the hash
  // (inactive_trans): it never reads as neither active nor recorded. The
  // bitmap alone would also answer for an id 8M later sharing its bit.
  if (trans_id_active(root_tid) && get_trans_ctl(root_tid)) return ROOT_UNDECIDED;
  uint64_t clock = 0;
  get_trans_commit_clock(root_tid, clock);
  return clock != 0 && clock != NEVER_COMMIT_CLOCK ? ROOT_COMMITTED : ROOT_ROLLED_BACK;
}

int rebuild_own_commit_clocks() {
  int made = 0;
  for (uint64_t tid : repair_own_commits()) {
    uint64_t clock = 0;
    get_trans_commit_clock(tid, clock);
    if (clock != 0) continue;
    reg_trans_commit(tid, 1);
    ++made;
  }
  return made;
}

std::vector<uint64_t> repair_own_commits() {
  MutexLock g(cmt_tab_lock);
  return std::vector<uint64_t>(commited_mtab.begin(), commited_mtab.end());
}

void remove_act_trans(uint64_t tid) {
  MutexLock g(uncommit_lock);
  for (size_t i = 0; i < uncommit_tab.size(); ++i) {
    if (uncommit_tab[i].tid == tid) {
      uncommit_tab.erase(uncommit_tab.begin() + (long)i);
      return;
    }
  }
}

void clean_repair() {
  clear_lob_frees();
  {
    MutexLock g(uncommit_lock);
    std::vector<Trans>().swap(uncommit_tab);
  }
  std::vector<Trans>().swap(commited_ltab);
  std::unordered_set<uint64_t>().swap(ended_tab);
  std::unordered_set<uint64_t>().swap(rolled_tab);
  {
    MutexLock g(cmt_tab_lock);
    std::unordered_set<uint64_t>().swap(commited_mtab);
    mtab_open = false;
  }
  commited_num = 0;
}

bool repair_trans_ended(uint64_t tid) { return ended_tab.count(tid) != 0; }
bool repair_trans_rolled_back(uint64_t tid) { return rolled_tab.count(tid) != 0; }

int repair_uncommit_num() {
  MutexLock g(uncommit_lock);
  return (int)uncommit_tab.size();
}

std::vector<Trans> repair_uncommit_list() {
  MutexLock g(uncommit_lock);
  return uncommit_tab;
}
int repair_commited_num() { return (int)commited_ltab.size(); }

bool repair_uncommit_at(int i, Trans *out) {
  MutexLock g(uncommit_lock);
  if (i < 0 || (size_t)i >= uncommit_tab.size()) return false;
  *out = uncommit_tab[(size_t)i];
  return true;
}

bool repair_commited_at(int i, Trans *out) {
  if (i < 0 || (size_t)i >= commited_ltab.size()) return false;
  *out = commited_ltab[(size_t)i];
  return true;
}
