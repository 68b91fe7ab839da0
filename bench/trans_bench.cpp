// Transaction lifecycle: transactions per second for begin + commit of a
// reading transaction and of a writing one with one logged change (a
// 200-byte redo record; the commit writes its end record without waiting
// for the disk, as a session without STRICTLY_COMMIT does), with 1 and 8
// threads; and the time to roll back a transaction of 10,000 changes (a
// test undo kind whose undo does nothing, so the figure is the walk back
// through the undo kept in the redo log).
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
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
#include "storage/log/undo.h"
#include "storage/log/xlog.h"
#include "storage/space/ctl_file.h"
#include "storage/sto_thd.h"
#include "storage/txn/lock.h"
#include "storage/txn/pclock.h"
#include "storage/txn/sto_thd_hooks.h"
#include "storage/txn/trans.h"
#include "storage/txn/trans_life.h"
#include "storage/txn/trans_pool.h"
#include "storage/txn/txlog.h"

namespace {

std::string bench_dir;

void setup_once() {
  static bool done = [] {
    const char *tmp = getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/zamo_trans_bench_XXXXXX";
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
    for (const char *d : {"bin", "SETUP", "XHOME", "XHOME/CATA", "XHOME/REDO", "XHOME/ARCH"}) mkdir(d, 0770);
    FILE *f = fopen("SETUP/mount.ini", "w");
    fputs("/CATA ./XHOME/CATA\r\n/REDO ./XHOME/REDO\r\n/ARCH ./XHOME/ARCH\r\n", f);
    fclose(f);
    load_mount_info((bench_dir + "/bin").c_str());
    init_err_mgr();
    cata_parti_num = 16;
    xlog_buff_mem = 32;
    def_redo_file_size = 64;
    def_txlog_file_size = 4;
    use_undo_space = 0;
    init_ctl_mgr();
    load_ctl();
    init_lock_mgr(lock_hash_size);
    init_trans_mgr(8192);
    init_pesudo_clock_system();
    init_txlog_system();
    create_txlog_file();
    init_redo_mgr();
    g_redo_file_flag = 0;
    create_redo_log();
    // No data blocks: a checkpoint for room in the log only makes the log durable.
    set_xlog_chkpt_if({nullptr, [](bool) {
                         flush_redo_log(0);
                         g_ctl_var.chkpt_xpos = (int64_t)xlog_put_pos;
                         xlog_chkpt_moved(xlog_put_pos);
                       }});
    set_undo_handler(UK_OPEN_OBJ, [](const uint8_t *, uint32_t) -> int64_t { return 0; });
    atexit([] {
      close_redo_log();
      std::string cmd = "rm -rf '" + bench_dir + "'";
      if (system(cmd.c_str()) != 0) {
      }
    });
    return true;
  }();
  (void)done;
}

void one_trans(bool write) {
  begin_trans(!write);
  if (write) {
    uint8_t change[200] = {18};
    reg_redo_item(change, sizeof change);
  }
  commit_trans();
}

void worker(int n, bool write, std::atomic<int> *ready, std::atomic<bool> *go) {
  Thd thd;
  memset((void *)&thd, 0, sizeof thd);
  thd_init(&thd, 1, 64 * 1024);
  StoThd sto{};
  thd.sto = &sto;
  thd_take_trans(&thd, my_node_id);
  ++*ready;
  while (!go->load()) std::this_thread::yield();
  for (int i = 0; i < n; ++i) one_trans(write);
  thd_give_trans(&thd);
  thd_release(&thd);
}

void BM_BeginCommit(benchmark::State &state) {
  setup_once();
  const int threads = (int)state.range(0);
  const bool write = state.range(1) != 0;
  const int per = 4000 / threads;
  int64_t n = 0;
  for (auto _ : state) {
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> ts;
    for (int i = 0; i < threads; ++i) ts.emplace_back(worker, per, write, &ready, &go);
    while (ready.load() < threads) std::this_thread::yield();
    go = true;
    for (auto &t : ts) t.join();
    n += (int64_t)threads * per;
  }
  state.counters["trans_per_s"] = benchmark::Counter((double)n, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BeginCommit)
    ->ArgNames({"threads", "logged_change"})
    ->ArgsProduct({{1, 8}, {0, 1}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_Rollback10k(benchmark::State &state) {
  setup_once();
  for (auto _ : state) {
    state.PauseTiming();
    begin_trans(false);
    TransCtl *t = sto_thd(curr_thd)->curr_trans;
    uint8_t it[UNDO_HEAD_LEN];
    for (int i = 0; i < 10000; ++i) {
      init_undo_head(it, UK_OPEN_OBJ, t->tid, 0);
      reg_undo_item(t, it, UNDO_HEAD_LEN);
    }
    flush_redo_log(0);
    state.ResumeTiming();
    rollback_trans();
    state.PauseTiming();
    commit_trans();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Rollback10k)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
