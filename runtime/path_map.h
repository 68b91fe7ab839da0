// Path map: translates database paths ("/DATA/X.DBF") into operating-system
// paths and back through a list of mounts read from SETUP/mount.ini and
// extended at run time (add_mount appends to the file, so the next start
// sees the same map).
//
// Concurrency: every operation on the list holds `ctl_op_lock` (through a
// scoped guard); entries are never freed while the server runs, so
// find_path_map may return the stored string. Other results, the root
// listing of get_dirs included, are copies in the current memory context.
#pragma once

#include <cstdint>

#include "base/mutex.h"

struct MountEntry {
  MountEntry *next;
  char *name;              // database directory name, e.g. "/DATA"
  char *os_path;           // absolute or relative to the working directory
  uint8_t flag;            // 1 read from the mount file, 0 added at run time
};

// Item of a directory listing (get_dirs): same shape as a mount entry.
using DirItem = MountEntry;

extern Mutex ctl_op_lock;

void load_mount_info(const char *dir);
const char *find_path_map(const char *name);
void add_mount(const char *name, const char *os_path);
char *db_path_to_os_path(const char *db_path);
char *os_path_to_db_path(const char *os_path);
char *build_arch_path(int log_no, int seq);
// True when some "/"-separated component of s is "..".
bool has_dotdot(const char *s);
struct DirList {
  DirItem *first;
  int count;
};
DirList *get_dirs(const char *db_path);
