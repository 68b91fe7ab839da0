// Test set-up of the transaction, lock, clock and redo parts: a fresh
// temporary working directory with XHOME/CATA, REDO and ARCH mapped by
// mount.ini, small settings (1 MiB redo files and buffers, a 1 MiB
// commit-clock log), a thread record with its own transaction record, the
// control file, and, as asked, the lock manager, the transaction registries,
// the pseudo clock, the commit-clock log and the redo log. Everything is
// closed at scope end and the settings are put back.
//
// TxWorker runs steps on a thread of its own with its own Thd and TransCtl,
// so that tests can order the steps of several transactions exactly.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "common/test_dir.h"
#include "common/wait_for.h"
#include "base/err.h"
#include "runtime/event_center.h"
#include "runtime/log.h"
#include "runtime/lwt.h"
#include "base/mem_ctx.h"
#include "runtime/path_map.h"
#include "base/setup.h"
#include "runtime/sys_state.h"
#include "base/thd.h"
#include "runtime/thd_mgr.h"
#include "storage/file/ctl_file.h"
#include "storage/file/file_io.h"
#include "storage/log/xlog.h"
#include "storage/recover/xrepair.h"
#include "storage/redo_if.h"
#include "storage/sto_thd.h"
#include "storage/svc_if.h"
#include "storage/txn/lock.h"
#include "storage/txn/pclock.h"
#include "storage/txn/sto_thd_hooks.h"
#include "storage/txn/trans.h"
#include "storage/txn/trans_pool.h"
#include "storage/txn/txlog.h"
#include "tests/storage/sto_thd_scope.h"
#include "tests/storage/trans_pool_check.h"
#include "tests/storage/tx_worker.h"

namespace txn_test {

// Runs `stmt`; a raised error fails the test with its number and message.
#define TX_OK(stmt)                                                                       \
  do {                                                                                    \
    try {                                                                                 \
      stmt;                                                                               \
    } catch (ZMEx & e_) {                                                                 \
      FAIL() << #stmt << ": error " << e_.no << " " << (curr_thd ? curr_thd->err_msg : ""); \
    }                                                                                     \
  } while (0)

// The (level, number) `stmt` raises; {0, 0} when none.
using ErrPair = std::pair<int, int>;
#define TX_ERR(stmt)                      \
  [&]() -> txn_test::ErrPair {            \
    try {                                 \
      stmt;                               \
    } catch (ZMEx & e_) {                 \
      return txn_test::ErrPair(e_.level, e_.no); \
    }                                     \
    return txn_test::ErrPair(0, 0);       \
  }()

struct TxOpts {
  bool locks = true;
  bool trans = true;
  bool pclock = true;
  bool txlog = true;
  bool redo = true;
  int redo_mb = 1;           // def_redo_file_size
  int buff_mb = 1;           // xlog_buff_mem
  int archive = 0;           // log_archive_mode
};

class TxEnv {
 public:
  explicit TxEnv(const TxOpts &o = TxOpts()) : saved_(save()) {
    static bool once = [] {
      if (!g_mem->alloc) init_mem_mgr();
      init_lwt_keys();
      init_thd_mgr();
      init_sto_thd();
      init_event_center();
      return true;
    }();
    (void)once;
    for (const char *d : {"bin", "SETUP", "XHOME", "XHOME/CATA", "XHOME/REDO", "XHOME/ARCH"}) mkdir(d, 0770);
    write_file("SETUP/mount.ini", "/CATA ./XHOME/CATA\r\n/REDO ./XHOME/REDO\r\n/ARCH ./XHOME/ARCH\r\n");
    load_mount_info((dir_.path() + "/bin").c_str());
    init_err_mgr();
    cata_parti_num = 4;
    lock_hash_size = 64;
    xlog_buff_mem = o.buff_mb;
    def_redo_file_size = o.redo_mb;
    def_txlog_file_size = 1;
    def_txlog_buff_size = 1;
    def_txlog_buff_gnum = 1;
    log_archive_mode = o.archive;
    data_persistence = 0;
    cache_undo_wrt = 1;
    exit_when_redo_err = 0;
    g_redo_file_flag = 0;
    x_file_size = 0;
    file_ops = sys_file_ops;
    init_ctl_mgr();
    load_ctl();
    thd_take_trans(thd_.get(), my_node_id);
    if (o.locks) init_lock_mgr(lock_hash_size);
    if (o.trans) init_trans_mgr(8192);
    if (o.pclock) init_pesudo_clock_system();
    if (o.txlog) {
      init_txlog_system();
      create_txlog_file();
    }
    if (o.redo) {
      init_redo_mgr();
      init_redo_replay();
      create_redo_log();
      // No data blocks here: a checkpoint for room in the log has only the
      // log itself to make durable.
      set_xlog_chkpt_if({nullptr, [](bool) {
                           flush_redo_log(0);
                           g_ctl_var.chkpt_xpos = (int64_t)xlog_put_pos;
                           xlog_chkpt_moved(xlog_put_pos);
                         }});
    }
    redo_ = o.redo;
    txlog_ = o.txlog;
    pclock_ = o.pclock;
  }

  ~TxEnv() {
    // The redo writer may still be writing: it ends before the file layer
    // and the doors it uses are put back.
    if (redo_) close_redo_log();
    file_ops = sys_file_ops;
    // The storage base's tests run without a lock manager.
    set_lock_if(LockIf{});
    set_redo_if({nullptr, nullptr, nullptr});
    set_xlog_chkpt_if({nullptr, nullptr});
    if (txlog_) close_txlog_file();
    if (pclock_) close_global_pesudo_clock();
    if (curr_thd == thd_.get()) thd_give_trans(thd_.get());
    expect_trans_pool_sound();
    close_ctl();
    close_err_mgr();
    restore(saved_);
  }

  const std::string &path() const { return dir_.path(); }
  std::string os(const std::string &rel) const { return dir_.path() + "/" + rel; }
  Thd *thd() { return thd_.get(); }

 private:
  struct Saved {
    int32_t parti, lhash, xmem, rsize, tsize, tbuf, tgnum, arch, persist, cache_undo, redo_flag;
    uint8_t exit_err, wt, undo;
  };
  static Saved save() {
    return {cata_parti_num,  lock_hash_size,   xlog_buff_mem,  def_redo_file_size, def_txlog_file_size,
            def_txlog_buff_size, def_txlog_buff_gnum, log_archive_mode, data_persistence, cache_undo_wrt,
            g_redo_file_flag, exit_when_redo_err, redo_write_through, use_undo_space};
  }
  static void restore(const Saved &s) {
    cata_parti_num = s.parti;
    lock_hash_size = s.lhash;
    xlog_buff_mem = s.xmem;
    def_redo_file_size = s.rsize;
    def_txlog_file_size = s.tsize;
    def_txlog_buff_size = s.tbuf;
    def_txlog_buff_gnum = s.tgnum;
    log_archive_mode = s.arch;
    data_persistence = s.persist;
    cache_undo_wrt = s.cache_undo;
    g_redo_file_flag = s.redo_flag;
    exit_when_redo_err = s.exit_err;
    redo_write_through = s.wt;
    use_undo_space = s.undo;
  }

  Saved saved_;
  TempDir dir_;
  StoThdScope thd_;
  bool redo_ = false, txlog_ = false, pclock_ = false;
};


inline std::string trace_log() { return read_file("ZMLOG/TRACE.LOG"); }
inline std::string event_log() { return read_file("ZMLOG/EVENT.LOG"); }

}  // namespace txn_test
