// Creating a tablespace and reopening all of them from the control file
// at start-up. See space.h.
#include <cstdio>
#include <cstring>
#include <string>

#include "base/err.h"
#include "runtime/log.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "runtime/sys_state.h"
#include "base/xmsg.h"
#include "storage/file/ctl_file.h"
#include "storage/file/db_create.h"
#include "storage/space/chunk_bmp.h"
#include "storage/space/space.h"
#include "storage/svc_if.h"

namespace {

Tablespace *new_space(uint32_t kind, const char *name) {
  Tablespace *ts = (Tablespace *)mc_alloc0(cata_mem, sizeof(Tablespace));
  ts->kind = kind;
  ts->name = mc_strdup(cata_mem, name ? name : "");
  ts->mutex.init();
  return ts;
}

void free_files(DataFile *f) {
  while (f) {
    DataFile *next = f->next;
    close_data_file(f);
    f = next;
  }
}

// Puts `ts` in a kind's table: the entry first, then the count that
// covers it (see file/space_tab.h).
void add_to_kind(Mutex &lock, Tablespace **tab, std::atomic<int32_t> &num, Tablespace *ts) {
  MutexLock g(lock);
  int32_t n = num;
  ts->kind_index = (uint16_t)n;
  tab[n] = ts;
  num = n + 1;
}

// Registers a space in its kind's table; the bitmap must be ready.
void register_kind(Tablespace *ts) {
  switch (ts->kind) {
    case SPACE_LSYS:
      sys_space = ts;
      sys_space_id = ts->number;
      break;
    case SPACE_DATA:
      add_to_kind(data_cata_lock, data_spaces, data_space_num, ts);
      break;
    case SPACE_UNDO:
      add_to_kind(undo_cata_lock, undo_spaces, undo_space_num, ts);
      break;
    case SPACE_TEMP:
      add_to_kind(temp_cata_lock, temp_spaces, temp_space_num, ts);
      break;
    case SPACE_USYS:
      undo_sys_space = ts;
      undo_sys_id = ts->number;
      break;
    default:
      break;
  }
}

// The next kind index a new space of the kind will take (its file names
// use it before it is registered).
bool has_bitmap(uint32_t kind) { return kind == SPACE_DATA || kind == SPACE_TEMP; }

// Console line and event of a start-up failure; a one-node cluster stops.
void open_failed(const char *text_fmt, const char *a, const char *b, bool fatal) {
  char line[1200];
  snprintf(line, sizeof line, text_fmt, a, b);
  xmsg_printf("%s\r\n", line);
  fflush(stdout);
  if (!fatal) return;
  reg_err_log(ERROR, 0, 0, line);
  sys_exit(3);
}

// Why a tablespace entry read from the control file cannot be opened as
// listed (empty when it can). GSYS spaces are never listed.
std::string listed_space_fault(int32_t number, int32_t kind, const char *name) {
  std::string entry = std::string("tablespace ") + name + " (number " + std::to_string(number) + ")";
  if (number >= MAX_SPACES) return "its " + entry + " is out of range";
  if (kind <= (int32_t)SPACE_GSYS || kind > (int32_t)SPACE_USYS)
    return "its " + entry + " has an unknown kind " + std::to_string(kind);
  if (all_spaces[number]) return "it lists tablespace number " + std::to_string(number) + " twice";
  return "";
}

}  // namespace

Tablespace *create_tablespace(const char *name, TFile *files, int nfiles, int kind) {
  if (all_space_num > 1022) zm_raise(ERROR, 286);
  for (int i = 0; i < nfiles; ++i) {
    const TFile &f = files[i];
    bool last = i == nfiles - 1;
    bool growable = f.max_size < 1 || f.max_size > f.size;
    if (growable && !last) zm_raise(ERROR, ERR_LAST_FILE, f.path);
    if (f.size != -1 && f.max_size < f.size && !(last && f.max_size < 0))
      zm_raise(ERROR, 919, f.path, (long)f.size);
  }
  StoLock cata_lock(lock_name_hash("$Tablespace_catalog"));
  if (find_tablespace(name)) {
    cata_lock.release();
    zm_raise(ERROR, ERR_SPACE_EXIST);
  }
  if (kind == SPACE_DATA && data_space_num >= MAX_DATA_SPACES) zm_raise(ERROR, 1149);
  if (kind == SPACE_TEMP && temp_space_num >= MAX_TEMP_SPACES) zm_raise(ERROR, 1150);
  if (kind == SPACE_UNDO && undo_space_num >= MAX_UNDO_SPACES) zm_raise(ERROR, 1162);
  int made = create_data_files(files, nfiles);
  if (made == 0) {
    cata_lock.release();
    zm_raise(ERROR, ERR_CRE_FILE);
  }
  Tablespace *ts = new_space((uint32_t)kind, name);
  DataFile *head = nullptr, *last = nullptr;
  for (int i = 0; i < nfiles; ++i) {
    DataFile *f = open_data_file(files[i].path, files[i].max_size, files[i].step, datafile_flags(kind));
    if (!f) {
      free_files(head);
      delete_files(files, nfiles);
      cata_lock.release();
      zm_raise(ERROR, ERR_CRE_FILE);
    }
    if (last)
      last->next = f;
    else
      head = f;
    last = f;
  }
  ts->files = head;
  ts->file_count = (int16_t)nfiles;
  {
    MutexLock g(space_cata_lock);
    int32_t number;
    if (kind == SPACE_USYS) {
      number = UNDO_SYS_ID;
      if (all_space_num <= number) all_space_num = number + 1;
    } else {
      number = all_space_num;
      if (number == UNDO_SYS_ID) number = UNDO_SYS_ID + 1;
      if (number >= MAX_SPACES) {
        free_files(ts->files);
        delete_files(files, nfiles);
        zm_raise(ERROR, 286);
      }
      all_space_num = number + 1;
    }
    ts->number = (uint16_t)number;
    all_spaces[number] = ts;
  }
  // The bitmap is formatted before the space can be chosen for chunks.
  {
    MutexLock g(ts->mutex);
    if (has_bitmap((uint32_t)kind)) {
      if (kind == SPACE_DATA) ts->kind_index = (uint16_t)data_space_num;
      if (kind == SPACE_TEMP) ts->kind_index = (uint16_t)temp_space_num;
      init_data_tablespace(ts);
    } else {
      build_space_ctl(ts);
    }
  }
  register_kind(ts);
  // A first start's creation saves the control file once its spaces are
  // made, and again as it ends; until then a crash makes it all anew.
  if (!in_db_create()) save_ctl_all();
  reg_sys_event("SYS_START", "SYSTEM", "", "tablespace(%d,%s) inited.", (int)ts->number, ts->name);
  return ts;
}

void open_all_tablespace() {
  xmsg_printf("open all tablespaces...");
  fflush(stdout);
  bool one_node = max_node_num <= 1;
  if (my_node_flags & 1) {
    int groups[64];
    int n = my_master_groups(groups, 64);
    for (int i = 0; i < n; ++i) {
      int g = groups[i];
      std::string dir = g_cata_dir;
      char path[1100];
      bool slash = !dir.empty() && (dir.back() == '/' || dir.back() == '\\');
      snprintf(path, sizeof path, slash ? "%sGSYS%d.SYS" : "%s/GSYS%d.SYS", dir.c_str(), g);
      DataFile *f = open_data_file(path, -1, 64 * MB, datafile_flags(SPACE_GSYS));
      if (!f) {
        reg_sys_event("SYS_START", "SYSTEM", "", "open tablespace(%s) file %s failed", "GSYS", path);
        open_failed(get_xmsg("open tablespace(%s) file(%s) failed"), "GSYS", path, true);
      }
      Tablespace *ts = new_space(SPACE_GSYS, "GSYS");
      ts->number = (uint16_t)g;
      ts->files = f;
      ts->file_count = 1;
      count_space_capacity(ts);
      MutexLock lk(space_cata_lock);
      all_spaces[g] = ts;
      if (all_space_num <= g) all_space_num = g + 1;
    }
  }
  ctl_seek_space_info();
  int32_t number, kind;
  char *name;
  DataFile *recs;
  int undo_listed = 0, data_listed = 0;
  while (load_space_info(&number, &kind, &name, &recs)) {
    if (kind == SPACE_UNDO) ++undo_listed;
    std::string name_text = name ? name : "";
    if (name) mc_free(cata_mem, name);
    const char *nm = name_text.c_str();
    if (number < 0) {
      reg_sys_event("SYS_START", "SYSTEM", "", "tablespace %s marked media error", nm);
      xmsg_printf("tablespace %s marked media error", nm);
      xmsg_printf("\r\n");
      fflush(stdout);
      if (one_node) {
        reg_err_log(ERROR, 0, 0, ("tablespace " + name_text + " marked media error").c_str());
        sys_exit(3);
      }
      free_files(recs);
      continue;
    }
    // An entry the list cannot hold: its files would never be opened, or
    // opened as another kind.
    std::string fault = listed_space_fault(number, kind, nm);
    if (!fault.empty()) {
      free_files(recs);
      ctl_damaged(fault.c_str());
    }
    if (kind == SPACE_DATA) ++data_listed;
    Tablespace *ts = new_space((uint32_t)kind, nm);
    ts->number = (uint16_t)number;
    DataFile *head = nullptr, *last = nullptr;
    bool failed = false;
    for (DataFile *r = recs; r; r = r->next) {
      DataFile *f = open_data_file(r->path, r->max_size, r->step, datafile_flags(kind));
      if (!f) {
        reg_sys_event("SYS_START", "SYSTEM", "", "open tablespace(%s) file %s failed", nm, r->path);
        open_failed(get_xmsg("open tablespace(%s) file(%s) failed"), nm, r->path, one_node);
        failed = true;
        break;
      }
      if (last)
        last->next = f;
      else
        head = f;
      last = f;
      ++ts->file_count;
    }
    free_files(recs);
    if (failed) {
      free_files(head);
      continue;
    }
    ts->files = head;
    if (kind == SPACE_TEMP) {
      // Temporary contents do not survive a restart.
      if (last && last->max_size == -1 && last->size != (int64_t)def_temp_space_size * MB)
        trunc_data_file(ts, last, def_temp_space_size);
      ts->kind_index = (uint16_t)temp_space_num;
    }
    {
      MutexLock lk(space_cata_lock);
      all_spaces[number] = ts;
      if (all_space_num <= number) all_space_num = number + 1;
    }
    {
      MutexLock g(ts->mutex);
      if (kind == SPACE_TEMP)
        init_data_tablespace(ts);
      else
        build_space_ctl(ts);
    }
    register_kind(ts);
  }
  // Spaces listed after a break in the list would be missing from the run.
  if (int64_t at = ctl_space_info_broken_at(); at >= 0)
    ctl_damaged(("its tablespace list breaks off at byte " + std::to_string((long long)at)).c_str());
  if (my_node_flags & 4) {
    if (data_listed == 0) ctl_damaged("it lists no data tablespace");
    if (data_space_num == 0) {
      reg_sys_event("SYS_START", "SYSTEM", "", "open data space failed");
      open_failed("%s%s", get_xmsg("open data space failed"), "", true);
    }
    // A database that never had undo spaces gets them later in the
    // start-up (when use_undo_space is on); only listed ones must open.
    if (undo_listed > 0 && undo_space_num == 0) {
      reg_sys_event("SYS_START", "SYSTEM", "", "open undo data space failed");
      open_failed("%s%s", get_xmsg("open undo data space failed"), "", true);
    }
  }
  xmsg_printf("ok.\r\n");
}
