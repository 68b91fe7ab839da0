// Test set-up of the storage base: a fresh data home in a temporary
// working directory (XHOME/CATA, DATA, TEMP, UNDO mapped by mount.ini),
// small settings, the control file, spaces, buffer pool and block I/O
// made anew, and the buffer and write-back threads running (or not, for
// tests that drive the maintenance passes themselves). Everything is
// stopped and dropped again at scope end; settings are put back.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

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
#include "runtime/thd_mgr.h"
#include "storage/block/buff.h"
#include "storage/block/buff_io.h"
#include "storage/block/buff_maint.h"
#include "storage/file/ctl_file.h"
#include "storage/file/data_file.h"
#include "storage/file/file_io.h"
#include "storage/recover/xrepair.h"
#include "storage/space/space.h"
#include "storage/store/store.h"
#include "storage/trans_ctl.h"
#include "storage/txn/sto_thd_hooks.h"
#include "storage/txn/trans_pool.h"
#include "storage/undo/undo.h"
#include "tests/storage/sto_thd_scope.h"
#include "tests/storage/trans_pool_check.h"

// Runs `stmt`; a raised error fails the test with its number and message.
#define ZM_OK(stmt)                                                                      \
  do {                                                                                   \
    try {                                                                                \
      stmt;                                                                              \
    } catch (ZMEx & e_) {                                                                \
      FAIL() << #stmt << ": error " << e_.no << " " << (curr_thd ? curr_thd->err_msg : ""); \
    }                                                                                    \
  } while (0)

// The error number `stmt` raises, 0 when none.
#define ZM_ERR(stmt)          \
  [&]() -> int {              \
    try {                     \
      stmt;                   \
    } catch (ZMEx & e_) {     \
      return e_.no;           \
    }                         \
    return 0;                 \
  }()

// The redo records a test's capturing door kept, in order.
inline std::vector<std::vector<uint8_t>> &redo_log() {
  static std::vector<std::vector<uint8_t>> v;
  return v;
}

// The size of a file, -1 when it is missing.
inline int64_t fsize(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (int64_t)st.st_size : -1;
}

struct StorageOpts {
  int buff_mb = 8;           // data_buff_mem
  int groups = 4;            // cata_parti_num
  int chunk_mb = 1;          // size_per_chunk
  bool aio = true;           // datafile_use_aio
  bool crc = false;          // block_data_crc
  int wb_threads = 2;        // write_back_thd_num (sync mode)
  int max_wb = 32;           // max_write_back_num
  bool threads = true;       // run the buffer and write-back threads
  bool maint = true;         // with threads: the memory and age threads too
};

class StorageEnv {
 public:
  explicit StorageEnv(const StorageOpts &o = StorageOpts()) : saved_(save()) {
    static bool once = [] {
      if (!g_mem->alloc) init_mem_mgr();
      init_lwt_keys();
      init_thd_mgr();
      init_sto_thd();
      init_event_center();
      return true;
    }();
    (void)once;
    forget_pooled_undo_logs();
    for (const char *d : {"bin", "SETUP", "XHOME", "XHOME/CATA", "XHOME/DATA", "XHOME/TEMP", "XHOME/UNDO"})
      mkdir(d, 0770);
    write_file("SETUP/mount.ini",
               "/CATA ./XHOME/CATA\r\n/DATA ./XHOME/DATA\r\n/TEMP ./XHOME/TEMP\r\n/UNDO ./XHOME/UNDO\r\n");
    load_mount_info((dir_.path() + "/bin").c_str());
    init_err_mgr();
    data_buff_mem = o.buff_mb;
    cata_parti_num = o.groups;
    size_per_chunk = o.chunk_mb;
    g_chunk_size = (int64_t)o.chunk_mb * MB;
    datafile_use_aio = o.aio;
    block_data_crc = o.crc;
    write_back_thd_num = o.aio ? 1 : o.wb_threads;
    max_write_back_num = o.max_wb;
    ena_share_sga = false;
    file_ops = sys_file_ops;
    init_ctl_mgr();
    init_space_mgr();
    set_space_num(1);
    init_buff_mgr(o.buff_mb);
    init_buff_io();
    init_datafile_mgr();
    init_redo_replay();
    load_ctl();
    maint_ = o.maint;
    if (o.threads) start_threads();
  }

  ~StorageEnv() {
    file_ops = sys_file_ops;
    // Spaces close (writing what is dirty) while the write-back threads run.
    if (running_) stop_buff_thds();
    close_all_space();
    stop_threads();
    free_store_batches();
    close_ctl();
    close_err_mgr();
    restore(saved_);
    forget_pooled_undo_logs();
    // Records the test's fixtures gave back are all back by now.
    txn_test::expect_trans_pool_sound();
  }

  void start_threads() {
    if (stopped_) {
      // Stop flags stay set after a stop: make them anew (nothing in flight).
      init_buff_maint();
      init_buff_io();
    }
    if (maint_) {
      start_buff_thds();
      wait_for([] { return buff_thds_running() && wb_thds_running() >= 1; });
    } else {
      for (int i = 0; i < write_back_thd_num; ++i) {
        int err = 0;
        begin_thread(THD_WRITE_BACK, 0, &err);
      }
      wait_for([] { return wb_thds_running() >= write_back_thd_num; });
    }
    running_ = true;
  }

  void stop_threads() {
    if (!running_) return;
    stop_buff_thds();
    stop_wb_thds();
    running_ = false;
    stopped_ = true;
  }

  const std::string &path() const { return dir_.path(); }
  std::string os(const std::string &rel) const { return dir_.path() + "/" + rel; }

 private:
  // A record keeps its undo log (head, unit, a pinned block) for its next
  // transaction, and the record pool lives as long as the process: a
  // record given back in one test would write a later one's undo through
  // the buffers and units of a base already dropped. Forgotten, not freed:
  // that base is gone. At the start too, for records that threads
  // outliving their test (the task workers) gave back since.
  // Bounded by the pool's count: the free list's forward links have been
  // seen to form a loop after a one-process run of the storage tests.
  static void forget_pooled_undo_logs() {
    MutexLock g(trans_pool_spin);
    TransCtl *t = free_trans_list;
    for (int32_t n = free_ctl_num; t && n > 0; t = t->act_link.next, --n)
      if (!undo_log_empty(t->undo_log)) *t->undo_log = UndoLog{};
  }

  struct Saved {
    int32_t buff, parti, chunk, wb_thds, max_wb, cwt, dsize, tsize, usize, step, ndata, ntemp, nundo;
    int64_t chunk_bytes;
    uint8_t aio, crc, sga, undo, extend;
  };
  static Saved save() {
    return {data_buff_mem,       cata_parti_num,      size_per_chunk,      write_back_thd_num,
            max_write_back_num,  catalog_write_through, def_data_space_size, def_temp_space_size,
            def_undo_space_size, def_file_step_size,  init_data_space_num, init_temp_space_num,
            init_undo_space_num, g_chunk_size,        datafile_use_aio,    block_data_crc,
            ena_share_sga,       use_undo_space,      auto_extend_dfile};
  }
  static void restore(const Saved &s) {
    data_buff_mem = s.buff;
    cata_parti_num = s.parti;
    size_per_chunk = s.chunk;
    write_back_thd_num = s.wb_thds;
    max_write_back_num = s.max_wb;
    catalog_write_through = s.cwt;
    def_data_space_size = s.dsize;
    def_temp_space_size = s.tsize;
    def_undo_space_size = s.usize;
    def_file_step_size = s.step;
    init_data_space_num = s.ndata;
    init_temp_space_num = s.ntemp;
    init_undo_space_num = s.nundo;
    g_chunk_size = s.chunk_bytes;
    datafile_use_aio = s.aio;
    block_data_crc = s.crc;
    ena_share_sga = s.sga;
    use_undo_space = s.undo;
    auto_extend_dfile = s.extend;
  }

  Saved saved_;
  TempDir dir_;
  StoThdScope thd_;
  bool running_ = false;
  bool maint_ = true;
  bool stopped_ = false;
};

// A space's count of free chunks, read under its mutex.
inline int32_t free_chunks(Tablespace *ts) {
  MutexLock lk(ts->mutex);
  return ts->free_chunks;
}

// A tablespace of one file of `mb` MiB (limit: max_mb, -1 unlimited).
inline Tablespace *make_space(const char *name, const char *path, int kind, int64_t mb, int64_t max_mb = -1,
                              int64_t step_mb = 8) {
  TFile f = {(char *)path, max_mb < 0 ? -1 : max_mb * MB, mb * MB, step_mb * MB};
  return create_tablespace(name, &f, 1, kind);
}

// The raw bytes of a file region.
inline std::string file_bytes(const std::string &path, int64_t off, int64_t len) {
  std::string all = read_file(path);
  if (off >= (int64_t)all.size()) return "";
  return all.substr((size_t)off, (size_t)len);
}

// Collects the media-error events queued by the storage (kind, space,
// block) by draining the event queue.
struct SpaceEvents {
  static std::vector<std::vector<int>> &got() {
    static std::vector<std::vector<int>> v;
    return v;
  }
  static void handler(const SysEvent *ev) { got().push_back({ev->kind, ev->op[0], ev->op[1]}); }
  static std::vector<std::vector<int>> drain() {
    got().clear();
    set_event_handler(EV_SPACE_ERROR, handler);
    set_event_handler(EV_BLOCK_ERROR, handler);
    process_events();
    return got();
  }
};
