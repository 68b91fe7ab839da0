// Creation of the initial tablespaces of a node from "datafile.ini" or the
// settings; see space_init.h.
#include "storage/space/space_init.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "base/err.h"
#include "runtime/log.h"
#include "base/mem_ctx.h"
#include "runtime/path_map.h"
#include "base/setup.h"
#include "runtime/sys_state.h"
#include "storage/file/ctl_file.h"
#include "storage/file/file_check.h"
#include "storage/space/space.h"
#include "storage/svc_if.h"
#include "types/ttype.h"

namespace {

// Builds a node's starting tablespaces, one file per space. The datafile.ini words are collected
// per section, each count comes from that list or else from a setting, and the creators turn it
// into names and paths that reach create_tablespace through make_space. Order matters, because
// create_tablespace hands out numbers from a running counter. The GSYS spaces take a separate
// route that stops the process on failure, while the other creators let the error pass to their
// caller.
constexpr int MAX_PATHS = 32;
constexpr int64_t SYS_SIZE = 8 * MB;

// Owns the kept path words and frees them on destruction, so pass it by reference: a copy would
// free the same words twice. Entries at or beyond a section's count are uninitialized.
struct IniPaths {
  char *data[MAX_PATHS];
  char *temp[MAX_PATHS];
  char *undo[MAX_PATHS];
  int ndata = 0, ntemp = 0, nundo = 0;
  ~IniPaths() {
    for (int i = 0; i < ndata; ++i) mc_free(mc_owner(data[i]), data[i]);
    for (int i = 0; i < ntemp; ++i) mc_free(mc_owner(temp[i]), temp[i]);
    for (int i = 0; i < nundo; ++i) mc_free(mc_owner(undo[i]), undo[i]);
  }
};

// Reads ./SETUP/datafile.ini; a missing or unopenable file lists nothing.
void read_datafile_ini(IniPaths &ini) {
  int fd = open("./SETUP/datafile.ini", O_RDWR | O_NOATIME);
  if (fd < 0) return;
  int section = 0;   // 0 data, 1 temp, 2 undo
  while (char *w = read_text(fd)) {
    if (strcasecmp(w, "#DATA_FILES") == 0)
      section = 0;
    else if (strcasecmp(w, "#TEMP_FILES") == 0)
      section = 1;
    else if (strcasecmp(w, "#UNDO_FILES") == 0)
      section = 2;
    else {
      char **tab = section == 0 ? ini.data : section == 1 ? ini.temp : ini.undo;
      int &n = section == 0 ? ini.ndata : section == 1 ? ini.ntemp : ini.nundo;
      // A kept word now belongs to `ini`, and the continue skips the free below. Section words,
      // and a 33rd path in a section, fall through and are freed here.
      if (n < MAX_PATHS) {
        tab[n++] = w;
        continue;
      }
    }
    mc_free(curr_mem(), w);
  }
  close(fd);
}

// The directory with a slash unless it ends in one already.
std::string with_slash(const char *dir) {
  std::string d = dir;
  // An empty name becomes "/", and the empty test must come first because back() needs a
  // character.
  if (d.empty() || (d.back() != '/' && d.back() != '\\')) d += '/';
  return d;
}

// Makes sure a database directory exists, before and after the slash is
// added (error 43 with the directory that failed).
std::string checked_dir(const char *dir) {
  if (!check_db_dir(dir)) zm_raise(ERROR, ERR_CRE_DIR, dir);
  std::string d = with_slash(dir);
  if (!check_db_dir(d.c_str())) zm_raise(ERROR, ERR_CRE_DIR, d.c_str());
  return d;
}

// Creates one space of one file unless its file exists already.
void make_space(const char *name, const std::string &path, int64_t max_size, int64_t size, int64_t step,
                int kind) {
  int r = check_path(path.c_str());
  // -1 means the file is already there, so the space is skipped without an error; 1 is the sole
  // result that lets creation go on.
  if (r == -1) return;
  if (r != 1) zm_raise(ERROR, ERR_CRE_FILE);
  TFile f = {(char *)path.c_str(), max_size, size, step};
  create_tablespace(name, &f, 1, kind);
}

// With no limit set the result is -1 rather than 0, since create_tablespace accepts a maximum
// below the file size only when it is negative.
int64_t file_max() { return max_file_size <= 0 ? -1 : (int64_t)max_file_size * MB; }

void make_numbered(const char *name_fmt, const char *dir, const char *file_fmt, char **paths, int npaths,
                   int count, int64_t max_size, int64_t size, int kind) {
  for (int n = 1; n <= count; ++n) {
    char name[64], file[64];
    snprintf(name, sizeof name, name_fmt, n);
    std::string path;
    // A listed path is used as it stands, without checked_dir; the default directory is checked
    // only when a default name is needed. With paths {"a", null} and count 3, space 1 uses "a" and
    // spaces 2 and 3 get default names.
    if (n <= npaths && paths && paths[n - 1]) {
      path = paths[n - 1];
    } else {
      snprintf(file, sizeof file, file_fmt, n);
      path = checked_dir(dir) + file;
    }
    make_space(name, path, max_size, size, (int64_t)def_file_step_size * MB, kind);
  }
}

[[noreturn]] void master_fail(const char *fmt, const char *what) {
  reg_sys_event("INIT_MASTER", "SYSTEM", "SYSTEM", fmt, what);
  sys_exit(3);
}

}  // namespace

void create_gsys_spaces() {
  // Set before the loop, since create_tablespace numbers a space from the running counter.
  set_space_num(1);
  int groups[64];
  int n = my_master_groups(groups, 64);
  for (int i = 0; i < n; ++i) {
    if (!check_db_dir(g_cata_dir)) master_fail("Create dir(%s) failed", g_cata_dir);
    std::string dir = g_cata_dir;
    bool slash = !dir.empty() && (dir.back() == '/' || dir.back() == '\\');
    char path[1100], name[32];
    snprintf(path, sizeof path, slash ? "%sGSYS%d.SYS" : "%s/GSYS%d.SYS", dir.c_str(), groups[i]);
    snprintf(name, sizeof name, "GSYS%d", groups[i]);
    int r = check_path(path);
    if (r == -1) continue;
    if (r != 1) master_fail("Create file(%s) failed", path);
    TFile f = {path, -1, SYS_SIZE, SYS_SIZE};
    try {
      create_tablespace(name, &f, 1, SPACE_GSYS);
    } catch (ZMEx &) {
      master_fail("Create file(%s) failed", path);
    }
  }
}

void create_lsys_spaces() {
  std::string path = checked_dir(g_cata_dir) + "LSYS1.SYS";
  make_space("LSYS1", path, -1, SYS_SIZE, SYS_SIZE, SPACE_LSYS);
}

void create_undo_sys_space() {
  std::string path = checked_dir(g_cata_dir) + "UNDO.SYS";
  make_space("UNDO_SYS", path, -1, SYS_SIZE, SYS_SIZE, SPACE_USYS);
}

void create_data_spaces(char **paths, int count) {
  make_numbered("DATA%d", g_data_dir, "DATA%d.DBF", paths, paths ? count : 0, count, file_max(),
                (int64_t)def_data_space_size * MB, SPACE_DATA);
}

void create_temp_spaces(char **paths, int count) {
  make_numbered("TEMP%d", "/TEMP", "TEMP%d.DBF", paths, paths ? count : 0, count, file_max(),
                (int64_t)def_temp_space_size * MB, SPACE_TEMP);
}

void create_undo_data_spaces(char **paths, int count) {
  make_numbered("UNDO%d", "/UNDO", "UNDO%d.DBF", paths, paths ? count : 0, count, -1,
                (int64_t)def_undo_space_size * MB, SPACE_UNDO);
}

void create_basic_tablespaces() {
  IniPaths ini;
  read_datafile_ini(ini);
  // A non-empty list replaces the setting instead of adding to it: 3 listed paths with a setting
  // of 5 give 3 spaces.
  int ndata = ini.ndata ? ini.ndata : init_data_space_num.load();
  int ntemp = ini.ntemp ? ini.ntemp : init_temp_space_num.load();
  int nundo = ini.nundo ? ini.nundo : init_undo_space_num.load();
  if (my_node_flags & 1) create_gsys_spaces();
  // Must precede the local spaces. LSYS1 takes 258; UNDO_SYS has its fixed number below that and
  // leaves the counter alone, so the first data space gets 259.
  set_space_num(258);
  create_lsys_spaces();
  if (use_undo_space) create_undo_sys_space();
  create_data_spaces(ini.ndata ? ini.data : nullptr, ndata);
  create_temp_spaces(ini.ntemp ? ini.temp : nullptr, ntemp);
  if (use_undo_space) create_undo_data_spaces(ini.nundo ? ini.undo : nullptr, nundo);
}

void create_undo_tablespaces() {
  // The /UNDO mapping has to exist before the undo data spaces are made, because their default
  // files are named under it.
  if (const char *mapped = find_path_map("/UNDO")) {
    check_dir(mapped);
  } else {
    check_dir("./XHOME/UNDO");
    add_mount("/UNDO", "./XHOME/UNDO");
  }
  IniPaths ini;
  read_datafile_ini(ini);
  create_undo_sys_space();
  create_undo_data_spaces(ini.nundo ? ini.undo : nullptr, ini.nundo ? ini.nundo : init_undo_space_num.load());
}
