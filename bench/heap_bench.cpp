// Heap rows: single-thread inserts per second of 100-byte rows with the
// redo log running (undo kept in the redo log, one commit per 1,000 rows,
// the commit not waiting for the disk), and partial updates in place per
// second (one 8-byte field of such rows).
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/err.h"
#include "runtime/event_center.h"
#include "runtime/log.h"
#include "runtime/lwt.h"
#include "runtime/mem_ctx.h"
#include "runtime/path_map.h"
#include "runtime/setup.h"
#include "runtime/sys_state.h"
#include "runtime/thd.h"
#include "runtime/thd_mgr.h"
#include "storage/block/buff.h"
#include "storage/block/buff_io.h"
#include "storage/block/buff_maint.h"
#include "storage/heap/heap.h"
#include "storage/log/xlog.h"
#include "storage/space/ctl_file.h"
#include "storage/space/data_file.h"
#include "storage/space/space.h"
#include "storage/sto_thd.h"
#include "storage/store/store.h"
#include "storage/txn/lock.h"
#include "storage/txn/pclock.h"
#include "storage/txn/sto_thd_hooks.h"
#include "storage/txn/trans.h"
#include "storage/txn/trans_life.h"
#include "storage/txn/trans_pool.h"
#include "storage/txn/txlog.h"

namespace {

std::string bench_dir;
Tablespace *data_ts = nullptr;
uint32_t next_gsto = 1000;

void setup_once() {
  static bool done = [] {
    const char *tmp = getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/zamo_heap_bench_XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()) || chdir(buf.data()) != 0) abort();
    bench_dir = buf.data();
    init_mem_mgr();
    init_lwt_keys();
    init_thd_mgr();
    init_sto_thd();
    init_event_center();
    Thd *self = (Thd *)calloc(1, sizeof(Thd));
    thd_init(self, 1, 64 * 1024);
    sto_thd_start(self);
    for (const char *d : {"bin", "SETUP", "XHOME", "XHOME/CATA", "XHOME/DATA", "XHOME/REDO", "XHOME/ARCH"})
      mkdir(d, 0770);
    FILE *f = fopen("SETUP/mount.ini", "w");
    fputs("/CATA ./XHOME/CATA\r\n/DATA ./XHOME/DATA\r\n/REDO ./XHOME/REDO\r\n/ARCH ./XHOME/ARCH\r\n", f);
    fclose(f);
    load_mount_info((bench_dir + "/bin").c_str());
    init_err_mgr();
    size_per_chunk = 8;
    g_chunk_size = 8 << 20;
    data_buff_mem = 512;
    cata_parti_num = 16;
    xlog_buff_mem = 32;
    def_redo_file_size = 256;
    def_txlog_file_size = 4;
    use_undo_space = 0;
    init_ctl_mgr();
    init_space_mgr();
    set_space_num(1);
    init_buff_mgr(data_buff_mem);
    init_buff_io();
    init_datafile_mgr();
    load_ctl();
    start_buff_thds();
    init_lock_mgr(lock_hash_size);
    init_trans_mgr(8192);
    init_pesudo_clock_system();
    init_txlog_system();
    create_txlog_file();
    init_redo_mgr();
    g_redo_file_flag = 0;
    create_redo_log();
    // The blocks stay in the pool: a checkpoint for room in the log only
    // makes the log durable.
    set_xlog_chkpt_if({nullptr, [](bool) {
                         flush_redo_log(0);
                         g_ctl_var.chkpt_xpos = (int64_t)xlog_put_pos;
                         xlog_chkpt_moved(xlog_put_pos);
                       }});
    TFile sys = {(char *)"/CATA/LSYS1.SYS", -1, 16 << 20, 8 << 20};
    create_tablespace("LSYS1", &sys, 1, SPACE_LSYS);
    TFile dat = {(char *)"/DATA/DATA1.DBF", -1, 256 << 20, 64 << 20};
    data_ts = create_tablespace("DATA1", &dat, 1, SPACE_DATA);
    init_stores();
    init_heap_undo();
    atexit([] {
      close_redo_log();
      std::error_code ec;
      std::filesystem::remove_all(bench_dir, ec);
    });
    return true;
  }();
  (void)done;
}

Store *new_store() { return create_store(next_gsto++, 0, STO_MAJOR, 0, 0, 0, data_ts->number); }

// A row image of stored length 100: one column of 78 bytes.
Row *row100() {
  ZMVar cell{};
  std::string v(78, 'h');
  SetData(&cell, v.data(), (uint32_t)v.size());
  Record rec{1, &cell};
  Row *r = make_heap_row(g_mem, &rec, false);
  var_release(&cell);
  return r;
}

void BM_HeapInsert100(benchmark::State &state) {
  setup_once();
  Row *r = row100();
  if (heap_stored_len(r) != 100) state.SkipWithError("row is not 100 bytes");
  Store *s = new_store();
  int64_t n = 0;
  begin_trans(false);
  for (auto _ : state) {
    ROWID id{};
    int rc = insert_heap_row(s, r, 0, id, 0);
    if (rc == HEAP_FULL) {
      s = new_store();
      rc = insert_heap_row(s, r, 0, id, 0);
    }
    if (rc != 0) state.SkipWithError("insert failed");
    if (++n % 1000 == 0) {
      commit_trans();
      begin_trans(false);
    }
  }
  commit_trans();
  state.SetItemsProcessed(n);
}
// Fixed counts: the log (2 x 256 MiB, no checkpoint thread here) must not fill.
BENCHMARK(BM_HeapInsert100)->Unit(benchmark::kMicrosecond)->Iterations(300000);

void BM_HeapUpdateInPlace(benchmark::State &state) {
  setup_once();
  Row *r = row100();
  Store *s = new_store();
  std::vector<ROWID> ids;
  begin_trans(false);
  for (int i = 0; i < 10000; ++i) {
    ROWID id{};
    if (insert_heap_row(s, r, 0, id, 0) != 0) break;
    ids.push_back(id);
  }
  commit_trans();
  ZMVar cell{};
  Record rec{1, &cell};
  int64_t n = 0;
  begin_trans(false);
  for (auto _ : state) {
    const ROWID &id = ids[(size_t)(n % (int64_t)ids.size())];
    var_set_scalar<int64_t>(&cell, n);
    cell.cap |= CF_CHANGED;
    int rc = update_heap_row(s, (int16_t)(id.pos >> 16), (int16_t)id.pos, &rec, HF_PARTIAL);
    if (rc != 0) state.SkipWithError("update failed");
    if (++n % 1000 == 0) {
      commit_trans();
      begin_trans(false);
    }
  }
  commit_trans();
  state.SetItemsProcessed(n);
}
BENCHMARK(BM_HeapUpdateInPlace)->Unit(benchmark::kMicrosecond)->Iterations(500000);

}  // namespace
