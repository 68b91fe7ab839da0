/*
 * Names, opens and lists the files of modify-log chains. The path builders all start from g_root,
 * so set_modi_root must run before the first path is built. What a chain holds is read from its
 * directory at each call, with no list kept in memory, so the answers follow files as they are
 * created and removed.
 */
#include "tools/modi/modi_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "storage/file/file_check.h"
#include "storage/file/file_io.h"

int32_t modi_open_retry_ms = 3000;

namespace {

std::string g_root = "./XHOME/XMODI";

std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));
// Results are cut at 255 characters, enough for the short name parts built here; the root is
// joined outside.
std::string fmt(const char *f, ...) {
  char b[256];
  va_list ap;
  va_start(ap, f);
  vsnprintf(b, sizeof b, f, ap);
  va_end(ap);
  return b;
}

std::string meta_dir(int32_t db) { return db == 0 ? g_root + "/META" : modi_chain_dir(db) + "/META"; }

// O_NOATIME is refused (EPERM) on files the process does not own.
int open_rw(const std::string &p, int extra) {
  int fd = file_ops.open(p.c_str(), O_RDWR | O_CLOEXEC | O_NOATIME | extra, 0660);
  if (fd < 0 && errno == EPERM) fd = file_ops.open(p.c_str(), O_RDWR | O_CLOEXEC | extra, 0660);
  return fd;
}

// Creation is tried after any failed plain open and does not truncate, so a file that appeared in
// between keeps its content. Without create the caller's thread sleeps for the whole retry time.
int open_retry(const std::string &p, bool create) {
  int fd = open_rw(p, 0);
  if (fd >= 0) return fd;
  if (create) return open_rw(p, O_CREAT);
  usleep((useconds_t)modi_open_retry_ms * 1000);
  return open_rw(p, 0);
}

}  // namespace

void set_modi_root(const std::string &os_dir) {
  g_root = os_dir;
  while (g_root.size() > 1 && g_root.back() == '/') g_root.pop_back();
}
const std::string &modi_root() { return g_root; }

std::string modi_chain_dir(int32_t db) { return db == 0 ? g_root : g_root + fmt("/DB%08X", (uint32_t)db); }

std::string modi_data_path(int32_t db, uint32_t parti, int32_t file_no) {
  if (db == 0) return g_root + fmt("/ZM_%08X_%08X.DMF", parti, (uint32_t)file_no);
  return modi_chain_dir(db) + fmt("/DB_%08X_%08X.DMF", parti, (uint32_t)file_no);
}

// The partition takes three hexadecimal digits here but eight in data file names: partition 10 of
// a database gives DB_00A.meta, and its data file 1 is DB_0000000A_00000001.DMF.
std::string modi_meta_path(int32_t db, uint32_t parti) {
  if (db == 0) return meta_dir(0) + fmt("/ZM_%03X.meta", parti);
  return meta_dir(db) + fmt("/DB_%03X.meta", parti);
}

std::string modi_db_data_path(int32_t db, uint32_t parti, int32_t file_no) {
  return fmt("/MODI/DB%08X/DB_%08X_%08X.DMF", (uint32_t)db, parti, (uint32_t)file_no);
}

int open_modi_log_file(int32_t db, uint32_t parti, int32_t file_no, bool create) {
  if (db != 0) check_dir(modi_chain_dir(db).c_str());
  return open_retry(modi_data_path(db, parti, file_no), create);
}

int open_modi_meta_file(int32_t db, uint32_t parti, bool create) {
  if (db != 0) check_dir(modi_chain_dir(db).c_str());
  check_dir(meta_dir(db).c_str());
  return open_retry(modi_meta_path(db, parti), create);
}

// A result of 0 does not tell a missing file from an empty one.
int64_t get_mlog_file_len(int32_t db, uint32_t parti, int32_t file_no) {
  struct stat st;
  if (stat(modi_data_path(db, parti, file_no).c_str(), &st) != 0) return 0;
  return (int64_t)st.st_size;
}

// The caller's own length is ignored; comparing the two is left to the caller.
int64_t check_modi_log_file(int32_t db, uint32_t parti, int32_t file_no, int64_t) {
  return get_mlog_file_len(db, parti, file_no);
}

namespace {

// The file numbers of a chain's data files in its directory: entries whose
// last 24 characters begin with the chain's prefix (any case), numbered by
// the 8 hexadecimal digits before the last '.'.
std::vector<int32_t> list_chain_files(int32_t db, uint32_t parti) {
  std::vector<int32_t> out;
  std::string dir = modi_chain_dir(db);
  DIR *d = opendir(dir.c_str());
  if (!d) return out;
  std::string prefix = db == 0 ? fmt("ZM_%08X_", parti) : fmt("DB_%08X_", parti);
  while (struct dirent *e = readdir(d)) {
    size_t n = strlen(e->d_name);
    // A data file name is exactly 24 characters: 3 for the letters and underscore, 8 for the
    // partition, 1 underscore, 8 for the file number and 4 for the extension.
    if (n < 24) continue;
    const char *tail = e->d_name + n - 24;
    if (strncasecmp(tail, prefix.c_str(), prefix.size()) != 0) continue;
    const char *dot = strrchr(e->d_name, '.');
    if (!dot || dot - e->d_name < 8) continue;
    char digits[9];
    memcpy(digits, dot - 8, 8);
    digits[8] = 0;
    char *end = nullptr;
    unsigned long v = strtoul(digits, &end, 16);
    if (end != digits + 8) continue;
    // Numbers from 80000000 up turn negative in the cast and sort to the front, which is why
    // get_log_last_finfo tests the sign of the last entry.
    out.push_back((int32_t)v);
  }
  closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

ModiFileInfo get_log_last_finfo(int32_t db, uint32_t parti) {
  ModiFileInfo r{-1, 0};
  std::vector<int32_t> files = list_chain_files(db, parti);
  if (!files.empty() && files.back() >= 0) {
    r.file_no = files.back();
    r.len = get_mlog_file_len(db, parti, r.file_no);
  }
  return r;
}

// Files 2, 3 and 6 with from 0 give [0, 2) and [4, 6). A lone file 5 with from 8 gives nothing,
// because the start drops to the lowest file held. A chain without files has no holes, as there is
// no newest file to measure up to.
std::vector<ModiHole> modi_chain_holes(int32_t db, uint32_t parti, int32_t from) {
  std::vector<int32_t> files = list_chain_files(db, parti);
  std::vector<ModiHole> holes;
  int32_t want = from < 0 ? 0 : from;
  if (!files.empty() && files.front() >= 0 && files.front() < want) want = files.front();
  for (int32_t f : files) {
    // Also passes over a number listed twice, which would otherwise move want backwards.
    if (f < want) continue;
    if (f > want) holes.push_back({want, f});
    want = f + 1;
  }
  return holes;
}
