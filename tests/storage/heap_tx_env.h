// Real transactions under the heap fixture: small commit-clock log
// settings, mount.ini mapping the redo directory the log lives in, the lock
// manager, the transaction registries, the pseudo clock and the log. Made
// after the heap fixture (declare it after one), closed and the settings
// put back before it; a transaction the test thread left open ends rolled
// back first.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "base/setup.h"
#include "common/test_dir.h"
#include "runtime/path_map.h"
#include "storage/svc_if.h"
#include "storage/txn/lock.h"
#include "storage/txn/pclock.h"
#include "storage/txn/trans.h"
#include "storage/txn/txlog.h"
#include "tests/storage/heap_env.h"
#include "tests/storage/open_trans_end.h"

namespace heap_test {

class HeapTxSystem {
 public:
  HeapTxSystem() : saved_{def_txlog_file_size, def_txlog_buff_size, def_txlog_buff_gnum, lock_hash_size} {
    def_txlog_file_size = 1;
    def_txlog_buff_size = 1;
    def_txlog_buff_gnum = 1;
    lock_hash_size = 64;
    mkdir("XHOME/REDO", 0770);
    write_file("SETUP/mount.ini",
               "/CATA ./XHOME/CATA\r\n/DATA ./XHOME/DATA\r\n/TEMP ./XHOME/TEMP\r\n/UNDO ./XHOME/UNDO\r\n"
               "/REDO ./XHOME/REDO\r\n");
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) load_mount_info((std::string(cwd) + "/bin").c_str());
    init_lock_mgr(lock_hash_size);
    init_trans_mgr(8192);
    init_pesudo_clock_system();
    init_txlog_system();
    create_txlog_file();
  }
  ~HeapTxSystem() {
    // The test thread's open transaction ends while the locks, the clock
    // and the commit-clock log its end needs are up.
    txn_test::end_open_trans();
    close_txlog_file();
    close_global_pesudo_clock();
    // The door as it was found: a process-wide lock manager (the call
    // environment's, set once) stays on for the tests after this one, as
    // a server's does for its life; emptied, their split and entry locks
    // would be no locks at all.
    set_lock_if(saved_lock_);
    def_txlog_file_size = saved_[0];
    def_txlog_buff_size = saved_[1];
    def_txlog_buff_gnum = saved_[2];
    lock_hash_size = saved_[3];
  }
  HeapTxSystem(const HeapTxSystem &) = delete;
  HeapTxSystem &operator=(const HeapTxSystem &) = delete;

 private:
  int32_t saved_[4];
  LockIf saved_lock_ = lock_if_now();
};

}  // namespace heap_test
