// Directory and path checks; see file_check.h.
#include "storage/file/file_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "runtime/path_map.h"
#include "storage/file/db_create.h"
#include "storage/file/file_io.h"

namespace {

// The translated path as a string; false when the map cannot translate it.
bool to_os(const char *db_path, std::string &out) {
  char *os = db_path ? db_path_to_os_path(db_path) : nullptr;
  if (!os) return false;
  out = os;
  mc_free(mc_owner(os), os);
  return true;
}

}  // namespace

bool check_dir(const char *os_path) {
  std::string path(os_path ? os_path : "");
  if (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  if (path.empty()) return false;
  struct stat st;
  if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  // A folder made is in its parent only once the parent is synced: the
  // files made in it later would go with it at a power cut.
  return file_ops.mkdir(path.c_str(), 0770) == 0 && file_sync_dir_of(path) == 0;
}

bool check_db_dir(const char *db_path) {
  std::string os;
  if (!to_os(db_path, os)) zm_raise(ERROR, ERR_PATH);
  return check_dir(os.c_str());
}

int make_db_dir(const char *db_path) {
  constexpr int ERR_DIR_PATH = 494, ERR_DIR_EXISTS = 496;
  std::string os;
  if (!db_path || has_dotdot(db_path) || !to_os(db_path, os)) return ERR_PATH;
  // A trailing "/" would make the sync below take the new folder for its parent.
  while (os.size() > 1 && os.back() == '/') os.pop_back();
  if (file_ops.mkdir(os.c_str(), 0770) != 0) {
    if (errno == EEXIST) return ERR_DIR_EXISTS;
    if (errno == ENOENT || errno == ENOTDIR) return ERR_DIR_PATH;
    return ERR_CRE_DIR;
  }
  // Reported as made only once it would outlast a power cut.
  return file_sync_dir_of(os) == 0 ? 0 : ERR_CRE_DIR;
}

int check_path(const char *db_path) {
  std::string os;
  if (!to_os(db_path, os)) return -2;
  struct stat st;
  if (lstat(os.c_str(), &st) == 0) return -1;
  // A probe left by a crash would pass for a file that existed before a
  // first start's creation: the creation records it first.
  try {
    note_db_file(os.c_str());
  } catch (ZMEx &) {
    return -2;
  }
  int fd = file_ops.open(os.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOATIME, 0660);
  if (fd < 0) return -2;
  close(fd);
  file_ops.unlink(os.c_str());
  return 1;
}

int check_path_error(const char *db_path) {
  std::string os;
  if (!to_os(db_path, os)) return -2;
  struct stat st;
  return stat(os.c_str(), &st) == 0 ? 0 : -1;
}
