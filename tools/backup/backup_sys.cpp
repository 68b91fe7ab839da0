// BACKUP SYSTEM (backup_sys.h).
#include "tools/backup/backup_sys.h"

#include <errno.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/err.h"
#include "base/setup.h"
#include "base/thd.h"
#include "base/xmsg.h"
#include "catalog/systab/sys_defs.h"
#include "net/sess_mgr.h"
#include "net/tcp_listen.h"
#include "runtime/path_map.h"
#include "runtime/log.h"
#include "runtime/sys_state.h"
#include "sql/nodes/nodes.h"
#include "storage/block/block.h"
#include "storage/block/buff.h"
#include "storage/chkpt/chkpt.h"
#include "storage/encry_if.h"
#include "storage/file/ctl_file.h"
#include "storage/file/space_tab.h"
#include "storage/log/xlog.h"
#include "text/md5.h"
#include "tools/backup/dump_errs.h"
#include "tools/backup/simple_backup_file.h"
#include "tools/backup/sys_blk_rec.h"
#include "tools/backup/sys_errs.h"
#include "tools/backup/sys_msg.h"
#include "tools/backup/sys_trans.h"

// Builds one container out of the node's control file, data files and, for an online run, the redo
// written while they were copied. backup_system takes a checkpoint and notes the redo position
// before it copies anything. The header entry goes in with zeros and gets its real values as the
// last step, so a run that stops half-way does not pass for a complete one. BackupRun holds the
// changes made to the server, that is the listener, the hold on new transactions and backup_state,
// and its destructor takes them back when an error leaves the run.
std::atomic<int32_t> backup_state{0};

namespace {

using FilePtr = std::unique_ptr<SimpleBackupFile>;

bool sys_given(const char *pw) { return pw && *pw; }

// The record has the same length in every call, a fixed version text and three 8-byte numbers, so
// the final values can overwrite the zeros in place.
void write_head(BackupFile *f, int64_t tid, int64_t when, int64_t start) {
  bf_write_str(f, ZAMO_VERSION_TEXT);
  bf_write_i8(f, tid);
  bf_write_i8(f, when);
  bf_write_i8(f, start);
}

// Reads `n` bytes at `off` of a data file; a read error or a file cut
// short is the block error (the copy would not be the file).
void read_file_at(DataFile *df, void *buf, size_t n, int64_t off) {
  // pread may deliver less than asked, so the loop goes on from `got`: asked for 8,192 bytes and
  // given 5,000, it next reads 3,192 at off + 5,000.
  size_t got = 0;
  while (got < n) {
    ssize_t r = pread(df->fd, (char *)buf + got, n - got, off + (int64_t)got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      reg_sys_trace("BACKUP", "read of %s at %ld failed: %s", df->path, (long)(off + (int64_t)got),
                    r < 0 ? strerror(errno) : "end of file");
      zm_raise(ERROR, ERR_BLK_ERROR, (int)my_node_id, 0, 0);
    }
    got += (size_t)r;
  }
}

// The control file whole, read under the lock its writers take.
std::string read_ctl_file() {
  std::string path = cata_os_path("ZAMO.CTL");
  MutexLock lk(ctl_op_lock);
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) zm_raise(ERROR, ERR_OPEN_BACKUP, path.c_str());
  std::string img;
  char buf[65536];
  for (;;) {
    ssize_t r = read(fd, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      // zm_raise does not return, so the descriptor is closed first; the mutex is released by its
      // own destructor.
      close(fd);
      zm_raise(ERROR, ERR_OPEN_BACKUP, path.c_str());
    }
    if (r == 0) break;
    img.append(buf, (size_t)r);
  }
  close(fd);
  return img;
}

// The attribute entry of a file appended to against the statement's.
void check_append_attr(SimpleBackupFile *f, const char *password, int compress) {
  // Must run before the container's modes are set, because this entry is stored plain. A file
  // without the entry passes unchecked.
  if (!f->to_entry(DUMP_ATTR_ENTRY)) return;
  int32_t pw_flag = bf_read_i4(f);
  bool same;
  if (pw_flag > 0) {
    int32_t n = 0;
    char *digest = bf_read_str(f, n);
    uint8_t md5[MD5_DIGEST_LEN];
    if (sys_given(password)) str_md5(password, strlen(password), md5);
    // md5 is filled only when a password was given, so sys_given has to come first to keep memcmp
    // off an unset buffer.
    same = sys_given(password) && n == MD5_DIGEST_LEN && memcmp(digest, md5, MD5_DIGEST_LEN) == 0;
    mc_free(mc_owner(digest), digest);
  } else {
    same = !sys_given(password);
  }
  if (!same) zm_raise(ERROR, ERR_2043);
  if (bf_read_i4(f) != (compress > 0 ? 1 : 0)) zm_raise(ERROR, ERR_2044);
}

// Undoes what a run changed in the server when it ends, an error included.
class BackupRun {
 public:
  // backup_state is 1 already (taken by the caller); the run gives it back.
  explicit BackupRun(bool offline) : offline_(offline) {}
  // After a successful run both flags are true again and only backup_state is left to reset. It is
  // reset last, so no other system backup starts before the listener and new transactions are
  // back.
  ~BackupRun() {
    if (!trans_held_) sys_hold_new_trans(false);
    if (offline_ && !listening_) enable_net_listen(true);
    backup_state = 0;
  }
  BackupRun(const BackupRun &) = delete;
  BackupRun &operator=(const BackupRun &) = delete;
  void stop_listening() { listening_ = false; }
  void listen_again() {
    enable_net_listen(true);
    listening_ = true;
  }
  void hold_trans() {
    // False from here until release_trans, which tells the destructor to lift the hold. It is set
    // before the call, so an error inside the call is covered too.
    trans_held_ = false;
    sys_hold_new_trans(true);
  }
  void release_trans() {
    sys_hold_new_trans(false);
    trans_held_ = true;
  }

 private:
  bool offline_;
  bool listening_ = true;
  bool trans_held_ = true;
};

// Opens the file appended to and rewrites its header with zeros.
FilePtr open_for_append(BackupStmt *s) {
  FilePtr f(open_simple_backup_file(s->path));
  if (!f) zm_raise(ERROR, ERR_OPEN_BACKUP, s->path);
  if (!f->first_entry()) zm_raise(ERROR, ERR_BACKUP_PARTIAL, s->path);
  {
    char *ver = bf_read_str(f.get());
    mc_free(mc_owner(ver), ver);
  }
  // Skips the transaction id and the time to reach the start position, which is zero in an
  // incomplete file.
  bf_read_i8(f.get());
  bf_read_i8(f.get());
  int64_t start = 0;
  if (f->read_file(&start, 8) != 8 || start == 0) zm_raise(ERROR, ERR_BACKUP_PARTIAL, s->path);
  check_append_attr(f.get(), s->encryptor, s->compress);
  // The header is zeroed only after all checks have passed, and before the modes are set, since it
  // has to stay plain.
  f->first_entry();
  f->to_entry_begin();
  write_head(f.get(), 0, 0, 0);
  f->to_entry_end();
  if (sys_given(s->encryptor)) f->set_encrypt_mode(1, s->encryptor, (int)strlen(s->encryptor));
  f->set_compress_mode(s->compress);
  return f;
}

FilePtr create_new(BackupStmt *s) {
  FilePtr f(create_simple_backup_file(s->path));
  if (!f) zm_raise(ERROR, ERR_CRE_BACKUP, s->path);
  f->entry_begin(SYS_BACKUP_ENTRY);
  write_head(f.get(), 0, 0, 0);
  f->entry_end();
  backup_write_file_attr(f.get(), s->encryptor, s->compress);
  return f;
}

void walk_to_end(SimpleBackupFile *f) {
  for (const char *n = f->first_entry(); n; n = f->next_entry()) {
  }
}

// Local DATETIME microseconds of now.
int64_t backup_time() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  // g_sys_timez counts in seconds: with 28,800, second 10 and 5 microseconds give 28,810,000,005.
  return ((int64_t)tv.tv_sec + g_sys_timez) * 1000000 + tv.tv_usec;
}

}  // namespace

void backup_datafile(BackupFile *f, Tablespace *ts, DataFile *df, int first_block, int file_index,
                     bool incremental) {
  const int64_t chunk = g_chunk_size;
  const int64_t size = df->size;
  f->entry_begin(df->path);
  bf_write_i4(f, (int32_t)ts->kind);
  bf_write_i8(f, size);
  bf_write_i4(f, g_blk_size);
  bf_write_i4(f, file_index);
  bf_write_i4(f, first_block);
  bf_write_i8(f, 0);
  std::vector<uint8_t> buf((size_t)chunk);
  if (ts->kind == SPACE_GSYS || ts->kind == SPACE_LSYS || ts->kind == SPACE_USYS) {
    for (int64_t off = 0; off < size; off += chunk) {
      // A last part shorter than a chunk goes as it is: the entry's chunks
      // end at the file's size.
      int64_t n = size - off < chunk ? size - off : chunk;
      read_file_at(df, buf.data(), (size_t)n, off);
      f->write_file(buf.data(), (int)n);
    }
  } else if (ts->kind == SPACE_DATA) {
    int32_t count = df->block_count;
    int32_t blk = first_block;
    // The space's first chunk is copied raw and the block loop starts behind it: with a chunk of 8
    // blocks and a file of 100, blk becomes 8 and count 92.
    if (file_index == 0) {
      int64_t n = size < chunk ? size : chunk;
      read_file_at(df, buf.data(), (size_t)n, 0);
      f->write_file(buf.data(), (int)n);
      blk = (int32_t)(chunk / g_blk_size);
      count -= blk;
    }
    std::vector<uint8_t> img((size_t)g_blk_size), rec((size_t)g_blk_size + 8);
    for (int32_t i = 0; i < count; ++i, ++blk) {
      Buffer *b = lock_space_buff(ts->number, (uint32_t)blk, 1, 0);
      if (!b) zm_raise(ERROR, ERR_BLK_ERROR, (int)my_node_id, 0, 0);
      const uint8_t *p = blk_bytes(b->data);
      // The top bit of byte 10 marks a block changed since it was last backed up. A full backup
      // clears it too, so a later incremental run builds on that backup.
      bool changed = (p[10] & 0x80) != 0;
      if (!changed && incremental) {
        unlock_buff(b, 2, false);
        continue;
      }
      // Image and redo position are taken under the buffer lock; after unlock_buff the block may
      // change again, so the steps below use only the copies.
      memcpy(img.data(), p, img.size());
      uint64_t redo_pos = b->redo_pos;
      if (changed) clr_buff_backup_bit(b);
      unlock_buff(b, 2, false);
      // The copy as the block write would put it on disk: bit cleared,
      // its checksum, enciphered when its store is.
      Block *c = (Block *)img.data();
      img[10] &= 0x7F;
      // The modulo keeps the value within 0 to 65,534; a redo position of 65,537 gives 2. The
      // cipher comes last, so checksum and CRC are computed over plain bytes.
      set_blk_cksum(c, (uint16_t)(redo_pos % 65535));
      if (block_data_crc) block_crc(c);
      if (blk_encryptor(c) != 0) cipher_encrypt_blk(c, g_blk_size, (uint16_t)ts->number, blk);
      memcpy(rec.data(), &blk, 4);
      int n = sys_blk_record(img.data(), g_blk_size, rec.data() + 4);
      f->write_file(rec.data(), n + 4);
    }
  }
  f->entry_end();
  char msg[1200];
  snprintf(msg, sizeof msg, get_xmsg("backup file %s successs"), df->path);
  sys_client_msg(msg);
}

void backup_redo_log(BackupFile *f, uint64_t start, uint64_t end) {
  constexpr uint32_t PIECE = 1048576;
  std::vector<uint8_t> buf(PIECE);
  f->entry_begin(XLOG_ENTRY);
  bf_write_i8(f, (int64_t)end);
  flush_redo_log(0);
  uint64_t pos = start;
  while (pos < end) {
    // A stretch of 2,500,000 bytes goes out as 1,048,576 twice and then 402,848.
    uint32_t n = end - pos < PIECE ? (uint32_t)(end - pos) : PIECE;
    read_xbytes(1, n, pos, buf.data());
    f->write_file(buf.data(), (int)n);
  }
  f->entry_end();
}

void backup_system(BackupStmt *s) {
  Thd *thd = curr_thd;
  if (thd->db_id != SYS_DB_ID || thd->user_id != 1) zm_raise(ERROR, ERR_NO_AUTH);
  int32_t idle = 0;
  // The exchange lets one session through. BackupRun is built only after it succeeds, so a refused
  // session does not reset the state of the backup that is running.
  if (!backup_state.compare_exchange_strong(idle, 1)) zm_raise(ERROR, ERR_BACKUP_RUNNING);
  bool offline = !s->online;
  BackupRun run(offline);
  if (!s->incremental && s->append) zm_raise(ERROR, ERR_FULL_APPEND);
  if (offline) {
    sys_client_console_msg("prepare system backup,close other db connection");
    run.stop_listening();
    enable_net_listen(false);
    close_all_dbcs(thd->dbc);
  }
  forcibly_checkpoint(true);
  int64_t when = backup_time();
  // Taken before any file is copied, so that changes made during the copy lie in the redo from
  // this position on.
  int64_t start = sys_backup_start_xpos(!offline);
  FilePtr f;
  if (!s->incremental) {
    f = create_new(s);
    reg_sys_event("BACKUP", "SYSTEM", "", "backup entire system to %s", s->path);
    reg_sys_trace("BACKUP", "backup entire system to %s start", s->path);
    sys_client_console_msg("create new backup file,start backing up entire system");
  } else {
    if (!s->append) {
      f = create_new(s);
      sys_client_console_msg("create new backup file,start backing up system increment data");
    } else {
      f = open_for_append(s);
      sys_client_console_msg("open backup file,start backing up system increment data");
    }
    walk_to_end(f.get());
    reg_sys_event("BACKUP", "SYSTEM", "", "backup system append to %s", s->path);
    reg_sys_trace("BACKUP", "backup system append to %s start", s->path);
  }
  {
    std::string ctl = read_ctl_file();
    f->entry_begin(CTL_ENTRY);
    bf_write_i4(f.get(), (int32_t)ctl.size());
    f->write_file(ctl.data(), (int)ctl.size());
    f->entry_end();
  }
  f->delete_entry(XLOG_ENTRY);
  int32_t nspaces = all_space_num;
  for (int32_t i = 0; i < nspaces; ++i) {
    Tablespace *ts = all_spaces[i];
    if (!ts) continue;
    if (ts->kind != SPACE_GSYS && ts->kind != SPACE_LSYS && ts->kind != SPACE_DATA && ts->kind != SPACE_USYS)
      continue;
    int first_block = 0, index = 0;
    // Block numbers run on through a space: after files of 100 and 50 blocks, the third starts at
    // 150.
    for (DataFile *df = ts->files; df; df = df->next, ++index) {
      backup_datafile(f.get(), ts, df, first_block, index, s->incremental);
      first_block += df->block_count;
    }
  }
  if (!offline) {
    run.hold_trans();
    uint64_t end = xlog_put_pos.load(std::memory_order_acquire);
    reg_sys_trace("BACKUP", "    backup log from %ld to %ld...", (long)start, (long)end);
    int64_t fsize = x_file_size.load(std::memory_order_relaxed);
    // Without archiving, a redo file size of 300 allows a stretch of 400, while 401 raises. With
    // archiving any length is accepted.
    if (log_archive_mode != 0 || (int64_t)(end - (uint64_t)start) <= fsize * 4 / 3) {
      if ((uint64_t)start < end) backup_redo_log(f.get(), (uint64_t)start, end);
    } else {
      // The blocks were copied while sessions changed them: without the
      // redo the file cannot be restored, so it stays incomplete.
      reg_sys_trace("BACKUP", "    ignore xlog ,noarchive mode xlog rolled from %ld to %ld...", (long)start,
                    (long)end);
      zm_raise(ERROR, ERR_BACKUP_PARTIAL, s->path);
    }
    run.release_trans();
  } else {
    run.listen_again();
  }
  // The modes go off because open_for_append reads the header before it sets any. The non-zero
  // start declares the file complete, so it is written after all other entries.
  f->set_compress_mode(0);
  f->set_encrypt_mode(0, nullptr, 0);
  f->first_entry();
  f->to_entry_begin();
  write_head(f.get(), g_ctl_var.trans_id, when, start);
  f->to_entry_end();
  f->close_file();
  reg_sys_trace("BACKUP", "backup system finish");
  sys_client_console_msg("backup system finish");
}
