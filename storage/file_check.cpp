// check_dir: makes sure an operating-system directory exists, creating it
// with permission bits 0770. Works on a private copy of the path so that a
// trailing "/" or "\" can be dropped.
#include "storage/file_check.h"

#include <sys/stat.h>

#include <string>

bool check_dir(const char *os_path) {
  std::string path(os_path ? os_path : "");
  if (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  if (path.empty()) return false;
  struct stat st;
  if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  return mkdir(path.c_str(), 0770) == 0;
}
