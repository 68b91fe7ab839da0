// The creation record "ZAMO.NEW" of a new database; see db_create.h.
#include "storage/file/db_create.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/err.h"
#include "runtime/log.h"
#include "base/mem_ctx.h"
#include "runtime/path_map.h"
#include "base/xmsg.h"
#include "storage/file/ctl_file.h"
#include "storage/file/file_io.h"

namespace {

constexpr uint32_t MAX_ENTRY = 65536;

int rec_fd = -1;              // the record while a creation runs
int64_t rec_end;              // where the next entry goes
std::set<std::string> noted;  // paths this creation listed

std::string record_path() {
  std::string db = g_cata_dir;
  if (db.empty() || (db.back() != '/' && db.back() != '\\')) db += '/';
  db += "ZAMO.NEW";
  char *os = db_path_to_os_path(db.c_str());
  if (!os) zm_raise(ERROR, ERR_PATH, db.c_str());
  std::string r = os;
  mc_free(mc_owner(os), os);
  return r;
}

uint32_t path_check(const char *p, size_t n) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < n; ++i) {
    h ^= (unsigned char)p[i];
    h *= 16777619u;
  }
  return h;
}

// The paths a record lists, up to its first torn entry.
std::vector<std::string> read_entries(int fd) {
  std::vector<std::string> out;
  int64_t at = 0;
  for (;;) {
    uint32_t n = 0, check = 0;
    if (!file_read_full(fd, &n, 4, at) || n == 0 || n > MAX_ENTRY) break;
    std::string p(n, '\0');
    if (!file_read_full(fd, p.data(), n, at + 4) || !file_read_full(fd, &check, 4, at + 4 + n)) break;
    if (check != path_check(p.data(), n) || p.find('\0') != std::string::npos) break;
    out.push_back(p);
    at += 8 + n;
  }
  return out;
}

std::string dir_of(const std::string &p) {
  size_t s = p.find_last_of('/');
  if (s == std::string::npos) return ".";
  return s == 0 ? "/" : p.substr(0, s);
}

// Syncs the directory of each file and that directory's parent (a start
// may have made the directory itself); false when one fails.
bool sync_dirs(const std::vector<std::string> &files) {
  std::set<std::string> dirs;
  for (const std::string &f : files) {
    std::string d = dir_of(f);
    dirs.insert(d);
    dirs.insert(dir_of(d));
  }
  for (const std::string &d : dirs) {
    if (file_sync_dir(d.c_str()) != 0) {
      reg_sys_trace("IO_ERR", "sync of directory %s failed(%d)", d.c_str(), errno);
      return false;
    }
  }
  return true;
}

// Removes what an unfinished creation listed, durably, then empties the
// record; the number of files removed.
int undo_listed(int fd, const std::string &record) {
  std::vector<std::string> old = read_entries(fd);
  int removed = 0;
  for (const std::string &p : old) {
    if (file_ops.unlink(p.c_str()) == 0)
      ++removed;
    else if (errno != ENOENT)
      // Left in place, the file would be skipped by the creation and its
      // space never registered.
      zm_raise(ERROR, ERR_FILE_EXIST, p.c_str());
  }
  // The files must stay gone once the record forgets them.
  old.push_back(record);
  if (!sync_dirs(old) || file_ops.ftruncate(fd, 0) != 0 || file_sync(fd) != 0)
    zm_raise(ERROR, ERR_DISK_SPACE);
  return removed;
}

}  // namespace

void begin_db_create(bool ctl_existed) {
  if (rec_fd >= 0) close(rec_fd);
  rec_fd = -1;
  noted.clear();
  std::string path = record_path();
  bool unfinished = ctl_existed;
  int removed = 0;
  int fd = open(path.c_str(), O_RDWR);
  if (fd >= 0) {
    unfinished = true;
    try {
      removed = undo_listed(fd, path);
    } catch (ZMEx &) {
      close(fd);
      throw;
    }
  } else if (errno == ENOENT) {
    // The record must exist before any file it will list does.
    fd = file_ops.open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0660);
    if (fd < 0) zm_raise(ERROR, ERR_CRE_FILE);
    if (file_sync_dir(dir_of(path).c_str()) != 0) {
      close(fd);
      file_ops.unlink(path.c_str());
      zm_raise(ERROR, ERR_DISK_SPACE);
    }
  } else {
    zm_raise(ERROR, ERR_CRE_FILE);
  }
  rec_fd = fd;
  rec_end = 0;
  if (unfinished) {
    xmsg_printf("Unfinished database creation found: creating the database anew (files removed: %d).\r\n",
                removed);
    fflush(stdout);
    reg_sys_event("SYS_START", "SYSTEM", "",
                  "Unfinished database creation found: creating the database anew (files removed: %d).",
                  removed);
  }
}

void note_db_file(const char *os_path) {
  if (rec_fd < 0 || !os_path || !*os_path) return;
  std::string p = os_path;
  if (p.size() > MAX_ENTRY) zm_raise(ERROR, ERR_PATH, os_path);
  if (!noted.insert(p).second) return;
  uint32_t n = (uint32_t)p.size(), check = path_check(p.data(), p.size());
  std::string entry((const char *)&n, 4);
  entry += p;
  entry.append((const char *)&check, 4);
  if (!file_write_full(rec_fd, entry.data(), entry.size(), rec_end) || file_sync(rec_fd) != 0) {
    int err = errno;
    noted.erase(p);
    reg_sys_trace("IO_ERR", "recording %s in the creation record failed(%d)", os_path, err);
    zm_raise(ERROR, ERR_DISK_SPACE);
  }
  rec_end += (int64_t)entry.size();
}

bool in_db_create() { return rec_fd >= 0; }

void sync_db_create() {
  if (rec_fd < 0) return;
  std::vector<std::string> files(noted.begin(), noted.end());
  // A listed path may be gone by now (a probe of a directory); the rest
  // get their write-back started together, then synced one by one.
  std::vector<std::pair<int, const std::string *>> open_files;
  auto close_all = [&] {
    for (auto &f : open_files) close(f.first);
  };
  for (const std::string &p : files) {
    int fd = file_ops.open(p.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0 && errno == ENOENT) continue;
    if (fd < 0) {
      reg_sys_trace("IO_ERR", "opening %s to sync it failed(%d)", p.c_str(), errno);
      close_all();
      zm_raise(ERROR, ERR_DISK_SPACE);
    }
    file_start_writeback(fd);
    open_files.push_back({fd, &p});
  }
  bool ok = true;
  for (auto &f : open_files) {
    if (file_sync(f.first) != 0) {
      reg_sys_trace("IO_ERR", "sync of %s failed(%d)", f.second->c_str(), errno);
      ok = false;
      break;
    }
  }
  close_all();
  files.push_back(record_path());   // the control file's directory as well
  if (!ok || !sync_dirs(files)) zm_raise(ERROR, ERR_DISK_SPACE);
}

void end_db_create() {
  if (rec_fd >= 0) close(rec_fd);
  rec_fd = -1;
  noted.clear();
  // Once OPEN_STATE 1 is on disk the record is never read again, so a
  // removal lost in a crash does no harm.
  std::string path = record_path();
  if (file_ops.unlink(path.c_str()) != 0 && errno != ENOENT)
    reg_sys_trace("IO_ERR", "removing the creation record %s failed(%d)", path.c_str(), errno);
}
