// The benchmarks' scratch data home (see bench_home.h): the directory and
// its removal at exit, then the storage start-up in the order the server's
// boot uses for the pieces asked for.
#include "bench_home.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/err.h"
#include "runtime/event_center.h"
#include "runtime/log.h"
#include "runtime/lwt.h"
#include "base/mem_ctx.h"
#include "runtime/path_map.h"
#include "base/setup.h"
#include "base/thd.h"
#include "runtime/thd_init.h"
#include "runtime/thd_mgr.h"
#include "storage/block/buff.h"
#include "storage/block/buff_io.h"
#include "storage/block/lbuff.h"
#include "storage/file/ctl_file.h"
#include "storage/file/data_file.h"
#include "storage/log/xlog.h"
#include "storage/space/space.h"
#include "storage/store/store.h"
#include "storage/store/tmp_store.h"
#include "storage/txn/lock.h"
#include "storage/txn/pclock.h"
#include "storage/txn/sto_thd_hooks.h"
#include "storage/txn/trans.h"
#include "storage/txn/txlog.h"

namespace {

// Empty means there is nothing to remove: make_dir sets it only once the directory exists and its
// absolute path is known, and home_remove clears it, so a second call finds no work.
std::string home_dir;
// Set once the redo log is open, so the exit handler closes it before the
// files go; cleared by the handler, which may run on any thread.
std::atomic<bool> redo_open{false};

// The exchange lets one caller alone see true, so the log is closed at most once however often
// this runs. A ZMEx from the close is swallowed so that the removal still takes place.
void home_remove() {
  if (redo_open.exchange(false, std::memory_order_acq_rel)) {
    try {
      close_redo_log();
    } catch (ZMEx &) {
      // The files go next anyway.
    }
  }
  if (home_dir.empty()) return;
  std::error_code ec;
  // The error_code form reports a failure instead of throwing; an exception leaving an exit
  // handler would terminate the process.
  std::filesystem::remove_all(home_dir, ec);
  if (ec) fprintf(stderr, "bench: could not remove %s: %s\n", home_dir.c_str(), ec.message().c_str());
  home_dir.clear();
}

// Leaves through exit(), so home_remove runs only if make_dir has already registered it; failures
// before that point must remove the directory themselves.
[[noreturn]] void fail(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  fputs("bench: data home set-up failed: ", stderr);
  vfprintf(stderr, fmt, ap);
  fputc('\n', stderr);
  va_end(ap);
  exit(1);   // the exit handler removes what was made
}

// mkdtemp under $TMPDIR, made absolute: the process moves into it, and the
// exit handler must still find it.
void make_dir(const char *name) {
  const char *tmp = getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/zamo_" + name + "_bench_XXXXXX";
  // mkdtemp writes the chosen name over the X's, so it needs a writable, null-terminated copy;
  // tmpl keeps the pattern for the error message.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) fail("mkdtemp %s: %s", tmpl.c_str(), strerror(errno));
  char *abs = realpath(buf.data(), nullptr);
  if (!abs) {
    // errno is saved because rmdir may change it before the message is built. No exit handler is
    // registered yet, hence the removal by hand.
    int e = errno;
    rmdir(buf.data());
    fail("realpath %s: %s", buf.data(), strerror(e));
  }
  home_dir = abs;
  free(abs);
  // Registered after home_dir is filled, so any later exit() finds the path.
  if (atexit(home_remove) != 0) {
    home_remove();
    fail("atexit");
  }
  if (chdir(home_dir.c_str()) != 0) fail("chdir %s: %s", home_dir.c_str(), strerror(errno));
}

// Paths are relative, so make_dir must have moved into the home first. mkdir makes one level at a
// time, which is why parents precede children in `dirs`. With redo alone the result is six
// directories (the four fixed ones, REDO and ARCH) and three mount lines.
void lay_out(bool data, bool redo) {
  std::vector<const char *> dirs = {"bin", "SETUP", "XHOME", "XHOME/CATA"};
  std::string mount = "/CATA ./XHOME/CATA\r\n";
  if (data) {
    dirs.push_back("XHOME/DATA");
    dirs.push_back("XHOME/TEMP");
    mount += "/DATA ./XHOME/DATA\r\n/TEMP ./XHOME/TEMP\r\n";
  }
  if (redo) {
    dirs.push_back("XHOME/REDO");
    dirs.push_back("XHOME/ARCH");
    mount += "/REDO ./XHOME/REDO\r\n/ARCH ./XHOME/ARCH\r\n";
  }
  for (const char *d : dirs)
    if (mkdir(d, 0770) != 0) fail("mkdir %s: %s", d, strerror(errno));
  FILE *f = fopen("SETUP/mount.ini", "w");
  if (!f) fail("SETUP/mount.ini: %s", strerror(errno));
  bool ok = fputs(mount.c_str(), f) >= 0;
  // Buffered text may fail to reach the disk only at fclose, so both results count; fclose stands
  // first in the test so that the file is closed even when fputs failed.
  if (fclose(f) != 0 || !ok) fail("writing SETUP/mount.ini");
}

void start_wb_thds(int n) {
  for (int i = 0; i < n; ++i) {
    int err = 0;
    begin_thread(THD_WRITE_BACK, 0, &err);
    if (err != 0) fail("write-back thread: %s", strerror(err));
  }
  // begin_thread returning without an error does not show that the thread is running yet, so the
  // count is polled every millisecond for up to ten seconds.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (wb_thds_running() < n) {
    if (std::chrono::steady_clock::now() > deadline) fail("write-back threads did not start");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

Tablespace *make_space(const char *name, const char *file, int mb, int step_mb, int kind) {
  // Widened before the shift: 64 MiB gives 67108864 bytes, and 2048 MiB or more would overflow a
  // 32-bit int.
  TFile tf = {(char *)file, -1, (int64_t)mb << 20, (int64_t)step_mb << 20};
  return create_tablespace(name, &tf, 1, kind);
}

// The result goes out through `data_ts`, which stays as the caller set it when no data space is
// named. Errors thrown as ZMEx are left to bench_home_make.
void start_storage(const BenchHomeOpts &o, Tablespace *&data_ts) {
  const bool data = o.buff_mb > 0;
  const bool redo = o.redo_mb > 0;
  load_mount_info((home_dir + "/bin").c_str());
  init_err_mgr();
  if (o.groups > 0) cata_parti_num = o.groups;
  if (data) {
    size_per_chunk = 8;
    g_chunk_size = 8 << 20;
    data_buff_mem = o.buff_mb;
    if (o.wb_thds > 0) {
      datafile_use_aio = true;
      write_back_thd_num = o.wb_thds;
    }
  }
  if (redo) {
    xlog_buff_mem = 32;
    def_redo_file_size = o.redo_mb;
    use_undo_space = o.use_undo_space;
  }
  if (o.trans) def_txlog_file_size = 4;
  init_ctl_mgr();
  if (data) {
    init_space_mgr();
    set_space_num(o.space_num);
    init_buff_mgr(data_buff_mem);
    init_buff_io();
    init_datafile_mgr();
  }
  load_ctl();
  // buff_thds wins when both are set; wb_thds then still sets write_back_thd_num and asynchronous
  // I/O above, provided there is a buffer pool.
  if (o.buff_thds)
    start_buff_thds();
  else if (o.wb_thds > 0)
    start_wb_thds(o.wb_thds);
  if (o.trans) {
    init_lock_mgr(lock_hash_size);
    init_trans_mgr(8192);
    init_pesudo_clock_system();
    init_txlog_system();
    create_txlog_file();
  }
  if (redo) {
    init_redo_mgr();
    g_redo_file_flag = 0;
    create_redo_log();
    // Set only after create_redo_log has returned, so a failure before this leaves home_remove no
    // log to close.
    redo_open.store(true, std::memory_order_release);
    if (o.log_only_chkpt)
      set_xlog_chkpt_if({nullptr, [](bool) {
                           // The log is flushed before the checkpoint position moves up to the
                           // log's put position.
                           flush_redo_log(0);
                           g_ctl_var.chkpt_xpos = (int64_t)xlog_put_pos;
                           xlog_chkpt_moved(xlog_put_pos);
                         }});
  }
  if (o.sys_mb > 0) make_space("LSYS1", "/CATA/LSYS1.SYS", o.sys_mb, 8, SPACE_LSYS);
  if (o.data.name) data_ts = make_space(o.data.name, o.data.file, o.data.mb, o.data.step_mb, SPACE_DATA);
  if (o.sys_mb > 0) init_stores();
  if (o.temp.name) {
    make_space(o.temp.name, o.temp.file, o.temp.mb, o.temp.step_mb, SPACE_TEMP);
    init_lbuff_mgr(o.swap_mb);
    init_tmp_store_mgr();
  }
}

}  // namespace

// The calling thread gets its record before the storage starts, and the catch below reads the
// error text from that record.
Tablespace *bench_home_make(const BenchHomeOpts &o) {
  make_dir(o.name);
  init_mem_mgr();
  init_lwt_keys();
  init_thd_mgr();
  init_sto_thd();
  init_event_center();
  bench_thd_start();
  lay_out(o.buff_mb > 0, o.redo_mb > 0);
  Tablespace *data_ts = nullptr;
  try {
    start_storage(o, data_ts);
  } catch (ZMEx &e) {
    fail("error %d: %s", e.no, curr_thd ? curr_thd->err_msg : "");
  }
  return data_ts;
}

const std::string &bench_home_dir() { return home_dir; }

void bench_thd_start() {
  // Makes repeated calls harmless: a thread that already has a record keeps it.
  if (curr_thd) return;
  Thd *t = (Thd *)calloc(1, sizeof(Thd));
  if (!t) fail("out of memory for a thread record");
  thd_init(t, 1, 64 * 1024);
  sto_thd_start(t);
}
