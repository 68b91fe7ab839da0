// Test set-up of the undo log: the storage base (storage_env.h) with two
// small undo spaces (1 MiB each, 1 MiB growth steps), their tables built,
// and the test thread working for a transaction record of its own with an
// id set by hand. With `redo` the redo log runs too (wal_env.h), so tests
// can read back and replay what the undo code registered.
#pragma once

#include <memory>
#include <vector>

#include "base/setup.h"
#include "base/thd.h"
#include "storage/log/xlog.h"
#include "storage/recover/xrepair.h"
#include "storage/space/space_init.h"
#include "storage/sto_thd.h"
#include "storage/trans_ctl.h"
#include "storage/txn/trans_pool.h"
#include "storage/undo/undo.h"
#include "tests/storage/open_trans_end.h"
#include "tests/storage/storage_env.h"
#include "tests/storage/wal_env.h"

namespace undo_test {

struct UndoOpts {
  bool redo = false;
  int spaces = 2;
  int delay_ms = 3000;
};

class UndoEnv {
 public:
  explicit UndoEnv(const UndoOpts &o = UndoOpts())
      : saved_delay_(undo_delay_free), saved_cache_(cache_undo_wrt), saved_persist_(data_persistence) {
    def_undo_space_size = 1;
    def_file_step_size = 1;
    init_undo_space_num = o.spaces;
    use_undo_space = 1;
    undo_delay_free = o.delay_ms;
    cache_undo_wrt = 1;
    data_persistence = 0;
    if (o.redo) wal_ = std::make_unique<wal_test::WalEnv>(1);
    // The thread's record first: making the spaces takes a catalog lock,
    // which is a transaction's once a test before this one in the process
    // has installed the lock manager.
    thd_take_trans(curr_thd, my_node_id);
    trans_ = sto_thd(curr_thd)->curr_trans;
    init_undo_redo();
    create_undo_tablespaces();
    init_undo_spaces();
    begin(1000);
  }
  ~UndoEnv() {
    // A transaction a fixture began on the record ends rolled back, while
    // its undo log is whole, before the record goes back (a fixture that
    // closes the transaction system first ends it there).
    txn_test::end_open_trans();
    end();
    thd_give_trans(curr_thd);
    undo_delay_free = saved_delay_;
    cache_undo_wrt = saved_cache_;
    data_persistence = saved_persist_;
  }

  // Starts writing transaction `tid` on the thread's record (the undo log
  // stays).
  void begin(uint64_t tid) {
    trans_->no_write = 0;
    trans_->tid = tid;
    trans_->root_tid = tid;
    trans_->root_node = (uint16_t)my_node_id;
    trans_->last_undo_pos = UNDO_NONE;
    trans_->cmd_undo_pos = UNDO_NONE;
    trans_->cmd_no = 0;
    trans_->modify_count = 0;
  }
  // Ends it: its log's units go back at once.
  void end() {
    if (trans_->undo_log) destroy_undo_log(trans_->undo_log);
    trans_->last_undo_pos = UNDO_NONE;
  }
  TransCtl *trans() { return trans_; }
  UndoLog *log() { return trans_->undo_log; }

 private:
  StorageEnv env_;
  std::unique_ptr<wal_test::WalEnv> wal_;
  TransCtl *trans_ = nullptr;
  int32_t saved_delay_, saved_cache_, saved_persist_;
};

// An item of `kind` and `len` bytes for the current transaction: head
// filled, bytes 36.. a pattern from `seed`.
inline std::vector<uint8_t> make_item(TransCtl *t, uint16_t kind, uint32_t len, int seed, int32_t cmd = -1) {
  std::vector<uint8_t> v(len < UNDO_HEAD_LEN ? UNDO_HEAD_LEN : len);
  init_undo_head(v.data(), kind, t->tid, cmd < 0 ? t->cmd_no : cmd);
  for (size_t i = UNDO_HEAD_LEN; i < v.size(); ++i) v[i] = (uint8_t)(seed * 131 + i * 7);
  return v;
}

// The redo records registered from `from` to the put position, in order.
inline std::vector<std::vector<uint8_t>> read_log(uint64_t from) {
  flush_redo_log(0);
  std::vector<std::vector<uint8_t>> out;
  uint64_t pos = from, end = xlog_put_pos;
  while (pos < end) {
    uint16_t len = 0;
    uint8_t *b = read_x(1, pos, &len);
    if (!b) break;
    out.emplace_back(b, b + len);
  }
  return out;
}

}  // namespace undo_test
