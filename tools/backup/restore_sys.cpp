// RESTORE SYSTEM (restore_sys.h).
#include "tools/backup/restore_sys.h"

#include <errno.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "base/thd.h"
#include "base/xmsg.h"
#include "catalog/auth/auth_check.h"
#include "catalog/job/job_run.h"
#include "catalog/systab/sys_defs.h"
#include "cluster/gstore/gcall.h"
#include "cluster/gstore/gmaint.h"
#include "cluster/gstore/gstore.h"
#include "net/sess_mgr.h"
#include "net/tcp_listen.h"
#include "runtime/held_res.h"
#include "runtime/log.h"
#include "runtime/path_map.h"
#include "runtime/sys_state.h"
#include "runtime/task_pool.h"
#include "sql/nodes/nodes.h"
#include "stmt/ddl/ddl_doors.h"
#include "storage/block/block.h"
#include "storage/chkpt/chkpt.h"
#include "storage/file/ctl_file.h"
#include "storage/file/data_file.h"
#include "storage/file/space_tab.h"
#include "storage/log/xlog.h"
#include "storage/recover/xrepair.h"
#include "storage/recover/xrollback.h"
#include "storage/space/space.h"
#include "storage/store/store.h"
#include "storage/sto_thd.h"
#include "storage/trans_ctl.h"
#include "storage/txn/trans_life.h"
#include "text/md5.h"
#include "tools/backup/backup_sys.h"
#include "tools/backup/dump_errs.h"
#include "tools/backup/dump_path.h"
#include "tools/backup/simple_backup_file.h"
#include "tools/backup/sys_blk_rec.h"
#include "tools/backup/sys_errs.h"
#include "tools/backup/sys_msg.h"
#include "types/dt_core.h"
#include "types/sess_io.h"

namespace {

// Rebuilds a node's control file and data files from the entries of a backup file, replays logged
// changes, and ends the process. restore_sys drives it: refusals come first, then the mark is
// written, then entries go by name to restore_ctl, restore_data_files or xlog_repair_from_bf. A
// control file must come before the data files, because collect_allowed fills g_allowed from it
// and restore_data_files refuses names outside that set. The log position pos links the control
// file, the backup's log and the roll-forward. The mark goes only after the final control file is
// saved.
constexpr int RESTORE_PASSWORD_MIN = 4;
constexpr int RESTORE_RIGHT = 42;

using RestoreFilePtr = std::unique_ptr<SimpleBackupFile>;

// Null and empty both count as no password, so neither is measured against the minimum length or
// hashed.
bool sys_given(const char *pw) { return pw && *pw; }

// Polls each millisecond without a time limit. restore_sys calls it before and after sys_state
// changes, so a job that slipped in between is waited for too.
void wait_no_jobs() {
  while (job_task_num.load() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// A refusal before the node is touched gives the listener back.
class RestoreState {
 public:
  RestoreState() { sys_state = 5; }
  // Unwinding runs this before the catch block of restore_sys starts its rollback. After touched()
  // the state stays at 5, since the files on disk no longer match the running node.
  ~RestoreState() {
    if (!touched_) sys_state = 1;
  }
  RestoreState(const RestoreState &) = delete;
  RestoreState &operator=(const RestoreState &) = delete;
  void touched() { touched_ = true; }

 private:
  bool touched_ = false;
};

std::string mark_path() { return cata_os_path(RESTORE_MARK_FILE); }

// Syncing a file does not make its directory entry durable, so creating or unlinking the mark
// needs this as well. A file directly under the root leaves an empty dir, hence the "/".
void sync_dir_of(const std::string &path) {
  std::string dir = path.substr(0, path.rfind('/'));
  int fd = open(dir.empty() ? "/" : dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) zm_raise(ERROR, ERR_DISK_SPACE);
  int rc = fsync(fd);
  close(fd);
  if (rc != 0) zm_raise(ERROR, ERR_DISK_SPACE);
}

void write_mark() {
  std::string p = mark_path();
  int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0660);
  if (fd < 0) zm_raise(ERROR, ERR_DISK_SPACE);
  bool ok = write(fd, "restore\n", 8) == 8 && fsync(fd) == 0;
  close(fd);
  if (!ok) zm_raise(ERROR, ERR_DISK_SPACE);
  sync_dir_of(p);
}

void remove_mark() {
  std::string p = mark_path();
  if (unlink(p.c_str()) != 0 && errno != ENOENT) zm_raise(ERROR, ERR_DISK_SPACE);
  sync_dir_of(p);
}

// pwrite may store less than asked, so the loop goes on at off + done: if 6 of 10 bytes went out,
// the next call writes 4 at off + 6. A result of 0 counts as failure and cannot loop forever.
bool pwrite_all(int fd, const void *p, size_t n, int64_t off) {
  size_t done = 0;
  while (done < n) {
    ssize_t w = pwrite(fd, (const char *)p + done, n - done, off + (int64_t)done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    done += (size_t)w;
  }
  return true;
}

// The control file's image from the current "$CtlInfo" entry, written over
// the control file (synced), then loaded.
void restore_ctl(BackupFile *f, int64_t tid) {
  int32_t size = bf_read_i4(f);
  // The size comes from the backup and becomes a vector length, so small and negative values stop
  // here.
  if (size < 128) zm_raise(ERROR, ERR_BACKUP_DATA);
  std::vector<char> img((size_t)size);
  // The whole image is in memory before the old control file is opened for writing; a short entry
  // leaves that file as it was.
  if (f->read_file(img.data(), size) != size) zm_raise(ERROR, ERR_BACKUP_DATA);
  std::string path = cata_os_path("ZAMO.CTL");
  close_ctl();
  int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0660);
  if (fd < 0) zm_raise(ERROR, ERR_DISK_SPACE);
  // The open has no O_TRUNC, so ftruncate cuts the tail that a longer old file would leave behind
  // the image.
  bool ok = pwrite_all(fd, img.data(), img.size(), 0) && ftruncate(fd, size) == 0 && fsync(fd) == 0;
  close(fd);
  if (!ok) zm_raise(ERROR, ERR_DISK_SPACE);
  load_ctl();
  // Both values must be set after load_ctl, which would overwrite them. The -1 holds only until
  // restore_sys derives last_xfn from pos.
  g_ctl_var.last_xfn = -1;
  g_ctl_var.trans_id = tid;
}

// Database paths of the data files a restore may write: those of the
// restored control file's tablespaces and of the global system spaces,
// which it does not list.
std::set<std::string> g_allowed;

// Clearing first means that a second control file in the backup replaces the list instead of
// adding to it.
void collect_allowed() {
  g_allowed.clear();
  int32_t n = all_space_num;
  for (int32_t i = 0; i < n; ++i) {
    Tablespace *ts = all_spaces[i];
    if (!ts || ts->kind != SPACE_GSYS) continue;
    for (DataFile *df = ts->files; df; df = df->next) g_allowed.insert(df->path);
  }
  ctl_seek_space_info();
  int32_t number = 0, kind = 0;
  char *name = nullptr;
  DataFile *files = nullptr;
  while (load_space_info(&number, &kind, &name, &files)) {
    for (DataFile *df = files; df; df = df->next) g_allowed.insert(df->path);
    close_data_file(files);
    files = nullptr;
  }
}

// Must run before any redo is applied: at the backup's log entry, or just before the roll-forward
// when there is none.
void reopen_spaces() {
  close_all_space();
  open_all_tablespace();
  reload_stores();
  sys_load_all_gstores();
}

}  // namespace

bool restore_unfinished() {
  std::string p;
  try {
    p = mark_path();
  } catch (ZMEx &) {
    return false;
  }
  struct stat st;
  return stat(p.c_str(), &st) == 0;
}

// The header fields are read in their stored order, then the body by kind: system spaces are one
// plain image, data spaces an optional first chunk followed by numbered blocks.
void restore_data_files(BackupFile *f, const char *name) {
  int32_t kind = bf_read_i4(f);
  int64_t size = bf_read_i8(f);
  int32_t blk_size = bf_read_i4(f);
  int32_t index = bf_read_i4(f);
  int32_t first_blk = bf_read_i4(f);
  // Unused here, but it must be consumed so that the body starts at the right byte.
  bf_read_i8(f);
  // These tests come before the open, so a refused entry changes nothing on disk. The name must
  // match a listed path exactly, letter case included.
  if (!g_allowed.count(name) || size < 0 || blk_size != g_blk_size) zm_raise(ERROR, ERR_BACKUP_DATA);
  char *os = db_path_to_os_path(name);
  if (!os) zm_raise(ERROR, ERR_CRE_DATA_FILE, name);
  std::string os_path = os;
  mc_free(mc_owner(os), os);
  // O_NOATIME is granted only to the file's owner or a privileged process, so a plain open
  // follows; the last try creates a file that is missing.
  int fd = open(os_path.c_str(), O_RDWR | O_NOATIME);
  if (fd < 0) fd = open(os_path.c_str(), O_RDWR);
  if (fd < 0) fd = open(os_path.c_str(), O_RDWR | O_CREAT, 0660);
  if (fd < 0) zm_raise(ERROR, ERR_CRE_DATA_FILE, name);
  struct FdClose {
    int fd;
    ~FdClose() {
      if (fd >= 0) close(fd);
    }
  } guard{fd};
  struct stat st;
  if (fstat(fd, &st) != 0) zm_raise(ERROR, ERR_DISK_SPACE);
  if (st.st_size != size && ftruncate(fd, size) != 0) zm_raise(ERROR, ERR_DISK_SPACE);
  reg_sys_trace("RESTORE", "restore database file %s,size %ld ", os_path.c_str(), (long)size);
  const int64_t chunk = g_chunk_size;
  std::vector<uint8_t> buf((size_t)chunk);
  if (kind == SPACE_GSYS || kind == SPACE_LSYS || kind == SPACE_USYS) {
    for (int64_t off = 0; off < size; off += chunk) {
      // With a chunk of 65536 and a size of 150000, n is 65536, 65536 and then 18928.
      int n = (int)(size - off < chunk ? size - off : chunk);
      // A chunk cut short is a broken backup, never padded.
      if (f->read_file(buf.data(), n) != n) zm_raise(ERROR, ERR_BACKUP_DATA);
      if (!pwrite_all(fd, buf.data(), (size_t)n, off)) zm_raise(ERROR, ERR_DISK_SPACE);
    }
  } else if (kind == SPACE_DATA) {
    if (index == 0) {
      int n = (int)(size < chunk ? size : chunk);
      if (f->read_file(buf.data(), n) != n) zm_raise(ERROR, ERR_BACKUP_DATA);
      if (!pwrite_all(fd, buf.data(), (size_t)n, 0)) zm_raise(ERROR, ERR_DISK_SPACE);
    }
    std::vector<uint8_t> blk((size_t)g_blk_size);
    for (;;) {
      int32_t b = 0;
      int got = f->read_file(&b, 4);
      // No bytes at a record boundary is the normal end; 1 to 3 bytes mean a number cut short.
      if (got == 0) break;
      if (got != 4 || b < 0 || b < first_blk) zm_raise(ERROR, ERR_BACKUP_DATA);
      // Block numbers are turned into offsets within this file: with first_blk 1000 and blocks of
      // 8192, block 1003 goes to 24576 and needs a size of at least 32768.
      int64_t off = (int64_t)(b - first_blk) * g_blk_size;
      if (off + g_blk_size > size) zm_raise(ERROR, ERR_BACKUP_DATA);
      sys_blk_read(f, blk.data(), g_blk_size);
      if (!pwrite_all(fd, blk.data(), blk.size(), off)) zm_raise(ERROR, ERR_DISK_SPACE);
    }
  }
  if (fstat(fd, &st) != 0 || st.st_size != size) {
    fdatasync(fd);
    zm_raise(ERROR, ERR_STO_3114, os_path.c_str());
  }
  // The data must be on disk before the mark may go, so a failed sync is an error like a failed
  // write.
  if (fdatasync(fd) != 0) zm_raise(ERROR, ERR_DISK_SPACE);
  char msg[1200];
  snprintf(msg, sizeof msg, get_xmsg("restore file %s successs"), name);
  sys_client_msg(msg);
}

// The entry starts with the 8-byte end position, handed back after the replay. Records follow,
// each between two copies of its length: 40, then 40 bytes, then 40 again. A zero length or the
// end of the entry stops the loop.
int64_t xlog_repair_from_bf(BackupFile *f, int64_t, uint64_t) {
  int64_t end = 0;
  if (f->read_file(&end, 8) != 8) return 0;
  std::vector<uint8_t> item;
  for (;;) {
    uint16_t len = 0;
    if (f->read_file(&len, 2) != 2 || len == 0) break;
    item.assign(len, 0);
    uint16_t again = 0;
    if (f->read_file(item.data(), len) != len || f->read_file(&again, 2) != 2 || again != len) {
      printf("Repairing database from backup xlog err \r\n");
      fflush(stdout);
      sys_exit(3);
    }
    int16_t kind = 0;
    memcpy(&kind, item.data(), 2);
    try {
      if (!do_redo_item(item.data())) {
        printf("Repairing database from backup xlog err \r\n");
        fflush(stdout);
        sys_exit(3);
      }
    } catch (ZMEx &) {
      // Ending the process leaves the mark in place, so start-up refuses the partly replayed
      // files.
      FreeAllRs(curr_thd);
      reg_sys_trace("RESTORE", " REPAIR_CRASH XTYPE=%d", (int)kind);
      sys_exit(3);
    }
  }
  return end;
}

void restore_sys(ImportStmt *s) {
  int64_t limit = 0;
  // limit stays 0 when the time is missing or is NOW in any letter case.
  if (s->until_time && strcasecmp(s->until_time, "NOW") != 0)
    limit = str2dt(s->until_time, curr_thd->dt_fmt, 6);
  if (ddl_doors().trig_depth() != 0) zm_raise(ERROR, ERR_TRIG_NO_TCL);
  if (!s->path || !*s->path) zm_raise(ERROR, ERR_NO_BACKUP_PATH);
  check_dump_path(s->path);
  if (sys_given(s->encryptor) && strlen(s->encryptor) < (size_t)RESTORE_PASSWORD_MIN) zm_raise(ERROR, ERR_PASS_SAMPLE);
  TransCtl *t = sto_thd(curr_thd)->curr_trans;
  // commit_trans ends the caller's transaction, so its state is kept for the catch block, which
  // begins a like one after a refusal.
  bool was_active = t->active != 0, was_deferred = t->no_write != 0;
  commit_trans();
  begin_trans(false);
  try {
    wait_no_jobs();
    RestoreState state;
    Thd *thd = curr_thd;
    if (thd->db_id != SYS_DB_ID || thd->user_id != 1 ||
        !sys_check_auth(thd->db_id, thd->user_id, 0, 0, 0, 0, RESTORE_RIGHT))
      zm_raise(ERROR, ERR_NO_AUTH);
    wait_no_jobs();
    RestoreFilePtr f(open_simple_backup_file(s->path));
    if (!f) zm_raise(ERROR, ERR_NO_BACKUP_FILE, s->path);
    const char *first = f->first_entry();
    const char *blank = first ? strchr(first, ' ') : nullptr;
    if (!blank || strncasecmp(blank, " Backup File", 10) != 0) zm_raise(ERROR, ERR_NOT_BACKUP_OF, s->path, "SYSTEM");
    {
      char *ver = bf_read_str(f.get());
      bool same = strcmp(ver, ZAMO_VERSION_TEXT) == 0;
      mc_free(mc_owner(ver), ver);
      if (!same) zm_raise(ERROR, ERR_BACKUP_VERSION);
    }
    // tid goes into every control file restored below; the next 8-byte value is skipped to reach
    // start.
    int64_t tid = bf_read_i8(f.get());
    bf_read_i8(f.get());
    int64_t start = 0;
    if (f->read_file(&start, 8) != 8 || start == 0) zm_raise(ERROR, ERR_BACKUP_PARTIAL, s->path);
    const char *second = f->next_entry();
    if (second && strcasecmp(second, DUMP_ATTR_ENTRY) == 0) {
      int32_t pw_flag = bf_read_i4(f.get());
      if (pw_flag > 0) {
        int32_t n = 0;
        char *digest = bf_read_str(f.get(), n);
        uint8_t md5[MD5_DIGEST_LEN];
        if (sys_given(s->encryptor)) str_md5(s->encryptor, strlen(s->encryptor), md5);
        // The order of the tests matters: md5 is filled only when a password was given, and the
        // length is checked before 16 bytes are compared.
        bool ok = sys_given(s->encryptor) && n == MD5_DIGEST_LEN && memcmp(digest, md5, MD5_DIGEST_LEN) == 0;
        mc_free(mc_owner(digest), digest);
        if (!ok) zm_raise(ERROR, ERR_BAD_PASSWORD);
        f->set_encrypt_mode(pw_flag, s->encryptor, (int)strlen(s->encryptor));
      }
      // Set last, because it changes how read_file takes the bytes that follow. This value itself
      // is still read plainly.
      f->set_compress_mode(bf_read_i4(f.get()));
    }
    // From here on nothing but this session runs.
    enable_net_listen(false);
    close_all_dbcs(thd->dbc);
    wait_tasks_done();
    // One second plus undo_delay_free microseconds: a setting of 500000 waits 1.5 seconds.
    std::this_thread::sleep_for(std::chrono::microseconds(1000000 + (int64_t)undo_delay_free));
    forcibly_checkpoint(true);
    // The last refusal that leaves the node intact. The listener is turned on again by hand, while
    // RestoreState resets sys_state.
    if (!f->to_entry(CTL_ENTRY)) {
      enable_net_listen(true);
      zm_raise(ERROR, ERR_NOT_BACKUP_OF, s->path, "System");
    }
    // The store maintenance thread drops delayed stores under the spaces'
    // locks: it must not run while the spaces are closed and reopened.
    stop_store_maint();
    state.touched();
    write_mark();
    yield_all_buffs();
    close_redo_log();
    restore_ctl(f.get(), tid);
    reg_sys_trace("RESTORE", "restore ctl:%ld...", (long)start);
    // The checkpoint position is the default start of the roll-forward; a later control file or
    // log entry in the backup replaces it.
    uint64_t pos = (uint64_t)g_ctl_var.chkpt_xpos;
    collect_allowed();
    bool spaces_open = false;
    for (const char *name = f->next_entry(); name; name = f->next_entry()) {
      if (strcasecmp(name, CTL_ENTRY) == 0) {
        restore_ctl(f.get(), tid);
        pos = (uint64_t)g_ctl_var.chkpt_xpos;
        collect_allowed();
        reg_sys_trace("RESTORE", "restore ctl2:%ld...", (long)pos);
      } else if (strcasecmp(name, XLOG_ENTRY) == 0) {
        reopen_spaces();
        pos = (uint64_t)xlog_repair_from_bf(f.get(), limit, (uint64_t)s->until_trans);
        reg_sys_trace("RESTORE", "Repairing system from backup xlog to %ld", (long)pos);
        spaces_open = true;
      } else {
        // name points into a buffer that the backup file frees when it moves to another entry, so
        // a copy is passed. Any unknown entry name lands here and is refused by g_allowed.
        std::string entry = name;
        restore_data_files(f.get(), entry.c_str());
      }
    }
    f->close_file();
    f.reset();
    // The node's own log is taken up at pos. With 64 MB log files, a pos of 150 MB gives file
    // number 2.
    open_redo_log(pos);
    set_curr_xpos(pos);
    // The roll-forward takes the log as durable up to the start of file
    // LAST_XFN: of the node's own log that is known for P only.
    g_ctl_var.last_xfn = (int32_t)(pos / (uint64_t)x_file_size.load(std::memory_order_relaxed));
    if (!spaces_open) reopen_spaces();
    // The cached redo buffers from P on are left as they are: they hold
    // what the node's redo files hold, which the roll-forward reads
    // (repin_xbuff would blank them when archiving is off).
    xlog_rollforward(limit, (uint64_t)s->until_trans);
    xlog_rollback();
    // The stream ends at W: nothing the node wrote after it is replayed.
    // The blocks written (their redo is durable first), then the log ends.
    flush_redo_log(0);
    // Spaces are closed between two flushes, so redo that closing may add is written before w is
    // read.
    close_all_space();
    flush_redo_log(0);
    uint64_t w = xlog_wrt_pos.load(std::memory_order_acquire);
    uint64_t fsize = (uint64_t)x_file_size.load(std::memory_order_relaxed);
    close_redo_log();
    {
      char xp[1024];
      // Two files take turns by parity: with 64 MB files and w at 200 MB, number 3 selects file 1
      // and the zeros go at offset 8 MB.
      form_xpath(xp, (int)((w / fsize) % 2));
      int fd = open(xp, O_WRONLY);
      static const uint8_t zero[2] = {0, 0};
      bool ok = fd >= 0 && pwrite_all(fd, zero, 2, (int64_t)(w % fsize)) && fdatasync(fd) == 0;
      if (fd >= 0) close(fd);
      if (!ok) zm_raise(ERROR, ERR_DISK_SPACE);
    }
    g_ctl_var.trans_id = g_ctl_var.trans_id + 1;
    g_ctl_var.open_state = 3;
    // With the checkpoint at w, the next start has no earlier redo to apply.
    g_ctl_var.chkpt_xpos = (int64_t)w;
    g_ctl_var.last_xfn = (int32_t)(w / fsize + 1);
    save_ctl();
    const char *done = get_xmsg("restore system success,system will be shutdown");
    if (thd->dbc) {
      sys_client_msg(done);
      sess_send(thd->dbc, "K", 1);
      sess_flush(thd->dbc);
    }
    printf("%s\r\n", done);
    fflush(stdout);
    // Any step above may raise and leave the mark standing; removing it earlier would let start-up
    // open unfinished files.
    remove_mark();
    reg_sys_event("SYS_EXIT", "SERVER", "", "exiting after restore system");
    sys_exit(1);
  } catch (ZMEx &) {
    // Errors of the clean-up are swallowed so that the caller gets the original one.
    try {
      forget_delay_gstores();
      rollback_trans();
      commit_trans();
      if (was_active) begin_trans(was_deferred);
    } catch (ZMEx &) {
    }
    throw;
  }
}
