// The control file "ZAMO.CTL"; byte format in ctl_file.h.
#include "storage/file/ctl_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/err.h"
#include "runtime/log.h"
#include "base/mem_ctx.h"
#include "runtime/path_map.h"
#include "base/setup.h"
#include "base/xmsg.h"
#include "runtime/sys_state.h"
#include "storage/file/data_file.h"
#include "storage/file/file_io.h"
#include "storage/file/space_tab.h"

CtlVar g_ctl_var;
const char *g_cata_dir = "/CATA";

namespace {

// The header's byte image (ctl_file.h).
struct CtlHead {
  int32_t magic;
  char banner[28];
  int64_t trans_id;
  int64_t chkpt_xpos;
  int64_t restore_xpos;
  int64_t repair_xpos;
  int32_t reserved1;
  int32_t chunk_size;
  int32_t last_xfn;
  int32_t open_state;
  int32_t next_db_id;
  int32_t reserved2;
  int64_t next_rec_id;
  int64_t first_t;
  int64_t last_t;
  uint8_t reserved3[16];
};
static_assert(sizeof(CtlHead) == 128);
static_assert(offsetof(CtlHead, trans_id) == 32 && offsetof(CtlHead, chkpt_xpos) == 40 &&
              offsetof(CtlHead, restore_xpos) == 48 && offsetof(CtlHead, repair_xpos) == 56 &&
              offsetof(CtlHead, chunk_size) == 68 && offsetof(CtlHead, last_xfn) == 72 &&
              offsetof(CtlHead, open_state) == 76 && offsetof(CtlHead, next_db_id) == 80 &&
              offsetof(CtlHead, next_rec_id) == 88 && offsetof(CtlHead, first_t) == 96 &&
              offsetof(CtlHead, last_t) == 104);

// The image of what the fields hold now.
CtlHead head_of(const CtlVar &v) {
  CtlHead h;
  memset(&h, 0, sizeof h);
  h.magic = v.magic;
  memcpy(h.banner, v.banner, sizeof h.banner);
  h.trans_id = v.trans_id;
  h.chkpt_xpos = v.chkpt_xpos;
  h.restore_xpos = v.restore_xpos;
  h.repair_xpos = v.repair_xpos;
  h.chunk_size = v.chunk_size;
  h.last_xfn = v.last_xfn;
  h.open_state = v.open_state;
  h.next_db_id = v.next_db_id;
  h.next_rec_id = v.next_rec_id;
  h.first_t = v.first_t;
  h.last_t = v.last_t;
  return h;
}

void set_from_head(CtlVar &v, const CtlHead &h) {
  v.magic = h.magic;
  memcpy(v.banner, h.banner, sizeof v.banner);
  v.trans_id = h.trans_id;
  v.chkpt_xpos = h.chkpt_xpos;
  v.restore_xpos = h.restore_xpos;
  v.repair_xpos = h.repair_xpos;
  v.chunk_size = h.chunk_size;
  v.last_xfn = h.last_xfn;
  v.open_state = h.open_state;
  v.next_db_id = h.next_db_id;
  v.next_rec_id = h.next_rec_id;
  v.first_t = h.first_t;
  v.last_t = h.last_t;
}

constexpr int32_t CTL_MAGIC = 12000001;
constexpr int CTL_HEAD = 128;
constexpr uint8_t TEXT_TAG = 0x53;

int ctl_hfile = -1;
bool ctl_opened;
// The largest TRANS_ID a save has put on disk (written under ctl_op_lock,
// read by any thread; relaxed: a value on its own). The id only grows, so
// the file holds at least this one.
std::atomic<int64_t> saved_trans_id{0};
// TRANS_ID reserved ahead of the ids handed out: a save writes the larger
// of it and the next id, so the ids below it are covered on disk before
// they are handed out (relaxed: a value on its own, only grows).
std::atomic<int64_t> trans_id_ceiling{0};
int64_t read_pos;          // section reader position
// Where the section reader met bytes that are not the section's layout
// (-1 while none), and whether it reached the end mark.
int64_t broken_at = -1;
bool end_seen;

int64_t now_utc() { return (int64_t)time(nullptr); }

// --- Section writer: items appended to a byte string ---------------------
void put_text(std::string &out, const char *s) {
  int32_t n = s ? (int32_t)strlen(s) : 0;
  out.push_back((char)TEXT_TAG);
  out.append((const char *)&n, 4);
  if (n) out.append(s, (size_t)n);
}
void put_i32(std::string &out, int32_t v) { out.append((const char *)&v, 4); }
void put_i64(std::string &out, int64_t v) { out.append((const char *)&v, 8); }

// --- Section reader ---------------------------------------------------------
void section_broken() {
  if (broken_at < 0) broken_at = read_pos;
}
bool get_bytes(void *p, int n) {
  ssize_t got = 0;
  bool ok = file_read_full(ctl_hfile, p, (size_t)n, read_pos, &got);
  if (!ok) section_broken();
  read_pos += got;
  return ok;
}
int32_t get_i32() {
  int32_t v = 0;
  if (!get_bytes(&v, 4)) v = 0;
  return v;
}
int64_t get_i64() {
  int64_t v = 0;
  if (!get_bytes(&v, 8)) v = 0;
  return v;
}
// Reads a text item into `out`; false (the tag byte given back) when the
// next byte is not the text tag or the file ends.
bool get_text(std::string &out) {
  uint8_t tag;
  int64_t at = read_pos;
  if (!get_bytes(&tag, 1) || tag != TEXT_TAG) {
    read_pos = at;
    return false;
  }
  int32_t n = get_i32();
  if (n < 0 || n > (1 << 20)) {
    section_broken();
    n = 0;
  }
  out.assign((size_t)n, '\0');
  if (n && !get_bytes(out.data(), n)) out.resize(0);
  return true;
}

std::string ctl_os_path() { return cata_os_path("ZAMO.CTL"); }

// The directory of a file path, to sync after a rename in it.
std::string dir_of(const std::string &path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// A save that did not reach the disk is an error for its caller: what it
// records (a checkpoint position, a new tablespace) is not durable. Raised
// after ctl_op_lock is released (the trace may need the path map, which
// shares the lock).
[[noreturn]] void save_failed(const char *what, int err) {
  reg_sys_trace("IO_ERR", "%s of the control file failed(%d)", what, err);
  zm_raise(ERROR, ERR_DISK_SPACE);
  __builtin_unreachable();
}

// Writes the header; false when it did not reach the file. `*tid` gets
// the TRANS_ID written.
bool write_head_locked(int64_t *tid) REQUIRES(ctl_op_lock) {
  int64_t now = now_utc();
  if (now > g_ctl_var.last_t) g_ctl_var.last_t = now;
  CtlHead h = head_of(g_ctl_var);
  h.trans_id = std::max(h.trans_id, trans_id_ceiling.load(std::memory_order_relaxed));
  *tid = h.trans_id;
  return ctl_hfile >= 0 && file_write_full(ctl_hfile, &h, CTL_HEAD, 0);
}

}  // namespace

std::string cata_os_path(const char *name) {
  std::string db = std::string(g_cata_dir);
  if (db.empty() || (db.back() != '/' && db.back() != '\\')) db += '/';
  db += name;
  char *os = db_path_to_os_path(db.c_str());
  if (!os) zm_raise(ERROR, ERR_PATH);
  std::string r = os;
  mc_free(mc_owner(os), os);
  return r;
}

CtlVar &CtlVar::operator=(const CtlVar &o) {
  if (this != &o) set_from_head(*this, head_of(o));
  return *this;
}

void init_ctl_mgr() {
  // ctl_op_lock is made with the path map, which shares it.
  close_ctl();
}

void close_ctl() {
  if (ctl_hfile >= 0) close(ctl_hfile);
  ctl_hfile = -1;
  ctl_opened = false;
}

namespace {

bool ctl_made;             // the last load_ctl made the file

// Makes a new control file, header only, all at once: the header goes to
// "ZAMO.CTL.TMP", is synced, and the file is renamed into place and its
// directory synced, so a crash leaves either no control file or a whole
// one.
void make_ctl_file(const std::string &path) {
  std::string tmp = path + ".TMP";
  int fd = file_ops.open(tmp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOATIME, 0660);
  if (fd < 0) zm_raise(ERROR, ERR_CRE_FILE);
  CtlHead h;
  memset(&h, 0, sizeof h);
  h.magic = CTL_MAGIC;
  strncpy(h.banner, ZAMO_VERSION_TEXT, sizeof h.banner);
  h.trans_id = 1;
  h.first_t = h.last_t = now_utc();
  bool ok = file_write_full(fd, &h, CTL_HEAD, 0) && file_sync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (!ok || file_ops.rename(tmp.c_str(), path.c_str()) != 0) {
    file_ops.unlink(tmp.c_str());
    zm_raise(ERROR, ERR_DISK_SPACE);
  }
  std::string dir = dir_of(path);
  if (file_sync_dir(dir.c_str()) != 0) {
    file_ops.unlink(path.c_str());
    zm_raise(ERROR, ERR_DISK_SPACE);
  }
}

}  // namespace

bool load_ctl() {
  if (!ctl_opened) {
    std::string path = ctl_os_path();
    int fd = open(path.c_str(), O_RDWR | O_NOATIME);
    ctl_made = false;
    if (fd < 0) {
      if (errno != ENOENT) zm_raise(ERROR, ERR_CRE_FILE);
      make_ctl_file(path);
      ctl_made = true;
      fd = open(path.c_str(), O_RDWR | O_NOATIME);
      if (fd < 0) zm_raise(ERROR, ERR_CRE_FILE);
    }
    ctl_hfile = fd;
    ctl_opened = true;
  }
  CtlHead h;
  if (!file_read_full(ctl_hfile, &h, CTL_HEAD, 0)) {
    struct stat st;
    if (fstat(ctl_hfile, &st) != 0 || st.st_size >= CTL_HEAD) zm_raise(ERROR, ERR_CRE_FILE);
    ctl_damaged(("its header is cut short (" + std::to_string((long long)st.st_size) + " of 128 bytes)").c_str());
  }
  if (const char *why = ctl_head_fault(h.chunk_size, h.open_state, h.trans_id, h.chkpt_xpos, h.last_xfn))
    ctl_damaged(why);
  set_from_head(g_ctl_var, h);
  saved_trans_id.store(h.trans_id, std::memory_order_relaxed);
  // What the file holds covers every id handed out before; reservations
  // start again from it.
  trans_id_ceiling.store(0, std::memory_order_relaxed);
  // The chunk size of an existing database never changes.
  if (g_ctl_var.chunk_size != 0)
    g_chunk_size = g_ctl_var.chunk_size;
  else
    g_ctl_var.chunk_size = (int32_t)g_chunk_size;
  return g_ctl_var.open_state != 0;
}

bool ctl_made_now() { return ctl_made; }

int64_t ctl_saved_trans_id() { return saved_trans_id.load(std::memory_order_relaxed); }

void ctl_reserve_trans_ids(int64_t upto) {
  int64_t cur = trans_id_ceiling.load(std::memory_order_relaxed);
  while (upto > cur && !trans_id_ceiling.compare_exchange_weak(cur, upto, std::memory_order_relaxed)) {
  }
}

bool ctl_trans_ids_unsaved() {
  return trans_id_ceiling.load(std::memory_order_relaxed) > saved_trans_id.load(std::memory_order_relaxed);
}

bool ctl_file_open() { return ctl_hfile >= 0; }

namespace {

// Writes the whole file, header and section, to "ZAMO.CTL.TMP", syncs it,
// renames it into place, syncs the directory and reopens it. A section
// longer than a page written in place could be cut by a kill between its
// pages (the page cache takes a write page by page) and the tablespaces
// lost; this way a crash leaves the old file or the new one. Null when
// done, else the step that failed.
const char *replace_ctl_locked(const std::string &path, const std::string &sec, int64_t *tid)
    REQUIRES(ctl_op_lock) {
  int64_t now = now_utc();
  if (now > g_ctl_var.last_t) g_ctl_var.last_t = now;
  CtlHead h = head_of(g_ctl_var);
  h.trans_id = std::max(h.trans_id, trans_id_ceiling.load(std::memory_order_relaxed));
  *tid = h.trans_id;
  std::string img((const char *)&h, CTL_HEAD);
  img += sec;
  std::string tmp = path + ".TMP";
  int fd = file_ops.open(tmp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOATIME, 0660);
  if (fd < 0) return "write";
  const char *failed = nullptr;
  if (!file_write_full(fd, img.data(), img.size(), 0))
    failed = "write";
  else if (file_ops.ftruncate(fd, (off_t)img.size()) != 0)
    failed = "size change";
  else if (file_sync(fd) != 0)
    failed = "sync";
  int e = errno;
  close(fd);
  if (!failed && file_ops.rename(tmp.c_str(), path.c_str()) != 0) {
    failed = "rename";
    e = errno;
  }
  if (failed) {
    file_ops.unlink(tmp.c_str());
    errno = e;
    return failed;
  }
  // The new file is in place: the handle follows it whatever the
  // directory's sync says, or later header saves would go to the old one.
  int nfd = open(path.c_str(), O_RDWR | O_NOATIME);
  e = errno;
  if (nfd >= 0) {
    if (ctl_hfile >= 0) close(ctl_hfile);
    ctl_hfile = nfd;
  }
  std::string dir = dir_of(path);
  if (file_sync_dir(dir.c_str()) != 0) return "sync";
  errno = e;
  return nfd < 0 ? "reopen" : nullptr;
}

// Writes the header in place (it lies in the first page) or, with a
// section, the whole file anew; raises 47 when any step failed.
void write_ctl(const std::string *sec) {
  const char *failed = nullptr;
  int err = 0;
  int64_t tid = 0;
  // The path map shares ctl_op_lock: the path is taken before it.
  std::string path = sec ? ctl_os_path() : std::string();
  {
    MutexLock lock(ctl_op_lock);
    if (sec)
      failed = replace_ctl_locked(path, *sec, &tid);
    else if (!write_head_locked(&tid))
      failed = "write";
    else if (file_sync(ctl_hfile) != 0)
      failed = "sync";
    err = errno;
  }
  if (failed) save_failed(failed, err);
  // The largest written; saves may finish out of order.
  int64_t cur = saved_trans_id.load(std::memory_order_relaxed);
  while (tid > cur && !saved_trans_id.compare_exchange_weak(cur, tid, std::memory_order_relaxed)) {
  }
}

}  // namespace

void save_ctl() { write_ctl(nullptr); }

Mutex ctl_sec_lock;

void save_ctl_all() {
  MutexLock g(ctl_sec_lock);
  save_ctl_all_held();
}

void save_ctl_all_held() {
  std::string sec;
  put_text(sec, "<TABLESPACES>");
  // Read without space_cata_lock (callers may hold a space's mutex): the
  // table and the file chains only grow while the server runs.
  for (int i = 0; i < all_space_num && i < MAX_SPACES; ++i) {
    Tablespace *ts = all_spaces[i];
    if (!ts || ts->kind == SPACE_GSYS) continue;
    put_text(sec, "<TABLESPACE>");
    put_i32(sec, ts->media_error ? -(int32_t)ts->number : (int32_t)ts->number);
    put_i32(sec, (int32_t)ts->kind);
    put_text(sec, ts->name);
    for (DataFile *f = ts->files; f; f = f->next) {
      put_text(sec, "<FILE>");
      put_text(sec, f->path);
      put_i64(sec, f->size);
      put_i64(sec, f->max_size);
      put_i64(sec, f->step);
      put_text(sec, "</FILE>");
    }
    put_text(sec, "</TABLESPACE>");
  }
  put_text(sec, "</TABLESPACES>");
  write_ctl(&sec);
}

void ctl_seek_space_info() {
  read_pos = CTL_HEAD;
  broken_at = -1;
  end_seen = false;
}

int64_t ctl_space_info_broken_at() { return broken_at >= 0 ? broken_at : end_seen ? -1 : read_pos; }

const char *ctl_head_fault(int32_t chunk_size, int32_t open_state, int64_t trans_id, int64_t chkpt_xpos,
                           int32_t last_xfn) {
  // Chunks are whole MiB, 1 to 64 (size_per_chunk); 0 until the first load.
  if (chunk_size != 0 && (chunk_size < 0 || chunk_size % 1048576 != 0 || chunk_size > 64 * 1048576))
    return "its chunk size is not one a database can have";
  if (open_state != 0 && open_state != 1 && open_state != 3) return "its open state is unknown";
  if (trans_id < 1) return "its next transaction id is not positive";
  if (chkpt_xpos < 0 || last_xfn < 0) return "its redo positions are negative";
  return nullptr;
}

void ctl_damaged(const char *why) {
  std::string text = "Control file " + ctl_os_path() + " is damaged: " + why + ".";
  xmsg_printf("%s\r\n", text.c_str());
  fflush(stdout);
  reg_sys_event("SYS_START", "SYSTEM", "", "%s", text.c_str());
  reg_err_log(ERROR, 0, 0, text.c_str());
  // A restart would meet the same file: the start ends for good.
  sys_exit(3);
}

bool load_space_info(int32_t *number, int32_t *kind, char **name, DataFile **files) {
  *files = nullptr;
  *name = nullptr;
  std::string item;
  for (;;) {
    if (!get_text(item)) {
      section_broken();
      return false;
    }
    if (item == "<TABLESPACE>") break;
    // Bytes behind the end mark are left by an older, longer section
    // whose save was cut before the file was shortened.
    if (item == "</TABLESPACES>") {
      end_seen = true;
      return false;
    }
    if (item != "<TABLESPACES>") section_broken();
  }
  *number = get_i32();
  *kind = get_i32();
  if (get_text(item))
    *name = mc_strdup(cata_mem, item.c_str());
  else
    section_broken();
  DataFile *last = nullptr;
  int nfiles = 0;
  bool closed = false;
  while (get_text(item)) {
    if (item != "<FILE>") {
      closed = item == "</TABLESPACE>";
      break;
    }
    DataFile *f = (DataFile *)mc_alloc0(cata_mem, sizeof(DataFile));
    f->fd = -1;
    std::string path;
    if (get_text(path)) f->path = mc_strdup(cata_mem, path.c_str());
    else f->path = mc_strdup(cata_mem, "");
    f->size = get_i64();
    f->max_size = get_i64();
    f->step = get_i64();
    if (!get_text(path) || path != "</FILE>") section_broken();
    if (last)
      last->next = f;
    else
      *files = f;
    last = f;
    ++nfiles;
  }
  if (!closed) section_broken();
  if (nfiles == 0 && *name) {
    mc_free(cata_mem, *name);
    *name = nullptr;
  }
  return nfiles > 0;
}
