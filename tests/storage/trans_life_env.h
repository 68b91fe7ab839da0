// Helpers of the transaction lifecycle tests: the redo kinds written by a
// transaction since a position, a temporary store whose record is never
// saved (for row counts), a guard that puts the cluster and session doors
// back, and the calling thread's current record.
#pragma once

#include <cstring>
#include <utility>
#include <vector>

#include "storage/log/xlog.h"
#include "storage/log/xrec.h"
#include "storage/store/store.h"
#include "storage/txn/rtrans_if.h"
#include "storage/txn/trans_life.h"
#include "txn_env.h"

namespace txn_test {

inline TransCtl *cur() { return sto_thd(curr_thd)->curr_trans; }

// Kinds of the records from `start` to the end of the log, with the
// transaction id of begin (79) and end (80) records (0 for others).
inline std::vector<std::pair<uint16_t, uint64_t>> redo_since(uint64_t start) {
  flush_redo_log(0);
  std::vector<std::pair<uint16_t, uint64_t>> out;
  uint64_t pos = start, end = xlog_put_pos;
  while (pos < end) {
    uint16_t len = 0;
    uint8_t *b = read_x(1, pos, &len);
    if (!b) break;
    uint16_t k = xkind(b);
    uint64_t tid = k == XK_BEGIN_TRANS ? xrd64(b, 40) : k == XK_END_TRANS ? xrd64(b, 32) : 0;
    out.emplace_back(k, tid);
  }
  return out;
}

inline int count_kind(const std::vector<std::pair<uint16_t, uint64_t>> &v, uint16_t kind, uint64_t tid) {
  int n = 0;
  for (auto &p : v) n += p.first == kind && p.second == tid;
  return n;
}

// A temporary store's record (a temporary number and the temporary type,
// as create_store makes them): save_store_ctl leaves it alone.
struct TmpStore {
  Store s;
  explicit TmpStore(uint32_t no = TMP_STORE_BASE + 7) {
    memset((void *)&s, 0, sizeof s);
    s.store_no = no;
    s.store_flags = STO_F_TEMP | STO_MAJOR << 5;
  }
};

struct DoorReset {
  ~DoorReset() {
    set_rtrans_if({nullptr, nullptr, nullptr, nullptr});
    set_trans_sess_if({nullptr, nullptr, nullptr, nullptr, nullptr});
  }
};

// Can another transaction take `id` in X at once.
inline bool free_for_other(TxWorker &w, uint64_t id) {
  return w.run([id] {
    int r = lock(id, LOCK_X, 0);
    if (r) unlock(id, LOCK_X);
    return r != 0;
  });
}

}  // namespace txn_test
